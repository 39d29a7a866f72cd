// Writes the seed corpora of the fuzz targets into the folder given as the first argument, one
// sub-folder per target, from the test-file builders and the small real files of tests/data.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "fixtures/IccBuilder.h"
#include "fixtures/TiffBuilder.h"

namespace fs = std::filesystem;
using namespace orvid::test;

namespace {

fs::path gOut;

void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const fs::path dir = gOut / target;
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void CopyData(const std::string& target, const std::string& relative) {
  const fs::path src = fs::path(ORVID_TEST_DATA) / relative;
  if (!fs::exists(src) || fs::file_size(src) > (1u << 20)) return;
  fs::create_directories(gOut / target);
  fs::copy_file(src, gOut / target / src.filename(), fs::copy_options::overwrite_existing);
}

std::string SmallDng(bool big) {
  TDngOptions o;
  o.bigEndian = big;
  o.width = 16;
  o.height = 12;
  o.previews = {{true, 8, 6}};
  return BuildDng(o);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: orvid_fuzz_seeds <corpus folder>\n";
    return 2;
  }
  gOut = argv[1];

  Seed("IccProfile", "srgb.icc", TIccBuilder::SrgbLike("sRGB", 0).BuildString());
  Seed("IccProfile", "g22.icc", TIccBuilder::SrgbLike("Gamma 2.2", 2.2).BuildString());
  {
    TIccBuilder b = TIccBuilder::SrgbLike("x", 2.2);
    b.Mluc(u"Monitor").Table("gTRC", {0, 1000, 30000, 65535});
    Seed("IccProfile", "mluc-table.icc", b.BuildString());
  }

  Seed("Metadata", "le.dng", SmallDng(false));
  Seed("Metadata", "be.dng", SmallDng(true));
  Seed("Metadata", "flat.jpg", MakeJpeg(8, 8));
  for (const char* f : {"metadata/Canon.jpg", "metadata/GPS.jpg", "metadata/IPTC.jpg", "metadata/FujiFilm.raf",
                        "metadata/Panasonic.rw2", "metadata/Nikon.nef", "metadata/Sony.jpg", "metadata/Olympus.jpg",
                        "metadata/Nikon.jpg", "CanonRaw.cr2"})
    CopyData("Metadata", f);

  Seed("Iptc", "keywords.bin", std::string("\x1C\x02\x19\x00\x05" "alpha\x1C\x02\x19\x00\x04" "beta\x1C\x02\x37\x00\x08" "20240101", 31));
  Seed("Iptc", "profile.icc", TIccBuilder::SrgbLike("sRGB", 0).BuildString());

  Seed("DopFile", "full.dop",
       "\xEF\xBB\xBF{\"format\":1,\"raw\":{\"name\":\"IMG.CR2\",\"size\":10,\"time\":5},"
       "\"edit\":{\"g.exposure\":0.5,\"masks\":[{\"id\":1}]},"
       "\"snapshots\":[{\"name\":\"A\",\"time\":\"2024-01-01T00:00:00Z\",\"edit\":{\"g.contrast\":10.0}}],"
       "\"meta\":{\"rating\":3,\"color\":\"red\",\"tags\":[\"x\",\"y\"],\"notes\":\"n\"},"
       "\"xmp\":{\"time\":12},\"other\":[1,2]}");
  Seed("DopFile", "newer.dop", "{\"format\":9,\"edit\":{}}");

  Seed("Settings", "settings.json",
       "\xEF\xBB\xBF{\"language\":\"fr\",\"catalog\":\"Travel\",\"thumbSize\":160,"
       "\"window\":{\"left\":10,\"top\":10,\"width\":1200,\"height\":800,\"maximized\":false},"
       "\"prefs\":{\"library.writeXmp\":0,\"performance.thumbWorkers\":4,\"unknown\":1}}");

  Seed("CatalogList", "Travel.json",
       "\xEF\xBB\xBF{\"folders\":[\"/photos\",\"/photos/2024\",\"/tmp\"],\"last\":\"/photos\"}");

  Seed("EditJson", "edit.json",
       "{\"g.exposure\":0.5,\"g.temperature\":5500.0,\"name\":\"x\",\"masks\":[{\"a\":\"\\u00e9\"}],\"b\":true}");

  Seed("Masks", "masks.json",
       "[{\"id\":3,\"name\":\"Sky \\u00e9\",\"d\":0.8,\"c\":[{\"k\":\"radial\",\"op\":\"add\",\"cx\":0.5,"
       "\"cy\":0.4,\"rx\":0.2,\"ry\":0.1,\"a\":0,\"f\":0.5},{\"k\":\"lum\",\"op\":\"int\",\"lo\":0.2,\"hi\":0.8,"
       "\"f\":0.4}]},{\"id\":4,\"inv\":1,\"c\":[{\"k\":\"brush\",\"op\":\"add\",\"s\":[{\"sh\":2,\"r\":0.05,"
       "\"f\":0.5,\"p\":[0.1,0.2,0.5,0.6]},{\"sh\":0,\"r\":0.02,\"f\":0.3,\"e\":1,\"p\":[0.3,0.3]}]},"
       "{\"k\":\"col\",\"op\":\"sub\",\"hue\":350,\"r\":20,\"s\":0.12,\"f\":0.5},{\"k\":\"linear\",\"op\":\"add\","
       "\"x1\":0.5,\"y1\":0.3,\"x2\":0.5,\"y2\":0.7},{\"k\":\"subj\",\"op\":\"add\",\"w\":3,\"h\":1,"
       "\"d\":\"AAL/AQ==\"}]}]");
  return 0;
}
