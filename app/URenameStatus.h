#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/ULeftovers.h"

namespace orvid {

// What a status line about renamed files (a batch rename's, a sweep's) says of the disk: the
// photos it names where it puts them, each by its file (another file under the name is not the
// photo), the files it names as left under a passing name, and the names it says another file
// has. A later move (a late call of a stalled party, another computer's sweep, a put-back) may
// make it false; the line is then told again as the files are.
struct TSaidOnDisk {
  std::string Folder;
  std::vector<TRunPhoto> Photos;
  std::vector<std::string> Present;  // still there
  std::vector<std::string> Taken;    // another file has the name
  bool Empty() const { return Photos.empty() && Present.empty() && Taken.empty(); }
};

// What is on disk now, when a later move made what was said false; nothing while it holds. Looks
// at the named files only: one or three per photo, one per other name.
std::optional<TSaidOnDisk> SaidOnDiskNow(const TSaidOnDisk& said);
// The words for what is on disk (in the language shown when called): photos under their new
// names, photos back under their old ones, photos beside a name another file took, files still
// under a passing name. Empty when nothing is left to say.
std::string WordsOnDisk(const TSaidOnDisk& now);

// Checks what status lines said, off the main thread (a share may take its time over each file):
// the answer comes back through the main-thread queue. A check asked while another waits its turn
// replaces it. Belongs to the main thread.
class TSaidOnDiskCheck {
 public:
  using TDone = std::function<void(std::optional<TSaidOnDisk> now)>;
  TSaidOnDiskCheck() = default;
  // Waits for a check under way.
  ~TSaidOnDiskCheck();
  TSaidOnDiskCheck(const TSaidOnDiskCheck&) = delete;
  TSaidOnDiskCheck& operator=(const TSaidOnDiskCheck&) = delete;

  void Ask(std::shared_ptr<const TSaidOnDisk> said, TDone done);

 private:
  struct TJob {
    std::shared_ptr<const TSaidOnDisk> Said;
    TDone Done;
  };
  void Execute();

  std::mutex lock_;
  std::condition_variable changed_;
  std::optional<TJob> waiting_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace orvid
