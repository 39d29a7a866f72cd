#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace orvid {

// Who puts a photo's group back (the photo, its ".dop", ".xmp" and copies' sidecars, from a batch
// rename's passing names) and where to. Several parties may: the run that stood down, the process
// that took its note over and watches for its late calls, any sweep of passing names without a
// note, on any client of a share. One at a time holds the group's claim, a hidden file beside the
// group, "<mark>.<photo's old name>.claim", made exclusively: whoever makes it records the one
// decision, the name the group's photo goes to (its old name when that is free, or one free
// numbered name for the whole group), and every party that comes later carries out that decision,
// never one of its own.
//
// The claim beats while its holder lives, as a run's note does (URenameRun); a party that finds
// it waits while it beats and takes it over once a whole watch by its own clock shows no beat,
// or at once where a free lock proves the holder gone (it locked the claim on a local file system
// in this boot of this machine: a run that was stopped, or a party of this process that is over).
// A holder taken over from finds it at its next beat and moves nothing more. A claim whose group
// is back says so and stays as a record for kLeftoverAgeSeconds, so that a call that lands late
// is followed to the same name; then a sweep removes it.
class TGroupClaim {
 public:
  // Takes the claim of the group whose photo had the name `photoOld` (a full path) in the run of
  // `mark`. A new claim records what `decide` returns (the photo's full path to go to; empty: the
  // group stays as it is, and the claim is withdrawn). A claim another party holds is waited for
  // while it beats, at most `patience` watches (then nothing); one whose group is back is followed
  // as it is, and one that shows no beat for a watch is taken over. Nothing when the claim cannot
  // be made or read, or `stop` is set. Never raises.
  static std::unique_ptr<TGroupClaim> Take(const std::string& photoOld, const std::string& mark,
                                           const std::function<std::string()>& decide, int patience = 6,
                                           const std::atomic<bool>* stop = nullptr);
  // Stops beating; a claim not yet marked done stays for another party to take over.
  ~TGroupClaim();
  TGroupClaim(const TGroupClaim&) = delete;
  TGroupClaim& operator=(const TGroupClaim&) = delete;

  // Where the group's photo goes (a full path), as the claim records it.
  const std::string& Photo() const { return photo_; }
  // Recorded by this party just now (nothing of the group has moved under it).
  bool Fresh() const { return fresh_; }
  // The group was already back when this party came: a record to follow.
  bool Record() const { return record_; }
  // Records another name for the photo: only a fresh claim, before the photo moved.
  bool Redecide(const std::string& photo);
  // Whether another party took the claim over (this one must move nothing more).
  bool Lost() const;
  // The group is back: the claim stays as its record.
  void Done();
  const std::string& Path() const { return path_; }

 private:
  TGroupClaim() = default;
  bool WriteBeat(char state);
  void StartBeating();

  std::string path_, photo_, owner_;
  bool fresh_ = false, record_ = false;
  bool lockProof_ = false;  // it holds a lock on the claim that parties of this machine see
  int fd_ = -1;
  std::uint64_t count_ = 0;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool stop_ = false, lost_ = false;
  std::thread beater_;
};

// The name of a group's claim.
std::string RenameClaimPath(const std::string& photoOld, const std::string& mark);
bool IsRenameClaimName(std::string_view name);

// What a sweep does with a claim it meets: a record of a group back that is older than the
// leftover age (`aged`) goes; so does a claim of a party gone long since that no group waits for.
// True when it was removed.
bool ClearRenameClaim(const std::string& path, bool aged);

}  // namespace orvid
