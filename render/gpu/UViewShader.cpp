/*
 * Assembles the GLSL that draws a develop view frame and turns it into a program on the current
 * OpenGL context. BuildViewProgram compiles both stages through Compile, joins them with
 * LinkShaderProgram and hands back a program name; nothing is kept between calls. The fragment
 * stage works backwards, from a destination pixel through crop, perspective, rotation and flips to
 * a source position, so one draw computes the whole chain without an intermediate target. Colour
 * stays in the working space until the M matrix, and the sRGB curve and the display table follow
 * it. The View block must match TViewConstants byte for byte, or values land in the wrong fields.
 */
#include "render/gpu/UViewShader.h"

// glcorearb.h declares the function prototypes only if this macro is defined before it is
// included. Without it, calls such as glCreateShader below would not compile.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <vector>

namespace orvid {

namespace {

// One triangle that covers the whole target; no vertex buffer.
constexpr const char* kVertex = R"GLSL(#version 430 core
void main() {
  vec2 uv = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
}
)GLSL";

// Declarations and the frame: background, geometry back to the source, lens, sampling, spots, the
// look, the vignette and the display. gl_FragCoord.y is the destination row: nothing is flipped.
constexpr const char* kHead = R"GLSL(#version 430 core
layout(std140, binding = 0) uniform View {
  int DestW, DestH, ColStart, ColEnd, RowStart, RowEnd, LevelW, LevelH;
  float Zoom, OriginX, OriginY, ScaleX, ScaleY;
  int Nearest, HasLook, GlobalLook;
  vec4 Back, M0, M1, M2;
  int MaskCount, NeedsLum, DisplayLut, Pad1;
  int GeoOn, GeoRot, GeoFlipH, GeoFlipV;
  float GeoSW, GeoSH, GeoOW, GeoOH, GeoCos, GeoSin, GeoA, GeoB, GeoHW, GeoHH, GeoCropL, GeoCropT;
  vec4 IM0, IM1, IM2;
  int RedEyeOffset, RedEyeCount, NeedsColor, Pad2;
  int LensOn, LensDist, LensTcaR, LensTcaB, LensVig;
  float LensCX, LensCY, LensNorm, LensZoom;
  int SpotOffset, SpotCount, VigOn;
  float VigAmount, VigMid, VigRound, VigFeather, VigHigh, OutW, OutH, Pad3;
  vec4 WS0, WS1, WS2;
};
struct LookCfg { float gr, gg, gb, sat, vib; int flags, toneOff, lumaOff, chanOff, mixOff, gradeOff, grainOff; };
struct MaskCfg { int compFirst, compCount, lookIndex, flags; float density, q1, q2, q3; };
struct CompCfg { int kind, op, p1, p2; vec4 a, b, c; };
layout(std430, binding = 1) readonly buffer LooksBuf { LookCfg Looks[]; };
layout(std430, binding = 2) readonly buffer LutsBuf { float Luts[]; };
layout(std430, binding = 3) readonly buffer MasksBuf { MaskCfg Masks[]; };
layout(std430, binding = 4) readonly buffer CompsBuf { CompCfg Comps[]; };
layout(std430, binding = 5) readonly buffer MapBuf { float MapData[]; };
layout(binding = 0) uniform sampler2D Src;
out vec4 FragColor;

float Y(vec3 c) { return 0.288 * c.r + 0.7119 * c.g + 0.0001 * c.b; }
float smooth1(float t) { return t * t * (3.0 - 2.0 * t); }
float sstep(float a, float b, float x) { return smooth1(clamp((x - a) / (b - a), 0.0, 1.0)); }
float EncodeLum(float y) {
  if (y >= 1.0) return 1.0 + (y - 1.0) * 0.44;
  y = max(y, 0.0);
  if (y <= 0.0031308) return 12.92 * y;
  return 1.055 * pow(y, 1.0 / 2.4) - 0.055;
}
float DecodeLum(float v) {
  if (v <= 0.0) return 0.0;
  if (v >= 1.0) return 1.0 + (v - 1.0) / 0.44;
  if (v <= 0.04045) return v / 12.92;
  return pow((v + 0.055) / 1.055, 2.4);
}
float LutAt(int off, float v) {
  if (v <= 0.0) return Luts[off];
  if (v >= 1.0) return Luts[off + 4096] + (v - 1.0);
  float f = v * 4096.0;
  int i = int(f);
  return mix(Luts[off + i], Luts[off + i + 1], f - float(i));
}
)GLSL";

