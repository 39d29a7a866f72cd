#include <gtest/gtest.h>

#include <QScrollBar>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <mutex>
#include <string>
#include <vector>

#include "controls/UFilmstrip.h"
#include "controls/UMarkPicker.h"
#include "develop/UIccProfile.h"
#include "fixtures/IccBuilder.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// Pictures of a size chosen per key, made on the loader's workers; a failure for keys told so.
struct TFakeThumbs {
  std::mutex lock;
  std::map<std::string, std::pair<int, int>> sizes;  // key -> width, height
  std::map<std::string, int> rotations;
  std::set<std::string> failing;
  std::pair<int, int> fallback{40, 30};
  // While closed, every job waits (the loader's reset still lets it finish), with what it read of
  // its photo when it started.
  bool open = true;
  std::condition_variable opened;
  std::vector<std::string> started;

  TThumbnailJob Job() {
    return [this](const std::string& key, int, bool, const IRawCancelToken&) {
      std::unique_lock<std::mutex> guard(lock);
      const auto it = sizes.find(key);
      const auto [w, h] = it == sizes.end() ? fallback : it->second;
      const bool fails = failing.count(key) > 0;
      started.push_back(key);
      opened.notify_all();
      opened.wait(guard, [&] { return open; });
      auto result = std::make_shared<TThumbnailResult>();
      result->Path = key;
      if (fails) {
        result->Failed = true;
        return result;
      }
      auto picture = TBgraPicture::Create(w, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          reinterpret_cast<std::uint32_t*>(picture->Row(y))[x] = 0xFF000000u | static_cast<std::uint32_t>(x << 8 | y);
      result->Surface = std::move(picture);
      const auto r = rotations.find(key);
      result->Rotation = r == rotations.end() ? 0 : r->second;
      return result;
    };
  }
  bool WaitStarted(std::size_t n) {
    std::unique_lock<std::mutex> guard(lock);
    return opened.wait_for(guard, std::chrono::seconds(60), [&] { return started.size() >= n; });
  }
  void SetOpen(bool on) {
    {
      std::lock_guard<std::mutex> guard(lock);
      open = on;
    }
    opened.notify_all();
  }
};

std::vector<std::string> Keys(int n, const std::string& folder = "/photos") {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back(folder + "/IMG_" + std::to_string(1000 + i) + ".jpg");
  return keys;
}

std::vector<std::string> Range(const std::vector<std::string>& keys, int from, int to) {
  std::vector<std::string> out;
  const int step = from <= to ? 1 : -1;
  for (int i = from; i != to + step; i += step) out.push_back(keys[static_cast<std::size_t>(i)]);
  return out;
}

std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A strip docked along the bottom of a window, its loaders on a queue the test runs.
struct TStripRig {
  TManualMainQueue queue;
  TFakeThumbs thumbs;
  test::TFormHost host;
  TFilmstrip* strip;
  int changes = 0;
  int selectionChanges = 0;
  explicit TStripRig(QSize size = QSize(1600, 400), int workers = 0) : host(size) {
    strip = new TFilmstrip(host.Form(), &queue, thumbs.Job());
    strip->SetBounds(0, 100, size.width(), strip->PreferredHeight());
    strip->show();
    strip->SetLoading(workers, 256ll << 20, false);
    links += strip->OnChange.Connect([this] { ++changes; });
    links += strip->OnSelectionChange.Connect([this] { ++selectionChanges; });
  }
  ~TStripRig() {
    thumbs.SetOpen(true);
  }
  // Runs queued results until every item in 0..last is loaded or failed.
  bool LoadUpTo(int last) {
    return test::Pump([&] {
      queue.RunDue();
      for (int i = 0; i <= last; ++i)
        if (strip->ThumbState(i) == tsNone) return false;
      return true;
    });
  }
  std::int64_t HeldBytes() const {
    std::int64_t sum = 0;
    for (int i = 0; i < strip->Count(); ++i)
      if (const IBgraPicture p = strip->Thumbnail(i)) sum += 4ll * p->Width() * p->Height();
    return sum;
  }
  // The middle of an item's picture, clear of the badges.
  QPointF Middle(int i) const { return {strip->ThumbRect(i).center().x(), strip->ThumbRect(i).center().y() + 10}; }
  TConnections links;
};

TEST(Filmstrip, GeometryAndThumbSize) {
  TStripRig rig;
  TFilmstrip& s = *rig.strip;
  EXPECT_EQ(s.ThumbSize(), 96);
  EXPECT_EQ(s.ItemWidth(), 144);
  EXPECT_EQ(s.Pitch(), 160);
  EXPECT_EQ(s.ItemHeight(), 144);
  EXPECT_EQ(s.PreferredHeight(), 158);
  const std::pair<int, double> widths[] = {{97, 146}, {99, 148}, {64, 96}, {160, 240}};
  for (auto [size, w] : widths) {
    s.SetThumbSize(size);
    EXPECT_EQ(s.ItemWidth(), w) << size;
  }
  s.SetThumbSize(200);
  EXPECT_EQ(s.ThumbSize(), 160);
  s.SetThumbSize(10);
  EXPECT_EQ(s.ThumbSize(), 64);
  s.SetThumbSize(96);

  s.SetFiles(Keys(100));
  EXPECT_EQ(s.IndexAt(0), 0);
  EXPECT_EQ(s.IndexAt(159.9), 0);
  EXPECT_EQ(s.IndexAt(160), 1);
  EXPECT_EQ(s.IndexAt(-1), -1);
  EXPECT_EQ(s.IndexAt(16000), -1);
  int first = 0, last = 0;
  s.VisibleRange(first, last);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 10);
  EXPECT_EQ(s.ItemRect(2), QRectF(320, 0, 156, 144));
  EXPECT_EQ(s.ThumbRect(2), QRectF(326, 6, 144, 96));
  EXPECT_EQ(s.ColorBadgeRect(2), QRectF(330, 10, 20, 20));
  EXPECT_EQ(s.StatusBadgeRect(2), QRectF(446, 10, 20, 20));
  EXPECT_EQ(s.NameRect(2), QRectF(323, 106, 150, 16));
  EXPECT_EQ(s.StarsRect(2), QRectF(363, 122, 70, 16));
  EXPECT_EQ(s.StarAt(2, 363), 1);
  EXPECT_EQ(s.StarAt(2, 363 + 14 * 2 + 1), 3);
  EXPECT_EQ(s.StarAt(2, 500), 5);

