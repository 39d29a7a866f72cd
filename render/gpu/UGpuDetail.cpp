/*
 * Applies dehaze, noise reduction, texture, clarity and sharpening to a picture texture as a chain
 * of GPU passes. Init compiles one program per pass from a single shader source and must succeed
 * before Apply does any work. Apply splits the picture into a luma plane and two colour
 * differences, rewrites the luma step by step and joins them again; RunPass draws each pass
 * through one shared uniform buffer and framebuffer. Intermediate planes come from a pool of
 * reusable textures, and finished pictures stay in FBgra. The GL context must be current during
 * these calls.
 */
#include "render/gpu/UGpuDetail.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <cmath>

#include "render/gpu/UViewShader.h"

namespace orvid {

namespace {

// A radius of 47 needs 95 taps, which fit the 96 floats of the shader's Kernel[24] of vec4.
constexpr int kMaxKernelRadius = 47;
constexpr std::size_t kPoolTrimAbove = 24;

// Indexed by TPassKind, so the order must match the enum. Each name also forms the PASS_ macro
// that picks a branch of the shader's main.
constexpr const char* kEntries[PassKindCount] = {"PS_Min",       "PS_Planes",  "PS_Blur",    "PS_Down",
                                                 "PS_Bilateral", "PS_Texture", "PS_Clarity", "PS_Sharp",
                                                 "PS_Dehaze",    "PS_Final"};

// Every value of the planes is in byte units, as the CPU filters hold them. Texels are read exactly
// (texelFetch), positions clamped to the source; the large blurs are read back bilinearly here in
// the shader, with the CPU's taps, not by a sampler.
constexpr const char* kSource = R"GLSL(#version 430 core
layout(std140, binding = 0) uniform PassData {
  int TargetW, TargetH, SrcW, SrcH;
  int I0, I1, I2, I3;
  float F0, F1, F2, F3, F4, F5, F6, F7;
  vec4 Kernel[24];
};
layout(binding = 0) uniform sampler2D T0;
layout(binding = 1) uniform sampler2D T1;
layout(location = 0) out vec4 Out0;
#ifdef PASS_PS_Planes
layout(location = 1) out vec4 Out1;
#endif

ivec2 Pixel() { return ivec2(gl_FragCoord.xy); }
vec4 At0(ivec2 p) { return texelFetch(T0, clamp(p, ivec2(0), ivec2(SrcW - 1, SrcH - 1)), 0); }
float Weight(int k) { return Kernel[k >> 2][k & 3]; }
vec3 Bytes(vec4 c) { return roundEven(c.rgb * 255.0); }

// The taps of a shrunk blur along one axis: pixel x lies at (x + 0.5) / f - 0.5 on the small copy.
void Tap(int x, int f, int n, out int i0, out int i1, out float w) {
  int q = x / f;
  int m = x - q * f;
  float frac = (float(m) + 0.5) / float(f) - 0.5;
  int x0 = q;
  w = frac;
  if (frac < 0.0) {
    x0 = q - 1;
    w = frac + 1.0;
  }
  i0 = clamp(x0, 0, n - 1);
  i1 = clamp(x0 + 1, 0, n - 1);
}

// The blur in T1 at p: the texel itself, or the bilinear value of the copy shrunk by I0 (I1 x I2).
float BlurAt(ivec2 p) {
  if (I0 <= 1) return texelFetch(T1, p, 0).r;
  int x0, x1, y0, y1;
  float wx, wy;
  Tap(p.x, I0, I1, x0, x1, wx);
  Tap(p.y, I0, I2, y0, y1, wy);
  float top = texelFetch(T1, ivec2(x0, y0), 0).r * (1.0 - wx) + texelFetch(T1, ivec2(x1, y0), 0).r * wx;
  float bottom = texelFetch(T1, ivec2(x0, y1), 0).r * (1.0 - wx) + texelFetch(T1, ivec2(x1, y1), 0).r * wx;
  return top * (1.0 - wy) + bottom * wy;
}

void main() {
  ivec2 p = Pixel();
#if defined(PASS_PS_Min)
  vec3 c = Bytes(texelFetch(T0, p, 0));
  Out0 = vec4(min(min(c.r, c.g), c.b));
#elif defined(PASS_PS_Planes)
  ivec3 c = ivec3(Bytes(texelFetch(T0, p, 0)));
  float y = float(299 * c.r + 587 * c.g + 114 * c.b) / 1000.0;
  Out0 = vec4(y);
  Out1 = vec4(float(c.b) - y, float(c.r) - y, 0.0, 0.0);
#elif defined(PASS_PS_Blur)
  ivec2 step = ivec2(I1, I2);
  vec4 sum = At0(p - I0 * step) * Weight(0);
  for (int k = 1; k <= 2 * I0; ++k) sum += At0(p + (k - I0) * step) * Weight(k);
  Out0 = sum;
#elif defined(PASS_PS_Down)
  float sum = 0.0;
  for (int dy = 0; dy < I0; ++dy) {
    int y = min(p.y * I0 + dy, SrcH - 1);
    for (int dx = 0; dx < I0; ++dx) sum += texelFetch(T0, ivec2(min(p.x * I0 + dx, SrcW - 1), y), 0).r;
  }
  Out0 = vec4(sum / float(I0 * I0));
#elif defined(PASS_PS_Bilateral)
  float c = texelFetch(T0, p, 0).r;
  float num = 0.0, den = 0.0;
  for (int dy = -I0; dy <= I0; ++dy)
    for (int dx = -I0; dx <= I0; ++dx) {
      float v = At0(p + ivec2(dx, dy)).r;
      float dd = min(255.0, roundEven(abs(v - c)));
      float w = exp(-float(dx * dx + dy * dy) / F0) * exp(-dd * dd / F1);
      num += v * w;
      den += w;
    }
  Out0 = vec4(num / den);
#elif defined(PASS_PS_Texture)
  float y = texelFetch(T0, p, 0).r;
  Out0 = vec4(y + clamp(F0 * (y - BlurAt(p)), -60.0, 60.0));
#elif defined(PASS_PS_Clarity)
  float y = texelFetch(T0, p, 0).r;
  float q = (y - 128.0) / 128.0;
  float m = max(1.0 - q * q, 0.0);
  Out0 = vec4(y + clamp(F0 * (y - BlurAt(p)) * m, -60.0, 60.0));
#elif defined(PASS_PS_Sharp)
  float y = texelFetch(T0, p, 0).r;
  float d = y - BlurAt(p);
  float f = 1.0;
  if (F1 > 0.0) {
    float lo = 0.5 * F1;
    float t = clamp((abs(d) - lo) / (1.5 * F1 - lo), 0.0, 1.0);
    f = t * t * (3.0 - 2.0 * t);
  }
  Out0 = vec4(y + clamp(F0 * d * f, -80.0, 80.0));
#elif defined(PASS_PS_Dehaze)
  vec3 c = Bytes(texelFetch(T0, p, 0));
  vec3 r;
  if (I3 == 1) {
    float t = clamp(1.0 - 0.5 * F0 * BlurAt(p) / 240.0, 0.4, 1.0);
    r = (c - 240.0) / t + 240.0;
  } else {
    float h = F0 * 0.5;
    r = c * (1.0 - h) + 240.0 * h;
  }
  Out0 = vec4(roundEven(clamp(r, 0.0, 255.0)) / 255.0, 1.0);
#elif defined(PASS_PS_Final)
  float y = texelFetch(T0, p, 0).r;
  vec2 cbcr = texelFetch(T1, p, 0).rg;
  // Green from the differences, so that a grey pixel (no difference) stays exactly grey.
  vec3 rgb = vec3(y + cbcr.y, y - (0.299 * cbcr.y + 0.114 * cbcr.x) / 0.587, y + cbcr.x);
  Out0 = vec4(roundEven(clamp(rgb, 0.0, 255.0)) / 255.0, 1.0);
#endif
}
)GLSL";

// Every error queued so far is taken; true when there was none.
bool GlClean() {
  bool ok = true;
  while (glGetError() != GL_NO_ERROR) ok = false;
  return ok;
}

std::string Clip600(const std::string& text) { return text.substr(0, 600); }

}  // namespace