// On one axis, u = 10.75 gives texels 10 and 11 with weight 64, so Mix8 returns (a * 192 + b * 64)
// >> 8; the sum stays below 65536 * 256 and cannot overflow. At the borders both indices clamp, so
// the edge texel repeats. LensAt spreads 1025 entries over radius 0 to 1.6: radius 0.8 reads entry
// 512, and a negative offset means factor 1. ApplySpots walks from the last spot down and returns
// at the first one that reaches the pixel, so later spots win; the replacement comes from
// ReadSource, never from another spot's result.
constexpr const char* kFrame = R"GLSL(
float LensAt(int off, float r) {
  if (off < 0) return 1.0;
  float f = r * 1024.0 / 1.6;
  if (f <= 0.0) return Luts[off];
  int i = int(f);
  if (i >= 1024) return Luts[off + 1024];
  return mix(Luts[off + i], Luts[off + i + 1], f - float(i));
}

// Bilinear with the CPU renderer's 8-bit weights (rounded half to even) on the 16-bit words, so
// both renderers blend the same neighbours by the same amounts.
struct Tap { int i0, i1; uint w; };
Tap AxisTap(float u, int n) {
  float f = u - 0.5;
  float fl = floor(f);
  Tap t;
  t.w = uint(clamp(roundEven((f - fl) * 256.0), 0.0, 256.0));
  t.i0 = int(clamp(fl, 0.0, float(n - 1)));
  t.i1 = int(clamp(fl + 1.0, 0.0, float(n - 1)));
  return t;
}
uvec3 Word(int x, int y) { return uvec3(round(texelFetch(Src, ivec2(x, y), 0).rgb * 65535.0)); }
uvec3 Mix8(uvec3 a, uvec3 b, uint w) { return (a * (256u - w) + b * w) >> 8u; }

vec3 ReadAt(vec2 p) {
  vec2 s = vec2(p.x * ScaleX, p.y * ScaleY);
  if (Nearest != 0) {
    ivec2 t = ivec2(clamp(floor(s.x), 0.0, float(LevelW - 1)), clamp(floor(s.y), 0.0, float(LevelH - 1)));
    return texelFetch(Src, t, 0).rgb;
  }
  Tap tx = AxisTap(s.x, LevelW), ty = AxisTap(s.y, LevelH);
  uvec3 top = Mix8(Word(tx.i0, ty.i0), Word(tx.i1, ty.i0), tx.w);
  uvec3 bottom = Mix8(Word(tx.i0, ty.i1), Word(tx.i1, ty.i1), tx.w);
  return vec3(Mix8(top, bottom, ty.w)) / 65535.0;
}

vec3 ReadSource(vec2 p) {
  vec3 c = ReadAt(p);
  if (LensOn != 0 && (LensTcaR >= 0 || LensTcaB >= 0 || LensVig >= 0)) {
    vec2 ctr = vec2(LensCX, LensCY);
    vec2 d = p - ctr;
    float rho = length(d) / LensNorm;
    float g = LensAt(LensVig, rho);
    if (LensTcaR >= 0) c.r = ReadAt(ctr + d * LensAt(LensTcaR, rho)).r;
    if (LensTcaB >= 0) c.b = ReadAt(ctr + d * LensAt(LensTcaB, rho)).b;
    c *= g;
  }
  return c;
}

float SegmentDistance(vec2 p, vec2 a, vec2 b) {
  vec2 ab = b - a;
  float l2 = dot(ab, ab);
  if (sqrt(l2) < 1e-6) return length(p - a);
  float t = clamp(dot(p - a, ab) / l2, 0.0, 1.0);
  return length(p - (a + ab * t));
}

vec3 ApplySpots(vec2 p, vec3 c) {
  for (int si = SpotCount - 1; si >= 0; --si) {
    int b = SpotOffset + 24 * si;
    if (p.x < Luts[b + 11] || p.y < Luts[b + 12] || p.x > Luts[b + 13] || p.y > Luts[b + 14]) continue;
    int n = int(Luts[b]);
    vec2 ctr = vec2(Luts[b + 2], Luts[b + 3]);
    float dist;
    if (n <= 0) {
      dist = length(p - ctr);
    } else {
      int po = int(Luts[b + 1]);
      vec2 first = vec2(Luts[po], Luts[po + 1]);
      if (n == 1) {
        dist = length(p - first);
      } else {
        dist = 1e30;
        for (int k = 0; k + 1 < n; ++k) {
          vec2 a = vec2(Luts[po + 2 * k], Luts[po + 2 * k + 1]);
          vec2 e = vec2(Luts[po + 2 * k + 2], Luts[po + 2 * k + 3]);
          dist = min(dist, SegmentDistance(p, a, e));
        }
      }
    }
    float d = dist / Luts[b + 4];
    if (d >= 1.0) continue;
    float inner = Luts[b + 8];
    float w = d <= inner ? 1.0 : 1.0 - smooth1((d - inner) / (1.0 - inner));
    w *= Luts[b + 9];
    vec3 s = ReadSource(p + vec2(Luts[b + 6], Luts[b + 7]));
    if (Luts[b + 10] > 0.5) {
      vec2 q = (p - ctr) / Luts[b + 5];
      vec3 gain = vec3(Luts[b + 15] + Luts[b + 16] * q.x + Luts[b + 17] * q.y,
                       Luts[b + 18] + Luts[b + 19] * q.x + Luts[b + 20] * q.y,
                       Luts[b + 21] + Luts[b + 22] * q.x + Luts[b + 23] * q.y);
      s *= clamp(gain, vec3(0.1), vec3(10.0));
    }
    return c + (s - c) * w;
  }
  return c;
}

