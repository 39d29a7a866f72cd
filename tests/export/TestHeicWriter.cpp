/*
 * Encodes small generated pictures to HEIC in memory and reads the bytes back with libheif's own
 * decoder and with the exiftool program, comparing size, pixels, colour profile and EXIF data with
 * what went in. Most tests go through WriteHeic, which can stop at a failed encoder probe before
 * it writes; the tests of refused pictures and of stream errors call EncodeHeic directly. The
 * exiftool test encodes through EncodeToStream instead, so it covers WebP and AVIF as well, and it
 * needs exiftool to be installed.
 */
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <atomic>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/UErrors.h"
#include "export/ExifFacts.h"
#include "export/ExportPictures.h"
#include "export/UByteSink.h"
#include "export/UColorOut.h"
#include "export/UExifWriter.h"
#include "export/UExporter.h"
#include "export/UHeicWriter.h"
#include "fixtures/RunProgram.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

using test::GradientPicture;
using test::TTempDir;

// Ok is set last, once the pixels are copied. Icc is read before decoding, so it can be filled
// even when Ok is false.
struct THeifRead {
  bool Ok = false;
  int Width = 0, Height = 0;
  std::vector<std::uint8_t> Pixels;
  std::vector<std::uint8_t> Icc;
};

// libheif's own decoding of the file.
THeifRead ReadHeif(const std::vector<std::uint8_t>& file) {
  THeifRead out;
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
  // The context reads straight from the caller's vector, which must therefore outlive it.
  if (heif_context_read_from_memory_without_copy(ctx.get(), file.data(), file.size(), nullptr).code != heif_error_Ok)
    return out;
  heif_image_handle* handle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &handle).code != heif_error_Ok) return out;
  const std::size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle);
  // A size of zero means the file has no profile and leaves Icc empty, which the profile test
  // relies on.
  if (iccSize > 0) {
    out.Icc.resize(iccSize);
    heif_image_handle_get_raw_color_profile(handle, out.Icc.data());
  }
  heif_image* image = nullptr;
  if (heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
      heif_error_Ok) {
    out.Width = heif_image_get_width(image, heif_channel_interleaved);
    out.Height = heif_image_get_height(image, heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    // Rows in the plane are stride bytes apart and may carry padding, so 3 * Width bytes are taken
    // from each. A picture of 65 x 33 gives 195 bytes a row and 6435 in total, with no gaps, like
    // the picture it is compared with.
    for (int y = 0; y < out.Height; ++y) out.Pixels.insert(out.Pixels.end(), plane + y * stride, plane + y * stride + 3 * out.Width);
    heif_image_release(image);
    out.Ok = true;
  }
  heif_image_handle_release(handle);
  return out;
}

std::vector<std::uint8_t> Heic(const TExportBitmap& picture, const TEncodeInfo& info, int quality) {
  TMemorySink sink;
  WriteHeic(picture, info, quality, sink);
  return sink.Take();
}

// Needs a non-empty a and a b at least as long, so callers compare the sizes first. The bytes
// widen to int before the subtraction, so 10 - 12 is -2 and counts as 2.
double MeanError(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  double e = 0;
  for (std::size_t i = 0; i < a.size(); ++i) e += std::abs(a[i] - b[i]);
  return e / a.size();
}

TEST(HeicWriter, TheProbeFindsTheEncoder) {
  std::string message;
  EXPECT_TRUE(ProbeHeicEncoder(message)) << message;
  EXPECT_TRUE(EncoderAvailable(efHeic, message)) << message;
}

TEST(HeicWriter, DecodesToThePictureWithItsProfile) {
  const TExportBitmap picture = GradientPicture(65, 33, 8);  // odd sizes
  TEncodeInfo info;
  info.IccProfile = BuildIccProfile(osAdobeRgb);
  const THeifRead read = ReadHeif(Heic(picture, info, 90));
  ASSERT_TRUE(read.Ok);
  EXPECT_EQ(read.Width, 65);
  EXPECT_EQ(read.Height, 33);
  ASSERT_EQ(read.Pixels.size(), picture.Pixels.size());
  // The coding is lossy, so the pixels may be off by up to 8 levels on average, while the profile
  // below must come back byte for byte.
  EXPECT_LT(MeanError(read.Pixels, picture.Pixels), 8.0);
  EXPECT_EQ(read.Icc, info.IccProfile);
  EXPECT_TRUE(ReadHeif(Heic(picture, {}, 90)).Icc.empty());
}

