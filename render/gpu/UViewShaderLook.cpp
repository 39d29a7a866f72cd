/*
 * Supplies the middle piece of the fragment shader, entered through ProcessAt for each pixel when
 * HasLook is set. The text cannot compile alone: it uses the View block, the storage buffers and
 * helpers such as EncodeLum and LutAt from the piece before it. ProcessAt measures luminance, hue
 * and saturation before a look touches the colour, so masks select on the unadjusted pixel. Each
 * mask then blends its look over the result so far, which makes mask order matter. Inside
 * ApplyLook, flag bits switch stages on, and each stage takes the colour the previous one left.
 */
#include "render/gpu/UViewShader.h"

namespace orvid {

namespace {

// The develop look per pixel, as the CPU look computes it: global look, masked local looks, the
// mask overlay and red eye. Hue wraps with floor (mod), never a truncating remainder, so negative
// hues land in 0..360; the grain hash wraps in 32-bit unsigned arithmetic.
constexpr const char* kLook = R"GLSL(
vec3 ApplyLuma(int off, vec3 c) {
  float y = Y(c), y2, k;
  if (y > 1e-6) {
    y2 = DecodeLum(LutAt(off, EncodeLum(y)));
    k = min(y2 / y, 64.0);
  } else {
    y2 = DecodeLum(LutAt(off, 0.0));
    k = 0.0;
  }
  return c * k + (y2 - y * k);
}
float ChannelAt(int off, float v) { return DecodeLum(LutAt(off, EncodeLum(max(v, 0.0)))); }

vec3 RgbToHsv(vec3 c) {
  float mx = max(c.r, max(c.g, c.b)), mn = min(c.r, min(c.g, c.b)), d = mx - mn;
  float s = mx <= 0.0 ? 0.0 : d / mx;
  float h = 0.0;
  if (d > 1e-12) {
    if (mx == c.r) h = 60.0 * ((c.g - c.b) / d);
    else if (mx == c.g) h = 60.0 * (2.0 + (c.b - c.r) / d);
    else h = 60.0 * (4.0 + (c.r - c.g) / d);
    if (h < 0.0) h += 360.0;
  }
  return vec3(h, s, mx);
}
vec3 HsvToRgb(float h, float s, float v) {
  h = h - 360.0 * floor(h / 360.0);
  float hh = h / 60.0;
  int i = int(floor(hh));
  float f = hh - float(i);
  float p = v * (1.0 - s), q = v * (1.0 - s * f), t = v * (1.0 - s * (1.0 - f));
  if (i == 0) return vec3(v, t, p);
  if (i == 1) return vec3(q, v, p);
  if (i == 2) return vec3(p, v, t);
  if (i == 3) return vec3(p, q, v);
  if (i == 4) return vec3(t, p, v);
  return vec3(v, p, q);
}
vec3 SrgbPerceptual(vec3 c) {
  return vec3(EncodeLum(max(dot(WS0.xyz, c), 0.0)), EncodeLum(max(dot(WS1.xyz, c), 0.0)),
              EncodeLum(max(dot(WS2.xyz, c), 0.0)));
}

const float kBandHue[8] = float[8](0.0, 30.0, 60.0, 120.0, 180.0, 240.0, 275.0, 320.0);
vec3 MixerStage(int off, vec3 c) {
  vec3 hsv = RgbToHsv(SrgbPerceptual(c));
  float h = hsv.x, s = hsv.y, v = hsv.z;
  if (s < 0.01 || v <= 0.0) return c;
  int k = 0;
  for (int i = 0; i < 8; ++i)
    if (kBandHue[i] <= h) k = i;
  int k2 = (k + 1) % 8;
  float next = k == 7 ? 360.0 : kBandHue[k + 1];
  float t = smooth1((h - kBandHue[k]) / (next - kBandHue[k]));
  float dh = (1.0 - t) * Luts[off + 3 * k] + t * Luts[off + 3 * k2];
  float ds = (1.0 - t) * Luts[off + 3 * k + 1] + t * Luts[off + 3 * k2 + 1];
  float dl = (1.0 - t) * Luts[off + 3 * k + 2] + t * Luts[off + 3 * k2 + 2];
  if (dh == 0.0 && ds == 0.0 && dl == 0.0) return c;
  float fade = sstep(0.02, 0.25, s);
  h = h + dh * fade;
  s = clamp(s * (1.0 + ds), 0.0, 1.0);
  v = v * (1.0 + dl * fade);
  vec3 e = HsvToRgb(h, s, v);
  vec3 lin = vec3(DecodeLum(e.r), DecodeLum(e.g), DecodeLum(e.b));
  return vec3(dot(IM0.xyz, lin), dot(IM1.xyz, lin), dot(IM2.xyz, lin));
}

vec3 GradeStage(int off, vec3 c) {
  c = max(c, vec3(0.0));
  float lv = EncodeLum(Y(c));
  float lo0 = Luts[off], lo1 = Luts[off + 1], hi0 = Luts[off + 2], hi1 = Luts[off + 3];
  float sh = lv < lo0 ? 1.0 : (lv > lo1 ? 0.0 : 1.0 - smooth1((lv - lo0) / (lo1 - lo0)));
  float hi = lv < hi0 ? 0.0 : (lv > hi1 ? 1.0 : smooth1((lv - hi0) / (hi1 - hi0)));
  float mi;
  if (sh + hi > 1.0) {
    float sum = sh + hi;
    sh /= sum;
    hi /= sum;
    mi = 0.0;
  } else {
    mi = 1.0 - sh - hi;
  }
  float shift = sh * Luts[off + 4] + mi * Luts[off + 5] + hi * Luts[off + 6] + Luts[off + 7];
  vec3 o;
  for (int j = 0; j < 3; ++j) {
    float e = EncodeLum(c[j]) + shift + sh * Luts[off + 8 + j] + mi * Luts[off + 11 + j] + hi * Luts[off + 14 + j] +
              Luts[off + 17 + j];
    o[j] = DecodeLum(e);
  }
  return o;
}

float GrainHash(int ix, int iy) {
  uint h = uint(ix) * 374761393u + uint(iy) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h = h ^ (h >> 16);
  return float(h & 0xFFFFFFu) / 8388607.5 - 1.0;
}
vec3 GrainStage(int off, vec3 c, float x, float y) {
  float amp = Luts[off], cell = Luts[off + 1];
  float y0 = Y(c);
  if (y0 <= 1e-5 || amp <= 0.0) return c;
  float scale = min(1.0, cell * Zoom);
  vec2 g = vec2(x / cell, y / cell);
  vec2 fl = floor(g);
  int ix = int(fl.x), iy = int(fl.y);
  float fx = smooth1(g.x - fl.x), fy = smooth1(g.y - fl.y);
  float n = mix(mix(GrainHash(ix, iy), GrainHash(ix + 1, iy), fx), mix(GrainHash(ix, iy + 1), GrainHash(ix + 1, iy + 1), fx), fy);
  float v = EncodeLum(y0);
  float w = 0.3 + 2.8 * v * (1.0 - v);
  float v2 = max(v + amp * scale * n * w, 0.0);
  return c * (DecodeLum(v2) / y0);
}

vec3 ApplyLook(int li, vec3 c, float x, float y) {
  LookCfg L = Looks[li];
  if ((L.flags & 1) != 0) c *= vec3(L.gr, L.gg, L.gb);
  if ((L.flags & 2) != 0) c = ApplyLuma(L.toneOff, c);
  if ((L.flags & 4) != 0) {
    float yy = Y(c);
    float mx = max(c.r, max(c.g, c.b)), mn = min(c.r, min(c.g, c.b));
    float ls = mx > 1e-6 ? (mx - mn) / mx : 0.0;
    float k = max(0.0, 1.0 + L.sat + L.vib * (1.0 - ls));
    c = yy + (c - yy) * k;
  }
  if ((L.flags & 8) != 0) c = ApplyLuma(L.lumaOff, c);
  if ((L.flags & 16) != 0)
    c = vec3(ChannelAt(L.chanOff, c.r), ChannelAt(L.chanOff + 4097, c.g), ChannelAt(L.chanOff + 8194, c.b));
  if ((L.flags & 32) != 0) c = MixerStage(L.mixOff, c);
  if ((L.flags & 64) != 0) c = GradeStage(L.gradeOff, c);
  if ((L.flags & 128) != 0) c = GrainStage(L.grainOff, c, x, y);
  return c;
}

float MapAt(int off, int w, int h, int col, int row) {
  return MapData[off + clamp(row, 0, h - 1) * w + clamp(col, 0, w - 1)];
}

float ComponentValue(CompCfg k, float x, float y, float lum, float hue, float sat) {
  if (k.kind == 0) {
    if (k.b.x == 0.0) return 0.0;
    float t = ((x - k.a.x) * k.a.z + (y - k.a.y) * k.a.w) * k.b.x;
    if (t <= 0.0) return 1.0;
    if (t >= 1.0) return 0.0;
    return smooth1(1.0 - t);
  }
  if (k.kind == 1) {
    float lx = ((x - k.a.x) * k.a.z + (y - k.a.y) * k.a.w) * k.b.x;
    float ly = (-(x - k.a.x) * k.a.w + (y - k.a.y) * k.a.z) * k.b.y;
    float dd = sqrt(lx * lx + ly * ly);
    float inner = k.b.z;
    if (dd <= inner) return 1.0;
    if (dd >= 1.0) return 0.0;
    return smooth1(1.0 - (dd - inner) / (1.0 - inner));
  }
  if (k.kind == 2) {
    float lo = k.a.x, hi = k.a.y, fall = k.a.z;
    float rise = (lo <= 0.0 || lum >= lo) ? 1.0 : (lum <= lo - fall ? 0.0 : smooth1((lum - (lo - fall)) / fall));
    float drop = (hi >= 0.999 || lum <= hi) ? 1.0 : (lum >= hi + fall ? 0.0 : 1.0 - smooth1((lum - hi) / fall));
    return rise * drop;
  }
  if (k.kind == 4) {
    float dist = abs(hue - k.a.x);
    dist = dist - 360.0 * floor(dist / 360.0);
    if (dist > 180.0) dist = 360.0 - dist;
    float range = k.a.y, fall = k.a.z, minSat = k.a.w;
    float v = dist <= range ? 1.0 : (dist >= range + fall ? 0.0 : 1.0 - smooth1((dist - range) / fall));
    if (minSat > 0.0 && sat < minSat + 0.1) v = sat <= minSat ? 0.0 : v * smooth1((sat - minSat) / 0.1);
    return v;
  }
  int w = int(k.a.z), h = int(k.a.w), off = int(k.b.x);
  float fx = x * k.a.x - 0.5, fy = y * k.a.y - 0.5;
  float mxf = floor(fx), myf = floor(fy);
  int mx = int(mxf), my = int(myf);
  if (mx + 1 < 0 || my + 1 < 0 || mx >= w || my >= h) return 0.0;
  float tx = fx - mxf, ty = fy - myf;
  float top = mix(MapAt(off, w, h, mx, my), MapAt(off, w, h, mx + 1, my), tx);
  float bottom = mix(MapAt(off, w, h, mx, my + 1), MapAt(off, w, h, mx + 1, my + 1), tx);
  return mix(top, bottom, ty);
}

float MaskStrength(MaskCfg m, float x, float y, float lum, float hue, float sat) {
  if (m.compCount <= 0) return 0.0;
  float acc = 0.0;
  for (int i = 0; i < m.compCount; ++i) {
    CompCfg k = Comps[m.compFirst + i];
    float v = ComponentValue(k, x, y, lum, hue, sat);
    if (i == 0) acc = v;
    else if (k.op == 0) acc = acc + v - acc * v;
    else if (k.op == 1) acc = acc * (1.0 - v);
    else acc = acc * v;
  }
  if ((m.flags & 1) != 0) acc = 1.0 - acc;
  return acc * m.density;
}

vec3 ProcessAt(float x, float y, vec3 c) {
  float lum = 0.5, hue = 0.0, sat = 0.0;
  if (NeedsLum != 0) lum = EncodeLum(max(Y(c), 0.0));
  if (NeedsColor != 0) {
    vec3 hsv = RgbToHsv(SrgbPerceptual(c));
    hue = hsv.x;
    sat = hsv.y;
  }
  if (GlobalLook >= 0) c = ApplyLook(GlobalLook, c, x, y);
  for (int mi = 0; mi < MaskCount; ++mi) {
    MaskCfg m = Masks[mi];
    float s = MaskStrength(m, x, y, lum, hue, sat);
    if (s <= 0.001) continue;
    if (m.lookIndex >= 0) c = c + (ApplyLook(m.lookIndex, c, x, y) - c) * s;
    if ((m.flags & 2) != 0) {
      c.r = c.r + (1.0 - c.r) * 0.4 * s;
      c.g = c.g * (1.0 - 0.4 * s);
      c.b = c.b * (1.0 - 0.4 * s);
    }
  }
  for (int ri = 0; ri < RedEyeCount; ++ri) {
    int o = RedEyeOffset + 4 * ri;
    float dd = length(vec2(x, y) - vec2(Luts[o], Luts[o + 1])) * Luts[o + 2];
    if (dd >= 1.4) continue;
    float w = 1.0 - sstep(1.0, 1.4, dd);
    float red = sstep(1.25, 2.2, c.r / (max(c.g, c.b) + 1e-5)) * sstep(0.002, 0.02, c.r);
    float k = w * red * Luts[o + 3];
    if (k <= 0.0) continue;
    float grey = max((dot(WS1.xyz, c) + dot(WS2.xyz, c)) * 0.5, 0.0);
    c = (c + (vec3(grey) - c) * k) * (1.0 - 0.5 * k);
  }
  return c;
}
)GLSL";

}  // namespace

// Returns a string literal, so the pointer stays valid and must not be freed. In MaskStrength the
// first component sets the strength and its op is ignored; with 0.8 so far and a next value of
// 0.25, op 0 gives 0.85, op 1 gives 0.6 and other values give 0.2. MixerStage blends the two bands
// around a hue: 45 lies halfway between 30 and 60 and takes half of each, while 350 lies between
// 320 and 360 and blends band 7 with band 0. Near-grey pixels, below saturation 0.01, pass
// unchanged because their hue is unreliable.
const char* ViewLookStagesSource() { return kLook; }

}  // namespace orvid