float VignetteGain(float u, float v, float aspect, float lum) {
  float x = abs((u - 0.5) * 2.0), y = abs((v - 0.5) * 2.0);
  if (VigRound > 0.0) {
    if (aspect >= 1.0) x = x * (1.0 + (aspect - 1.0) * VigRound);
    else y = y * (1.0 + (1.0 / aspect - 1.0) * VigRound);
  }
  float p = VigRound < 0.0 ? 2.0 - 6.0 * VigRound : 2.0;
  float dist = p == 2.0 ? sqrt(x * x + y * y) : pow(pow(x, p) + pow(y, p), 1.0 / p);
  float c0 = 0.5 + 0.9 * VigMid;
  float w = 0.05 + VigFeather;
  float t = sstep(c0 - w / 2.0, c0 + w / 2.0, dist);
  if (VigAmount < 0.0 && VigHigh > 0.0) t = t * (1.0 - VigHigh * sstep(0.5, 1.0, lum));
  return exp2(2.0 * VigAmount * t);
}

float SrgbEncode(float d) { return d <= 0.0031308 ? 12.92 * d : 1.055 * pow(d, 1.0 / 2.4) - 0.055; }

void main() {
  int X = int(gl_FragCoord.x), Yr = int(gl_FragCoord.y);
  if (X < ColStart || X >= ColEnd || Yr < RowStart || Yr >= RowEnd) { FragColor = Back; return; }
  float nx = (float(X) + 0.5 - OriginX) / Zoom;
  float ny = (float(Yr) + 0.5 - OriginY) / Zoom;
  float ux = nx / OutW, uy = ny / OutH;
  if (GeoOn != 0) {
    float cx = GeoCropL + nx, cy = GeoCropT + ny;
    float un = (cx - GeoHW) / GeoHW, vn = (cy - GeoHH) / GeoHH;
    float w = 1.0 - GeoB * un - GeoA * vn;
    if (abs(w) < 1e-6) w = 1e-6;
    float px = un / w * GeoHW, py = vn / w * GeoHH;
    float ox = px * GeoCos + py * GeoSin + GeoHW;
    float oy = -px * GeoSin + py * GeoCos + GeoHH;
    if (GeoFlipH != 0) ox = GeoOW - ox;
    if (GeoFlipV != 0) oy = GeoOH - oy;
    float gx = ox, gy = oy;
    if (GeoRot == 1) { gx = oy; gy = GeoSH - ox; }
    else if (GeoRot == 2) { gx = GeoSW - ox; gy = GeoSH - oy; }
    else if (GeoRot == 3) { gx = GeoSW - oy; gy = ox; }
    nx = gx; ny = gy;
    if (LensOn != 0 && LensDist >= 0) {
      vec2 ctr = vec2(LensCX, LensCY);
      vec2 d = (vec2(nx, ny) - ctr) / LensZoom;
      float k = LensAt(LensDist, length(d) / LensNorm);
      vec2 q = ctr + d * k;
      nx = q.x; ny = q.y;
    }
    // The source test comes after the lens, where the sample is really taken.
    if (!(nx >= -0.5 && ny >= -0.5 && nx <= GeoSW + 0.5 && ny <= GeoSH + 0.5)) { FragColor = Back; return; }
  }
  vec3 c = ReadSource(vec2(nx, ny));
  if (SpotCount > 0) c = ApplySpots(vec2(nx, ny), c);
  if (HasLook != 0) c = ProcessAt(nx, ny, c);
  if (VigOn != 0) c *= VignetteGain(ux, uy, OutW / max(OutH, 1.0), EncodeLum(max(0.0, Y(c))));
  vec3 d = clamp(vec3(dot(M0.xyz, c), dot(M1.xyz, c), dot(M2.xyz, c)), 0.0, 1.0);
  vec3 e = vec3(SrgbEncode(d.r), SrgbEncode(d.g), SrgbEncode(d.b));
  if (DisplayLut >= 0)
    e = vec3(LutAt(DisplayLut, e.r), LutAt(DisplayLut + 4097, e.g), LutAt(DisplayLut + 8194, e.b));
  FragColor = vec4(e, 1.0);
}
)GLSL";