  // A new size keeps the item at the view's centre where it was.
  s.ScrollTo(3200);
  const double centre = (s.ScrollX() + 800) / s.Pitch();
  s.SetThumbSize(160);
  EXPECT_NEAR((s.ScrollX() + 800) / s.Pitch(), centre, 1e-9);
}

TEST(Filmstrip, WishesFollowTheView) {
  TStripRig rig;
  TFilmstrip& s = *rig.strip;
  const auto keys = Keys(100);
  s.SetFiles(keys);
  // The view 0..10, then as many to the right; nothing lies to the left.
  EXPECT_EQ(s.WantedThumbnails(), Range(keys, 0, 21));
  EXPECT_EQ(s.WantedMarks(), Range(keys, 0, 21));

  s.ScrollTo(3200);  // items 20..30 in view
  EXPECT_EQ(s.WantedThumbnails(), Concat({Range(keys, 20, 30), Range(keys, 31, 41), Range(keys, 19, 9)}));
  s.ScrollTo(s.MaxScroll());  // 90..99, span 10, nothing to the right
  EXPECT_EQ(s.WantedThumbnails(), Concat({Range(keys, 90, 99), Range(keys, 89, 80)}));

  // A narrow view still wishes 8 on each side.
  s.SetSize(200, s.PreferredHeight());
  s.ScrollTo(160 * 50);
  EXPECT_EQ(s.WantedThumbnails(), Concat({Range(keys, 50, 51), Range(keys, 52, 59), Range(keys, 49, 42)}));

  s.SetSize(0, s.PreferredHeight());
  EXPECT_TRUE(s.WantedThumbnails().empty());
  EXPECT_TRUE(s.WantedMarks().empty());
  s.SetSize(1600, s.PreferredHeight());
  s.SetFiles({});
  EXPECT_TRUE(s.WantedThumbnails().empty());
}

TEST(Filmstrip, LoadedItemsAreNotWishedAgain) {
  TStripRig rig(QSize(1600, 400), 2);
  const auto keys = Keys(30);
  rig.strip->SetFiles(keys);
  ASSERT_TRUE(rig.LoadUpTo(21));
  test::Pump([&] {
    rig.queue.RunDue();
    TPhotoMarks m;
    return rig.strip->MarksAt(21, m);
  });
  rig.strip->SetSize(1600, rig.strip->PreferredHeight() + 1);  // any update of the wishes
  EXPECT_TRUE(rig.strip->WantedThumbnails().empty());
  EXPECT_TRUE(rig.strip->WantedMarks().empty());
  // A refresh wishes the photo again; its old picture shows meanwhile.
  rig.strip->RefreshThumbnail(keys[3]);
  EXPECT_EQ(rig.strip->WantedThumbnails(), std::vector<std::string>{keys[3]});
  EXPECT_NE(rig.strip->Thumbnail(3), nullptr);
}

