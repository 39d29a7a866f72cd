#include "core/URenameRun.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/UNameReservation.h"
#include "core/UText.h"
#include "core/UXmpFile.h"

namespace orvid {
namespace {

constexpr std::string_view kMarkStart = ".orvid-rename-";
static_assert(kMarkStart.size() + 8 == kRenameRunMarkSize);
constexpr std::string_view kNoteSuffix = ".note";
// The names the notes of the earlier version had: told as notes of a form this one does not move.
constexpr std::string_view kOldSuffixes[] = {".undo", ".finish", ".back"};
// A note: this head, the beat (rewritten in place, sixteen hex digits), the owner, the phase, the
// start, then a line per file: its old, passing and new name apart by tabs.
constexpr std::string_view kHead = "orvid rename note 1\n";
constexpr std::string_view kBeatField = "beat ";
constexpr std::size_t kBeatDigits = 16;
constexpr std::size_t kBeatAt = kHead.size() + kBeatField.size();
// What a reader needs to know the owner and the phase: the head, the beat, the owner's line (a
// host name of at most 64 bytes, escaped) and the phase.
constexpr std::size_t kHeadBytes = 512;
constexpr std::size_t kHostBytes = 64;
// A run of some thousand photos with their sidecars.
constexpr std::uint64_t kMaxNoteBytes = 64u << 20;

constexpr std::pair<TRunPhase, std::string_view> kPhases[] = {
    {TRunPhase::rhUndo, "undo"}, {TRunPhase::rhFinish, "finish"}, {TRunPhase::rhBack, "back"}};

// ---- time and identity ----

std::mutex gTimingLock, gIdentityLock, gLiveLock, gWatchLock;
TRunTiming gTiming;
std::optional<TRenameIdentity> gIdentity;
thread_local std::optional<TRenameIdentity> tIdentity;
// The marks of runs this process moves now (their notes name this process as the owner).
std::multiset<std::string> gLiveMarks;

// Milliseconds of this computer's clock that never goes back.
std::int64_t RunClockMs() {
  timespec t{};
  ::clock_gettime(CLOCK_BOOTTIME, &t);
  return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
std::int64_t WatchMs(const TRunTiming& t) { return t.Beat.count() * t.Watch; }

const std::string& MachineBoot() {
  static const std::string id = [] {
    std::string text = TrimRight(TryReadFileBytes("/proc/sys/kernel/random/boot_id", 64).value_or(""));
    const bool plain = text.size() == 36 && std::all_of(text.begin(), text.end(), [](char c) {
      return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    return plain ? text : std::string();
  }();
  return id;
}

TRenameIdentity Identity() {
  if (tIdentity) return *tIdentity;
  {
    std::lock_guard<std::mutex> guard(gIdentityLock);
    if (gIdentity) return *gIdentity;
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  return {MachineBoot(), host};
}

// The start time of a process (field 22 of its stat line, after the name in brackets).
std::optional<std::uint64_t> ProcessStart(std::int64_t pid) {
  const std::optional<std::string> stat = TryReadFileBytes("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!stat) return std::nullopt;
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::size_t at = close + 2;
  for (int field = 3; field < 22; ++field) {
    at = stat->find(' ', at);
    if (at == std::string::npos) return std::nullopt;
    ++at;
  }
  return std::strtoull(stat->c_str() + at, nullptr, 10);
}

bool LiveHere(const std::string& mark) {
  std::lock_guard<std::mutex> guard(gLiveLock);
  return gLiveMarks.count(mark) != 0;
}
void SetLive(const std::string& mark, bool live) {
  std::lock_guard<std::mutex> guard(gLiveLock);
  if (live) gLiveMarks.insert(mark);
  else if (const auto it = gLiveMarks.find(mark); it != gLiveMarks.end()) gLiveMarks.erase(it);
}

// Whether this computer knows the owner gone: the same boot, and the process not there, or
// another process under its id, or this very process with the run no longer going.
bool ProvenGone(const TRunOwner& owner, const std::string& mark) {
  const TRenameIdentity me = Identity();
  if (owner.Boot.empty() || owner.Boot != me.Boot) return false;
  const TRunOwner self = ThisRunOwner();
  if (owner.Pid == self.Pid && owner.Start == self.Start && me.Boot == MachineBoot()) return !LiveHere(mark);
  if (me.Boot != MachineBoot()) return false;  // a computer played in tests knows no processes
  const std::optional<std::uint64_t> start = ProcessStart(owner.Pid);
  return !start || *start != owner.Start;
}

// One put-right of a run at a time on this computer: a name bound while it goes, released when
// its process ends, whatever ends it. The socket, or -1 when another holds the name.
struct TSettleLock {
  int Fd = -1;
  TSettleLock(const std::string& mark, const std::string& boot) : Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    const std::string name = "orvid-rename-" + boot + mark;
    std::memcpy(at.sun_path + 1, name.data(), std::min(name.size(), sizeof at.sun_path - 2));
    if (Fd >= 0 && ::bind(Fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) Fd = (::close(Fd), -1);
  }
  ~TSettleLock() {
    if (Fd >= 0) ::close(Fd);
  }
  bool Held() const { return Fd >= 0; }
};

// ---- the note's text ----

// A name in a note: the bytes up to the blank, "%" and DEL as "%" and two hex digits.
std::string Escaped(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '%') out += {'%', kHex[u >> 4], kHex[u & 15]};
    else out += c;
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

std::optional<std::string> NotePath(const std::string& folder, std::string_view field) {
  const std::optional<std::string> text = Unescaped(field);
  if (!text || text->empty() || *text == "." || *text == "..") return std::nullopt;
  if (text->front() == '/') return *text;
  if (text->find('/') != std::string::npos) return std::nullopt;
  return JoinPath(folder, *text);
}

struct TNoteHead {
  TRunOwner Owner;
  TRunPhase Phase = TRunPhase::rhUndo;
  std::int64_t Started = 0;
  std::size_t Size = 0;  // of the head's lines
};

// The note's text but the files, which follow it.
std::string HeadText(std::uint64_t beat, const TRunOwner& owner, TRunPhase phase, std::int64_t started) {
  char digits[kBeatDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(beat));
  std::string host = Escaped(owner.Host);
  if (host.size() > kHostBytes) host.resize(kHostBytes);
  while (!host.empty() && host.size() > host.rfind('%') && host.size() - host.rfind('%') < 3) host.pop_back();
  std::string phaseName;
  for (const auto& [p, name] : kPhases)
    if (p == phase) phaseName = name;
  return std::string(kHead) + std::string(kBeatField) + digits + "\nowner " +
         (owner.Boot.empty() ? std::string("-") : owner.Boot) + " " + std::to_string(owner.Pid) + " " +
         std::to_string(owner.Start) + " " + (host.empty() ? std::string("-") : host) + "\nphase " + phaseName +
         "\nstarted " + std::to_string(started) + "\n";
}

bool ParseNumber(std::string_view text, std::int64_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && text[0] != '-' && error == std::errc() && end == text.data() + text.size();
}

// The head of a note: nothing when the text is no note of this form.
std::optional<TNoteHead> ParseHead(std::string_view text) {
  TNoteHead head;
  if (!text.starts_with(kHead)) return std::nullopt;
  std::size_t at = kHead.size();
  const auto line = [&](std::string_view field) -> std::optional<std::string_view> {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos || !text.substr(at).starts_with(field)) return std::nullopt;
    const std::string_view value = text.substr(at + field.size(), end - at - field.size());
    at = end + 1;
    return value;
  };
  const auto beat = line(kBeatField);
  if (!beat || beat->size() != kBeatDigits || !IsLowerHexDigits(*beat)) return std::nullopt;
  const auto owner = line("owner ");
  if (!owner) return std::nullopt;
  std::vector<std::string_view> parts;
  for (std::string_view rest = *owner;;) {
    const std::size_t blank = rest.find(' ');
    parts.push_back(rest.substr(0, blank));
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  std::int64_t pid = 0, start = 0;
  if (parts.size() != 4 || !ParseNumber(parts[1], pid) || !ParseNumber(parts[2], start)) return std::nullopt;
  const std::optional<std::string> host = Unescaped(parts[3]);
  if (!host) return std::nullopt;
  head.Owner = {parts[0] == "-" ? std::string() : std::string(parts[0]), pid, static_cast<std::uint64_t>(start),
                *host == "-" ? std::string() : *host};
  const auto phase = line("phase ");
  const auto it = std::find_if(std::begin(kPhases), std::end(kPhases), [&](const auto& p) { return phase && p.second == *phase; });
  if (it == std::end(kPhases)) return std::nullopt;
  head.Phase = it->first;
  const auto started = line("started ");
  if (!started || !ParseNumber(*started, head.Started)) return std::nullopt;
  head.Size = at;
  return head;
}

std::optional<std::vector<TRunFile>> ParseFiles(const std::string& folder, std::string_view text) {
  std::vector<TRunFile> files;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view row = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::size_t a = row.find('\t'), b = a == std::string_view::npos ? a : row.find('\t', a + 1);
    if (b == std::string_view::npos || row.find('\t', b + 1) != std::string_view::npos) return std::nullopt;
    const auto old = NotePath(folder, row.substr(0, a)), passing = NotePath(folder, row.substr(a + 1, b - a - 1)),
               fresh = NotePath(folder, row.substr(b + 1));
    if (!old || !passing || !fresh) return std::nullopt;
    files.push_back({*old, *passing, *fresh});
  }
  return files;
}

std::string FileLines(const std::string& folder, const std::vector<TRunFile>& files) {
  std::string text;
  for (const TRunFile& f : files)
    text += NoteName(folder, f.Old) + "\t" + NoteName(folder, f.Passing) + "\t" + NoteName(folder, f.New) + "\n";
  return text;
}

// Reads an entry the rename reads, never through a link, never waiting on a pipe: its bytes (at
// most `max`, or with `head` its first `max`), or nothing with `why` (empty when nothing is there).
std::optional<std::string> ReadEntry(const std::string& path, std::uint64_t max, std::string& why, bool head = false) {
  why.clear();
  const int fd = SysOpen(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return std::nullopt;
    why = error == ELOOP ? "it is a link" : std::string("it cannot be read: ") + std::strerror(error);
    return std::nullopt;
  }
  struct stat st {};
  std::string bytes;
  if (SysFstat(fd, &st, path) != 0) why = std::string("it cannot be examined: ") + std::strerror(errno);
  else if (!S_ISREG(st.st_mode)) why = "it is no regular file";
  else if (!head && static_cast<std::uint64_t>(st.st_size) > max) why = "it is too large";
  if (why.empty()) {
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(max, static_cast<std::uint64_t>(st.st_size) + 1)));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = SysRead(fd, bytes.data() + got, bytes.size() - got, path);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = std::string("it cannot be read: ") + std::strerror(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    if (got > max && head) bytes.resize(max);
    else if (got > max) why = "it is too large";
  }
  SysClose(fd, path);
  if (!why.empty()) return std::nullopt;
  return bytes;
}

// The head of a note as it is now (nothing: gone, with `why` empty, or no note of this form).
std::optional<TNoteHead> HeadNow(const std::string& path, std::string& why) {
  const std::optional<std::string> text = ReadEntry(path, kHeadBytes, why, true);
  return text ? ParseHead(*text) : std::nullopt;
}

// ---- names ----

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

// The passing name of the photo a passing name goes with.
std::string PhotoPassing(const std::string& passing) {
  const std::string name = ExtractFileName(passing);
  const std::size_t at = MarkIn(name);
  if (at == std::string::npos) return passing;
  return passing.substr(0, passing.size() - name.size() + at + kRenameRunMarkSize);
}

bool IsOldNoteName(std::string_view name) {
  return name.size() > kRenameRunMarkSize && IsRenameRunMark(name.substr(0, kRenameRunMarkSize)) &&
         std::any_of(std::begin(kOldSuffixes), std::end(kOldSuffixes),
                     [&](std::string_view s) { return name.substr(kRenameRunMarkSize) == s; });
}

// ---- moving ----

enum TMoved { mvDone, mvAbsent, mvTaken, mvFailed };

// A no-replace move of a regular file, the owner checked right before it.
TMoved Move(TRunNotes* notes, const std::string& from, const std::string& to, const TMovePolicy& policy) {
  if (!PathTakenNow(from)) return mvAbsent;
  if (struct stat st {}; StatNoFollow(from, st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return mvFailed;
  }
  if (TryMoveWithPolicy(from, to, policy, [&] {
        if (notes != nullptr) notes->Hold();
      }))
    return mvDone;
  const int error = errno;
  if (error == EEXIST) return mvTaken;
  const TMoved moved = error == ENOENT && !PathTakenNow(from) ? mvAbsent : mvFailed;
  errno = error;
  return moved;
}

}  // namespace

// ---- identity ----

TRunOwner ThisRunOwner() {
  // Known once for each process (a fork is another).
  static std::atomic<std::int64_t> known{0};
  static std::atomic<std::uint64_t> start{0};
  const std::int64_t pid = ::getpid();
  if (known.load() != pid) {
    start = ProcessStart(pid).value_or(0);
    known = pid;
  }
  const TRenameIdentity id = Identity();
  return {id.Boot, pid, start.load(), id.Host};
}

void SetRenameIdentity(std::optional<TRenameIdentity> identity, bool process) {
  if (!process) {
    tIdentity = std::move(identity);
    return;
  }
  std::lock_guard<std::mutex> guard(gIdentityLock);
  gIdentity = std::move(identity);
}

void SetRunTiming(const TRunTiming& timing) {
  std::lock_guard<std::mutex> guard(gTimingLock);
  gTiming = timing;
}

TRunTiming RunTiming() {
  std::lock_guard<std::mutex> guard(gTimingLock);
  return gTiming;
}

ERunTakenOver::ERunTakenOver(std::string host)
    : EOrvidError(host.empty() ? "The renaming's note is gone: this computer moves none of its files any more"
                               : "The renaming was taken over on " + host +
                                     ": this computer moves none of its files any more"),
      host_(std::move(host)) {}

bool TryMoveWithPolicy(const std::string& from, const std::string& to, const TMovePolicy& policy,
                       const TMoveGuard& guard) {
  for (int attempt = 1;; ++attempt) {
    if (TryMoveFileNoReplace(from, to, guard)) return true;
    const int error = errno;
    // Nothing to move stays so; a name taken may be free again a moment later (a sweep looking
    // at what holds a name on a share moves it aside and back).
    if (attempt >= policy.Attempts || (error == ENOENT && !PathTakenNow(from))) {
      errno = error;
      return false;
    }
    std::this_thread::sleep_for(policy.Pause);
  }
}

// ---- the run's notes ----

struct TRunNotes::TNote {
  std::string Folder, Path, Lines;  // Lines: the files, as the note holds them
  TRunPhase Phase = TRunPhase::rhUndo;
  std::int64_t Started = 0;
};

TRunNotes::TRunNotes() = default;

TRunNotes::~TRunNotes() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (beater_.joinable()) beater_.join();
  if (!mark_.empty()) SetLive(mark_, false);
}

void TRunNotes::StartBeating() {
  beater_ = std::thread([this] {
    std::unique_lock<std::mutex> guard(lock_);
    while (!stop_) {
      changed_.wait_for(guard, RunTiming().Beat, [&] { return stop_; });
      if (stop_) break;
      std::vector<std::string> paths;
      for (const auto& note : notes_) paths.push_back(note->Path);
      const std::uint64_t beat = ++beat_;
      const TRunOwner owner = owner_;
      guard.unlock();
      char digits[kBeatDigits + 1];
      std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(beat));
      for (const std::string& path : paths) {
        // By name, into a note still this owner's: a note rewritten meanwhile has the same form.
        std::string why;
        const std::optional<TNoteHead> head = HeadNow(path, why);
        if (!head || !(head->Owner == owner)) continue;
        const int fd = SysOpen(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        SysWriteAllAt(fd, std::string_view(digits, kBeatDigits), static_cast<std::int64_t>(kBeatAt), path);
        SysClose(fd, path);
      }
      guard.lock();
    }
  });
}

void TRunNotes::Rewrite(TNote& note, TRunPhase phase) {
  std::uint64_t beat = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    beat = beat_;
  }
  TAtomicWrite how;
  how.FollowLinks = false;
  // Read again right before the rename: a note another owner took is never written over.
  how.BeforeRename = [&] {
    if (PathTaken(note.Path)) Hold();
  };
  WriteFileAtomic(note.Path, {HeadText(beat, owner_, phase, note.Started), note.Lines}, how);
  SyncFolder(note.Folder);
  std::lock_guard<std::mutex> guard(lock_);
  note.Phase = phase;
}

void TRunNotes::Write(const std::vector<TRunFile>& files, const std::string& mark, const TMovePolicy& policy) {
  std::map<std::string, std::vector<TRunFile>> byFolder;
  for (const TRunFile& f : files) byFolder[ExtractFileDir(f.Old)].push_back(f);
  owner_ = ThisRunOwner();
  mark_ = mark;
  SetLive(mark, true);
  const std::int64_t started = static_cast<std::int64_t>(::time(nullptr));
  try {
    for (const auto& [folder, inFolder] : byFolder) {
      auto note = std::make_unique<TNote>();
      note->Folder = folder;
      note->Path = JoinPath(folder, mark + std::string(kNoteSuffix));
      note->Lines = FileLines(folder, inFolder);
      note->Started = started;
      if (PathTaken(note->Path)) RaiseFileError("Cannot write the note of the renaming", note->Path, EEXIST);
      for (int attempt = 1;; ++attempt) {
        try {
          Rewrite(*note, TRunPhase::rhUndo);
          break;
        } catch (const EFileError&) {
          if (attempt >= policy.Attempts) throw;
          std::this_thread::sleep_for(policy.Pause);
        }
      }
      std::lock_guard<std::mutex> guard(lock_);
      notes_.push_back(std::move(note));
    }
  } catch (const EFileError&) {
    Remove();
    throw;
  }
  StartBeating();
}

std::optional<std::vector<TRunFile>> TRunNotes::Adopt(const std::string& note, const std::string& seen) {
  try {
    const std::string name = ExtractFileName(note);
    if (!IsRenameRunNoteName(name)) return std::nullopt;
    std::string why;
    const std::optional<std::string> text = ReadEntry(note, kMaxNoteBytes, why);
    if (!text || (!seen.empty() && text->substr(0, kHeadBytes) != seen)) return std::nullopt;
    const std::optional<TNoteHead> head = ParseHead(*text);
    const std::string folder = ExtractFileDir(note);
    std::optional<std::vector<TRunFile>> files =
        head ? ParseFiles(folder, std::string_view(*text).substr(head->Size)) : std::nullopt;
    if (!files) return std::nullopt;
    auto taken = std::make_unique<TNote>();
    taken->Folder = folder;
    taken->Path = note;
    taken->Lines = text->substr(head->Size);
    taken->Started = head->Started;
    owner_ = ThisRunOwner();
    mark_ = name.substr(0, kRenameRunMarkSize);
    SetLive(mark_, true);
    TAtomicWrite how;
    how.FollowLinks = false;
    // Written over the note only while it still is what was read.
    how.BeforeRename = [&] {
      std::string again;
      const std::optional<std::string> now = ReadEntry(note, kHeadBytes, again, true);
      if (!now || now->substr(0, kHeadBytes) != text->substr(0, kHeadBytes))
        throw EFileError("The renaming's note changed", TErrorCause::System(EAGAIN), note);
    };
    WriteFileAtomic(note, {HeadText(0, owner_, head->Phase, head->Started), taken->Lines}, how);
    SyncFolder(folder);
    taken->Phase = head->Phase;
    {
      std::lock_guard<std::mutex> guard(lock_);
      notes_.push_back(std::move(taken));
    }
    Hold();
    StartBeating();
    return files;
  } catch (...) {
    return std::nullopt;
  }
}

void TRunNotes::Turn(TRunPhase phase) {
  std::vector<TNote*> notes;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& note : notes_) notes.push_back(note.get());
  }
  const TRunPhase was = Phase();
  for (std::size_t i = 0; i < notes.size(); ++i) {
    try {
      Rewrite(*notes[i], phase);
    } catch (const EFileError&) {
      // All or none: the notes turned already go back.
      for (std::size_t j = 0; j < i; ++j) {
        try {
          Rewrite(*notes[j], was);
        } catch (const std::exception&) {
        }
      }
      throw;
    }
  }
}

void TRunNotes::Remove() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (beater_.joinable()) beater_.join();
  std::vector<std::unique_ptr<TNote>> notes;
  {
    std::lock_guard<std::mutex> guard(lock_);
    notes.swap(notes_);
  }
  for (const auto& note : notes) {
    // A note another owner took is its own.
    std::string why;
    const std::optional<TNoteHead> head = HeadNow(note->Path, why);
    if (head && head->Owner == owner_) {
      SysUnlink(note->Path);
      SyncFolder(note->Folder);
    }
  }
}

