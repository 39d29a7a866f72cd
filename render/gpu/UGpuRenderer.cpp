/*
 * Draws one picture into a caller's BGRA buffer with OpenGL, and keeps the device, its caches and
 * its recovery from loss in one object. A frame runs in fixed order: describe look and geometry,
 * ensure source texture and target, fill the constants, upload five buffers, draw one triangle,
 * run the detail passes, read back. Each step can end as done, as refused (this frame only, the
 * device stays usable) or as ended (device lost or failed). Init must succeed before Render draws;
 * a lost device is rebuilt from inside Render, while a failed one stays failed until Reset.
 */
#include "render/gpu/UGpuRenderer.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "core/ULog.h"
#include "render/gpu/UGlContext.h"
#include "render/gpu/UGlDeviceInfo.h"
#include "render/gpu/UGpuDetail.h"

namespace orvid {

namespace {

// Longest side accepted for both a source level and the destination; larger ones are refused
// before any texture is made.
constexpr int kMaxSide = 16384;
// At 8 bytes a texel, three 6000 x 4000 sources (576,000,000 bytes) fit together; a fourth brings
// 768,000,000 and pushes the oldest out.
constexpr std::int64_t kSourceBudget = 671088640;  // 640 MiB of source textures
constexpr std::int64_t kMinBuffer = 4096;
// Three losses within this window are each followed by a recovery; a fourth makes the renderer
// give up.
constexpr std::int64_t kLossWindowMs = 60000;
constexpr int kMaxLossesInWindow = 3;
constexpr int kMaxRebuilds = 3;

// Code 0 means there is no code to show, so the text comes back unchanged.
std::string WithCode(const std::string& text, unsigned code) {
  if (code == 0) return text;
  char buf[32];
  std::snprintf(buf, sizeof buf, " (0x%.8x)", code);
  return text + buf;
}

// Both comparisons come before the cast because converting a double outside int's range is
// undefined. The negated test also sends NaN to lo.
int ClampToInt(double v, int lo, int hi) {
  if (!(v > lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<int>(v);
}

// Widens a matrix row of three floats to the four that a row takes in the uniform block; the last
// one is padding.
void Row(float* dst, const float* m) {
  dst[0] = m[0];
  dst[1] = m[1];
  dst[2] = m[2];
  dst[3] = 0.0f;
}

// Notifications are dropped so that the log keeps only messages of some weight; of those, just the
// error type is logged as an error.
void APIENTRY DebugToLog(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message, const void*) {
  if (severity == GL_DEBUG_SEVERITY_NOTIFICATION) return;
  const std::string text = message != nullptr ? message : "";
  if (type == GL_DEBUG_TYPE_ERROR) LogError("gpu", text);
  else LogInfo("gpu", text);
}

// A variable set to an empty text counts as not set; any other value, "0" included, counts as yes.
bool EnvironmentSays(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// How a step that talks to the card ended.
enum class TStep : std::uint8_t { Ok, Refused, Ended };

}  // namespace

// Holds the GL names and the state of the device. The names mean something only in the context of
// Gl, so code that makes or deletes them needs that context current, and ReleaseGl zeroes them
// when the context goes.
class TGpuImpl {
 public:
  // Nested rather than in the unnamed namespace: a class the header names should not hold members
  // of a type only this unit knows (GCC says so when units compile in batches).
  struct TSourceSlot {
    ILinearImage Image;  // held, so a freed image's address can never match a new one
    GLuint Texture = 0;
    // Width times height times 8, the size of an RGBA16 level, counted against kSourceBudget.
    std::int64_t Bytes = 0;
    // The value of the frame counter when this source was last drawn; the smallest is evicted
    // first.
    std::int64_t Tick = 0;
  };

  // A storage buffer that grows on demand. Shadow mirrors the bytes last written to it, so a frame
  // with unchanged data skips the write.
  struct TDynBuffer {
    GLuint Buffer = 0;
    std::int64_t Capacity = 0;
    int Stride = 0;
    std::vector<std::uint8_t> Shadow;
  };

  TGlContext Gl;
  GLuint Program = 0;
  GLuint Vao = 0;
  GLuint Constants = 0;
  // The view program draws here at destination size; it is also the input of the detail passes.
  GLuint Target = 0;
  GLuint Fbo = 0;
  GLuint ReadFbo = 0;  // the detail result, for reading back
  std::unique_ptr<TGpuDetail> Detail;  // null when the detail passes failed to build
  std::string DetailSource = orvid::DetailSource();
  std::function<bool(TPassKind)> PassHook;
  int TargetW = 0, TargetH = 0;
  std::vector<TSourceSlot> Slots;
  // Borrowed from the slot of the current frame's source, which owns the texture.
  GLuint SourceTex = 0;
  std::int64_t Tick = 0;
  // In the order looks, lookup tables, masks, components, map data; the Upload calls and the
  // bindings array in DrawFrame rely on it.
  std::array<TDynBuffer, 5> Buffers;
  std::int64_t MaxBlock = 0;

  // Ready lets frames draw, Lost waits for TryRecover, and Failed refuses all frames until Reset.
  // All three are false before Init. Simulate is used up by the next frame that reaches DrawFrame.
  bool Ready = false, Failed = false, Lost = false, Simulate = false, DebugLayer = false;
  bool Software = false;  // refused: the device is a software rasteriser that nobody asked for
  std::string Error, Adapter;
  double LastMs = 0, LastWaitMs = 0, LastCopyMs = 0;
  // Rebuilt for every frame; look, geometry and display each add their part before anything is
  // uploaded.
  TGpuLookDesc Desc;
  TGpuReason Reason = TGpuReason::grNone;
  int Preference = 0;
  int RetryDelayMs = 1000;
  // Start of the current wait: the time of the loss, or of the last rebuild that failed.
  std::int64_t LostTick = 0;
  std::vector<std::int64_t> LossTicks;
  int LossCount = 0;
  int RecoveryAttempts = 0;
  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
  TGpuRenderer::TClock Clock;
  std::function<bool()> BuildHook;
  // Tells the renderer that owns this.
  std::function<void(TGpuNotice)> Notice;
  IDisplayTransform Display;
  std::int64_t BufferWrites = 0, ViewWrites = 0;
  bool FailedNoticed = false;  // gnFailed already raised during this frame

  // Milliseconds from the injected clock, or else since this object was made. Only differences
  // between two readings are used.
  std::int64_t Now() const {
    if (Clock) return Clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
  }
  // The flag is set before the callback, so Render knows that the failure has been told and does
  // not raise it twice.
  void Notify(TGpuNotice n) {
    if (n == TGpuNotice::gnFailed) FailedNoticed = true;
    if (Notice) Notice(n);
  }

  // Only records the failure: it frees nothing and tells nobody. Callers release what they hold,
  // and Render raises the notice.
  void Fail(const std::string& text, unsigned code) {
    Failed = true;
    Ready = false;
    Error = WithCode(text, code);
  }

  // Can run at any point, also half way through Build, since deleting the name 0 does nothing.
  // Error, Failed, Lost and the loss history are left alone, so callers may set them before or
  // after.
  void ReleaseGl() {
    if (Gl.Valid()) {
      // Deleting needs the context current. If that fails, the names are still forgotten below, as
      // the context itself is destroyed.
      TGlContext::TScope scope(Gl);
      if (scope.Ok()) {
        for (TSourceSlot& s : Slots) glDeleteTextures(1, &s.Texture);
        for (TDynBuffer& b : Buffers) glDeleteBuffers(1, &b.Buffer);
        if (Detail) Detail->Release();
        glDeleteFramebuffers(1, &ReadFbo);
        glDeleteFramebuffers(1, &Fbo);
        glDeleteTextures(1, &Target);
        glDeleteBuffers(1, &Constants);
        glDeleteVertexArrays(1, &Vao);
        glDeleteProgram(Program);
      }
    }
    Gl.Destroy();
    Detail.reset();
    Slots.clear();
    // Dropping the shadows matters as much as the names: a kept shadow would make Upload skip the
    // first write into a new buffer.
    for (TDynBuffer& b : Buffers) b = TDynBuffer{};
    Program = Vao = Constants = Target = Fbo = ReadFbo = SourceTex = 0;
    TargetW = TargetH = 0;
    Ready = false;
  }

  // Starts from nothing, so it serves both the first Init and a recovery. On false Failed is set
  // with Error telling why; the caller chooses the Reason and whether to try again.
  bool Build() {
    ReleaseGl();
    Error.clear();
    Software = false;
    const bool wantDebug = EnvironmentSays("ORVID_GPU_DEBUG");
    try {
      // The hook runs before a context exists, so its refusal looks just like a machine without
      // OpenGL.
      if (BuildHook && !BuildHook()) {
        Fail("no OpenGL device", 0);
        return false;
      }
      if (!Gl.Create(wantDebug)) {
        Fail("no OpenGL device: " + Gl.Error(), 0);
        return false;
      }
      DebugLayer = Gl.Debug();
      TGlContext::TScope scope(Gl);
      if (!scope.Ok()) {
        Fail("no OpenGL device: cannot make the context current", 0);
        return false;
      }
      const GLubyte* renderer = glGetString(GL_RENDERER);
      Adapter = renderer != nullptr ? reinterpret_cast<const char*>(renderer) : "";
      // Mesa's software rasterisers draw a frame many times slower than the CPU renderer does
      // (bench/Viewer.cpp): such a device is used only when ORVID_GPU_SOFTWARE asks for it.
      if (IsSoftwareRenderer(Adapter) && !EnvironmentSays("ORVID_GPU_SOFTWARE")) {
        // Set before Fail so that Init and Render can report grSoftware instead of a missing card.
        Software = true;
        Fail("software renderer: " + Adapter, 0);
        ReleaseGl();
        return false;
      }
      if (DebugLayer) {
        // Synchronous output makes the driver call back inside the GL call at fault, on the
        // calling thread.
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        glDebugMessageCallback(DebugToLog, nullptr);
      }
      std::string err;
      Program = BuildViewProgram(err);
      if (Program == 0) {
        // A compiler log can be very long; only its first 608 characters are kept.
        Fail(err.substr(0, 608), 0);
        ReleaseGl();
        return false;
      }
      glGenVertexArrays(1, &Vao);
      glGenBuffers(1, &Constants);
      glBindBuffer(GL_UNIFORM_BUFFER, Constants);
      // Storage only; DrawFrame writes the contents every frame.
      glBufferData(GL_UNIFORM_BUFFER, sizeof(TViewConstants), nullptr, GL_DYNAMIC_DRAW);
      GLint64 maxBlock = 0;
      glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &maxBlock);
      // The driver's limit for one storage block; Upload refuses data beyond it.
      MaxBlock = maxBlock;
      const GLenum e = glGetError();
      if (e != GL_NO_ERROR) {
        Fail("constant buffer", e);
        ReleaseGl();
        return false;
      }
      // Without detail passes the device still draws; frames with detail filters go to the CPU.
      Detail = std::make_unique<TGpuDetail>(DetailSource);
      // Set before Init, and again for each rebuilt object, so the hook outlives a device loss.
      Detail->SetPassHook(PassHook);
      if (!Detail->Init()) {
        Error = "detail filters: " + Detail->Error();
        LogError("gpu", Error);
        Detail.reset();
      }
      // Reached with or without Detail; the message of a failed Detail stays in Error although
      // Build succeeds.
      Ready = true;
      return true;
    } catch (const std::exception& ex) {
      Fail(std::string(typeid(ex).name()) + ": " + ex.what(), 0);
      ReleaseGl();
      return false;
    }
  }

  // Takes the device down and decides between waiting and giving up. Losses at 0, 10, 20 and 30 s
  // give n = 4 and end in failure; at 0, 20, 40 and 70 s the first is too old, n is 3 and recovery
  // goes on. After this call every GL name is gone.
  void HandleLoss(const std::string& what) {
    const std::int64_t now = Now();
    ++LossCount;
    // Pushed before counting, so n includes the present loss and is at least 1.
    LossTicks.push_back(now);
    const auto n = std::count_if(LossTicks.begin(), LossTicks.end(), [now](std::int64_t t) { return now - t <= kLossWindowMs; });
    ReleaseGl();
    Reason = TGpuReason::grDeviceLost;
    Error = what;
    if (n <= kMaxLossesInWindow) {
      Lost = true;
      LostTick = now;
      RecoveryAttempts = 0;
      Notify(TGpuNotice::gnLost);
    } else {
      Lost = false;
      Failed = true;
      Error = "the graphics card went away too many times (" + what + ")";
      Reason = TGpuReason::grError;
      Notify(TGpuNotice::gnFailed);
    }
  }

  // Called from Render, so retries happen only while frames are asked for. With a delay of 1000
  // ms, rebuilds come no sooner than 1, 2 and 3 s after the loss, and the third failure is final.
  bool TryRecover() {
    const std::int64_t now = Now();
    if (now - LostTick < RetryDelayMs) return false;
    Failed = false;
    if (Build()) {
      Lost = false;
      Error.clear();
      Notify(TGpuNotice::gnRecovered);
      return true;
    }
    ++RecoveryAttempts;
    if (RecoveryAttempts < kMaxRebuilds) {
      // Build has just set Failed; clearing it keeps the renderer in the lost state, and the new
      // LostTick restarts the delay.
      Failed = false;
      LostTick = now;
    } else {
      Lost = false;
      Failed = true;
      Reason = TGpuReason::grError;
      Notify(TGpuNotice::gnFailed);
    }
    return false;
  }

  // A GL error after a step: a lost context, too little memory (refused), or a failure.
  TStep Check(const char* what) {
    // Asked first, since a reset makes any other error meaningless. HandleLoss destroys the
    // context, so callers must test Gl.Valid() before deleting what they made.
    if (glGetGraphicsResetStatus() != GL_NO_ERROR) {
      HandleLoss(WithCode(what, static_cast<unsigned>(GL_CONTEXT_LOST)));
      return TStep::Ended;
    }
    const GLenum e = glGetError();
    if (e == GL_NO_ERROR) return TStep::Ok;
    // GL can hold several errors at once. The rest are drained so that a later step is not blamed
    // for them; the first one decides.
    while (glGetError() != GL_NO_ERROR) {
    }
    if (e == GL_OUT_OF_MEMORY) {
      // Memory may be free again for the next frame, so the renderer stays ready and only this
      // frame is refused.
      Reason = TGpuReason::grTooMuch;
      return TStep::Refused;
    }
    if (e == GL_CONTEXT_LOST) {
      HandleLoss(WithCode(what, e));
      return TStep::Ended;
    }
    Fail(what, e);
    return TStep::Ended;
  }

  // Needs the context current. Erasing shifts the later slots down, so indices taken before the
  // call are stale.
  void DropSlot(std::size_t i) {
    glDeleteTextures(1, &Slots[i].Texture);
    Slots.erase(Slots.begin() + static_cast<std::ptrdiff_t>(i));
  }

  // Finds the source's texture or uploads it, and leaves it in SourceTex. A hit is judged by the
  // image object, not by its pixels, so pixels changed in place would not be uploaded again.
  TStep EnsureSource(const ILinearImage& source) {
    ++Tick;
    for (TSourceSlot& s : Slots) {
      if (s.Image == source) {
        s.Tick = Tick;
        SourceTex = s.Texture;
        return TStep::Ok;
      }
    }
    const int w = source->Width(), h = source->Height();
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
      Reason = TGpuReason::grTooMuch;
      return TStep::Refused;
    }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA16, w, h);
    // The RGB words go up as they are: the texture's alpha reads as one.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    // Rows are read back to back: three RGB pixels take 18 bytes, which the default alignment of 4
    // would stretch to 20.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGB, GL_UNSIGNED_SHORT, source->Pixels());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Clamping keeps linear sampling at a border from mixing in the opposite edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    const TStep st = Check("source texture");
    if (st != TStep::Ok) {
      // After a loss the texture went with its context; otherwise it is not in a slot yet and
      // would leak. When memory ran out, all cached sources are given up too, leaving room for the
      // next attempt.
      if (Gl.Valid()) glDeleteTextures(1, &tex);
      if (st == TStep::Refused)
        while (!Slots.empty()) DropSlot(Slots.size() - 1);
      return st;
    }
    Slots.push_back({source, tex, std::int64_t{w} * h * 8, Tick});
    SourceTex = tex;
    // Evicts the least recently used sources until the sum fits. The new slot carries the current
    // Tick and is passed over, so one source larger than the whole budget is still kept and drawn.
    for (;;) {
      std::int64_t sum = 0;
      for (const TSourceSlot& s : Slots) sum += s.Bytes;
      if (sum <= kSourceBudget || Slots.size() < 2) break;
      std::size_t oldest = Slots.size();
      for (std::size_t i = 0; i < Slots.size(); ++i)
        if (Slots[i].Tick < Tick && (oldest == Slots.size() || Slots[i].Tick < Slots[oldest].Tick)) oldest = i;
      if (oldest == Slots.size()) break;
      DropSlot(oldest);
    }
    return TStep::Ok;
  }

