#include "core/URenameRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "core/UErrors.h"
#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/UNameReservation.h"
#include "core/UText.h"

namespace orvid {
namespace {

// The mark of a run begins so (the passing names end in the mark).
constexpr std::string_view kMarkStart = ".orvid-rename-";
static_assert(kMarkStart.size() + 8 == kRenameRunMarkSize);
constexpr std::string_view kHead = "orvid rename run";
constexpr std::string_view kBootField = "boot ";
// A run of some thousand photos with their sidecars.
constexpr std::uint64_t kMaxNoteBytes = 64u << 20;

struct TPhaseName {
  TRunPhase Phase;
  std::string_view Suffix;
};
constexpr TPhaseName kPhases[] = {
    {TRunPhase::rhUndo, ".undo"}, {TRunPhase::rhFinish, ".finish"}, {TRunPhase::rhBack, ".back"}};

std::string_view SuffixOf(TRunPhase phase) {
  for (const TPhaseName& p : kPhases)
    if (p.Phase == phase) return p.Suffix;
  return {};
}

// The mark and phase of a note's name.
bool ParseNoteName(std::string_view name, std::string& mark, TRunPhase& phase) {
  const std::size_t markSize = kRenameRunMarkSize;
  if (name.size() <= markSize || !IsRenameRunMark(name.substr(0, markSize))) return false;
  for (const TPhaseName& p : kPhases) {
    if (name.substr(markSize) == p.Suffix) {
      mark = std::string(name.substr(0, markSize));
      phase = p.Phase;
      return true;
    }
  }
  return false;
}

// The machine's present boot: a note written in it is of a run on this machine since it started.
const std::string& BootId() {
  static const std::string id = [] {
    return TrimRight(TryReadFileBytes("/proc/sys/kernel/random/boot_id", 64).value_or(""));
  }();
  return id;
}

// ---- the note's text ----

// A name in a note: the bytes up to the blank, "%" and DEL as "%" and two hex digits, so that a
// line holds one file's names and any name reads back as it was.
std::string Escaped(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '%') {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> Unescaped(std::string_view text) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = digit(text[i + 1]), lo = digit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// A path as a note in `folder` holds it: its name when it lies there, else the whole path.
std::string NoteName(const std::string& folder, const std::string& path) {
  return Escaped(ExtractFileDir(path) == folder ? ExtractFileName(path) : path);
}

// The path a note in `folder` means by a field: a plain name there, or a whole path.
std::optional<std::string> NotePath(const std::string& folder, std::string_view field) {
  const std::optional<std::string> text = Unescaped(field);
  if (!text || text->empty() || *text == "." || *text == "..") return std::nullopt;
  if (text->front() == '/') return *text;
  if (text->find('/') != std::string::npos) return std::nullopt;
  return JoinPath(folder, *text);
}

std::string NoteText(const std::string& folder, const std::vector<const TRunFile*>& files) {
  std::string text = std::string(kHead) + "\n" + std::string(kBootField) + Escaped(BootId()) + "\n";
  for (const TRunFile* f : files)
    text += NoteName(folder, f->Old) + "\t" + NoteName(folder, f->Passing) + "\t" + NoteName(folder, f->New) + "\n";
  return text;
}

// A note the run was stopped while it wrote, before it moved a file: nothing, or a start of its
// text.
bool Unwritten(std::string_view text) {
  return text.empty() || (!text.ends_with('\n') && (text.starts_with(kHead) || kHead.starts_with(text)));
}

struct TNoteText {
  std::string Boot;
  std::vector<TRunFile> Files;
};

// What a note in `folder` says; nothing when it is no note of ours.
std::optional<TNoteText> ParseNote(const std::string& folder, std::string_view text) {
  TNoteText note;
  std::size_t line = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view row = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line++ == 0) {
      if (row != kHead) return std::nullopt;
    } else if (line == 2) {
      if (!row.starts_with(kBootField)) return std::nullopt;
      const std::optional<std::string> boot = Unescaped(row.substr(kBootField.size()));
      if (!boot) return std::nullopt;
      note.Boot = *boot;
    } else {
      const std::size_t a = row.find('\t'), b = a == std::string_view::npos ? a : row.find('\t', a + 1);
      if (b == std::string_view::npos || row.find('\t', b + 1) != std::string_view::npos) return std::nullopt;
      const auto old = NotePath(folder, row.substr(0, a)), passing = NotePath(folder, row.substr(a + 1, b - a - 1)),
                 fresh = NotePath(folder, row.substr(b + 1));
      if (!old || !passing || !fresh) return std::nullopt;
      note.Files.push_back({*old, *passing, *fresh});
    }
  }
  if (line < 2) return std::nullopt;
  return note;
}

// ---- locks ----

enum TNoteLock { nlHeld, nlBusy, nlNone };

// A lock on the open note (one of the open file, which another descriptor of this process meets
// too): held, held by someone else, or none where the file system has no such locks.
TNoteLock LockNote(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return nlHeld;
  return errno == EAGAIN || errno == EACCES ? nlBusy : nlNone;
}

// The run's own lock: a sweep that holds the note's lock for a moment (to find it empty) is
// waited for.
void LockOwnNote(int fd) {
  for (int tries = 0; tries < 40 && LockNote(fd) == nlBusy; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

// ---- putting a run right ----

// Clears the reservations stopped moves left on the names of the run's files (the moves were
// the run's, which is over).
void ClearReservationsOf(const std::vector<TRunFile>& files) {
  std::set<std::string> names, folders;
  for (const TRunFile& f : files) {
    for (const std::string* name : {&f.Old, &f.Passing, &f.New}) {
      names.insert(*name);
      folders.insert(ExtractFileDir(*name));
    }
  }
  for (const std::string& folder : folders) {
    for (const std::string& path : ListFolderFiles(folder)) {
      if (!IsReservationNoteName(ExtractFileName(path))) continue;
      if (names.count(ReservationTarget(path)) != 0) ClearLeftReservation(path);
    }
  }
}

// Each file under its passing name goes on to its new one, in the run's order; false at the
// first name that is taken.
bool GiveNewNames(const std::vector<TRunFile>& files) {
  for (const TRunFile& f : files)
    if (PathTaken(f.Passing) && !TryMoveFileNoReplace(f.Passing, f.New)) return false;
  return true;
}

// Each file the run had given its new name goes back to its passing name, freeing the new
// names for the files whose old names they are; what cannot stays.
void TakeNewNamesBack(const std::vector<TRunFile>& files) {
  for (auto it = files.rbegin(); it != files.rend(); ++it)
    if (!PathTaken(it->Passing) && PathTaken(it->New)) TryMoveFileNoReplace(it->New, it->Passing);
}

// Each file gets its old name back where that is free: from its passing name, and, once the run
// had given new names (`fromNew`), from its new name when it is under no other. Goes round while
// that frees names for others. True when every file has its old name (or is gone).
bool GiveOldNames(const std::vector<TRunFile>& files, bool fromNew) {
  for (bool moved = true; moved;) {
    moved = false;
    bool whole = true;
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
      const std::string* from = nullptr;
      if (PathTaken(it->Passing)) from = &it->Passing;
      else if (fromNew && !PathTaken(it->Old) && PathTaken(it->New)) from = &it->New;
      if (from == nullptr) continue;
      if (TryMoveFileNoReplace(*from, it->Old)) moved = true;
      else whole = false;
    }
    if (whole) return true;
  }
  return false;
}

bool RenameNote(const std::string& from, const std::string& to) {
  if (SysRename(from, to) != 0) return false;
  SyncFolder(ExtractFileDir(to));
  return true;
}

// A note opened to be put right, its lock held (where there are locks) while it is open.
struct TOpenNote {
  int Fd = -1;
  TNoteText Run;
  TOpenNote() = default;
  TOpenNote(const TOpenNote&) = delete;
  TOpenNote& operator=(const TOpenNote&) = delete;
  ~TOpenNote() {
    if (Fd >= 0) ::close(Fd);
  }
};

enum TOpenRun {
  orGoing,      // the run may still go, or the note is none of ours: left as it is
  orUnwritten,  // stopped while it wrote its note, before it moved a file: the note goes
  orOver,       // the run is over: put it right
};

// Opens the note and tells whether its run is over: nobody holds its lock and it was written in
// this boot of this machine, or (where nothing else tells) it is older than `before`.
TOpenRun OpenOverRun(const std::string& note, std::int64_t before, TOpenNote& open) {
  open.Fd = SysOpen(note, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (open.Fd < 0) return orGoing;
  const TNoteLock lock = LockNote(open.Fd);
  if (lock == nlBusy) return orGoing;
  // Still the note under that name (not one the run removed or renamed meanwhile).
  struct stat held {}, named {};
  if (::fstat(open.Fd, &held) != 0 || held.st_nlink == 0 || ::lstat(note.c_str(), &named) != 0 ||
      held.st_ino != named.st_ino || held.st_dev != named.st_dev)
    return orGoing;
  const bool old = std::max(held.st_mtim.tv_sec, held.st_ctim.tv_sec) < before;
  const std::optional<std::string> text = ReadFileCapped(note, kMaxNoteBytes);
  if (!text) return orGoing;
  if (Unwritten(*text)) return old ? orUnwritten : orGoing;
  std::optional<TNoteText> run = ParseNote(ExtractFileDir(note), *text);
  if (!run) return orGoing;
  const bool thisBoot = !BootId().empty() && run->Boot == BootId();
  if (!old && !(lock == nlHeld && thisBoot)) return orGoing;
  open.Run = std::move(*run);
  return orOver;
}

// Moves the files of a run that is over as its note's phase says; a run that cannot finish (a new
// name is taken) goes back, its note renamed so first. The note's path once every file has the
// names it leads to; nothing while some file could not be moved.
std::optional<std::string> PutRight(const std::string& note, const std::string& mark, TRunPhase phase,
                                    const std::vector<TRunFile>& files) {
  switch (phase) {
    case TRunPhase::rhUndo:
      return GiveOldNames(files, false) ? std::optional<std::string>(note) : std::nullopt;
    case TRunPhase::rhBack:
      return GiveOldNames(files, true) ? std::optional<std::string>(note) : std::nullopt;
    case TRunPhase::rhFinish:
      break;
  }
  if (GiveNewNames(files)) return note;
  TakeNewNamesBack(files);
  const std::string back = JoinPath(ExtractFileDir(note), mark + std::string(SuffixOf(TRunPhase::rhBack)));
  if (!RenameNote(note, back)) return std::nullopt;
  return GiveOldNames(files, true) ? std::optional<std::string>(back) : std::nullopt;
}

}  // namespace

// ---- the run's notes ----

struct TRunNotes::TNote {
  std::string Folder, Mark;
  TRunPhase Phase = TRunPhase::rhUndo;
  int Fd = -1;
  std::string PathIn(TRunPhase phase) const { return JoinPath(Folder, Mark + std::string(SuffixOf(phase))); }
  std::string Path() const { return PathIn(Phase); }
};

TRunNotes::TRunNotes() = default;

TRunNotes::~TRunNotes() {
  for (const auto& note : notes_)
    if (note->Fd >= 0) ::close(note->Fd);
}

void TRunNotes::Write(const std::vector<TRunFile>& files, const std::string& mark) {
  std::map<std::string, std::vector<const TRunFile*>> byFolder;
  for (const TRunFile& f : files) byFolder[ExtractFileDir(f.Old)].push_back(&f);
  try {
    for (const auto& [folder, inFolder] : byFolder) {
      auto note = std::make_unique<TNote>();
      note->Folder = folder;
      note->Mark = mark;
      const std::string path = note->Path();
      note->Fd = SysOpenFresh(path, 0600);
      if (note->Fd < 0) RaiseFileError("Cannot write the note of the renaming", path);
      notes_.push_back(std::move(note));
      const int fd = notes_.back()->Fd;
      LockOwnNote(fd);
      if (SysWriteAll(fd, NoteText(folder, inFolder), path) != 0 ||
          SysFlush(fd, path) != 0)
        RaiseFileError("Cannot write the note of the renaming", path);
      SyncFolder(folder);
    }
  } catch (const EFileError&) {
    Remove();
    throw;
  }
}

void TRunNotes::Turn(TRunPhase phase) {
  // Every note is in one phase.
  const TRunPhase was = notes_.empty() ? phase : notes_.front()->Phase;
  for (std::size_t i = 0; i < notes_.size(); ++i) {
    TNote& note = *notes_[i];
    if (note.Phase == phase) continue;
    if (RenameNote(note.Path(), note.PathIn(phase))) {
      note.Phase = phase;
      continue;
    }
    const int error = errno;
    const std::string path = note.Path();
    // All or none: the notes turned already go back.
    for (std::size_t j = 0; j < i; ++j) {
      TNote& back = *notes_[j];
      if (RenameNote(back.Path(), back.PathIn(was))) back.Phase = was;
    }
    RaiseFileError("Cannot rename the note of the renaming", path, error);
  }
}

void TRunNotes::Remove() {
  for (const auto& note : notes_) {
    ::unlink(note->Path().c_str());
    SyncFolder(note->Folder);
    if (note->Fd >= 0) ::close(note->Fd);
    note->Fd = -1;
  }
  notes_.clear();
}

std::string RenameRunMark(std::uint32_t draw) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(draw));
  return std::string(kMarkStart) + digits;
}