const char* PassEntry(TPassKind kind) { return kEntries[static_cast<int>(kind)]; }

const std::string& DetailSource() {
  static const std::string source = kSource;
  return source;
}

void GaussKernel(double sigma, TPassData& data) {
  // Three sigma rounded up: sigma 2 gives radius 6 and 13 taps, stored at indices 0 .. 12 with the
  // centre at 6. Sigma must be above zero, or the centre weight becomes 0 / 0.
  const int r = std::clamp(static_cast<int>(std::ceil(3.0 * sigma)), 1, kMaxKernelRadius);
  std::fill(std::begin(data.Kernel), std::end(data.Kernel), 0.0f);
  // Summed and divided in floats, as the CPU blur builds its taps.
  float sum = 0;
  for (int k = -r; k <= r; ++k) {
    const float w = static_cast<float>(std::exp(-(static_cast<double>(k) * k) / (2.0 * sigma * sigma)));
    data.Kernel[k + r] = w;
    sum += w;
  }
  // Makes the taps add up to 1, so a flat area keeps its value.
  for (int k = 0; k <= 2 * r; ++k) data.Kernel[k] /= sum;
  data.I0 = r;
}

TLargeBlurShape LargeBlurShape(double sigma) {
  TLargeBlurShape s;
  // A wide blur runs on a shrunk copy with a smaller sigma: 24 gives factor 8 and small sigma 3,
  // hence radius 9 instead of 72 cut to 47. Below sigma 6 the factor is 1 and the blur runs at
  // full size.
  s.Factor = static_cast<int>(std::floor(sigma / 3.0));
  if (s.Factor <= 1) {
    s.Factor = 1;
    s.SmallSigma = sigma;
  } else {
    s.SmallSigma = sigma / s.Factor;
  }
  return s;
}