TEST(Filmstrip, ByteAccountingIsTheSumOfHeldThumbnails) {
  TStripRig rig(QSize(1600, 400), 2);
  TFilmstrip& s = *rig.strip;
  const auto keys = Keys(100);
  s.SetFiles(keys);
  ASSERT_TRUE(rig.LoadUpTo(21));
  EXPECT_EQ(s.ThumbBytes(), 22 * 40 * 30 * 4);
  EXPECT_EQ(s.ThumbBytes(), rig.HeldBytes());

  // Replacement by a bigger picture.
  {
    std::lock_guard<std::mutex> guard(rig.thumbs.lock);
    rig.thumbs.sizes[keys[2]] = {100, 50};
  }
  s.RefreshThumbnail(keys[2]);
  ASSERT_TRUE(test::Pump([&] {
    rig.queue.RunDue();
    return s.Thumbnail(2) && s.Thumbnail(2)->Width() == 100;
  }));
  EXPECT_EQ(s.ThumbBytes(), rig.HeldBytes());

  // A failure after a refresh drops the picture.
  {
    std::lock_guard<std::mutex> guard(rig.thumbs.lock);
    rig.thumbs.failing.insert(keys[4]);
  }
  s.RefreshThumbnail(keys[4]);
  ASSERT_TRUE(rig.LoadUpTo(21));
  ASSERT_TRUE(test::Pump([&] {
    rig.queue.RunDue();
    return s.ThumbState(4) == tsFailed;
  }));
  EXPECT_EQ(s.Thumbnail(4), nullptr);
  EXPECT_EQ(s.ThumbBytes(), rig.HeldBytes());

  s.RemoveFile(keys[2]);
  EXPECT_EQ(s.Count(), 99);
  EXPECT_EQ(s.ThumbBytes(), rig.HeldBytes());
  EXPECT_EQ(s.ThumbBytes(), 20 * 40 * 30 * 4);

  // Trimming: load the far end too, then a budget of 30 pictures drops the farthest of the
  // near end, and only those more than two spans away.
  {
    std::lock_guard<std::mutex> guard(rig.thumbs.lock);
    rig.thumbs.sizes.clear();
    rig.thumbs.failing.clear();
  }
  s.SetFiles(keys);
  ASSERT_TRUE(rig.LoadUpTo(21));
  s.ScrollTo(s.MaxScroll());
  ASSERT_TRUE(test::Pump([&] {
    rig.queue.RunDue();
    for (int i = 80; i < 100; ++i)
      if (s.ThumbState(i) == tsNone) return false;
    return true;
  }));
  EXPECT_EQ(s.ThumbBytes(), 42 * 4800);
  s.SetLoading(2, 30 * 4800, false);
  EXPECT_EQ(s.ThumbBytes(), 30 * 4800);
  EXPECT_EQ(s.ThumbBytes(), rig.HeldBytes());
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s.ThumbState(i), tsNone) << i;
  for (int i = 12; i < 22; ++i) EXPECT_EQ(s.ThumbState(i), tsReady) << i;
  // A budget below one view drops nothing within two spans of it.
  s.SetLoading(2, 4800, false);
  EXPECT_EQ(s.ThumbBytes(), 20 * 4800);
  EXPECT_EQ(s.ThumbState(80), tsReady);

  // A display change drops every picture and wishes them all again.
  s.SetDisplay(SrgbDisplay());
  EXPECT_EQ(s.ThumbBytes(), 0);
  EXPECT_EQ(s.WantedThumbnails().size(), 20u);
}

TEST(Filmstrip, WideDisplayConvertsOnArrival) {
  TStripRig rig(QSize(1600, 400), 1);
  TIccDisplayProfile profile;
  ASSERT_TRUE(ParseDisplayProfile(test::TIccBuilder::SrgbLike("Gamma 2.2 monitor", 2.2).Build(), profile));
  const IDisplayTransform wide = DisplayFromProfile(profile, "/tmp/g22.icc|1|1");
  ASSERT_FALSE(wide->IsSrgb());
  rig.strip->SetDisplay(wide);
  rig.strip->SetFiles(Keys(1));
  ASSERT_TRUE(rig.LoadUpTo(0));
  std::uint32_t expected = 0xFF000000u | (5 << 8 | 7);
  wide->ConvertSrgb(reinterpret_cast<std::uint8_t*>(&expected), 1);
  EXPECT_EQ(rig.strip->Thumbnail(0)->PixelAt(5, 7), expected);
  EXPECT_EQ(rig.strip->ThumbBytes(), 4800);
}

