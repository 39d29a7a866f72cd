// What the reader of the lens database makes of the files, pinned as a digest of everything it
// keeps: the system's lensfun data as a whole, and a small file cut short or with one byte turned
// into markup at every place, so that a faster reader reads the same entries, well formed or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "core/UFileUtil.h"
#include "decode/ULensfun.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

std::uint64_t Fnv(std::uint64_t digest, std::string_view bytes) {
  for (const char c : bytes) digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return digest;
}
constexpr std::uint64_t kFnvStart = 14695981039346656037ull;

std::string Num(double v) {
  char buffer[40];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}

std::string Join(const std::vector<std::string>& list) {
  std::string s = "[";
  for (const std::string& item : list) s += item + "\x1f";
  return s + "]";
}

// Every camera, lens, calibration and mount the database holds, in its order, numbers exact.
std::string Listing(const TLensfunDb& db) {
  std::string s;
  for (const TLfCamera& c : db.Cameras())
    s += "camera " + Join(c.Makers) + Join(c.Models) + " " + c.Mount + " " + Num(c.CropFactor) + "\n";
  for (const auto& [mount, compat] : db.Compat()) s += "mount " + mount + " " + Join(compat) + "\n";
  for (const auto& l : db.Lenses()) {
    s += "lens " + l->Maker + "|" + l->Model + "|" + l->Display + " " + Join(l->Mounts) + Join(l->MountNames) + " " +
         Num(l->CropFactor) + " " + Num(l->AspectRatio) + " " + l->LensType + " " + Num(l->FocalMin) + " " +
         Num(l->FocalMax) + " key " + l->Key + " tells " + std::to_string(l->Tells) + " cut " +
         std::to_string(l->NameTokensCut);
    for (const auto& tokens : l->NameTokens) s += Join(tokens);
    s += "\n";
    for (const TLfCalib& c : l->Calibs) {
      s += "  " + std::to_string(c.Kind) + " " + c.Model + " " + Num(c.Focal) + " " + Num(c.Aperture) + " " +
           Num(c.Distance);
      for (const double p : c.P) s += " " + Num(p);
      s += "\n";
    }
  }
  return s;
}

// A file with every element the reader takes, and entities, comments, declarations, unknown and
// nested elements, texts cut by elements, quotes of both kinds, and a second database element.
const char* const kSample =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE lensdatabase SYSTEM \"x.dtd\">\n"
    "<!-- the <first> comment -->\n<lensdatabase version=\"2\">\n"
    "  <mount><name>Canon&#32;EF</name><compat>Canon EF-S</compat><compat> M42 </compat></mount>\n"
    "  <mount><name>Sony  E</name><compat>Sony&amp;Co</compat></mount>\n"
    "  <mount><compat>no name</compat></mount>\n"
    "  <camera><maker>Canon</maker><maker lang=\"de\">Kanon</maker><model>EOS 7D</model>"
    "<model lang=''>EOS 7D Mk</model><mount>Canon EF-S</mount><cropfactor> 1.6 </cropfactor>"
    "<cropfactor>2</cropfactor></camera>\n"
    "  <camera><maker>Nikon</maker><model>D8<i/>50</model><mount>Nikon F</mount></camera>\n"
    "  <camera><maker>Lone</maker></camera>\n"
    "  <lens><maker>Canon</maker><model>EF 24-70mm f/2.8L</model><model lang=\"en\"> Zoom &lt;24&gt; </model>"
    "<model lang=\"en\">Zoom 24-70</model><mount>Canon EF</mount><mount>Canon&#160;EF-S</mount>"
    "<cropfactor>1</cropfactor><aspect-ratio>3:2</aspect-ratio><type>Rectilinear</type>"
    "<focal min=\"24\" max='70'/><calibration>"
    "<distortion model=\"ptlens\" focal=\"24\" a=\"0.01\" b=\"-0.03\" c=\"0.02\"/>"
    "<distortion model=\"poly3\" focal=\"70\" k1=\"-0.0123456789012345678\"/>"
    "<distortion model=\"poly5\" focal=\"50\" k1=\"1e-3\" k2=\"+0.5\"/>"
    "<distortion model=\"none\" focal=\"35\"/><distortion focal=\"35\"/>"
    "<tca model=\"linear\" focal=\"24\" kr=\"1.0003\" kb=\".9998\"/>"
    "<tca model=\"poly3\" focal=\"70\" vr=\"1.0003\" cr=\"1,5\" br=\"inf\" vb=\"0.9998\" cb=\"-0\" bb=\"5.\"/>"
    "<vignetting model=\"pa\" focal=\"24\" aperture=\"2.8\" distance=\"10\" k1=\"-0.5\" k2=\"0.1\" k3=\"0\"/>"
    "<vignetting model=\"pa\" focal=\"70\" aperture=\"4\" k1=\"-0.25\"><vignetting model=\"pa\"/></vignetting>"
    "<other model=\"x\"/></calibration>"
    "<calibration><tca model=\"linear\" focal=\"50\" kr=\"0.999\"/></calibration></lens>\n"
    "  <lens><maker>Sigma</maker><model>19mm F2.8</model><mount>Sony E</mount><cropfactor>1.5</cropfactor>"
    "<aspect-ratio>1.25</aspect-ratio><type> fish eye </type><focal value=\"19\"/>"
    "<lens><maker>Inner</maker></lens><calibration>"
    "<distortion model='poly3' focal='19' k1='0.02'/></calibration></lens>\n"
    "  <lens><maker>Sigma</maker><model>19mm F2.8</model><mount>Micro 4/3 System</mount><aspect-ratio>4:3</aspect-ratio>"
    "<calibration><tca model=\"linear\" focal=\"19\" kr=\"1.001\" kb=\"0.999\"/>"
    "<vignetting model=\"pa\" focal=\"12\" aperture=\"1.4\" distance=\"1e3\" k1=\"-0.1\"/></calibration></lens>\n"
    "  <lens><maker>Twin</maker><model>Same</model><focal min=\"30\" max=\"20\"/></lens>\n"
    "  <lens><model>Nameless maker</model></lens>\n"
    "  <unknown><lens><maker>Hidden</maker></lens></unknown>\n"
    "</lensdatabase>\n"
    "<lensdatabase><lens><maker>Second</maker><model>Database</model></lens></lensdatabase>\n";

