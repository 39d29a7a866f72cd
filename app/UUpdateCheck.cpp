/*
 * Asks the website for its latest version document and compares it with the running version.
 * RunCheck makes the request with curl callbacks that share one TTransfer, and
 * EvaluateUpdateAnswer turns the body into a result. CheckForUpdate does this on the calling
 * thread; CheckForUpdateAsync uses a thread kept by TCheckThreads and posts the outcome to the
 * main queue. Two flags can drop an outcome: the abort flag of the run, read by the worker, and
 * the caller's link, read when the queued call runs.
 */
#include "app/UUpdateCheck.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "core/UAppInfo.h"
#include "core/UFormat.h"
#include "core/UJson.h"
#include "core/ULog.h"
#include "core/UMainQueue.h"

namespace orvid {
namespace {

constexpr const char* kProductHost = "orvid.app";
constexpr const char* kLatestUrl = "https://orvid.app/latest.json";
constexpr const char* kDownloadPage = "https://orvid.app/download";

constexpr long kConnectTimeoutMs = 10000;
constexpr long kTotalTimeoutMs = 20000;  // connecting plus the answer
constexpr std::size_t kMaxBody = 64 * 1024;
constexpr int kMaxJsonDepth = 8;

class TUpdateLink final : public IUpdateLink {
 public:
  bool Alive() const override { return FAlive.load(); }
  void Cancel() override { FAlive = false; }

 private:
  std::atomic<bool> FAlive{true};
};

// Cuts spaces and control characters, all codes up to 0x20, from both ends. The cast to unsigned
// char keeps UTF-8 bytes, which may be negative as plain char, from counting as blanks.
std::string_view TrimView(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

bool EqualsAZ(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return low(x) == low(y);
         });
}

// The scheme and host of a URL as curl reads it (the same parser that the request uses).
bool SplitUrl(const std::string& url, std::string& scheme, std::string& host) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return false;
  // No flags are given, so a text without a scheme fails here rather than having one guessed.
  bool ok = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* part = nullptr;
  if (ok && curl_url_get(handle, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    scheme = part;
    curl_free(part);
  } else {
    ok = false;
  }
  part = nullptr;
  if (ok && curl_url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = part;
    curl_free(part);
  } else {
    ok = false;
  }
  curl_url_cleanup(handle);
  return ok;
}

bool IsLoopbackHost(std::string_view host) {
  return host == "127.0.0.1" || host == "[::1]" || host == "::1" || EqualsAZ(host, "localhost");
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ---- The request ----

struct TTransfer {
  std::string Body;
  std::string Reason;  // of the last status line (redirects send several)
  // Set by WriteBody, because the curl code for a refused write does not say that size was the
  // cause.
  bool TooLarge = false;
  const std::atomic<bool>* Abort = nullptr;
};

// curl may deliver the body in many pieces, so the limit is tested against the sum before
// appending: with 60000 bytes held, a piece of 6000 would make 66000, over 65536, and is refused
// whole. Any return other than the given length makes curl fail the transfer.
std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  const std::size_t length = size * count;
  if (t->Body.size() + length > kMaxBody) {
    t->TooLarge = true;
    return 0;  // ends the transfer
  }
  t->Body.append(data, length);
  return length;
}

std::size_t ReadHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // "HTTP/1.1 404 Not Found": the reason follows the code; HTTP/2 sends none.
    const std::size_t code = line.find(' ');
    // In the example the spaces are at 8 and 12, so the text from 13 on is taken and its line end
    // trimmed. With no second space Reason becomes empty.
    const std::size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
    t->Reason = reason == std::string_view::npos ? std::string() : std::string(TrimView(line.substr(reason + 1)));
    if (t->Reason.size() > 200) t->Reason.resize(200);
  }
  return size * count;
}

// Polled by curl during the transfer; a result other than zero ends it with
// CURLE_ABORTED_BY_CALLBACK, which RunCheck reports as stopped.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<const TTransfer*>(user);
  return t->Abort != nullptr && t->Abort->load() ? 1 : 0;
}

