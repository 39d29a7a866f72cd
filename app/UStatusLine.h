#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvid {

// The status line's text, made again at each language change.
using TStatusText = std::function<std::string()>;

struct TSaidOnDisk;

// What the status line's text speaks of, for the events that make it false: it goes with them.
struct TStatusAbout {
  bool Locked = false;  // the bound photo's sidecar is read-only
  bool Survey = false;  // the survey's own line, which it may renew
  bool Renames = false;  // the folder's renames another computer owns (offered, going, over)
  std::string Photo;    // one photo (an edit of it done or refused); empty when none
  // What a command did to one photo's edits (pasted, reverted, a preset applied): it goes with
  // the photo's next change of edits. Empty when none.
  std::string Edits;
  // One folder of the catalogue (added, known already): it goes when another folder is shown.
  std::string Folder;
  // Renamed files where the line puts them (a batch rename's, a sweep's): checked whenever their
  // folder is looked at again; none when the line says nothing of files on disk.
  std::shared_ptr<const TSaidOnDisk> Disk;
};

// Whether a status key names a failure (and is logged): it holds "Error", "Failed", "failed",
// "TooNew" or "Recovered", in that letter case.
bool IsErrorStatusKey(std::string_view key);

}  // namespace orvid
