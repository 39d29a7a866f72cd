/*
 * Reads the lens corrections a camera stored in its RAW file and turns them into factor tables
 * over the radius. ReadEmbeddedLens opens the file and TLensReader::Read finds its TIFF
 * structures; WalkTiffAt sets the walker for each one, and WalkIfd and ApplyEntry then call each
 * other down the tree of directories, all filling the one record FData. FWalker points to a local
 * of WalkTiffAt, so the walking methods may run only beneath it. EmbeddedLensModel later chooses
 * the builder by the record's Kind. The builders check the layout again, scale the stored numbers
 * to factors around 1, sample them into tables and pass the result through Finished.
 */
#include "decode/ULensData.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <span>

#include "core/UByteReader.h"
#include "core/UText.h"
#include "core/UVirtualCopy.h"
#include "decode/UExifTags.h"
#include "decode/UIptcIcc.h"

namespace orvid {

namespace {

bool IsBlobType(std::uint16_t type) { return type == ftByte || type == ftUndefined; }

}  // namespace

// ---- reading ----

bool TLensReader::ReadAt(std::uint64_t pos, std::uint64_t count, std::vector<std::uint8_t>& out) {
  out.clear();
  // A count from the file is limited before it can size a buffer; a refused read leaves `out`
  // empty.
  if (count < 1 || count > kMaxRead) return false;
  return FStream.ReadAt(pos, count, out);
}

void TLensReader::WalkTiffAt(std::uint64_t base) {
  // Offsets count from the header; the structure may reach to the end of the file.
  const std::uint64_t size = FStream.Size();
  // In RAF files `base` comes from the file and may lie past its end. The unsigned difference
  // would then wrap to a huge size, so the walker gets 0 instead.
  TTiffWalker walker(FStream, base, base < size ? size - base : 0, kLimits);
  std::uint16_t magic = 0;
  std::uint32_t first = 0;
  if (!walker.ReadHeader(magic, first)) return;
  struct TReset {
    TTiffWalker*& walker;
    // Runs on every exit, also when an exception leaves the walk, so FWalker never outlives the
    // local walker it points to.
    ~TReset() { walker = nullptr; }
  } reset{FWalker};
  FWalker = &walker;
  WalkIfd(first, 0, true);
}

TEmbeddedLens TLensReader::Read() {
  FData = TEmbeddedLens();
  std::vector<std::uint8_t> head;
  if (!ReadAt(0, 16, head)) return FData;
  const TByteReader h(head, true);
  if (HasAsciiAt(h, 0, "FUJIFILMCCD-RAW")) {
    // A RAF file: the Exif data of the embedded JPEG (behind its APP1 header), then the
    // structure at the start of the RAW data, each with its own count of directory reads.
    std::vector<std::uint8_t> word;
    // The 12 bytes skipped are the JPEG start marker (2), the APP1 marker (2), its length (2) and
    // "Exif" with two zero bytes (6). The sum is made in 64 bits so that an offset near 4 GB does
    // not wrap.
    if (ReadAt(84, 4, word)) WalkTiffAt(std::uint64_t(TByteReader(word, true).U32At(0)) + 12);
    if (ReadAt(100, 4, word)) WalkTiffAt(TByteReader(word, true).U32At(0));
  } else if (HasAsciiAt(h, 0, "II") || HasAsciiAt(h, 0, "MM")) {
    // The magic number is not checked: ORF and RW2 files use their own.
    WalkTiffAt(0);
  }
  // Decided after the whole walk, because a maker's own correction takes precedence over opcode
  // lists wherever the two stand in the file.
  if (FData.Kind == elkNone && (!FData.OpList2.empty() || !FData.OpList3.empty())) FData.Kind = elkDng;
  return FData;
}

void TLensReader::WalkIfd(std::int64_t offset, int depth, bool followNext) {
  // The walker counts every call, also one that stops at once, so a loop of links ends however
  // it is built; an offset of 0 or less is no directory.
  std::vector<TTiffEntry> entries;
  std::uint32_t next = 0;
  if (!FWalker->ReadDirectory(offset > 0 ? static_cast<std::uint64_t>(offset) : 0, depth, entries, &next)) return;
  for (const TTiffEntry& e : entries) ApplyEntry(e, depth);
  // The chain goes on at the same depth, so its length is bounded by the walker's count of reads
  // and not by the depth limit. A directory that names itself as the next one is not read twice.
  if (followNext && next != 0 && next != offset) WalkIfd(next, depth, true);
}

void TLensReader::ApplyEntry(const TTiffEntry& e, int depth) {
  TTiffWalker& w = *FWalker;
  auto numbers = [&] { return w.Numbers(e, kMaxNumbers, kMaxRead); };
  auto bytes = [&] {
    std::vector<std::uint8_t> out;
    w.ValueBytes(e, kMaxRead, out);
    return out;
  };
  // The first non-empty text wins. Main directory entries met early are therefore not replaced by
  // those of sub-directories or of the second RAF structure.
  auto firstText = [&](std::string& field) {
    if (!field.empty()) return;
    std::string text = w.Text(e, kMaxText, kMaxRead);
    if (!text.empty()) field = std::move(text);
  };
  auto firstPositive = [&](double& field) {
    if (field != 0) return;
    const std::vector<double> v = numbers();
    // An infinite focal length or f-number is no fact about the lens.
    if (!v.empty() && v[0] > 0 && std::isfinite(v[0])) field = v[0];
  };
  switch (e.Tag) {
    case TiffTag::Make: firstText(FData.Make); break;
    case TiffTag::Model: firstText(FData.Model); break;
    case TiffTag::PanasonicLensType:
    case TiffTag::LensModel: firstText(FData.LensName); break;
    case TiffTag::PanasonicDistortion:
      // PanasonicModel needs exactly these 32 bytes, so any other form of the tag leaves both the
      // data and the kind untouched.
      if (e.Type == ftUndefined && e.Count == 32) {
        FData.Panasonic = bytes();
        FData.Kind = elkPanasonic;
      }
      break;
    case TiffTag::SubIfds:
    case TiffTag::OlympusImageProcessing:
    case TiffTag::ExifIfd:
    case TiffTag::FujiRawIfd:
      if (e.Type == ftLong || e.Type == ftIfd) {
        const std::vector<double> v = numbers();
        // One tag may point to several directories; at most 8 are followed, each without its chain
        // of next links.
        const std::size_t n = std::min<std::size_t>(v.size(), 8);
        for (std::size_t i = 0; i < n; ++i) WalkIfd(std::llround(v[i]), depth + 1, false);
      } else if (IsBlobType(e.Type)) {
        // Here the value is itself the directory, so the entry's word is taken as its position.
        WalkIfd(e.Word, depth + 1, false);
      }
      break;
    case TiffTag::OlympusDistortion:
      FData.Dist = numbers();
      FData.Kind = elkOlympus;
      break;
    case TiffTag::OlympusCa:
      // The tag counts only once the Olympus distortion entry has set the kind; met earlier or in
      // another maker's file it is ignored.
      if (FData.Kind == elkOlympus) FData.Ca = numbers();
      break;
    // Vignetting and colour values do not set the kind. Without a distortion entry to set it, they
    // lead to no model.
    case TiffTag::SonyVignetting: FData.Vig = numbers(); break;
    case TiffTag::SonyCa: FData.Ca = numbers(); break;
    case TiffTag::SonyDistortion:
      // Does not displace the kind that another maker's entry has already set.
      if (FData.Kind == elkNone || FData.Kind == elkSony) {
        FData.Dist = numbers();
        FData.Kind = elkSony;
      }
      break;
    case TiffTag::FNumber: firstPositive(FData.FNumber); break;
    case TiffTag::FocalLength: firstPositive(FData.Focal); break;
    case TiffTag::MakerNote:
      if (IsBlobType(e.Type)) ReadMakerNote(e.Word);
      break;
    case TiffTag::OpcodeList2:
      if (IsBlobType(e.Type)) FData.OpList2 = bytes();
      break;
    case TiffTag::OpcodeList3:
      if (IsBlobType(e.Type)) FData.OpList3 = bytes();
      break;
    case TiffTag::FujiDistortion:
      FData.Dist = numbers();
      FData.Kind = elkFuji;
      break;
    case TiffTag::FujiCa: FData.Ca = numbers(); break;
    case TiffTag::FujiVignetting: FData.Vig = numbers(); break;
    default: break;
  }
}

void TLensReader::ReadMakerNote(std::uint32_t offset) {
  using namespace std::string_view_literals;
  TTiffWalker& w = *FWalker;
  std::vector<std::uint8_t> head;
  if (!w.ReadAt(offset, 16, head)) return;
  const TByteReader h(head);
  std::uint64_t headerSize = 0;
  if (HasAsciiAt(h, 0, "OLYMPUS\0"sv)) {
    // The name with its zero is 8 bytes, followed by a 2-byte order mark and 2 more bytes: the
    // directory starts at 12. The longer name is padded to 12, which gives 16. In both, the order
    // mark stands 4 bytes before the directory.
    headerSize = 12;
  } else if (HasAsciiAt(h, 0, "OM SYSTEM\0"sv)) {
    headerSize = 16;
  } else {
    return;  // only the Olympus and OM System notes hold lens data we read
  }
  // Offsets inside these notes count from the note's first byte; the walk's guard goes on.
  struct TRestore {
    TTiffWalker& w;
    TTiffWalker::TWindow window;
    // The outer directory's remaining entries use offsets from the old base, so the window must be
    // put back also when the walk throws.
    ~TRestore() { w.SetWindow(window); }
  } restore{w, w.Window()};
  const TTiffWalker::TWindow outer = w.Window();
  w.SetWindow({outer.Base + offset, outer.Limit - offset, head[headerSize - 4] == 'M'});
  // The depth is set to 1 rather than counted on, so notes nested in notes are ended by the
  // walker's count of reads.
  WalkIfd(static_cast<std::int64_t>(headerSize), 1, false);
}

TEmbeddedLens ReadEmbeddedLens(const std::string& id) {
  try {
    auto stream = TFileMetaStream::Open(KeyPath(id));
    if (!stream) return {};
    return TLensReader(*stream).Read();
  } catch (const std::exception&) {
    // An exception drops everything gathered so far, unlike a failed read inside the walk, which
    // keeps it.
    return {};
  }
}

// ---- models ----

namespace {

bool AllFinite(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Non-finite samples must never reach the renderer's tables: such a model is no model.
TLensModel Finished(TLensModel model) {
  for (const std::vector<float>* t : {&model.Dist, &model.TcaR, &model.TcaB, &model.Vig})
    if (!std::all_of(t->begin(), t->end(), [](float v) { return std::isfinite(v); })) return {};
  if (!std::isfinite(model.CenterX) || !std::isfinite(model.CenterY)) return {};
  return model;
}

// Nearest integer, halves to even; false when it is not within [lo, hi].
bool RoundedIn(double v, int lo, int hi, int& out) {
  const double r = std::nearbyint(v);
  // Written as a negated range test so that NaN, for which every comparison is false, is refused
  // before the cast. Callers pass lo equal to hi to demand one exact count.
  if (!(r >= lo && r <= hi)) return false;
  out = static_cast<int>(r);
  return true;
}

void BuildDistAndCa(TLensModel& m, const std::vector<double>& x, const std::vector<double>& d,
                    const std::vector<double>& r, const std::vector<double>& b) {
  m.Dist = TableFromPoints(x, d);
  if (r.empty() && b.empty()) return;
  std::vector<double> xr(std::min(x.size(), d.size()));
  // The colour tables are looked up by the radius after distortion: a knot at 0.5 with factor 0.98
  // moves to 0.49.
  for (std::size_t i = 0; i < xr.size(); ++i) xr[i] = x[i] * d[i];
  if (!r.empty()) m.TcaR = TableFromPoints(xr, r);
  if (!b.empty()) m.TcaB = TableFromPoints(xr, b);
}

// The parameters of the first opcode `id` among the first 64 of a DNG opcode list.
std::optional<std::span<const std::uint8_t>> FindOpcode(const std::vector<std::uint8_t>& list, std::uint32_t id) {
  // Layout: a big-endian count, then for each opcode a 16-byte header, whose last 4 bytes give the
  // parameter size, and the parameters. With 68 parameter bytes the second opcode starts at 4 + 16
  // + 68 = 88. The returned span points into `list`, which must outlive it.
  if (list.size() <= 3) return std::nullopt;
  const TByteReader r(list, true);
  const std::uint32_t count = std::min<std::uint32_t>(r.U32At(0), 64);
  std::uint64_t pos = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!r.Has(pos, 16)) break;
    const std::uint32_t opcode = r.U32At(pos);
    const std::uint32_t bytes = r.U32At(pos + 12);
    if (!r.Has(pos + 16, bytes)) break;
    if (opcode == id) return r.BytesAt(pos + 16, bytes);
    pos += 16 + std::uint64_t(bytes);
  }
  return std::nullopt;
}

// The largest distance from (x, y) to a corner of the image.
double FarthestCorner(double x, double y, double w, double h) {
  // Each axis takes the farther edge on its own, which also holds for a centre outside the image.
  // For 6000 x 4000 and the exact middle the result is about 3605.6.
  const double dx = std::max(x, w - x);
  const double dy = std::max(y, h - y);
  return std::hypot(dx, dy);
}

}  // namespace

