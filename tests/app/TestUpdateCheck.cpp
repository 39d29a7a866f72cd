/*
 * Tests the update check from its parts up to the whole: tables of inputs drive the version
 * parser, the reader of the JSON answer, the judgement against the running version and the wording
 * of failures, and then full checks run against an HTTP server on this machine. The network tests
 * steer a check through ORVID_UPDATE_URL, which has to be set before the check starts. The
 * asynchronous ones also install a main queue that they run by hand, so a callback can fire only
 * inside RunDue. Several tests read the log file back to see what a check recorded besides its
 * result.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "app/UFormUpdate.h"
#include "app/UUpdateCheck.h"
#include "core/UAppLocalization.h"
#include "core/UAppInfo.h"
#include "core/ULocalizer.h"
#include "core/ULog.h"
#include "core/UMainQueue.h"
#include "fixtures/LocalHttpServer.h"
#include "fixtures/QueueWait.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

// Keeps all four numbers, trailing zeros included, because the Running field, the User-Agent
// header and the log lines are compared with this full form and not with the shortened one.
std::string Running() {
  int a = 0, b = 0, c = 0, d = 0;
  AppFileVersion(a, b, c, d);
  return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
}

TEST(UpdateVersions, ParseCompareAndShorten) {
  struct TCase {
    const char* text;
    bool valid;
    // Expected even when the text is invalid: the parts read before the bad spot stay, so "1..2"
    // leaves 1, 0, 0, 0 and "1.2.3.4.5" leaves its first four. A number that is too large leaves
    // 0.
    std::array<std::int64_t, 4> parts;
    const char* shortText;
  };
  const TCase cases[] = {
      {"1.2", true, {1, 2, 0, 0}, "1.2"},
      {" 1.2.3.4 ", true, {1, 2, 3, 4}, "1.2.3.4"},
      {"1.2.0.0", true, {1, 2, 0, 0}, "1.2"},
      {"1.0.0.0", true, {1, 0, 0, 0}, "1.0"},
      {"1.2.3.0", true, {1, 2, 3, 0}, "1.2.3"},
      {"7", true, {7, 0, 0, 0}, "7.0"},
      {"1.2.3.4.5", false, {1, 2, 3, 4}, "1.2.3.4.5"},
      {"1..2", false, {1, 0, 0, 0}, "1..2"},
      {"v1.2", false, {0, 0, 0, 0}, "v1.2"},
      {"-1", false, {0, 0, 0, 0}, "-1"},
      {"1.x", false, {1, 0, 0, 0}, "1.x"},
      {"", false, {0, 0, 0, 0}, ""},
      {"99999999999", false, {0, 0, 0, 0}, "99999999999"},
  };
  for (const TCase& c : cases) {
    // Filled with nines so that a part the parser failed to write would show. "7" has to give 7,
    // 0, 0, 0, which means missing parts are set to zero and not left alone.
    std::array<std::int64_t, 4> parts{9, 9, 9, 9};
    EXPECT_EQ(ParseVersion(c.text, parts), c.valid) << c.text;
    EXPECT_EQ(parts, c.parts) << c.text;
    EXPECT_EQ(ShortVersionText(c.text), c.shortText) << c.text;
  }

  struct TOrder {
    const char* a;
    const char* b;
    int sign;
  };
  // Parts compare as numbers, so 1.10 is above 1.9 although it sorts lower as text, and missing
  // parts count as zero, so 1.2 equals 1.2.0.0.
  const TOrder orders[] = {{"1.2", "1.2.0.0", 0},  {"1.10", "1.9", 1}, {"1.1.0.1", "1.1.0.0", 1},
                           {"1.0.9", "1.1.0.0", -1}, {"2", "1.99.99.99", 1}, {"1.1", "1.1.0.0", 0}};
  for (const TOrder& o : orders) {
    const int r = CompareVersions(o.a, o.b);
    // Reduces the result to -1, 0 or 1, since only its sign matters here.
    EXPECT_EQ((r > 0) - (r < 0), o.sign) << o.a << " vs " << o.b;
  }
}

TEST(UpdateAnswer, LatestJsonAndItsEvaluation) {
  struct TCase {
    const char* body;
    bool ok;
    const char* version;
    const char* date;
    const char* url;
  };
  // Only the version decides success, and it must be a JSON string in valid form: the number 12
  // fails. An unusable date or address is blanked without failing the answer, as with the date 5
  // or the ftp address. The https scheme is matched in any letter case, and unknown members are
  // ignored.
  const TCase cases[] = {
      {R"({"version":"1.2","date":"2026-05-01","url":"https://orvid.app/get"})", true, "1.2", "2026-05-01",
       "https://orvid.app/get"},
      {R"({"version":"1.2","url":"HTTPS://orvid.app/Get"})", true, "1.2", "", "HTTPS://orvid.app/Get"},
      {R"({"version":"1.2","url":"ftp://orvid.app/x"})", true, "1.2", "", ""},
      {R"J({"version":"1.2","url":"javascript:alert(1)","extra":[1,2]})J", true, "1.2", "", ""},
      {R"({"version":"1.2","date":5})", true, "1.2", "", ""},
      {R"({"version":"1.2.3.4.5"})", false, "", "", ""},
      {R"({"version":"1..2"})", false, "", "", ""},
      {R"({"version":"v1.2"})", false, "", "", ""},
      {R"({"version":"-1"})", false, "", "", ""},
      {R"({"version":12})", false, "", "", ""},
      {R"({"date":"2026-05-01"})", false, "", "", ""},
      {R"(["1.2"])", false, "", "", ""},
      {"hello", false, "", "", ""},
      {R"({"version":"1.2","a":[[[[[[[[[[[[1]]]]]]]]]]]})", false, "", "", ""},  // nested too deep
  };
  for (const TCase& c : cases) {
    // The "x" shows that a refused answer clears all three outputs and leaves no old text behind.
    std::string version = "x", date = "x", url = "x";
    EXPECT_EQ(ParseLatestJson(c.body, version, date, url), c.ok) << c.body;
    EXPECT_EQ(version, c.version) << c.body;
    EXPECT_EQ(date, c.date) << c.body;
    EXPECT_EQ(url, c.url) << c.body;
  }

  // The running version against the answer; only pages of the product's own site are offered.
  struct TEval {
    const char* running;
    const char* body;
    TUpdateState state;
    const char* url;
    const char* error;
  };
  // An address is taken over only with https and a matching host as a whole; a host that merely
  // begins with the right name, or has it in the path, falls back to the download page. An older
  // version on the website counts as current. An unreadable answer leaves the address empty, while
  // a missing running version still fills it in.
  const TEval evals[] = {
      {"1.1.0.0", R"({"version":"1.1"})", TUpdateState::usCurrent, "https://orvid.app/download", ""},
      {"1.1.0.0", R"({"version":"1.1.0.1","url":"https://www.orvid.app/new"})", TUpdateState::usNewer,
       "https://www.orvid.app/new", ""},
      {"1.1.0.0", R"({"version":"1.0.9"})", TUpdateState::usCurrent, "https://orvid.app/download", ""},
      {"1.1.0.0", R"({"version":"2.0","url":"https://evil.example/orvid.app"})", TUpdateState::usNewer,
       "https://orvid.app/download", ""},
      {"1.1.0.0", R"({"version":"2.0","url":"http://orvid.app/plain"})", TUpdateState::usNewer,
       "https://orvid.app/download", ""},
      {"1.1.0.0", R"({"version":"2.0","url":"https://orvid.app.evil.example/"})", TUpdateState::usNewer,
       "https://orvid.app/download", ""},
      {"1.1.0.0", "not json", TUpdateState::usFailed, "", "the answer of the website is not a version"},
      {"", R"({"version":"2.0"})", TUpdateState::usFailed, "https://orvid.app/download",
       "this program has no version information"},
  };
  for (const TEval& e : evals) {
    TUpdateResult r;
    // Set before the call, because the evaluation compares the answer with the version it finds in
    // the result.
    r.Running = e.running;
    EvaluateUpdateAnswer(e.body, r);
    EXPECT_EQ(r.State, e.state) << e.body;
    EXPECT_EQ(r.DownloadUrl, e.url) << e.body;
    EXPECT_EQ(r.Error, e.error) << e.body;
  }
}

// The reasons of a failed check in the user's language; one libcurl has no words for stays as it
// says it.
TEST(UpdateCheck, ReasonsInTheUsersLanguage) {
  // Several codes share one reason: 5 and 6 both give noHost, 35 and 60 both give secure. An empty
  // key means there is no translated reason.
  const std::pair<int, const char*> transfers[] = {
      {28, "update.error.timeOut"},     {6, "update.error.noHost"},  {5, "update.error.noHost"},
      {7, "update.error.noConnection"}, {60, "update.error.secure"}, {35, "update.error.secure"},
      {56, ""},                         {0, ""}};
  for (const auto& [code, key] : transfers) EXPECT_EQ(UpdateTransferErrorKey(code), key) << code;
  Localizer().SetTextProvider(&LanguageResourceText);
  Localizer().SetLanguage(TAppLanguage::alGerman);
  // Makes sure the German texts are really in use; the comparisons below look up both sides the
  // same way and would also agree in another language.
  ASSERT_EQ(LocText("update.error.timeOut"), "sie hat nicht rechtzeitig geantwortet");
  TUpdateResult r;
  r.Error = "Operation timed out after 20000 milliseconds";
  // With a key set, the translated reason replaces the English Error text, which must not show
  // through.
  r.ErrorKey = UpdateTransferErrorKey(28);
  EXPECT_EQ(UpdateResultText(r), LocFormat("update.failed", LocText("update.error.timeOut")));
  EXPECT_EQ(UpdateResultText(r).find("timed out"), std::string::npos) << UpdateResultText(r);
  r.ErrorKey.clear();
  r.Error = "Recv failure: Connection reset by peer";
  EXPECT_EQ(UpdateResultText(r), LocFormat("update.failed", r.Error));
  // The status wins over Error, which still holds the text from the step before.
  r.HttpStatus = 503;
  EXPECT_EQ(UpdateResultText(r), LocFormat("update.failed", LocFormat("update.httpStatus", 503)));
  // The localizer is shared with other tests, so the language is set back.
  Localizer().SetLanguage(TAppLanguage::alEnglish);
}

TEST(UpdateCheck, AddressComesFromTheEnvironmentWhenSet) {
  {
    test::TScopedEnv env("ORVID_UPDATE_URL", nullptr);
    EXPECT_EQ(UpdateCheckUrl().rfind("https://orvid.app/", 0), 0u);
  }
  {
    test::TScopedEnv env("ORVID_UPDATE_URL", "");
    // An empty variable counts as not set. Searching with rfind from position 0 can only match at
    // the start, so this checks the beginning of the address.
    EXPECT_EQ(UpdateCheckUrl().rfind("https://orvid.app/", 0), 0u);
  }
  test::TScopedEnv env("ORVID_UPDATE_URL", "http://127.0.0.1:1/x.json");
  // The value is returned as it stands; an unsuitable scheme is refused later, by the check
  // itself.
  EXPECT_EQ(UpdateCheckUrl(), "http://127.0.0.1:1/x.json");
}

TEST(UpdateCheck, AnswersOfALocalServer) {
  // Closes a log that may still be open, so that this test's lines go to the file it reads at the
  // end.
  LogClose();
  test::TAppDataDir home;
  const std::string running = Running();
  // "/gone" is not listed and so serves as the 404 case. The "/big" body is well-formed JSON with
  // a newer version, which leaves its length of over 70000 characters as the reason to refuse it.
  test::TLocalHttpServer server({
      {"/newer", test::HttpAnswer(200, "OK", R"({"version":"999.1","date":"2030-01-02","url":"https://orvid.app/n"})")},
      {"/current", test::HttpAnswer(200, "OK", R"({"version":"0.0.1"})")},
      {"/teapot", test::HttpAnswer(503, "Service Unavailable", "busy")},
      {"/text", test::HttpAnswer(200, "OK", "<html>hello</html>")},
      {"/big", test::HttpAnswer(200, "OK", R"({"version":"999.1","pad":")" + std::string(70000, 'x') + "\"}")},
      // A redirect may only lead to https.
      {"/moved", test::HttpAnswer(302, "Found", "", "Location: http://127.0.0.1:1/newer\r\n")},
  });
  struct TCase {
    std::string url;
    TUpdateState state;
    int status;
    std::string error;  // the start of it
    std::string key;    // the reason's language key
  };
  // The status stays 0 for a 200 answer even when its body is refused. The 404 and 503 cases carry
  // a status but no key, since UpdateResultText words them from the number.
  const TCase cases[] = {
      {server.Url("/newer"), TUpdateState::usNewer, 0, "", ""},
      {server.Url("/current"), TUpdateState::usCurrent, 0, "", ""},
      {server.Url("/gone"), TUpdateState::usFailed, 404, "the website answered 404 Not Found", ""},
      {server.Url("/teapot"), TUpdateState::usFailed, 503, "the website answered 503 Service Unavailable", ""},
      {server.Url("/text"), TUpdateState::usFailed, 0, "the answer of the website is not a version", "update.error.notVersion"},
      {server.Url("/big"), TUpdateState::usFailed, 0, "the answer of the website is too large", "update.error.tooLarge"},
      {server.Url("/moved"), TUpdateState::usFailed, 0, "", ""},
      {"http://127.0.0.1:" + std::to_string(test::ClosedLocalPort()) + "/x", TUpdateState::usFailed, 0, "",
       "update.error.noConnection"},
      // Plain HTTP only for this computer.
      {"http://192.0.2.1/latest.json", TUpdateState::usFailed, 0, "only https addresses", "update.error.https"},
      {"ftp://127.0.0.1/latest.json", TUpdateState::usFailed, 0, "only https addresses", "update.error.https"},
      {"not a url", TUpdateState::usFailed, 0, "", "update.error.address"},
  };
  for (const TCase& c : cases) {
    test::TScopedEnv env("ORVID_UPDATE_URL", c.url.c_str());
    const TUpdateResult r = CheckForUpdate();
    EXPECT_EQ(r.State, c.state) << c.url << " " << r.Error;
    EXPECT_EQ(r.HttpStatus, c.status) << c.url;
    EXPECT_EQ(r.Running, running);
    // Compares only the start, so an empty expectation matches any text; the check for a non-empty
    // error below covers those failures.
    EXPECT_EQ(r.Error.rfind(c.error, 0), 0u) << c.url << ": " << r.Error;
    EXPECT_EQ(r.ErrorKey, c.key) << c.url << ": " << r.Error;
    if (c.state == TUpdateState::usFailed) {
      EXPECT_FALSE(r.Error.empty()) << c.url;
    }
  }
  const std::vector<std::string> requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  // The first case asks for "/newer", so the first recorded request belongs to it.
  EXPECT_NE(requests[0].find("GET /newer HTTP/1.1\r\n"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("User-Agent: Orvid/" + running + "\r\n"), std::string::npos) << requests[0];
  // The redirect to plain HTTP was not followed: nobody asked for /newer a second time.
  int newer = 0;
  for (const std::string& r : requests) newer += r.rfind("GET /newer ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(newer, 1);

  // Closed before reading, so that the lines written by the checks are in the file.
  LogClose();
  const std::string log = test::ReadFile(home.dir.File("orvid/logs/orvid.log"));
  EXPECT_NE(log.find("INFO update: 999.1 is out (this is " + running + ")"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO update: up to date (" + running + ", the website has 0.0.1)"), std::string::npos) << log;
  EXPECT_NE(log.find("WARN update: check failed: the website answered 404 Not Found"), std::string::npos) << log;
}

TEST(UpdateCheck, AsyncDeliversOnlyWhileTheLinkLives) {
  LogClose();
  test::TAppDataDir home;
  TManualMainQueue queue;
  // Must be in place before a check starts, because the outcome is handed over through this queue.
  SetMainQueue(&queue);
  test::TLocalHttpServer server({{"/newer", test::HttpAnswer(200, "OK", R"({"version":"999.1"})")}});
  test::TScopedEnv env("ORVID_UPDATE_URL", server.Url("/newer").c_str());

  std::optional<TUpdateResult> got;
  const TUpdateLinkRef live = NewUpdateLink();
  CheckForUpdateAsync(live, [&](const TUpdateResult& r) { got = r; });
  // Waits for the outcome to be queued. Nothing is delivered until RunDue runs it on this thread.
  ASSERT_TRUE(test::WaitPending(queue, 1));
  queue.RunDue();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->State, TUpdateState::usNewer);
  EXPECT_EQ(got->Latest, "999.1");

  // Cancelled before the outcome runs: dropped; the log line is still written.
  got.reset();
  const TUpdateLinkRef dropped = NewUpdateLink();
  CheckForUpdateAsync(dropped, [&](const TUpdateResult& r) { got = r; });
  // Cancelling does not end the check: its entry still arrives in the queue, but running it calls
  // nothing.
  dropped->Cancel();
  ASSERT_TRUE(test::WaitPending(queue, 1));
  queue.RunDue();
  EXPECT_FALSE(got.has_value());
  // The checks are stopped before the queue is taken away, and the queue is taken away before the
  // local object goes out of scope.
  StopUpdateChecks();
  SetMainQueue(nullptr);
  LogClose();
  const std::string log = test::ReadFile(home.dir.File("orvid/logs/orvid.log"));
  std::size_t lines = 0;
  for (std::size_t at = log.find("update: 999.1 is out"); at != std::string::npos;
       at = log.find("update: 999.1 is out", at + 1))
    ++lines;
  // One line for each of the two checks, the cancelled one included.
  EXPECT_EQ(lines, 2u) << log;
}

TEST(UpdateCheck, StoppingEndsASlowCheckAtOnceWithNothingDelivered) {
  LogClose();
  test::TAppDataDir home;
  TManualMainQueue queue;
  SetMainQueue(&queue);
  test::THttpAnswer slow = test::HttpAnswer(200, "OK", R"({"version":"999.1"})");
  // The answer is held back for a minute, so an end within 3 seconds shows that the transfer was
  // broken off and not waited out.
  slow.DelayMs = 60000;
  test::TLocalHttpServer server({{"/slow", slow}});
  test::TScopedEnv env("ORVID_UPDATE_URL", server.Url("/slow").c_str());
  bool delivered = false;
  CheckForUpdateAsync(NewUpdateLink(), [&](const TUpdateResult&) { delivered = true; });
  // Wait until the request reached the server, then stop.
  for (int i = 0; i < 500 && server.Requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait above gives up after 500 rounds of 10 ms, about 5 seconds. Without a request at the
  // server, the stop would not be tested in the middle of a transfer.
  ASSERT_FALSE(server.Requests().empty());
  const auto start = std::chrono::steady_clock::now();
  StopUpdateChecks();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // Runs whatever might have been queued, so that a late outcome would show up as delivered.
  queue.RunDue();
  EXPECT_FALSE(delivered);
  EXPECT_EQ(queue.PendingCount(), 0u);
  SetMainQueue(nullptr);
  LogClose();
  const std::string name = home.dir.File("orvid/logs/orvid.log");
  // The log file may not exist, as a stopped check writes no update line, not even a failure; a
  // missing file is read as empty text.
  EXPECT_EQ((test::Exists(name) ? test::ReadFile(name) : std::string()).find("update:"), std::string::npos);
}

}  // namespace
}  // namespace orvid
