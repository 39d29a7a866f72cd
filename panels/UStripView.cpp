/*
 * Turns a folder's path list and a view into the indexes to show, reads the photo facts this
 * needs, and keeps each folder's view in one JSON file. Facts come from ReadPhotoFacts, which
 * TStripFactsLoader runs on its own thread before handing the complete array to the main queue.
 * ApplyStripView then filters, sorts and finally attaches virtual copies to their photos. Search
 * words and photo texts both pass through FoldForSearch, so they compare in the same form. Saving
 * reads the whole file, changes one folder's entry and writes everything back.
 */
#include "panels/UStripView.h"

#include <QLocale>
#include <QString>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "core/UAppFolder.h"
#include "core/UFileUtil.h"
#include "core/UJson.h"
#include "core/UMainQueue.h"
#include "core/UPhotoMarksStore.h"
#include "core/UText.h"
#include "core/UVirtualCopy.h"
#include "decode/UMetadata.h"

namespace orvid {

namespace {

// Indexed by TStripSort, so the order must follow the enum. The words are stored in the views
// file; a renamed one would no longer be recognised there.
constexpr std::string_view kSortNames[] = {"name", "date", "rating"};
// The file is ours, but another copy of the program or a crash may have left anything there.
constexpr std::uint64_t kMaxViewsFileBytes = 64ull << 20;

// The accented letters the search treats as their base letters, pairwise by position.
constexpr char16_t kAccented[] = u"àáâãäåāăąçćčďđèéêëēėęěìíîïīįıñńňòóôõöøōőùúûüūůűųýÿźżžśšşţťŕřľĺł";
constexpr char16_t kPlain[] = u"aaaaaaaaacccddeeeeeeeeiiiiiiinnnoooooooouuuuuuuuyyzzzsssttrrlll";
// 64 counts the closing zero, leaving 63 letters, the length FoldForSearch uses. A new letter goes
// to the same position in both tables, and both numbers change with it.
static_assert(sizeof(kAccented) == sizeof(kPlain) && sizeof(kAccented) / sizeof(char16_t) == 64);

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string> SearchWords(const std::string& search) {
  // Folded before splitting, so the words can be compared directly with folded photo text. "Sea",
  // a blank, a tab and "Trip" give "sea" and "trip"; a blank search gives no words.
  const std::string folded = FoldForSearch(Trim(search));
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < folded.size()) {
    while (i < folded.size() && IsBlankOrTab(folded[i])) ++i;
    std::size_t end = i;
    while (end < folded.size() && !IsBlankOrTab(folded[end])) ++end;
    if (end > i) words.push_back(folded.substr(i, end - i));
    i = end;
  }
  return words;
}

// The result points into path and is valid only as long as its characters are.
std::string_view FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The view's filter, tags and search with the search words folded once for many photos.
bool Matches(const TStripView& view, const std::vector<std::string>& words, std::string_view fileName,
             const TPhotoFacts& facts) {
  // The checks on marks and tags come first, so a photo they reject costs no text building or
  // folding.
  if (!view.Filter.Matches(facts.Marks)) return false;
  if (!view.Tags.empty() &&
      std::none_of(view.Tags.begin(), view.Tags.end(), [&](const std::string& t) { return facts.Marks.HasTag(t); }))
    return false;
  if (words.empty()) return true;
  // The line breaks keep a word from matching across two fields: a name ending in "sea" followed
  // by a camera starting with "son" doesn't match "season".
  std::string hay(fileName);
  hay += '\n';
  hay += facts.Camera;
  hay += '\n';
  hay += facts.Lens;
  for (const auto& tag : facts.Marks.Tags) {
    hay += '\n';
    hay += tag;
  }
  const std::string folded = FoldForSearch(hay);
  // Every word must occur, but each may be in a different field, and a part of a longer word is
  // enough.
  return std::all_of(words.begin(), words.end(),
                     [&](const std::string& w) { return folded.find(w) != std::string::npos; });
}

}  // namespace

// ---- the view -------------------------------------------------------------------------------

TStripView DefaultStripView() { return TStripView{}; }

bool TStripView::HasFilter() const { return !Filter.IsAll() || !Tags.empty() || !Trim(Search).empty(); }
// Name order needs no facts even when descending, because ApplyStripView only reverses the list.
bool TStripView::NeedsFacts() const { return HasFilter() || Sort != ssName; }
// A search of blanks alone counts as no filter, so such a view is default and SaveStripView stores
// nothing for it.
bool TStripView::IsDefault() const { return !HasFilter() && Sort == ssName && !Descending; }