std::vector<float> TableFromPoints(std::vector<double> x, std::vector<double> y) {
  const std::size_t n = std::min(x.size(), y.size());
  if (n == 0) return {};
  x.resize(n);
  y.resize(n);
  // Stable insertion sort by x; y moves with x.
  for (std::size_t i = 1; i < n; ++i) {
    // Only strictly larger knots move up, so points with equal x keep their stored order.
    const double kx = x[i], ky = y[i];
    std::size_t j = i;
    for (; j > 0 && x[j - 1] > kx; --j) {
      x[j] = x[j - 1];
      y[j] = y[j - 1];
    }
    x[j] = kx;
    y[j] = ky;
  }
  return SampleLensTable([&](double r) {
    if (r <= x[0]) return y[0];
    if (r >= x[n - 1]) return y[n - 1];
    // Finds the first knot not below r. Between (0.5, 1.0) and (1.0, 1.1), r = 0.6 gives 1.0 + 0.1
    // * 0.1 / 0.5 = 1.02. A single point never gets here, as one of the two tests above always
    // returns.
    std::size_t k = 1;
    while (k < n - 1 && x[k] < r) ++k;
    const double span = x[k] - x[k - 1];
    if (span < 1e-12) return y[k];
    return y[k - 1] + (y[k] - y[k - 1]) * (r - x[k - 1]) / span;
  });
}