TGpuDetail::TGpuDetail(std::string source) : FSource(std::move(source)) {}

TGpuDetail::~TGpuDetail() = default;

bool TGpuDetail::Init() {
  Release();
  FError.clear();
  std::string log;
  const GLuint vs = CompileShaderStage(GL_VERTEX_SHADER, ViewVertexSource(), log);
  if (vs == 0) {
    FError = "detail vertex shader: " + Clip600(log);
    return false;
  }
  // GLSL wants the #version line ahead of other code, so the source is cut after its first line
  // and the PASS_ define goes in between.
  const std::size_t eol = FSource.find('\n');
  const std::string version = eol == std::string::npos ? FSource : FSource.substr(0, eol + 1);
  const std::string body = eol == std::string::npos ? std::string() : FSource.substr(eol + 1);
  bool ok = true;
  for (int i = 0; i < PassKindCount && ok; ++i) {
    const std::string entry = kEntries[i];
    const GLuint fs = CompileShaderStage(GL_FRAGMENT_SHADER, version + "#define PASS_" + entry + " 1\n" + body, log);
    if (fs == 0) {
      FError = entry + ": " + Clip600(log);
      ok = false;
      break;
    }
    const GLuint prog = LinkShaderProgram(vs, fs, log);
    // The program is linked by now, or has failed, and needs this object no more. The vertex
    // shader is shared by the passes and goes after the loop.
    glDeleteShader(fs);
    if (prog == 0) {
      FError = entry + ": " + Clip600(log);
      ok = false;
      break;
    }
    FPrograms[i] = prog;
  }
  glDeleteShader(vs);
  if (ok) {
    glGenBuffers(1, &FConstants);
    glBindBuffer(GL_UNIFORM_BUFFER, FConstants);
    glBufferData(GL_UNIFORM_BUFFER, sizeof(TPassData), nullptr, GL_STREAM_DRAW);
    glGenFramebuffers(1, &FFbo);
    // A core profile needs a bound vertex array to draw, even one with no attributes set up.
    glGenVertexArrays(1, &FVao);
    if (!GlClean() || FConstants == 0) {
      FError = "detail constants";
      ok = false;
    }
  }
  if (!ok) {
    const std::string error = FError;
    Release();
    FError = error;
    // Takes the errors left by the failed calls; otherwise the next GlClean would blame them on a
    // later step.
    GlClean();
  }
  return ok;
}

