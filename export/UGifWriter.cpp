/*
 * Writes 8-bit RGB pictures as GIF, either one still or an animation fed frame by frame. Each
 * picture is reduced to a palette by median cut over a 15-bit colour histogram, its pixels are
 * mapped to palette indices with or without error diffusion, and the indices are LZW-packed into
 * blocks. A still stores its palette as the global table, while each animation frame carries its
 * own local one. An animation's header goes out on construction, frames follow in call order, and
 * Finish must come last to write the trailer.
 */
#include "export/UGifWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/UErrors.h"

namespace orvid {
namespace {

// One occupied histogram cell: Key packs red, green and blue in five bits each, and Count is the
// number of sampled pixels in it.
struct TUsedColor {
  std::int32_t Key = 0;
  std::int32_t Count = 0;
};

// The boxes split the colour list into ranges that never overlap, so sorting inside one leaves the
// others intact. The channel limits are on the 5-bit scale.
struct TColorBox {
  std::int32_t Lo = 0, Hi = 0;  // first and last index into the used colours
  std::int64_t Weight = 0;
  std::int32_t RMin = 31, RMax = 0, GMin = 31, GMax = 0, BMin = 31, BMax = 0;
};

// Axis 0 is red, 1 green, 2 blue. Key 31744 (31 << 10) gives 31, 0, 0.
int Channel(std::int32_t key, int axis) {
  return axis == 0 ? (key >> 10) & 31 : axis == 1 ? (key >> 5) & 31 : key & 31;
}

// Has to run again whenever Lo or Hi changes, since the choice of the next split and the palette
// averages rely on these figures.
void Measure(TColorBox& box, const std::vector<TUsedColor>& colors) {
  box.Weight = 0;
  box.RMin = box.GMin = box.BMin = 31;
  box.RMax = box.GMax = box.BMax = 0;
  for (int i = box.Lo; i <= box.Hi; ++i) {
    const TUsedColor& c = colors[static_cast<std::size_t>(i)];
    box.Weight += c.Count;
    const int r = Channel(c.Key, 0), g = Channel(c.Key, 1), b = Channel(c.Key, 2);
    box.RMin = std::min(box.RMin, r);
    box.RMax = std::max(box.RMax, r);
    box.GMin = std::min(box.GMin, g);
    box.GMax = std::max(box.GMax, g);
    box.BMin = std::min(box.BMin, b);
    box.BMax = std::max(box.BMax, b);
  }
}

// Rows must be packed without padding, three bytes a pixel. The side limit comes from the 16-bit
// size fields of the format.
void CheckPicture(const TExportBitmap& b) {
  if (b.Width < 1 || b.Height < 1 || b.Bits != 8 ||
      b.Pixels.size() != static_cast<std::size_t>(b.Width) * static_cast<std::size_t>(b.Height) * 3)
    throw EOrvidError("GIF: needs an 8 bit picture");
  if (b.Width > 65535 || b.Height > 65535) throw EOrvidError("GIF: the picture is too large for the format");
}

// The smallest n >= 1 with 2^n >= count.
int TableBits(int count) {
  int n = 1;
  while ((1 << n) < count) ++n;
  return n;
}

// The format only knows tables of 2^bits entries, so the rest is filled with black: 5 colours at 3
// bits need 24 - 15 = 9 zero bytes. The palette must not hold more than 2^bits colours, or the
// subtraction wraps.
void WriteColorTable(TByteSink& s, const std::vector<std::uint8_t>& palette, int bits) {
  s.Write(palette.data(), palette.size());
  const std::size_t rest = (static_cast<std::size_t>(1) << bits) * 3 - palette.size();
  for (std::size_t i = 0; i < rest; ++i) s.WriteByte(0);
}

void WriteScreen(TByteSink& s, int width, int height, int globalBits) {
  s.Write(std::string_view("GIF89a"));
  s.WriteU16LE(static_cast<std::uint16_t>(width));
  s.WriteU16LE(static_cast<std::uint16_t>(height));
  // The top bit announces a global table, the next three give 8 bits of colour resolution, and the
  // low three hold the table bits minus one: 256 colours give 0xF7.
  s.WriteByte(globalBits > 0 ? static_cast<std::uint8_t>(0xF0 + globalBits - 1) : 0x70);
  s.WriteByte(0);
  s.WriteByte(0);
}

void WriteDescriptor(TByteSink& s, int width, int height, int localBits) {
  s.WriteByte(0x2C);
  s.WriteU16LE(0);
  s.WriteU16LE(0);
  s.WriteU16LE(static_cast<std::uint16_t>(width));
  s.WriteU16LE(static_cast<std::uint16_t>(height));
  // The same size coding for a local table; 0 means that the global table applies. The picture is
  // not interlaced.
  s.WriteByte(localBits > 0 ? static_cast<std::uint8_t>(0x80 + localBits - 1) : 0);
}

void WriteImageData(TByteSink& s, const std::vector<std::uint8_t>& indices, int bits) {
  // GIF allows no LZW code size below 2, so a two-colour picture uses 2 here although its table
  // has 1 bit.
  const int minBits = std::max(bits, 2);
  s.WriteByte(static_cast<std::uint8_t>(minBits));
  TLzw lzw(minBits, GifCodeBytes(indices.size()));
  lzw.Encode(indices.data(), indices.size());
  const std::vector<std::uint8_t>& out = lzw.Out();
  // Data goes out in blocks of at most 255 bytes, each led by its length, and an empty block ends
  // them: 600 bytes become 255, 255, 90, then 0.
  for (std::size_t at = 0; at < out.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, out.size() - at);
    s.WriteByte(static_cast<std::uint8_t>(n));
    s.Write(out.data() + at, n);
  }
  s.WriteByte(0);
}

}  // namespace

