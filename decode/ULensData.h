#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decode/UTiffWalker.h"
#include "develop/ULensCorrection.h"

namespace orvid {

// Lens corrections that cameras write into their own RAW files, read as stored and then turned
// into a lens model of the develop engine. The reading gathers only what the lens profile needs.

enum TEmbeddedLensKind : std::uint8_t { elkNone, elkSony, elkFuji, elkOlympus, elkPanasonic, elkDng };

// Display names of the kinds, in the order of TEmbeddedLensKind.
inline constexpr std::array<std::string_view, 6> EmbeddedLensKindNames = {"",          "Sony",      "Fujifilm",
                                                                          "Olympus",   "Panasonic", "DNG"};

// What one file holds; an all-empty record means nothing usable.
struct TEmbeddedLens {
  TEmbeddedLensKind Kind = elkNone;
  std::vector<double> Dist;  // distortion values as stored (Sony, Fujifilm, Olympus)
  std::vector<double> Ca;    // chromatic aberration values as stored (Sony, Fujifilm, Olympus)
  std::vector<double> Vig;   // vignetting values as stored (Sony, Fujifilm)
  std::vector<std::uint8_t> Panasonic;  // the 32 bytes of the Panasonic distortion tag
  std::vector<std::uint8_t> OpList2;    // DNG opcode list 2, as stored
  std::vector<std::uint8_t> OpList3;    // DNG opcode list 3, as stored
  std::string Make;
  std::string Model;
  std::string LensName;
  double Focal = 0;    // mm, 0 when absent
  double FNumber = 0;  // 0 when absent
};

// One reading pass over one stream. Offsets, counts and sizes in the file are checked before
// anything is read; a damaged structure ends only the step that needed it.
class TLensReader {
 public:
  static constexpr std::uint64_t kMaxRead = 1048576;  // bytes of one value
  static constexpr std::uint32_t kMaxNumbers = 4096;
  static constexpr std::uint32_t kMaxText = 256;
  static constexpr int kMaxEntries = 1000;
  static constexpr int kMaxIfdReads = 64;  // per TIFF structure
  static constexpr int kMaxDepth = 4;

  // The stream is not owned and may be positioned anywhere.
  explicit TLensReader(TMetaStream& stream) : FStream(stream) {}

  // What was found; read failures give what was found before them. Exceptions escape.
  TEmbeddedLens Read();

 private:
  // The walker's bounds: directory reads per TIFF structure, depth, entries per directory.
  static constexpr TTiffLimits kLimits{kMaxEntries, kMaxDepth, kMaxIfdReads};

  bool ReadAt(std::uint64_t pos, std::uint64_t count, std::vector<std::uint8_t>& out);
  void WalkIfd(std::int64_t offset, int depth, bool followNext);
  void ApplyEntry(const TTiffEntry& entry, int depth);
  void ReadMakerNote(std::uint32_t offset);
  // Walks the TIFF structure whose header is at `base`, when there is one.
  void WalkTiffAt(std::uint64_t base);

  TMetaStream& FStream;
  TTiffWalker* FWalker = nullptr;  // the walker of the structure being read
  TEmbeddedLens FData;
};

// The lens data of the file of a photo id (a virtual copy reads its master's file); the empty
// record when the file cannot be opened or read. Never raises.
TEmbeddedLens ReadEmbeddedLens(const std::string& id);

// ---- lens models from the stored values ----

// A table of the lens model from sample points (X ascending after a stable sort): the first and
// last Y held outside the points, linear between them. No points: the empty table.
std::vector<float> TableFromPoints(std::vector<double> x, std::vector<double> y);
// Every value within 1e-6 of 1 (also for no values).
bool IsIdentityTable(const std::vector<double>& values);

// The model of the data for an image of the given size (only DNG data use the size). Data
// without the expected layout give the empty model or a model with fewer tables; so do data
// with non-finite numbers. None of these raises.
TLensModel EmbeddedLensModel(const TEmbeddedLens& embedded, int width, int height);
TLensModel SonyModel(const TEmbeddedLens& embedded);
TLensModel FujiModel(const TEmbeddedLens& embedded);
TLensModel OlympusModel(const TEmbeddedLens& embedded);
TLensModel PanasonicModel(const TEmbeddedLens& embedded);
TLensModel DngModel(const TEmbeddedLens& embedded, int width, int height);

}  // namespace orvid