std::string FoldForSearch(const std::string& text) {
  // The cast matters where char is signed: bytes from 128 up would be negative and pass as plain
  // ASCII.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 128; }))
    return LowerAZ(text);  // every locale's lower case of A-Z folds to a-z here (Turkish ı included)
  // Read once at the first call that meets non-ASCII text; a later change of the system locale has
  // no effect on it.
  static const QLocale locale = QLocale::system();
  QString lower = locale.toLower(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  constexpr std::u16string_view accented(kAccented, 63);
  // Each letter is replaced by the one at the same position in kPlain, so "Čáp" becomes "čáp" and
  // then "cap".
  for (QChar& ch : lower) {
    if (ch.unicode() < 128) continue;
    const std::size_t k = accented.find(static_cast<char16_t>(ch.unicode()));
    if (k != std::u16string_view::npos) ch = QChar(kPlain[k]);
  }
  return lower.toStdString();
}

bool PhotoMatchesView(const TStripView& view, const std::string& fileName, const TPhotoFacts& facts) {
  // Splits the search anew on every call; ApplyStripView does that once for the whole list.
  return Matches(view, SearchWords(view.Search), fileName, facts);
}

std::vector<int> ApplyStripView(const TStripView& view, const std::vector<std::string>& paths,
                                const std::vector<TPhotoFacts>& facts) {
  // Without one fact per path nothing is filtered and date or rating order is ignored, so all
  // photos appear in path order. Reversing by name still works.
  const bool usable = facts.size() == paths.size();
  const std::vector<std::string> words = usable ? SearchWords(view.Search) : std::vector<std::string>{};
  std::vector<int> kept;
  kept.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Copies are left out here and return below with their photo, so their own marks decide
    // neither whether nor where they appear.
    if (IsVirtualKey(paths[i])) continue;
    if (usable && !Matches(view, words, FileNameOf(paths[i]), facts[i])) continue;
    kept.push_back(static_cast<int>(i));
  }

  if (usable && (view.Sort == ssDate || view.Sort == ssRating)) {
    const auto compare = [&](int a, int b) -> int {
      const TPhotoFacts& fa = facts[static_cast<std::size_t>(a)];
      const TPhotoFacts& fb = facts[static_cast<std::size_t>(b)];
      int result = 0;
      if (view.Sort == ssDate) {
        // Undated photos go last in both directions.
        if (fa.DateTaken.empty() != fb.DateTaken.empty()) return fa.DateTaken.empty() ? 1 : -1;
        // EXIF writes dates as year, month, day and time with fixed digits, so comparing the text
        // gives the order in time.
        result = CompareUtf16Ordinal(fa.DateTaken, fb.DateTaken);
      } else {
        // Gives -1, 0 or 1: ratings 5 and 3 give 1, which descending order turns into -1, putting
        // the 5 first.
        result = (fa.Marks.Rating > fb.Marks.Rating) - (fa.Marks.Rating < fb.Marks.Rating);
      }
      if (view.Descending) result = -result;
      // Comes after the sign change, so equal photos keep their path order in both directions. It
      // also leaves no two photos equal, which std::sort, not being stable, would otherwise place
      // in unspecified order.
      if (result == 0) result = (a > b) - (a < b);
      return result;
    };
    std::sort(kept.begin(), kept.end(), [&](int a, int b) { return compare(a, b) < 0; });
  } else if (view.Sort == ssName && view.Descending) {
    // Ascending name order is the order of the paths as given, so the caller must pass them sorted
    // by name.
    std::reverse(kept.begin(), kept.end());
  }

  // Each shown photo brings the copies listed right after it.
  std::vector<int> result;
  result.reserve(paths.size());
  // For a photo, its copy and a second photo, descending by name, kept is 2, 0 and the result 2,
  // 0, 1: the copy still follows its photo.
  for (const int m : kept) {
    result.push_back(m);
    for (std::size_t j = static_cast<std::size_t>(m) + 1; j < paths.size(); ++j) {
      // The scan ends at the first path that isn't a copy of this photo, so copies must stand
      // directly behind it in the list.
      if (!IsVirtualKey(paths[j]) || KeyPath(paths[j]) != paths[static_cast<std::size_t>(m)]) break;
      result.push_back(static_cast<int>(j));
    }
  }
  return result;
}

