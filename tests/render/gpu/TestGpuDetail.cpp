/*
 * Checks the GPU detail filters at three levels: whole frames against the CPU filters, passes
 * driven directly through TGpuDetail, and the numbers that set up the blurs. Frame tests go
 * through TGpuRenderer and compare bytes; most pass tests use TDetailRig, which owns a context and
 * a picture and records the passes through a hook. Such a hook also makes chosen passes fail, to
 * show that pool slots are given back and that the renderer stays ready. All but the kernel and
 * blur size test need a working OpenGL context.
 */
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <numeric>
#include <string>
#include <vector>

#include "GpuTestKit.h"
#include "decode/ULibRaw.h"
#include "develop/UDetailFilter.h"
#include "fixtures/TestRaw.h"
#include "render/UViewRender.h"
#include "render/gpu/UGlContext.h"
#include "render/gpu/UGpuDetail.h"
#include "render/gpu/UViewShader.h"

namespace orvid {
namespace {

using namespace gputest;

// The real photo, developed once for the whole suite.
const ILinearImage& Photo() {
  static const ILinearImage photo = test::DevelopedTestRaw();
  return photo;
}

struct TCompare {
  int Worst = 0;
  std::int64_t Differing = 0;  // pixels with any channel differing
};

TCompare Compare(const TFrame& a, const TFrame& b, const std::string& name, int limit) {
  TCompare c;
  // The two results differ in scope: Worst takes in alpha, while Differing looks at the three
  // colour bytes alone.
  c.Worst = LargestDifference(a, b, name, limit);
  for (std::size_t i = 0; i < a.Bytes.size(); i += 4)
    if (std::memcmp(&a.Bytes[i], &b.Bytes[i], 3) != 0) ++c.Differing;
  return c;
}

// Takes a plain function pointer, so the lambdas passed in can't capture. Starting from the
// defaults means a case names only the settings it changes.
TDetailSettings With(void (*set)(TDetailSettings&)) {
  TDetailSettings s = DefaultDetailSettings();
  set(s);
  return s;
}

// A GPU frame with detail filters against ApplyDetail run on the GPU's own frame without them, so
// that only the filters are compared; each filter alone and all together, at two zooms.
TEST(GpuDetail, FramesMatchTheCpuFiltersOnARealPhoto) {
  const ILinearImage& photo = Photo();
  ASSERT_TRUE(photo);
  TGpuRenderer gpu;
  InitOrFail(gpu);
  ASSERT_TRUE(gpu.HasDetail()) << gpu.LastError();
  struct TCase {
    const char* Name;
    TDetailSettings Settings;
    int Limit;
  };
  const TCase cases[] = {
      {"sharpen", With([](TDetailSettings& s) { s.SharpAmount = 120; s.SharpRadius = 1.4; }), 1},
      {"sharpen-masked", With([](TDetailSettings& s) { s.SharpAmount = 150; s.SharpMasking = 100; }), 1},
      {"noise-lum-r2", With([](TDetailSettings& s) { s.NoiseLum = 50; }), 1},
      {"noise-lum-r3", With([](TDetailSettings& s) { s.NoiseLum = 90; }), 1},
      {"noise-color", With([](TDetailSettings& s) { s.NoiseColor = 70; }), 1},
      {"texture", With([](TDetailSettings& s) { s.Texture = 80; }), 1},
      {"clarity", With([](TDetailSettings& s) { s.Clarity = 70; }), 1},
      {"clarity-negative", With([](TDetailSettings& s) { s.Clarity = -60; }), 1},
      {"dehaze", With([](TDetailSettings& s) { s.Dehaze = 80; }), 1},
      {"haze", With([](TDetailSettings& s) { s.Dehaze = -60; }), 1},
      {"all", With([](TDetailSettings& s) {
         s.SharpAmount = 90; s.SharpMasking = 40; s.NoiseLum = 70; s.NoiseColor = 50;
         s.Texture = 40; s.Clarity = 50; s.Dehaze = 40;
       }), 2},
  };
  const int pw = photo->NativeWidth(), ph = photo->NativeHeight();
  // Origins are in view pixels: at zoom 1, -0.3 * pw puts the left edge of the view 30 % into the
  // photo. The second view centres the photo, (460 - pw * 0.35) / 2 being half of the width left
  // over.
  const TView views[] = {
      {1.0, -0.3 * pw, -0.25 * ph, 420, 300},  // a part of the photo at full size
      {0.35, (460 - pw * 0.35) / 2, (340 - ph * 0.35) / 2, 460, 340},  // all of it, with a border
  };
  for (const TView& v : views) {
    const TFrame base = GpuFrame(gpu, photo, v);
    for (const TCase& c : cases) {
      const std::string name = std::string(c.Name) + "-zoom" + std::to_string(v.Zoom);
      // Both sides start from the same GPU pixels, so differences between the view renderers can't
      // use up the limit of 1 or 2.
      TFrame expected = base;
      ApplyDetail(expected.Bytes.data(), std::int64_t{v.W} * 4, v.W, v.H, c.Settings, v.Zoom);
      TFrame got(v.W, v.H);
      ASSERT_TRUE(gpu.Render(photo, v.Zoom, v.OX, v.OY, got.Bytes.data(), std::int64_t{v.W} * 4, v.W, v.H, kBack,
                             nullptr, nullptr, &c.Settings))
          << name << ": reason " << static_cast<int>(gpu.LastReason()) << ", " << gpu.LastError();
      const TCompare r = Compare(got, expected, "detail-" + name, c.Limit);
      EXPECT_LE(r.Worst, c.Limit) << name;
      // The filters must have done something, a frame left alone would pass too easily; except
      // luminance noise below zoom 0.4, which is not filtered at all.
      const std::int64_t changed = Compare(got, base, "unused", 255).Differing;
      if (PlanDetail(c.Settings, v.Zoom, v.W).Any()) EXPECT_GT(changed, 0) << name;
      else EXPECT_EQ(changed, 0) << name;
      std::cout << name << ": largest difference " << r.Worst << ", " << r.Differing << " of " << v.W * v.H
                << " pixels differ\n";
    }
  }
}

// The whole CPU path (view renderer and filters) against the whole GPU frame with the filters.
TEST(GpuDetail, WholeFrameCloseToTheCpuPath) {
  const ILinearImage& photo = Photo();
  ASSERT_TRUE(photo);
  TGpuRenderer gpu;
  InitOrFail(gpu);
  const TDetailSettings all = With([](TDetailSettings& s) {
    s.SharpAmount = 60; s.NoiseLum = 40; s.NoiseColor = 40; s.Texture = 30; s.Clarity = 30; s.Dehaze = 30;
  });
  // The origin (4, 3) leaves a strip of background at the left and top, so the filters also work
  // across the photo's edge.
  const TView v{0.5, 4, 3, 620, 470};
  TFrame cpu = CpuFrame(photo, v);
  ApplyDetail(cpu.Bytes.data(), std::int64_t{v.W} * 4, v.W, v.H, all, v.Zoom);
  TFrame got(v.W, v.H);
  ASSERT_TRUE(gpu.Render(photo, v.Zoom, v.OX, v.OY, got.Bytes.data(), std::int64_t{v.W} * 4, v.W, v.H, kBack,
                         nullptr, nullptr, &all));
  // A wider limit than for the filters alone, because differences between the two view renderers
  // count here too.
  const TCompare r = Compare(got, cpu, "detail-whole-path", 4);
  EXPECT_LE(r.Worst, 4);
  std::cout << "whole path: largest difference " << r.Worst << ", " << r.Differing << " of " << v.W * v.H
            << " pixels differ\n";
}

TEST(GpuDetail, KernelsAndBlurSizes) {
  struct TKernelCase {
    double Sigma;
    int Radius;
  };
  // The radii follow three sigma rounded up, held within 1 to 47: 0.35 gives 1.05 and so 2, while
  // 20 gives 60 and so 47. Radius 47 means 95 weights, which fits the 96 entries.
  for (const TKernelCase& c : {TKernelCase{0.1, 1}, {0.35, 2}, {1.0, 3}, {14, 42}, {20, 47}, {60, 47}}) {
    TPassData d;
    // No weight of a kernel that sums to 1 can be 7, so entries left uncleared past the kernel's
    // end show up in the last loop.
    std::fill(std::begin(d.Kernel), std::end(d.Kernel), 7.0f);
    GaussKernel(c.Sigma, d);
    EXPECT_EQ(d.I0, c.Radius) << c.Sigma;
    const float sum = std::accumulate(d.Kernel, d.Kernel + 2 * c.Radius + 1, 0.0f);
    EXPECT_NEAR(sum, 1.0f, 1e-5f) << c.Sigma;
    EXPECT_FLOAT_EQ(d.Kernel[0], d.Kernel[2 * c.Radius]) << c.Sigma;
    for (int k = 2 * c.Radius + 1; k < 96; ++k) ASSERT_EQ(d.Kernel[k], 0.0f) << c.Sigma << " at " << k;
  }
  struct TShapeCase {
    double Sigma;
    int Factor;
    double Small;
  };
  // Expected factors are sigma / 3 rounded down, and the small sigma is sigma / factor: 8 gives 2
  // and 4, while 5.9 gives 1 and stays 5.9.
  for (const TShapeCase& c : {TShapeCase{30, 10, 3}, {8, 2, 4}, {5.9, 1, 5.9}, {120, 40, 3}}) {
    const TLargeBlurShape s = LargeBlurShape(c.Sigma);
    EXPECT_EQ(s.Factor, c.Factor) << c.Sigma;
    EXPECT_DOUBLE_EQ(s.SmallSigma, c.Small) << c.Sigma;
  }
  const TDetailSettings clarity = With([](TDetailSettings& s) { s.Clarity = 20; });
  EXPECT_DOUBLE_EQ(PlanDetail(clarity, 1.0, 800).ClaritySigma, 30);
  const TDetailSettings dehaze = With([](TDetailSettings& s) { s.Dehaze = 20; });
  // The dehaze sigma grows with the view's width but has a floor: 1000 gives 30, while 200 would
  // give 6 in proportion and gives 8.
  EXPECT_DOUBLE_EQ(PlanDetail(dehaze, 1.0, 1000).DehazeSigma, 30);
  EXPECT_DOUBLE_EQ(PlanDetail(dehaze, 1.0, 200).DehazeSigma, 8);
}

// A context with one RGBA8 picture, for driving the passes directly.
struct TDetailRig {
  // Declared first so that it is destroyed last, after the scope and the filters that work in it.
  TGlContext Gl;
  std::unique_ptr<TGlContext::TScope> Scope;
  TGpuDetail Detail;
  GLuint Picture = 0;
  std::vector<TPassKind> Passes;