// The check without its log line; `abort` ends the request early.
TUpdateResult RunCheck(const std::atomic<bool>* abort) {
  TUpdateResult result;
  result.State = TUpdateState::usFailed;
  int major = 0, minor = 0, release = 0, build = 0;
  if (AppFileVersion(major, minor, release, build)) result.Running = Fmt("%d.%d.%d.%d", major, minor, release, build);

  const std::string url = UpdateCheckUrl();
  const char* env = std::getenv("ORVID_UPDATE_URL");
  // An empty variable counts as unset, the same test as in UpdateCheckUrl; the two must agree, or
  // plain HTTP would be judged for the wrong address.
  const bool overridden = env != nullptr && *env != '\0';
  std::string scheme, host;
  if (!SplitUrl(url, scheme, host)) {
    result.Error = "the address of the update check is not valid";
    result.ErrorKey = "update.error.address";
    return result;
  }
  // Plain HTTP only for a test server on this computer; everything else goes over verified TLS.
  const bool plain = EqualsAZ(scheme, "http");
  if (!EqualsAZ(scheme, "https") && !(plain && overridden && IsLoopbackHost(host))) {
    result.Error = "only https addresses are used for the update check";
    result.ErrorKey = "update.error.https";
    return result;
  }

  InitCurlOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    result.Error = "the network library could not be started";
    result.ErrorKey = "update.error.library";
    return result;
  }
  TTransfer transfer;
  transfer.Abort = abort;
  char errorText[CURL_ERROR_SIZE] = {};
  const std::string agent = "Orvid/" + result.Running;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // The first request is held to the scheme just tested, while redirects may lead only to https,
  // so even a test over plain HTTP cannot be redirected to another plain address.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBody));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &ReadHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  // curl skips the progress callback unless this is turned off, and then an abort would go
  // unnoticed.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);

  if (code == CURLE_OK && status == 200) {
    EvaluateUpdateAnswer(transfer.Body, result);
  } else if (code == CURLE_OK) {
    result.HttpStatus = static_cast<int>(status);
    result.Error = std::string(TrimView(Fmt("the website answered %d %s", static_cast<int>(status), transfer.Reason)));
  } else if (transfer.TooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    result.Error = "the answer of the website is too large";
    result.ErrorKey = "update.error.tooLarge";
  } else if (code == CURLE_ABORTED_BY_CALLBACK) {
    result.Error = "the check was stopped";
    result.ErrorKey = "update.error.stopped";
  } else {
    result.Error = errorText[0] != '\0' ? std::string(TrimView(errorText)) : curl_easy_strerror(code);
    result.ErrorKey = UpdateTransferErrorKey(static_cast<int>(code));
  }
  return result;
}

void LogOutcome(const TUpdateResult& r) {
  switch (r.State) {
    case TUpdateState::usNewer: LogInfo("update", Fmt("%s is out (this is %s)", r.Latest, r.Running)); break;
    case TUpdateState::usCurrent: LogInfo("update", Fmt("up to date (%s, the website has %s)", r.Running, r.Latest)); break;
    case TUpdateState::usFailed: LogWarn("update", "check failed: " + r.Error); break;
  }
}

// ---- The threads of the checks ----

class TCheckThreads {
 public:
  ~TCheckThreads() { StopAll(); }

  // The two flags are shared, as both the thread and its TRun use them. FLock is held until the
  // run is listed, so StopAll either finds the run or comes before it.
  void Start(std::function<void(const std::atomic<bool>&)> body) {
    auto abort = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> guard(FLock);
    Reap();
    std::thread thread([body = std::move(body), abort, done] {
      body(*abort);
      *done = true;
    });
    FRuns.push_back({std::move(thread), abort, done});
  }

  // Takes the runs out under FLock, sets their flags under FDeliver and joins with neither lock
  // held. Joining under FDeliver would deadlock, since a finishing check needs that lock before
  // its thread can end.
  void StopAll() {
    std::vector<TRun> runs;
    {
      std::lock_guard<std::mutex> guard(FLock);
      runs.swap(FRuns);
    }
    {
      // Taken by a finishing check while it logs and queues its outcome: after this, none does.
      std::lock_guard<std::mutex> guard(FDeliver);
      for (TRun& run : runs) *run.Abort = true;
    }
    for (TRun& run : runs)
      if (run.Thread.joinable()) run.Thread.join();
  }

  std::mutex& DeliverLock() { return FDeliver; }

 private:
  struct TRun {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Abort;
    std::shared_ptr<std::atomic<bool>> Done;
  };

  // Joins the threads that have ended (under FLock).
  void Reap() {
    for (auto it = FRuns.begin(); it != FRuns.end();) {
      // Done is set as the thread's last step, so this join hardly waits. Erasing without it would
      // destroy a joinable std::thread, which terminates the program.
      if (*it->Done) {
        if (it->Thread.joinable()) it->Thread.join();
        it = FRuns.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex FLock;
  std::mutex FDeliver;
  std::vector<TRun> FRuns;
};

TCheckThreads& CheckThreads() {
  static TCheckThreads threads;
  return threads;
}

}  // namespace

std::string UpdateTransferErrorKey(int curlCode) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OPERATION_TIMEDOUT: return "update.error.timeOut";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "update.error.noHost";
    case CURLE_COULDNT_CONNECT: return "update.error.noConnection";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE: return "update.error.secure";
    default: return {};
  }
}

TUpdateLinkRef NewUpdateLink() { return std::make_shared<TUpdateLink>(); }

std::string UpdateCheckUrl() {
  const char* env = std::getenv("ORVID_UPDATE_URL");
  return env != nullptr && *env != '\0' ? std::string(env) : std::string(kLatestUrl);
}

std::string UpdateDownloadPage() { return kDownloadPage; }

bool IsProductPage(std::string_view url) {
  if (url.size() < 8 || !EqualsAZ(url.substr(0, 8), "https://")) return false;
  std::string scheme, host;
  if (!SplitUrl(std::string(url), scheme, host) || !EqualsAZ(scheme, "https")) return false;
  const std::string_view h(host), site(kProductHost);
  // Accepts the site itself or a subdomain: the site has 9 characters, so in a host of 13 the
  // character at index 3 must be a dot. Without that test, a longer name merely ending in the same
  // letters would pass.
  return EqualsAZ(h, site) || (h.size() > site.size() + 1 && h[h.size() - site.size() - 1] == '.' &&
                               EqualsAZ(h.substr(h.size() - site.size()), site));
}

