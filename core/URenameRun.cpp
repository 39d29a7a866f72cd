#include "core/URenameRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "core/UFileSeam.h"
#include "core/UFileMoves.h"
#include "core/UFileUtil.h"
#include "core/UFileMoves.h"
#include "core/UNameReservation.h"
#include "core/URenameClaim.h"
#include "core/UText.h"
#include "core/UXmpFile.h"

namespace orvid {
namespace {

// The mark of a run begins so (the passing names end in the mark).
constexpr std::string_view kMarkStart = ".orvid-rename-";
static_assert(kMarkStart.size() + 8 == kRenameRunMarkSize);
// A note's first line, and its second: the beat, rewritten in place by whoever moves the run's
// files, "beat", sixteen hex digits of a counter, "L" where a free lock on the note proves its
// writer gone (a note written on a local file system, locked) or "-", and the writer's boot.
constexpr std::string_view kHead = "orvid rename run";
constexpr std::string_view kBeatField = "beat ";
constexpr std::size_t kBeatDigits = 16;
constexpr std::size_t kBootChars = 36;
constexpr std::size_t kBeatLineSize = kBeatField.size() + kBeatDigits + 3 + kBootChars + 1;
constexpr std::size_t kBeatAt = kHead.size() + 1;
// What a watch compares: the beat, and the head of a note of the earlier version, whose second
// line held the writer's boot and never changed.
constexpr std::size_t kWatchedBytes = 256;
constexpr std::string_view kLegacyBootField = "boot ";
// A run of some thousand photos with their sidecars.
constexpr std::uint64_t kMaxNoteBytes = 64u << 20;
// The name whoever takes a note over gives it: the mark, a dot, these many hex digits, the phase.
constexpr std::size_t kOwnerDigits = 8;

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

struct TNoteName {
  std::string Mark;  // with the owner's part, where the note was taken over
  TRunPhase Phase = TRunPhase::rhUndo;
};

std::optional<TNoteName> ParseNoteName(std::string_view name) {
  if (name.size() <= kRenameRunMarkSize || !IsRenameRunMark(name.substr(0, kRenameRunMarkSize))) return std::nullopt;
  std::string_view rest = name.substr(kRenameRunMarkSize);
  std::size_t base = kRenameRunMarkSize;
  if (rest.size() > kOwnerDigits + 1 && rest[0] == '.' && IsLowerHexDigits(rest.substr(1, kOwnerDigits))) {
    const std::string_view after = rest.substr(kOwnerDigits + 1);
    if (std::any_of(std::begin(kPhases), std::end(kPhases), [&](const TPhaseName& p) { return after == p.Suffix; })) {
      rest = after;
      base += kOwnerDigits + 1;
    }
  }
  for (const TPhaseName& p : kPhases)
    if (rest == p.Suffix) return TNoteName{std::string(name.substr(0, base)), p.Phase};
  return std::nullopt;
}

// ---- time ----

std::mutex& TimingLock() {
  static std::mutex lock;
  return lock;
}

TRunTiming& Timing() {
  static TRunTiming timing;
  return timing;
}

// Milliseconds of this machine's clock that never goes back and counts a suspend too, so that a
// run woken from one knows how old its last beat is.
std::int64_t RunClockMs() {
  timespec t{};
  ::clock_gettime(CLOCK_BOOTTIME, &t);
  return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::int64_t WatchMs(const TRunTiming& t) { return t.Beat.count() * t.Watch; }
// A run moves files only this long after a beat that landed: half a watch, so that it has stopped
// well before another process may take it over.
std::int64_t HoldMs(const TRunTiming& t) { return WatchMs(t) / 2; }

// ---- the note's text ----

// The machine's present boot, as the beat keeps it; empty when it cannot be known.
const std::string& BootId() {
  static const std::string id = [] {
    std::string text = TrimRight(TryReadFileBytes("/proc/sys/kernel/random/boot_id", 64).value_or(""));
    const bool plain = text.size() == kBootChars && std::all_of(text.begin(), text.end(), [](char c) {
      return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    return plain ? text : std::string();
  }();
  return id;
}

// Read as the program starts, before any run: never among a run's own file calls, and never on a
// beat's thread, which holds the notes' lock while it makes its line.
[[maybe_unused]] const std::string& kBootAtStart = BootId();

std::string BeatLine(std::uint64_t count, bool lockProof) {
  char digits[kBeatDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(count));
  const std::string& boot = BootId();
  return std::string(kBeatField) + digits + " " + (lockProof && !boot.empty() ? "L" : "-") + " " +
         (boot.empty() ? std::string(kBootChars, '-') : boot) + "\n";
}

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

std::string NoteText(const std::string& folder, const std::vector<const TRunFile*>& files, bool lockProof) {
  std::string text = std::string(kHead) + "\n" + BeatLine(0, lockProof);
  for (const TRunFile* f : files)
    text += NoteName(folder, f->Old) + "\t" + NoteName(folder, f->Passing) + "\t" + NoteName(folder, f->New) + "\n";
  return text;
}

// A note the run was stopped in while it wrote it, before it moved a file: nothing, or a start of
// its text.
bool Unwritten(std::string_view text) {
  if (text.empty()) return true;
  if (text.ends_with('\n')) return false;
  const std::string head = std::string(kHead) + "\n";
  return head.starts_with(text) || text.starts_with(head);
}

struct TNoteText {
  bool Legacy = false;     // of the earlier version, which did not beat
  bool LockProof = false;  // a free lock proves the writer gone (where boot and file system allow)
  std::string Boot;
  std::vector<TRunFile> Files;
};

bool ParseBeatLine(std::string_view row, TNoteText& note) {
  if (row.size() + 1 != kBeatLineSize || !row.starts_with(kBeatField)) return false;
  const std::string_view digits = row.substr(kBeatField.size(), kBeatDigits);
  std::size_t at = kBeatField.size() + kBeatDigits;
  if (!IsLowerHexDigits(digits) || row[at] != ' ' || (row[at + 1] != 'L' && row[at + 1] != '-') || row[at + 2] != ' ')
    return false;
  note.LockProof = row[at + 1] == 'L';
  const std::string_view boot = row.substr(at + 3);
  note.Boot = boot == std::string(kBootChars, '-') ? std::string() : std::string(boot);
  return true;
}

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
      if (row.starts_with(kLegacyBootField)) {
        if (!Unescaped(row.substr(kLegacyBootField.size()))) return std::nullopt;
        note.Legacy = true;
      } else if (!ParseBeatLine(row, note)) {
        return std::nullopt;
      }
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

// The first bytes of a file (at most `size`), read from the file system rather than from what a
// share's client remembers of it: 0; ENOENT when nothing is there; else the error.
int ReadHead(const std::string& path, std::size_t size, std::string& head) {
  const int fd = SysOpen(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOTDIR ? ENOENT : errno;
  head.assign(size, '\0');
  std::size_t got = 0;
  int error = 0;
  while (got < size) {
    const ssize_t n = SysRead(fd, head.data() + got, size - got, path);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  SysClose(fd);
  head.resize(got);
  return error;
}

bool RenameNote(const std::string& from, const std::string& to) {
  if (SysRename(from, to) != 0) return false;
  SyncFolder(ExtractFileDir(to));
  return true;
}

// Whether a free lock on the note tells that its writer has gone: the writer said so (it wrote
// the note on a local file system of its own and held its lock), it wrote it in this boot of this
// machine, and this process reaches the note on a local file system too (the server of a share
// sees none of its clients' locks).
bool LockTells(const TNoteText& note, const std::string& folder) {
  return !note.Legacy && note.LockProof && !note.Boot.empty() && note.Boot == BootId() && OnLocalFileSystem(folder);
}

// ---- moving ----

// A move whose source is not there (moved meanwhile, or gone) counts as not asked for.
enum TMoved { mvDone, mvAbsent, mvFailed };

// One file under both names (a move by a hard link half done) is where it goes already; its
// first name goes only where `dropFirst` says no late call can land that would take the second
// (the unlink of a move the other way): else it is not moved.
TMoved Move(TRunNotes& notes, const std::string& from, const std::string& to, const TMovePolicy& policy,
            bool dropFirst = false) {
  if (!PathTakenNow(from)) return mvAbsent;
  if (TryMoveWithPolicy(from, to, policy, [&] { notes.Hold(); })) return mvDone;
  int error = errno;
  if (error == EEXIST && dropFirst && OneFileUnderBothNames(from, to)) {
    notes.Hold();
    if (SysUnlink(from) == 0 || errno == ENOENT) return mvDone;
    error = errno;
  }
  const TMoved moved = error == ENOENT && !PathTakenNow(from) ? mvAbsent : mvFailed;
  errno = error;
  return moved;
}

}  // namespace

void SetRunTiming(const TRunTiming& timing) {
  std::lock_guard<std::mutex> guard(TimingLock());
  Timing() = timing;
}

TRunTiming RunTiming() {
  std::lock_guard<std::mutex> guard(TimingLock());
  return Timing();
}

ERunNotesLost::ERunNotesLost()
    : EOrvidError("The renaming can no longer show that it goes: its note was taken over or removed, or the share did "
                  "not answer for too long") {}

bool TryMoveWithPolicy(const std::string& from, const std::string& to, const TMovePolicy& policy,
                       const TMoveGuard& guard) {
  for (int attempt = 1;; ++attempt) {
    if (TryMoveFileNoReplace(from, to, guard)) return true;
    const int error = errno;
    // Nothing to move stays so; a file that is there may have been away for a moment (a sweep
    // looking at what holds a name on a share moves it aside and back).
    if (attempt >= policy.Attempts || (error == ENOENT && !PathTakenNow(from))) {
      errno = error;
      return false;
    }
    std::this_thread::sleep_for(policy.Pause);
  }
}

// ---- the run's notes ----

struct TRunNotes::TNote {
  std::string Folder, Mark;  // the mark with the owner's part, for a note taken over
  TRunPhase Phase = TRunPhase::rhUndo;
  int Fd = -1;                // held open, locked where that proves something
  bool LockProof = false;
  std::string Written;        // where it is written, until it takes its name
  bool Drafted = false;       // ... once its text is there
  std::string PathIn(TRunPhase phase) const { return JoinPath(Folder, Mark + std::string(SuffixOf(phase))); }
  std::string Path() const { return PathIn(Phase); }
};

// Ends a change of the notes' names (which the beat meanwhile takes for no loss).
struct TRunNotes::TTurning {
  TRunNotes& Notes;
  ~TTurning() {
    std::lock_guard<std::mutex> guard(Notes.lock_);
    Notes.turning_ = false;
    ++Notes.turns_;
  }
};

TRunNotes::TRunNotes() = default;

TRunNotes::~TRunNotes() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (beater_.joinable()) beater_.join();
  for (const auto& note : notes_)
    if (note->Fd >= 0) SysClose(note->Fd);
}

void TRunNotes::StartBeating() {
  beater_ = std::thread([this] {
    std::unique_lock<std::mutex> guard(lock_);
    while (!stop_ && !lost_) {
      changed_.wait_for(guard, RunTiming().Beat, [&] { return stop_ || beatNow_; });
      if (stop_) break;
      beatNow_ = false;
      guard.unlock();
      try {
        Beat();
      } catch (...) {
        // A beat that does not land counts as none.
      }
      guard.lock();
    }
    // Whoever waits for a beat waits no more.
    changed_.notify_all();
  });
}

void TRunNotes::Beat() {
  // The notes as they are named now; the writes go on without the lock, so that the run, which
  // may wait on a slow share meanwhile, never holds up its own beat.
  struct TBeaten {
    std::string Path, Line;
  };
  std::vector<TBeaten> beaten;
  std::uint64_t turns = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& note : notes_)
      // A note is beaten from the moment its text is there, under its name or as it waits to
      // take it.
      if (note->Written.empty() || note->Drafted)
        beaten.push_back({note->Written.empty() ? note->Path() : note->Written, BeatLine(beat_ + 1, note->LockProof)});
    turns = turns_;
  }
  const std::int64_t start = RunClockMs();
  bool landed = !beaten.empty(), lost = false;
  for (const TBeaten& note : beaten) {
    // By name, so that a note another process renamed away is not written into.
    const int fd = SysOpen(note.Path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      lost = lost || errno == ENOENT || errno == ENOTDIR;
      landed = false;
      continue;
    }
    const bool written = SysWriteAllAt(fd, note.Line, static_cast<std::int64_t>(kBeatAt), note.Path) == 0 &&
                         SysFlush(fd, note.Path) == 0;
    SysClose(fd, note.Path);
    std::string head;
    const int error = written ? ReadHead(note.Path, kBeatAt + kBeatLineSize, head) : EIO;
    lost = lost || error == ENOENT || (error == 0 && head != std::string(kHead) + "\n" + note.Line);
    landed = landed && error == 0;
  }
  std::lock_guard<std::mutex> guard(lock_);
  ++beat_;
  ++beats_;
  // A note the run renamed meanwhile (a turn of its phase) is no note lost.
  if (turns == turns_ && !turning_) {
    lost_ = lost_ || lost;
    if (landed && !lost_) heldUntil_ = start + HoldMs(RunTiming());
  }
  changed_.notify_all();
}

void TRunNotes::Hold() {
  std::unique_lock<std::mutex> guard(lock_);
  const TRunTiming timing = RunTiming();
  // A late beat is waited for as long as a watch: a share that answers again keeps the run going.
  const std::int64_t limit = RunClockMs() + WatchMs(timing);
  for (;;) {
    if (lost_) throw ERunNotesLost();
    const std::int64_t now = RunClockMs();
    if (now < heldUntil_) return;
    if (now >= limit || !beater_.joinable()) {
      lost_ = true;
      throw ERunNotesLost();
    }
    changed_.wait_for(guard, timing.Beat);
  }
}

TRunPhase TRunNotes::Phase() const {
  std::lock_guard<std::mutex> guard(lock_);
  return notes_.empty() ? TRunPhase::rhUndo : notes_.front()->Phase;
}

void TRunNotes::Write(const std::vector<TRunFile>& files, const std::string& mark, const TMovePolicy& policy) {
  std::map<std::string, std::vector<const TRunFile*>> byFolder;
  for (const TRunFile& f : files) byFolder[ExtractFileDir(f.Old)].push_back(&f);
  try {
    // Each note is written whole under a name of its own and only then takes its name; it is
    // beaten from the moment its text is there, so that it is never seen half written, nor
    // without a beat while the run lives, however slow the share. The run's files and notes
    // belong to this thread; the lock guards what the beat reads of them.
    {
      std::lock_guard<std::mutex> guard(lock_);
      heldUntil_ = RunClockMs() + HoldMs(RunTiming());
    }
    StartBeating();
    for (const auto& [folder, inFolder] : byFolder) {
      auto made = std::make_unique<TNote>();
      made->Folder = folder;
      made->Mark = mark;
      made->Written = made->Path() + ".tmp-" + RandomHexDigits(12);  // IsRenameRunNoteDraftName
      made->Fd = SysOpenFresh(made->Written, 0600);
      if (made->Fd < 0) RaiseFileError("Cannot write the note of the renaming", made->Path());
      TNote& note = *made;
      {
        std::lock_guard<std::mutex> guard(lock_);
        notes_.push_back(std::move(made));
      }
      note.LockProof = OnLocalFileSystem(folder) && SysLockFile(note.Fd, note.Written) == flHeld;
      if (SysWriteAll(note.Fd, NoteText(folder, inFolder, note.LockProof), note.Written) != 0)
        RaiseFileError("Cannot write the note of the renaming", note.Path());
      {
        std::lock_guard<std::mutex> guard(lock_);
        note.Drafted = true;
      }
      if (SysFlush(note.Fd, note.Written) != 0) RaiseFileError("Cannot write the note of the renaming", note.Path());
    }
    std::vector<TNote*> notes;
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (const auto& note : notes_) notes.push_back(note.get());
    }
    for (TNote* note : notes) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        turning_ = true;
        ++turns_;
      }
      TTurning end{*this};
      // A plain rename: the name is the run's own (no other run draws the same mark), and a
      // move that reserved it first would leave what a stop between its steps leaves.
      for (int attempt = 1;; ++attempt) {
        if (PathTaken(note->Path())) RaiseFileError("Cannot write the note of the renaming", note->Path(), EEXIST);
        if (SysRename(note->Written, note->Path()) == 0) break;
        if (attempt >= policy.Attempts) RaiseFileError("Cannot write the note of the renaming", note->Path());
        std::this_thread::sleep_for(policy.Pause);
      }
      // The beat follows the note to its name before the name is flushed, which may take long.
      {
        std::lock_guard<std::mutex> guard(lock_);
        note->Written.clear();
      }
      SyncFolder(note->Folder);
    }
  } catch (const EFileError&) {
    Remove();
    throw;
  }
}