bool IsIdentityTable(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::abs(v - 1) <= 1e-6; });
}

TLensModel EmbeddedLensModel(const TEmbeddedLens& embedded, int width, int height) {
  switch (embedded.Kind) {
    case elkSony: return SonyModel(embedded);
    case elkFuji: return FujiModel(embedded);
    case elkOlympus: return OlympusModel(embedded);
    case elkPanasonic: return PanasonicModel(embedded);
    case elkDng: return DngModel(embedded, width, height);
    case elkNone: break;
  }
  return {};
}

TLensModel SonyModel(const TEmbeddedLens& e) {
  if (!AllFinite(e.Dist) || !AllFinite(e.Ca) || !AllFinite(e.Vig)) return {};
  int n = 0;
  // The first number is the knot count n, followed by n values. RoundedIn must run before the last
  // size test, which uses the n it sets.
  if (e.Dist.size() <= 1 || !RoundedIn(e.Dist[0], 2, 16, n) || e.Dist.size() < std::size_t(n) + 1) return {};
  // Knots at the middle of n - 1 steps: the first is not at 0 and the last lies beyond 1.
  std::vector<double> x(n), d(n);
  for (int j = 0; j < n; ++j) {
    // For n = 11 the knots run from 0.05 to 1.05 in steps of 0.1.
    x[j] = (j + 0.5) / (n - 1);
    // Stored as 1/16384 steps away from 1: 164 gives about 1.01.
    d[j] = e.Dist[j + 1] / 16384 + 1;
  }
  std::vector<double> r, b;
  int caCount = 0;
  // The count covers both colours, n red values and then n blue ones: for n = 11 it must be 22,
  // with at least 23 numbers in all.
  if (e.Ca.size() >= 2 * std::size_t(n) + 1 && RoundedIn(e.Ca[0], 2 * n, 2 * n, caCount)) {
    r.resize(n);
    b.resize(n);
    for (int j = 0; j < n; ++j) {
      r[j] = e.Ca[j + 1] / 2097152 + 1;
      b[j] = e.Ca[n + j + 1] / 2097152 + 1;
    }
    if (IsIdentityTable(r) && IsIdentityTable(b)) r.clear(), b.clear();
  }
  // With no distortion the colour knots stay at x, since x times 1 changes nothing.
  if (IsIdentityTable(d)) d.clear();
  TLensModel m;
  if (!d.empty()) {
    BuildDistAndCa(m, x, d, r, b);
  } else if (!r.empty()) {
    m.TcaR = TableFromPoints(x, r);
    m.TcaB = TableFromPoints(x, b);
  }
  int vigCount = 0;
  if (e.Vig.size() >= std::size_t(n) + 1 && RoundedIn(e.Vig[0], n, n, vigCount)) {
    std::vector<double> v(n);
    // A stored 0 gives 2^(0.5 - 0.5) = 1, no change; 8192 gives 2^(0.5 - 1) = 0.707 and so a
    // factor of 1.414. The lower bound of 0.001 keeps the factor at 1000 or less.
    for (int j = 0; j < n; ++j) v[j] = 1 / std::max(0.001, std::exp2(0.5 - std::exp2(e.Vig[j + 1] / 8192 - 1)));
    if (!IsIdentityTable(v)) m.Vig = TableFromPoints(x, v);
  }
  return Finished(std::move(m));
}

