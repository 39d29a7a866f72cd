#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/UErrorCause.h"
#include "core/UFileMoves.h"

namespace orvid {

// A name scheme: the name without extension with fields in braces, and the counter.
struct TRenameScheme {
  std::string Template = "{date}_{seq}";
  int Start = 1;   // 0 to 999999
  int Digits = 0;  // 0: automatic width
  bool operator==(const TRenameScheme&) const = default;
};

// A local date and time without zone; all zero stands for "no date".
struct TRenameTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  bool IsZero() const { return Year == 0 && Month == 0 && Day == 0 && Hour == 0 && Minute == 0 && Second == 0; }
};

// What the fields of a template need of one photo.
struct TRenameFacts {
  TRenameTime Taken;
  std::string Camera;
  std::string Model;
};

struct TRenameItem {
  std::string OldPath;
  std::string NewPath;
};

enum TRenameProblem { rpNone, rpEmpty, rpDuplicate, rpExists };

struct TRenamePlan {
  std::vector<TRenameItem> Items;
  TRenameProblem Problem = rpNone;
  std::string ProblemName;
  // Items whose new path differs exactly from the old one (a change of letter case counts).
  int Changes() const;
};

using TRenameFactsFunc = std::function<TRenameFacts(const std::string& path)>;

std::string SanitiseFileName(const std::string& text);
std::string ExpandRenameTemplate(const TRenameScheme& scheme, const std::string& path, const TRenameFacts& facts,
                                 int index, int count);
// Touches no file; only tests for existence.
TRenamePlan BuildRenamePlan(const TRenameScheme& scheme, const std::vector<std::string>& paths,
                            const TRenameFactsFunc& facts);
TRenamePlan InvertRenamePlan(const TRenamePlan& plan);
// How a run that failed ended.
struct TRenameFailure {
  TFailure Failure;                // about the photo's own file (or its sidecar), for the user's words
  std::string NewName;             // the new name it could not take; empty when it failed before
  std::vector<std::string> Stuck;  // files that could not be moved back, where they are now
  bool NoteFailed = false;         // the run could not keep its note (Failure has no file then)
  // The run stood down half way: the photographer took it over on another computer (its note
  // names that owner now, TakenBy its host) or its note was removed. It moved nothing more. As
  // the files are then: these photos have their new names, these keep their old ones, these
  // still have files under passing names (Stuck names those files), for the new owner to put
  // right.
  bool StoodDown = false;
  std::string TakenBy;
  std::vector<TRenameItem> Renamed;
  std::vector<std::string> Kept;
  std::vector<std::string> Pending;
  // The run was asked to stop and did, at a safe point: every file it had moved was moved back
  // (Stuck names any that could not be).
  bool Stopped = false;
};
// What the caller sees of a run while it goes, called on the run's thread.
struct TRenameWatch {
  // After each photo of either phase: `done` of `total` steps (each photo moves twice).
  std::function<void(int done, int total)> Progress;
  // Asked before each photo's first move: true stops the run there and moves back what it moved.
  std::function<bool()> Stop;
};
// True when every changed photo got its new name. Otherwise false with the failure. After a failed
// move the run puts itself right as a stopped run is put right (SettleRun: back to the old names,
// or, where every file already had its passing name, on to the new ones first), each move tried as
// its own were; a file that cannot be moved is named in Stuck and the note stays, for the sweep.
// A run that stood down leaves the rest to whoever took its notes (see StoodDown). A note of the
// run in each folder (URenameRun) lets the sweep put right a run that a stop cut short.
// A stop the watch asks for is honoured only before a photo's first move, never between a photo
// and its sidecars; from there the run goes back as after a failed move.
bool ExecuteRenamePlan(const TRenamePlan& plan, TRenameFailure& failure, const TRenameWatch& watch = {});
// The same with the reason as one English text (for the log).
bool ExecuteRenamePlan(const TRenamePlan& plan, std::string& error);

// Moves one file, never onto an existing one, the guard asked right before each call that moves it;
// raises EFileError (with the cause, naming `known`, the name the user knows the file by, or else
// the source) after the eighth failed attempt.
void MoveWithRetry(const std::string& source, const std::string& target, const std::string& known = {},
                   const TMoveGuard& guard = {});

// The facts from a photo's EXIF date text and camera text; the file's date, then the current
// time, stand in for a missing or unusable date. Never raises.
TRenameFacts RenameFactsOf(const std::string& path, const std::string& dateTaken, const std::string& camera);
std::string StripMakeFromModel(const std::string& camera);

std::string RenameSchemeFile();
TRenameScheme LoadRenameScheme();  // never raises
void SaveRenameScheme(const TRenameScheme& scheme);  // never raises

// Test seam: the pause between two attempts of a move, in milliseconds (150 by default).
void SetRenameRetryPause(int milliseconds);

}  // namespace orvid