std::optional<std::vector<TRunFile>> TRunNotes::Claim(const std::string& note, const std::string& seen, int fd) {
  struct TCloseUnlessKept {
    int fd;
    ~TCloseUnlessKept() {
      if (fd >= 0) SysClose(fd);
    }
  } held{fd};
  try {
    const std::optional<TNoteName> name = ParseNoteName(ExtractFileName(note));
    if (!name) return std::nullopt;
    const std::string folder = ExtractFileDir(note);
    auto taken = std::make_unique<TNote>();
    taken->Folder = folder;
    taken->Mark = name->Mark.substr(0, kRenameRunMarkSize) + "." + RandomHexDigits(kOwnerDigits);
    taken->Phase = name->Phase;
    const std::string path = taken->Path();
    // A rename: of two processes that take the note over at once, one finds it gone.
    if (!RenameNote(note, path)) return std::nullopt;
    std::string head;
    std::optional<std::string> text;
    if (ReadHead(path, kWatchedBytes, head) == 0 && head == seen) text = ReadFileCapped(path, kMaxNoteBytes);
    std::optional<TNoteText> run = text ? ParseNote(folder, *text) : std::nullopt;
    if (!run) {
      // The run beat meanwhile (or the note says nothing of ours): it keeps its note.
      RenameNote(path, note);
      return std::nullopt;
    }
    if (run->Legacy) {
      // Rewritten so that it can beat; a stop meanwhile leaves the one or the other, both ours.
      std::vector<const TRunFile*> files;
      for (const TRunFile& f : run->Files) files.push_back(&f);
      WriteFileAtomic(path, {NoteText(folder, files, false)});
      if (held.fd >= 0) SysClose(held.fd);
      held.fd = -1;
    }
    taken->Fd = held.fd >= 0 ? held.fd : SysOpen(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    held.fd = -1;
    taken->LockProof = taken->Fd >= 0 && OnLocalFileSystem(folder) && SysLockFile(taken->Fd, path) == flHeld;
    {
      std::lock_guard<std::mutex> guard(lock_);
      notes_.push_back(std::move(taken));
    }
    Beat();
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (lost_) return std::nullopt;
    }
    StartBeating();
    return std::move(run->Files);
  } catch (...) {
    return std::nullopt;
  }
}