TEST(Filmstrip, ReorderKeepsWhatIsLoaded) {
  TStripRig rig(QSize(1600, 400), 2);
  TFilmstrip& s = *rig.strip;
  const auto keys = Keys(10);
  s.SetFiles(keys);
  ASSERT_TRUE(rig.LoadUpTo(9));
  TPhotoMarks marks;
  marks.Rating = 4;
  s.SetMarks(keys[5], marks);
  s.SelectIndex(3, false);
  rig.changes = 0;
  const IBgraPicture five = s.Thumbnail(5);
  // Key 5 twice: the first place takes its picture and marks, the second starts empty.
  s.ReorderFiles({keys[5], keys[1], keys[5], "/photos/new.jpg"});
  EXPECT_EQ(s.Count(), 4);
  EXPECT_EQ(s.Paths(), (std::vector<std::string>{keys[5], keys[1], keys[5], "/photos/new.jpg"}));
  EXPECT_EQ(s.ItemIndex(), -1);
  EXPECT_EQ(rig.changes, 0);
  EXPECT_EQ(s.Thumbnail(0), five);
  EXPECT_EQ(s.ThumbState(1), tsReady);
  EXPECT_EQ(s.ThumbState(2), tsNone);
  EXPECT_EQ(s.ThumbState(3), tsNone);
  TPhotoMarks got;
  EXPECT_TRUE(s.MarksAt(0, got));
  EXPECT_EQ(got.Rating, 4);
  EXPECT_EQ(s.ThumbBytes(), rig.HeldBytes());
  EXPECT_EQ(s.ThumbBytes(), 2 * 4800);
  EXPECT_EQ(s.WantedThumbnails(), (std::vector<std::string>{keys[5], "/photos/new.jpg"}));
}

// A photo saved while its thumbnail is being made from what it was before: the job's picture is
// not the last word, the photo is made again.
TEST(Filmstrip, ARefreshWhileTheThumbnailIsMadeAsksAgain) {
  TStripRig rig(QSize(1600, 400), 1);
  TFilmstrip& s = *rig.strip;
  const auto keys = Keys(3);
  rig.thumbs.SetOpen(false);
  s.SetFiles(keys);
  ASSERT_TRUE(rig.thumbs.WaitStarted(1));
  {
    std::lock_guard<std::mutex> guard(rig.thumbs.lock);
    ASSERT_EQ(rig.thumbs.started[0], keys[0]);
    rig.thumbs.sizes[keys[0]] = {100, 50};
  }
  s.RefreshThumbnail(keys[0]);
  rig.thumbs.SetOpen(true);
  ASSERT_TRUE(rig.LoadUpTo(2));
  EXPECT_TRUE(test::Pump([&] {
    rig.queue.RunDue();
    return s.Thumbnail(0) && s.Thumbnail(0)->Width() == 100;
  })) << "the picture made before the change stayed";
  EXPECT_EQ(s.ThumbState(0), tsReady);
}

TEST(Filmstrip, ReorderWhileLoadingLeavesNoHole) {
  TStripRig rig(QSize(1600, 400), 3);
  TFilmstrip& s = *rig.strip;
  const auto keys = Keys(12);
  rig.thumbs.SetOpen(false);
  s.SetFiles(keys);
  // The workers hold jobs of the old order when the new order comes.
  std::vector<std::string> reversed(keys.rbegin(), keys.rend());
  s.ReorderFiles(reversed);
  rig.thumbs.SetOpen(true);
  EXPECT_TRUE(rig.LoadUpTo(11));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s.ThumbState(i), tsReady) << i;
}

TEST(Filmstrip, NewWorkerCountMakesANewLoader) {
  TStripRig rig(QSize(1600, 400), 0);
  TFilmstrip& s = *rig.strip;
  s.SetFiles(Keys(5));
  EXPECT_FALSE(test::Pump([&] { rig.queue.RunDue(); return s.ThumbState(0) != tsNone; }, 200));
  s.SetLoading(2, 256ll << 20, true);
  EXPECT_EQ(s.Workers(), 2);
  EXPECT_TRUE(s.DiskCache());
  EXPECT_TRUE(rig.LoadUpTo(4));
}

