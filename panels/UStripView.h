#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/UJsonFwd.h"
#include "core/UPhotoFilter.h"
#include "core/UPhotoMarks.h"

namespace orvid {

// Which photos of a folder the filmstrip shows and in which order, kept per folder in
// "strip-views.json". The logic here needs no widget; only the search's case folding asks the
// UI library for the user's locale.

enum TStripSort { ssName, ssDate, ssRating };

struct TStripView {
  TPhotoFilter Filter;
  std::vector<std::string> Tags;  // a photo passes with any one of them; empty: no tag filter
  std::string Search;             // as typed; words apart by blanks and tabs
  TStripSort Sort = ssName;
  bool Descending = false;

  bool HasFilter() const;
  bool NeedsFacts() const;
  bool IsDefault() const;
  bool operator==(const TStripView&) const = default;
};

TStripView DefaultStripView();

// What filtering and sorting need of one photo; an array of facts runs parallel to the path list.
struct TPhotoFacts {
  TPhotoMarks Marks;
  std::string DateTaken;  // EXIF "Date/Time Original", trimmed; empty without one
  std::string Camera;
  std::string Lens;
};

// Lower-cased for the user's locale, then the accented Latin letters of the search table folded
// to their base letters.
std::string FoldForSearch(const std::string& text);
bool PhotoMatchesView(const TStripView& view, const std::string& fileName, const TPhotoFacts& facts);
// Indexes into the paths in the order the filmstrip shows them. Facts count only when there is
// one per path.
std::vector<int> ApplyStripView(const TStripView& view, const std::vector<std::string>& paths,
                                const std::vector<TPhotoFacts>& facts);
// Never raises: what cannot be read stays empty.
TPhotoFacts ReadPhotoFacts(const std::string& key);
// The distinct tags (the spelling met first), sorted ignoring the case of A-Z.
std::vector<std::string> TagsOfFacts(const std::vector<TPhotoFacts>& facts);

// Reads the facts of a folder's photos on a thread of its own and hands them to the done handler
// through the main-thread queue, once, when every photo was read. Main thread only.
class TStripFactsLoader {
 public:
  using TDone = std::function<void(std::vector<TPhotoFacts>)>;
  TStripFactsLoader() = default;
  ~TStripFactsLoader();
  TStripFactsLoader(const TStripFactsLoader&) = delete;
  TStripFactsLoader& operator=(const TStripFactsLoader&) = delete;

  // Cancels a running reader, then starts one over the paths.
  void Start(std::vector<std::string> paths, TDone onDone);
  // Stops the reader (it ends after the photo it is reading) and drops its result, also one
  // already queued: afterwards its done handler never runs.
  void Cancel();
  bool Busy() const;

 private:
  struct TRun;
  std::shared_ptr<TRun> FThread;
  // Raised by every Cancel: a queued result of an older run finds it changed and is dropped.
  std::shared_ptr<std::atomic<std::uint64_t>> FGeneration = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// "strip-views.json" in the application folder.
std::string StripViewsFile();
// The folder path without a trailing separator. Paths compare exactly here, so letter case stays.
std::string StripViewKey(const std::string& folder);
TJson StripViewToJson(const TStripView& view);
TStripView StripViewFromJson(const TJson& object);
// The whole file; an empty object when it is missing, unreadable or not an object.
TJson LoadStripViewsObject();
TStripView LoadStripView(const std::string& folder);
// Stores the view under the folder's key, or removes it for the default view. Never raises; a
// file that could not be read as an object keeps a ".bad" copy before it is written anew.
void SaveStripView(const std::string& folder, const TStripView& view);

}  // namespace orvid