void TRunNotes::Turn(TRunPhase phase) {
  std::vector<TNote*> notes;
  {
    std::unique_lock<std::mutex> guard(lock_);
    // A beat first, by the beat's own thread: whatever watches the notes sees the run live
    // just before they change their names.
    const std::uint64_t want = beats_ + 1;
    beatNow_ = true;
    changed_.notify_all();
    // No beat within a watch (a share that does not answer): the run cannot show that it lives,
    // and stands down as one whose note is gone.
    const bool beaten = changed_.wait_for(guard, std::chrono::milliseconds(WatchMs(RunTiming())), [&] {
      return beats_ >= want || lost_ || stop_ || !beater_.joinable();
    });
    if (!beaten) lost_ = true;
    if (lost_) throw ERunNotesLost();
    turning_ = true;
    ++turns_;
    for (const auto& note : notes_) notes.push_back(note.get());
  }
  // The names change without the lock held, so that the beat goes on while a share is slow.
  TTurning end{*this};
  // Every note is in one phase.
  const TRunPhase was = notes.empty() ? phase : notes.front()->Phase;
  const auto setPhase = [&](TNote& note, TRunPhase to) {
    std::lock_guard<std::mutex> guard(lock_);
    note.Phase = to;
  };
  for (std::size_t i = 0; i < notes.size(); ++i) {
    TNote& note = *notes[i];
    if (note.Phase == phase) continue;
    // The beat follows the note to its new name before the name is flushed, which may take long.
    if (SysRename(note.Path(), note.PathIn(phase)) == 0) {
      setPhase(note, phase);
      SyncFolder(note.Folder);
      continue;
    }
    const int error = errno;
    if (error == ENOENT && !PathTakenNow(note.Path())) {
      std::lock_guard<std::mutex> guard(lock_);
      lost_ = true;
      throw ERunNotesLost();
    }
    const std::string path = note.Path();
    // All or none: the notes turned already go back.
    for (std::size_t j = 0; j < i; ++j) {
      TNote& back = *notes[j];
      if (SysRename(back.Path(), back.PathIn(was)) == 0) {
        setPhase(back, was);
        SyncFolder(back.Folder);
      }
    }
    RaiseFileError("Cannot rename the note of the renaming", path, error);
  }
}

