#pragma once
#include <string>
#include <string_view>

namespace orvid {

// Replacing a folder as a whole (an imported preset collection) so that a stop at any moment
// leaves the old folder or the new one in its place, never neither.

// Puts the finished folder `fresh` in the place of `target`, which lies in fresh's folder or
// below it; a missing target is simply taken. Where the file system swaps two names in one step,
// `fresh` afterwards holds the old folder, for the caller to remove. Elsewhere the old folder is
// first moved aside to `fresh` + "-old" and removed once the new one is in place, and a note
// `fresh` + "-swap" naming the target lies beside `fresh` meanwhile, for RecoverFolderSwaps.
// Raises EFileError with the system's cause; `target` then is as it was.
void SwapInFolder(const std::string& fresh, const std::string& target);

// Puts right every swap in `folder` that a stop left half done, of the fresh folders made there by
// TPrivateFolder with this prefix: where the target is missing, the old folder goes back in its
// place; then the old folder, a new one that never took its place and the note are removed. A swap whose target cannot be made whole stays as it is, for the next
// try. Run at start, before the targets are read: a swap another process runs meanwhile may fail
// (its target kept), never lose both folders. Returns the number of swaps put right; never raises.
int RecoverFolderSwaps(const std::string& folder, std::string_view freshPrefix);

}  // namespace orvid