// Gives a failed stage the same prefix that BuildViewProgram puts on a failed link, so both kinds
// of failure read alike to its caller.
unsigned Compile(GLenum kind, const std::string& text, std::string& error) {
  const unsigned s = CompileShaderStage(kind, text, error);
  // The log is written only on failure, so after a success error still holds whatever the caller
  // had in it.
  if (s == 0) error = "shader: " + error;
  return s;
}

}  // namespace

// Judge success by the returned name, not by log, which a success leaves untouched. A nonzero
// shader belongs to the caller, who has to delete it; after a failure there is nothing to free.
unsigned CompileShaderStage(unsigned kind, const std::string& text, std::string& log) {
  const GLuint s = glCreateShader(kind);
  // Without a shader object there is no info log to fetch, so a fixed text is given instead.
  if (s == 0) {
    log = "cannot create";
    return 0;
  }
  const char* p = text.c_str();
  // GL copies the text during this call, so p need not outlive it. The null length array makes GL
  // read up to the terminating zero.
  glShaderSource(s, 1, &p, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  // glCompileShader returns nothing, so the result has to be queried. Since ok starts at 0, a
  // query that writes nothing counts as a failure.
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    // The size of 600 passed below includes the terminating zero, so at most 599 characters
    // arrive. The zeroed array is still a valid empty string if GL writes nothing.
    char text600[601] = {};
    glGetShaderInfoLog(s, 600, nullptr, text600);
    log = text600;
    // The info log belongs to the shader object, so it has to be copied out before this delete.
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// The source needs a draw of three vertices: ids 0, 1 and 2 give the corners (-1, 1), (3, 1) and
// (-1, -3), which enclose the whole -1 to 1 square. The pointer is to a string literal and must
// not be freed.
const char* ViewVertexSource() { return kVertex; }

// The order is fixed: kHead opens with the #version line, which must come first, and declares the
// buffers and helpers that the look stages use; kFrame comes last because its main calls ProcessAt
// from those stages. The curve helpers in kHead keep highlights above 1 on a straight line, so
// EncodeLum(2.0) is 1.44 and DecodeLum(1.44) is 2.0 again. LutAt reads tables of 4097 entries,
// hence the steps of 4097 and 8194 between colour channels; 0.5 reads entry 2048.
std::string ViewFragmentSource() { return std::string(kHead) + ViewLookStagesSource() + kFrame; }

// Each exit deletes the stages made so far, so a failed build leaves no shader objects behind. On
// success the program belongs to the caller, and error is not cleared.
unsigned BuildViewProgram(std::string& error) {
  const GLuint vs = Compile(GL_VERTEX_SHADER, kVertex, error);
  if (vs == 0) return 0;
  const GLuint fs = Compile(GL_FRAGMENT_SHADER, ViewFragmentSource(), error);
  if (fs == 0) {
    // The vertex stage has already compiled, and this early exit skips the deletes further down.
    glDeleteShader(vs);
    return 0;
  }
  const GLuint prog = LinkShaderProgram(vs, fs, error);
  // Both stages are already detached, so these deletes release them at once, whether or not the
  // link worked. A linked program keeps its own executable and no longer needs them.
  glDeleteShader(vs);
  glDeleteShader(fs);
  // LinkShaderProgram returns the bare log, and this path does not go through Compile, so the
  // prefix is added here.
  if (prog == 0) error = "shader: " + error;
  return prog;
}

// Like CompileShaderStage, it writes log only on failure and gives ownership of a nonzero result
// to the caller.
unsigned LinkShaderProgram(unsigned vs, unsigned fs, std::string& log) {
  const GLuint prog = glCreateProgram();
  glAttachShader(prog, vs);
  glAttachShader(prog, fs);
  glLinkProgram(prog);
  // A shader that is still attached is only marked by glDeleteShader and lives as long as the
  // program. Detaching does not change the linked executable, and doing it before the status check
  // leaves the stages free on both outcomes.
  glDetachShader(prog, vs);
  glDetachShader(prog, fs);
  GLint ok = 0;
  glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  // Stages that compile on their own can still fail together, because linking checks the interface
  // between them and their combined resource use.
  if (!ok) {
    char text600[601] = {};
    glGetProgramInfoLog(prog, 600, nullptr, text600);
    log = text600;
    // As with a shader, the log goes away with the object, so it is copied first.
    glDeleteProgram(prog);
    return 0;
  }
  return prog;
}

}  // namespace orvid
