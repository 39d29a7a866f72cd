// Screenshots of the filmstrip over real JPEG files (suite "...Shots").
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "controls/UFilmstrip.h"
#include "core/UMainQueue.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/TempDir.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// A JPEG of w x h: a diagonal gradient between two colours with a light disc, so that a turned
// or stretched thumbnail shows.
std::string Photo(int w, int h, int r0, int g0, int b0, int r1, int g1, int b1) {
  test::TJpegSpec spec;
  spec.width = w;
  spec.height = h;
  spec.quality = 90;
  // Three bytes a pixel, rows packed without padding, which is the layout the index below relies
  // on. The cast comes before the multiplication so that the product is computed as size_t.
  spec.samples.resize(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // t is the mean of the two relative positions: 0 at the top left and just under 1 at the
      // bottom right. Each channel therefore stays between its two end colours and fits a byte.
      const double t = (double(x) / w + double(y) / h) / 2;
      const double dx = x - w * 0.3, dy = y - h * 0.35;
      // The disc sits off centre, at 30% of the width and 35% of the height, so a quarter turn
      // moves it to another place. Its radius is 12% of the shorter side: in a 600 x 400 photo it
      // is 48 pixels around (180, 140).
      const bool disc = dx * dx + dy * dy < (std::min(w, h) * 0.12) * (std::min(w, h) * 0.12);
      std::uint8_t* p = &spec.samples[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(disc ? 250 : r0 + (r1 - r0) * t);
      p[1] = static_cast<std::uint8_t>(disc ? 240 : g0 + (g1 - g0) * t);
      p[2] = static_cast<std::uint8_t>(disc ? 200 : b0 + (b1 - b0) * t);
    }
  }
  return test::BuildJpeg(spec);
}

// Writes the pictures, docks a large and a small strip over the same keys, and returns from its
// constructor once both have loaded, been marked and had three items picked. The order of the
// fields matters: host is destroyed before queue and dir, which the strips in its form use.
struct TShotRig {
  test::TTempDir dir;
  TManualMainQueue queue;
  std::vector<std::string> keys;
  std::string turned, waiting;  // shown turned by 90; never delivered (a placeholder)
  test::TFormHost host{QSize(1250, 420)};
  TFilmstrip* big = nullptr;
  TFilmstrip* small = nullptr;

  TShotRig() {
    const int colours[][6] = {{30, 70, 140, 200, 120, 60},  {20, 110, 60, 220, 210, 120},
                              {120, 30, 40, 240, 170, 90},  {60, 60, 70, 180, 190, 210},
                              {90, 40, 120, 250, 140, 170}, {10, 80, 100, 120, 220, 230}};
    for (int i = 0; i < 6; ++i) {
      const auto& c = colours[i];
      // Photo 3 is the only upright one, and it is also the one the job below stores on its side.
      const bool portrait = i == 3;
      const std::string path = dir.File("IMG_" + std::to_string(2041 + i) + ".jpg");
      test::WriteFile(path, Photo(portrait ? 400 : 600, portrait ? 600 : 400, c[0], c[1], c[2], c[3], c[4], c[5]));
      keys.push_back(path);
    }
    test::WriteFile(dir.File("broken.jpg"), "not a picture");
    // Photo 0, its copy III (with a thumbnail), a broken file, photo 3 (turned), the copy III of
    // photo 5 (waiting: without a thumbnail), a long name, then the others.
    const std::string longName = dir.File("A very long file name from the summer trip.jpg");
    test::WriteFile(longName, Photo(600, 400, 200, 60, 30, 40, 40, 120));
    turned = keys[3];
    waiting = keys[5] + "|3";
    // The new list is built in full from the old keys before it replaces them. The tests use the
    // new positions: 2 is the broken file, 3 the turned photo, 4 the waiting copy.
    keys = {keys[0], keys[0] + "|3", dir.File("broken.jpg"), turned, waiting, longName, keys[1], keys[2], keys[4], keys[5]};
    // Stands in front of MakeThumbnail to force two cases that plain files would not give. It
    // reads turned and waiting through this, so both are set before a strip gets the job.
    auto job = [this](const std::string& key, int maxSide, bool diskCache, const IRawCancelToken& token) {
      // An empty result leaves the item at tsNone, which the Strips test expects at index 4.
      if (key == waiting) return std::shared_ptr<TThumbnailResult>();
      auto result = MakeThumbnail(key, maxSide, diskCache, token);
      if (result && key == turned && result->Surface) {
        // Shown as a camera's embedded picture would be: stored on its side, turned on screen.
        const TBgraPicture& src = *result->Surface;
        // Width and height swap, and the picture is turned a quarter anticlockwise, which Rotation
        // 90 makes up for on screen. With a source 2 wide and 3 high, side is 3 wide and 2 high,
        // and source pixel (0, 0) lands at (0, 1), the bottom left.
        auto side = TBgraPicture::Create(src.Height(), src.Width());
        for (int y = 0; y < side->Height(); ++y)
          for (int x = 0; x < side->Width(); ++x)
            reinterpret_cast<std::uint32_t*>(side->Row(y))[x] = src.PixelAt(side->Height() - 1 - y, x);
        // src refers to the old surface, so the replacement has to wait until all pixels are
        // copied.
        result->Surface = std::move(side);
        result->Rotation = 90;
      }
      return result;
    };
    big = new TFilmstrip(host.Form(), &queue, job);
    small = new TFilmstrip(host.Form(), &queue, job);
    big->SetThumbSize(160);
    small->SetThumbSize(64);
    host.Dock(big, TAlign::Top, QMarginsF(0, 0, 0, 20));
    big->SetSize(1250, big->PreferredHeight());
    host.Dock(small, TAlign::Top);
    small->SetSize(1250, small->PreferredHeight());
    for (TFilmstrip* s : {big, small}) {
      s->SetLoading(2, 256ll << 20, false);
      s->SetFiles(keys);
    }
    // Everything but the waiting item arrives, marks included.
    EXPECT_TRUE(test::Pump(
        [&] {
          // Results reach the strips through this queue, so it is run on each pass before the
          // items are checked.
          queue.RunDue();
          for (TFilmstrip* s : {big, small}) {
            for (int i = 0; i < s->Count(); ++i) {
              TPhotoMarks m;
              if (!s->MarksAt(i, m)) return false;
              // A failed thumbnail counts as arrived, otherwise broken.jpg would hold the pump
              // until its timeout.
              if (s->PathAt(i) != waiting && s->ThumbState(i) == tsNone) return false;
            }
          }
          return true;
        },
        20000));
    const struct {
      int index, rating;
      TMarkColor colour;
      TReviewStatus status;
    } marks[] = {{0, 4, mcRed, rsApproved}, {2, 2, mcGreen, rsInProgress}, {3, 5, mcNone, rsApproval},
                 {4, 1, mcAzure, rsRejected}, {5, 3, mcPurple, rsUnset}, {7, 0, mcYellow, rsApproved}};
    for (TFilmstrip* s : {big, small}) {
      for (const auto& m : marks) {
        TPhotoMarks pm;
        pm.Rating = m.rating;
        pm.Color = m.colour;
        pm.Status = m.status;
        // Marks are set only after the pump has seen each item's own marks arrive. Index 4 gets
        // some too, which shows marks on a placeholder.
        s->SetMarks(s->PathAt(m.index), pm);
      }
      s->SelectIndex(0, false);
    }
    // Current 0, picks 0, 1 and 3 (Ctrl clicks).
    for (TFilmstrip* s : {big, small}) {
      test::Click(s, s->ThumbRect(3).center() + QPointF(0, 12), Qt::LeftButton, Qt::ControlModifier);
      test::Click(s, s->ThumbRect(1).center() + QPointF(0, 12), Qt::LeftButton, Qt::ControlModifier);
      // The last Ctrl click was on item 1, so this makes item 0 current again. The three picks
      // survive it, as the Strips test checks on the large strip.
      s->SelectIndex(0, false);
    }
  }
};