void TRunNotes::Remove() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (beater_.joinable()) beater_.join();
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& note : notes_) {
    // A note another process took over is its own.
    if (!note->Written.empty()) {
      SysUnlink(note->Written);
    } else if (!lost_) {
      SysUnlink(note->Path());
      SyncFolder(note->Folder);
    }
    if (note->Fd >= 0) SysClose(note->Fd);
    note->Fd = -1;
  }
  notes_.clear();
}

// ---- putting a run right ----

namespace {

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

// Puts back the groups of these files (below); `run` is every file of their run.
TPutBack PutBackGroups(const std::vector<TRunFile>& files, const TMovePolicy& policy, const TMoveGuard& guard,
                       const std::vector<TRunFile>& run, bool gone, const std::atomic<bool>* stop);

}  // namespace

TSettled SettleRun(TRunNotes& notes, const std::vector<TRunFile>& files, const TMovePolicy& policy, bool gone) {
  TSettled out;
  // The files that wait under passing names, named for the user when the run cannot go on.
  const auto waiting = [&] {
    for (auto it = files.rbegin(); it != files.rend(); ++it)
      if (PathTakenNow(it->Passing)) out.Stuck.push_back(it->Passing);
  };
  // The notes to the next phase; false (the files named) when they cannot be renamed.
  const auto turned = [&](TRunPhase phase) {
    try {
      notes.Turn(phase);
      return true;
    } catch (const EFileError&) {
      waiting();
      return false;
    }
  };
  TRunPhase phase = notes.Phase();
  if (phase == TRunPhase::rhFinish) {
    // On to the new names, in the run's order; a file under its new name already is left.
    bool forward = true;
    for (const TRunFile& f : files) {
      // A file under its passing and its new name is the run's own move to the new name half
      // done: nothing moves it the other way now.
      if (Move(notes, f.Passing, f.New, policy, true) != mvFailed) continue;
      if (errno == EEXIST) {
        out.Blocked = f.Old;
        out.TakenName = f.New;
      }
      forward = false;
      break;
    }
    if (forward) {
      notes.Remove();
      out.Whole = out.Finished = true;
      return out;
    }
    if (!turned(TRunPhase::rhBack)) return out;
    phase = TRunPhase::rhBack;
  }
  if (phase == TRunPhase::rhBack) {
    // Back to the passing names: nothing of the run is under an old name yet, so what is under
    // a file's new name while its passing name is free is that file.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
      if (PathTakenNow(it->Passing)) continue;
      if (Move(notes, it->New, it->Passing, policy, gone) == mvFailed) out.Stuck.push_back(it->New);
    }
    // The old names wait until every file is back under its passing name.
    if (!out.Stuck.empty()) {
      waiting();
      return out;
    }
    if (!turned(TRunPhase::rhUndo)) return out;
  }
  // Back to the old names, a photo's group at a time under its claim, from the passing names (or,
  // where a late call of the run's second phase landed, its new names).
  TPutBack back = PutBackGroups(files, policy, [&] { notes.Hold(); }, files, gone, nullptr);
  out.Stuck = std::move(back.Stuck);
  out.Aside = std::move(back.Aside);
  if (out.Stuck.empty()) {
    notes.Remove();
    out.Whole = true;
  }
  return out;
}

const std::string& RenameBootId() { return BootId(); }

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

bool IsRenameRunNoteName(std::string_view name) { return ParseNoteName(name).has_value(); }

bool IsRenameRunNoteDraftName(std::string_view name) {
  return IsSafeWriteTemporaryName(name) && IsRenameRunNoteName(name.substr(0, name.rfind(".tmp-")));
}