// Later slots move down by one, so this may run only while no slot index is in use. Apply trims
// the pool before it acquires any slot.
void TGpuDetail::DropSlot(std::size_t i) {
  glDeleteTextures(1, &FSlots[i].Texture);
  FSlots.erase(FSlots.begin() + static_cast<std::ptrdiff_t>(i));
}

void TGpuDetail::Clear() {
  for (TSlot& s : FSlots) glDeleteTextures(1, &s.Texture);
  FSlots.clear();
  for (TSlot& s : FBgra) {
    glDeleteTextures(1, &s.Texture);
    s = TSlot{};
  }
}

// Deleting the name 0 does nothing in OpenGL, so this also works after a partial Init or when
// called twice. The destructor makes no GL calls; Release has to come before it, with the context
// current.
void TGpuDetail::Release() {
  Clear();
  for (unsigned& p : FPrograms) {
    glDeleteProgram(p);
    p = 0;
  }
  glDeleteBuffers(1, &FConstants);
  glDeleteFramebuffers(1, &FFbo);
  glDeleteVertexArrays(1, &FVao);
  FConstants = FFbo = FVao = 0;
}

std::vector<TGpuDetail::TSlotInfo> TGpuDetail::PoolSlots() const {
  std::vector<TSlotInfo> r;
  for (const TSlot& s : FSlots) r.push_back({s.W, s.H, s.Busy});
  return r;
}

namespace {

GLuint NewTexture(GLenum format, int w, int h) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexStorage2D(GL_TEXTURE_2D, 1, format, w, h);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  // An error queued before this function counts as a failure too, which is why failure paths
  // elsewhere empty the queue.
  if (!GlClean()) {
    glDeleteTextures(1, &tex);
    return 0;
  }
  return tex;
}

}  // namespace

// Hands out an index because push_back may move the slots in memory, while indices stay valid as
// the pool grows. A reused texture still holds old contents, so the pass drawing into it has to
// cover it fully.
int TGpuDetail::AcquireSlot(unsigned format, int w, int h) {
  for (std::size_t i = 0; i < FSlots.size(); ++i) {
    TSlot& s = FSlots[i];
    if (!s.Busy && s.Format == format && s.W == w && s.H == h) {
      s.Busy = true;
      return static_cast<int>(i);
    }
  }
  const GLuint tex = NewTexture(format, w, h);
  if (tex == 0) return -1;
  FSlots.push_back({tex, w, h, format, true});
  return static_cast<int>(FSlots.size() - 1);
}

void TGpuDetail::ReleaseSlot(int i) {
  if (i >= 0 && i < static_cast<int>(FSlots.size())) FSlots[static_cast<std::size_t>(i)].Busy = false;
}

bool TGpuDetail::EnsureResult(int i, int w, int h) {
  TSlot& s = FBgra[i];
  if (s.Texture != 0 && s.W == w && s.H == h) return true;
  // After a size change the texture id given out by an earlier Apply no longer exists.
  glDeleteTextures(1, &s.Texture);
  s = TSlot{};
  const GLuint tex = NewTexture(GL_RGBA8, w, h);
  if (tex == 0) return false;
  s = {tex, w, h, GL_RGBA8, false};
  return true;
}