bool ParseVersion(std::string_view text, std::array<std::int64_t, 4>& parts) {
  parts = {0, 0, 0, 0};
  text = TrimView(text);
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    pieces.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i < pieces.size() && i < 4; ++i) {
    const std::string_view p = pieces[i];
    // Nine digits at most keep a part up to 999999999, so differences of parts fit an int. For
    // 1.2.x the result is false with parts 1, 2, 0, 0.
    if (p.empty() || p.size() > 9 || p.find_first_not_of("0123456789") != std::string_view::npos) return false;
    std::int64_t value = 0;
    for (char c : p) value = value * 10 + (c - '0');
    parts[i] = value;
  }
  return pieces.size() <= 4;
}

int CompareVersions(std::string_view a, std::string_view b) {
  std::array<std::int64_t, 4> x{}, y{};
  ParseVersion(a, x);
  ParseVersion(b, y);
  for (int i = 0; i < 4; ++i)
    if (x[i] != y[i]) return static_cast<int>(std::clamp<std::int64_t>(x[i] - y[i], -1000000000, 1000000000));
  return 0;
}

std::string ShortVersionText(std::string_view text) {
  std::array<std::int64_t, 4> parts{};
  if (!ParseVersion(text, parts)) return std::string(text);
  int count = 4;
  while (count > 2 && parts[count - 1] == 0) --count;
  std::string out = std::to_string(parts[0]);
  for (int i = 1; i < count; ++i) out.append(".").append(std::to_string(parts[i]));
  return out;
}

bool ParseLatestJson(std::string_view text, std::string& version, std::string& date, std::string& url) {
  version.clear();
  date.clear();
  url.clear();
  try {
    const std::optional<TJson> doc = TryParseJson(text, kMaxJsonDepth);
    if (!doc || !doc->is_object()) return false;
    const auto v = doc->find("version");
    if (v == doc->end() || !v->is_string()) return false;
    std::array<std::int64_t, 4> parts{};
    if (!ParseVersion(v->get_ref<const std::string&>(), parts)) return false;
    version = v->get<std::string>();
    const auto d = doc->find("date");
    if (d != doc->end() && d->is_string()) date = d->get<std::string>();
    const auto u = doc->find("url");
    if (u != doc->end() && u->is_string() && IsWebLink(u->get_ref<const std::string&>())) url = u->get<std::string>();
    return true;
  } catch (...) {
    // An exception may come after version was stored; clearing all three leaves no half-read
    // answer behind.
    version.clear();
    date.clear();
    url.clear();
    return false;
  }
}

void EvaluateUpdateAnswer(std::string_view body, TUpdateResult& result) {
  std::string version, date, url;
  if (!ParseLatestJson(body, version, date, url)) {
    result.State = TUpdateState::usFailed;
    result.Error = "the answer of the website is not a version";
    result.ErrorKey = "update.error.notVersion";
    return;
  }
  // Set before the running version is tested, so a failure for lack of one still carries what the
  // website said.
  result.Latest = version;
  result.Date = date;
  // Only a page of the product's own site is ever offered to the browser.
  result.DownloadUrl = IsProductPage(url) ? url : UpdateDownloadPage();
  std::array<std::int64_t, 4> parts{};
  if (!ParseVersion(result.Running, parts) || result.Running.empty()) {
    result.State = TUpdateState::usFailed;
    result.Error = "this program has no version information";
    result.ErrorKey = "update.error.noVersion";
    return;
  }
  result.State = CompareVersions(result.Latest, result.Running) > 0 ? TUpdateState::usNewer : TUpdateState::usCurrent;
}

// Blocks the caller for up to the total time limit; with no abort flag, StopUpdateChecks cannot
// end it.
TUpdateResult CheckForUpdate() {
  TUpdateResult result = RunCheck(nullptr);
  LogOutcome(result);
  return result;
}

void CheckForUpdateAsync(const TUpdateLinkRef& link, std::function<void(const TUpdateResult&)> done) {
  InitCurlOnce();
  CheckThreads().Start([link, done = std::move(done)](const std::atomic<bool>& abort) {
    const TUpdateResult result = RunCheck(&abort);
    // The abort test, the log line and the post happen under one lock that StopAll also takes to
    // set the flags. So once StopAll has set them, no check that it took logs or queues anything
    // more.
    std::lock_guard<std::mutex> guard(CheckThreads().DeliverLock());
    if (abort) return;
    LogOutcome(result);
    // Without a main queue the outcome is only logged. The link is tested when the queued call
    // runs, so a cancel made after posting still counts.
    if (IMainQueue* queue = MainQueue())
      queue->Post([link, done, result] {
        if (link && link->Alive() && done) done(result);
      });
  });
}

void StopUpdateChecks() { CheckThreads().StopAll(); }

}  // namespace orvid