TEST(HeicWriter, QualityIsClampedAndCounts) {
  const TExportBitmap picture = GradientPicture(64, 64, 8);
  // Quality outside 0 to 100 must act like the nearest end. Equal sizes stand for equal settings
  // here, and the last check shows that the quality has an effect at all.
  const std::size_t low = Heic(picture, {}, -20).size(), zero = Heic(picture, {}, 0).size();
  const std::size_t top = Heic(picture, {}, 100).size(), over = Heic(picture, {}, 150).size();
  EXPECT_EQ(low, zero);
  EXPECT_EQ(top, over);
  EXPECT_LT(zero, top);
}

TEST(HeicWriter, RefusesWhatIsNoEightBitPicture) {
  const auto encode = [](const TExportBitmap& b, TByteSink& sink) { EncodeHeic(b, {}, 80, sink); };
  test::ExpectNoPictureRefused(encode, "HEIC: needs an 8 bit picture");
  TMemorySink sink;
  EXPECT_THROW(encode(GradientPicture(4, 4, 16), sink), EOrvidError);
}

// The error of a full disk reaches the caller as it was raised.
TEST(HeicWriter, AStreamErrorPassesThrough) {
  // The exception must keep both its type and its exact text: an encoder that wrapped it in its
  // own error or added a prefix would fail here.
  test::TFullSink sink;
  try {
    EncodeHeic(GradientPicture(32, 32, 8), {}, 80, sink);
    ADD_FAILURE();
  } catch (const EFileError& e) {
    EXPECT_STREQ(e.what(), "No space left on device");
  }
}

TEST(HeicWriter, AFailingProbeFailsEveryExportAtOnce) {
  std::atomic<int> runs{0};
  // Stands in for the real encoder and checks what the probe hands it: a picture 16 wide whose
  // first byte is 128, at quality 80. The counter is atomic because the probe is run from several
  // threads.
  THeicProbe probe([&](const TExportBitmap& b, const TEncodeInfo&, int quality, TByteSink&) {
    ++runs;
    EXPECT_EQ(b.Width, 16);
    EXPECT_EQ(b.Pixels[0], 128);
    EXPECT_EQ(quality, 80);
    throw EOrvidError("HEIC: libheif has no HEVC encoder (none here)");
  });
  std::vector<std::thread> askers;
  // Four threads ask at once. Each must get the failure, yet the encoder may run just once, so the
  // probe has to keep its first answer and share it.
  for (int i = 0; i < 4; ++i) askers.emplace_back([&] {
    std::string message;
    EXPECT_FALSE(probe.Run(message));
  });
  for (std::thread& t : askers) t.join();
  for (int i = 0; i < 2; ++i) {
    TMemorySink sink;
    try {
      // The export repeats the probe's stored message and leaves the sink empty, so no partial
      // file results.
      WriteHeic(probe, GradientPicture(8, 8, 8), {}, 80, sink);
      ADD_FAILURE();
    } catch (const EOrvidError& e) {
      EXPECT_STREQ(e.what(), "HEIC: libheif has no HEVC encoder (none here)");
    }
    EXPECT_EQ(sink.Size(), 0u);
  }
  EXPECT_EQ(runs.load(), 1);

  // An encoder that returns without an error but writes no bytes counts as a failed probe too.
  THeicProbe silent([](const TExportBitmap&, const TEncodeInfo&, int, TByteSink&) {});
  std::string message;
  EXPECT_FALSE(silent.Run(message));
  EXPECT_EQ(message, "HEIC: the encoder wrote nothing");
}

// libheif's own reading of the file's EXIF block, without the 4-byte offset HEIF puts before it;
// empty when the file has none.
std::vector<std::uint8_t> HeifExif(const std::vector<std::uint8_t>& file) {
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
  if (heif_context_read_from_memory_without_copy(ctx.get(), file.data(), file.size(), nullptr).code != heif_error_Ok)
    return {};
  heif_image_handle* handle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &handle).code != heif_error_Ok) return {};
  std::vector<std::uint8_t> block;
  heif_item_id id = 0;
  // There is room for one id, and the call returns how many it filled in, so a file without an
  // EXIF block skips this branch.
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) == 1) {
    block.resize(heif_image_handle_get_metadata_size(handle, id));
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok || block.size() < 4) {
      block.clear();
    } else {
      // The first four bytes are a big-endian offset counted from their own end: 0 0 0 6 skips 4 +
      // 6 = 10 bytes, and 0 0 0 0 skips 4. Widening to size_t keeps a high first byte out of an
      // int's sign bit, and the min below turns an offset past the end into an empty block.
      const std::size_t skip = 4 + (std::size_t(block[0]) << 24 | std::size_t(block[1]) << 16 |
                                    std::size_t(block[2]) << 8 | block[3]);
      block.erase(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min(skip, block.size())));
    }
  }
  heif_image_handle_release(handle);
  return block;
}