TPhotoFacts ReadPhotoFacts(const std::string& key) {
  TPhotoFacts facts;
  // Marks and metadata are read under separate handlers, so a failure in one doesn't cost the
  // other.
  try {
    TMarksLoadFlags flags;
    facts.Marks = LoadPhotoMarks(key, flags);
  } catch (const std::exception&) {
    facts.Marks = TPhotoMarks::None();
  }
  // Declared outside the try, so values read before an exception still form the camera name.
  std::string make, model;
  try {
    const TPhotoMetadata meta = ReadPhotoMetadata(key);
    if (const TMetaSection* exif = meta.Find(mkExif)) {
      // A later make, model or lens item replaces an earlier one, while the first date that isn't
      // empty stays.
      for (const TMetaItem& item : exif->Items()) {
        if (item.Name == "Make") make = Trim(item.Value);
        else if (item.Name == "Model") model = Trim(item.Value);
        else if (item.Name == "Lens Model") facts.Lens = Trim(item.Value);
        else if (item.Name == "Date/Time Original" && facts.DateTaken.empty()) facts.DateTaken = Trim(item.Value);
      }
    }
  } catch (const std::exception&) {
    // what was read stays
  }
  // The first word of the make decides whether the model already names the brand. "Acme Optical"
  // with "ACME X1" gives "ACME X1"; with "X1" it gives "Acme Optical X1".
  const std::string brand = LowerAZ(make.substr(0, make.find(' ')));
  if (!make.empty() && LowerAZ(model).find(brand) == std::string::npos)
    facts.Camera = Trim(make + " " + model);
  else
    facts.Camera = model;
  return facts;
}

std::vector<std::string> TagsOfFacts(const std::vector<TPhotoFacts>& facts) {
  std::vector<std::string> tags;
  std::vector<std::string> seen;
  for (const TPhotoFacts& f : facts)
    for (const std::string& tag : f.Marks.Tags) {
      // The lower-case key only finds duplicates: "Sea" followed by "sea" keeps the single entry
      // "Sea".
      std::string key = LowerAZ(tag);
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(std::move(key));
      tags.push_back(tag);
    }
  std::sort(tags.begin(), tags.end(),
            [](const std::string& a, const std::string& b) { return CompareTextAZ(a, b) < 0; });
  return tags;
}

// ---- the facts reader -----------------------------------------------------------------------

struct TStripFactsLoader::TRun {
  // Must be joined before the run is destroyed, as destroying a joinable std::thread ends the
  // program; Cancel does this.
  std::thread Thread;
  std::atomic<bool> Stop{false};
  std::atomic<bool> Finished{false};
  // Set on the main thread when the result is handed over, which can come before the thread has
  // stored Finished.
  std::shared_ptr<std::atomic<bool>> Delivered = std::make_shared<std::atomic<bool>>(false);
};

TStripFactsLoader::~TStripFactsLoader() { Cancel(); }

void TStripFactsLoader::Start(std::vector<std::string> paths, TDone onDone) {
  Cancel();
  auto run = std::make_shared<TRun>();
  // Read after Cancel has raised it, so this run's number differs from that of any run before it.
  const std::uint64_t generation = FGeneration->load();
  auto generationNow = FGeneration;
  // A plain pointer is enough, because Cancel joins the thread before it releases the run.
  TRun* self = run.get();
  run->Thread = std::thread([self, paths = std::move(paths), onDone = std::move(onDone), generation,
                             generationNow, delivered = run->Delivered]() mutable {
    // An exception leaving a thread's function would end the program.
    try {
      std::vector<TPhotoFacts> facts(paths.size());
      bool complete = true;
      for (std::size_t i = 0; i < paths.size(); ++i) {
        if (self->Stop.load()) {
          complete = false;
          break;
        }
        facts[i] = ReadPhotoFacts(paths[i]);
      }
      IMainQueue* queue = MainQueue();
      if (complete && queue)
        queue->Post([facts = std::move(facts), onDone = std::move(onDone), generation, generationNow,
                     delivered]() mutable {
          // Runs on the main thread, perhaps after the loader is gone. The task shares ownership
          // of the counter, which the destructor has raised by then through Cancel, so the result
          // is dropped.
          if (generationNow->load() != generation) return;
          // Set before the handler runs, so Busy is already false when asked from inside it.
          delivered->store(true);
          if (onDone) onDone(std::move(facts));
        });
    } catch (...) {
      // a reader that fails delivers nothing
    }
    self->Finished.store(true);
  });
  FThread = std::move(run);
}

void TStripFactsLoader::Cancel() {
  if (!FThread) return;
  FThread->Stop.store(true);
  // Blocks the caller until the photo being read is done. Afterwards the thread can't post any
  // more, and raising the generation disables what it has already queued.
  if (FThread->Thread.joinable()) FThread->Thread.join();
  FGeneration->fetch_add(1);
  FThread.reset();
}

bool TStripFactsLoader::Busy() const {
  // Also false while a finished result still waits in the queue, so it doesn't tell whether the
  // handler has run.
  return FThread && !FThread->Finished.load() && !FThread->Delivered->load();
}

// ---- the saved views ------------------------------------------------------------------------

std::string StripViewsFile() { return AppDataFolder() + "/strip-views.json"; }