TEST(Filmstrip, ThumbnailTurnedUpright) {
  TStripRig rig(QSize(1600, 400), 1);
  const auto keys = Keys(4);
  {
    std::lock_guard<std::mutex> guard(rig.thumbs.lock);
    for (int i = 0; i < 4; ++i) {
      rig.thumbs.sizes[keys[static_cast<std::size_t>(i)]] = {256, 171};
      rig.thumbs.rotations[keys[static_cast<std::size_t>(i)]] = 90 * i;
    }
  }
  rig.strip->SetFiles(keys);
  ASSERT_TRUE(rig.LoadUpTo(3));
  const int W = 256, H = 171;
  // Pixel (x, y) of the stored picture holds x << 8 | y.
  auto stored = [](int x, int y) { return std::uint32_t(0xFF000000u | static_cast<std::uint32_t>(x << 8 | y)); };
  struct TCase {
    int rotation, w, h;
    int x, y, fromX, fromY;
  };
  const TCase cases[] = {
      {0, W, H, 0, 0, 0, 0},          {0, W, H, W - 1, 3, W - 1, 3},
      {90, H, W, 0, 0, 0, H - 1},     {90, H, W, H - 1, W - 1, W - 1, 0},
      {180, W, H, 0, 0, W - 1, H - 1}, {180, W, H, 10, 20, W - 11, H - 21},
      {270, H, W, 0, 0, W - 1, 0},    {270, H, W, 5, 9, W - 10, 5},
  };
  for (const TCase& c : cases) {
    int w = 0, h = 0;
    const auto bytes = rig.strip->ThumbnailBgra(keys[static_cast<std::size_t>(c.rotation / 90)], w, h);
    ASSERT_EQ(w, c.w);
    ASSERT_EQ(h, c.h);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(w * h * 4));
    std::uint32_t seen = 0;
    std::memcpy(&seen, &bytes[static_cast<std::size_t>((c.y * w + c.x) * 4)], 4);
    EXPECT_EQ(seen, stored(c.fromX, c.fromY)) << c.rotation << " at " << c.x << "," << c.y;
  }
  int w = 7, h = 7;
  EXPECT_TRUE(rig.strip->ThumbnailBgra("/photos/none.jpg", w, h).empty());
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

// A photo listed by an alias: its name row shows the alias's name, its thumbnail bears the mark
// (painted from the alias, also for items listed after it was set), and a new set replaces it.
TEST(Filmstrip, AliasesNameAndMarkTheirItems) {
  TStripRig rig(QSize(1600, 400), 1);
  const std::vector<std::string> keys = {"/photos/a.jpg.orvid-rename-0000BEEF", "/photos/e.jpg"};
  rig.strip->SetAliases({{keys[0], TStripAlias{"a.jpg", "Being renamed on studio-pc"}}});
  rig.strip->SetFiles(keys);
  ASSERT_TRUE(rig.LoadUpTo(1));
  EXPECT_EQ(rig.strip->NameAt(0), "a.jpg");
  EXPECT_EQ(rig.strip->MarkAt(0), "Being renamed on studio-pc");
  EXPECT_EQ(rig.strip->NameAt(1), "e.jpg");
  EXPECT_EQ(rig.strip->MarkAt(1), "");
  // The mark's band lies over the top of the marked thumbnail only.
  const QImage marked = test::Grab(rig.strip);
  ASSERT_FALSE(rig.strip->MarkRect(0).isEmpty());
  EXPECT_TRUE(rig.strip->MarkRect(1).isEmpty());
  // Clear of the badges, inside the thumbnail.
  EXPECT_FALSE(rig.strip->MarkRect(0).intersects(rig.strip->ColorBadgeRect(0)));
  EXPECT_FALSE(rig.strip->MarkRect(0).intersects(rig.strip->StatusBadgeRect(0)));
  EXPECT_TRUE(rig.strip->ThumbRect(0).contains(rig.strip->MarkRect(0)));
  const auto band = [&](int i) {
    const QRectF mark = rig.strip->MarkRect(0);  // the same place on each item
    const double shift = rig.strip->ItemRect(i).left() - rig.strip->ItemRect(0).left();
    return test::PixelAt(marked, QPointF(mark.left() + 1.5 + shift, mark.center().y()));
  };
  // The mark's blue (the strip may paint its items a little faded).
  const auto blue = [](const QColor& c) { return c.blue() - c.red() > 100 && c.blue() > 150; };
  EXPECT_TRUE(blue(band(0))) << band(0).name().toStdString();
  EXPECT_FALSE(blue(band(1))) << band(1).name().toStdString();
  // The same list again keeps them; new aliases replace them at once.
  rig.strip->ReorderFiles({keys[1], keys[0]});
  EXPECT_EQ(rig.strip->NameAt(1), "a.jpg");
  rig.strip->SetAliases({});
  EXPECT_EQ(rig.strip->NameAt(1), "a.jpg.orvid-rename-0000BEEF");
  EXPECT_EQ(rig.strip->MarkAt(1), "");
}

