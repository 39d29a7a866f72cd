#include "export/UAvifJxlWriter.h"

#include <algorithm>

#include "core/UErrors.h"

namespace orvid {

namespace {

std::string ProgramOrRaise(const char* name) {
  std::string program = FindEncoderProgram(name);
  std::string message;
  if (program.empty() && !EncoderProgramStatus(name, message)) throw EOrvidError(message);
  return program.empty() ? FindEncoderProgram(name) : program;
}

void CheckPicture(const TExportBitmap& bitmap, const char* format) {
  if (bitmap.Width < 1 || bitmap.Height < 1 || (bitmap.Bits != 8 && bitmap.Bits != 16) ||
      bitmap.Pixels.size() != static_cast<std::size_t>(bitmap.Height) * bitmap.RowBytes())
    throw EOrvidError(std::string(format) + ": no picture");
}

void Finish(std::vector<std::string> args, std::vector<std::string>& out) {
  args.push_back("%IN%");
  args.push_back("%OUT%");
  out = std::move(args);
}

}  // namespace

std::vector<std::string> AvifArguments(int bits, int quality, bool lossless, int speed, int depth, TJpegChroma chroma) {
  const std::string s = std::to_string(std::clamp(speed, 0, 10));
  if (lossless) return {"--jobs", "all", "--speed", s, "--lossless", "--depth", bits == 16 ? "12" : "8"};
  const int q = std::clamp(quality, 0, 100);
  const std::string quantizer = std::to_string(((100 - q) * 63 + 50) / 100);
  return {"--jobs", "all",   "--speed",    s,   "--depth", std::to_string(depth), "--yuv", chroma == jcHalf ? "420" : "444",
          "--min",  quantizer, "--max", quantizer};
}

std::vector<std::string> JxlArguments(int quality, bool lossless, int effort) {
  const std::string e = std::to_string(std::clamp(effort, 1, 9));
  if (lossless) return {"--quiet", "-d", "0", "-e", e};
  return {"--quiet", "-q", std::to_string(std::clamp(quality, 5, 100)), "-e", e};
}

void EncodeAvif(const TExportBitmap& bitmap, const TEncodeInfo& info, int quality, bool lossless, int speed, int depth,
                TJpegChroma chroma, TByteSink& stream, const TEncoderRun& run) {
  const std::string program = ProgramOrRaise(AvifProgramName);
  CheckPicture(bitmap, "AVIF");
  std::vector<std::string> args;
  Finish(AvifArguments(bitmap.Bits, quality, lossless, speed, depth, chroma), args);
  const std::vector<std::uint8_t> bytes = RunExternalEncoder(program, args, "avif", "AVIF", bitmap, info, run);
  stream.Write(bytes);
}

void EncodeJxl(const TExportBitmap& bitmap, const TEncodeInfo& info, int quality, bool lossless, int effort,
               TByteSink& stream, const TEncoderRun& run) {
  const std::string program = ProgramOrRaise(JxlProgramName);
  CheckPicture(bitmap, "JPEG XL");
  std::vector<std::string> args;
  Finish(JxlArguments(quality, lossless, effort), args);
  const std::vector<std::uint8_t> bytes = RunExternalEncoder(program, args, "jxl", "JPEG XL", bitmap, info, run);
  stream.Write(bytes);
}

}  // namespace orvid