  // Reuses the target while the size stays the same; any change of size makes a new texture and
  // framebuffer, because immutable storage cannot be resized.
  TStep EnsureTarget(int w, int h) {
    if (Target != 0 && TargetW == w && TargetH == h) return TStep::Ok;
    glDeleteFramebuffers(1, &Fbo);
    glDeleteTextures(1, &Target);
    Fbo = Target = 0;
    TargetW = TargetH = 0;
    glGenTextures(1, &Target);
    glBindTexture(GL_TEXTURE_2D, Target);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, w, h);
    glGenFramebuffers(1, &Fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, Fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Target, 0);
    const TStep st = Check("target");
    if (st != TStep::Ok) return st;
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      Fail("target", glCheckFramebufferStatus(GL_FRAMEBUFFER));
      return TStep::Ended;
    }
    // The size is noted only once the framebuffer is complete. After a failure it stays 0 x 0,
    // which matches no destination, so the next frame builds the target again.
    TargetW = w;
    TargetH = h;
    return TStep::Ok;
  }

  // Brings one storage buffer up to date with count elements of stride bytes, growing it when
  // needed and writing only when the bytes differ from the last write.
  TStep Upload(int index, const void* data, std::int64_t count, int stride) {
    TDynBuffer& b = Buffers[static_cast<std::size_t>(index)];
    // An empty list is sized as one element, so there is a real buffer to bind.
    const std::int64_t bytes = std::max<std::int64_t>(count, 1) * stride;
    if (bytes > MaxBlock) {
      Reason = TGpuReason::grTooMuch;
      return TStep::Refused;
    }
    if (b.Buffer == 0 || b.Capacity < bytes || b.Stride != stride) {
      glDeleteBuffers(1, &b.Buffer);
      b = TDynBuffer{};
      // A quarter of headroom spares a new buffer at each small growth. 10000 bytes at stride 4
      // give 12755, rounded down to 12544, and then a width of 12548.
      const std::int64_t size = bytes <= kMinBuffer ? kMinBuffer : ((bytes + bytes / 4 + 255) & ~std::int64_t{255});
      std::int64_t width = std::int64_t{stride} * (size / stride + 1);
      // The cap is itself a multiple of stride, and bytes has passed the limit above, so the
      // capped width still holds the data.
      width = std::min(width, MaxBlock / stride * stride);
      glGenBuffers(1, &b.Buffer);
      glBindBuffer(GL_SHADER_STORAGE_BUFFER, b.Buffer);
      glBufferData(GL_SHADER_STORAGE_BUFFER, width, nullptr, GL_DYNAMIC_DRAW);
      const TStep st = Check("buffer");
      if (st != TStep::Ok) {
        if (Gl.Valid()) glDeleteBuffers(1, &b.Buffer);
        b = TDynBuffer{};
        return st;
      }
      b.Capacity = width;
      b.Stride = stride;
    }
    const std::int64_t len = count * stride;
    // Nothing to write: the old bytes and their shadow both stay and still agree.
    if (len <= 0) return TStep::Ok;
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (static_cast<std::int64_t>(b.Shadow.size()) == len && std::memcmp(b.Shadow.data(), p, static_cast<std::size_t>(len)) == 0)
      return TStep::Ok;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, b.Buffer);
    glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, len, p);
    ++BufferWrites;
    const TStep st = Check("map buffer");
    if (st != TStep::Ok) {
      // The buffer's contents are now unknown; an empty shadow forces a write next time.
      b.Shadow.clear();
      return st;
    }
    b.Shadow.assign(p, p + len);
    return TStep::Ok;
  }

  // Turns the frame's parameters into the uniform block. It also appends the display's table to
  // Desc.Luts, so it must run after the look and the geometry were described and before the tables
  // are uploaded.
  void FillConstants(TViewConstants& k, const TLinearImage& src, double zoom, double ox, double oy, int destW,
                     int destH, std::uint32_t back, bool hasLook, bool hasGeo, const TGpuGeometryCfg& cfg, int outW,
                     int outH, const TDisplay& display) {
    k.DestW = destW;
    k.DestH = destH;
    // Columns and rows whose centres lie on the picture, exactly as the CPU renderer paints them.
    k.ColStart = ClampToInt(std::ceil(ox - 0.5), 0, destW);
    // The end is exclusive. With ox = 10.2, outW = 100 and zoom 2, the columns are 10 to 209:
    // centre 10.5 is the first past 10.2, and 209.5 the last before 210.2. A picture wholly
    // outside gives an empty range.
    k.ColEnd = std::max(k.ColStart, ClampToInt(std::ceil(ox + outW * zoom - 0.5), 0, destW));
    k.RowStart = ClampToInt(std::ceil(oy - 0.5), 0, destH);
    k.RowEnd = std::max(k.RowStart, ClampToInt(std::ceil(oy + outH * zoom - 0.5), 0, destH));
    k.LevelW = src.Width();
    k.LevelH = src.Height();
    k.Zoom = static_cast<float>(zoom);
    k.OriginX = static_cast<float>(ox);
    k.OriginY = static_cast<float>(oy);
    // Level pixels per native pixel; below 1 when the source is a reduced level.
    const double sx = static_cast<double>(src.Width()) / src.NativeWidth();
    k.ScaleX = static_cast<float>(sx);
    k.ScaleY = static_cast<float>(static_cast<double>(src.Height()) / src.NativeHeight());
    // zoom / sx is the size of a level pixel on screen. A half-size level at zoom 2 gives 2 / 0.5
    // = 4 and is drawn with hard pixel edges; the full size at zoom 2 is not.
    k.Nearest = zoom / sx >= 4.0 ? 1 : 0;
    k.HasLook = hasLook ? 1 : 0;
    k.GlobalLook = Desc.GlobalLook;
    // The background is packed as 0xRRGGBB: 0xFF8000 becomes 1, 0.502 and 0. Its top byte is
    // ignored and alpha is fixed at 1.
    k.Back[0] = static_cast<float>((back >> 16) & 0xFF) / 255.0f;
    k.Back[1] = static_cast<float>((back >> 8) & 0xFF) / 255.0f;
    k.Back[2] = static_cast<float>(back & 0xFF) / 255.0f;
    k.Back[3] = 1.0f;
    const TDisplayMatrix& m = display.Tables()->M;
    Row(k.M0, m.data());
    Row(k.M1, m.data() + 3);
    Row(k.M2, m.data() + 6);
    const std::vector<float>& lut = display.GpuLut();
    if (!lut.empty()) {
      // The index where the display's table starts. Appending at the end leaves offsets already
      // stored in Desc valid; -1 below means that the display has no table.
      k.DisplayLut = static_cast<std::int32_t>(Desc.Luts.size());
      Desc.Luts.insert(Desc.Luts.end(), lut.begin(), lut.end());
    } else {
      k.DisplayLut = -1;
    }
    k.MaskCount = static_cast<std::int32_t>(Desc.Masks.size());
    k.NeedsLum = Desc.NeedsLum ? 1 : 0;
    k.NeedsColor = Desc.NeedsColor ? 1 : 0;
    k.RedEyeOffset = Desc.RedEyeOffset;
    k.RedEyeCount = Desc.RedEyeCount;
    if (hasGeo) {
      k.GeoOn = 1;
      k.GeoRot = cfg.Rot90;
      k.GeoFlipH = cfg.FlipH;
      k.GeoFlipV = cfg.FlipV;
      k.GeoSW = cfg.SW;
      k.GeoSH = cfg.SH;
      k.GeoOW = cfg.OW;
      k.GeoOH = cfg.OH;
      k.GeoCos = cfg.Cos;
      k.GeoSin = cfg.Sin;
      k.GeoA = cfg.A;
      k.GeoB = cfg.B;
      k.GeoHW = cfg.HW;
      k.GeoHH = cfg.HH;
      k.GeoCropL = cfg.CropL;
      k.GeoCropT = cfg.CropT;
      k.LensOn = cfg.LensOn;
      k.LensDist = cfg.LensDist;
      k.LensTcaR = cfg.LensTcaR;
      k.LensTcaB = cfg.LensTcaB;
      k.LensVig = cfg.LensVig;
      k.LensCX = cfg.LensCX;
      k.LensCY = cfg.LensCY;
      k.LensNorm = cfg.LensNorm;
      k.LensZoom = cfg.LensZoom;
      k.SpotOffset = cfg.SpotOffset;
      k.SpotCount = cfg.SpotCount;
    }
    k.VigOn = Desc.VignetteOn ? 1 : 0;
    if (Desc.VignetteOn) {
      k.VigAmount = Desc.Vignette.Amount;
      k.VigMid = Desc.Vignette.Midpoint;
      k.VigRound = Desc.Vignette.Roundness;
      k.VigFeather = Desc.Vignette.Feather;
      k.VigHigh = Desc.Vignette.Highlights;
    }
    k.OutW = static_cast<float>(outW);
    k.OutH = static_cast<float>(outH);
    const TDisplayMatrix im = SrgbToWorkingMatrix();
    Row(k.IM0, im.data());
    Row(k.IM1, im.data() + 3);
    Row(k.IM2, im.data() + 6);
    const TMatrix3& ws = WorkingToSrgb();
    // Only three floats of each row are written here; the fourth is left as it was.
    float* rows[3] = {k.WS0, k.WS1, k.WS2};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) rows[r][c] = static_cast<float>(ws[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
  }

  // Frame steps after the checks; true when the destination holds the frame.
  bool DrawFrame(const ILinearImage& source, double zoom, double ox, double oy, std::uint8_t* dest, std::int64_t pitch,
                 int destW, int destH, std::uint32_t back, const IDevelopLookRef& look, const IGeometry& geometry,
                 const TDetailSettings* detail) {
    // Cleared before use, so one request causes one loss, which then takes the same path as a real
    // one.
    if (Simulate) {
      Simulate = false;
      HandleLoss("simulated");
      return false;
    }
    ClearGpuLookDesc(Desc);
    if (look) {
      // A look that cannot describe itself for the card is refused here, before any GL work, with
      // its own reason when it gave one.
      const auto* gpuLook = dynamic_cast<const IGpuLook*>(look.get());
      if (gpuLook == nullptr || !gpuLook->GpuDescribe(Desc)) {
        Reason = Desc.Why != TGpuReason::grNone ? Desc.Why : TGpuReason::grError;
        return false;
      }
    }
    // Without geometry the output has the picture's native size, not that of the level in use.
    int outW = source->NativeWidth(), outH = source->NativeHeight();
    TGpuGeometryCfg cfg;
    if (geometry) {
      geometry->GpuDescribe(Desc, cfg);
      outW = cfg.OutW;
      outH = cfg.OutH;
    }
    // The context stays current from here to the return; all the steps below depend on it.
    TGlContext::TScope scope(Gl);
    if (!scope.Ok()) {
      HandleLoss("make current");
      return false;
    }
    if (EnsureSource(source) != TStep::Ok) return false;
    if (EnsureTarget(destW, destH) != TStep::Ok) return false;

    const TDisplay& display = Display ? *Display : *SrgbDisplay();
    TViewConstants k;
    FillConstants(k, *source, zoom, ox, oy, destW, destH, back, static_cast<bool>(look), static_cast<bool>(geometry),
                  cfg, outW, outH, display);

    if (Upload(0, Desc.Looks.data(), static_cast<std::int64_t>(Desc.Looks.size()), sizeof(TGpuLookCfg)) != TStep::Ok)
      return false;
    if (Upload(1, Desc.Luts.data(), static_cast<std::int64_t>(Desc.Luts.size()), sizeof(float)) != TStep::Ok) return false;
    if (Upload(2, Desc.Masks.data(), static_cast<std::int64_t>(Desc.Masks.size()), sizeof(TGpuMaskCfg)) != TStep::Ok)
      return false;
    if (Upload(3, Desc.Comps.data(), static_cast<std::int64_t>(Desc.Comps.size()), sizeof(TGpuCompCfg)) != TStep::Ok)
      return false;
    if (Upload(4, Desc.MapData.data(), static_cast<std::int64_t>(Desc.MapData.size()), sizeof(float)) != TStep::Ok)
      return false;

    // Written every frame without comparing, unlike the storage buffers.
    glBindBuffer(GL_UNIFORM_BUFFER, Constants);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof k, &k);
    ++ViewWrites;
    if (Check("map constants") != TStep::Ok) return false;

    glBindFramebuffer(GL_FRAMEBUFFER, Fbo);
    glViewport(0, 0, destW, destH);
    // State is set in full rather than assumed, as the detail passes run in the same context
    // between two frames' draws.
    glDisable(GL_DITHER);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glUseProgram(Program);
    glBindVertexArray(Vao);
    glBindBufferBase(GL_UNIFORM_BUFFER, ViewBlockBinding, Constants);
    const unsigned bindings[5] = {LooksBinding, LutsBinding, MasksBinding, CompsBinding, MapDataBinding};
    for (int i = 0; i < 5; ++i)
      glBindBufferBase(GL_SHADER_STORAGE_BUFFER, bindings[i], Buffers[static_cast<std::size_t>(i)].Buffer);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, SourceTex);
    // No vertex arrays are set up, so the program makes its three corners from the vertex number
    // alone; a core context still needs Vao bound.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    if (Check("draw") != TStep::Ok) return false;

    GLuint readFbo = Fbo;
    // A side of 2 pixels or less, or settings that change nothing, skip the passes and keep the
    // drawn picture.
    if (detail != nullptr && destW > 2 && destH > 2 && !DetailIsIdentity(*detail)) {
      unsigned filtered = 0;
      if (!Detail || !Detail->Apply(Target, destW, destH, *detail, zoom, filtered)) {
        // Apply tells only that it failed, so the reset status separates a lost device from a pass
        // or texture that did not work. The latter, like a missing Detail, refuses just this
        // frame.
        const GLenum reset = glGetGraphicsResetStatus();
        if (reset != GL_NO_ERROR) {
          HandleLoss(WithCode("detail", static_cast<unsigned>(reset)));
          return false;
        }
        Reason = TGpuReason::grTooMuch;
        return false;
      }
      // Apply may hand back Target itself, which Fbo already has attached.
      if (filtered != Target) {
        if (ReadFbo == 0) glGenFramebuffers(1, &ReadFbo);
        glBindFramebuffer(GL_FRAMEBUFFER, ReadFbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, filtered, 0);
        readFbo = ReadFbo;
      }
      if (Check("detail") != TStep::Ok) return false;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, readFbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);

    auto t0 = std::chrono::steady_clock::now();
    // Waiting here splits the time of the card's work from the time of the copy; glReadPixels
    // alone would lump the two together.
    glFinish();
    auto t1 = std::chrono::steady_clock::now();
    LastWaitMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    // GL counts the row length in pixels, so a pitch of 416 bytes is given as 104. A pitch such as
    // 402 cannot be expressed and goes through a tight copy, row by row. In both cases the padding
    // of dest is not written.
    if (pitch % 4 == 0) {
      glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(pitch / 4));
      glReadPixels(0, 0, destW, destH, GL_BGRA, GL_UNSIGNED_BYTE, dest);
      // Put back to 0 so that later reads in this context do not inherit the pitch.
      glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    } else {
      glPixelStorei(GL_PACK_ROW_LENGTH, 0);
      std::vector<std::uint8_t> rows(static_cast<std::size_t>(destW) * 4 * static_cast<std::size_t>(destH));
      glReadPixels(0, 0, destW, destH, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
      for (int y = 0; y < destH; ++y)
        std::memcpy(dest + y * pitch, rows.data() + static_cast<std::size_t>(y) * destW * 4, static_cast<std::size_t>(destW) * 4);
    }
    LastCopyMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glUseProgram(0);
    // dest may already hold pixels when this fails, so its contents count only if the result is
    // true.
    if (Check("read back") != TStep::Ok) return false;
    Reason = TGpuReason::grNone;
    return true;
  }
};

