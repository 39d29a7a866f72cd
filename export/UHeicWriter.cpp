/*
 * Turns an interleaved 8-bit RGB picture into a HEIC file with libheif, keeping each library
 * object in a unique_ptr so that a throw at any step releases what was made before it. EncodeHeic
 * works in a fixed order: encoder, image plane, colour profile, encoding, EXIF, then the write
 * through a callback. WriteHeic first asks a probe, which keeps the outcome of one trial encode
 * under its lock, and throws the kept message when that trial failed. A failed trial is not
 * repeated by later calls on the same probe.
 */
#include "export/UHeicWriter.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "core/UErrors.h"

namespace orvid {

namespace {

struct TContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct TEncoderFree {
  void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct TImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct THandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};

// Called by each EncodeHeic before it touches libheif; call_once makes threads that arrive
// together wait until heif_init has returned.
void InitLibrary() {
  static std::once_flag once;
  // Loads the encoder plug-ins; never undone, other threads may be encoding.
  std::call_once(once, [] { heif_init(nullptr); });
}

std::string Reason(const heif_error& e) { return e.message != nullptr && *e.message != 0 ? e.message : "no reason given"; }

// Gives messages such as "HEIC: the quality was refused (no reason given)"; the last part stands
// in when libheif's text is null or empty.
void Check(const heif_error& e, const char* what) {
  if (e.code != heif_error_Ok) throw EOrvidError(std::string("HEIC: ") + what + " (" + Reason(e) + ")");
}

// The bytes go to the caller's stream; an error of the stream is kept and raised again once
// libheif has returned.
struct TWriteTarget {
  TByteSink* Stream = nullptr;
  std::exception_ptr Error;
};

// libheif calls this from its own code, so no exception may leave it. A throw from the stream is
// parked in the target and becomes an error code, which makes heif_context_write stop and return.
heif_error WriteBytes(heif_context*, const void* data, size_t size, void* userdata) {
  auto* target = static_cast<TWriteTarget*>(userdata);
  try {
    target->Stream->Write(data, size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
  } catch (...) {
    target->Error = std::current_exception();
    return heif_error{heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "the file could not be written"};
  }
}

}  // namespace

void EncodeHeic(const TExportBitmap& bitmap, const TEncodeInfo& info, int quality, TByteSink& stream) {
  // The pixel count must match exactly, because the row copy below reads RowBytes from each of the
  // Height rows without another check.
  if (bitmap.Width < 1 || bitmap.Height < 1 || bitmap.Bits != 8 ||
      bitmap.Pixels.size() != static_cast<std::size_t>(bitmap.Height) * bitmap.RowBytes())
    throw EOrvidError("HEIC: needs an 8 bit picture");
  InitLibrary();
  const std::unique_ptr<heif_context, TContextFree> context(heif_context_alloc());
  if (!context) throw EOrvidError("HEIC: libheif could not start");

  heif_encoder* rawEncoder = nullptr;
  const heif_error found = heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder);
  // Taken into ownership before the error code is looked at, so an encoder that was handed out is
  // released on the failing path too.
  const std::unique_ptr<heif_encoder, TEncoderFree> encoder(rawEncoder);
  if (found.code != heif_error_Ok || !encoder)
    throw EOrvidError("HEIC: libheif has no HEVC encoder (" + Reason(found) + ")");
  Check(heif_encoder_set_lossy_quality(encoder.get(), std::clamp(quality, 0, 100)), "the quality was refused");

  heif_image* rawImage = nullptr;
  Check(heif_image_create(bitmap.Width, bitmap.Height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage),
        "the picture could not be made");
  const std::unique_ptr<heif_image, TImageFree> image(rawImage);
  Check(heif_image_add_plane(image.get(), heif_channel_interleaved, bitmap.Width, bitmap.Height, 8),
        "the picture could not be made");
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  // libheif may pad its rows, so the stride can be larger than RowBytes and rows are copied one at
  // a time. With a smaller stride the last copy would run past the plane.
  if (plane == nullptr || stride < static_cast<int>(bitmap.RowBytes())) throw EOrvidError("HEIC: the picture could not be made");
  for (int y = 0; y < bitmap.Height; ++y)
    std::memcpy(plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), bitmap.Row(y), bitmap.RowBytes());
  // A profile that is refused leaves the file without one, as for the other formats' readers.
  if (!info.IccProfile.empty())
    heif_image_set_raw_color_profile(image.get(), "prof", info.IccProfile.data(), info.IccProfile.size());

  heif_image_handle* rawHandle = nullptr;
  // The colour profile is taken from the image during this call and so has to be attached before
  // it; EXIF is tied to the handle that comes out and can only follow.
  Check(heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, &rawHandle),
        "the picture could not be encoded");
  const std::unique_ptr<heif_image_handle, THandleFree> handle(rawHandle);
  // The same EXIF block as every other format's.
  if (!info.Exif.empty())
    Check(heif_context_add_exif_metadata(context.get(), handle.get(), info.Exif.data(), static_cast<int>(info.Exif.size())),
          "the metadata could not be added");

  TWriteTarget target{&stream, nullptr};
  heif_writer writer{1, &WriteBytes};
  const heif_error written = heif_context_write(context.get(), &writer, &target);
  // Comes before Check, so the caller gets the stream's own exception with its type and text, not
  // the general libheif error that WriteBytes returned in its place.
  if (target.Error) std::rethrow_exception(target.Error);
  Check(written, "the picture could not be written");
}

bool THeicProbe::Run(std::string& message) {
  const std::lock_guard<std::mutex> guard(lock_);
  if (!done_) {
    try {
      TExportBitmap bitmap;
      InitExportBitmap(bitmap, 16, 16, 8);
      std::fill(bitmap.Pixels.begin(), bitmap.Pixels.end(), std::uint8_t{128});
      TMemorySink sink;
      encode_(bitmap, TEncodeInfo{}, 80, sink);
      ok_ = sink.Size() > 0;
      message_ = ok_ ? std::string() : "HEIC: the encoder wrote nothing";
    } catch (const std::exception& e) {
      ok_ = false;
      message_ = e.what();
    }
    // Set after the catch, so a failure caught there is kept as an answer just like a success.
    done_ = true;
  }
  message = message_;
  return ok_;
}

bool ProbeHeicEncoder(std::string& message) {
  static THeicProbe probe(&EncodeHeic);
  return probe.Run(message);
}

void WriteHeic(THeicProbe& probe, const TExportBitmap& bitmap, const TEncodeInfo& info, int quality,
               TByteSink& stream) {
  // The probe only decides whether to go on: the picture itself goes through EncodeHeic, whatever
  // function the probe was built with.
  std::string message;
  if (!probe.Run(message)) throw EOrvidError(message);
  EncodeHeic(bitmap, info, quality, stream);
}

void WriteHeic(const TExportBitmap& bitmap, const TEncodeInfo& info, int quality, TByteSink& stream) {
  std::string message;
  if (!ProbeHeicEncoder(message)) throw EOrvidError(message);
  EncodeHeic(bitmap, info, quality, stream);
}

}  // namespace orvid
