#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/UErrorCause.h"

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
  // The run stood down half way: its notes were taken over by another process (which saw no beat
  // of it for long) or removed. It moved nothing more; these photos have their new names, these
  // keep their old ones, and the others are put right by whoever took the notes.
  bool StoodDown = false;
  std::vector<TRenameItem> Renamed;
  std::vector<std::string> Kept;
};
// True when every changed photo got its new name. Otherwise false with the failure, and every move
// already made undone as far as the undo succeeded. A note of the run in each folder (URenameRun)
// lets the sweep put right a run that a stop cut short, or whose undo left files behind.
bool ExecuteRenamePlan(const TRenamePlan& plan, TRenameFailure& failure);
// The same with the reason as one English text (for the log).
bool ExecuteRenamePlan(const TRenamePlan& plan, std::string& error);

// Moves one file, never onto an existing one; raises EFileError (with the cause, naming `known`,
// the name the user knows the file by, or else the source) after the eighth failed attempt.
void MoveWithRetry(const std::string& source, const std::string& target, const std::string& known = {});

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
