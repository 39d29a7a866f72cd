/*
 * Checks two steps of picture rendering: LinearFromBgra, which turns 8-bit BGRA bytes into a
 * 16-bit linear image, and RenderEditedPicture, which draws an edit state over such an image into
 * a BGRA picture. The conversion tests feed in made-up bytes and compare the result with an index
 * formula, worked colour values or a second run on one thread. The rendering tests check the
 * output size, then the bytes against a frame built directly through RenderLinearView, then the
 * choice between GPU and CPU, for which a fake renderer records its arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchImages.h"
#include "core/UEditState.h"
#include "core/UParallel.h"
#include "decode/ULensProfile.h"
#include "develop/UGeometry.h"
#include "develop/ULookAssembly.h"
#include "fixtures/TempDir.h"
#include "render/UEditedPicture.h"
#include "render/UViewRender.h"

namespace orvid {
namespace {

struct TRgb {
  int R, G, B;
  bool operator==(const TRgb&) const = default;
};

// Row(y) points at 16-bit words, three to a pixel, so x is scaled by 3 and not by a byte count.
TRgb At(const ILinearImage& img, int x, int y) {
  const std::uint16_t* p = img->Row(y) + 3 * x;
  return {p[0], p[1], p[2]};
}

// Three by two pixels, every one different: blue, green, red bytes from the position.
std::vector<std::uint8_t> Asymmetric() {
  std::vector<std::uint8_t> px(3 * 2 * 4);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      std::uint8_t* p = px.data() + (y * 3 + x) * 4;
      // Blue tells the column (10, 50, 90) and green the row (20, 120), so a mismatch shows which
      // source pixel was fetched. Red falls from 250 to 120 without repeating, and no value leaves
      // the byte range.
      p[0] = static_cast<std::uint8_t>(10 + 40 * x);
      p[1] = static_cast<std::uint8_t>(20 + 100 * y);
      p[2] = static_cast<std::uint8_t>(250 - 30 * x - 70 * y);
      p[3] = 0;
    }
  return px;
}

TEST(LinearFromBgra, TurnsUprightByTheRotation) {
  const std::vector<std::uint8_t> px = Asymmetric();
  // The unturned conversion is the reference, so this test checks where pixels land and leaves
  // their colour values to the next one.
  const ILinearImage base = LinearFromBgra(px.data(), 12, 3, 2, 0);
  ASSERT_TRUE(base);
  struct Case {
    int rotation, turn;
  };
  // `turn` is the clockwise angle expected after wrapping into 0 to 270: -90 becomes 270 and 450
  // becomes 90. An angle that is no quarter turn, such as 45, leaves the picture as it is.
  const Case cases[] = {{-90, 270}, {0, 0}, {90, 90}, {180, 180}, {270, 270}, {450, 90}, {45, 0}};
  for (const Case& c : cases) {
    const ILinearImage img = LinearFromBgra(px.data(), 12, 3, 2, c.rotation);
    ASSERT_TRUE(img) << c.rotation;
    const bool across = c.turn == 90 || c.turn == 270;
    ASSERT_EQ(img->Width(), across ? 2 : 3) << c.rotation;
    ASSERT_EQ(img->Height(), across ? 3 : 2) << c.rotation;
    // Without an explicit native size the image reports its own size, taken after the turn: 2 by 3
    // for a quarter turn.
    EXPECT_EQ(img->NativeWidth(), img->Width());
    EXPECT_EQ(img->NativeHeight(), img->Height());
    for (int y = 0; y < img->Height(); ++y)
      for (int x = 0; x < img->Width(); ++x) {
        // Maps an upright pixel back to its source, where 2 and 1 are the last column and row. For
        // a turn of 90, output (0,0) comes from source (0,1), the bottom left corner, and output
        // (1,2) from (2,0), the top right one.
        int sx = x, sy = y;
        if (c.turn == 90) sx = y, sy = 1 - x;
        if (c.turn == 180) sx = 2 - x, sy = 1 - y;
        if (c.turn == 270) sx = 2 - y, sy = x;
        EXPECT_EQ(At(img, x, y), At(base, sx, sy)) << "rotation " << c.rotation << " at " << x << "," << y;
      }
  }
}

TEST(LinearFromBgra, ConvertsSrgbToTheWorkingSpace) {
  // Black, white, sRGB red and mid grey over a 4 x 2 picture with a padded pitch.
  const std::uint8_t bgra[2 * 24] = {0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 9, 128, 128, 128, 0, 7, 7, 7, 7,
                                     7, 7, 7, 7, 0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 9, 128, 128, 128, 0};
  // Each row has 16 bytes of pixels and 8 spare ones, so the pitch is 24. The native size given
  // here is kept instead of the 4 by 2 of the pixels.
  const ILinearImage img = LinearFromBgra(bgra, 24, 4, 2, 0, 4000, 2000);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->NativeWidth(), 4000);
  EXPECT_EQ(img->NativeHeight(), 2000);
  EXPECT_EQ(At(img, 0, 0), (TRgb{0, 0, 0}));
  EXPECT_EQ(At(img, 1, 0), (TRgb{65535, 65535, 65535}));
  // Red is the first column of the sRGB-to-working matrix: 0.529346, 0.098374, 0.016883.
  const TRgb red = At(img, 2, 0);
  // The matrix column times 65535, rounded: 0.529346 gives 34691. The tolerance of 1 leaves room
  // for rounding in the conversion.
  EXPECT_NEAR(red.R, 34691, 1);
  EXPECT_NEAR(red.G, 6447, 1);
  EXPECT_NEAR(red.B, 1106, 1);
  // Grey stays grey: sRGB 128 is 0.2158605 linear.
  const TRgb grey = At(img, 3, 0);
  EXPECT_NEAR(grey.R, 14146, 1);
  EXPECT_NEAR(grey.G, 14146, 1);
  EXPECT_NEAR(grey.B, 14146, 1);
  EXPECT_EQ(At(img, 2, 1), red) << "the second row starts a pitch later";
}

TEST(LinearFromBgra, RefusesWhatIsNoPicture) {
  // 64 bytes cover every size below, so each refusal comes from the arguments and not from a short
  // buffer.
  const std::vector<std::uint8_t> px(64, 200);
  EXPECT_FALSE(LinearFromBgra(nullptr, 12, 3, 2, 0));
  EXPECT_FALSE(LinearFromBgra(px.data(), 4, 1, 4, 0)) << "width 1";
  EXPECT_FALSE(LinearFromBgra(px.data(), 16, 4, 1, 90)) << "height 1";
  EXPECT_FALSE(LinearFromBgra(px.data(), 8, 3, 2, 0)) << "pitch shorter than a row";
  EXPECT_FALSE(LinearFromBgra(IBgraPicture(), 0));
  // The smallest accepted picture in this test: both sides are 2 and the pitch of 8 is exactly one
  // row.
  EXPECT_TRUE(LinearFromBgra(px.data(), 8, 2, 2, 0));
}

TEST(LinearFromBgra, LargePicturesGiveTheSameWordsOnAnyNumberOfThreads) {
  auto picture = TBgraPicture::Create(640, 420);  // above the size converted on the calling thread
  // The i / 13 term shifts the pattern slowly, so rows differ and a band written to the wrong
  // place would show up in the comparison.
  for (std::int64_t i = 0; i < picture->Bytes(); ++i) picture->Bits()[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
  for (int rotation : {0, 90, 180, 270}) {
    const ILinearImage many = LinearFromBgra(picture, rotation);
    ILinearImage one;
    {
      // The limit lives only in this block, so it is gone before the next rotation converts
      // `many`.
      TParallelLimit limit(1);
      one = LinearFromBgra(picture, rotation);
    }
    ASSERT_TRUE(many && one);
    EXPECT_EQ(std::memcmp(many->Pixels(), one->Pixels(), static_cast<std::size_t>(many->Bytes())), 0) << rotation;
  }
}

// ---- RenderEditedPicture ----

IEditState State(std::vector<TEditChange> changes) { return EmptyEditState()->Apply(changes); }

// Keeps columns 1000 to 5000 of a 6000 wide photo at full height, which is a 4000 by 4000 square
// when the photo is 4000 high.
IEditState SquareCrop() {
  return State({TEditChange::Number("g.cropL", 1000.0 / 6000), TEditChange::Number("g.cropR", 5000.0 / 6000),
                TEditChange::Number("g.cropT", 0), TEditChange::Number("g.cropB", 1)});
}

TEST(EditedPicture, SizeFollowsTheOutputFrame) {
  // A small image standing for a 6000 x 4000 photo.
  const ILinearImage photo = bench::SyntheticImage(60, 40);
  auto wide = TLinearImage::Create(60, 40, 6000, 4000);
  // Copies by byte count, which fits because both images are 60 by 40; just the native size
  // differs.
  std::memcpy(wide->Pixels(), photo->Pixels(), static_cast<std::size_t>(photo->Bytes()));
  const ILinearImage image = wide;
  const ILinearImage sizeless = TLinearImage::Create(4, 4, 0, 0);
  struct Case {
    const char* what;
    ILinearImage linear;
    IEditState state;
    int longSide;
    bool ok;
    int w, h;
  };
  // The long side is met exactly and the other follows the frame: 2048 * 4000 / 6000 = 1365.3
  // gives 1365, and 8 * 4000 / 6000 = 5.3 gives 5. A quarter turn swaps the two.
  const Case cases[] = {
      {"no crop", image, EmptyEditState(), 2048, true, 2048, 1365},
      {"typical edit", image, bench::TypicalEditState(), 2048, true, 2048, 1365},
      {"square crop", image, SquareCrop(), 2048, true, 2048, 2048},
      {"quarter turn", image, State({TEditChange::Number("g.rot90", 1)}), 2048, true, 1365, 2048},
      {"smallest long side", image, EmptyEditState(), 8, true, 8, 5},
      {"long side 7", image, EmptyEditState(), 7, false, 0, 0},
      {"beyond the largest picture", image, EmptyEditState(), TBgraPicture::MaxSide + 1, false, 0, 0},
      {"no state", image, nullptr, 2048, false, 0, 0},
      {"no image", nullptr, EmptyEditState(), 2048, false, 0, 0},
      {"no native size", sizeless, EmptyEditState(), 64, false, 0, 0},
  };
  for (const Case& c : cases) {
    // Starts with a real picture, so the null expected after a failure proves that the call
    // cleared it.
    IBgraPicture picture = TBgraPicture::Create(1, 1);
    const bool ok = RenderEditedPicture(c.linear, c.state, NeutralWhiteBalance(), c.longSide, picture);
    ASSERT_EQ(ok, c.ok) << c.what;
    if (!ok) {
      EXPECT_FALSE(picture) << c.what;
      continue;
    }
    ASSERT_TRUE(picture) << c.what;
    EXPECT_EQ(picture->Width(), c.w) << c.what;
    EXPECT_EQ(picture->Height(), c.h) << c.what;
  }
}

// The picture is the view renderer's frame of the same look and geometry at the fitting zoom.
TEST(EditedPicture, DrawsTheLookAndGeometryOfTheEdit) {
  test::TTempDir dir;
  // One byte is enough for the file, because the pixels come from `image` and the path feeds the
  // lens settings.
  const std::string photo = dir.File("photo.jpg");
  test::WriteFile(photo, "x");
  const ILinearImage image = bench::SyntheticImage(300, 200);
  const IEditState state = bench::TypicalEditState()->Apply(
      {TEditChange::Number("g.angle", 4), TEditChange::Number("g.lensManVig", 80)});
  for (const std::string& path : {std::string(), photo}) {
    IBgraPicture picture;
    ASSERT_TRUE(RenderEditedPicture(image, state, NeutralWhiteBalance(), 120, picture, nullptr, nullptr, nullptr, path));
    // Repeats the choice the renderer has to make: plain geometry settings without a path, lens
    // settings with one.
    const TGeometrySettings settings =
        path.empty() ? ReadGeometrySettings(state) : LensGeometrySettings(path, state, {}, 300, 200);
    EXPECT_EQ(settings.Lens != nullptr, !path.empty()) << "the lens correction comes only with a photo";
    const IGeometry geometry = CreateGeometry(300, 200, settings, false);
    ASSERT_TRUE(geometry);
    // Fits the longer output side to 120; a frame 300 wide would give a zoom of 0.4.
    const double zoom = 120.0 / std::max(geometry->OutputWidth(), geometry->OutputHeight());
    std::vector<std::uint8_t> want(std::size_t(picture->Width()) * picture->Height() * 4);
    RenderLinearView(image, zoom, 0, 0, want.data(), picture->Width() * 4, picture->Width(), picture->Height(),
                     kEditedPictureBack, BuildDevelopLook(state, {}, 300, 200, NeutralWhiteBalance(), 0), geometry);
    // Compares all bytes in one run, which relies on the picture's rows being packed at 4 bytes a
    // pixel like those of `want`.
    EXPECT_EQ(std::memcmp(want.data(), picture->Bits(), want.size()), 0) << "path \"" << path << '"';
  }
}

// Stands in for the GPU: the test sets IsReady and Draws, and the other fields keep the arguments
// of the last Render call.
class TFakeGpu final : public IGpuViewRenderer {
 public:
  bool IsReady = true;
  bool Draws = true;
  int Calls = 0;
  double Zoom = 0;
  int W = 0, H = 0;
  std::int64_t Pitch = 0;
  std::uint32_t Back = 0;
  bool HadLook = false;
  // A non-null marker that is compared but not dereferenced, so a null found later must have been
  // passed to Render.
  const TDetailSettings* Detail = reinterpret_cast<const TDetailSettings*>(1);

  bool Ready() const override { return IsReady; }
  bool Render(const ILinearImage&, double zoom, double originX, double originY, std::uint8_t* dest,
              std::int64_t pitch, int destW, int destH, std::uint32_t back, const IDevelopLookRef& look,
              const IGeometry&, const TDetailSettings* detail) override {
    ++Calls;
    Zoom = zoom;
    W = destW;
    H = destH;
    Pitch = pitch;
    Back = back;
    HadLook = look != nullptr;
    Detail = detail;
    EXPECT_EQ(originX, 0);
    EXPECT_EQ(originY, 0);
    // Fills the frame even when Draws is false, so a refused frame leaves 0x11 bytes behind unless
    // the CPU draws over them.
    std::memset(dest, 0x11, static_cast<std::size_t>(pitch) * destH);
    return Draws;
  }
};

TEST(EditedPicture, UsesAReadyGpuRendererAndFallsBackToTheCpu) {
  const ILinearImage image = bench::SyntheticImage(100, 50);
  struct Case {
    bool ready, draws, calls, usedGpu;
  };
  // In order: a GPU that draws, one that is asked but refuses, and one that is not ready and must
  // not be asked.
  const Case cases[] = {{true, true, true, true}, {true, false, true, false}, {false, true, false, false}};
  for (const Case& c : cases) {
    TFakeGpu gpu;
    gpu.IsReady = c.ready;
    gpu.Draws = c.draws;
    // Starts as the opposite of the expected answer, so the check fails if the call leaves the
    // flag unwritten.
    bool usedGpu = !c.usedGpu;
    IBgraPicture picture;
    ASSERT_TRUE(RenderEditedPicture(image, bench::TypicalEditState(), NeutralWhiteBalance(), 40, picture, &gpu,
                                    &usedGpu));
    EXPECT_EQ(usedGpu, c.usedGpu);
    EXPECT_EQ(gpu.Calls, c.calls ? 1 : 0);
    const bool gpuPixels = picture->PixelAt(5, 5) == 0x11111111u;
    EXPECT_EQ(gpuPixels, c.usedGpu) << "a refused frame is drawn again on the CPU";
    if (c.calls) {
      // 40 / 100 gives the zoom of 0.4, the height is 50 * 0.4 = 20, and the pitch is 40 pixels of
      // 4 bytes.
      EXPECT_DOUBLE_EQ(gpu.Zoom, 0.4);
      EXPECT_EQ(gpu.W, 40);
      EXPECT_EQ(gpu.H, 20);
      EXPECT_EQ(gpu.Pitch, 160);
      EXPECT_EQ(gpu.Back, kEditedPictureBack);
      EXPECT_TRUE(gpu.HadLook);
      EXPECT_EQ(gpu.Detail, nullptr) << "no detail filters";
    }
  }
}

}  // namespace
}  // namespace orvid