TLensModel FujiModel(const TEmbeddedLens& e) {
  if (!AllFinite(e.Dist) || !AllFinite(e.Ca) || !AllFinite(e.Vig)) return {};
  std::size_t n = 0, first = 0;
  // The size alone tells the layouts apart: one leading number, n radii and n values, so 1 + 9 + 9
  // = 19 or 1 + 11 + 11 = 23.
  if (e.Dist.size() == 19) {
    n = 9;
    first = 10;
  } else if (e.Dist.size() == 23) {
    n = 11;
    first = 12;
  } else {
    return {};
  }
  const bool newer = n == 11;
  std::vector<double> k(n), d(n), xd(n);
  for (std::size_t i = 0; i < n; ++i) {
    k[i] = e.Dist[i + 1];
    d[i] = e.Dist[first + i] / 100 + 1;
    // The stored value is a percentage off 1, so -2 gives 0.98. The knot moves to radius / factor,
    // here 0.5 / 0.98 = 0.510, where multiplying by the factor leads back to the stored 0.5. The
    // bound prevents a division by zero.
    xd[i] = k[i] / std::max(1e-6, d[i]);
  }
  std::vector<double> r, b;
  if (newer && e.Ca.size() == 31) {
    // The newer layout stores no factor for the first knot.
    r.assign(n, 1.0);
    b.assign(n, 1.0);
    for (std::size_t i = 1; i <= 10; ++i) {
      r[i] = e.Ca[i + 10] + 1;
      b[i] = e.Ca[i + 20] + 1;
    }
  } else if (!newer && e.Ca.size() == 29) {
    r.resize(n);
    b.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Red is read from positions 10 to 18 and blue from 19 to 27, as offsets from 1.
      r[i] = e.Ca[i + 10] + 1;
      b[i] = e.Ca[i + 19] + 1;
    }
  }
  TLensModel m;
  if (!IsIdentityTable(d)) m.Dist = TableFromPoints(xd, d);
  // The colour factors belong to the stored radii, not to the corrected ones.
  if (!r.empty() && (!IsIdentityTable(r) || !IsIdentityTable(b))) {
    m.TcaR = TableFromPoints(k, r);
    m.TcaB = TableFromPoints(k, b);
  }
  if (e.Vig.size() == e.Dist.size()) {
    std::vector<double> v(n);
    // The stored value is a brightness in percent: 80 gives the factor 1.25. Values below 1 count
    // as 1, so the factor never exceeds 100.
    for (std::size_t i = 0; i < n; ++i) v[i] = 100 / std::max(1.0, e.Vig[first + i]);
    if (!IsIdentityTable(v)) m.Vig = TableFromPoints(k, v);
  }
  return Finished(std::move(m));
}

