/*
 * Finds an outside encoder program and runs it on a picture to get the finished file as bytes. The
 * lookup tries folders derived from the running program's own before the PATH entries, and nothing
 * is cached, so a program installed later is found by the next call. RunExternalEncoder does no
 * lookup: it takes the program's path as given, passes the picture over as a PNG on disk and reads
 * the result back from a second file. An unusable result ends in an exception whose text carries
 * the tail of the program's error output.
 */
#include "export/UExternalEncoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/UAppFolder.h"
#include "core/UErrors.h"
#include "core/UFileUtil.h"
#include "core/UText.h"
#include "decode/ULibRaw.h"
#include "export/UByteSink.h"
#include "export/UExportRender.h"
#include "export/UPngWriter.h"

namespace orvid {
namespace fs = std::filesystem;

namespace {

// stat follows links, so a link to a program counts. The regular-file test is needed because
// folders usually carry the execute bit too.
bool IsProgramFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The end of what the program said, on one line, for the message.
std::string ProgramSays(const std::string& errorText) {
  constexpr std::size_t kMost = 400;
  std::string t = errorText;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
  // The tail is kept because the error that ended the run usually comes last.
  if (t.size() > kMost) t = "..." + t.substr(t.size() - kMost);
  std::size_t start = 0;
  while (start < t.size() && (t[start] == '\n' || t[start] == '\r' || t[start] == ' ')) ++start;
  t.erase(0, start);
  std::string out;
  for (char c : t) {
    if (c == '\r') continue;
    if (c == '\n') {
      // A run of line breaks gives one separator, since the first one leaves a space at the end of
      // out: "a", two breaks, "b" becomes "a; b".
      if (!out.empty() && out.back() != ' ') out += "; ";
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

std::vector<std::string> EncoderSearchFolders(const std::string& programFolder) {
  std::vector<std::string> out;
  if (programFolder.empty()) return out;
  fs::path dir = fs::path(programFolder).lexically_normal();
  // "/opt/app/" has an empty last part, and its parent_path is "/opt/app". Without this step the
  // first climb below would stay in the same folder.
  if (!dir.has_filename() && dir.has_parent_path() && dir != dir.root_path()) dir = dir.parent_path();
  out.push_back(dir.string());
  out.push_back((dir / "libs").string());
  fs::path current = dir;
  // From "/a/b/c" this visits "/a/b", "/a" and "/", then stops because the root is its own parent.
  // A relative path stops when its parent is empty.
  for (int i = 0; i < 6; ++i) {
    const fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) break;
    out.push_back((parent / "libs" / "linux64").string());
    out.push_back((parent / "src" / "libs" / "linux64").string());
    current = parent;
  }
  return out;
}

std::vector<std::string> EncoderSearchFolders() { return EncoderSearchFolders(ProgramFolder()); }

std::string FindEncoderProgram(const std::string& name, const std::vector<std::string>& folders,
                               const std::string& pathVariable) {
  // A slash would let the name lead out of the folders searched.
  if (name.empty() || name.find('/') != std::string::npos) return {};
  for (const std::string& folder : folders) {
    const std::string candidate = JoinPath(folder, name);
    if (!IsProgramFile(candidate)) continue;
    std::string reason, real;
    // The path returned is the one the check reports in real, not the candidate, so that one has
    // to be a runnable file too. A candidate that fails is passed over and the search goes on.
    if (TrustedLibraryFile(candidate, reason, real) && IsProgramFile(real)) return real;
  }
  // The system's own programs; an empty or relative entry would mean the current folder.
  for (const std::string& entry : SplitText(pathVariable, ':')) {
    if (entry.empty() || entry.front() != '/') continue;
    const std::string candidate = JoinPath(entry, name);
    if (IsProgramFile(candidate)) return candidate;
  }
  return {};
}

std::string FindEncoderProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  // getenv gives null when PATH is unset, and a std::string must not be built from null.
  return FindEncoderProgram(name, EncoderSearchFolders(), path != nullptr ? path : "");
}

bool EncoderProgramStatus(const std::string& name, std::string& message) {
  if (!FindEncoderProgram(name).empty()) {
    message.clear();
    return true;
  }
  message = name + ": not found (" + ProgramFolder() + "/)";
  return false;
}

std::vector<std::uint8_t> RunExternalEncoder(const std::string& programPath, const std::vector<std::string>& argsTemplate,
                                             const std::string& ext, const std::string& formatName,
                                             const TExportBitmap& bitmap, const TEncodeInfo& info,
                                             const TEncoderRun& run) {
  std::string lower = ext;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  // Our own folder: nobody can put a file or a link where the program reads or writes.
  const TPrivateFolder folder(TemporaryRoot(), "orvid-" + lower + "-");
  const std::string input = JoinPath(folder.Path(), "input.png");
  const std::string output = JoinPath(folder.Path(), "output." + lower);
  {
    // The sink is finished and destroyed before the program starts, so the program reads a
    // complete PNG.
    TFileSink sink(input, true);
    EncodePng(bitmap, info, 1, sink);
    sink.Finish();
  }
  std::vector<std::string> args;
  args.reserve(argsTemplate.size());
  // Replacing inside each argument keeps it one argument, even when the path contains spaces.
  for (const std::string& a : argsTemplate) args.push_back(ReplaceAll(ReplaceAll(a, "%IN%", input), "%OUT%", output));

  const TProcessRun result = RunHidden(programPath, args, run.TimeoutMs, run.Cancel);
  // Asked first, so that a run stopped by the user is not reported as a failed encoder.
  if (result.Cancelled) throw EExportCancelled();
  // Exit code 0 alone is not enough: with no output file, or an empty one, control falls through
  // to the error below.
  if (result.ExitCode == 0 && FileExists(output)) {
    const std::string bytes = ReadFileBytes(output);
    if (!bytes.empty()) return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }
  std::string message =
      formatName + ": " + ExtractFileName(programPath) + " failed (code " + std::to_string(result.ExitCode) + ")";
  // Rounded up to whole seconds: 1500 ms reads as 2 s.
  if (result.TimedOut) message += ": no answer within " + std::to_string((run.TimeoutMs + 999) / 1000) + " s";
  const std::string said = ProgramSays(result.ErrorText);
  if (!said.empty()) message += ": " + said;
  throw EOrvidError(message);
}

}  // namespace orvid