TGpuRenderer::TGpuRenderer() : FImpl(std::make_unique<TGpuImpl>()) {
  // The callback holds this renderer's address; it lives in FImpl, which the renderer owns.
  FImpl->Notice = [this](TGpuNotice n) { OnNotice(*this, n); };
}

// The GL names are plain numbers that free nothing by themselves, so they are released by hand.
TGpuRenderer::~TGpuRenderer() { FImpl->ReleaseGl(); }

// Safe to repeat: a ready device is kept. It does not revive a failed device, which needs Reset,
// or a lost one, which Render recovers. A failure is told by the result, with no notice.
bool TGpuRenderer::Init() {
  TGpuImpl& g = *FImpl;
  if (g.Ready) return true;
  if (g.Failed || g.Lost) return false;
  if (!g.Build()) {
    g.Reason = g.Software ? TGpuReason::grSoftware : TGpuReason::grNoCard;
    return false;
  }
  return true;
}

// Back to the state before Init, which must be called again to draw. The total of LossCount, the
// hooks and the settings are kept.
void TGpuRenderer::Reset() {
  TGpuImpl& g = *FImpl;
  g.ReleaseGl();
  g.Failed = g.Lost = g.Simulate = g.Software = false;
  g.Error.clear();
  g.Reason = TGpuReason::grNone;
  g.LossTicks.clear();
  g.RecoveryAttempts = 0;
}