namespace {

// Where the run's mark stands in a passing name (after the old name, followed by nothing or by
// what a sidecar's name adds to its photo's), or npos.
std::size_t MarkIn(std::string_view name) {
  const auto sidecar = [](std::string_view rest) {
    if (rest.empty() || rest == ".dop" || rest == ".xmp") return true;
    if (!rest.starts_with(".v") || !rest.ends_with(".dop") || rest.size() <= 6) return false;
    const std::string_view digits = rest.substr(2, rest.size() - 6);
    return digits.front() != '0' &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  for (std::size_t at = name.find(kMarkStart, 1); at != std::string_view::npos; at = name.find(kMarkStart, at + 1)) {
    if (name.size() < at + kRenameRunMarkSize || !IsRenameRunMark(name.substr(at, kRenameRunMarkSize))) continue;
    if (sidecar(name.substr(at + kRenameRunMarkSize))) return at;
  }
  return std::string_view::npos;
}

// The passing name of the photo a passing name goes with: its own for a photo, its photo's for a
// sidecar.
std::string PhotoPassing(const std::string& passing) {
  const std::string name = ExtractFileName(passing);
  const std::size_t at = MarkIn(name);
  if (at == std::string::npos) return passing;
  return passing.substr(0, passing.size() - name.size() + at + kRenameRunMarkSize);
}

// The name a file of a photo has when the photo is called `photo`: what the file's passing name
// adds to its photo's passing name, added to `photo` (a marks sidecar's replaces its extension).
std::string NameWithPhoto(const TRunFile& file, const std::string& photo) {
  const std::string added = file.Passing.substr(PhotoPassing(file.Passing).size());
  return added == ".xmp" ? XmpPath(photo) : photo + added;
}

// How one file went back under a name: moved, or found under both names (one file), or gone from
// its name, or another file holds the name, or the move failed.
enum TBack { bkDone, bkBoth, bkAbsent, bkTaken, bkFailed };

// Clears what a party that stopped or died left holding `to`: the reservations of its moves
// (only while they are what the move wrote), and a reservation's token whose note is gone. True
// when anything was cleared.
bool ClearDeadReservations(const std::string& to) {
  bool cleared = false;
  for (const std::string& path : ListFolderFiles(ExtractFileDir(to)))
    if (IsReservationNoteName(ExtractFileName(path)) && ReservationTarget(path) == to && ClearLeftReservation(path))
      cleared = true;
  if (PathTakenNow(to) && HoldsReservationToken(to)) {
    const std::string aside = NewAsideName(to + ".reserve-" + RandomHexDigits(12));
    if (SysRename(to, aside) == 0) {
      ClearLeftAside(aside);
      cleared = true;
    }
  }
  return cleared;
}

// Moves a file back under a name, never over another file. A name held for a moment by another
// mover of the same file (its reservation, or the file under both names in the middle of a move
// by a hard link) is waited for, as long as a mover on a share that stalls may take; with `wait`
// false (no late call can land) one file under both names is taken as back at once. A reservation
// still there after that is a stopped or dead party's: the claim's holder clears it and moves.
TBack MoveBack(const std::string& from, const std::string& to, const TMovePolicy& policy, const TMoveGuard& guard,
               bool wait) {
  const std::int64_t until = RunClockMs() + 2 * WatchMs(RunTiming());
  bool cleared = false;
  for (int attempt = 1;; ++attempt) {
    if (!PathTakenNow(from)) return bkAbsent;
    if (TryMoveFileNoReplace(from, to, guard)) return bkDone;
    const int error = errno;
    // Whoever came first moved it.
    if (!PathTakenNow(from)) return bkAbsent;
    if (error == EEXIST) {
      const bool one = OneFileUnderBothNames(from, to);
      if (one && !wait) return bkBoth;
      if (one || MayBeReservation(to)) {
        if (RunClockMs() < until) {
          std::this_thread::sleep_for(std::max<std::chrono::milliseconds>(policy.Pause, RunTiming().Beat / 4));
          continue;
        }
        if (one) return bkBoth;
        if (!cleared && ClearDeadReservations(to)) {
          cleared = true;
          continue;
        }
      }
      return bkTaken;
    }
    if (attempt >= policy.Attempts) {
      errno = error;
      return bkFailed;
    }
    std::this_thread::sleep_for(policy.Pause);
  }
}

// The first numbered name beside `name` (from "(2)") that nothing holds, nor any of `also` gives
// for it; empty when there is none.
std::string FreeNameBeside(const std::string& name, const std::function<std::vector<std::string>(const std::string&)>& also) {
  for (int n = 2; n <= 999; ++n) {
    const std::string candidate = NumberedNameBeside(name, n);
    if (PathTakenNow(candidate)) continue;
    const std::vector<std::string> more = also ? also(candidate) : std::vector<std::string>{};
    if (std::none_of(more.begin(), more.end(), [](const std::string& m) { return PathTakenNow(m); })) return candidate;
  }
  return {};
}

}  // namespace

bool IsRenameRunPassingName(std::string_view name) { return MarkIn(name) != std::string_view::npos; }

std::optional<TRunFile> PassingFile(const std::string& path) {
  const std::string photoPassing = PhotoPassing(path);
  if (photoPassing == path && !IsRenameRunPassingName(ExtractFileName(path))) return std::nullopt;
  TRunFile file;
  file.Passing = path;
  file.Old = NameWithPhoto(file, photoPassing.substr(0, photoPassing.size() - kRenameRunMarkSize));
  return file;
}

namespace {

// Where a file of a run is now, to be put back from: its passing name, or, where a late call of
// the run's second phase landed, its new name (one that is no file's old name in the run, which
// the file going back there may hold), while nothing is under its old name: a file under its new
// name that the run's way forward found there (what blocked it) is another's. Empty when it is
// under neither.
std::string SourceOf(const TRunFile& f, const std::set<std::string>& olds) {
  if (PathTakenNow(f.Passing)) return f.Passing;
  if (!f.New.empty() && f.New != f.Old && f.New != f.Passing && olds.count(f.New) == 0 && PathTakenNow(f.New) &&
      !PathTakenNow(f.Old))
    return f.New;
  return {};
}

TPutBack PutBackGroups(const std::vector<TRunFile>& files, const TMovePolicy& policy, const TMoveGuard& guard,
                       const std::vector<TRunFile>& run, bool gone, const std::atomic<bool>* stop) {
  TPutBack out;
  std::set<std::string> olds;
  for (const TRunFile& f : run) olds.insert(f.Old);
  // Photo by photo, the last first (as a run goes back); each photo before its sidecars, which
  // follow it where it goes.
  std::vector<std::pair<std::string, std::vector<const TRunFile*>>> photos;
  for (const TRunFile& f : files) {
    const std::string key = PhotoPassing(f.Passing);
    auto it = std::find_if(photos.begin(), photos.end(), [&](const auto& p) { return p.first == key; });
    if (it == photos.end()) it = photos.insert(photos.end(), {key, {}});
    if (f.Passing == key) it->second.insert(it->second.begin(), &f);
    else it->second.push_back(&f);
  }
  for (auto photo = photos.rbegin(); photo != photos.rend(); ++photo) {
    const std::string& key = photo->first;
    const std::vector<const TRunFile*>& group = photo->second;
    if (key.size() <= kRenameRunMarkSize) continue;
    const std::string photoOld = key.substr(0, key.size() - kRenameRunMarkSize);
    const std::string mark = key.substr(key.size() - kRenameRunMarkSize);
    const TRunFile* photoFile = group.front()->Passing == key ? group.front() : nullptr;
    const auto sources = [&] {
      std::vector<std::string> at;
      for (const TRunFile* f : group)
        if (std::string from = SourceOf(*f, olds); !from.empty()) at.push_back(std::move(from));
      return at;
    };
    if (sources().empty()) continue;
    // The one decision for the group, made by whoever claims it first: its photo's old name when
    // that is free (or holds the photo itself, or a reservation of a party that stopped), else
    // one free numbered name whose sidecar names are free too.
    const auto decide = [&]() -> std::string {
      const std::string from = photoFile != nullptr ? SourceOf(*photoFile, olds)
                                                    : (PathTakenNow(key) ? key : std::string());
      if (from.empty() || !PathTakenNow(photoOld) || OneFileUnderBothNames(from, photoOld)) return photoOld;
      const std::int64_t until = RunClockMs() + 2 * WatchMs(RunTiming());
      while (MayBeReservation(photoOld) && RunClockMs() < until)
        std::this_thread::sleep_for(std::max<std::chrono::milliseconds>(policy.Pause, RunTiming().Beat / 4));
      if (MayBeReservation(photoOld)) ClearDeadReservations(photoOld);
      if (!PathTakenNow(photoOld)) return photoOld;
      return FreeNameBeside(photoOld, [&](const std::string& name) {
        std::vector<std::string> sidecars;
        for (const TRunFile* other : group)
          if (other != photoFile) sidecars.push_back(NameWithPhoto(*other, name));
        return sidecars;
      });
    };
    const std::unique_ptr<TGroupClaim> claim = TGroupClaim::Take(photoOld, mark, decide, 6, stop);
    if (!claim) {
      for (std::string& from : sources()) out.Stuck.push_back(std::move(from));
      continue;
    }
    std::string photoTo = claim->Photo();
    bool whole = true;
    for (const TRunFile* f : group) {
      if (claim->Lost()) {
        // Another party took the group over: what is left is its to move.
        whole = false;
        break;
      }
      const std::string from = SourceOf(*f, olds);
      if (from.empty()) continue;
      const bool isPhoto = f == photoFile;
      std::string to = isPhoto ? photoTo : NameWithPhoto(*f, photoTo);
      if (from == to) continue;
      for (;;) {
        const TBack back = MoveBack(from, to, policy, guard, !gone && from == f->Passing);
        if (back == bkDone) {
          ++out.Moved;
        } else if (back == bkBoth) {
          // Back under its name. The other name stays where a late unlink of the old name may
          // still land (the passing name is hidden; a sweep drops it once that cannot be); one
          // no late call can take goes now.
          ++out.Moved;
          if ((gone || from != f->Passing) && SysUnlink(from) != 0 && errno != ENOENT) out.Stuck.push_back(from);
        } else if (back == bkFailed) {
          out.Stuck.push_back(from);
          whole = false;
        } else if (back == bkTaken) {
          // Another file took the name since it was decided: a photo nothing has followed yet
          // takes another free name for the group; a sidecar one beside its photo.
          if (isPhoto && claim->Fresh()) {
            const std::string other = FreeNameBeside(photoOld, [&](const std::string& name) {
              std::vector<std::string> sidecars;
              for (const TRunFile* s : group)
                if (s != photoFile) sidecars.push_back(NameWithPhoto(*s, name));
              return sidecars;
            });
            if (!other.empty() && claim->Redecide(other)) {
              photoTo = to = other;
              continue;
            }
          } else if (!isPhoto) {
            const std::string beside = FreeNameBeside(to, {});
            if (!beside.empty() && TryMoveFileNoReplace(from, beside, guard)) {
              ++out.Moved;
              out.Aside.emplace_back(f->Old, beside);
              break;
            }
          }
          if (PathTakenNow(from)) {
            out.Stuck.push_back(from);
            whole = false;
          }
        }
        break;
      }
    }
    // Told of by every party, as it is now.
    if (photoTo != photoOld && PathTakenNow(photoTo)) out.Aside.emplace_back(photoOld, photoTo);
    if (whole) claim->Done();
  }
  return out;
}

}  // namespace

bool WaitsUnderPassingName(const TRunFile& f) {
  return PathTakenNow(f.Passing) && !(PathTakenNow(f.Old) && OneFileUnderBothNames(f.Passing, f.Old));
}

TPutBack PutBackPassing(const std::vector<TRunFile>& files, const TMovePolicy& policy, const std::vector<TRunFile>* run,
                        const std::atomic<bool>* stop) {
  return PutBackGroups(files, policy, {}, run != nullptr ? *run : files, false, stop);
}

// ---- watching a folder's runs ----

namespace {

// One note as the watch sees it.
struct TWatched {
  std::string Path;
  std::string Head;  // what it held when the watch began
  bool Unwritten = false;
  int Fd = -1;       // open and locked, where its free lock told the run over
  enum { wWatch, wGoing, wOver } State = wWatch;
  ~TWatched() {
    if (Fd >= 0) SysClose(Fd);
  }
};

// Sleeps a beat, or less when told to stop; false once stopped.
bool SleepBeat(const TRunTiming& timing, const std::atomic<bool>* stop) {
  const auto until = std::chrono::steady_clock::now() + timing.Beat;
  while (std::chrono::steady_clock::now() < until) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(20), until - std::chrono::steady_clock::now()));
  }
  return stop == nullptr || !stop->load(std::memory_order_relaxed);
}