TLensModel OlympusModel(const TEmbeddedLens& e) {
  if (e.Dist.size() != 4 || !AllFinite(e.Dist)) return {};
  const double k2 = e.Dist[0], k4 = e.Dist[1], k6 = e.Dist[2];
  double s = e.Dist[3];
  if (k2 == 0 && k4 == 0 && k6 == 0) return {};
  // A scale that is zero, negative or far from 1 is replaced by 1, and the polynomial is still
  // used.
  if (s <= 0.1 || s > 10) s = 1;
  TLensModel m;
  m.Dist = SampleLensTable([&](double r) {
    // The scale acts on the radius and on the result: s = 0.5, k2 = 0.1 and r = 1 give u = 0.25
    // and 0.5 * 1.025 = 0.5125.
    const double u = (s * r) * (s * r);
    return s * (1 + k2 * u + k4 * u * u + k6 * u * u * u);
  });
  return Finished(std::move(m));
}

TLensModel PanasonicModel(const TEmbeddedLens& e) {
  if (e.Panasonic.size() != 32) return {};
  // Little-endian whatever the file's byte order.
  const TByteReader r(e.Panasonic, false);
  std::int16_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = r.I16At(2 * i);
  // The low four bits must be 1 for the correction to be used.
  if ((static_cast<std::uint16_t>(w[7]) & 0xF) != 1) return {};
  const double s = 1 / (w[5] / 32768.0 + 1);
  const double a = w[8] / 32768.0, b = w[4] / 32768.0, c = w[11] / 32768.0;
  // w5 = -32768 makes the scale infinite: no usable polynomial.
  if (!std::isfinite(s) || (a == 0 && b == 0 && c == 0)) return {};
  auto corrected = [&](double t) {
    const double t2 = t * t;
    return t * (1 + s * t2 * (a + b * t2 + c * t2 * t2));
  };
  TLensModel m;
  m.Dist = SampleLensTable([&](double radius) {
    if (radius < 1e-9) return 1.0;
    // The stored polynomial runs the opposite way from the table, so it is inverted by bisection.
    // With s = 1, a = 0.1 and b = c = 0, radius 1.1 is reached at t = 1 and the factor is 1 / 1.1
    // = 0.909. If the polynomial stays below the radius throughout, the result settles at the
    // upper end, 2 * radius + 1.
    double lo = 0, hi = 2 * radius + 1;
    for (int i = 0; i < 60; ++i) {
      const double mid = (lo + hi) / 2;
      if (radius > corrected(mid))
        lo = mid;
      else
        hi = mid;
    }
    return (lo + hi) / 2 / radius;
  });
  return Finished(std::move(m));
}