bool IsRenameRunMark(std::string_view text) {
  if (text.size() != kRenameRunMarkSize || !text.starts_with(kMarkStart)) return false;
  const std::string_view digits = text.substr(kMarkStart.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

bool IsRenameRunNoteName(std::string_view name) {
  std::string mark;
  TRunPhase phase{};
  return ParseNoteName(name, mark, phase);
}

bool PutRenameRunRight(const std::string& note, std::int64_t before) {
  try {
    std::string mark;
    TRunPhase phase{};
    if (!ParseNoteName(ExtractFileName(note), mark, phase)) return false;
    TOpenNote open;
    switch (OpenOverRun(note, before, open)) {
      case orGoing:
        return false;
      case orUnwritten:
        return ::unlink(note.c_str()) == 0;
      case orOver:
        break;
    }
    ClearReservationsOf(open.Run.Files);
    const std::optional<std::string> left = PutRight(note, mark, phase, open.Run.Files);
    if (!left || ::unlink(left->c_str()) != 0) return false;
    SyncFolder(ExtractFileDir(note));
    return true;
  } catch (...) {
    return false;
  }
}

TLeftoverPlace RenameRunPlace(const std::string& folder) {
  TLeftoverPlace place;
  place.Path = folder;
  place.IsRunNote = IsRenameRunNoteName;
  place.PutRunRight = PutRenameRunRight;
  return place;
}

}  // namespace orvid