void TRunNotes::Hold() {
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& note : notes_) paths.push_back(note->Path);
  }
  for (const std::string& path : paths) {
    std::string why;
    const std::optional<std::string> text = ReadEntry(path, kHeadBytes, why, true);
    if (!text && why.empty()) throw ERunTakenOver("");
    if (!text) throw EFileError("Cannot read the note of the renaming: " + why, TErrorCause::System(EIO), path);
    const std::optional<TNoteHead> head = ParseHead(*text);
    if (!head) throw EFileError("The note of the renaming is damaged", TErrorCause::System(EIO), path);
    if (!(head->Owner == owner_)) throw ERunTakenOver(head->Owner.Host.empty() ? "?" : head->Owner.Host);
  }
}

TRunPhase TRunNotes::Phase() const {
  std::lock_guard<std::mutex> guard(lock_);
  return notes_.empty() ? TRunPhase::rhUndo : notes_.front()->Phase;
}

// ---- putting a run right ----

bool WaitsUnderPassingName(const TRunFile& f) {
  return PathTakenNow(f.Passing) && !(PathTakenNow(f.Old) && OneFileUnderBothNames(f.Passing, f.Old));
}

TSettled SettleRun(TRunNotes& notes, const std::vector<TRunFile>& files, const TMovePolicy& policy) {
  TSettled out;
  const auto waiting = [&] {
    for (auto it = files.rbegin(); it != files.rend(); ++it)
      if (PathTakenNow(it->Passing)) out.Stuck.push_back(it->Passing);
  };
  const auto turned = [&](TRunPhase phase) {
    try {
      notes.Turn(phase);
      return true;
    } catch (const EFileError&) {
      waiting();
      return false;
    }
  };
  // A second name of a file half moved by a link goes; the file's other name stays. Asked once
  // for each file in a put-right.
  const auto dropSecondName = [&](const std::string& keep, const std::string& drop) {
    if (!OneFileUnderBothNames(keep, drop)) return false;
    notes.Hold();
    return SysUnlink(drop) == 0 || errno == ENOENT;
  };
  TRunPhase phase = notes.Phase();
  if (phase == TRunPhase::rhFinish) {
    bool forward = true;
    for (const TRunFile& f : files) {
      const TMoved moved = Move(&notes, f.Passing, f.New, policy);
      if (moved == mvDone || moved == mvAbsent) continue;
      if (moved == mvTaken && dropSecondName(f.New, f.Passing)) continue;
      if (moved == mvTaken) {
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
    // Back to the passing names: nothing of the run is under an old name yet.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
      if (PathTakenNow(it->Passing)) {
        if (PathTakenNow(it->New) && it->New != it->Old) dropSecondName(it->Passing, it->New);
        continue;
      }
      if (Move(&notes, it->New, it->Passing, policy) == mvFailed) out.Stuck.push_back(it->New);
    }
    if (!out.Stuck.empty()) {
      waiting();
      return out;
    }
    if (!turned(TRunPhase::rhUndo)) return out;
  }
  // Back to the old names, each file on its own, from its passing name or, where a late call of
  // the second phase landed, its new name (one no file of the run had before).
  // A photo before its sidecars: a sidecar stays with a photo that stays under its passing name,
  // never the sidecar of another file that has the photo's old name.
  std::set<std::string> olds, stayed;
  for (const TRunFile& f : files) olds.insert(f.Old);
  for (auto it = files.begin(); it != files.end(); ++it) {
    const TRunFile& f = *it;
    if (stayed.count(PhotoPassing(f.Passing)) != 0) continue;
    const auto stays = [&] { stayed.insert(f.Passing); };
    std::string from;
    if (PathTakenNow(f.Passing)) from = f.Passing;
    else if (f.New != f.Old && olds.count(f.New) == 0 && PathTakenNow(f.New) && !PathTakenNow(f.Old)) from = f.New;
    if (from.empty()) continue;
    const TMoved moved = Move(&notes, from, f.Old, policy);
    if (moved == mvDone || moved == mvAbsent) continue;
    if (moved == mvTaken) {
      // A name the share's client still shows after it went is no other file: the file waits.
      if (!PathTakenNow(f.Old)) {
        out.Stuck.push_back(from);
        stays();
      } else if (!dropSecondName(f.Old, from)) {
        out.Left.push_back({from, f.Old});
        stays();
      }
      continue;
    }
    out.Stuck.push_back(from);
    stays();
  }
  if (out.Stuck.empty()) {
    notes.Remove();
    out.Whole = out.Left.empty();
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

bool IsRenameRunNoteName(std::string_view name) {
  return name.size() == kRenameRunMarkSize + kNoteSuffix.size() && IsRenameRunMark(name.substr(0, kRenameRunMarkSize)) &&
         name.ends_with(kNoteSuffix);
}

bool IsRenameRunNoteDraftName(std::string_view name) {
  return IsSafeWriteTemporaryName(name) && IsRenameRunNoteName(name.substr(0, name.rfind(".tmp-")));
}

bool IsRenameRunPassingName(std::string_view name) { return MarkIn(name) != std::string_view::npos; }

std::optional<TRunFile> PassingFile(const std::string& path) {
  const std::string photoPassing = PhotoPassing(path);
  if (photoPassing == path && !IsRenameRunPassingName(ExtractFileName(path))) return std::nullopt;
  TRunFile file;
  file.Passing = path;
  const std::string photoOld = photoPassing.substr(0, photoPassing.size() - kRenameRunMarkSize);
  const std::string added = path.substr(photoPassing.size());
  file.Old = added == ".xmp" ? XmpPath(photoOld) : photoOld + added;
  return file;
}

// ---- looking at a folder's runs ----

namespace {

// What this computer's watch has seen of a note or a file under a passing name, by its path: the
// bytes or the state it had, and since when by this computer's clock.
struct TWatched {
  std::string Seen;
  std::int64_t Since = 0;
  bool Used = false;
};
std::map<std::string, TWatched> gWatches;
// How long the thing under `path` has looked as `seen` (0 when it just changed).
std::int64_t StillFor(const std::string& path, const std::string& seen) {
  std::lock_guard<std::mutex> guard(gWatchLock);
  TWatched& w = gWatches[path];
  const std::int64_t now = RunClockMs();
  if (w.Since == 0 || w.Seen != seen) w = {seen, now, true};
  w.Used = true;
  return now - w.Since;
}
// Whether the thing under `path` still looks as `seen`, marking it seen now.
bool StillAs(const std::string& path, const std::string& seen) {
  std::lock_guard<std::mutex> guard(gWatchLock);
  const auto it = gWatches.find(path);
  if (it == gWatches.end() || it->second.Seen != seen) return false;
  it->second.Used = true;
  return true;
}
// Forgets what the folder no longer shows.
void ForgetUnused(const std::string& folder) {
  std::lock_guard<std::mutex> guard(gWatchLock);
  for (auto it = gWatches.begin(); it != gWatches.end();) {
    if (ExtractFileDir(it->first) != folder) {
      ++it;
    } else if (!it->second.Used) {
      it = gWatches.erase(it);
    } else {
      it->second.Used = false;
      ++it;
    }
  }
}

std::string StatSeen(const struct stat& st) {
  return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino);
}

// Where a file lies now: the first of its names the listing shows.
std::string WhereNow(const TRunFile& f, const std::set<std::string>& listed) {
  for (const std::string* name : {&f.Passing, &f.Old, &f.New})
    if (listed.count(ExtractFileName(*name)) != 0) return *name;
  return {};
}

// The run's photos, each with its sidecars (a note lists a photo's files after it).
std::vector<TForeignPhoto> PhotosOf(const std::vector<TRunFile>& files, const std::set<std::string>& listed) {
  std::vector<TForeignPhoto> photos;
  for (const TRunFile& f : files) {
    if (PhotoPassing(f.Passing) == f.Passing) photos.push_back({f.Old, f.New, {}});
    if (!photos.empty()) photos.back().Files.push_back({f.Old, WhereNow(f, listed)});
  }
  return photos;
}

// What the words about a run put right rest on: each photo where the run left it.
void TellPhotos(TRunOutcome& outcome, const std::vector<TRunFile>& files) {
  for (const TRunFile& f : files) {
    if (PhotoPassing(f.Passing) != f.Passing) continue;
    TRunPhoto photo{f.Old, f.New, outcome.Finished ? f.New : f.Old, {}};
    if (std::find(outcome.Stuck.begin(), outcome.Stuck.end(), f.Passing) != outcome.Stuck.end()) photo.At = f.Passing;
    photo.Stamp = FileStampOf(photo.At);
    if (photo.Stamp.Known()) outcome.Photos.push_back(std::move(photo));
  }
}

// Clears what stopped no-replace moves of the run left holding its files' names (only while it
// is what the move made): the moves were the run's, whose owner is gone or was let go.
void ClearReservationsOf(const std::vector<TRunFile>& files) {
  std::set<std::string> names, folders;
  for (const TRunFile& f : files)
    for (const std::string* name : {&f.Old, &f.Passing, &f.New}) {
      names.insert(*name);
      folders.insert(ExtractFileDir(*name));
    }
  for (const std::string& folder : folders)
    for (const std::string& path : ListFolderFiles(folder))
      if (IsReservationNoteName(ExtractFileName(path)) && names.count(ReservationTarget(path)) != 0)
        ClearLeftReservation(path);
}

TRunOutcome OutcomeOf(const TSettled& settled, const std::vector<TRunFile>& files) {
  TRunOutcome outcome{settled.Finished, settled.Blocked, settled.TakenName, settled.Stuck, false, {}};
  TellPhotos(outcome, files);
  return outcome;
}

}  // namespace

TRunsSeen SettleRenameRuns(const std::string& folder, const std::vector<TRunEntry>& entries,
                           const std::atomic<bool>* stop) {
  TRunsSeen seen;
  const auto stopped = [&] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  try {
    const TRunTiming timing = RunTiming();
    const TRenameIdentity me = Identity();
    std::set<std::string> noted, listed;
    bool listedAll = false;
    std::set<std::string> settledMarks;
    std::vector<std::string> notes, passing, drafts;
    for (const TRunEntry& e : entries) {
      const std::string name = ExtractFileName(e.Path);
      listed.insert(name);
      if (IsRenameRunNoteName(name) || IsOldNoteName(name)) {
        noted.insert(name.substr(0, kRenameRunMarkSize));
        notes.push_back(e.Path);
      } else if (IsRenameRunNoteDraftName(name)) {
        noted.insert(name.substr(0, kRenameRunMarkSize));
        drafts.push_back(e.Path);
      } else if (IsRenameRunPassingName(name)) {
        passing.push_back(e.Path);
      }
    }
    for (const std::string& note : notes) {
      if (stopped()) break;
      const std::string name = ExtractFileName(note);
      const std::string mark = name.substr(0, kRenameRunMarkSize);
      if (IsOldNoteName(name)) {
        seen.Bad.push_back({note, "it is the note of a renaming by an earlier version, which this one does not move"});
        continue;
      }
      std::string why;
      const std::optional<std::string> text = ReadEntry(note, kMaxNoteBytes, why);
      if (!text) {
        if (!why.empty()) seen.Bad.push_back({note, why});
        else ++seen.Going;  // gone since the listing: turned or ended
        continue;
      }
      const std::optional<TNoteHead> head = ParseHead(*text);
      const std::optional<std::vector<TRunFile>> files =
          head ? ParseFiles(folder, std::string_view(*text).substr(head->Size)) : std::nullopt;
      if (!files) {
        seen.Bad.push_back({note, !text->ends_with('\n') || text->size() < kHead.size() ? "it is cut short"
                                                                                      : "its form is not known"});
        continue;
      }
      const std::string headBytes = text->substr(0, kHeadBytes);
      if (ProvenGone(head->Owner, mark)) {
        // This computer's run, its process gone: put right here, by one process at a time.
        TSettleLock lock(mark, me.Boot);
        if (!lock.Held()) {
          ++seen.Going;
          continue;
        }
        TRunNotes adopted;
        const std::optional<std::vector<TRunFile>> mine = adopted.Adopt(note, headBytes);
        if (!mine) {
          ++seen.Going;
          continue;
        }
        try {
          settledMarks.insert(mark);
          ClearReservationsOf(*mine);
          const TSettled settled = SettleRun(adopted, *mine, TMovePolicy{});
          for (const TLeftUnderPassing& left : settled.Left) seen.Left.push_back(left);
          seen.Settled.push_back(OutcomeOf(settled, *mine));
        } catch (const ERunTakenOver&) {
          ++seen.Going;
        }
        continue;
      }
      // Another's: shown, never moved.
      TForeignRun run;
      run.Note = note;
      run.Host = head->Owner.Host;
      run.Started = head->Started;
      run.ThisComputer = !head->Owner.Boot.empty() && head->Owner.Boot == me.Boot;
      run.Silent = StillFor(note, headBytes) >= timing.Silent.count();
      if (!listedAll) {
        for (const std::string& path : ListFolderFiles(folder)) listed.insert(ExtractFileName(path));
        listedAll = true;
      }
      run.Photos = PhotosOf(*files, listed);
      run.Seen = headBytes;
      seen.Foreign.push_back(std::move(run));
      ++seen.Going;
    }
    // A draft whose writer is gone is a leftover: one that names its owner gone, one beside a note
    // this computer just put right, and one that names no owner, beside no note, once this
    // computer's watch shows it still (a writer that lives then fails before it moves anything).
    for (const std::string& draft : drafts) {
      const std::string mark = ExtractFileName(draft).substr(0, kRenameRunMarkSize);
      std::string why;
      const std::optional<std::string> text = ReadEntry(draft, kHeadBytes, why, true);
      const std::optional<TNoteHead> head = text ? ParseHead(*text) : std::nullopt;
      const bool alone = !PathTaken(JoinPath(folder, mark + std::string(kNoteSuffix)));
      const bool gone = head ? ProvenGone(head->Owner, mark)
                             : text && (settledMarks.count(mark) != 0 ||
                                        (alone && StillFor(draft, *text) >= WatchMs(timing)));
      if (gone && SysUnlink(draft) == 0) ++seen.Cleared;
      else if (text && !head && alone) ++seen.Going;
    }
    // Files under passing names of runs with no note: each back to its old name once this
    // computer's watch shows it unchanged and still without a note.
    TRunOutcome orphans;
    orphans.Orphans = true;
    std::vector<TRunFile> back;
    // A photo before its sidecars (its name is theirs' start), which stay with it while it waits.
    std::sort(passing.begin(), passing.end());
    for (const std::string& path : passing) {
      if (stopped()) break;
      const std::optional<TRunFile> file = PassingFile(path);
      if (!file) continue;
      const std::string key = ExtractFileName(PhotoPassing(path));
      const std::string mark = key.substr(key.size() - kRenameRunMarkSize);
      if (noted.count(mark) != 0) continue;
      struct stat st {};
      if (StatNoFollow(path, st) != 0) continue;
      if (!S_ISREG(st.st_mode)) {
        seen.Bad.push_back({path, "it is no regular file"});
        continue;
      }
      // A file whose move failed is tried again once it changes, and told of once.
      if (StillAs(path, StatSeen(st) + " failed")) continue;
      const std::int64_t still = StillFor(path, StatSeen(st));
      if (still < WatchMs(timing)) {
        ++seen.Going;
        continue;
      }
      if (PhotoPassing(path) != path && PathTakenNow(PhotoPassing(path))) continue;
      // A reservation's token is no photo: a move that took the name and lost its note. One whose
      // note is there is a move that goes.
      if (MayBeReservation(path)) {
        const std::vector<std::string> near = ListFolderFiles(folder);
        if (std::any_of(near.begin(), near.end(), [&](const std::string& p) {
              return IsReservationNoteName(ExtractFileName(p)) && ReservationTarget(p) == path;
            })) {
          ++seen.Going;
        } else if (HoldsReservationToken(path)) {
          const std::string aside = NewAsideName(path + ".reserve-" + RandomHexDigits(12));
          if (SysRename(path, aside) == 0) ClearLeftAside(aside);
        }
        continue;
      }
      // Still without a note, asked of the share itself rather than of the listing.
      if (PathTakenNow(JoinPath(folder, mark + std::string(kNoteSuffix)))) {
        ++seen.Going;
        continue;
      }
      const TMoved moved = Move(nullptr, path, file->Old, TMovePolicy{});
      if (moved == mvDone) {
        back.push_back(*file);
      } else if (moved == mvTaken) {
        if (!PathTakenNow(file->Old)) {
          // The client still shows a name that went: the file waits for the next look.
          ++seen.Going;
        } else if (OneFileUnderBothNames(path, file->Old)) {
          // A move by a link cut short: the second name goes once a long watch shows both still.
          if (still >= 10 * WatchMs(timing)) SysUnlink(path);
          else ++seen.Going;
        } else {
          seen.Left.push_back({path, file->Old});
        }
      } else if (moved == mvFailed) {
        orphans.Stuck.push_back(path);
        back.push_back(*file);
        StillFor(path, StatSeen(st) + " failed");
      }
    }
    if (!back.empty() || !orphans.Stuck.empty()) {
      TellPhotos(orphans, back);
      seen.Settled.push_back(std::move(orphans));
    }
    if (!stopped()) ForgetUnused(folder);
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
           IsOldNoteName(name);
  };
  place.SettleRuns = SettleRenameRuns;
  return place;
}

TTakeOver TakeOverRun(const TForeignRun& run, const std::atomic<bool>*) {
  const auto ended = [](TTakeOver::TState state, std::string error) { return TTakeOver{state, {}, std::move(error)}; };
  try {
    std::string why;
    const std::optional<std::string> text = ReadEntry(run.Note, kHeadBytes, why, true);
    if (!text && why.empty()) return ended(TTakeOver::tkGone, "The renaming's note is gone");
    if (!text) return ended(TTakeOver::tkFailed, "The renaming's note cannot be read: " + why);
    if (*text != run.Seen) return ended(TTakeOver::tkAlive, "The renaming went on since it was shown");
    const TSettleLock lock(ExtractFileName(run.Note).substr(0, kRenameRunMarkSize), Identity().Boot);
    if (!lock.Held()) return ended(TTakeOver::tkAlive, "Another window of this computer puts the renaming right");
    TRunNotes notes;
    const std::optional<std::vector<TRunFile>> files = notes.Adopt(run.Note, run.Seen);
    if (!files)
      return ended(PathTakenNow(run.Note) ? TTakeOver::tkAlive : TTakeOver::tkGone, "The renaming's note changed");
    ClearReservationsOf(*files);
    const TSettled settled = SettleRun(notes, *files, TMovePolicy{});
    TTakeOver out{TTakeOver::tkDone, OutcomeOf(settled, *files), {}};
    for (const TLeftUnderPassing& left : settled.Left) out.Outcome.Stuck.push_back(left.Passing);
    return out;
  } catch (const std::exception& e) {
    return ended(TTakeOver::tkFailed, e.what());
  }
}

}  // namespace orvid