TLensModel DngModel(const TEmbeddedLens& e, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const double w = width, h = height;
  // Half the diagonal is the unit of the table radius, while the opcodes measure in distances to
  // the farthest corner; hd / far converts between them.
  const double hd = std::hypot(w, h) / 2;
  TLensModel m;

  // WarpRectilinear: per plane four radial coefficients (two tangential ones follow, unused),
  // then the optical centre as fractions of the image size.
  if (const auto p = FindOpcode(e.OpList3, 1)) {
    const TByteReader r(*p, true);
    const std::uint64_t planes = p->size() >= 4 ? r.U32At(0) : 0;
    // 4 bytes of plane count, 48 per plane and 16 for the centre: 68 bytes for one plane, 164 for
    // three.
    if ((planes == 1 || planes == 3) && p->size() >= 48 * planes + 20) {
      double kr[3][4];
      std::vector<double> all;
      for (std::uint64_t pl = 0; pl < planes; ++pl)
        for (int i = 0; i < 4; ++i) all.push_back(kr[pl][i] = r.F64At(4 + 48 * pl + 8 * i));
      const double cx = r.F64At(4 + 48 * planes), cy = r.F64At(12 + 48 * planes);
      all.push_back(cx);
      all.push_back(cy);
      // One non-finite number drops the whole model, so the vignetting opcode is not read either.
      if (!AllFinite(all)) return {};
      const double px = cx * w, py = cy * h;
      const double far = FarthestCorner(px, py, w, h);
      // The centre is kept as an offset from the middle in half diagonals: cx = 0.51 at 6000 x
      // 4000 gives 60 / 3605.6 = 0.0166.
      m.CenterX = (px - w / 2) / hd;
      m.CenterY = (py - h / 2) / hd;
      auto poly = [&](int pl, double x) {
        const double x2 = x * x;
        return kr[pl][0] + kr[pl][1] * x2 + kr[pl][2] * x2 * x2 + kr[pl][3] * x2 * x2 * x2;
      };
      std::vector<double> radii(65), g(65), red(65), blue(65), raw(65);
      for (int k = 0; k < 65; ++k) {
        radii[k] = k / 64.0 * 1.6;
        const double x = radii[k] * hd / far;
        if (planes == 3) {
          g[k] = poly(1, x);
          // Green carries the distortion, and red and blue keep only their ratio to it: 0.9898
          // over 0.98 gives 1.01.
          red[k] = poly(0, x) / std::max(1e-6, g[k]);
          blue[k] = poly(2, x) / std::max(1e-6, g[k]);
        } else {
          g[k] = poly(0, x);
          red[k] = blue[k] = 1;
        }
        // The colour tables take the radius after the green warp, as in BuildDistAndCa.
        raw[k] = radii[k] * g[k];
      }
      if (!IsIdentityTable(g)) m.Dist = TableFromPoints(radii, g);
      if (!IsIdentityTable(red) || !IsIdentityTable(blue)) {
        m.TcaR = TableFromPoints(raw, red);
        m.TcaB = TableFromPoints(raw, blue);
      }
    }
  }

  // FixVignetteRadial: five coefficients of even powers of the radius, then the centre.
  if (const auto p = FindOpcode(e.OpList2, 3); p && p->size() >= 56) {
    const TByteReader r(*p, true);
    std::vector<double> v(7);
    for (int i = 0; i < 7; ++i) v[i] = r.F64At(8 * i);
    if (!AllFinite(v)) return {};
    const double px = v[5] * w, py = v[6] * h;
    const double far = FarthestCorner(px, py, w, h);
    // The model has a single centre, so that of the warp stays when it has given a distortion
    // table.
    if (m.Dist.empty()) {
      m.CenterX = (px - w / 2) / hd;
      m.CenterY = (py - h / 2) / hd;
    }
    m.Vig = SampleLensTable([&](double radius) {
      const double x = radius * hd / far;
      const double u = x * x;
      const double u2 = u * u, u3 = u2 * u;
      // The powers run from the 2nd to the 10th, so the factor is 1 at the centre. With v[0] = 0.3
      // and the rest 0 it reaches 1.3 at the farthest corner.
      return 1 + v[0] * u + v[1] * u2 + v[2] * u3 + v[3] * u2 * u2 + v[4] * u3 * u2;
    });
  }
  return Finished(std::move(m));
}

}  // namespace orvid