// A database of one file's text, as a folder of it would load it: what the file gave before a fault.
std::string ListingOfText(const std::string& text) {
  TLensfunDb db;
  try {
    db.LoadText(text);
  } catch (const std::exception&) {
  }
  return Listing(db);
}

}  // namespace

TEST(LensfunListing, SampleCutShortOrWithMarkupAnywhereReadsAsPinned) {
  const std::string sample = kSample;
  const std::string listing = ListingOfText(sample);
  std::uint64_t cut = kFnvStart;
  for (std::size_t n = 0; n < sample.size(); ++n) cut = Fnv(cut, ListingOfText(sample.substr(0, n)));
  std::uint64_t turned = kFnvStart;
  const std::string_view markup = "<>/\"'&= ";
  for (std::size_t i = 0; i < sample.size(); ++i) {
    std::string text = sample;
    text[i] = markup[i % markup.size()] != text[i] ? markup[i % markup.size()] : '<';
    turned = Fnv(turned, ListingOfText(text));
  }
  EXPECT_EQ(Fnv(kFnvStart, listing), 6039225913602098903u) << listing;
  EXPECT_EQ(cut, 2433756697770669395u);
  EXPECT_EQ(turned, 1200994675681632452u);
}

TEST(LensfunListing, SystemDatabaseReadsAsPinned) {
  const std::string folder = "/usr/share/lensfun/version_1";
  if (!DirectoryExists(folder)) GTEST_SKIP() << "no lensfun database installed";
  // The listing was taken from one version of the data: another version has other entries.
  std::vector<std::string> files = ListFolderFiles(folder);
  std::sort(files.begin(), files.end());
  std::uint64_t data = kFnvStart;
  for (const std::string& path : files) {
    const auto bytes = TryReadFileBytes(path, 64u << 20);
    if (bytes) data = Fnv(Fnv(data, ExtractFileName(path)), *bytes);
  }
  if (data != 0x4cc0121775f7eca7u) GTEST_SKIP() << "another version of the lensfun data: " << std::hex << data;
  TLensfunDb db;
  db.LoadFolder(folder);
  const std::string listing = Listing(db);
  EXPECT_EQ(db.CameraCount(), 883);
  EXPECT_EQ(db.LensCount(), 1172);
  EXPECT_EQ(Fnv(kFnvStart, listing), 7614365921311770057u);
  if (const char* dump = std::getenv("ORVID_LENSFUN_LISTING")) test::WriteFile(dump, listing);
}

}  // namespace orvid
