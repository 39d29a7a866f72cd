/*
 * Turns a text or a picture file into one mark and blends it into an export picture in place, once
 * or as a staggered pattern. ApplyWatermark leads: MakeTextMark or MakePictureMark fills a TMark,
 * the mark's alpha is blurred into a shadow when one is wanted, and Stamp is called for each
 * position. The mark is complete before the first Stamp, since a failure after that would leave a
 * half-marked picture. Both blends clip to the bitmap, so positions may lie partly or wholly
 * outside it.
 */
#include "export/UWatermark.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/UText.h"

namespace orvid {

namespace {

// Bounds the work of tiling: a tiny mark on a large picture would otherwise give a very long list.
constexpr std::size_t kMaxCopies = 600;

// Halves to even, as every rounding of the watermark.
inline long RoundHalfEven(double v) { return std::lrint(v); }

// Rounds before clamping, so 254.5 gives 254 (half to even) and 255.5 gives 256, cut to 255.
inline std::uint8_t ClampByte(double v) {
  const long r = RoundHalfEven(v);
  return static_cast<std::uint8_t>(std::clamp<long>(r, 0, 255));
}

inline std::uint16_t ClampWord(double v) {
  const long r = RoundHalfEven(v);
  return static_cast<std::uint16_t>(std::clamp<long>(r, 0, 65535));
}

// 16-bit pictures keep their words little-endian.
inline std::uint16_t GetWord(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline void PutWord(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Negative sides count as 0, and the product is taken in size_t so that large sides do not
// overflow an int.
std::size_t Area(int w, int h) {
  return static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0));
}

// The columns and rows of a w x h mark at (x, y) that fall inside the bitmap.
struct TClip {
  // Half-open ranges in the mark's own coordinates, not the bitmap's: the blends add x and y to
  // reach the picture.
  int X0 = 0, X1 = 0, Y0 = 0, Y1 = 0;
  bool Empty() const { return X0 >= X1 || Y0 >= Y1; }
};

// A mark 100 wide at x = -30 on a bitmap 50 wide keeps columns 30 to 79: X0 = 30, X1 = min(100, 50
// + 30) = 80. The subtraction is done in 64 bits because a strongly negative x could overflow an
// int.
TClip ClipTo(const TExportBitmap& b, int w, int h, int x, int y) {
  TClip c;
  c.X0 = std::max(0, -x);
  c.Y0 = std::max(0, -y);
  c.X1 = static_cast<int>(std::min<std::int64_t>(w, std::int64_t{b.Width} - x));
  c.Y1 = static_cast<int>(std::min<std::int64_t>(h, std::int64_t{b.Height} - y));
  return c;
}

// Everything a stamp needs, made before the first pixel of the picture changes.
struct TMark {
  // The size after turning, shared by Mask, Picture and Shadow; the blends index all three with
  // it.
  int W = 0, H = 0;
  bool IsPicture = false;
  // For a picture it is filled only when a shadow is wanted, as the input of the blur.
  std::vector<std::uint8_t> Mask;     // text: its alpha
  std::vector<std::uint8_t> Picture;  // picture: premultiplied RGBA
  std::vector<std::uint8_t> Shadow;   // empty without a shadow
};

// The longer side becomes z and the other follows in proportion, at least 1: a 300 x 200 file at z
// = 120 gives 120 x 80. False means there is nothing to stamp.
bool MakePictureMark(const TWatermarkSettings& m, int z, double angle, TMark& mark) {
  const TRgbaPicture p = DecodeImageCached(m.ImagePath);
  if (p.IsEmpty()) return false;
  int w, h;
  if (p.Width < p.Height) {
    h = z;
    w = static_cast<int>(std::max(1L, RoundHalfEven(static_cast<double>(p.Width) * z / p.Height)));
  } else {
    w = z;
    h = static_cast<int>(std::max(1L, RoundHalfEven(static_cast<double>(p.Height) * z / p.Width)));
  }
  // Needed even when the size stays the same, because this step also premultiplies the colours,
  // which the turning and BlendRgba rely on.
  std::vector<std::uint8_t> pic = ResizeRgba(p.Pixels, p.Width, p.Height, w, h);
  if (angle != 0) {
    // Each plane turns on its own; the turned planes are woven together again.
    std::vector<std::uint8_t> turned[4];
    int nw = 0, nh = 0;
    for (int c = 0; c < 4; ++c) {
      // Interpolating the planes separately is right only because they are premultiplied: colour
      // and alpha fade together towards the corners. All four calls get the same size and angle,
      // so they agree on nw and nh.
      std::vector<std::uint8_t> plane(Area(w, h));
      for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = pic[4 * i + static_cast<std::size_t>(c)];
      turned[c] = RotateMask(plane, w, h, angle, nw, nh);
    }
    pic.assign(Area(nw, nh) * 4, 0);
    for (std::size_t i = 0; i < Area(nw, nh); ++i)
      for (int c = 0; c < 4; ++c) pic[4 * i + static_cast<std::size_t>(c)] = turned[c][i];
    w = nw;
    h = nh;
  }
  mark.IsPicture = true;
  mark.W = w;
  mark.H = h;
  mark.Picture = std::move(pic);
  if (m.Shadow) {
    // Taken after the turn, so the shadow has the outline of the turned picture. It reads
    // mark.Picture because pic has been moved from.
    mark.Mask.resize(Area(w, h));
    for (std::size_t i = 0; i < mark.Mask.size(); ++i) mark.Mask[i] = mark.Picture[4 * i + 3];
  }
  return true;
}

bool MakeTextMark(const TWatermarkSettings& m, int z, double angle, const TTextRasterizer& rasterizer, TMark& mark) {
  if (!rasterizer || Trim(m.Text).empty()) return false;
  std::int32_t w = 0, h = 0;
  std::vector<std::uint8_t> mask = rasterizer(m.Text, m.FontName, m.Bold, m.Italic, z, w, h);
  // RotateMask reads width x height bytes without checking, so a mask shorter than its stated size
  // is refused here.
  if (mask.empty() || w <= 0 || h <= 0 || mask.size() < Area(w, h)) return false;
  int nw = 0, nh = 0;
  mark.Mask = RotateMask(mask, w, h, angle, nw, nh);
  mark.W = nw;
  mark.H = nh;
  return true;
}

// The shadow goes first so that the mark covers it. Both use the same corner; the shadow shows
// only where the blur spreads past the mark's shape. The colour counts for a text only.
void Stamp(TExportBitmap& b, const TMark& mark, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t bl,
           double o) {
  if (!mark.Shadow.empty()) BlendMask(b, mark.Shadow, mark.W, mark.H, x, y, 0, 0, 0, 0.75 * o);
  if (mark.IsPicture)
    BlendRgba(b, mark.Picture, mark.W, mark.H, x, y, o);
  else
    BlendMask(b, mark.Mask, mark.W, mark.H, x, y, r, g, bl, o);
}

}  // namespace

// With 6000 x 4000 and 5 percent the size is 200; with 100 x 100 it would be 5 and becomes 8.
int WatermarkSize(int width, int height, double sizePct) {
  const int s = std::min(width, height);
  return static_cast<int>(std::max(8L, RoundHalfEven(sizePct / 100.0 * s)));
}

double DirectionAngle(TWatermarkDirection direction) {
  switch (direction) {
    case wdVertical: return 90;
    case wdDiagonalUp: return 45;
    case wdDiagonalDown: return -45;
    case wdHorizontal:
    default: return 0;
  }
}

// Returns a copy for 0, moves whole bytes for 90, and otherwise samples bilinearly into a larger
// box that holds the turned mask. The out sizes are set on every path, and the caller must use
// them in place of the old ones.
std::vector<std::uint8_t> RotateMask(const std::vector<std::uint8_t>& mask, int width, int height, double angle,
                                     int& outWidth, int& outHeight) {
  const int w = width, h = height;
  if (std::fabs(angle) < 1e-9) {
    outWidth = w;
    outHeight = h;
    return mask;
  }
  if (std::fabs(angle - 90) < 1e-9) {
    // A quarter counter-clockwise: text reads from bottom to top.
    outWidth = h;
    outHeight = w;
    // Source column j becomes row w - 1 - j and source row i becomes column i. In a 3 x 2 mask the
    // top right pixel lands top left and the top left one bottom left. Nothing is interpolated, so
    // the bytes stay exact.
    std::vector<std::uint8_t> out(Area(h, w));
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j)
        out[static_cast<std::size_t>(w - 1 - j) * static_cast<std::size_t>(h) + static_cast<std::size_t>(i)] =
            mask[static_cast<std::size_t>(i) * static_cast<std::size_t>(w) + static_cast<std::size_t>(j)];
    return out;
  }
  const double a = angle * std::numbers::pi / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  // The bounding box of the turned rectangle, with one pixel to spare: 100 x 20 at 45 degrees
  // needs 84.85 each way, so 85 + 1 = 86.
  const int nw = static_cast<int>(std::ceil(std::fabs(w * c) + std::fabs(h * s))) + 1;
  const int nh = static_cast<int>(std::ceil(std::fabs(w * s) + std::fabs(h * c))) + 1;
  outWidth = nw;
  outHeight = nh;
  std::vector<std::uint8_t> out(Area(nw, nh), 0);
  // Outside the mask counts as transparent, which gives the turned edges their soft step.
  auto at = [&](int x, int y) -> double {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return mask[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
  };
  for (int i = 0; i < nh; ++i) {
    for (int j = 0; j < nw; ++j) {
      // Works backwards from each output pixel to its source point, so no output pixel is missed.
      // Offsets run from the centres of both boxes, and the halves address pixel centres. At 45
      // degrees a step right and up (dx = 1, dy = -1) is 1.41 to the right in the source, hence a
      // baseline that rises.
      const double dx = j + 0.5 - nw / 2.0;
      const double dy = i + 0.5 - nh / 2.0;
      const double sx = dx * c - dy * s + w / 2.0 - 0.5;
      const double sy = dx * s + dy * c + h / 2.0 - 0.5;
      const double fx = std::floor(sx), fy = std::floor(sy);
      // -1 is still let through: such a point lies between the transparent outside and the first
      // row or column and takes part of its value.
      if (fx < -1 || fy < -1 || fx >= w || fy >= h) continue;
      const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
      const double tx = sx - fx, ty = sy - fy;
      const double top = at(x0, y0) * (1 - tx) + at(x0 + 1, y0) * tx;
      const double bottom = at(x0, y0 + 1) * (1 - tx) + at(x0 + 1, y0 + 1) * tx;
      out[static_cast<std::size_t>(i) * static_cast<std::size_t>(nw) + static_cast<std::size_t>(j)] =
          ClampByte(top * (1 - ty) + bottom * ty);
    }
  }
  return out;
}

// The result has the mask's size, so a shadow cannot reach beyond the mark's box. The columns pass
// reads the finished rows pass, kept in floats so that rounding happens once, at the end.
std::vector<std::uint8_t> ShadowBlur(const std::vector<std::uint8_t>& mask, int width, int height, int radius) {
  if (radius <= 0) return mask;
  const int w = width, h = height, r = radius;
  // The divisor stays 2 r + 1 even where the window is cut at the border, as if zeros lay outside;
  // that is what fades the edges.
  const float n = static_cast<float>(2 * r + 1);
  std::vector<float> across(Area(w, h));
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = mask.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    for (int x = 0; x < w; ++x) {
      float sum = 0;
      for (int k = std::max(0, x - r); k <= std::min(w - 1, x + r); ++k) sum += row[k];
      across[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] = sum / n;
    }
  }
  std::vector<std::uint8_t> out(Area(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float sum = 0;
      for (int k = std::max(0, y - r); k <= std::min(h - 1, y + r); ++k)
        sum += across[static_cast<std::size_t>(k) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
      // The gain makes up for the thinning of narrow strokes: with r = 1 a vertical line one pixel
      // wide at 255 falls to 85 and comes back to 204. Solid areas exceed 255 and are clamped.
      out[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
          ClampByte(sum / n * 2.4f);
    }
  return out;
}

// The enum's value is read as a 3 x 3 grid, row by row from the top left, so its order must not
// change: 5 is the right column of the middle row. In a picture 1000 wide, a mark of 200 with
// margin 30 goes to x = 30, 400 or 770. A mark larger than the picture can get a negative offset,
// which the blends clip.
void PlaceOffset(TWatermarkPlace place, int pictureWidth, int pictureHeight, int markWidth, int markHeight, int margin,
                 int& outX, int& outY) {
  const int column = static_cast<int>(place) % 3;
  const int row = static_cast<int>(place) / 3;
  outX = column == 0 ? margin : column == 1 ? (pictureWidth - markWidth) / 2 : pictureWidth - markWidth - margin;
  outY = row == 0 ? margin : row == 1 ? (pictureHeight - markHeight) / 2 : pictureHeight - markHeight - margin;
}

// The gaps come from the mark's longer side: a 200 x 40 mark steps 300 across and 90 down. The
// first copy starts half outside, at (-100, -20).
std::vector<std::pair<int, int>> TileOffsets(int pictureWidth, int pictureHeight, int markWidth, int markHeight) {
  std::vector<std::pair<int, int>> out;
  const int u = std::max(markWidth, markHeight);
  const int stepX = markWidth + u / 2;
  const int stepY = markHeight + (u / 2) / 2;
  // A step of 0 or less would keep the loops below from ending.
  if (stepX <= 0 || stepY <= 0) return out;
  int row = 0;
  for (int y = -(markHeight / 2); y < pictureHeight; y += stepY, ++row) {
    int x = -(markWidth / 2);
    // Every second row is shifted left by half a step, which staggers the copies; shifting left
    // leaves no hole at the row's start.
    if (row % 2 == 1) x -= stepX / 2;
    for (; x < pictureWidth; x += stepX) {
      out.emplace_back(x, y);
      // Rows are filled from the top, so a list cut at the limit covers the upper part of the
      // picture.
      if (out.size() >= kMaxCopies) return out;
    }
  }
  return out;
}

std::vector<std::uint8_t> ResizeRgba(const std::vector<std::uint8_t>& picture, int width, int height, int newWidth,
                                     int newHeight) {
  const int pw = width, ph = height, nw = newWidth, nh = newHeight;
  // Colours are weighted by alpha before averaging; otherwise the hidden colour of transparent
  // pixels would bleed into the edges.
  std::vector<float> pre(Area(pw, ph) * 4);
  for (std::size_t i = 0; i < Area(pw, ph); ++i) {
    const float a = picture[4 * i + 3] / 255.0f;
    for (int c = 0; c < 3; ++c) pre[4 * i + c] = picture[4 * i + c] * a;
    pre[4 * i + 3] = picture[4 * i + 3];
  }
  auto px = [&](int x, int y) {
    return pre.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(pw) + static_cast<std::size_t>(x)) * 4;
  };
  std::vector<std::uint8_t> out(Area(nw, nh) * 4);
  // Blocks need both sides to shrink or stay; if either grows, the whole picture is sampled
  // bilinearly. At equal size each block is one pixel.
  const bool shrink = nw <= pw && nh <= ph;
  for (int y = 0; y < nh; ++y) {
    for (int x = 0; x < nw; ++x) {
      float v[4] = {0, 0, 0, 0};
      if (shrink) {
        // Neighbouring blocks meet without gap or overlap: 5 columns to 2 gives 0 to 1 and 2 to 4.
        // The products are 64-bit because x * pw can pass an int.
        const int x0 = static_cast<int>(std::int64_t{x} * pw / nw);
        const int x1 = std::min(pw, std::max(static_cast<int>(std::int64_t{x + 1} * pw / nw), x0 + 1));
        const int y0 = static_cast<int>(std::int64_t{y} * ph / nh);
        const int y1 = std::min(ph, std::max(static_cast<int>(std::int64_t{y + 1} * ph / nh), y0 + 1));
        for (int yy = y0; yy < y1; ++yy)
          for (int xx = x0; xx < x1; ++xx)
            for (int c = 0; c < 4; ++c) v[c] += px(xx, yy)[c];
        const float n = static_cast<float>((x1 - x0) * (y1 - y0));
        for (float& c : v) c /= n;
      } else {
        // Aligns pixel centres: from 2 columns to 4, output 0 lies at source -0.25.
        const double sx = (x + 0.5) * pw / nw - 0.5;
        const double sy = (y + 0.5) * ph / nh - 0.5;
        const double fx = std::floor(sx), fy = std::floor(sy);
        const float tx = static_cast<float>(sx - fx), ty = static_cast<float>(sy - fy);
        // Clamping both neighbours repeats the border pixel, so at -0.25 both are column 0 and the
        // edge does not fade.
        const int xa = std::clamp(static_cast<int>(fx), 0, pw - 1),
                  xb = std::clamp(static_cast<int>(fx) + 1, 0, pw - 1);
        const int ya = std::clamp(static_cast<int>(fy), 0, ph - 1),
                  yb = std::clamp(static_cast<int>(fy) + 1, 0, ph - 1);
        for (int c = 0; c < 4; ++c) {
          const float top = px(xa, ya)[c] * (1 - tx) + px(xb, ya)[c] * tx;
          const float bottom = px(xa, yb)[c] * (1 - tx) + px(xb, yb)[c] * tx;
          v[c] = top * (1 - ty) + bottom * ty;
        }
      }
      std::uint8_t* o =
          out.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(nw) + static_cast<std::size_t>(x)) * 4;
      for (int c = 0; c < 4; ++c) o[c] = ClampByte(v[c]);
    }
  }
  return out;
}

// Moves each channel towards the colour by mask times opacity: 100 towards 255 with mask 128 and
// opacity 0.5 gives 139. The negated comparison also turns away a NaN opacity.
void BlendMask(TExportBitmap& bitmap, const std::vector<std::uint8_t>& mask, int width, int height, int x, int y,
               std::uint8_t red, std::uint8_t green, std::uint8_t blue, double opacity) {
  if (mask.empty() || !(opacity > 0) || mask.size() < Area(width, height)) return;
  const TClip clip = ClipTo(bitmap, width, height, x, y);
  if (clip.Empty()) return;
  const bool deep = bitmap.Bits == 16;
  // 257 maps 255 exactly to 65535, so full white stays full white at 16 bits.
  const double colour[3] = {deep ? red * 257.0 : red, deep ? green * 257.0 : green, deep ? blue * 257.0 : blue};
  const std::size_t bpp = bitmap.BytesPerPixel();
  for (int j = clip.Y0; j < clip.Y1; ++j) {
    const std::uint8_t* m = mask.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(width);
    std::uint8_t* row = bitmap.Row(y + j);
    for (int i = clip.X0; i < clip.X1; ++i) {
      const double a = m[i] / 255.0 * opacity;
      if (!(a > 0)) continue;
      std::uint8_t* p = row + static_cast<std::size_t>(x + i) * bpp;
      for (int c = 0; c < 3; ++c) {
        if (deep) {
          const double v = GetWord(p + 2 * c);
          PutWord(p + 2 * c, ClampWord(v + (colour[c] - v) * a));
        } else {
          p[c] = ClampByte(p[c] + (colour[c] - p[c]) * a);
        }
      }
    }
  }
}

// The source colour already carries its alpha, so it is scaled by the opacity alone while the
// picture keeps 1 - g. An opaque 100 at opacity 0.5 over 200 gives 50 + 100 = 150. Multiplying by
// alpha again would darken soft edges.
void BlendRgba(TExportBitmap& bitmap, const std::vector<std::uint8_t>& picture, int width, int height, int x, int y,
               double opacity) {
  if (picture.size() < Area(width, height) * 4 || !(opacity > 0)) return;
  const TClip clip = ClipTo(bitmap, width, height, x, y);
  if (clip.Empty()) return;
  const bool deep = bitmap.Bits == 16;
  const std::size_t bpp = bitmap.BytesPerPixel();
  for (int j = clip.Y0; j < clip.Y1; ++j) {
    const std::uint8_t* s = picture.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(width) * 4;
    std::uint8_t* row = bitmap.Row(y + j);
    for (int i = clip.X0; i < clip.X1; ++i) {
      const std::uint8_t* q = s + 4 * static_cast<std::size_t>(i);
      const double g = q[3] / 255.0 * opacity;
      if (!(g > 0)) continue;
      std::uint8_t* p = row + static_cast<std::size_t>(x + i) * bpp;
      for (int c = 0; c < 3; ++c) {
        if (deep)
          PutWord(p + 2 * c, ClampWord(q[c] * opacity * 257.0 + GetWord(p + 2 * c) * (1 - g)));
        else
          p[c] = ClampByte(q[c] * opacity + p[c] * (1 - g));
      }
    }
  }
}

void ApplyWatermark(TExportBitmap& bitmap, const TWatermarkSettings& settings, const TTextRasterizer& rasterizer) {
  const TWatermarkSettings& m = settings;
  const int W = bitmap.Width, H = bitmap.Height;
  if (!m.Enabled || W <= 7 || H <= 7) return;
  // The blends write through row pointers and check only the bitmap's sides, so the buffer must
  // really hold all rows.
  if (bitmap.Pixels.size() < static_cast<std::size_t>(H) * bitmap.RowBytes()) return;
  try {
    const int S = std::min(W, H);
    const int z = WatermarkSize(W, H, m.SizePct);
    const double angle = DirectionAngle(m.Direction);
    TMark mark;
    if (m.Kind == wkImage) {
      if (!MakePictureMark(m, z, angle, mark)) return;
    } else {
      if (!MakeTextMark(m, z, angle, rasterizer, mark)) return;
    }
    if (m.Shadow) {
      // The radius follows the mark's size: at z = 200 a text gets 12 (12.5 to even) and a picture
      // 5.
      const long radius = std::max(1L, RoundHalfEven(z / (mark.IsPicture ? 40.0 : 16.0)));
      mark.Shadow = ShadowBlur(mark.Mask, mark.W, mark.H, static_cast<int>(radius));
    }
    // The colour is packed as 0xRRGGBB: 0xFF8000 gives 255, 128, 0.
    const std::uint8_t r = static_cast<std::uint8_t>((m.ColorRgb >> 16) & 0xFF);
    const std::uint8_t g = static_cast<std::uint8_t>((m.ColorRgb >> 8) & 0xFF);
    const std::uint8_t b = static_cast<std::uint8_t>(m.ColorRgb & 0xFF);
    const double o = std::clamp(m.Opacity, 0, 100) / 100.0;
    const int margin = static_cast<int>(RoundHalfEven(m.MarginPct / 100.0 * S));
    // Every allocation is behind us: from here on nothing can fail half-way through the picture.
    if (m.Tiled) {
      // Margin and Place play no part here. The list is complete before its first Stamp, so
      // running out of memory in it still leaves the picture untouched.
      const std::vector<std::pair<int, int>> tiles = TileOffsets(W, H, mark.W, mark.H);
      for (const auto& [x, y] : tiles) Stamp(bitmap, mark, x, y, r, g, b, o);
    } else {
      int x = 0, y = 0;
      PlaceOffset(m.Place, W, H, mark.W, mark.H, margin, x, y);
      Stamp(bitmap, mark, x, y, r, g, b, o);
    }
  } catch (...) {
    // The watermark never fails the export; the picture stays unmarked.
  }
}

}  // namespace orvid