// Median cut: starts with one box around all the colours found and keeps splitting until there are
// maxColors boxes or none can be split. A picture with three distinct keys therefore yields three
// entries, however many were allowed.
void MakePalette(const TExportBitmap& bitmap, int maxColors, std::vector<std::uint8_t>& palette, int& count) {
  const std::size_t pixels = static_cast<std::size_t>(bitmap.Width) * static_cast<std::size_t>(bitmap.Height);
  // Limits the histogram work on big pictures: 12 million pixels are read at every sixth. A colour
  // found only on skipped pixels gets no entry of its own and is later mapped to the nearest one.
  const std::size_t step = std::max<std::size_t>(1, pixels / 2000000);
  std::vector<std::int32_t> histogram(32768, 0);
  for (std::size_t i = 0; i < pixels; i += step) {
    const std::uint8_t* p = bitmap.Pixels.data() + 3 * i;
    ++histogram[static_cast<std::size_t>(GifColorKey(p[0], p[1], p[2]))];
  }
  std::vector<TUsedColor> colors;
  for (int k = 0; k < 32768; ++k)
    if (histogram[static_cast<std::size_t>(k)] != 0) colors.push_back({k, histogram[static_cast<std::size_t>(k)]});

  std::vector<TColorBox> boxes;
  if (!colors.empty()) {
    TColorBox first;
    first.Hi = static_cast<std::int32_t>(colors.size()) - 1;
    Measure(first, colors);
    boxes.push_back(first);
  }
  while (static_cast<int>(boxes.size()) < maxColors) {
    int pick = -1;
    std::int64_t best = -1;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const TColorBox& b = boxes[i];
      if (b.Lo >= b.Hi) continue;
      const int range = std::max({b.RMax - b.RMin, b.GMax - b.GMin, b.BMax - b.BMin});
      // Weighs spread against pixel count: range 3 with 100 pixels scores 400 and is split before
      // range 30 with 10 pixels, which scores 310.
      const std::int64_t score = (range + 1) * b.Weight;
      if (score > best) {
        best = score;
        pick = static_cast<int>(i);
      }
    }
    if (pick < 0) break;
    TColorBox& box = boxes[static_cast<std::size_t>(pick)];
    const int r = (box.RMax - box.RMin) * 3 / 2, g = box.GMax - box.GMin, b = box.BMax - box.BMin;
    // Spreads count 1.5 for red, 2 for green and 1 for blue. With red 10, green 8 and blue 12 the
    // figures are 15, 16 and 12, so green is split although its plain range is the smallest.
    const int axis = g * 2 >= std::max(r, b) ? 1 : (r >= b ? 0 : 2);
    std::sort(colors.begin() + box.Lo, colors.begin() + box.Hi + 1, [axis](const TUsedColor& x, const TUsedColor& y) {
      const int cx = Channel(x.Key, axis), cy = Channel(y.Key, axis);
      // Keys are unique, so the tie-break gives one fixed order and the same picture always gets
      // the same palette.
      return cx != cy ? cx < cy : x.Key < y.Key;
    });
    std::int64_t sum = 0;
    // Used when the last colour alone holds more than half the weight: counts 1, 1, 8 never reach
    // half before it. Both halves thus keep at least one colour.
    int split = box.Hi - 1;
    for (int i = box.Lo; i < box.Hi; ++i) {
      sum += colors[static_cast<std::size_t>(i)].Count;
      if (sum * 2 >= box.Weight) {
        split = i;
        break;
      }
    }
    TColorBox upper;
    upper.Lo = split + 1;
    upper.Hi = box.Hi;
    box.Hi = split;
    Measure(box, colors);
    Measure(upper, colors);
    boxes.push_back(upper);  // `box` may dangle from here on
  }

  palette.clear();
  for (const TColorBox& box : boxes) {
    std::int64_t sums[3] = {0, 0, 0};
    for (int i = box.Lo; i <= box.Hi; ++i) {
      const TUsedColor& c = colors[static_cast<std::size_t>(i)];
      // Each entry is the mean of its box weighted by pixels: a channel value of 0 counted three
      // times and 200 counted once give 50.
      for (int ch = 0; ch < 3; ++ch) sums[ch] += static_cast<std::int64_t>(c.Count) * GifExpand5(Channel(c.Key, ch));
    }
    const std::int64_t w = box.Weight == 0 ? 1 : box.Weight;
    for (int ch = 0; ch < 3; ++ch) palette.push_back(static_cast<std::uint8_t>(sums[ch] / w));
  }
  count = static_cast<int>(boxes.size());
}

