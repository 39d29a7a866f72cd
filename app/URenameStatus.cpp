/*
 * Checks whether the files a status line named are still where it said, and words what is there
 * now. Ask leaves a job in a slot for one; the worker takes it, looks at the disk outside the lock
 * and posts the answer to the main queue. The answer is empty when nothing changed; otherwise it
 * can be given to WordsOnDisk for the new line. lock_ guards the slot and stop_.
 */
#include "app/URenameStatus.h"

#include <cstdint>
#include <utility>

#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/ULocalizer.h"
#include "core/UMainQueue.h"
#include "core/URenameRun.h"

namespace orvid {

// A photo found nowhere is left out but still counts as a change, so the result can be a record
// with no photos, which is not the same as nullopt.
std::optional<TSaidOnDisk> SaidOnDiskNow(const TSaidOnDisk& said) {
  // Asked once for all: a share's client may number a file's names apart.
  const bool inodesHold = OnLocalFileSystem(said.Folder);
  TSaidOnDisk now;
  now.Folder = said.Folder;
  bool changed = false;
  for (const TRunPhoto& photo : said.Photos) {
    if (SameStampedFile(photo.Stamp, FileStampOf(photo.At), inodesHold)) {
      now.Photos.push_back(photo);
      continue;
    }
    changed = true;
    // Moved on by a late call of its run, or back by whoever put the run right; anywhere else it
    // is not known, and not told of.
    for (const std::string* other : {&photo.New, &photo.Old}) {
      // An empty name cannot be looked up, and photo.At has just failed the same test.
      if (other->empty() || *other == photo.At) continue;
      const TFileStamp there = FileStampOf(*other);
      if (!SameStampedFile(photo.Stamp, there, inodesHold)) continue;
      TRunPhoto moved = photo;
      moved.At = *other;
      // The fresh stamp goes with the new place, so a later check compares with the file as found
      // here.
      moved.Stamp = there;
      now.Photos.push_back(std::move(moved));
      break;
    }
  }
  for (const auto& [list, kept] : {std::pair{&said.Present, &now.Present}, std::pair{&said.Taken, &now.Taken}})
    for (const std::string& path : *list) {
      if (PathTaken(path)) kept->push_back(path);
      else changed = true;
    }
  if (!changed) return std::nullopt;
  return now;
}

std::string WordsOnDisk(const TSaidOnDisk& now) {
  std::vector<std::string> renamed;
  std::int64_t back = 0;
  std::string aside;
  std::vector<std::string> stuck = now.Present;
  for (const TRunPhoto& photo : now.Photos) {
    // Exact matches are tried before the passing name; what is left over is told as a photo set
    // aside under another name.
    if (!photo.New.empty() && photo.At == photo.New) {
      renamed.push_back(photo.At);
    } else if (photo.At == photo.Old) {
      ++back;
    } else if (IsRenameRunPassingName(ExtractFileName(photo.At))) {
      stuck.push_back(photo.At);
    } else {
      aside.append(aside.empty() ? "" : " ")
          .append(LocFormat("rename.aside", ExtractFileName(photo.Old), ExtractFileName(photo.At)));
    }
  }
  std::string text;
  const auto add = [&text](const std::string& words) {
    if (!words.empty()) text.append(text.empty() ? "" : " ").append(words);
  };
  if (!renamed.empty()) {
    constexpr std::size_t kNamed = 5;
    std::string names;
    for (std::size_t i = 0; i < renamed.size() && i < kNamed; ++i)
      names += (names.empty() ? "" : ", ") + LocFormat("rename.stuckFile", ExtractFileName(renamed[i]));
    // Seven renamed photos are counted as seven, with five named and an ellipsis.
    if (renamed.size() > kNamed) names += ", \u2026";
    const auto count = static_cast<std::int64_t>(renamed.size());
    add(LocPlural("rename.stoodDown.renamed", count, count, names));
  }
  if (back > 0) add(LocPlural("rename.undone", back, back));
  add(aside);
  if (!stuck.empty()) {
    std::string names;
    // Unlike the renamed photos, these are given by full path and without a limit.
    for (const std::string& path : stuck)
      names += (names.empty() ? "" : ", ") + LocFormat("rename.stuckFile", path);
    add(LocFormat("rename.settled.stuck", names));
  }
  return text;
}

TSaidOnDiskCheck::~TSaidOnDiskCheck() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Set under the lock, so the worker cannot miss it between testing the condition and going to
    // sleep.
    stop_ = true;
    waiting_.reset();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TSaidOnDiskCheck::Ask(std::shared_ptr<const TSaidOnDisk> said, TDone done) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A job replaced here is dropped without its done being called.
    waiting_ = TJob{std::move(said), std::move(done)};
  }
  changed_.notify_all();
  // The job is in place before the first start, so a new worker finds it even though the notice
  // came too early.
  if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
}

void TSaidOnDiskCheck::Execute() {
  for (;;) {
    TJob job;
    {
      std::unique_lock<std::mutex> guard(lock_);
      changed_.wait(guard, [this] { return stop_ || waiting_.has_value(); });
      if (stop_) return;
      job = std::move(*waiting_);
      // An optional that was moved from still holds a value; without the reset the loop would take
      // the emptied job again.
      waiting_.reset();
    }
    std::optional<TSaidOnDisk> now;
    try {
      now = SaidOnDiskNow(*job.Said);
    } catch (...) {
      // Nothing known: the line stays as it is.
      continue;
    }
    IMainQueue* queue = MainQueue();
    // With no main queue the answer is dropped.
    if (queue != nullptr)
      queue->Post([done = std::move(job.Done), now = std::move(now)]() mutable { done(std::move(now)); });
  }
}

}  // namespace orvid
