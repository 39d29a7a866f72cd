#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/UProcess.h"
#include "export/UExportImage.h"

namespace orvid {

// The encoder programs (avifenc, cjxl, cwebp) that write the formats we have no library for:
// found beside the program or on the PATH, fed a PNG in a private temporary folder, run without
// a shell, waited for with a time-out.

inline constexpr int EncoderTimeoutMs = 1200000;  // 20 minutes a file

// How one program run is bounded: the time-out and a cancel asked while it runs.
struct TEncoderRun {
  int TimeoutMs = EncoderTimeoutMs;
  TProcessCancel Cancel;
};

// The folders searched, in order: the program's folder, its "libs", then for at most six
// folders above it (nearest first) "<folder>/libs/linux64" and "<folder>/src/libs/linux64".
std::vector<std::string> EncoderSearchFolders(const std::string& programFolder);
std::vector<std::string> EncoderSearchFolders();

// The first usable program of that name in the folders (a file that passes
// TrustedLibraryFile: nobody but its owner, root or us, can have planted it), else in the
// full-path entries of pathVariable; empty when none.
std::string FindEncoderProgram(const std::string& name, const std::vector<std::string>& folders,
                               const std::string& pathVariable);
// In this program's folders and on $PATH.
std::string FindEncoderProgram(const std::string& name);

// True when the program is found; else false with "<name>: not found (<program folder>/)".
bool EncoderProgramStatus(const std::string& name, std::string& message);

// Encodes through a program: the picture goes to a PNG (with the info's profile, density and
// EXIF) in a fresh private folder; every "%IN%" and "%OUT%" inside the arguments becomes the
// input and output path; the output file is the result. The folder is removed in every case.
// Raises "<formatName>: <program file name> failed (code N)" (followed by what the program said)
// for a non-zero exit, a time-out (-1), a missing or empty output (0); EExportCancelled when cancelled.
std::vector<std::uint8_t> RunExternalEncoder(const std::string& programPath, const std::vector<std::string>& argsTemplate,
                                             const std::string& ext, const std::string& formatName,
                                             const TExportBitmap& bitmap, const TEncodeInfo& info,
                                             const TEncoderRun& run = {});

}  // namespace orvid