// Keeps only a pointer to the palette, which must outlive this object and stay unchanged, as
// cached answers would go stale. -1 marks a key not yet looked up.
TNearestColor::TNearestColor(const std::uint8_t* palette, int count)
    : palette_(palette), count_(count), cache_(32768, -1) {}

int TNearestColor::operator()(int r, int g, int b) {
  const int key = GifColorKey(r, g, b);
  std::int16_t& slot = cache_[static_cast<std::size_t>(key)];
  if (slot >= 0) return slot;
  // Distances are measured from the key's expanded colour, not from the pixel asked for, so the
  // cached index does not depend on which pixel came first.
  const int er = GifExpand5((key >> 10) & 31), eg = GifExpand5((key >> 5) & 31), eb = GifExpand5(key & 31);
  int best = 0;
  std::int64_t bestDist = -1;
  for (int i = 0; i < count_; ++i) {
    const int dr = er - palette_[3 * i], dg = eg - palette_[3 * i + 1], db = eb - palette_[3 * i + 2];
    // A difference of 10 costs 200 in red, 400 in green and 300 in blue. On equal distance the
    // lower index wins.
    const std::int64_t d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
    if (bestDist < 0 || d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  slot = static_cast<std::int16_t>(best);
  return best;
}

void QuantizeToPalette(const TExportBitmap& bitmap, int colors, TGifDither dither, std::vector<std::uint8_t>& palette,
                       int& count, std::vector<std::uint8_t>& indices) {
  CheckPicture(bitmap);
  // At most 256 entries, so that each index fits a byte.
  MakePalette(bitmap, std::clamp(colors, 2, 256), palette, count);
  TNearestColor nearest(palette.data(), count);
  const int w = bitmap.Width, h = bitmap.Height;
  indices.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  if (dither != gdFloydSteinberg) {
    for (std::size_t i = 0; i < indices.size(); ++i) {
      const std::uint8_t* p = bitmap.Pixels.data() + 3 * i;
      indices[i] = static_cast<std::uint8_t>(nearest(p[0], p[1], p[2]));
    }
    return;
  }
  // Two rows of errors with a pixel of margin on each side; what falls in a margin is dropped.
  const std::size_t rowLen = 3 * (static_cast<std::size_t>(w) + 2);
  std::vector<float> current(rowLen, 0.0f), next(rowLen, 0.0f);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = bitmap.Row(y);
    std::uint8_t* out = indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    for (int x = 0; x < w; ++x) {
      float v[3];
      int q[3];
      for (int c = 0; c < 3; ++c) {
        // The error row is shifted by one pixel for the margin, hence x + 1. Clamping before the
        // error is measured keeps it from piling up where the palette cannot reach a colour.
        v[c] = std::clamp(static_cast<float>(row[3 * x + c]) + current[3 * (x + 1) + c], 0.0f, 255.0f);
        q[c] = static_cast<int>(std::nearbyint(v[c]));  // halves to even
      }
      const int index = nearest(q[0], q[1], q[2]);
      out[x] = static_cast<std::uint8_t>(index);
      for (int c = 0; c < 3; ++c) {
        // Measured from the value before rounding, so the rounding loss is passed on too.
        const float e = v[c] - static_cast<float>(palette[3 * static_cast<std::size_t>(index) + c]);
        // An error of 16 sends 7 to the right, 3 below left, 5 below and 1 below right. With the
        // margin, index x in the next row is the pixel at x - 1.
        current[3 * (x + 2) + c] += e * (7.0f / 16.0f);
        next[3 * x + c] += e * (3.0f / 16.0f);
        next[3 * (x + 1) + c] += e * (5.0f / 16.0f);
        next[3 * (x + 2) + c] += e * (1.0f / 16.0f);
      }
    }
    std::swap(current, next);
    // After the swap this holds the errors of the row just done, which would otherwise be added
    // again two rows further on.
    std::fill(next.begin(), next.end(), 0.0f);
  }
}

// Codes below clear_ stand for single indices: with minBits 8, clear is 256, end is 257 and the
// first free code 258. The table never takes more than 4095 entries, so at least half of the 8192
// slots stay empty and probing always ends.
TLzw::TLzw(int minBits, std::size_t capacity)
    : minBits_(minBits), clear_(1 << minBits), eof_((1 << minBits) + 1), hashKey_(8192), hashCode_(8192) {
  out_.reserve(std::max<std::size_t>(capacity, 1024));
}

void TLzw::ResetTable() {
  // Codes start one bit wider than the indices to make room for clear and end. maxCode1_ is the
  // first code too large for the current width.
  runningBits_ = minBits_ + 1;
  maxCode1_ = 1 << runningBits_;
  runningCode_ = eof_ + 1;
  std::fill(hashKey_.begin(), hashKey_.end(), -1);
}

void TLzw::Output(int code) {
  // Codes are packed from the lowest bit up. At most 7 bits wait from before and a code has at
  // most 12, so 32 bits suffice.
  accumulator_ |= static_cast<std::uint32_t>(code) << bits_;
  bits_ += runningBits_;
  while (bits_ >= 8) {
    out_.push_back(static_cast<std::uint8_t>(accumulator_ & 0xFF));
    accumulator_ >>= 8;
    bits_ -= 8;
  }
  // Widened only after the code is written, because a decoder builds its table one entry behind.
  // With 9-bit codes, the code written while runningCode_ is 512 is still 9 bits wide and the next
  // one has 10.
  if (runningCode_ >= maxCode1_ && code <= 4095) {
    ++runningBits_;
    maxCode1_ <<= 1;
  }
}

// Extends the current string while the table knows it, else writes its code and enters the longer
// string. With minBits 2, indices 1 1 1 1 give 4 (clear), 1, 6 (the new "1 1"), 1, 5 (end).
void TLzw::Encode(const std::uint8_t* indices, std::size_t count) {
  accumulator_ = 0;
  bits_ = 0;
  ResetTable();
  Output(clear_);
  if (count > 0) {
    int prefix = indices[0];
    for (std::size_t i = 1; i < count; ++i) {
      const int x = indices[i];
      const std::int32_t key = prefix * 256 + x;
      // The key is unique for each prefix and index, as an index is below 256. Collisions move on
      // to the next slot, wrapping at 8192.
      std::uint32_t slot = (static_cast<std::uint32_t>(key) ^ (static_cast<std::uint32_t>(key) >> 12)) & 0x1FFF;
      while (hashKey_[slot] != -1 && hashKey_[slot] != key) slot = (slot + 1) & 0x1FFF;
      if (hashKey_[slot] == key) {
        prefix = hashCode_[slot];
        continue;
      }
      Output(prefix);
      if (runningCode_ < 4095) {
        hashKey_[slot] = key;
        hashCode_[slot] = static_cast<std::int16_t>(runningCode_++);
      } else {
        // The clear code must go out before the reset, as the decoder still reads at the old
        // width. The current index then starts the first string of the new table.
        Output(clear_);
        ResetTable();
      }
      prefix = x;
    }
    Output(prefix);
  }
  Output(eof_);
  // The last bits are sent as a byte padded with zeros.
  if (bits_ > 0) out_.push_back(static_cast<std::uint8_t>(accumulator_ & 0xFF));
  accumulator_ = 0;
  bits_ = 0;
}

// An upper bound: at worst one code a pixel, plus the clear codes, all taken as 12 bits wide.
// 10000 pixels give 10006 codes, or 15009 bytes.
std::size_t GifCodeBytes(std::size_t count) {
  // A table fills after no fewer than 4095 - 258 codes.
  const std::size_t codes = count + count / 3837 + 4;
  return (codes * 12 + 7) / 8;
}

TEncoderBytes GifEncoderBytes(int width, int height) {
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(std::max(1, width)) * static_cast<std::uint64_t>(std::max(1, height));
  // The histogram and the nearest colours' cache, the dither's two rows of errors.
  const std::uint64_t tables = 32768 * (sizeof(std::int32_t) + sizeof(std::int16_t)) +
                               2 * 3 * (static_cast<std::uint64_t>(std::max(1, width)) + 2) * sizeof(float);
  TEncoderBytes bytes;
  bytes.Held = pixels + GifCodeBytes(static_cast<std::size_t>(pixels)) + tables;
  // One length byte for every 255 data bytes, with 1024 spare for the headers and a colour table
  // of at most 768 bytes.
  bytes.File = GifCodeBytes(static_cast<std::size_t>(pixels)) * 256 / 255 + 1024;
  return bytes;
}

void EncodeGif(const TExportBitmap& bitmap, int colors, TGifDither dither, TByteSink& stream) {
  std::vector<std::uint8_t> palette, indices;
  int count = 0;
  // Comes before the first write, so a picture that is refused leaves the stream untouched.
  QuantizeToPalette(bitmap, colors, dither, palette, count, indices);
  const int bits = TableBits(count);
  WriteScreen(stream, bitmap.Width, bitmap.Height, bits);
  WriteColorTable(stream, palette, bits);
  WriteDescriptor(stream, bitmap.Width, bitmap.Height, 0);
  WriteImageData(stream, indices, bits);
  stream.WriteByte(0x3B);
}

// The sink is held by reference and must outlive the writer. No global table is announced, so
// every frame has to bring its own.
TGifAnimationWriter::TGifAnimationWriter(TByteSink& out, int width, int height, bool loop)
    : out_(out), width_(width), height_(height) {
  if (width < 1 || height < 1 || width > 65535 || height > 65535)
    throw EOrvidError("GIF: the picture is too large for the format");
  WriteScreen(out_, width, height, 0);
  // The loop block belongs to the whole animation and has to stand before the first frame. 11 is
  // the length of the name, and 3 that of the data after it.
  if (loop) {
    out_.WriteByte(0x21);
    out_.WriteByte(0xFF);
    out_.WriteByte(11);
    out_.Write(std::string_view("NETSCAPE2.0"));
    out_.WriteByte(3);
    out_.WriteByte(1);
    out_.WriteU16LE(0);  // endless
    out_.WriteByte(0);
  }
}

void TGifAnimationWriter::AddFrame(const TExportBitmap& bitmap, int colors, TGifDither dither, int delayMs) {
  if (finished_) throw EOrvidError("GIF: the file is already finished");
  if (bitmap.Width != width_ || bitmap.Height != height_)
    throw EOrvidError("GIF: every frame must have the size of the animation");
  std::vector<std::uint8_t> palette, indices;
  int count = 0;
  QuantizeToPalette(bitmap, colors, dither, palette, count, indices);
  // GIF counts delays in hundredths of a second: 40 ms becomes 4, while 0 ms is raised to 2.
  // Longer than 655350 ms is cut to the field's maximum.
  const double hundredths = std::nearbyint(static_cast<double>(delayMs) / 10.0);
  const auto delay = static_cast<std::uint16_t>(std::clamp(hundredths, 2.0, 65535.0));
  // This control block applies to the image that follows it, so it is written directly before the
  // descriptor.
  out_.WriteByte(0x21);
  out_.WriteByte(0xF9);
  out_.WriteByte(4);
  out_.WriteByte(0x04);  // leave the frame in place; no transparency
  out_.WriteU16LE(delay);
  out_.WriteByte(0);
  out_.WriteByte(0);
  const int bits = TableBits(count);
  WriteDescriptor(out_, width_, height_, bits);
  WriteColorTable(out_, palette, bits);
  WriteImageData(out_, indices, bits);
  ++frames_;
}

// A second call does nothing, so only one trailer is written, and AddFrame raises from then on.
void TGifAnimationWriter::Finish() {
  if (finished_) return;
  out_.WriteByte(0x3B);
  finished_ = true;
}

}  // namespace orvid