// The lock of a note whose free lock tells that its run is over (LockTells): free, it is kept
// (the note opened and locked), and the run is over; held, the run goes.
enum TLockSays { lsNothing, lsGoing, lsOver };
TLockSays AskLock(TWatched& w) {
  const int fd = SysOpen(w.Path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return lsNothing;
  switch (SysLockFile(fd, w.Path)) {
    case flHeld:
      w.Fd = fd;
      return lsOver;
    case flBusy:
      SysClose(fd);
      return lsGoing;
    case flNone:
      break;
  }
  SysClose(fd);
  return lsNothing;
}

// Takes over and removes a note a run was stopped in while it wrote it: nothing of it moved.
bool ClearUnwritten(const TWatched& w) {
  const std::string aside = w.Path + "." + RandomHexDigits(kOwnerDigits) + ".gone";
  if (!RenameNote(w.Path, aside)) return false;
  std::string head;
  if (ReadHead(aside, kWatchedBytes, head) != 0 || head != w.Head) {
    RenameNote(aside, w.Path);
    return false;
  }
  return SysUnlink(aside) == 0;
}

}  // namespace

namespace {

// A file under a passing name whose run has no note in the folder, as the watch sees it.
struct TOrphan {
  TRunFile File;
  std::string Mark;
  struct stat Seen {};
};

// What a listing made now shows of the folder: the marks of runs with a note there (whoever's: a
// note another client took over, or one being written), and the names a move holds a reservation
// of (what is there may be that reservation, or the file just renamed over it). Nothing when the
// folder cannot be listed.
struct TFolderNow {
  std::set<std::string> Noted, Reserved;
};
std::optional<TFolderNow> ListNow(const std::string& folder) {
  std::vector<TFolderEntry> entries;
  if (SysListFolder(folder, entries) != 0) return std::nullopt;
  TFolderNow now;
  for (const TFolderEntry& e : entries) {
    if (IsRenameRunNoteName(e.Name) || IsRenameRunNoteDraftName(e.Name)) now.Noted.insert(e.Name.substr(0, kRenameRunMarkSize));
    else if (IsReservationNoteName(e.Name)) now.Reserved.insert(ExtractFileName(ReservationTarget(e.Name)));
  }
  return now;
}

// Whether a run of this mark has a note: in the listing, or one of the run's own names opened (a
// share's client may list what it saw some seconds ago).
bool RunHasNote(const std::string& folder, const std::string& mark, const TFolderNow& now) {
  return now.Noted.count(mark) != 0 || std::any_of(std::begin(kPhases), std::end(kPhases), [&](const TPhaseName& p) {
           return PathTakenNow(JoinPath(folder, mark + std::string(p.Suffix)));
         });
}

bool Unchanged(const std::string& path, const struct stat& seen) {
  struct stat now {};
  return StatNoFollow(path, now) == 0 && S_ISREG(now.st_mode) && now.st_size == seen.st_size &&
         now.st_mtim.tv_sec == seen.st_mtim.tv_sec && now.st_mtim.tv_nsec == seen.st_mtim.tv_nsec;
}

// Adds what putting back did to a run's outcome.
void AddPutBack(TRunOutcome& outcome, TPutBack back) {
  for (auto& aside : back.Aside) outcome.Aside.push_back(std::move(aside));
  for (auto& stuck : back.Stuck) outcome.Stuck.push_back(std::move(stuck));
}

// After a run was taken over and undone: a call of the run sent before it stopped (a process
// stopped, a share that stalled) may still land. For one more watch, whatever arrives under the
// run's passing names goes back, so that what is told of the run is what is.
void PutBackLateArrivals(const std::vector<TRunFile>& files, const TRunTiming& timing, const std::atomic<bool>* stop,
                         TRunOutcome& outcome) {
  std::set<std::string> olds;
  for (const TRunFile& f : files) olds.insert(f.Old);
  const std::int64_t until = RunClockMs() + WatchMs(timing);
  while (RunClockMs() < until && SleepBeat(timing, stop)) {
    std::vector<TRunFile> arrived;
    for (const TRunFile& f : files) {
      const std::string from = SourceOf(f, olds);
      if (!from.empty() && (from != f.Passing || WaitsUnderPassingName(f))) arrived.push_back(f);
    }
    if (!arrived.empty()) AddPutBack(outcome, PutBackPassing(arrived, TMovePolicy{}, &files, stop));
  }
}

// What a run's outcome tells, as the folder is now: a file named as waiting under a passing name
// that another party moved since is no longer, nor is a photo named as moved aside that is not
// there (the words are said once everything is done); the run's photos (of `files`) are told
// where they are and by the file there, so that a later move that makes the words false is seen.
void TellAsItIs(TRunOutcome& outcome, const std::vector<TRunFile>& files) {
  std::erase_if(outcome.Stuck, [](const std::string& path) {
    if (!PathTakenNow(path)) return true;
    const std::optional<TRunFile> file = PassingFile(path);
    return file && !WaitsUnderPassingName(*file);
  });
  std::erase_if(outcome.Aside, [](const auto& aside) { return !PathTakenNow(aside.second); });
  std::sort(outcome.Aside.begin(), outcome.Aside.end());
  outcome.Aside.erase(std::unique(outcome.Aside.begin(), outcome.Aside.end()), outcome.Aside.end());
  for (const TRunFile& f : files) {
    // A sidecar goes with its photo.
    if (f.Passing.empty() || PhotoPassing(f.Passing) != f.Passing) continue;
    TRunPhoto photo{f.Old, f.New, outcome.Finished ? f.New : f.Old, {}};
    for (const auto& [old, now] : outcome.Aside)
      if (old == f.Old) photo.At = now;
    if (std::find(outcome.Stuck.begin(), outcome.Stuck.end(), f.Passing) != outcome.Stuck.end()) photo.At = f.Passing;
    photo.Stamp = FileStampOf(photo.At);
    if (photo.Stamp.Known()) outcome.Photos.push_back(std::move(photo));
  }
}

}  // namespace