// The file carries the EXIF block every other format carries, byte for byte, at each level; none
// when there is none.
TEST(HeicWriter, CarriesTheExifBlockOfTheOtherFormats) {
  const TExifData facts = test::SampleExifFacts();
  const TExportBitmap picture = GradientPicture(24, 16, 8);
  for (const TExportMetadata level : {xmNone, xmCopyright, xmCamera}) {
    TEncodeInfo info;
    info.Metadata = level;
    info.ExifData = facts;
    info.Exif = BuildExifBlock(facts, level, esYCbCr);
    EXPECT_EQ(HeifExif(Heic(picture, info, 60)), info.Exif) << int(level);
    // The block is empty at xmNone and at no other level, so the comparison above also proves that
    // xmNone writes no EXIF.
    EXPECT_EQ(info.Exif.empty(), level == xmNone);
  }
}

// What exiftool reads from each format's file, level by level.
std::map<std::string, std::string> ExifTool(const std::vector<std::uint8_t>& file, const std::string& ext) {
  TTempDir dir;
  const std::string path = dir.File("x." + ext);
  test::WriteFile(path, std::string(file.begin(), file.end()));
  const test::TProgramRun run =
      test::RunProgram({"exiftool", "-S", "-Make", "-Model", "-Copyright", "-LensModel", "-Artist", path});
  std::map<std::string, std::string> tags;
  std::size_t from = 0;
  while (from < run.Output.size()) {
    std::size_t to = run.Output.find('\n', from);
    // A last line without a newline still counts: its end becomes the end of the output, and the
    // next start lies past it, which ends the loop.
    if (to == std::string::npos) to = run.Output.size();
    const std::string line = run.Output.substr(from, to - from);
    const std::size_t colon = line.find(": ");
    // Splits at the first ": ", so "Make: Nikon" gives Make and Nikon, and a value that holds
    // another ": " stays whole.
    if (colon != std::string::npos) tags[line.substr(0, colon)] = line.substr(colon + 2);
    from = to + 1;
  }
  return tags;
}

TEST(HeicWriter, ExifToolReadsTheFactsOfHeicWebpAndAvif) {
  TExifData facts = test::SampleExifFacts();
  const TExportBitmap picture = GradientPicture(24, 16, 8);
  for (const TExportFormat format : {efHeic, efWebp, efAvif}) {
    for (const TExportMetadata level : {xmNone, xmCopyright, xmCamera}) {
      TExportSettings s;
      s.Format = format;
      s.Quality = 60;
      TEncodeInfo info;
      info.Metadata = level;
      info.ExifData = facts;
      info.Exif = BuildExifBlock(facts, level, esRgb);
      TMemorySink sink;
      EncodeToStream(picture, info, s, sink);
      const std::string ext(ExportExtensions[format]);
      const std::map<std::string, std::string> tags = ExifTool(sink.Bytes(), ext);
      // A tag that exiftool did not print reads as an empty string, which is what the checks
      // expect of a level that leaves it out.
      const auto tag = [&](const char* name) {
        const auto it = tags.find(name);
        return it == tags.end() ? std::string() : it->second;
      };
      const bool camera = level == xmCamera;
      EXPECT_EQ(tag("Make"), camera ? "Nikon" : "") << ext << " " << int(level);
      EXPECT_EQ(tag("Model"), camera ? "Z 8" : "") << ext << " " << int(level);
      EXPECT_EQ(tag("LensModel"), camera ? "NIKKOR Z 50mm f/1.8 S" : "") << ext << " " << int(level);
      EXPECT_EQ(tag("Copyright"), level == xmNone ? "" : "(c) 2024 Zoë") << ext << " " << int(level);
      EXPECT_EQ(tag("Artist"), level == xmNone ? "" : "Zoë Ångström") << ext << " " << int(level);
    }
  }
}

}  // namespace
}  // namespace orvid