void TGpuDetail::TrimPool(int w, int h) {
  if (FSlots.size() <= kPoolTrimAbove) return;
  // Runs backwards because DropSlot erases: the indices still to be visited do not shift. Shrunk
  // blur copies differ in size from the picture, so they go as well and are made again when
  // needed.
  for (std::size_t i = FSlots.size(); i-- > 0;)
    if (FSlots[i].W != w || FSlots[i].H != h) DropSlot(i);
}

bool TGpuDetail::RunPass(TPassKind kind, const TPassData& data, unsigned t0, unsigned t1, unsigned target0,
                         unsigned target1, int w, int h) {
  // A hook that returns false makes the pass fail before any GL call, and the caller then takes
  // its normal failure path.
  if (FPassHook && !FPassHook(kind)) return false;
  glBindBuffer(GL_UNIFORM_BUFFER, FConstants);
  // A fresh store each pass: the driver need not wait for the previous pass to read the old one.
  glBufferData(GL_UNIFORM_BUFFER, sizeof data, &data, GL_STREAM_DRAW);
  glBindFramebuffer(GL_FRAMEBUFFER, FFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target0, 0);
  // A zero target1 leaves the second attachment empty, and only one draw buffer is then enabled.
  // pkPlanes is the pass with two outputs.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, target1, 0);
  const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glDrawBuffers(target1 != 0 ? 2 : 1, buffers);
  glViewport(0, 0, w, h);
  glUseProgram(FPrograms[static_cast<int>(kind)]);
  glBindVertexArray(FVao);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, FConstants);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, t1);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, t0);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // Inputs and targets are detached again, so that the texture just written can be sampled by the
  // next pass without still being attached to the framebuffer.
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return GlClean();
}

// Two passes of one separable Gaussian; the result's slot joins `held`, -1 on failure.
int TGpuDetail::BlurPlane(int src, double sigma, unsigned format, std::vector<int>& held) {
  const TSlot& s = FSlots[static_cast<std::size_t>(src)];
  // Copied before the first AcquireSlot, which may grow FSlots and leave the reference s dangling.
  const int w = s.W, h = s.H;
  TPassData d;
  d.TargetW = d.SrcW = w;
  d.TargetH = d.SrcH = h;
  GaussKernel(sigma, d);
  const int tmp = AcquireSlot(format, w, h);
  if (tmp < 0) return -1;
  // I1 and I2 are the shader's step direction: (1, 0) blurs along rows, then (0, 1) along columns.
  // For radius 6 this reads 26 texels per pixel rather than the 169 of a square kernel.
  d.I1 = 1;
  d.I2 = 0;
  if (!RunPass(TPassKind::pkBlur, d, Tex(src), 0, Tex(tmp), 0, w, h)) {
    ReleaseSlot(tmp);
    return -1;
  }
  const int out = AcquireSlot(format, w, h);
  if (out < 0) {
    ReleaseSlot(tmp);
    return -1;
  }
  d.I1 = 0;
  d.I2 = 1;
  const bool ok = RunPass(TPassKind::pkBlur, d, Tex(tmp), 0, Tex(out), 0, w, h);
  ReleaseSlot(tmp);
  if (!ok) {
    ReleaseSlot(out);
    return -1;
  }
  held.push_back(out);
  return out;
}

