/*
 * Checks how a photo's lens correction is chosen, built and cached. Most tests write a small
 * TIFF-structured file into a temporary directory, pair its path with an edit state, and compare
 * the resulting tables with those of the underlying source called directly. The chain under test
 * runs from file information and edit state to a choice of source, then to a table model, a
 * correction object and finally the geometry settings. File information and corrections are cached
 * between calls, so the cache tests depend on the exact order and number of requests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/UEditState.h"
#include "decode/ULensProfile.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"

namespace orvid {
namespace {

using test::TTempDir;
using test::TTiffBuilder;
using test::WriteFile;

constexpr int kW = 600;
constexpr int kH = 400;

// What a fixture file states about its camera and lens.
struct TShot {
  // The defaults name a camera and lens that DatabaseAsTheSource looks up in the lensfun database,
  // so changing them means changing the strings in that test too.
  std::string make = "Canon";
  std::string model = "Canon EOS 5D Mark IV";
  std::string lens = "EF50mm f/1.8 STM";
  bool stored = false;  // the camera's own distortion, fringe and vignetting data
  int distStep = -40;   // distortion value step of the stored data
};

// A TIFF-structured file as RAW files are: camera facts and optionally lens data of the kind a
// Sony body writes (16 knots of distortion, red and blue fringes, vignetting).
std::string ShotBytes(const TShot& shot) {
  // The make stays whatever the shot says, so the Sony-style data can sit in a file that calls
  // itself a Canon.
  TTiffBuilder b;
  auto& ifd = b.AddIfd();
  ifd.Ascii(271, shot.make).Ascii(272, shot.model).Ascii(0xA434, shot.lens);
  // These fractions are the focal length 50 and the aperture 28/10 = 2.8 that DatabaseAsTheSource
  // passes to LensfunModel as expected values.
  ifd.Rational(37386, {{50, 1}}).Rational(33437, {{28, 10}});
  if (shot.stored) {
    // Each array opens with the count of values that follow it: 16 for distortion and vignetting,
    // 32 for the fringes because 16 red knots are followed by 16 blue ones.
    std::vector<std::int16_t> dist{16}, ca{32}, vig{16};
    // Knot 0 is always 0 and the last is 15 steps out, so the default of -40 ends at -600. The
    // product must fit 16 bits, which limits the step to about 2184 either way.
    for (int j = 0; j < 16; ++j) dist.push_back(static_cast<std::int16_t>(shot.distStep * j));
    for (int j = 0; j < 16; ++j) ca.push_back(static_cast<std::int16_t>(100 * j));
    for (int j = 0; j < 16; ++j) ca.push_back(static_cast<std::int16_t>(-80 * j));
    for (int j = 0; j < 16; ++j) vig.push_back(static_cast<std::int16_t>(300 * j));
    ifd.SShort(0x7037, dist).SShort(0x7035, ca).SShort(0x7032, vig);
  }
  return b.Build();
}

// Returns the full path, which the tests use as the photo id. Writing the same name again replaces
// the file, which the information cache test relies on. The directory object has to outlive every
// read of the path.
std::string WriteShot(const TTempDir& dir, const std::string& name, const TShot& shot) {
  const std::string path = dir.File(name);
  WriteFile(path, ShotBytes(shot));
  return path;
}

IEditState State(const std::vector<TEditChange>& changes) { return EmptyEditState()->Apply(changes); }
// Adds the "g." prefix, so Num("lensDist", 50) sets the key "g.lensDist". Callers pass the bare
// name.
TEditChange Num(const std::string& name, double v) { return TEditChange::Number("g." + name, v); }
TEditChange Profile(const std::string& text) { return TEditChange::Text("g.lensProfile", text); }

// Compares every 64th entry only. The ASSERT on the sizes leaves just this helper, so the calling
// test carries on after a mismatch. Two empty tables count as equal.
void ExpectTableNear(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); i += 64) EXPECT_NEAR(got[i], want[i], 1e-6) << what << " entry " << i;
}

// Covers the four tables and not the model's centre. Two empty models pass, so callers check
// separately that the expected one holds something.
void ExpectModelNear(const TLensModel& got, const TLensModel& want) {
  ExpectTableNear(got.Dist, want.Dist, "Dist");
  ExpectTableNear(got.TcaR, want.TcaR, "TcaR");
  ExpectTableNear(got.TcaB, want.TcaB, "TcaB");
  ExpectTableNear(got.Vig, want.Vig, "Vig");
}

const TLensfunDb* DbOrNull() { return LensfunDatabase(); }

}  // namespace

TEST(LensProfile, RawPathsByExtension) {
  // The cases fix these rules: the extension is matched in any letter case, a copy suffix such as
  // "|3" is ignored, only the last path component counts, and a name that is nothing but ".arw"
  // has no extension.
  struct TCase {
    const char* id;
    bool raw;
  } cases[] = {
      {"/p/IMG_1.CR2", true},       {"/p/a.nef|3", true},  {"/p/a.Rw2", true},    {"/p/a.sti", true},
      {"/p/a.jpg", false},          {"/p/a.tif", false},   {"/p/a.png", false},   {"/p/a.cr2/b.jpg", false},
      {"/p/noext", false},          {"/p/.arw", false},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsRawPath(c.id), c.raw) << c.id;
}

TEST(LensProfile, ChoiceFollowsTheProfileText) {
  // Left at its defaults because the choice only hands its address through; the expectations
  // compare pointers, not lens contents.
  TLfLens autoLens;
  TPhotoLensInfo rawBoth;
  rawBoth.IsRaw = true;
  rawBoth.HasEmbedded = true;
  rawBoth.AutoLens = &autoLens;
  TPhotoLensInfo rawDbOnly = rawBoth;
  rawDbOnly.HasEmbedded = false;
  TPhotoLensInfo rawNothing = rawDbOnly;
  rawNothing.AutoLens = nullptr;
  TPhotoLensInfo jpeg = rawBoth;  // never gets an automatic profile, whatever is known
  jpeg.IsRaw = false;

  // A text in "g.lensProfile" makes the choice explicit, and an explicit choice that cannot be met
  // gives lsNone instead of falling back to another source. A missing or non-text value leaves the
  // choice automatic, and isAuto stays true even when nothing is found.
  struct TCase {
    const char* name;
    const TPhotoLensInfo* info;
    IEditState state;
    TLensSource source;
    const TLfLens* lens;
    bool isAuto;
  } cases[] = {
      {"nil state: automatic", &rawBoth, nullptr, lsEmbedded, nullptr, true},
      {"stored data win", &rawBoth, EmptyEditState(), lsEmbedded, nullptr, true},
      {"database fallback", &rawDbOnly, EmptyEditState(), lsLensfun, &autoLens, true},
      {"nothing known", &rawNothing, EmptyEditState(), lsNone, nullptr, true},
      {"image file", &jpeg, EmptyEditState(), lsNone, nullptr, true},
      {"camera", &rawBoth, State({Profile("camera")}), lsEmbedded, nullptr, false},
      {"camera without data", &rawDbOnly, State({Profile("camera")}), lsNone, nullptr, false},
      {"camera is exact", &rawBoth, State({Profile("Camera")}), lsNone, nullptr, false},
      {"none", &rawBoth, State({Profile("none")}), lsNone, nullptr, false},
      {"unknown lens id", &rawBoth, State({Profile("lf:Nobody|No Lens")}), lsNone, nullptr, false},
      {"prefix is exact", &rawBoth, State({Profile("LF:Canon|Canon EF 50mm f/1.8 STM")}), lsNone, nullptr, false},
      {"profile as a number", &rawBoth, State({TEditChange::Number("g.lensProfile", 1)}), lsEmbedded, nullptr, true},
  };
  for (const auto& c : cases) {
    const TLensChoice ch = LensChoiceOf(*c.info, c.state);
    EXPECT_EQ(ch.Source, c.source) << c.name;
    EXPECT_EQ(ch.Lens, c.lens) << c.name;
    EXPECT_EQ(ch.Auto, c.isAuto) << c.name;
  }
}

TEST(LensProfile, SignatureNamesEveryLensKey) {
  // The profile text comes first, then eight numbers joined by semicolons. The value -12345 marks
  // an absent key, so the text before the first semicolon is empty here.
  EXPECT_EQ(LensKeysSignature(nullptr), ";-12345;-12345;-12345;-12345;-12345;-12345;-12345;-12345");
  const IEditState s = State({Profile("lf:A|B"), Num("lensFocal", 35), Num("lensDist", 12.5), Num("lensManCaB", -3),
                              Num("exposure", 1)});
  // The focal length takes the first number slot, the distortion strength the second and the
  // manual blue fringe the last. Exposure leaves no trace, because it does not affect the lens.
  EXPECT_EQ(LensKeysSignature(s), "lf:A|B;35;12.5;-12345;-12345;-12345;-12345;-12345;-3");
  // A key at its default value still differs from an absent one.
  EXPECT_NE(LensKeysSignature(State({Num("lensDist", 100)})), LensKeysSignature(EmptyEditState()));
}

TEST(LensProfile, ManualModelTablesAndClamping) {
  EXPECT_TRUE(ManualModel(nullptr).IsEmpty());
  // "lensDist" scales a profile's distortion and is no correction in itself, so it yields no
  // manual table.
  EXPECT_TRUE(ManualModel(State({Num("lensDist", 50)})).IsEmpty());

  const TLensModel m = ManualModel(State({Num("lensManDist", 50), Num("lensManVig", -100)}));
  EXPECT_TRUE(m.TcaR.empty());
  EXPECT_TRUE(m.TcaB.empty());
  EXPECT_EQ(m.CenterX, 0);
  ASSERT_EQ(m.Dist.size(), static_cast<std::size_t>(kLensTableSize));
  // Distortion 50 gives 1 - 0.05 r², so 0.95 at r = 1 and 0.872 at r = 1.6. Vignetting -100 gives
  // 2^(-r²), so 0.5 at r = 1. The tables must therefore reach at least radius 1.6.
  for (const double r : {0.0, 0.5, 1.0, 1.6}) {
    EXPECT_NEAR(LensTableAt(m.Dist, r), 1 - 0.1 * 0.5 * r * r, 1e-6) << r;
    EXPECT_NEAR(LensTableAt(m.Vig, r), std::exp2(-1.0 * r * r), 1e-6) << r;
  }

  // Values beyond +-100 act as +-100.
  const TLensModel c = ManualModel(State({Num("lensManCaR", 250), Num("lensManCaB", -400)}));
  EXPECT_TRUE(c.Dist.empty());
  EXPECT_TRUE(c.Vig.empty());
  // Full strength shifts a fringe scale by 0.002. Unclamped, 250 would give 1.005 and -400 would
  // give 0.992.
  EXPECT_NEAR(LensTableAt(c.TcaR, 0.7), 1.002, 1e-7);
  EXPECT_NEAR(LensTableAt(c.TcaB, 0.7), 0.998, 1e-7);
}

TEST(LensProfile, StoredDataAsTheSourceAtEachStrength) {
  TTempDir dir;
  TShot shot;
  shot.stored = true;
  const std::string path = WriteShot(dir, "A.ARW", shot);
  // The reference is built straight from the file, without the choice or the strengths. The
  // assertions below matter because empty tables would match each other and let the later
  // comparisons pass for nothing.
  const TLensModel base = EmbeddedLensModel(ReadEmbeddedLens(path), kW, kH);
  ASSERT_FALSE(base.Dist.empty());
  ASSERT_FALSE(base.TcaR.empty());
  ASSERT_FALSE(base.TcaB.empty());
  ASSERT_FALSE(base.Vig.empty());

  const TPhotoLensInfo info = LensInfoOf(path);
  EXPECT_TRUE(info.IsRaw);
  EXPECT_TRUE(info.HasEmbedded);
  EXPECT_EQ(info.Embedded.LensName, "EF50mm f/1.8 STM");

  // Automatic and "camera" both take the stored data at full strength.
  ExpectModelNear(PhotoLensModel(path, nullptr, kW, kH), base);
  ExpectModelNear(PhotoLensModel(path, State({Profile("camera")}), kW, kH), base);
  EXPECT_TRUE(PhotoLensModel(path, State({Profile("none")}), kW, kH).IsEmpty());

  // 0 removes a table, 200 doubles the correction (vignetting: the gain squared).
  const TLensModel noDist = PhotoLensModel(path, State({Num("lensDist", 0)}), kW, kH);
  // Strength 0 drops the table altogether rather than filling it with ones, which is what lets a
  // model with all three strengths at 0 report itself empty.
  EXPECT_TRUE(noDist.Dist.empty());
  ExpectTableNear(noDist.TcaR, base.TcaR, "TcaR kept");
  ExpectTableNear(noDist.Vig, base.Vig, "Vig kept");
  EXPECT_TRUE(PhotoLensModel(path, State({Num("lensDist", 0), Num("lensCa", 0), Num("lensVig", 0)}), kW, kH).IsEmpty());

  const TLensModel twice =
      PhotoLensModel(path, State({Num("lensDist", 200), Num("lensCa", 200), Num("lensVig", 200)}), kW, kH);
  // Distortion and fringes scale their distance from 1, so 0.97 becomes 0.94 at strength 200.
  // Vignetting scales as an exponent, so a gain of 1.5 becomes 2.25.
  for (int i = 0; i < kLensTableSize; i += 128) {
    EXPECT_NEAR(twice.Dist[i] - 1, 2 * (base.Dist[i] - 1), 1e-6) << i;
    EXPECT_NEAR(twice.TcaR[i] - 1, 2 * (base.TcaR[i] - 1), 1e-6) << i;
    EXPECT_NEAR(twice.TcaB[i] - 1, 2 * (base.TcaB[i] - 1), 1e-6) << i;
    EXPECT_NEAR(twice.Vig[i], base.Vig[i] * base.Vig[i], 1e-5) << i;
  }
  // A strength beyond the slider's range acts as the range's end rather than exploding.
  ExpectModelNear(PhotoLensModel(path, State({Num("lensDist", 1e300)}), kW, kH),
                  PhotoLensModel(path, State({Num("lensDist", 200)}), kW, kH));

  // With the profile off only the manual corrections remain; with it on they are combined.
  const IEditState manual = State({Profile("none"), Num("lensManVig", 40)});
  ExpectModelNear(PhotoLensModel(path, manual, kW, kH), ManualModel(manual));
  const TLensModel both = PhotoLensModel(path, State({Num("lensManVig", 40)}), kW, kH);
  // Profile and manual vignetting are both gains, so combining them multiplies entry by entry.
  for (int i = 0; i < kLensTableSize; i += 128)
    EXPECT_NEAR(both.Vig[i], base.Vig[i] * ManualModel(manual).Vig[i], 1e-5) << i;
}

TEST(LensProfile, DatabaseAsTheSource) {
  const TLensfunDb* db = DbOrNull();
  // The rest needs real database entries, so the test is skipped, not failed, on a machine without
  // them.
  if (db == nullptr) GTEST_SKIP() << "no lensfun database installed";
  TTempDir dir;
  const std::string raw = WriteShot(dir, "IMG_1.CR2", TShot());
  TShot storedShot;
  storedShot.stored = true;
  const std::string rawStored = WriteShot(dir, "IMG_2.CR2", storedShot);
  const std::string tif = WriteShot(dir, "IMG_3.tif", TShot());

  TLfCamera cam;
  ASSERT_TRUE(db->FindCamera("Canon", "Canon EOS 5D Mark IV", cam));
  // Looks the lens up by hand with the same facts the file states. The result can be compared by
  // address, since LensInfoOf is expected to point at the same database entry.
  const TLfLens* matched = db->FindLens(cam, true, "EF50mm f/1.8 STM", 50);
  ASSERT_NE(matched, nullptr);

  const TPhotoLensInfo info = LensInfoOf(raw);
  EXPECT_TRUE(info.HasCamera);
  EXPECT_FALSE(info.HasEmbedded);
  EXPECT_EQ(info.AutoLens, matched);
  EXPECT_EQ(info.Camera.CropFactor, cam.CropFactor);

  // Automatic choice without stored data: the matched lens at the photo's focal length and aperture.
  EXPECT_EQ(LensChoiceOf(info, nullptr).Source, lsLensfun);
  const TLensModel autoModel = PhotoLensModel(raw, nullptr, kW, kH);
  ASSERT_FALSE(autoModel.IsEmpty());
  ExpectModelNear(autoModel, LensfunModel(matched, cam.CropFactor, 50, 2.8, 0, kW, kH));
  // Asking for the camera's data when the file has none gives an empty model, although the
  // database knows the lens.
  EXPECT_TRUE(PhotoLensModel(raw, State({Profile("camera")}), kW, kH).IsEmpty());

  // Stored data win the automatic choice; a named lens still takes the database.
  const TPhotoLensInfo both = LensInfoOf(rawStored);
  EXPECT_TRUE(both.HasEmbedded);
  EXPECT_EQ(both.AutoLens, matched);
  EXPECT_EQ(LensChoiceOf(both, nullptr).Source, lsEmbedded);
  // A lens id is maker and model joined by a bar; the edit state stores it behind the prefix
  // "lf:".
  const std::string zoomId = "Canon|Canon EF 24-105mm f/4L IS USM";
  const TLfLens* zoom = db->LensById(zoomId);
  ASSERT_NE(zoom, nullptr);
  const IEditState named = State({Profile("lf:" + zoomId)});
  const TLensChoice choice = LensChoiceOf(both, named);
  EXPECT_EQ(choice.Source, lsLensfun);
  EXPECT_EQ(choice.Lens, zoom);
  EXPECT_FALSE(choice.Auto);
  // The named zoom replaces the recorded lens, while crop factor, focal length and aperture still
  // come from the file.
  ExpectModelNear(PhotoLensModel(rawStored, named, kW, kH), LensfunModel(zoom, cam.CropFactor, 50, 2.8, 0, kW, kH));
  // "lensFocal" replaces the photo's focal length.
  const TLensModel at24 = PhotoLensModel(rawStored, State({Profile("lf:" + zoomId), Num("lensFocal", 24)}), kW, kH);
  ExpectModelNear(at24, LensfunModel(zoom, cam.CropFactor, 24, 2.8, 0, kW, kH));
  // Guards the check above: if both focal lengths gave the same table, it could not show that
  // "lensFocal" has any effect. The tables need more than 900 entries.
  EXPECT_GT(std::fabs(at24.Dist[900] - PhotoLensModel(rawStored, named, kW, kH).Dist[900]), 1e-4);

  // An image file never gets an automatic profile, but takes a named lens with its camera's crop.
  const TPhotoLensInfo tifInfo = LensInfoOf(tif);
  EXPECT_FALSE(tifInfo.IsRaw);
  EXPECT_TRUE(tifInfo.HasCamera);
  EXPECT_EQ(tifInfo.AutoLens, nullptr);
  EXPECT_TRUE(PhotoLensModel(tif, nullptr, kW, kH).IsEmpty());
  ExpectModelNear(PhotoLensModel(tif, named, kW, kH), LensfunModel(zoom, cam.CropFactor, 50, 2.8, 0, kW, kH));
}

TEST(LensProfile, MissingFileAndBadIdsGiveNothing) {
  TTempDir dir;
  // This file is never created. Its name alone makes it count as RAW.
  const std::string missing = dir.File("gone.NEF");
  const TPhotoLensInfo info = LensInfoOf(missing);
  EXPECT_TRUE(info.IsRaw);
  EXPECT_FALSE(info.HasEmbedded);
  EXPECT_FALSE(info.HasCamera);
  EXPECT_EQ(info.AutoLens, nullptr);
  EXPECT_TRUE(PhotoLensModel(missing, nullptr, kW, kH).IsEmpty());
  EXPECT_EQ(PhotoLensCorrection(missing, nullptr, kW, kH), nullptr);
  EXPECT_EQ(PhotoLensCorrection(missing, State({Profile("lf:Nobody|No Lens")}), kW, kH), nullptr);
  // Manual corrections apply without any profile.
  EXPECT_NE(PhotoLensCorrection(missing, State({Num("lensManDist", 30)}), kW, kH), nullptr);

  // The state that just produced a correction is reused, so an empty result below can only come
  // from the empty id or the unusable size.
  const IEditState manual = State({Num("lensManDist", 30)});
  for (const auto& [id, w, h] : std::vector<std::tuple<std::string, int, int>>{
           {"", kW, kH}, {missing, 0, kH}, {missing, kW, 0}, {missing, -1, -1}}) {
    EXPECT_TRUE(PhotoLensModel(id, manual, w, h).IsEmpty()) << id << " " << w << "x" << h;
    EXPECT_EQ(PhotoLensCorrection(id, manual, w, h), nullptr) << id << " " << w << "x" << h;
  }
}

TEST(LensProfile, CorrectionCacheKeepsTheNewestEight) {
  TTempDir dir;
  TShot shot;
  shot.stored = true;
  const std::string path = WriteShot(dir, "c.arw", shot);
  const IEditState s = EmptyEditState();
  const ILensCorrection first = PhotoLensCorrection(path, s, kW, kH);
  ASSERT_NE(first, nullptr);
  // A separately built state finds the same entry, so the key depends on the state's contents and
  // not on its identity.
  EXPECT_EQ(PhotoLensCorrection(path, State({}), kW, kH), first);  // same key, same object
  // Every lens key, the size and the copy make a new key; other keys of the edit do not.
  EXPECT_EQ(PhotoLensCorrection(path, State({Num("exposure", 1)}), kW, kH), first);
  // Strength 100 equals the default effect, yet a key that is present differs from an absent one
  // in the signature and so gets its own entry.
  EXPECT_NE(PhotoLensCorrection(path, State({Num("lensCa", 100)}), kW, kH), first);
  EXPECT_NE(PhotoLensCorrection(path, s, kW + 2, kH), first);
  const ILensCorrection copy = PhotoLensCorrection(path + "|2", s, kW, kH);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, first);
  EXPECT_EQ(copy->Zoom(), first->Zoom());
  // Seven keys made since "first": it is still held. The eighth new key pushes it out.
  for (int i = 1; i <= 4; ++i) PhotoLensCorrection(path, State({Num("lensManDist", i)}), kW, kH);
  // This hit does not renew the entry. The next new key still evicts it, so age counts from
  // creation and not from last use; a lookup that refreshed entries would break the check below.
  EXPECT_EQ(PhotoLensCorrection(path, s, kW, kH), first);
  PhotoLensCorrection(path, State({Num("lensManDist", 5)}), kW, kH);
  const ILensCorrection again = PhotoLensCorrection(path, s, kW, kH);
  EXPECT_NE(again, first);
  EXPECT_EQ(again->Zoom(), first->Zoom());
}

TEST(LensProfile, InfoCacheSharedByCopiesStaleUntilClearedAndCaseSensitive) {
  TTempDir dir;
  TShot plain;
  plain.lens = "Old Lens";
  const std::string path = WriteShot(dir, "s.ARW", plain);
  // The lens name is read even though this file has no stored distortion, fringe or vignetting
  // data. Asking through the copy's id first is what fills the cache.
  EXPECT_EQ(LensInfoOf(path + "|2").Embedded.LensName, "Old Lens");

  // The copy's entry serves the photo too: a changed file keeps its cached information.
  plain.lens = "New Lens";
  WriteShot(dir, "s.ARW", plain);
  EXPECT_EQ(LensInfoOf(path).Embedded.LensName, "Old Lens");

  // Two names that differ only in case are two files.
  TShot other;
  other.lens = "Other Lens";
  // Needs a file system that tells letter case apart. Otherwise this write would replace "s.ARW"
  // and the last check would read the wrong lens name.
  const std::string lower = WriteShot(dir, "s.arw", other);
  EXPECT_EQ(LensInfoOf(lower).Embedded.LensName, "Other Lens");
  EXPECT_EQ(LensInfoOf(path).Embedded.LensName, "Old Lens");

  // Enough other files empty the dictionary, and the file is read again.
  for (int i = 0; i < 400; ++i) LensInfoOf(dir.File("none" + std::to_string(i) + ".jpg"));
  EXPECT_EQ(LensInfoOf(path).Embedded.LensName, "New Lens");
}

TEST(LensProfile, GeometryCarriesTheCorrectionUnlessSwitchedOff) {
  TTempDir dir;
  // The file is never written; the manual distortion in the state is enough to produce a
  // correction.
  const std::string path = dir.File("g.jpg");
  const IEditState s = State({Num("angle", 5), Num("lensManDist", 20), Num("perspV", 30)});
  const TGeometrySettings on = LensGeometrySettings(path, s, {}, kW, kH);
  EXPECT_EQ(on.Angle, 5);
  EXPECT_EQ(on.PerspV, 30);
  ASSERT_NE(on.Lens, nullptr);
  EXPECT_EQ(on.Lens->SourceWidth(), kW);
  // The geometry holds the very object the correction cache returns, not an equal one.
  EXPECT_EQ(on.Lens, PhotoLensCorrection(path, s, kW, kH));

  // The set lists parts to leave out. Angle belongs to neither name and so keeps its value.
  const TGeometrySettings off = LensGeometrySettings(path, s, {"lens", "perspective"}, kW, kH);
  EXPECT_EQ(off.Lens, nullptr);
  EXPECT_EQ(off.PerspV, 0);
  EXPECT_EQ(off.Angle, 5);
  EXPECT_NE(LensGeometrySettings(path, s, {"Lens"}, kW, kH).Lens, nullptr);  // names compare exactly

  // With no lens key set and no profile to find, the pointer stays null instead of carrying a
  // correction that does nothing.
  EXPECT_EQ(LensGeometrySettings(path, State({Num("angle", 5)}), {}, kW, kH).Lens, nullptr);
  EXPECT_EQ(LensGeometrySettings(path, nullptr, {}, kW, kH).Lens, nullptr);
}

TEST(LensProfile, ManyThreadsAskingAtOnce) {
  TTempDir dir;
  TShot shot;
  shot.stored = true;
  std::vector<std::string> ids;
  for (int f = 0; f < 3; ++f) {
    // Steps of -30, -40 and -50 give each file its own distortion, so an answer mixed up between
    // files shows.
    shot.distStep = -30 - 10 * f;
    ids.push_back(WriteShot(dir, "t" + std::to_string(f) + ".arw", shot));
  }
  // Four ids and five states make 20 keys for a cache that holds eight, so the threads keep
  // evicting and rebuilding entries.
  ids.push_back(ids[0] + "|2");
  std::vector<IEditState> states;
  // At k = 0 the distortion is removed, but the stored fringes and vignetting remain, so a
  // correction is still expected.
  for (int k = 0; k < 5; ++k) states.push_back(State({Num("lensDist", 40.0 * k), Num("lensManVig", k)}));

  // Each answer, computed with nothing cached, is what every thread must see.
  auto probe = [](const ILensCorrection& c) {
    double x = 0, y = 0;
    c->CorrectedToRaw(5, 7, x, y);
    return x + 1000 * y + c->Zoom();
  };
  // Filled with ids outside and states inside, so the answer for id i and state k sits at i * 5 +
  // k, for example 13 for i = 2 and k = 3.
  std::vector<double> expected;
  for (const auto& id : ids)
    for (const auto& s : states)
      expected.push_back(probe(CreateLensCorrection(PhotoLensModel(id, s, kW, kH), kW, kH)));

  constexpr int kThreads = 8;
  // One counter per thread, so no lock is needed, and the totals are read only after the joins.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 30; ++round) {
        // Thread 1 in round 2 takes id (7 + 2) % 4 = 1 and state (1 + 6) % 5 = 2. As 4 and 5 share
        // no factor, 20 rounds visit every pair and 30 repeat some.
        const std::size_t i = (t * 7 + round) % ids.size();
        const std::size_t k = (t + round * 3) % states.size();
        const TGeometrySettings g = LensGeometrySettings(ids[i], states[k], {}, kW, kH);
        // The null test comes first so that probe is not called on an absent correction. The
        // comparison is exact, so a rebuilt correction must reproduce the same doubles.
        if (!g.Lens || probe(g.Lens) != expected[i * states.size() + k]) ++mismatches[t];
        if (LensInfoOf(ids[i]).HasEmbedded != true) ++mismatches[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace orvid