  // A failed assertion returns early and can leave Scope empty, so the destructor checks the scope
  // before it touches GL.
  void SetUp(int w, int h) {
    ASSERT_TRUE(Gl.Create(false)) << Gl.Error();
    Scope = std::make_unique<TGlContext::TScope>(Gl);
    ASSERT_TRUE(Scope->Ok());
    ASSERT_TRUE(Detail.Init()) << Detail.Error();
    Resize(w, h);
    // Returning true lets the pass run, false makes it fail. The hook holds this, so a rig must
    // stay where it was set up.
    Detail.SetPassHook([this](TPassKind k) {
      Passes.push_back(k);
      return true;
    });
  }
  void Resize(int w, int h) {
    // glTexStorage2D fixes a texture's size for good, so a new size needs a new texture. On the
    // first call the name is 0, which GL ignores.
    glDeleteTextures(1, &Picture);
    std::vector<std::uint8_t> bytes(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 37 + i / 97) % 251);
    glGenTextures(1, &Picture);
    glBindTexture(GL_TEXTURE_2D, Picture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, w, h);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  int Busy() const {
    int n = 0;
    for (const auto& s : Detail.PoolSlots()) n += s.Busy ? 1 : 0;
    return n;
  }
  ~TDetailRig() {
    if (Scope && Scope->Ok()) {
      glDeleteTextures(1, &Picture);
      Detail.Release();
    }
  }
};

using K = TPassKind;

// Which passes run, in which order, and what the result is.
TEST(GpuDetail, PassSelectionAndOrder) {
  TDetailRig rig;
  rig.SetUp(64, 48);
  struct TCase {
    const char* Name;
    TDetailSettings Settings;
    double Zoom;
    int W;
    bool Ok;
    bool ResultIsBase;
    std::vector<TPassKind> Passes;
  };
  // Positive dehaze runs minimum, reduction and blur passes first, while added haze takes one
  // pass. The other filters run between pkPlanes and pkFinal. Luminance noise at 0.39 leaves
  // nothing to do and still counts as success, unlike default settings or a view 2 wide, which
  // report false.
  const TCase cases[] = {
      {"dehaze alone", With([](TDetailSettings& s) { s.Dehaze = 50; }), 1, 64, true, false,
       {K::pkMin, K::pkDown, K::pkBlur, K::pkBlur, K::pkDehaze}},
      {"added haze", With([](TDetailSettings& s) { s.Dehaze = -50; }), 1, 64, true, false, {K::pkDehaze}},
      {"lum noise below 0.4", With([](TDetailSettings& s) { s.NoiseLum = 50; }), 0.39, 64, true, true, {}},
      {"lum noise at 0.4", With([](TDetailSettings& s) { s.NoiseLum = 50; }), 0.4, 64, true, false,
       {K::pkPlanes, K::pkBilateral, K::pkFinal}},
      {"nothing", DefaultDetailSettings(), 1, 64, false, true, {}},
      {"two wide", With([](TDetailSettings& s) { s.SharpAmount = 50; }), 1, 2, false, true, {}},
      {"all", With([](TDetailSettings& s) {
         s.SharpAmount = 50; s.NoiseLum = 50; s.NoiseColor = 50; s.Texture = 10; s.Clarity = 10; s.Dehaze = 10;
       }), 1, 64, true, false,
       {K::pkMin, K::pkDown, K::pkBlur, K::pkBlur, K::pkDehaze, K::pkPlanes, K::pkBlur, K::pkBlur, K::pkBilateral,
        K::pkBlur, K::pkBlur, K::pkTexture, K::pkDown, K::pkBlur, K::pkBlur, K::pkClarity, K::pkBlur, K::pkBlur,
        K::pkSharp, K::pkFinal}},
  };
  unsigned dehazed = 0, final = 0;
  for (const TCase& c : cases) {
    rig.Passes.clear();
    // A value Apply must overwrite, so the checks below see what it set even when it returns
    // false.
    unsigned result = 12345;
    EXPECT_EQ(rig.Detail.Apply(rig.Picture, c.W, 48, c.Settings, c.Zoom, result), c.Ok) << c.Name;
    EXPECT_EQ(result == rig.Picture, c.ResultIsBase) << c.Name;
    EXPECT_EQ(rig.Passes, c.Passes) << c.Name;
    EXPECT_EQ(rig.Busy(), 0) << c.Name;
    if (std::string(c.Name) == "dehaze alone") dehazed = result;
    if (std::string(c.Name) == "all") final = result;
  }
  // Dehaze alone ends in the first result texture; the planes end in the second.
  EXPECT_NE(dehazed, 0u);
  EXPECT_NE(final, 0u);
  EXPECT_NE(dehazed, final);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A failure at any pass releases every slot and reports false; the next Apply works.
TEST(GpuDetail, FailedPassesReleaseTheirSlots) {
  TDetailRig rig;
  rig.SetUp(40, 30);
  const TDetailSettings all = With([](TDetailSettings& s) {
    s.SharpAmount = 50; s.NoiseLum = 50; s.NoiseColor = 50; s.Texture = 10; s.Clarity = 10; s.Dehaze = 10;
  });
  // The full chain has 20 passes at zoom 1, as listed in PassSelectionAndOrder. With fewer, the
  // last rounds would succeed and fail this test; with more, the bound has to grow to reach them.
  for (int failAt = 0; failAt < 20; ++failAt) {
    int n = 0;
    rig.Detail.SetPassHook([&](TPassKind) { return n++ != failAt; });
    unsigned result = 0;
    EXPECT_FALSE(rig.Detail.Apply(rig.Picture, 40, 30, all, 1, result)) << failAt;
    EXPECT_EQ(result, rig.Picture) << failAt;
    EXPECT_EQ(rig.Busy(), 0) << failAt;
  }
  // The hook refers to n, which is gone after the loop, so it has to be cleared before the next
  // Apply.
  rig.Detail.SetPassHook(nullptr);
  unsigned result = 0;
  EXPECT_TRUE(rig.Detail.Apply(rig.Picture, 40, 30, all, 1, result));
  EXPECT_EQ(rig.Busy(), 0);
}

// Slots are reused at one size; beyond 24 slots the pool keeps only the current size's.
TEST(GpuDetail, PoolIsReusedAndTrimmed) {
  TDetailRig rig;
  rig.SetUp(40, 30);
  // Dehaze and Clarity stay off because they add pkDown passes, while every slot is expected at
  // full size below.
  const TDetailSettings s = With([](TDetailSettings& d) { d.SharpAmount = 50; d.NoiseColor = 30; d.Texture = 20; });
  unsigned result = 0;
  ASSERT_TRUE(rig.Detail.Apply(rig.Picture, 40, 30, s, 1, result));
  const std::size_t once = rig.Detail.PoolSlots().size();
  ASSERT_TRUE(rig.Detail.Apply(rig.Picture, 40, 30, s, 1, result));
  EXPECT_EQ(rig.Detail.PoolSlots().size(), once);
  int w = 40;
  // A new width adds slots because the old ones don't fit, until the pool holds more than 24. The
  // next new width then sets off the trimming.
  while (rig.Detail.PoolSlots().size() <= 24) {
    ++w;
    rig.Resize(w, 30);
    ASSERT_TRUE(rig.Detail.Apply(rig.Picture, w, 30, s, 1, result));
  }
  ++w;
  rig.Resize(w, 30);
  ASSERT_TRUE(rig.Detail.Apply(rig.Picture, w, 30, s, 1, result));
  EXPECT_EQ(rig.Detail.PoolSlots().size(), once);
  for (const auto& slot : rig.Detail.PoolSlots()) {
    EXPECT_EQ(slot.W, w);
    EXPECT_EQ(slot.H, 30);
    EXPECT_FALSE(slot.Busy);
  }
}

// "PassData" in the program lies where TPassData puts it.
TEST(GpuDetail, PassDataMatchesTheBlock) {
  TGlContext gl;
  ASSERT_TRUE(gl.Create(false)) << gl.Error();
  TGlContext::TScope scope(gl);
  ASSERT_TRUE(scope.Ok());
  std::string log;
  const std::string& src = DetailSource();
  // GLSL wants #version ahead of everything but comments and blanks, so the define that picks the
  // pass goes in after the first line.
  const std::size_t eol = src.find('\n');
  const GLuint fs = CompileShaderStage(GL_FRAGMENT_SHADER,
                                       src.substr(0, eol + 1) + "#define PASS_PS_Bilateral 1\n" + src.substr(eol + 1), log);
  ASSERT_NE(fs, 0u) << log;
  const GLuint vs = CompileShaderStage(GL_VERTEX_SHADER, ViewVertexSource(), log);
  ASSERT_NE(vs, 0u) << log;
  const GLuint prog = glCreateProgram();
  glAttachShader(prog, vs);
  glAttachShader(prog, fs);
  glLinkProgram(prog);
  // F holds 4-byte floats, so F7 sits 28 bytes in. The 96 kernel floats take 384 of the 448 bytes;
  // std140 gives each element of a plain float array 16 bytes, so they only fit packed four to a
  // vector.
  ExpectBlockLayout(prog, "PassData",
                    {{"TargetW", offsetof(TPassData, TargetW)}, {"TargetH", offsetof(TPassData, TargetH)},
                     {"SrcW", offsetof(TPassData, SrcW)}, {"SrcH", offsetof(TPassData, SrcH)},
                     {"I0", offsetof(TPassData, I0)}, {"I3", offsetof(TPassData, I3)},
                     {"F0", offsetof(TPassData, F)}, {"F1", offsetof(TPassData, F) + 4},
                     {"F7", offsetof(TPassData, F) + 28}, {"Kernel[0]", offsetof(TPassData, Kernel)}},
                    448);
  glDeleteProgram(prog);
  glDeleteShader(vs);
  glDeleteShader(fs);
}

// Detail passes that do not build leave a working renderer: frames without detail on the card,
// frames with detail refused (the caller draws them on the CPU).
TEST(GpuDetail, CompileFailureLeavesFramesWithoutDetailOnTheCard) {
  TGpuRenderer gpu;
  gpu.SetDetailSource("#version 430 core\nthis is not GLSL;\n");
  InitOrFail(gpu);
  EXPECT_TRUE(gpu.Ready());
  EXPECT_FALSE(gpu.HasDetail());
  // rfind from position 0 matches only at the beginning. The text after this prefix, which names
  // the pass, is held to 600 characters.
  EXPECT_EQ(gpu.LastError().rfind("detail filters: PS_Min: ", 0), 0u) << gpu.LastError();
  EXPECT_LE(gpu.LastError().size(), std::string("detail filters: PS_Min: ").size() + 600);
  const ILinearImage img = Gradients(40, 30);
  std::vector<std::uint8_t> dest(64 * 48 * 4);
  const TDetailSettings sharpen = With([](TDetailSettings& s) { s.SharpAmount = 40; });
  const TDetailSettings none = DefaultDetailSettings();
  EXPECT_TRUE(gpu.Render(img, 1, 0, 0, dest.data(), 64 * 4, 64, 48, kBack, nullptr, nullptr, nullptr));
  // Default settings ask for no filter, so this frame is drawn, unlike the next one with
  // sharpening.
  EXPECT_TRUE(gpu.Render(img, 1, 0, 0, dest.data(), 64 * 4, 64, 48, kBack, nullptr, nullptr, &none));
  EXPECT_FALSE(gpu.Render(img, 1, 0, 0, dest.data(), 64 * 4, 64, 48, kBack, nullptr, nullptr, &sharpen));
  EXPECT_EQ(gpu.LastReason(), TGpuReason::grTooMuch);
  EXPECT_TRUE(gpu.Ready());
  EXPECT_TRUE(gpu.Render(img, 1, 0, 0, dest.data(), 64 * 4, 64, 48, kBack, nullptr, nullptr, nullptr));
  EXPECT_EQ(gpu.LastReason(), TGpuReason::grNone);
}

// A failing pass without a lost device sends the frame to the CPU and leaves the renderer ready; a
// view too narrow for the filters is drawn without them, as the CPU leaves it alone.
TEST(GpuDetail, FailedPassSendsTheFrameToTheCpu) {
  TGpuRenderer gpu;
  InitOrFail(gpu);
  const ILinearImage img = Gradients(40, 30);
  std::vector<std::uint8_t> dest(64 * 48 * 4);
  const TDetailSettings clarity = With([](TDetailSettings& s) { s.Clarity = 40; });
  gpu.SetDetailPassHook([](TPassKind k) { return k != TPassKind::pkClarity; });
  EXPECT_FALSE(gpu.Render(img, 1, 0, 0, dest.data(), 64 * 4, 64, 48, kBack, nullptr, nullptr, &clarity));
  EXPECT_EQ(gpu.LastReason(), TGpuReason::grTooMuch);
  EXPECT_TRUE(gpu.Ready());
  EXPECT_EQ(gpu.LossCount(), 0);
  gpu.SetDetailPassHook(nullptr);
  EXPECT_TRUE(gpu.Render(img, 1, 0, 0, dest.data(), 64 * 4, 64, 48, kBack, nullptr, nullptr, &clarity));
  EXPECT_EQ(gpu.LastReason(), TGpuReason::grNone);
  // Apply reports false for a width of 2 in PassSelectionAndOrder, yet Render succeeds here. The
  // row stride shrinks with the width to 2 * 4 bytes.
  EXPECT_TRUE(gpu.Render(img, 1, 0, 0, dest.data(), 2 * 4, 2, 48, kBack, nullptr, nullptr, &clarity));
}

}  // namespace
}  // namespace orvid
