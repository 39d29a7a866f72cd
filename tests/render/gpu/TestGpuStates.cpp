#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GpuTestKit.h"
#include "core/UEditState.h"
#include "develop/ULookAssembly.h"
#include "fixtures/TempDir.h"
#include "render/gpu/UGlDeviceInfo.h"

namespace orvid {
namespace {

using namespace gputest;

// A renderer on a clock the test moves, recording its notices.
struct TRig {
  std::int64_t Now = 0;
  std::vector<TGpuNotice> Notices;
  bool BuildsWork = true;
  TGpuRenderer Gpu;
  ILinearImage Img = Gradients(40, 30);

  TRig() {
    Gpu.SetClock([this] { return Now; });
    Gpu.SetBuildHook([this] { return BuildsWork; });
    Gpu.SetOnNotice([this](TGpuRenderer&, TGpuNotice n) { Notices.push_back(n); });
  }
  bool Frame() {
    TFrame f(32, 24);
    return Gpu.Render(Img, 0.8, 0, 0, f.Bytes.data(), 32 * 4, 32, 24, kBack, nullptr, nullptr, nullptr);
  }
};

// Three losses within a minute are rebuilt after the delay; the fourth gives up with its text.
TEST(GpuStates, LossesRetryAfterTheDelayAndTheFourthFails) {
  TRig rig;
  InitOrFail(rig.Gpu);
  for (int loss = 1; loss <= 3; ++loss) {
    rig.Gpu.SimulateLoss();
    EXPECT_FALSE(rig.Frame());
    EXPECT_EQ(rig.Gpu.LastReason(), TGpuReason::grDeviceLost);
    EXPECT_EQ(rig.Gpu.LastError(), "simulated");
    EXPECT_EQ(rig.Notices.back(), TGpuNotice::gnLost);
    rig.Now += 999;
    EXPECT_FALSE(rig.Frame()) << "rebuilt before the delay";
    EXPECT_EQ(rig.Gpu.LastReason(), TGpuReason::grDeviceLost);
    rig.Now += 1;
    EXPECT_TRUE(rig.Frame()) << "loss " << loss << ": " << rig.Gpu.LastError();
    EXPECT_EQ(rig.Notices.back(), TGpuNotice::gnRecovered);
    EXPECT_EQ(rig.Gpu.LastReason(), TGpuReason::grNone);
  }
  rig.Gpu.SimulateLoss();
  EXPECT_FALSE(rig.Frame());
  EXPECT_EQ(rig.Gpu.LastReason(), TGpuReason::grError);
  EXPECT_EQ(rig.Gpu.LastError(), "the graphics card went away too many times (simulated)");
  EXPECT_EQ(rig.Notices.back(), TGpuNotice::gnFailed);
  EXPECT_EQ(std::count(rig.Notices.begin(), rig.Notices.end(), TGpuNotice::gnFailed), 1);
  rig.Now += 100000;
  EXPECT_FALSE(rig.Frame());
  EXPECT_EQ(rig.Gpu.LastReason(), TGpuReason::grError);
  EXPECT_EQ(rig.Gpu.LossCount(), 4);

  // Reset forgets the failure and the loss times, not the count.
  rig.Gpu.Reset();
  EXPECT_FALSE(rig.Gpu.Ready());
  EXPECT_FALSE(rig.Frame());
  EXPECT_EQ(rig.Gpu.LastReason(), TGpuReason::grNoCard);
  ASSERT_TRUE(rig.Gpu.Init());
  EXPECT_TRUE(rig.Frame());
  EXPECT_EQ(rig.Gpu.LossCount(), 4);
  rig.Gpu.SimulateLoss();
  EXPECT_FALSE(rig.Frame());
  EXPECT_EQ(rig.Notices.back(), TGpuNotice::gnLost) << "the earlier losses no longer count";
}

// Losses spread over more than a minute never add up to a failure.
TEST(GpuStates, LossesOutsideTheWindowDoNotCount) {
  TRig rig;
  InitOrFail(rig.Gpu);
  for (int loss = 0; loss < 6; ++loss) {
    rig.Gpu.SimulateLoss();
    EXPECT_FALSE(rig.Frame());
    EXPECT_EQ(rig.Notices.back(), TGpuNotice::gnLost) << loss;
    rig.Now += 30001;
    EXPECT_TRUE(rig.Frame()) << loss;
  }
}

// Three failed rebuilds after a loss, each a delay apart, give up; one that works recovers.
TEST(GpuStates, FailedRebuildsGiveUpAfterThree) {
  TRig rig;
  InitOrFail(rig.Gpu);
  rig.Gpu.SimulateLoss();
  EXPECT_FALSE(rig.Frame());
  rig.BuildsWork = false;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    rig.Now += 1000;
    EXPECT_FALSE(rig.Frame());
    if (attempt < 3) {
      EXPECT_EQ(rig.Gpu.LastReason(), TGpuReason::grDeviceLost) << attempt;
      rig.Now += 500;
      const std::size_t before = rig.Notices.size();
      EXPECT_FALSE(rig.Frame()) << "a rebuild before the next delay";
      EXPECT_EQ(rig.Notices.size(), before);
      rig.Now -= 500;
    }
  }
  EXPECT_EQ(rig.Gpu.LastReason(), TGpuReason::grError);
  EXPECT_EQ(rig.Notices.back(), TGpuNotice::gnFailed);
  rig.BuildsWork = true;
  rig.Now += 5000;
  EXPECT_FALSE(rig.Frame());
  EXPECT_FALSE(rig.Gpu.Init()) << "Init does nothing once failed";
  rig.Gpu.Reset();
  EXPECT_TRUE(rig.Gpu.Init());
  EXPECT_EQ(rig.Gpu.LossCount(), 1);
}

TEST(GpuStates, FailedBuildMeansNoCard) {
  TRig rig;
  rig.BuildsWork = false;
  EXPECT_FALSE(rig.Gpu.Init());
  EXPECT_EQ(rig.Gpu.LastReason(), TGpuReason::grNoCard);
  EXPECT_FALSE(rig.Gpu.LastError().empty());
  EXPECT_FALSE(rig.Frame());
  EXPECT_EQ(rig.Gpu.LastReason(), TGpuReason::grError);
}

// Frames the card is not asked to draw, with their reasons; the renderer stays ready after each.
TEST(GpuStates, RefusedFramesAndTheirReasons) {
  TGpuRenderer gpu;
  InitOrFail(gpu);
  const ILinearImage small = Gradients(40, 30);
  const ILinearImage wide = TLinearImage::Create(20000, 1, 20000, 1);
  std::vector<std::uint8_t> dest(std::size_t(17000) * 4 * 2);
  struct TCase {
    const char* Name;
    ILinearImage Img;
    double Zoom;
    int W, H;
    const TDetailSettings* Detail;
    TGpuReason Reason;
  };
  const TCase cases[] = {
      {"17000-wide view", small, 1, 17000, 2, nullptr, TGpuReason::grTooMuch},
      {"20000-wide source", wide, 1, 64, 2, nullptr, TGpuReason::grTooMuch},
      {"no source", nullptr, 1, 64, 2, nullptr, TGpuReason::grTooMuch},
      {"zero zoom", small, 0, 64, 2, nullptr, TGpuReason::grTooMuch},
      {"empty view", small, 1, 0, 2, nullptr, TGpuReason::grTooMuch},
  };
  for (const TCase& c : cases) {
    EXPECT_FALSE(gpu.Render(c.Img, c.Zoom, 0, 0, dest.data(), std::int64_t{std::max(c.W, 1)} * 4, c.W, c.H, kBack,
                            nullptr, nullptr, c.Detail))
        << c.Name;
    EXPECT_EQ(gpu.LastReason(), c.Reason) << c.Name;
    EXPECT_TRUE(gpu.Ready()) << c.Name;
  }
  // And a frame after them all is drawn.
  EXPECT_TRUE(gpu.Render(small, 1, 0, 0, dest.data(), 64 * 4, 64, 2, kBack, nullptr, nullptr, nullptr));
  EXPECT_EQ(gpu.LastReason(), TGpuReason::grNone);
}

// A look the card cannot take is refused with an error reason.
TEST(GpuStates, LookThatIsNotAGpuLookIsRefused) {
  struct TPlainLook final : IDevelopLook {
    void Process(float&, float&, float&) const override {}
    void ProcessAt(float, float, float&, float&, float&, float) const override {}
    void ProcessRow(float*, std::int64_t) const override {}
    void ProcessRowAt(const float*, const float*, float*, std::int64_t, float) const override {}
  };
  TGpuRenderer gpu;
  InitOrFail(gpu);
  TFrame f(16, 16);
  EXPECT_FALSE(gpu.Render(Gradients(16, 16), 1, 0, 0, f.Bytes.data(), 64, 16, 16, kBack,
                          std::make_shared<TPlainLook>(), nullptr, nullptr));
  EXPECT_EQ(gpu.LastReason(), TGpuReason::grError);
  EXPECT_TRUE(gpu.Ready());
}

// Buffers are written only when their bytes change: a pan or zoom writes nothing but "View".
TEST(GpuStates, UploadsOnlyWhatChanged) {
  TGpuRenderer gpu;
  InitOrFail(gpu);
  const ILinearImage img = Gradients(64, 48);
  const IEditState st = EmptyEditState()->Apply({TEditChange::Number("g.contrast", 30),
                                                 TEditChange::Number("g.saturation", 20)});
  const IDevelopLookRef look = BuildDevelopLook(st, {}, 64, 48, TWhiteBalanceInfo{}, 0);
  ASSERT_TRUE(look);
  GpuFrame(gpu, img, {1.0, 0, 0, 64, 48}, look);
  const std::int64_t writes = gpu.BufferWrites(), views = gpu.ViewWrites();
  EXPECT_GT(writes, 0);
  // No masks: the mask buffer is still there, at its least size.
  EXPECT_GE(gpu.BufferSizes()[2], 4096);
  EXPECT_GE(gpu.BufferSizes()[3], 4096);

  GpuFrame(gpu, img, {1.0, 0, 0, 64, 48}, look);
  EXPECT_EQ(gpu.BufferWrites(), writes) << "the same look twice";
  GpuFrame(gpu, img, {2.3, -5, 7, 64, 48}, look);
  EXPECT_EQ(gpu.BufferWrites(), writes) << "a zoom and pan";
  EXPECT_EQ(gpu.ViewWrites(), views + 2);
  EXPECT_EQ(gpu.CachedSources(), 1);

  const IDevelopLookRef other = BuildDevelopLook(
      EmptyEditState()->Apply({TEditChange::Number("g.contrast", -30)}), {}, 64, 48, TWhiteBalanceInfo{}, 0);
  GpuFrame(gpu, img, {1.0, 0, 0, 64, 48}, other);
  EXPECT_GT(gpu.BufferWrites(), writes);
}

// Source textures are kept per image, and a freed image's address can never bring back its picture.
TEST(GpuStates, SourcesAreKeptPerImage) {
  TGpuRenderer gpu;
  InitOrFail(gpu);
  const TView view{1.0, 0, 0, 24, 16};
  ILinearImage a = Gradients(24, 16);
  const TFrame fa = GpuFrame(gpu, a, view);
  EXPECT_EQ(gpu.CachedSources(), 1);
  a.reset();
  auto darker = TLinearImage::Create(24, 16, 24, 16);
  std::fill(darker->Pixels(), darker->Pixels() + 24 * 16 * 3, std::uint16_t{1000});
  const ILinearImage b = darker;
  const TFrame fb = GpuFrame(gpu, b, view);
  EXPECT_EQ(gpu.CachedSources(), 2);
  EXPECT_LE(LargestDifference(fb, CpuFrame(b, view), "second-source", 1), 1);
  gpu.ReleaseSource();
  EXPECT_EQ(gpu.CachedSources(), 0);
  EXPECT_NE(fa.Bytes, fb.Bytes);
}

// A software rasteriser is no card: unless the environment asks for it, the renderer refuses it
// with its own reason and every frame goes to the CPU. A real card is used either way.
TEST(GpuStates, ASoftwareRasteriserIsUsedOnlyWhenAskedFor) {
  std::string renderer, version;
  ASSERT_TRUE(ReadGlDeviceInfo(renderer, version)) << "no OpenGL device";
  const bool software = IsSoftwareRenderer(renderer);
  TRig rig;
  {
    test::TScopedEnv notAsked("ORVID_GPU_SOFTWARE", nullptr);
    EXPECT_EQ(rig.Gpu.Init(), !software) << renderer;
    EXPECT_EQ(rig.Frame(), !software);
    if (software) {
      EXPECT_FALSE(rig.Gpu.Ready());
      EXPECT_EQ(rig.Gpu.LastReason(), TGpuReason::grSoftware);
      EXPECT_EQ(rig.Gpu.LastError(), "software renderer: " + renderer);
      EXPECT_FALSE(rig.Gpu.Init()) << "the refusal stands until Reset";
      EXPECT_TRUE(rig.Notices.empty()) << "a refusal is no failure of a card";
    }
  }
  for (const char* empty : std::initializer_list<const char*>{"", nullptr}) {
    test::TScopedEnv notAsked("ORVID_GPU_SOFTWARE", empty);
    rig.Gpu.Reset();
    EXPECT_EQ(rig.Gpu.Init(), !software);
  }
  test::TScopedEnv asked("ORVID_GPU_SOFTWARE", "1");
  rig.Gpu.Reset();
  ASSERT_TRUE(rig.Gpu.Init()) << rig.Gpu.LastError();
  EXPECT_TRUE(rig.Frame());
  EXPECT_EQ(rig.Gpu.LastReason(), TGpuReason::grNone);
  EXPECT_EQ(rig.Gpu.AdapterName(), renderer);
}

}  // namespace
}  // namespace orvid