TGpuDetail::TBlur TGpuDetail::BlurLarge(int src, double sigma, std::vector<int>& held) {
  const int w = FSlots[static_cast<std::size_t>(src)].W, h = FSlots[static_cast<std::size_t>(src)].H;
  const TLargeBlurShape shape = LargeBlurShape(sigma);
  TBlur b;
  b.Factor = shape.Factor;
  if (shape.Factor == 1) {
    b.W = w;
    b.H = h;
    b.Slot = BlurPlane(src, sigma, GL_R32F, held);
    return b;
  }
  const int f = shape.Factor;
  // Rounded up so that a partial block at the right or bottom edge gets a texel: width 1001 with
  // factor 8 gives 126. The sum is taken in 64 bits, so it cannot overflow.
  b.W = static_cast<int>((static_cast<std::int64_t>(w) + f - 1) / f);
  b.H = static_cast<int>((static_cast<std::int64_t>(h) + f - 1) / f);
  const int small = AcquireSlot(GL_R32F, b.W, b.H);
  if (small < 0) return b;
  TPassData d;
  d.TargetW = b.W;
  d.TargetH = b.H;
  d.SrcW = w;
  d.SrcH = h;
  d.I0 = f;
  // The blur gets its own slot, kept in held, so the shrunk source can be released either way.
  // Callers recognise failure by a negative b.Slot.
  if (RunPass(TPassKind::pkDown, d, Tex(src), 0, Tex(small), 0, b.W, b.H))
    b.Slot = BlurPlane(small, shape.SmallSigma, GL_R32F, held);
  ReleaseSlot(small);
  return b;
}

