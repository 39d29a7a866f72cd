#include "core/URenamePlan.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "core/UFileSeam.h"
#include "core/UAppFolder.h"
#include "core/UDopFile.h"
#include "core/UErrors.h"
#include "core/UFileUtil.h"
#include "core/UJson.h"
#include "core/URenameRun.h"
#include "core/UText.h"
#include "core/UVirtualCopy.h"
#include "core/UXmpFile.h"

namespace orvid {

namespace {

constexpr int kMoveAttempts = 8;
std::atomic<int> gRetryPauseMs{150};

std::mt19937& Random() {
  // Seeded once; only the temporary suffix draws from it.
  static std::mt19937 generator{std::random_device{}()};
  return generator;
}
const bool kSeeded = (Random(), true);

// Replaces every occurrence of `field`, its A-Z letters in any case.
std::string ReplaceFieldAZ(const std::string& text, std::string_view field, const std::string& value) {
  const std::string lowered = LowerAZ(text);
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = lowered.find(field, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += value;
    pos = hit + field.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

std::string Padded(int value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// The ".xmp" of a temporary name follows the whole name, so that it never meets the
// "name.ext.xmp" sidecars other programs keep beside a photo.
std::string SidecarXmp(const std::string& path) {
  const std::string name = ExtractFileName(path);
  if (name.size() > kRenameRunMarkSize && IsRenameRunMark(std::string_view(name).substr(name.size() - kRenameRunMarkSize)))
    return path + ".xmp";
  return XmpPath(path);
}

// How the name of a file that moves with a photo follows from the photo's name.
using TNameOf = std::function<std::string(const std::string& photo)>;

// The files that move with the photo under `at`: the photo, its ".dop", the sidecars of its
// virtual copies and its ".xmp" (when that is not in `claimed`, the ".xmp" files photos of the run
// listed before take with them: two photos of one name share one).
std::vector<TNameOf> FilesOfPhoto(const std::string& at, std::set<std::string>& claimed) {
  std::vector<TNameOf> files{[](const std::string& p) { return p; }};
  if (FileExists(DopPath(at))) files.emplace_back([](const std::string& p) { return DopPath(p); });
  for (const std::int32_t n : ListCopies(at)) files.emplace_back([n](const std::string& p) { return CopyDopPath(p, n); });
  const std::string xmp = SidecarXmp(at);
  if (FileExists(xmp) && claimed.insert(xmp).second)
    files.emplace_back([](const std::string& p) { return SidecarXmp(p); });
  return files;
}

// Every file a run moves, in the plan's order, each photo before its sidecars; with the item of
// the plan each is of.
std::vector<TRunFile> RunFiles(const TRenamePlan& plan, const std::string& mark, std::vector<std::size_t>& itemOf) {
  std::vector<TRunFile> files;
  std::set<std::string> claimed;
  for (std::size_t i = 0; i < plan.Items.size(); ++i) {
    const TRenameItem& item = plan.Items[i];
    if (item.NewPath == item.OldPath) continue;
    const std::string passing = item.OldPath + mark;
    for (const TNameOf& name : FilesOfPhoto(item.OldPath, claimed)) {
      files.push_back({name(item.OldPath), name(passing), name(item.NewPath)});
      itemOf.push_back(i);
    }
  }
  return files;
}

bool ValidDate(int y, int mo, int d, int h, int mi, int s) {
  if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
    return false;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[mo - 1] + (mo == 2 && leap ? 1 : 0);
}

// Characters [from, from + count) of the text (1-based) as a number, or the fallback.
int NumberAt(const std::string& text, std::size_t from, std::size_t count, int fallback) {
  if (from - 1 + count > text.size()) return fallback;
  int value = 0;
  for (std::size_t i = from - 1; i < from - 1 + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return fallback;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Raised inside a run at a safe point where its watch asked it to stop.
class ERunStopped : public std::exception {
 public:
  const char* what() const noexcept override { return "The renaming was stopped"; }
};

// The run's own moves, and its way back: each tried eight times, 150 ms apart.
TMovePolicy RunMovePolicy() { return {kMoveAttempts, std::chrono::milliseconds(gRetryPauseMs.load())}; }

// What a run that was let go tells, each photo by the names it has now: it moves nothing more,
// the new owner puts the rest right.
void StandDown(const TRenamePlan& plan, const std::vector<TRunFile>& files, const std::vector<std::size_t>& itemOf,
               bool firstPhase, std::size_t arrived, const std::string& takenBy, TRenameFailure& failure) {
  failure = TRenameFailure{};
  failure.StoodDown = true;
  failure.TakenBy = takenBy;
  failure.Failure.Message = takenBy.empty() ? "The renaming stopped half way: it was put right elsewhere"
                                            : "The renaming stopped half way: it was taken over on " + takenBy;
  std::vector<std::string> waiting;
  for (const TRunFile& f : files)
    if (WaitsUnderPassingName(f)) waiting.push_back(f.Passing);
  failure.Stuck = waiting;
  // The way the batch went, where a photo's names tell it (its new name taken and its old one
  // free, or the other way round); photos that swap names tell nothing.
  std::optional<bool> forward;
  if (firstPhase) forward = false;
  for (std::size_t i = 0; i < files.size() && !forward; ++i) {
    const bool atNew = PathTakenNow(files[i].New), atOld = PathTakenNow(files[i].Old);
    if (atNew != atOld) forward = atNew;
  }
  for (std::size_t item = 0; item < plan.Items.size(); ++item) {
    const auto first = std::find(itemOf.begin(), itemOf.end(), item);
    if (first == itemOf.end()) continue;
    bool under = false;
    for (std::size_t i = static_cast<std::size_t>(first - itemOf.begin()); i < files.size() && itemOf[i] == item; ++i)
      under = under || std::find(waiting.begin(), waiting.end(), files[i].Passing) != waiting.end();
    const TRenameItem& it = plan.Items[item];
    if (under) failure.Pending.push_back(it.OldPath);
    if (under) continue;
    // Where nothing tells the way, what the run itself did.
    const bool renamed = forward.value_or(static_cast<std::size_t>(std::find(itemOf.rbegin(), itemOf.rend(), item) -
                                                                  itemOf.rbegin()) >= files.size() - arrived);
    // Only what the folder shows: a photo under neither name is still on its way.
    if (renamed && PathTakenNow(it.NewPath)) failure.Renamed.push_back(it);
    else if (!renamed && PathTakenNow(it.OldPath)) failure.Kept.push_back(it.OldPath);
    else if (PathTakenNow(it.NewPath)) failure.Renamed.push_back(it);
    else if (PathTakenNow(it.OldPath)) failure.Kept.push_back(it.OldPath);
    else failure.Pending.push_back(it.OldPath);
  }
}

TRenameTime LocalTime(std::time_t t) {
  std::tm tm {};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

int TRenamePlan::Changes() const {
  return static_cast<int>(std::count_if(Items.begin(), Items.end(),
                                        [](const TRenameItem& item) { return item.NewPath != item.OldPath; }));
}

void SetRenameRetryPause(int milliseconds) { gRetryPauseMs.store(std::max(0, milliseconds)); }

std::string SanitiseFileName(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
        c == '|')
      c = '_';
  }
  std::size_t begin = 0, end = out.size();
  while (begin < end && static_cast<unsigned char>(out[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(out[end - 1]) <= 0x20) --end;
  out = out.substr(begin, end - begin);
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  return out;
}

std::string ExpandRenameTemplate(const TRenameScheme& scheme, const std::string& path, const TRenameFacts& facts,
                                 int index, int count) {
  count = std::max(count, 1);
  int width = scheme.Digits;
  if (width <= 0) {
    const std::int64_t last = static_cast<std::int64_t>(scheme.Start) + count - 1;
    width = std::max<int>(2, static_cast<int>(std::to_string(last < 0 ? -last : last).size()));
  }
  const std::string name = ExtractFileName(path);
  const std::string ext = ExtractFileExt(path);
  const TRenameTime& t = facts.Taken;
  std::string text = scheme.Template;
  text = ReplaceFieldAZ(text, "{name}", name.substr(0, name.size() - ext.size()));
  text = ReplaceFieldAZ(text, "{seq}", Padded(scheme.Start + index, width));
  text = ReplaceFieldAZ(text, "{date}", Padded(t.Year, 4) + Padded(t.Month, 2) + Padded(t.Day, 2));
  text = ReplaceFieldAZ(text, "{year}", Padded(t.Year, 4));
  text = ReplaceFieldAZ(text, "{month}", Padded(t.Month, 2));
  text = ReplaceFieldAZ(text, "{day}", Padded(t.Day, 2));
  text = ReplaceFieldAZ(text, "{time}", Padded(t.Hour, 2) + Padded(t.Minute, 2) + Padded(t.Second, 2));
  text = ReplaceFieldAZ(text, "{camera}", facts.Camera);
  text = ReplaceFieldAZ(text, "{model}", facts.Model);
  text = SanitiseFileName(text);
  if (text.empty()) return text;
  return text + ext;
}

TRenamePlan BuildRenamePlan(const TRenameScheme& scheme, const std::vector<std::string>& paths,
                            const TRenameFactsFunc& facts) {
  TRenamePlan plan;
  plan.Items.resize(paths.size());
  // The batch's own names, by their folded form, to tell a name the batch frees from a taken one.
  std::map<std::string, std::vector<std::string>> sources;
  for (const std::string& path : paths) sources[LowerAZ(path)].push_back(path);
  std::set<std::string> targets;
  const int count = static_cast<int>(paths.size());
  for (int i = 0; i < count; ++i) {
    TRenameItem& item = plan.Items[i];
    item.OldPath = paths[i];
    const std::string name =
        ExpandRenameTemplate(scheme, item.OldPath, facts ? facts(item.OldPath) : TRenameFacts{}, i, count);
    if (name.empty()) {
      item.NewPath = item.OldPath;
      if (plan.Problem == rpNone) {
        plan.Problem = rpEmpty;
        plan.ProblemName = ExtractFileName(item.OldPath);
      }
      continue;
    }
    item.NewPath = JoinPath(ExtractFileDir(item.OldPath), name);
    const std::string lowerNew = LowerAZ(item.NewPath);
    if (!targets.insert(lowerNew).second && plan.Problem == rpNone) {
      plan.Problem = rpDuplicate;
      plan.ProblemName = name;
    }
    if (plan.Problem != rpNone || item.NewPath == item.OldPath) continue;
    // A name held by a photo of the batch is freed by the rename; a case-only change meets only
    // the photo itself on a folder that ignores letter case. Anything else on disk takes the name.
    bool freed = false;
    if (const auto it = sources.find(lowerNew); it != sources.end()) {
      for (const std::string& source : it->second)
        if (source == item.NewPath || SameFile(source, item.NewPath)) freed = true;
    }
    if (freed) continue;
    const std::string newXmp = XmpPath(item.NewPath);
    if (PathTaken(item.NewPath) || PathTaken(DopPath(item.NewPath)) ||
        (PathTaken(newXmp) && LowerAZ(newXmp) != LowerAZ(XmpPath(item.OldPath)))) {
      plan.Problem = rpExists;
      plan.ProblemName = name;
    }
  }
  return plan;
}

TRenamePlan InvertRenamePlan(const TRenamePlan& plan) {
  TRenamePlan inverse;
  inverse.Items.reserve(plan.Items.size());
  for (const TRenameItem& item : plan.Items) inverse.Items.push_back({item.NewPath, item.OldPath});
  return inverse;
}

void MoveWithRetry(const std::string& source, const std::string& target, const std::string& known,
                   const TMoveGuard& guard) {
  if (TryMoveWithPolicy(source, target, RunMovePolicy(), guard)) return;
  const int error = errno;
  // Told about the file being moved under the name the user knows, never the target's name.
  throw EFileError("Cannot move \"" + source + "\" to \"" + target + "\": " + std::strerror(error),
                   TErrorCause::System(error), known.empty() ? source : known);
}

bool ExecuteRenamePlan(const TRenamePlan& plan, TRenameFailure& failure, const TRenameWatch& watch) {
  failure = TRenameFailure{};
  if (plan.Problem != rpNone) {
    failure.Failure.Message = "The plan has a problem";
    return false;
  }
  const std::string mark =
      RenameRunMark(std::uniform_int_distribution<std::uint32_t>(0, 2147483646u)(Random()));
  std::vector<std::size_t> itemOf;
  const std::vector<TRunFile> files = RunFiles(plan, mark, itemOf);
  TRunNotes notes;
  // Files under their passing names, then under their new names, counted from the first.
  std::size_t passing = 0, arrived = 0;
  bool written = false, turned = false;
  // Each move only while the run can show that it goes, asked right before the call that moves.
  const TMoveGuard hold = [&] { notes.Hold(); };
  // A photo's files are files[i] for every i of one item; its first is where a stop may come in,
  // its last where a step is done.
  const auto firstOfPhoto = [&](std::size_t i) { return i == 0 || itemOf[i] != itemOf[i - 1]; };
  const auto lastOfPhoto = [&](std::size_t i) { return i + 1 == files.size() || itemOf[i] != itemOf[i + 1]; };
  int photos = 0;
  for (std::size_t i = 0; i < files.size(); ++i) photos += firstOfPhoto(i) ? 1 : 0;
  int steps = 0;
  const auto stepDone = [&](std::size_t i) {
    if (!lastOfPhoto(i)) return;
    ++steps;
    if (watch.Progress) watch.Progress(steps, 2 * photos);
  };
  const auto stopHere = [&](std::size_t i) {
    if (firstOfPhoto(i) && watch.Stop && watch.Stop()) throw ERunStopped();
  };
  try {
    if (watch.Progress) watch.Progress(0, 2 * photos);
    notes.Write(files, mark, RunMovePolicy());
    written = true;
    // Every file goes to a passing name first, so that photos may swap names.
    for (; passing < files.size(); ++passing) {
      stopHere(passing);
      MoveWithRetry(files[passing].Old, files[passing].Passing, files[passing].Old, hold);
      stepDone(passing);
    }
    notes.Turn(TRunPhase::rhFinish);
    turned = true;
    for (; arrived < files.size(); ++arrived) {
      // A stop here goes back to the old names: one way for every stop, the way a failure takes.
      stopHere(arrived);
      MoveWithRetry(files[arrived].Passing, files[arrived].New, files[arrived].Old, hold);
      stepDone(arrived);
    }
    std::set<std::string> folders;
    for (const TRunFile& f : files) folders.insert(ExtractFileDir(f.New));
    for (const std::string& folder : folders) SyncFolder(folder);
    notes.Remove();
    return true;
  } catch (const ERunTakenOver& e) {
    StandDown(plan, files, itemOf, !turned, arrived, e.Host(), failure);
    return false;
  } catch (const ERunStopped& e) {
    failure.Stopped = true;
    failure.Failure.Message = e.what();
  } catch (const std::exception& e) {
    failure.Failure = FailureOf(e);
    // A note is no photo: the user is told the run could not keep it.
    if (IsRenameRunNoteName(ExtractFileName(failure.Failure.File))) {
      failure.Failure.File.clear();
      failure.NoteFailed = true;
    }
    if (turned && arrived < files.size()) failure.NewName = files[arrived].New;
  }
  if (!written) return false;
  // Put right the one way a stopped run is: its moves back from the phase the notes are in, each
  // tried as the run's own were. A file that cannot be moved back is named so the user can find
  // it, and the notes stay, for the sweep.
  try {
    if (notes.Phase() == TRunPhase::rhFinish) notes.Turn(TRunPhase::rhBack);
    const TSettled settled = SettleRun(notes, files, RunMovePolicy());
    failure.Stuck = settled.Stuck;
    for (const TLeftUnderPassing& left : settled.Left) failure.Stuck.push_back(left.Passing);
  } catch (const ERunTakenOver& e) {
    const TRenameFailure why = failure;
    StandDown(plan, files, itemOf, !turned, turned ? arrived : 0, e.Host(), failure);
    failure.Failure = why.Failure;
    failure.NoteFailed = why.NoteFailed;
  } catch (const std::exception&) {
    // The notes still lead on to the new names: the files stay under their passing names.
    for (std::size_t i = passing; i-- > 0;)
      if (PathTakenNow(files[i].Passing)) failure.Stuck.push_back(files[i].Passing);
  }
  return false;
}

bool ExecuteRenamePlan(const TRenamePlan& plan, std::string& error) {
  TRenameFailure failure;
  const bool done = ExecuteRenamePlan(plan, failure);
  error = done ? std::string() : failure.Failure.Message;
  const std::vector<std::string>& stuck = failure.Stuck;
  for (std::size_t i = 0; i < stuck.size(); ++i) error += (i == 0 ? "; could not move back: \"" : ", \"") + stuck[i] + "\"";
  return done;
}

TRenameFacts RenameFactsOf(const std::string& path, const std::string& dateTaken, const std::string& camera) {
  TRenameFacts facts;
  try {
    if (dateTaken.size() > 18) {
      const int y = NumberAt(dateTaken, 1, 4, 2000);
      int mo = NumberAt(dateTaken, 6, 2, 1), d = NumberAt(dateTaken, 9, 2, 1);
      if (mo < 1) mo = 1;
      if (d < 1) d = 1;
      const int h = NumberAt(dateTaken, 12, 2, 0), mi = NumberAt(dateTaken, 15, 2, 0),
                s = NumberAt(dateTaken, 18, 2, 0);
      if (ValidDate(y, mo, d, h, mi, s)) facts.Taken = {y, mo, d, h, mi, s};
    }
    if (facts.Taken.IsZero()) {
      struct stat st {};
      facts.Taken = LocalTime(SysStat(path, st) == 0 ? st.st_mtime : std::time(nullptr));
    }
    facts.Camera = Trim(camera);
    facts.Model = StripMakeFromModel(facts.Camera);
  } catch (const std::exception&) {
    // what was read stays
  }
  return facts;
}

std::string StripMakeFromModel(const std::string& camera) {
  const std::string text = Trim(camera);
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos) return text;
  const std::string maker = text.substr(0, blank);
  std::string model = Trim(std::string_view(text).substr(blank + 1));
  const std::string needle = LowerAZ(maker) + " ";
  const std::size_t hit = LowerAZ(model + " ").find(needle);
  if (hit != std::string::npos) model = Trim(std::string_view(model).substr(std::min(model.size(), hit + needle.size())));
  return model;
}

std::string RenameSchemeFile() { return JoinPath(AppDataFolder(), "rename.json"); }

TRenameScheme LoadRenameScheme() {
  TRenameScheme scheme;
  try {
    const std::optional<std::string> bytes = ReadFileCapped(RenameSchemeFile(), 1 << 20);
    if (!bytes) return scheme;
    const TJson doc = ParseJson(*bytes);
    if (!doc.is_object()) return scheme;
    if (const auto it = doc.find("template"); it != doc.end() && it->is_string()) {
      scheme.Template = it->get<std::string>();
      if (Trim(scheme.Template).empty()) scheme.Template = TRenameScheme{}.Template;
    }
    if (const auto it = doc.find("start"); it != doc.end() && it->is_number())
      if (const auto v = JsonToInt(*it, INT64_MIN, INT64_MAX)) scheme.Start = static_cast<int>(std::clamp<std::int64_t>(*v, 0, 999999));
    if (const auto it = doc.find("digits"); it != doc.end() && it->is_number())
      if (const auto v = JsonToInt(*it, INT64_MIN, INT64_MAX)) scheme.Digits = static_cast<int>(std::clamp<std::int64_t>(*v, 0, 9));
  } catch (const std::exception&) {
    return TRenameScheme{};
  }
  return scheme;
}

void SaveRenameScheme(const TRenameScheme& scheme) {
  try {
    TJson doc = TJson::object();
    doc["template"] = scheme.Template;
    doc["start"] = scheme.Start;
    doc["digits"] = scheme.Digits;
    ForceDirectories(AppDataFolder());
    SaveTextAtomic(RenameSchemeFile(), WriteJson(doc), false, true);
  } catch (const std::exception&) {
    // the scheme is a convenience; a failed save keeps the previous one
  }
}

}  // namespace orvid