std::string StripViewKey(const std::string& folder) {
  std::string key = folder;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

TJson StripViewToJson(const TStripView& view) {
  TJson tags = TJson::array();
  for (const auto& tag : view.Tags) tags.push_back(tag);
  TJson object = TJson::object();
  object["statuses"] = view.Filter.Statuses & 31;
  object["colors"] = view.Filter.Colors & 255;
  object["minRating"] = view.Filter.MinRating;
  object["tags"] = std::move(tags);
  object["search"] = view.Search;
  object["sort"] = std::string(kSortNames[view.Sort]);
  object["descending"] = view.Descending;
  return object;
}

TStripView StripViewFromJson(const TJson& object) {
  TStripView view = DefaultStripView();
  // Anything unusable leaves its default and doesn't stop the other members from being read.
  if (!object.is_object()) return view;
  const auto member = [&](const char* name) -> const TJson* {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
  };
  // A number that is not a whole 32-bit value (1e300, -2.5, a text) leaves the default.
  const auto integer = [&](const char* name) -> std::optional<std::int64_t> {
    const TJson* v = member(name);
    if (!v) return std::nullopt;
    return JsonToInt(*v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
  };
  // Bits outside the mask are dropped instead of rejecting the number: 33 becomes 1.
  if (const auto v = integer("statuses")) view.Filter.Statuses = static_cast<std::int32_t>(*v & 31);
  if (const auto v = integer("colors")) view.Filter.Colors = static_cast<std::int32_t>(*v & 255);
  // Clamped to the range instead of masked: 9 becomes 5 and -1 becomes 0.
  if (const auto v = integer("minRating")) view.Filter.MinRating = static_cast<std::int32_t>(std::clamp<std::int64_t>(*v, 0, 5));
  if (const TJson* v = member("tags"); v && v->is_array())
    for (const TJson& item : *v)
      if (item.is_string()) {
        std::string tag = Trim(item.get<std::string>());
        if (!tag.empty()) view.Tags.push_back(std::move(tag));
      }
  if (const TJson* v = member("search"); v && v->is_string()) view.Search = v->get<std::string>();
  if (const TJson* v = member("sort"); v && v->is_string()) {
    const std::string text = v->get<std::string>();
    for (int i = 0; i < 3; ++i)
      if (SameTextAZ(text, kSortNames[i])) view.Sort = static_cast<TStripSort>(i);
  }
  if (const TJson* v = member("descending"); v && v->is_boolean()) view.Descending = v->get<bool>();
  return view;
}

namespace {

// The state decides what SaveStripView may do: write anew when missing, update an object, replace
// a damaged file after setting it aside, and leave an unreadable one untouched.
enum TViewsFileState { vfMissing, vfObject, vfDamaged, vfUnreadable };

// The file's object, and whether what was there may be written over.
TViewsFileState ReadViewsFile(TJson& object) {
  // Emptied first, so every failing return leaves the caller a valid empty object.
  object = TJson::object();
  std::optional<std::string> text;
  try {
    text = ReadFileCapped(StripViewsFile(), kMaxViewsFileBytes);
  } catch (const EFileIoError& e) {
    return e.Missing() ? vfMissing : vfUnreadable;
  } catch (const std::exception&) {
    return vfUnreadable;
  }
  if (!text) return vfUnreadable;
  std::optional<TJson> parsed = TryParseJson(*text);
  if (!parsed || !parsed->is_object()) return vfDamaged;
  object = std::move(*parsed);
  return vfObject;
}

}  // namespace

TJson LoadStripViewsObject() {
  TJson object;
  // The state is ignored because reading never writes: every failure just looks like an empty
  // file.
  ReadViewsFile(object);
  return object;
}

TStripView LoadStripView(const std::string& folder) {
  const TJson object = LoadStripViewsObject();
  const auto it = object.find(StripViewKey(folder));
  if (it == object.end() || !it->is_object()) return DefaultStripView();
  return StripViewFromJson(*it);
}

void SaveStripView(const std::string& folder, const TStripView& view) {
  try {
    TJson object;
    const TViewsFileState state = ReadViewsFile(object);
    // A file we cannot read is left alone; a damaged one keeps a copy before it is replaced, so
    // the other folders' views are never lost without a trace.
    if (state == vfUnreadable) return;
    // If the damaged file can't be set aside, the save is given up, so its content isn't
    // overwritten.
    if (state == vfDamaged && !QuarantineFile(StripViewsFile())) return;
    const std::string key = StripViewKey(folder);
    // Erased in any case, so a default view leaves no entry and its folder falls back to the
    // default on loading.
    object.erase(key);
    if (!view.IsDefault()) object[key] = StripViewToJson(view);
    const std::string text = WriteJson(object);
    ForceDirectories(AppDataFolder());
    SaveTextAtomic(StripViewsFile(), text, false, false);
  } catch (...) {
    // a view that cannot be saved is only not remembered
  }
}

}  // namespace orvid