bool TGpuDetail::Apply(unsigned base, int w, int h, const TDetailSettings& settings, double zoom, unsigned& result) {
  // False means that nothing was needed or something failed, and result is then the input texture.
  // On success it is a texture owned by this object, which a later Apply may overwrite.
  result = base;
  if (w <= 2 || h <= 2 || FPrograms[0] == 0) return false;
  const TDetailPlan plan = PlanDetail(settings, zoom, w);
  if (DetailIsIdentity(plan.Settings)) return false;
  const TDetailSettings& s = plan.Settings;
  TrimPool(w, h);

  std::vector<int> held;
  auto hold = [&](int slot) {
    if (slot >= 0) held.push_back(slot);
    return slot;
  };
  // A negative slot does no harm here: ReleaseSlot ignores it and held never contains it. Steps
  // without a blur rely on this.
  auto drop = [&](int slot) {
    ReleaseSlot(slot);
    held.erase(std::remove(held.begin(), held.end(), slot), held.end());
  };
  auto fail = [&] {
    for (int i : held) ReleaseSlot(i);
    GlClean();
    result = base;
    return false;
  };
  TPassData full;
  full.TargetW = full.SrcW = w;
  full.TargetH = full.SrcH = h;

  unsigned cur = base;
  if (plan.Dehaze) {
    if (!EnsureResult(0, w, h)) return fail();
    TPassData d = full;
    TBlur veil;
    // Added haze is per pixel: only removal reads the veil.
    if (s.Dehaze > 0) {
      const int dark = hold(AcquireSlot(GL_R32F, w, h));
      if (dark < 0 || !RunPass(TPassKind::pkMin, full, cur, 0, Tex(dark), 0, w, h)) return fail();
      veil = BlurLarge(dark, plan.DehazeSigma, held);
      drop(dark);
      if (veil.Slot < 0) return fail();
      // I0 to I2 tell BlurAt how to read the shrunk veil, and I3 = 1 selects haze removal in the
      // shader.
      d.I0 = veil.Factor;
      d.I1 = veil.W;
      d.I2 = veil.H;
      d.I3 = 1;
    }
    // With Dehaze 100 and a veil of 120, t = 1 - 0.5 * 120 / 240 = 0.75, and a channel of 150
    // becomes (150 - 240) / 0.75 + 240 = 120. With -100 the same channel is mixed half with 240
    // and becomes 195.
    d.F[0] = static_cast<float>(std::fabs(s.Dehaze) / 100);
    if (!RunPass(TPassKind::pkDehaze, d, cur, veil.Slot >= 0 ? Tex(veil.Slot) : 0, FBgra[0].Texture, 0, w, h))
      return fail();
    drop(veil.Slot);
    cur = FBgra[0].Texture;
  }

  if (plan.AnyPlane()) {
    if (!EnsureResult(1, w, h)) return fail();
    int y = hold(AcquireSlot(GL_R32F, w, h));
    int c = hold(AcquireSlot(GL_RG32F, w, h));
    // Y is luma in byte units; C holds blue minus Y and red minus Y. Red 200, green 100, blue 50
    // gives Y 124.2 and differences -74.2 and 75.8. Only colour noise reduction changes C; the
    // other steps alter Y.
    if (y < 0 || c < 0 || !RunPass(TPassKind::pkPlanes, full, cur, 0, Tex(y), Tex(c), w, h)) return fail();

    if (plan.ColorNoise) {
      const int blurred = BlurPlane(c, plan.ColorNoiseSigma, GL_RG32F, held);
      if (blurred < 0) return fail();
      drop(c);
      c = blurred;
    }
    // Each step writes a new Y plane from the old one and its blur.
    auto step = [&](TPassKind kind, TPassData d, int blur) {
      // The old Y is still being read, so the pass needs a separate target. On failure the slots
      // stay in held, where fail releases them.
      const int next = hold(AcquireSlot(GL_R32F, w, h));
      if (next < 0 || !RunPass(kind, d, Tex(y), blur >= 0 ? Tex(blur) : 0, Tex(next), 0, w, h)) return false;
      drop(y);
      drop(blur);
      y = next;
      return true;
    };
    if (plan.LumNoise) {
      TPassData d = full;
      // The shader divides squared distances by twice a squared sigma: radius 2 gives m = 1.4 and
      // F[0] = 3.92. F[1] does the same for brightness differences, so texels across a strong edge
      // weigh little.
      const double m = 0.6 * plan.LumNoiseRadius + 0.2;
      d.I0 = plan.LumNoiseRadius;
      d.F[0] = static_cast<float>(2 * m * m);
      d.F[1] = static_cast<float>(2 * plan.LumNoiseRangeSigma * plan.LumNoiseRangeSigma);
      if (!step(TPassKind::pkBilateral, d, -1)) return fail();
    }
    if (plan.Texture) {
      const int b = BlurPlane(y, plan.TextureSigma, GL_R32F, held);
      TPassData d = full;
      // With I0 = 1 BlurAt reads the blur texel directly. Texture 50 gives a gain of 0.6, so a
      // pixel 10 above its blur rises by 6; the shader limits the change to 60.
      d.I0 = 1;
      d.F[0] = static_cast<float>(s.Texture / 100 * 1.2);
      if (b < 0 || !step(TPassKind::pkTexture, d, b)) return fail();
    }
    if (plan.Clarity) {
      const TBlur b = BlurLarge(y, plan.ClaritySigma, held);
      TPassData d = full;
      d.I0 = b.Factor;
      d.I1 = b.W;
      d.I2 = b.H;
      // The shader scales this gain by tone: full at Y 128, 0.75 at 64 and none at 0, which spares
      // the deepest shadows.
      d.F[0] = static_cast<float>(s.Clarity / 100);
      if (b.Slot < 0 || !step(TPassKind::pkClarity, d, b.Slot)) return fail();
    }
    if (plan.Sharpen) {
      const int b = BlurPlane(y, plan.SharpSigma, GL_R32F, held);
      TPassData d = full;
      d.I0 = 1;
      d.F[0] = static_cast<float>(s.SharpAmount / 100);
      // Masking 50 gives 7: differences from the blur below 3.5 are left alone, those from 10.5 up
      // get the full gain, with a smooth rise between. Zero turns the mask off.
      d.F[1] = static_cast<float>(s.SharpMasking / 100 * 14);
      if (b < 0 || !step(TPassKind::pkSharp, d, b)) return fail();
    }
    if (!RunPass(TPassKind::pkFinal, full, Tex(y), Tex(c), FBgra[1].Texture, 0, w, h)) return fail();
    cur = FBgra[1].Texture;
  }

  // The slots become idle but keep their textures, so the next call at the same size need not
  // allocate them again.
  for (int i : held) ReleaseSlot(i);
  result = cur;
  return true;
}

}  // namespace orvid