TEST(Filmstrip, RemovingKeepsTheCurrentPhoto) {
  TStripRig rig;
  TFilmstrip& s = *rig.strip;
  const auto keys = Keys(6);
  s.SetFiles(keys);
  s.SelectIndex(3, false);
  s.PickAll();
  rig.changes = 0;
  rig.selectionChanges = 0;
  s.RemoveFile(keys[1]);
  EXPECT_EQ(s.ItemIndex(), 2);
  EXPECT_EQ(s.PathAt(2), keys[3]);
  EXPECT_EQ(rig.changes, 0);
  EXPECT_EQ(rig.selectionChanges, 1);
  EXPECT_EQ(s.PickedCount(), 5);
  s.RemoveFile(keys[3]);
  EXPECT_EQ(s.ItemIndex(), -1);
  s.RemoveFile("/elsewhere/x.jpg");
  EXPECT_EQ(s.Count(), 4);
  EXPECT_EQ(s.Paths(), (std::vector<std::string>{keys[0], keys[2], keys[4], keys[5]}));
  EXPECT_EQ(s.PathAt(4), "");
  EXPECT_EQ(s.PathAt(-1), "");
}

TEST(Filmstrip, WheelAndScrollBar) {
  TStripRig rig;
  TFilmstrip& s = *rig.strip;
  s.SetFiles(Keys(3));
  EXPECT_TRUE(s.ScrollBar()->isHidden());
  s.SetFiles(Keys(100));
  EXPECT_FALSE(s.ScrollBar()->isHidden());
  EXPECT_TRUE(test::TurnWheel(&s, QPointF(100, 50), 120));
  EXPECT_EQ(s.ScrollX(), 0);
  test::TurnWheel(&s, QPointF(100, 50), -120);
  EXPECT_EQ(s.ScrollX(), 320);
  // The user moving the bar scrolls the strip.
  s.ScrollBar()->setValue(1000);
  EXPECT_EQ(s.ScrollX(), 1000);
  s.ScrollTo(1e9);
  EXPECT_EQ(s.ScrollX(), s.MaxScroll());
  EXPECT_EQ(s.ScrollBar()->value(), static_cast<int>(s.MaxScroll()));
}

// ---- selection ----

