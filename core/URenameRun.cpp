#include "core/URenameRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/UNameReservation.h"
#include "core/UText.h"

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
  ::close(fd);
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

TMoved Move(TRunNotes& notes, const std::string& from, const std::string& to, const TMovePolicy& policy) {
  if (!PathTakenNow(from)) return mvAbsent;
  notes.Hold();
  if (TryMoveWithPolicy(from, to, policy)) return mvDone;
  const int error = errno;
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

ERunNotesLost::ERunNotesLost() : EOrvidError("The renaming's notes were taken over by another process") {}

bool TryMoveWithPolicy(const std::string& from, const std::string& to, const TMovePolicy& policy) {
  for (int attempt = 1;; ++attempt) {
    if (TryMoveFileNoReplace(from, to)) return true;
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
    if (note->Fd >= 0) ::close(note->Fd);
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
    const bool written = ::lseek(fd, static_cast<off_t>(kBeatAt), SEEK_SET) == static_cast<off_t>(kBeatAt) &&
                         SysWriteAll(fd, note.Line, note.Path) == 0 && SysFlush(fd, note.Path) == 0;
    ::close(fd);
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
      SyncFolder(note->Folder);
      std::lock_guard<std::mutex> guard(lock_);
      note->Written.clear();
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
      if (fd >= 0) ::close(fd);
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
      if (held.fd >= 0) ::close(held.fd);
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
    changed_.wait(guard, [&] { return beats_ >= want || lost_ || stop_ || !beater_.joinable(); });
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
    if (RenameNote(note.Path(), note.PathIn(phase))) {
      setPhase(note, phase);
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
      if (RenameNote(back.Path(), back.PathIn(was))) setPhase(back, was);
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
    if (note->Fd >= 0) ::close(note->Fd);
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

}  // namespace

TSettled SettleRun(TRunNotes& notes, const std::vector<TRunFile>& files, const TMovePolicy& policy) {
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
      if (Move(notes, f.Passing, f.New, policy) != mvFailed) continue;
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
      if (Move(notes, it->New, it->Passing, policy) == mvFailed) out.Stuck.push_back(it->New);
    }
    // The old names wait until every file is back under its passing name.
    if (!out.Stuck.empty()) {
      waiting();
      return out;
    }
    if (!turned(TRunPhase::rhUndo)) return out;
  }
  // Back to the old names, from the passing names alone.
  for (auto it = files.rbegin(); it != files.rend(); ++it)
    if (Move(notes, it->Passing, it->Old, policy) == mvFailed) out.Stuck.push_back(it->Passing);
  if (out.Stuck.empty()) {
    notes.Remove();
    out.Whole = true;
  }
  return out;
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

bool IsRenameRunNoteName(std::string_view name) { return ParseNoteName(name).has_value(); }

bool IsRenameRunNoteDraftName(std::string_view name) {
  return IsSafeWriteTemporaryName(name) && IsRenameRunNoteName(name.substr(0, name.rfind(".tmp-")));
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
    if (Fd >= 0) ::close(Fd);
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
      ::close(fd);
      return lsGoing;
    case flNone:
      break;
  }
  ::close(fd);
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

TRunsSeen SettleRenameRuns(const std::string& folder, const std::vector<std::string>& notes,
                           const std::atomic<bool>* stop) {
  TRunsSeen seen;
  try {
    const TRunTiming timing = RunTiming();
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
    // behind it.
    const std::int64_t until = RunClockMs() + WatchMs(timing);
    const auto watching = [&] {
      return std::any_of(watched.begin(), watched.end(), [](const auto& w) { return w->State == TWatched::wWatch; });
    };
    while (watching() && RunClockMs() < until) {
      if (!SleepBeat(timing, stop)) {
        seen.Going += static_cast<int>(watched.size());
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
    for (const auto& w : watched) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
        ++seen.Going;
        continue;
      }
      if (w->State == TWatched::wGoing) {
        ++seen.Going;
        continue;
      }
      if (w->Unwritten) {
        if (ClearUnwritten(*w)) ++seen.Cleared;
        else ++seen.Going;
        continue;
      }
      TRunNotes taken;
      const int fd = std::exchange(w->Fd, -1);
      const std::optional<std::vector<TRunFile>> files = taken.Claim(w->Path, w->Head, fd);
      if (!files) {
        ++seen.Going;
        continue;
      }
      ClearReservationsOf(*files);
      try {
        const TSettled settled = SettleRun(taken, *files, TMovePolicy{});
        TRunOutcome outcome;
        outcome.Finished = settled.Finished;
        outcome.Blocked = settled.Blocked;
        outcome.TakenName = settled.TakenName;
        outcome.Stuck = settled.Stuck;
        seen.Settled.push_back(std::move(outcome));
      } catch (const ERunNotesLost&) {
        // Another process took it over from this one: its business now.
        ++seen.Going;
      }
    }
  } catch (...) {
    // What is left is looked at next time.
  }
  return seen;
}

TLeftoverPlace RenameRunPlace(const std::string& folder) {
  TLeftoverPlace place;
  place.Path = folder;
  place.IsRunNote = [](std::string_view name) { return IsRenameRunNoteName(name) || IsRenameRunNoteDraftName(name); };
  place.SettleRuns = SettleRenameRuns;
  return place;
}

}  // namespace orvid