TRunsSeen SettleRenameRuns(const std::string& folder, const std::vector<TRunEntry>& entries,
                           const std::atomic<bool>* stop) {
  TRunsSeen seen;
  try {
    const TRunTiming timing = RunTiming();
    // The marks of runs that have a note here, whoever made it; the notes the program made.
    std::set<std::string> noted;
    std::vector<std::string> notes;
    std::vector<std::string> passing;
    std::set<std::string> aged;
    std::vector<TRunEntry> claims;
    for (const TRunEntry& e : entries) {
      const std::string name = ExtractFileName(e.Path);
      if (IsRenameRunNoteName(name) || IsRenameRunNoteDraftName(name)) {
        noted.insert(name.substr(0, kRenameRunMarkSize));
        if (e.Ours) notes.push_back(e.Path);
      } else if (IsRenameClaimName(name)) {
        claims.push_back(e);
      } else if (IsRenameRunPassingName(name)) {
        passing.push_back(e.Path);
        if (e.Aged) aged.insert(e.Path);
      }
    }
    std::vector<TOrphan> orphans;
    for (const std::string& path : passing) {
      TOrphan o;
      const std::optional<TRunFile> file = PassingFile(path);
      if (!file) continue;
      o.File = *file;
      const std::string key = ExtractFileName(PhotoPassing(path));
      o.Mark = key.substr(key.size() - kRenameRunMarkSize);
      if (noted.count(o.Mark) != 0 || StatNoFollow(path, o.Seen) != 0 || !S_ISREG(o.Seen.st_mode)) continue;
      orphans.push_back(std::move(o));
    }
    std::vector<std::unique_ptr<TWatched>> watched;
    for (const std::string& note : notes) {
      auto w = std::make_unique<TWatched>();
      w->Path = note;
      std::optional<std::string> text;
      try {
        text = ReadFileCapped(note, kMaxNoteBytes);
      } catch (const EFileError&) {
      }
      // Gone since the folder was listed (turned or ended), or not to be read just now.
      if (!text) {
        ++seen.Going;
        continue;
      }
      w->Head = text->substr(0, kWatchedBytes);
      // A draft has no run behind it once a watch shows it unchanged: its run would have given it
      // its name (or, stalled that long, finds it gone and moves nothing).
      w->Unwritten = IsRenameRunNoteDraftName(ExtractFileName(note)) || Unwritten(*text);
      if (!w->Unwritten) {
        const std::optional<TNoteText> run = ParseNote(folder, *text);
        // A note that says anything else is no run's: left as it is.
        if (!run) continue;
        const TLockSays lock = LockTells(*run, folder) ? AskLock(*w) : lsNothing;
        if (lock == lsGoing) {
          ++seen.Going;
          continue;
        }
        if (lock == lsOver) w->State = TWatched::wOver;
      }
      watched.push_back(std::move(w));
    }
    // The watch, by this machine's clock alone: a note unchanged all through it has no run
    // behind it, and a file under a passing name that stays without a note has none either.
    const std::int64_t until = RunClockMs() + WatchMs(timing);
    const auto watching = [&] {
      return !orphans.empty() ||
             std::any_of(watched.begin(), watched.end(), [](const auto& w) { return w->State == TWatched::wWatch; });
    };
    while (watching() && RunClockMs() < until) {
      if (!SleepBeat(timing, stop)) {
        seen.Going += static_cast<int>(watched.size() + orphans.size());
        return seen;
      }
      for (const auto& w : watched) {
        if (w->State != TWatched::wWatch) continue;
        std::string head;
        const int error = ReadHead(w->Path, kWatchedBytes, head);
        // Changed or gone (the run turned it, or ended): the run lives.
        if (error == ENOENT || (error == 0 && head != w->Head)) w->State = TWatched::wGoing;
      }
    }
    const auto stopped = [&] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
    for (const auto& w : watched) {
      if (stopped() || w->State == TWatched::wGoing) {
        ++seen.Going;
        continue;
      }
      if (w->Unwritten) {
        if (ClearUnwritten(*w)) ++seen.Cleared;
        else ++seen.Going;
        continue;
      }
      // A free lock proved the run gone: no call of it can land late.
      const bool provenGone = w->State == TWatched::wOver;
      TRunNotes taken;
      const int fd = std::exchange(w->Fd, -1);
      const std::optional<std::vector<TRunFile>> files = taken.Claim(w->Path, w->Head, fd);
      if (!files) {
        ++seen.Going;
        continue;
      }
      ClearReservationsOf(*files);
      try {
        const TSettled settled = SettleRun(taken, *files, TMovePolicy{}, provenGone);
        TRunOutcome outcome;
        outcome.Finished = settled.Finished;
        outcome.Blocked = settled.Blocked;
        outcome.TakenName = settled.TakenName;
        outcome.Stuck = settled.Stuck;
        outcome.Aside = settled.Aside;
        if (settled.Whole && !settled.Finished && !provenGone) PutBackLateArrivals(*files, timing, stop, outcome);
        TellAsItIs(outcome, *files);
        seen.Settled.push_back(std::move(outcome));
      } catch (const ERunNotesLost&) {
        // Another process took it over from this one: its business now.
        ++seen.Going;
      }
    }
    // Files under passing names with no note all through the watch: their run stood down or was
    // put right, and a call of it landed late. Each goes back under the name it came from, once
    // nothing shows that a run or a move still holds it.
    std::map<std::string, std::vector<TRunFile>> byMark;
    const std::optional<TFolderNow> now = orphans.empty() ? std::nullopt : ListNow(folder);
    std::map<std::string, bool> noteOf;
    for (const TOrphan& o : orphans) {
      if (stopped() || !PathTakenNow(o.File.Passing)) continue;
      if (!now) {
        ++seen.Going;
        continue;
      }
      if (noteOf.count(o.Mark) == 0) noteOf[o.Mark] = RunHasNote(folder, o.Mark, *now);
      if (!Unchanged(o.File.Passing, o.Seen) || noteOf[o.Mark] ||
          now->Reserved.count(ExtractFileName(o.File.Passing)) != 0) {
        ++seen.Going;
        continue;
      }
      // A second name of the file under its old name (a move by a hard link, half done): it goes
      // once nothing can still unlink the old name, which would leave the file under it alone.
      if (aged.count(o.File.Passing) != 0 && OneFileUnderBothNames(o.File.Passing, o.File.Old)) {
        SysUnlink(o.File.Passing);
        continue;
      }
      // A reservation's token is no photo: a move that took the name for itself and lost its note.
      if (HoldsReservationToken(o.File.Passing)) {
        const std::string aside = NewAsideName(o.File.Passing + ".reserve-" + RandomHexDigits(12));
        if (SysRename(o.File.Passing, aside) == 0) ClearLeftAside(aside);
        continue;
      }
      byMark[o.Mark].push_back(o.File);
    }
    for (const auto& [mark, files] : byMark) {
      TRunOutcome outcome;
      outcome.Orphans = true;
      AddPutBack(outcome, PutBackPassing(files, TMovePolicy{}, nullptr, stop));
      TellAsItIs(outcome, files);
      seen.Settled.push_back(std::move(outcome));
    }
    // Claims whose group is back, kept as a record for late calls: they go once old enough.
    for (const TRunEntry& e : claims)
      if (!stopped()) ClearRenameClaim(e.Path, e.Aged);
  } catch (...) {
    // What is left is looked at next time.
  }
  return seen;
}

TLeftoverPlace RenameRunPlace(const std::string& folder) {
  TLeftoverPlace place;
  place.Path = folder;
  place.IsRunEntry = [](std::string_view name) {
    return IsRenameRunNoteName(name) || IsRenameRunNoteDraftName(name) || IsRenameRunPassingName(name) ||
           IsRenameClaimName(name);
  };
  place.SettleRuns = SettleRenameRuns;
  return place;
}

}  // namespace orvid