TEST(FilmstripScaled, ClickSelection) {
  TStripRig rig(QSize(1600, 400));
  TFilmstrip& s = *rig.strip;
  const auto keys = Keys(10);
  s.SetFiles(keys);
  auto picks = [&] {
    std::vector<int> out;
    for (int i = 0; i < s.Count(); ++i)
      if (s.IsPicked(i)) out.push_back(i);
    return out;
  };
  auto click = [&](int i, Qt::KeyboardModifiers m = {}, Qt::MouseButton b = Qt::LeftButton) {
    test::Click(&s, rig.Middle(i), b, m);
  };

  click(4);
  EXPECT_EQ(s.ItemIndex(), 4);
  EXPECT_EQ(rig.changes, 1);
  EXPECT_TRUE(s.hasFocus());
  EXPECT_EQ(s.SelectedPaths(), std::vector<std::string>{keys[4]});

  // Shift with no anchor starts at the current item; the anchor then stays.
  s.SetFiles(keys);
  TStripRig fresh(QSize(1600, 400));
  TFilmstrip& f = *fresh.strip;
  f.SetFiles(keys);
  f.SelectIndex(3, false);
  test::Click(&f, fresh.Middle(7), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(f.ItemIndex(), 7);
  std::vector<int> seen;
  for (int i = 0; i < 10; ++i)
    if (f.IsPicked(i)) seen.push_back(i);
  EXPECT_EQ(seen, (std::vector<int>{3, 4, 5, 6, 7}));
  test::Click(&f, fresh.Middle(1), Qt::LeftButton, Qt::ShiftModifier);
  seen.clear();
  for (int i = 0; i < 10; ++i)
    if (f.IsPicked(i)) seen.push_back(i);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(f.ItemIndex(), 1);
  EXPECT_EQ(f.SelectedPaths(), (std::vector<std::string>{keys[1], keys[2], keys[3]}));

  // Ctrl: the current item is picked first; a second Ctrl click unpicks and moves the current.
  s.SelectIndex(2, false);
  rig.selectionChanges = 0;
  click(5, Qt::ControlModifier);
  EXPECT_EQ(picks(), (std::vector<int>{2, 5}));
  EXPECT_EQ(s.ItemIndex(), 5);
  click(5, Qt::ControlModifier);
  EXPECT_EQ(picks(), std::vector<int>{2});
  EXPECT_EQ(s.ItemIndex(), 2);
  EXPECT_EQ(rig.selectionChanges, 2);
  EXPECT_EQ(s.Anchor(), 5);

  // A right click makes the item current, keeps the picks and reports a window point.
  int menuAt = -1;
  QPointF menuPoint;
  const TConnection sContextMenuLink = s.OnContextMenu.Connect([&](int i, QPointF at) {
    menuAt = i;
    menuPoint = at;
  });
  click(6, {}, Qt::RightButton);
  EXPECT_EQ(menuAt, 6);
  EXPECT_EQ(menuPoint, s.mapTo(s.window(), rig.Middle(6)));
  EXPECT_EQ(s.ItemIndex(), 6);
  EXPECT_EQ(picks(), std::vector<int>{2});

  // A plain click clears the picks.
  click(8);
  EXPECT_TRUE(picks().empty());
  EXPECT_EQ(s.Anchor(), 8);

  // A shorter list drops an anchor past its end: Shift starts from the first item.
  s.SetFiles(Keys(5));
  EXPECT_EQ(s.Anchor(), -1);
  click(2, Qt::ShiftModifier);
  EXPECT_EQ(picks(), (std::vector<int>{0, 1, 2}));

  // Below the items nothing happens.
  const int before = s.ItemIndex();
  test::Click(&s, QPointF(rig.Middle(1).x(), s.ItemHeight() + 5));
  EXPECT_EQ(s.ItemIndex(), before);
}

TEST(Filmstrip, PickOperations) {
  TStripRig rig;
  TFilmstrip& s = *rig.strip;
  const auto keys = Keys(6);
  s.SetFiles(keys);
  EXPECT_TRUE(s.SelectedPaths().empty());
  s.PickAll();
  EXPECT_EQ(rig.selectionChanges, 1);
  s.PickAll();
  EXPECT_EQ(rig.selectionChanges, 2);
  s.SelectIndex(2, false);
  s.Unpick(keys[2]);
  EXPECT_EQ(s.ItemIndex(), 0);
  s.Unpick(keys[2]);
  EXPECT_EQ(rig.selectionChanges, 3);
  // Picks outlive a reorder that leaves their key out; they are counted, not returned.
  s.ReorderFiles({keys[0], keys[1]});
  EXPECT_EQ(s.PickedCount(), 5);
  EXPECT_EQ(s.SelectedPaths(), (std::vector<std::string>{keys[0], keys[1]}));
  s.ClearPicked();
  s.ClearPicked();
  EXPECT_EQ(rig.selectionChanges, 4);
  s.PickAll();
  s.SetFiles(keys);
  EXPECT_EQ(s.PickedCount(), 0);
  EXPECT_EQ(rig.selectionChanges, 6);
}

TEST(FilmstripScaled, Keys) {
  TStripRig rig(QSize(800, 400));
  TFilmstrip& s = *rig.strip;
  s.setFocus();
  for (Qt::Key k : {Qt::Key_Home, Qt::Key_End, Qt::Key_Left, Qt::Key_Right}) {
    test::PressKey(&s, k);
    EXPECT_EQ(s.ItemIndex(), -1);
  }
  s.SetFiles(Keys(20));
  test::PressKey(&s, Qt::Key_Left);
  EXPECT_EQ(s.ItemIndex(), 0);
  rig.changes = 0;
  test::PressKey(&s, Qt::Key_Left);
  EXPECT_EQ(s.ItemIndex(), 0);
  EXPECT_EQ(rig.changes, 0);
  test::PressKey(&s, Qt::Key_End);
  EXPECT_EQ(s.ItemIndex(), 19);
  // The current item is scrolled fully into view.
  EXPECT_EQ(s.ScrollX(), 20 * 160 - 800);
  rig.changes = 0;
  test::PressKey(&s, Qt::Key_Right);
  EXPECT_EQ(s.ItemIndex(), 19);
  EXPECT_EQ(rig.changes, 0);
  test::PressKey(&s, Qt::Key_Left);
  EXPECT_EQ(s.ItemIndex(), 18);
  test::PressKey(&s, Qt::Key_Home);
  EXPECT_EQ(s.ItemIndex(), 0);
  EXPECT_EQ(s.ScrollX(), 0);
}

// ---- marks ----

// Marks the worker read before a change was saved arrive after it: the strip keeps the newer ones
// (a photo of a RAW+JPEG pair gets its marks when the other is marked, while its own read may be
// under way). Marks it did not have yet are taken.
TEST(Filmstrip, MarksReadBeforeAChangeDoNotOverwriteIt) {
  TStripRig rig;
  TFilmstrip& s = *rig.strip;
  const std::vector<std::string> keys = {"/photos/IMG_1.dng", "/photos/IMG_1.jpg"};
  rig.thumbs.SetOpen(false);  // only marks reach the queue
  s.SetFiles(keys);
  // Both reads queued (the files do not exist: no marks), not yet delivered.
  ASSERT_TRUE(test::Pump([&] { return rig.queue.PendingCount() >= 2; }));
  TPhotoMarks newer;
  newer.Rating = 4;
  newer.Color = mcRed;
  s.SetMarks(keys[1], newer);
  rig.queue.RunDue();
  TPhotoMarks got;
  ASSERT_TRUE(s.MarksAt(1, got));
  EXPECT_TRUE(got == newer);
  ASSERT_TRUE(s.MarksAt(0, got));
  EXPECT_TRUE(got == TPhotoMarks::None());
}

TEST(Filmstrip, SetMarksReachesTheCopiesBesideThePhoto) {
  TStripRig rig;
  TFilmstrip& s = *rig.strip;
  const std::string p = "/photos/P.dng";
  s.SetFiles({"/photos/A.dng", p, p + "|2", p + "|3", "/photos/p.dng", "/photos/B.dng", p + "|4"});
  TPhotoMarks marks;
  marks.Rating = 3;
  marks.Color = mcGreen;
  s.SetMarks(p + "|2", marks);
  const bool expected[] = {false, true, true, true, false, false, false};
  for (int i = 0; i < s.Count(); ++i) {
    TPhotoMarks got;
    EXPECT_EQ(s.MarksAt(i, got), expected[i]) << i;
    EXPECT_EQ(got.Rating, expected[i] ? 3 : 0) << i;
  }
  s.SetMarks("/photos/unknown.dng", marks);
  TPhotoMarks got;
  EXPECT_FALSE(s.MarksAt(-1, got));
  EXPECT_FALSE(s.MarksAt(7, got));
}

TEST(FilmstripScaled, MarkEditing) {
  TStripRig rig;
  TFilmstrip& s = *rig.strip;
  const auto keys = Keys(5);
  s.SetFiles(keys);
  s.SelectIndex(0, false);
  std::vector<std::tuple<int, TMarkField, int>> edits;
  const TConnection sMarkEditLink =
      s.OnMarkEdit.Connect([&](int i, TMarkField f, int v) { edits.emplace_back(i, f, v); });
  auto star = [&](int i, int k) { return QPointF(s.StarsRect(i).left() + 14 * (k - 1) + 7, s.StarsRect(i).center().y()); };

  // Marks not loaded yet: a badge or star click selects the item.
  test::Click(&s, s.ColorBadgeRect(1).center());
  EXPECT_EQ(s.ItemIndex(), 1);
  EXPECT_FALSE(s.Picker()->IsOpen());
  test::Click(&s, star(2, 3));
  EXPECT_EQ(s.ItemIndex(), 2);
  EXPECT_TRUE(edits.empty());

  TPhotoMarks marks;
  marks.Rating = 3;
  marks.Color = mcRed;
  marks.Status = rsApproved;
  s.SetMarks(keys[3], marks);
  test::Click(&s, star(3, 3));
  test::Click(&s, star(3, 5));
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0], std::make_tuple(3, mfRating, 0));
  EXPECT_EQ(edits[1], std::make_tuple(3, mfRating, 5));
  EXPECT_EQ(s.ItemIndex(), 2);  // a star click selects nothing

  // Hovering a star previews it.
  test::MoveMouse(&s, star(3, 2));
  EXPECT_EQ(s.HoverIndex(), 3);
  EXPECT_EQ(s.HoverStar(), 2);
  EXPECT_EQ(s.cursor().shape(), Qt::PointingHandCursor);
  test::MoveMouse(&s, rig.Middle(3));
  EXPECT_EQ(s.HoverStar(), 0);
  EXPECT_EQ(s.cursor().shape(), Qt::ArrowCursor);

  // The colour badge opens the picker; a pick asks for that colour.
  test::Click(&s, s.ColorBadgeRect(3).center());
  ASSERT_TRUE(s.Picker()->IsOpen());
  EXPECT_EQ(s.Picker()->Kind(), pkColor);
  const QPointF row1 = s.Picker()->mapTo(s.window(), QPointF(40, 28.0 * 1 + 18));
  test::Click(s.window(), row1);
  EXPECT_FALSE(s.Picker()->IsOpen());
  ASSERT_EQ(edits.size(), 3u);
  EXPECT_EQ(edits[2], std::make_tuple(3, mfColor, static_cast<int>(TMarkPicker::RowValue(pkColor, 1))));

  // The status badge opens it for the status; Escape closes it without a pick.
  test::Click(&s, s.StatusBadgeRect(3).center());
  ASSERT_TRUE(s.Picker()->IsOpen());
  EXPECT_EQ(s.Picker()->Kind(), pkStatus);
  test::PressKey(&s, Qt::Key_Escape);
  EXPECT_FALSE(s.Picker()->IsOpen());
  EXPECT_EQ(edits.size(), 3u);
}

}  // namespace
}  // namespace orvid