bool TGpuRenderer::Ready() const { return FImpl->Ready; }

// Checks the state and the arguments, draws, and turns any failure into a Reason and at most one
// gnFailed. On false the caller has no usable picture in dest.
bool TGpuRenderer::Render(const ILinearImage& source, double zoom, double originX, double originY, std::uint8_t* dest,
                          std::int64_t pitch, int destW, int destH, std::uint32_t back, const IDevelopLookRef& look,
                          const IGeometry& geometry, const TDetailSettings* detail) {
  TGpuImpl& g = *FImpl;
  const bool failedBefore = g.Failed;
  g.FailedNoticed = false;
  if (g.Failed) {
    g.Reason = g.Software ? TGpuReason::grSoftware : TGpuReason::grError;
    return false;
  }
  if (g.Lost) {
    g.Reason = TGpuReason::grDeviceLost;
    // After a successful recovery this same call goes on and draws the frame.
    if (!g.TryRecover()) return false;
  }
  if (!g.Ready) {
    g.Reason = TGpuReason::grNoCard;
    return false;
  }
  // A NaN zoom or origin passes a "<= 0" test: anything not finite is refused as well.
  if (!source || destW < 1 || destH < 1 || !(zoom > 0) || !std::isfinite(zoom) || !std::isfinite(originX) ||
      !std::isfinite(originY) || destW > kMaxSide || destH > kMaxSide) {
    g.Reason = TGpuReason::grTooMuch;
    return false;
  }
  // The pitch is in bytes and must cover a row of four-byte pixels, which also rules out a
  // negative pitch.
  if (source->NativeWidth() <= 0 || source->NativeHeight() <= 0 || source->Width() <= 0 || dest == nullptr ||
      pitch < std::int64_t{destW} * 4) {
    g.Reason = TGpuReason::grError;
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  bool ok = false;
  try {
    ok = g.DrawFrame(source, zoom, originX, originY, dest, pitch, destW, destH, back, look, geometry, detail);
  } catch (const std::exception& ex) {
    g.Fail(std::string(typeid(ex).name()) + ": " + ex.what(), 0);
    ok = false;
  }
  // Every end that left the renderer failed says so, early ends included.
  if (g.Failed && !failedBefore) {
    g.Ready = false;
    g.Reason = TGpuReason::grError;
    ok = false;
    // HandleLoss has already told when it gave up after too many losses; other failures are told
    // here.
    if (!g.FailedNoticed) g.Notify(TGpuNotice::gnFailed);
  }
  // Frames refused by the checks above keep the earlier time.
  g.LastMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return ok;
}

void TGpuRenderer::SetDisplay(const IDisplayTransform& display) { FImpl->Display = display; }
// Lets LastReason also cover a frame that was drawn without this renderer, until a later frame
// sets its own reason.
void TGpuRenderer::NoteCpuFrame(TGpuReason reason) { FImpl->Reason = reason; }

// Drops the textures and the held images but keeps the device, so the next frame uploads its
// source again.
void TGpuRenderer::ReleaseSource() {
  TGpuImpl& g = *FImpl;
  if (g.Gl.Valid()) {
    TGlContext::TScope scope(g.Gl);
    if (scope.Ok())
      for (TGpuImpl::TSourceSlot& s : g.Slots) glDeleteTextures(1, &s.Texture);
  }
  g.Slots.clear();
  g.SourceTex = 0;
}

void TGpuRenderer::SimulateLoss() { FImpl->Simulate = true; }
// Not cleared by a good frame; a refusal leaves it alone too, so LastReason is the one to ask
// about a single frame.
const std::string& TGpuRenderer::LastError() const { return FImpl->Error; }
const std::string& TGpuRenderer::AdapterName() const { return FImpl->Adapter; }
TGpuReason TGpuRenderer::LastReason() const { return FImpl->Reason; }
double TGpuRenderer::LastMs() const { return FImpl->LastMs; }
// Set only by frames that got as far as the read back, as is LastCopyMs.
double TGpuRenderer::LastWaitMs() const { return FImpl->LastWaitMs; }
double TGpuRenderer::LastCopyMs() const { return FImpl->LastCopyMs; }
int TGpuRenderer::LossCount() const { return FImpl->LossCount; }
bool TGpuRenderer::DebugLayer() const { return FImpl->DebugLayer; }
int TGpuRenderer::Preference() const { return FImpl->Preference; }
void TGpuRenderer::SetPreference(int preference) { FImpl->Preference = preference; }
int TGpuRenderer::RetryDelayMs() const { return FImpl->RetryDelayMs; }
void TGpuRenderer::SetRetryDelayMs(int ms) { FImpl->RetryDelayMs = ms; }
// Best set before any loss: stored loss times are compared with later readings of the same clock.
void TGpuRenderer::SetClock(TClock clock) { FImpl->Clock = std::move(clock); }
void TGpuRenderer::SetBuildHook(std::function<bool()> hook) { FImpl->BuildHook = std::move(hook); }
// Takes effect at the next build; passes already compiled stay in use.
void TGpuRenderer::SetDetailSource(std::string source) { FImpl->DetailSource = std::move(source); }

void TGpuRenderer::SetDetailPassHook(std::function<bool(TPassKind)> hook) {
  // Kept for later rebuilds as well as handed to the present passes, hence the copy before the
  // move.
  FImpl->PassHook = hook;
  if (FImpl->Detail) FImpl->Detail->SetPassHook(std::move(hook));
}

bool TGpuRenderer::HasDetail() const { return FImpl->Detail != nullptr; }

// Counts real writes only; uploads skipped because the data was unchanged are not included.
std::int64_t TGpuRenderer::BufferWrites() const { return FImpl->BufferWrites; }
std::int64_t TGpuRenderer::ViewWrites() const { return FImpl->ViewWrites; }

// Capacities in bytes, in the order of the Upload calls; 0 for a buffer not made yet or released.
std::array<std::int64_t, 5> TGpuRenderer::BufferSizes() const {
  std::array<std::int64_t, 5> r{};
  for (std::size_t i = 0; i < 5; ++i) r[i] = FImpl->Buffers[i].Capacity;
  return r;
}

int TGpuRenderer::CachedSources() const { return static_cast<int>(FImpl->Slots.size()); }

}  // namespace orvid
