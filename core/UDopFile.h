#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/UEditState.h"
#include "core/UErrors.h"
#include "core/UJson.h"
#include "core/UPhotoMarks.h"
#include "core/USnapshots.h"

namespace orvid {

// The ".dop" sidecar beside a photo holds its edit, its named snapshots and its marks; each
// virtual copy has its own file for its edit and snapshots, the marks stay in the photo's file.
// Writers read the existing object, change only their own members and write it all back, so
// members they do not know survive.

// Result codes of the readers.
inline constexpr std::int32_t DopMissing = 0;
inline constexpr std::int32_t DopRead = 1;
inline constexpr std::int32_t DopUnreadable = 2;
inline constexpr std::int32_t DopTooNew = 3;  // read, but written by a newer format

inline constexpr std::int64_t DopFormat = 1;

// A sidecar of a newer format is never rewritten.
class EDopTooNew : public EOrvidError {
 public:
  explicit EDopTooNew(const std::string& path);
};

std::string DopPath(std::string_view id);
// A file's modification stamp, only ever compared for equality with stamps made here; 0 when
// the file does not exist.
std::int64_t FileTimeMs(const std::string& path);

// Readers never raise for a missing, unreadable or newer file; a fraction or exponent in a whole
// number member ("format", "rating", "time") raises EReadError.
std::int32_t ReadDopEdit(std::string_view id, IEditState& state);
std::int32_t ReadDopSnapshots(std::string_view id, std::vector<TNamedSnapshot>& snapshots);
// Always the photo's own file, whatever copy the id names.
std::int32_t ReadDopMarks(std::string_view id, TPhotoMarks& marks, std::int64_t& xmpStamp);

// Writers raise EDopTooNew, EFileError, or EReadError when the existing file cannot be taken over
// without losing what it holds. A file that cannot be read just now, or that the user made
// read-only, raises EFileError and stays as it is; one that is not valid is first kept as ".bad"
// (numbered, never overwritten).
void WriteDopEdit(std::string_view id, const IEditState& state);
void WriteDopSnapshots(std::string_view id, const std::vector<TNamedSnapshot>& snapshots);
// Makes the sidecar of a new virtual copy; raises when the id is not a copy or the file exists.
void CreateCopyDop(std::string_view id, const IEditState& state);
// Always the photo's own file.
void WriteDopMarks(std::string_view id, const TPhotoMarks& marks, std::int64_t xmpStamp);
// Raises what WriteDopMarks would raise before writing anything (a file that cannot be read just
// now, a read-only one, one of a newer format, marks it cannot take over), so that a caller
// writing another file first can refuse both.
void CheckDopMarksWritable(std::string_view id);

// Internal steps, open for tests.
// A sidecar that could not be read (the system refused: a passing fault, nothing judged) is told
// from one that was read and is not valid: only the latter is ever kept aside and replaced.
enum TDopReadState { drMissing, drRead, drInvalid, drFailed };
struct TDopParse {
  TDopReadState State = drMissing;
  std::optional<TJson> Object;  // with drRead
  std::string Error;            // with drFailed, the system's refusal
  TErrorCause Cause;            // with drFailed, why
  std::string File;             // with drFailed, the file refused
};
TDopParse ParseDopFile(const std::string& path);
bool OpenDopForWrite(std::string_view id, bool nothingToStore, TJson& object);

}  // namespace orvid