TEST(FilmstripShots, Strips) {
  TShotRig rig;
  EXPECT_EQ(rig.big->ThumbState(2), tsFailed);
  EXPECT_EQ(rig.big->ThumbState(4), tsNone);
  EXPECT_EQ(rig.big->ThumbRotation(3), 90);
  EXPECT_EQ(rig.big->SelectedPaths().size(), 3u);
  // Hovering star 4 of item 2 (rated 2) previews four stars: the third and fourth light up.
  const QImage idle = test::Grab(rig.big);
  const QRectF stars = rig.big->StarsRect(2);
  // Stars are 14 pixels apart, so the fourth covers 42 to 56 from the left edge and its middle is
  // at 49.
  test::MoveMouse(rig.big, QPointF(stars.left() + 14 * 3 + 7, stars.center().y()));
  EXPECT_EQ(rig.big->HoverStar(), 4);
  test::Shoot(rig.host.Form(), "filmstrip");
  const QImage hovered = test::Grab(rig.big);
  // k counts from 1: star 3 is sampled at 14 * 2 + 7 = 35 pixels from the left.
  auto star = [&](const QImage& grab, int k) { return test::PixelAt(grab, {stars.left() + 14 * (k - 1) + 7, stars.center().y()}); };
  for (const int k : {3, 4}) {
    // Star 1 is lit in both grabs, since the item is rated 2, and so serves as the reference
    // colour for a lit star.
    EXPECT_FALSE(test::ColourNear(star(idle, k), star(idle, 1).rgba(), 12)) << k;
    EXPECT_TRUE(test::ColourNear(star(hovered, k), star(hovered, 1).rgba(), 12)) << k;
  }
  EXPECT_FALSE(test::ColourNear(star(hovered, 5), star(hovered, 1).rgba(), 12));
}

TEST(FilmstripShots, ColourPicker) {
  TShotRig rig;
  test::Click(rig.big, rig.big->ColorBadgeRect(2).center());
  ASSERT_TRUE(rig.big->Picker()->IsOpen());
  test::PumpEvents();
  const QImage idle = test::Grab(rig.big->Picker());
  // Rows are 28 pixels high and start at y 4, so the third covers 60 to 88 and the pointer at 74
  // is in its middle.
  test::MoveMouse(rig.big->Picker(), QPointF(40, 28.0 * 2 + 18));
  test::Shoot(rig.host.Form(), "filmstrip-picker");
  // The third row lights up under the pointer, and only it.
  EXPECT_TRUE(test::Inside(test::ChangedBox(idle, test::Grab(rig.big->Picker())),
                           QRectF(0, 4 + 28 * 2, rig.big->Picker()->width(), 28)));
}

}  // namespace
}  // namespace orvid
