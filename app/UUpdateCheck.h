#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvid {

enum class TUpdateState : std::uint8_t { usNewer, usCurrent, usFailed };

// The outcome of one check.
struct TUpdateResult {
  TUpdateState State = TUpdateState::usFailed;
  std::string Running;      // this program's version, four numbers
  std::string Latest;       // "version" of the answer, as written there
  std::string Date;         // "date" of the answer, shown as written
  std::string DownloadUrl;  // a page of the product's own site; empty when no answer was read
  std::string Error;        // the English reason of a failure (for the log)
  std::string ErrorKey;     // the language key saying the reason; empty when only Error knows it
  int HttpStatus = 0;       // the status of an answer other than 200; 0 when none came
};

// Shared by a caller and its check: once cancelled, the outcome is dropped, not delivered.
class IUpdateLink {
 public:
  virtual ~IUpdateLink() = default;
  virtual bool Alive() const = 0;
  virtual void Cancel() = 0;
};
using TUpdateLinkRef = std::shared_ptr<IUpdateLink>;

TUpdateLinkRef NewUpdateLink();

// The language key of a failed transfer's reason (a libcurl code): a time-out, an unknown host, a
// refused connection, a secure connection that could not be verified; empty for others, whose
// reason stays as libcurl words it.
std::string UpdateTransferErrorKey(int curlCode);

// Runs CheckForUpdate on a thread of its own and queues `done` to the main queue, which calls it
// only while the link is alive. Returns at once.
void CheckForUpdateAsync(const TUpdateLinkRef& link, std::function<void(const TUpdateResult&)> done);
// The synchronous check; never raises for a failed request or a bad answer. Writes one log line.
TUpdateResult CheckForUpdate();
// Aborts every running check (its request ends at once, its outcome and its log line are dropped)
// and waits for their threads. Runs when the main window goes; later checks run normally.
void StopUpdateChecks();

// "ORVID_UPDATE_URL" when set and not empty, else the product site's "latest.json".
std::string UpdateCheckUrl();
// The product site's download page.
std::string UpdateDownloadPage();
// An address the update dialog may open: "https://" on the product's own site (any letter case).
bool IsProductPage(std::string_view url);

// 1 to 4 non-negative integers separated by dots; `parts` is filled up to the first bad part.
bool ParseVersion(std::string_view text, std::array<std::int64_t, 4>& parts);
// Negative, 0 or positive as `a` is older, equal or newer than `b`; 1.2 equals 1.2.0.0.
int CompareVersions(std::string_view a, std::string_view b);
// Trailing zero parts dropped, at least two kept (1.2.0.0 gives 1.2); an invalid text unchanged.
std::string ShortVersionText(std::string_view text);
// The answer document: an object with a valid "version" text, optional "date" and "url" texts;
// an "url" not beginning with "https://" or "http://" is dropped.
bool ParseLatestJson(std::string_view text, std::string& version, std::string& date, std::string& url);
// Fills State, Latest, Date, DownloadUrl and Error from an answer body, for the running version.
void EvaluateUpdateAnswer(std::string_view body, TUpdateResult& result);

}  // namespace orvid
