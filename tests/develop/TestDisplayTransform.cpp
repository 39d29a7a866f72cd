/*
 * Checks how linear working colour becomes display bytes and how the monitor's ICC profile is
 * found and judged. In the DisplayTransform tests profiles are built in memory by TIccBuilder,
 * parsed, and turned into transforms by DisplayFromProfile; the table lookup and the row code are
 * then held against slower reference code. The MonitorProfile tests write files into a temporary
 * folder and steer the lookup through the ORVID_TEST_DISPLAY_PROFILE variable, so they need no
 * real window. That variable and the installed finder are shared by the whole process, so a test
 * that sets the finder has to take it out again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>

#include "core/UParallel.h"
#include "develop/UDisplayTransform.h"
#include "develop/UMonitorProfile.h"
#include "fixtures/IccBuilder.h"
#include "fixtures/TempDir.h"

namespace orvid {
using test::TIccBuilder;

namespace {
// EXPECT_TRUE does not stop the test, so after a failed parse the caller goes on with whatever the
// parser left in p.
TIccDisplayProfile Parsed(const TIccBuilder& b) {
  TIccDisplayProfile p;
  const auto bytes = b.Build();
  EXPECT_TRUE(ParseDisplayProfile(bytes, p));
  return p;
}
}  // namespace

TEST(DisplayTransform, SrgbDisplayReferenceValues) {
  const auto d = SrgbDisplay();
  ASSERT_TRUE(d->IsSrgb());
  EXPECT_EQ(d->Name(), "sRGB");
  EXPECT_EQ(d->Key(), "");
  EXPECT_TRUE(d->GpuLut().empty());
  const auto* t = d->Tables();
  for (const auto& g : t->Gamma) {
    // Indices run from 0 to 65536 inclusive, so light of exactly 1.0 has an entry of its own and
    // needs no clamp to a last bin.
    ASSERT_EQ(g.size(), 65537u);
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[65536], 255);
    // 0.18 * 65536 = 11796.48 rounds to index 11796, and sRGB encodes 0.18 as about 0.461, which
    // is 117.6 of 255 and so 118.
    EXPECT_EQ(g[11796], 118);
  }
  for (int row = 0; row < 3; ++row) {
    const float* m = t->M.data() + row * 3;
    // A row that sums to 1 sends working white (1, 1, 1) to full display white without a tint.
    EXPECT_NEAR(m[0] + m[1] + m[2], 1.0, 1e-5);
  }
  std::uint8_t r, g, b;
  d->ToDisplay(1, 1, 1, r, g, b);
  EXPECT_EQ(r, 255);
  // NaN and negative light must both end at index 0; converting NaN straight to an integer would
  // be undefined.
  d->ToDisplay(std::nanf(""), -1, 0.18f, r, g, b);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(DisplayIndex(0.5f / 65536.0f), 0);  // half to even
  // Scaled, this is 1.5, which goes up to the even 2. Truncation would give 1 here, while plain
  // half-up rounding would already fail on the line before with 1 instead of 0.
  EXPECT_EQ(DisplayIndex(1.5f / 65536.0f), 2);
}

TEST(DisplayTransform, TableIndexEqualsRoundingToEven) {
  // The negated comparison sends NaN to 0 along with negatives. Both range checks come before the
  // cast because a float outside the range of int has no defined conversion; nearbyint rounds
  // halves to even in the default rounding mode.
  auto reference = [](float v) -> int {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 65536;
    return static_cast<int>(std::nearbyint(v * 65536.0f));
  };
  std::vector<float> values = {0.0f, -0.0f, -1.0f, 1.0f, 2.0f, 1e30f, -1e30f, std::nanf(""), -std::nanf(""),
                               INFINITY, -INFINITY, std::nextafter(1.0f, 0.0f), 1e-45f};
  // Every exact half and its neighbours, then a sweep over the bit patterns of 0 .. 1.
  for (int k = 0; k < 65536; ++k) {
    // Exact in float: k + 0.5 needs at most 17 significant bits of the 24, and dividing by a power
    // of two loses nothing.
    const float half = (k + 0.5f) / 65536.0f;
    // The neighbour below has to give k and the one above k + 1, so an index that is off by a
    // single float step shows up here.
    values.insert(values.end(), {half, std::nextafter(half, 0.0f), std::nextafter(half, 2.0f)});
  }
  // 0x3F800000 is the bit pattern of 1.0f, and non-negative floats sort like their bits. The odd
  // step of 101 varies the low mantissa bits and leaves about 10.5 million values.
  for (std::uint32_t bits = 0; bits <= 0x3F800000u; bits += 101) {
    float v;
    std::memcpy(&v, &bits, 4);
    values.push_back(v);
  }
  // ASSERT stops at the first mismatch; EXPECT could print millions of lines.
  for (float v : values) ASSERT_EQ(DisplayIndex(v), reference(v)) << v;
}

// Inputs for the row conversion: an ordinary spread of colours, every exact rounding half of
// display-linear light and its neighbours (through the identity-matrix channel of a grey), and
// values no pixel should have but some will: NaN, infinities, negatives, far above 1, denormals.
std::vector<float> RowInputs() {
  // Whole pixels are appended in each step, so the size stays a multiple of 3, as the callers'
  // division by 3 needs. The fixed seed gives the same inputs on each run.
  std::vector<float> v;
  std::uint32_t state = 99;
  auto next = [&state] {
    // The sequence relies on unsigned wrap-around. The top 24 bits are kept because a float holds
    // them exactly, which makes the result lie in 0 .. 1 with 1 excluded.
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  };
  // Stretches 0 .. 1 to -0.3 .. 1.3, so part of the 40000 pixels falls below black and part above
  // white.
  for (int i = 0; i < 3 * 40000; ++i) v.push_back(next() * 1.6f - 0.3f);
  for (int k = 0; k < 65536; k += 7) {
    const float half = (k + 0.5f) / 65536.0f;
    for (float x : {half, std::nextafter(half, 0.0f), std::nextafter(half, 2.0f)}) v.insert(v.end(), {x, x, x});
  }
  const float odd[] = {std::nanf(""), -std::nanf(""), INFINITY, -INFINITY, -0.0f, 0.0f, 1.0f, 1e30f, -1e30f,
                       1e-45f, -1e-45f, std::nextafter(1.0f, 0.0f), 65536.0f, -65536.0f};
  // The 14 values pair up in 196 ways, and three pixels per pair put a and b into different
  // channels, so an odd value is also seen beside ordinary ones.
  for (float a : odd)
    for (float b : odd) v.insert(v.end(), {a, b, 0.5f, b, 0.25f, a, 0.7f, a, b});
  return v;
}

TEST(DisplayTransform, RowGivesTheBytesOfEveryPixel) {
  // A curve of its own for each channel: three tables.
  TIccBuilder apart;
  apart.Desc("apart")
      .Colourants({{{0.4360747, 0.2225045, 0.0139322}, {0.3850649, 0.7168786, 0.0971045},
                    {0.1430804, 0.0606169, 0.7141733}}})
      .Gamma("rTRC", 1.8)
      .Gamma("gTRC", 2.2)
      .Gamma("bTRC", 2.6);
  const IDisplayTransform displays[] = {
      SrgbDisplay(),
      DisplayFromProfile(Parsed(TIccBuilder::SrgbLike("g22", 2.2)), "g|1|1"),
      DisplayFromProfile(Parsed(apart), "a|1|1"),
  };
  // Makes sure that the red and blue tables really differ; otherwise code that used one table for
  // all channels would pass unnoticed.
  ASSERT_NE(displays[2]->Tables()->Gamma[0], displays[2]->Tables()->Gamma[2]);
  const std::vector<float> rgb = RowInputs();
  const std::int64_t count = static_cast<std::int64_t>(rgb.size() / 3);
  for (const IDisplayTransform& d : displays) {
    std::vector<std::uint8_t> want(static_cast<std::size_t>(count) * 4);
    d->ToDisplayRowReference(rgb.data(), want.data(), count);
    // The whole row, and pieces of awkward lengths into a destination off the word boundary.
    std::vector<std::uint8_t> got(want.size(), 1);
    // The buffer starts filled with 1 while the expected alpha is 255, so a pixel the row code
    // skipped cannot pass as converted.
    d->ToDisplayRow(rgb.data(), got.data(), count);
    ASSERT_EQ(got, want) << d->Name();
    // One spare byte in front shifts the destination by one and also serves as a guard against
    // writing too early.
    std::vector<std::uint8_t> shifted(want.size() + 1, 1);
    std::int64_t done = 0;
    // A length of 0 must write nothing, and 255, 256 and 257 lie around a power of two. The source
    // advances 3 floats per pixel and the destination 4 bytes; these pieces cover 1776 pixels and
    // the call after the loop does the rest.
    for (std::int64_t piece : {0, 1, 7, 255, 256, 257, 1000}) {
      d->ToDisplayRow(rgb.data() + 3 * done, shifted.data() + 1 + 4 * done, piece);
      done += piece;
    }
    d->ToDisplayRow(rgb.data() + 3 * done, shifted.data() + 1 + 4 * done, count - done);
    EXPECT_EQ(shifted[0], 1);
    ASSERT_TRUE(std::equal(want.begin(), want.end(), shifted.begin() + 1)) << d->Name();
  }
  // The reference itself is ToDisplay with alpha 255.
  std::uint8_t px[4];
  SrgbDisplay()->ToDisplayRowReference(rgb.data(), px, 1);
  std::uint8_t r, g, b;
  SrgbDisplay()->ToDisplay(rgb[0], rgb[1], rgb[2], r, g, b);
  // The row format is blue, green, red, alpha, while ToDisplay hands its results back in the order
  // red, green, blue.
  EXPECT_EQ(px[0], b);
  EXPECT_EQ(px[1], g);
  EXPECT_EQ(px[2], r);
  EXPECT_EQ(px[3], 255);
}

TEST(DisplayTransform, WorkingMatricesAreInverses) {
  const auto toWorking = SrgbToWorkingMatrix();
  // The right-hand matrix acts first: working RGB to XYZ, then XYZ to sRGB. Multiplied by the
  // sRGB-to-working matrix, which is stored flat and row by row, it must give the identity.
  const TMatrix3 s = MatMul(XyzD50ToSrgb, ProPhotoToXyzD50);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double v = 0;
      for (int k = 0; k < 3; ++k) v += static_cast<double>(toWorking[static_cast<std::size_t>(i * 3 + k)]) * s[k][j];
      EXPECT_NEAR(v, i == j ? 1.0 : 0.0, 1e-6);
    }
  // ProPhoto's own colourants bring a profile's RGB to working RGB unchanged.
  const auto& pp = ProPhotoToXyzD50;
  const auto identity = ProfileToWorkingMatrix({pp[0][0], pp[0][1], pp[0][2], pp[1][0], pp[1][1], pp[1][2],
                                                pp[2][0], pp[2][1], pp[2][2]});
  // In a flat 3 x 3 matrix the diagonal sits at 0, 4 and 8, the indices divisible by 4.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(identity[static_cast<std::size_t>(i)], i % 4 == 0 ? 1.0 : 0.0, 1e-6);
}

TEST(DisplayTransform, ProfilesTable) {
  // sRGB in all but name: the shared display itself.
  EXPECT_EQ(DisplayFromProfile(Parsed(TIccBuilder::SrgbLike("My sRGB", 0)), "/p/a.icc|1|2"), SrgbDisplay());

  // Gamma 2.2 curves: a display of its own, named after its description, with a GPU table.
  const auto g22 = DisplayFromProfile(Parsed(TIccBuilder::SrgbLike("Gamma 2.2 monitor", 2.2)), "/p/g.icc|9|1");
  EXPECT_FALSE(g22->IsSrgb());
  EXPECT_EQ(g22->Name(), "Gamma 2.2 monitor");
  // The key is kept exactly as passed in, unlike in the sRGB case above, where the shared display
  // keeps its own empty key.
  EXPECT_EQ(g22->Key(), "/p/g.icc|9|1");
  EXPECT_EQ(g22->GpuLut().size(), 12291u);
  EXPECT_EQ(g22->Tables()->Gamma[0][65536], 255);

  // sRGB curves but wider colourants: own matrix, sRGB tables, no GPU table.
  TIccBuilder wide;
  wide.Colourants({{{0.7977, 0.2880, 0.0}, {0.1352, 0.7119, 0.0}, {0.0313, 0.0001, 0.8249}}}).AllCurvesSrgb();
  const auto w = DisplayFromProfile(Parsed(wide), "/home/me/a|b/wide.icc|3144|20260101120000000");
  EXPECT_FALSE(w->IsSrgb());
  EXPECT_TRUE(w->GpuLut().empty());
  // The tables depend on the curves alone, so wider colourants change the matrix and still give
  // the sRGB table contents.
  EXPECT_EQ(w->Tables()->Gamma[1], SrgbDisplay()->Tables()->Gamma[1]);
  // Without a description the name is the file name, even with "|" inside the folder name.
  EXPECT_EQ(w->Name(), "wide.icc");
}

TEST(DisplayTransform, InverseCurves) {
  TIccCurve g;
  g.Kind = icGamma;
  g.Gamma = 2.2;
  EXPECT_NEAR(InverseCurve(g, 0.5), std::pow(0.5, 1 / 2.2), 1e-12);
  EXPECT_NEAR(InverseCurve(g, 0.5), 0.7297, 1e-4);
  TIccCurve t;
  t.Kind = icTable;
  for (int i = 0; i <= 20; ++i) t.Table.push_back(std::pow(i / 20.0, 1.8));
  // A sampled curve has no closed inverse to compare with, so the value is sent through the
  // inverse and back. The table rises strictly, which makes the answer unique.
  for (double y : {0.01, 0.2, 0.5, 0.93}) EXPECT_NEAR(t.Eval(InverseCurve(t, y)), y, 1e-6);
  // Inputs outside the curve's range stop at its ends, and NaN counts as the low end.
  EXPECT_EQ(InverseCurve(t, -1), 0);
  EXPECT_EQ(InverseCurve(t, std::nan("")), 0);
  EXPECT_EQ(InverseCurve(t, 2), 1);
}

TEST(DisplayTransform, ConvertSrgbInBlocksKeepsAlphaAndMatchesPerPixel) {
  const auto g22 = DisplayFromProfile(Parsed(TIccBuilder::SrgbLike("g", 2.2)), "k|1|1");
  const std::int64_t count = 65537;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(count * 4));
  // The pattern repeats after 251 bytes, which shares no factor with the 4 bytes of a pixel, so
  // colour and alpha bytes both run through all values from 0 to 250.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 37) % 251);
  auto copy = px;
  SrgbDisplay()->ConvertSrgb(copy.data(), count);
  EXPECT_EQ(copy, px);

  auto one = px;
  auto many = px;
  {
    // The limit lives until the closing brace, so only this first conversion runs under it; the
    // results must not depend on how the blocks are shared out.
    TParallelLimit limit(1);
    g22->ConvertSrgb(one.data(), count);
  }
  g22->ConvertSrgb(many.data(), count);
  EXPECT_EQ(one, many);
  for (std::int64_t i = 0; i < count; ++i) ASSERT_EQ(one[static_cast<std::size_t>(i * 4 + 3)], px[static_cast<std::size_t>(i * 4 + 3)]);
  // The last block holds one pixel, and it was converted.
  const std::size_t last = static_cast<std::size_t>((count - 1) * 4);
  // The last pixel's colour bytes are 186, 223 and 9. The 9 is dark enough for the two curves to
  // part clearly: gamma 2.2 encodes the same light as about 17.
  EXPECT_NE(std::vector<std::uint8_t>(one.begin() + static_cast<std::ptrdiff_t>(last), one.begin() + static_cast<std::ptrdiff_t>(last + 3)),
            std::vector<std::uint8_t>(px.begin() + static_cast<std::ptrdiff_t>(last), px.begin() + static_cast<std::ptrdiff_t>(last + 3)));
  // Grey stays grey: a gamma 2.2 display shows mid sRGB grey darker-encoded but neutral.
  std::uint8_t grey[4] = {128, 128, 128, 7};
  g22->ConvertSrgb(grey, 1);
  EXPECT_EQ(grey[0], grey[1]);
  EXPECT_EQ(grey[1], grey[2]);
  EXPECT_EQ(grey[3], 7);
}

// 600 bytes of noise, as a broken colour tool may leave on the X root window.
std::string NoiseBytes() {
  // A xorshift generator with a fixed, non-zero start: the same noise on each run, and the state
  // cannot fall to zero and stay there.
  std::string bytes(600, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// Profiles that are no usable display profile, each told for what it is.
std::string NamedColourProfile() {
  return TIccBuilder().Class("nmcl").Desc("Spot colours").Tag("ncl2", std::vector<std::uint8_t>(84, 0)).BuildString();
}
std::string PrinterProfile() {
  return TIccBuilder("CMYK").Class("prtr").Desc("Press").Tag("A2B0", std::vector<std::uint8_t>(64, 0)).BuildString();
}
std::string TablesOnlyProfile() {
  return TIccBuilder()
      .Desc("LUT monitor")
      .Tag("A2B0", std::vector<std::uint8_t>(64, 0))
      .Tag("B2A0", std::vector<std::uint8_t>(64, 0))
      .BuildString();
}
// Twenty bytes is the proper size of an XYZ tag with one colour, so the size alone does not give
// the damage away; the type signature at its start is wrong.
std::string DamagedMatrixProfile() {
  // The red colourant is no XYZ value.
  return TIccBuilder::SrgbLike("Broken monitor", 2.2).Tag("rXYZ", std::vector<std::uint8_t>(20, 'x')).BuildString();
}

TEST(MonitorProfile, StatusesThroughTheTestOverride) {
  test::TTempDir dir;
  // Empty bytes mean that the file is not written at all. The fact starts with the profile's
  // description where one could be read: the damaged profile is still named, while junk and noise
  // give only the plain phrase.
  struct Case {
    std::string file;
    std::string bytes;
    std::uint8_t status;
    bool srgb;
    const char* key;
    const char* fact;
  } cases[] = {
      {"missing.icc", "", msNoProfile, true, "display.srgb", ""},
      {"junk.icc", "not a profile at all", msUnreadable, true, "display.unreadable", "cannot be read: shown as sRGB"},
      {"noise.icc", NoiseBytes(), msUnreadable, true, "display.unreadable", "cannot be read: shown as sRGB"},
      {"damaged.icc", DamagedMatrixProfile(), msUnreadable, true, "display.unreadable",
       "Broken monitor (cannot be read: shown as sRGB)"},
      {"named.icc", NamedColourProfile(), msNotDisplay, true, "display.notDisplay",
       "Spot colours (not an RGB display profile: shown as sRGB)"},
      {"printer.icc", PrinterProfile(), msNotDisplay, true, "display.notDisplay",
       "Press (not an RGB display profile: shown as sRGB)"},
      {"tables.icc", TablesOnlyProfile(), msUnsupported, true, "display.unsupported",
       "LUT monitor (made of tables only: shown as sRGB)"},
      {"srgb.icc", TIccBuilder::SrgbLike("sRGB IEC61966-2.1", 0).BuildString(), msSrgb, true, "display.srgb",
       "sRGB IEC61966-2.1"},
      {"g22.icc", TIccBuilder::SrgbLike("Gamma 2.2 monitor", 2.2).BuildString(), msProfile, false, "display.profile",
       "Gamma 2.2 monitor"},
      {"nameless.icc", TIccBuilder::SrgbLike("", 2.2).BuildString(), msProfile, false, "display.profile",
       "unnamed profile"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File(c.file);
    if (!c.bytes.empty()) test::WriteFile(path, c.bytes);
    test::TScopedEnv env("ORVID_TEST_DISPLAY_PROFILE", path.c_str());
    // Starts at 99 rather than 0, so a call that leaves the status unwritten does not look like
    // one that stored a zero.
    std::uint8_t status = 99;
    const auto d = LoadMonitorTransform(0, status);
    EXPECT_EQ(status, c.status) << c.file;
    EXPECT_EQ(d->IsSrgb(), c.srgb) << c.file;
    EXPECT_STREQ(MonitorStatusKey(status), c.key) << c.file;
    EXPECT_EQ(MonitorProfileFact(0), c.fact) << c.file;
    if (c.status == msProfile && c.file == "g22.icc") {
      EXPECT_EQ(d->Name(), "Gamma 2.2 monitor");
    }
  }
  // Without a window and without the override there is nothing to find.
  test::TScopedEnv env("ORVID_TEST_DISPLAY_PROFILE", nullptr);
  std::uint8_t status = 99;
  EXPECT_TRUE(LoadMonitorTransform(0, status)->IsSrgb());
  EXPECT_EQ(status, msNoProfile);
  EXPECT_EQ(MonitorProfilePath(0), "");
  EXPECT_EQ(MonitorProfileKey(0), "");
}

TEST(MonitorProfile, KeyChangesWhenTheFileIsRewritten) {
  test::TTempDir dir;
  const std::string path = dir.File("m.icc");
  test::WriteFile(path, std::string(3144, 'x'));
  test::TScopedEnv env("ORVID_TEST_DISPLAY_PROFILE", path.c_str());
  const std::string key = MonitorProfileKey(0);
  // rfind with position 0 matches only at the start, so this is a test for the prefix path|size|.
  ASSERT_EQ(key.rfind(path + "|3144|", 0), 0u) << key;
  // "|3144|" is 6 characters long; what follows is year, month, day, hour, minute, second and
  // milliseconds, 17 digits together.
  const std::string stamp = key.substr(path.size() + 6);
  EXPECT_EQ(stamp.size(), 17u);
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
  // The first entry is the access time, the second the modification time: 1000000000 s and 123 ms
  // after the epoch, which is 2001-09-09 01:46:40.123 in UTC. Size and path stay the same, so only
  // the stamp can change the key.
  struct timespec times[2] = {{0, UTIME_NOW}, {1000000000, 123000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_NE(MonitorProfileKey(0), key);
  EXPECT_EQ(MonitorProfileKey(0), path + "|3144|20010909014640123");
  // A finder installed by the platform is asked only without the override.
  SetMonitorProfileFinder([&](TWindowHandle w) { return w == 7 ? path : std::string(); });
  // An empty value counts as no override, just like an unset variable, so the finder is asked.
  test::TScopedEnv none("ORVID_TEST_DISPLAY_PROFILE", "");
  EXPECT_EQ(MonitorProfilePath(7), path);
  EXPECT_EQ(MonitorProfilePath(0), "");
  // The finder holds a reference to the local path, so it has to be removed before this test
  // returns.
  SetMonitorProfileFinder(nullptr);
}

}  // namespace orvid
