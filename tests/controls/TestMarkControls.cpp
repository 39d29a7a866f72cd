#include <gtest/gtest.h>

#include <QPainter>
#include <vector>

#include "controls/UMarkDots.h"
#include "controls/UStarRating.h"
#include "controls/UStatusIcons.h"
#include "controls/UStatusStrip.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// A plain grey card under the controls, so blended pixels can be worked out.
constexpr std::uint32_t kCard = 0xFF202020;

class TCard : public TOrvidControl {
 public:
  using TOrvidControl::TOrvidControl;

 protected:
  void Paint(QPainter& canvas) override { canvas.fillRect(rect(), QColor::fromRgba(kCard)); }
};

template <typename TControl>
struct TRowRig {
  test::TFormHost host{QSize(400, 200)};
  TCard* card = new TCard;
  TControl* row = new TControl(card);
  int changes = 0;
  TRowRig() {
    host.Dock(card, TAlign::Client);
    row->SetBounds(20, 20, row->width(), row->height());
    row->show();
    links += row->OnChange.Connect([this] { ++changes; });
    test::MoveMouse(host.Form(), {390, 190});
  }
  QPointF Centre(int slot) const { return {26.0 * slot + 13, row->height() / 2.0}; }
  // As seen on the card: a grab of the row alone would not show what lies beneath it.
  QColor At(QPointF p) const { return test::PixelAt(test::Grab(card), row->pos() + p); }
  TConnections links;
};

// The colour `share` of the way from the card to `argb`, as a faded symbol shows it.
std::uint32_t Blend(std::uint32_t argb, double share) {
  const QColor a = QColor::fromRgba(kCard), b = QColor::fromRgba(argb);
  auto mix = [&](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * share)); };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue())).rgba();
}

TEST(MarkDotsScaled, SizesAndSlots) {
  TRowRig<TMarkDots> dots;
  EXPECT_EQ(dots.row->size(), QSize(208, 26));
  const std::vector<int> order{mcYellow, mcRed, mcOrange, mcGreen, mcAzure, mcPurple, mcWhite, mcNone};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dots.row->SlotValue(i), order[i]);
  TRowRig<TStatusStrip> statuses;
  EXPECT_EQ(statuses.row->size(), QSize(130, 26));
  const std::vector<int> statusOrder{rsApproved, rsInProgress, rsApproval, rsRejected, rsUnset};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(statuses.row->SlotValue(i), statusOrder[i]);
  struct TCase {
    double x;
    int dot, status;
  };
  for (const TCase c : {TCase{-0.5, -1, -1}, {0, 0, 0}, {25.9, 0, 0}, {26, 1, 1}, {129.9, 4, 4}, {130, 5, -1},
                        {207.9, 7, -1}, {208, -1, -1}}) {
    EXPECT_EQ(dots.row->SlotAt(c.x), c.dot) << c.x;
    EXPECT_EQ(statuses.row->SlotAt(c.x), c.status) << c.x;
  }
}

TEST(MarkDotsScaled, SingleChoiceClicks) {
  TRowRig<TMarkDots> rig;
  EXPECT_EQ(rig.row->Value(), mcNone);
  test::Click(rig.row, rig.Centre(1));  // red
  EXPECT_EQ(rig.row->Value(), mcRed);
  EXPECT_EQ(rig.changes, 1);
  test::Click(rig.row, rig.Centre(1));  // the chosen one again
  EXPECT_EQ(rig.changes, 1);
  test::Click(rig.row, rig.Centre(4), Qt::RightButton);
  EXPECT_EQ(rig.row->Value(), mcRed);
  EXPECT_EQ(rig.changes, 1);
  test::Click(rig.row, rig.Centre(7));  // the only way back to none
  EXPECT_EQ(rig.row->Value(), mcNone);
  EXPECT_EQ(rig.changes, 2);
  // Setters fire nothing.
  rig.row->SetValue(mcAzure);
  rig.row->SetMultiSelect(true);
  rig.row->SetSelectedMask(3);
  EXPECT_EQ(rig.changes, 2);
  EXPECT_EQ(rig.row->Value(), mcAzure);
}

TEST(MarkDotsScaled, MultiChoiceTogglesBits) {
  TRowRig<TMarkDots> dots;
  dots.row->SetMultiSelect(true);
  EXPECT_EQ(dots.row->SelectedMask(), 255);
  test::Click(dots.row, dots.Centre(0));  // yellow: bit 1
  test::Click(dots.row, dots.Centre(7));  // none: bit 0
  EXPECT_EQ(dots.row->SelectedMask(), 255 & ~0b11);
  test::Click(dots.row, dots.Centre(0));
  EXPECT_EQ(dots.row->SelectedMask(), 255 & ~0b1);
  EXPECT_EQ(dots.changes, 3);
  EXPECT_EQ(dots.row->Value(), mcNone);  // the single choice is left alone

  TRowRig<TStatusStrip> statuses;
  statuses.row->SetMultiSelect(true);
  EXPECT_EQ(statuses.row->SelectedMask(), 31);
  test::Click(statuses.row, statuses.Centre(3));  // rejected: bit 4
  EXPECT_EQ(statuses.row->SelectedMask(), 15);
  EXPECT_EQ(statuses.changes, 1);
  // Only the row's own bits are kept.
  struct TCase {
    int set, dots, statuses;
  };
  for (const TCase c : {TCase{256, 0, 0}, {0x1FF, 255, 31}, {0x3F, 0x3F, 31}, {-1, 255, 31}, {5, 5, 5}}) {
    dots.row->SetSelectedMask(c.set);
    statuses.row->SetSelectedMask(c.set);
    EXPECT_EQ(dots.row->SelectedMask(), c.dots) << c.set;
    EXPECT_EQ(statuses.row->SelectedMask(), c.statuses) << c.set;
  }
}

TEST(MarkDotsScaled, RingsAndDimmingInPixels) {
  TRowRig<TMarkDots> rig;
  rig.row->SetValue(mcRed);
  const QPointF red = rig.Centre(1), green = rig.Centre(3);
  EXPECT_TRUE(test::ColourNear(rig.At(red), ThemeMarkColors[mcRed]));
  // The chosen dot's ring, 12.5 from the centre, 2 wide.
  EXPECT_TRUE(test::ColourNear(rig.At(red + QPointF(0, 12.5)), ThemeText, 24)) << rig.At(red + QPointF(0, 12.5)).name().toStdString();
  EXPECT_TRUE(test::ColourNear(rig.At(green + QPointF(0, 12)), kCard));
  // The hovered dot's ring, 12 from the centre.
  test::MoveMouse(rig.row, green);
  EXPECT_EQ(rig.row->HoverSlot(), 3);
  // (1.5 wide: at scale 1 it covers no pixel fully)
  const QColor ring = rig.At(green + QPointF(0, 12));
  EXPECT_GT(ring.red(), 0x70) << ring.name().toStdString();
  EXPECT_LE(std::abs(ring.red() - ring.blue()), 4);
  test::MoveMouse(rig.host.Form(), {390, 190});
  EXPECT_EQ(rig.row->HoverSlot(), -1);
  EXPECT_TRUE(test::ColourNear(rig.At(green + QPointF(0, 12)), kCard));
  // Multi-choice: entries out of the mask at 0.32, no ring for the chosen ones.
  rig.row->SetMultiSelect(true);
  rig.row->SetSelectedMask(1 << mcGreen);
  EXPECT_TRUE(test::ColourNear(rig.At(green), ThemeMarkColors[mcGreen]));
  EXPECT_TRUE(test::ColourNear(rig.At(red), Blend(ThemeMarkColors[mcRed], 0.32), 6)) << rig.At(red).name().toStdString();
  EXPECT_TRUE(test::ColourNear(rig.At(red + QPointF(0, 12.5)), kCard));
  // With every bit cleared all of them are dim.
  rig.row->SetSelectedMask(0);
  EXPECT_TRUE(test::ColourNear(rig.At(green), Blend(ThemeMarkColors[mcGreen], 0.32), 6));
}

TEST(MarkDotsScaled, HintsFollowTheHoveredSlot) {
  TRowRig<TMarkDots> dots;
  dots.row->SetColorName(mcYellow, "Yellow");
  dots.row->SetColorName(mcNone, "None");
  test::MoveMouse(dots.row, dots.Centre(0));
  EXPECT_EQ(dots.row->Hint(), "Yellow");
  test::MoveMouse(dots.row, dots.Centre(7));
  EXPECT_EQ(dots.row->Hint(), "None");
  test::MoveMouse(dots.host.Form(), {390, 190});
  EXPECT_EQ(dots.row->Hint(), "");
  TRowRig<TStatusStrip> statuses;
  statuses.row->SetStatusName(rsApproval, "Pending approval");
  test::MoveMouse(statuses.row, statuses.Centre(2));
  EXPECT_EQ(statuses.row->Hint(), "Pending approval");
}

TEST(MarkDotsScaled, StatusSymbolsInPixels) {
  TRowRig<TStatusStrip> rig;
  rig.row->SetValue(rsUnset);
  const double r = 8;  // 18 / 2 - 1
  // Approved: filled green, away from the tick.
  EXPECT_TRUE(test::ColourNear(rig.At(rig.Centre(0) + QPointF(-0.5 * r, -0.5 * r)), ThemeStatusApproved, 8));
  // In progress: a pie of 270 degrees leaves the upper-left quarter empty.
  const QPointF progress = rig.Centre(1);
  EXPECT_TRUE(test::ColourNear(rig.At(progress + QPointF(0.3 * r, 0.3 * r)), ThemeStatusInProgress, 8));
  EXPECT_TRUE(test::ColourNear(rig.At(progress + QPointF(-0.3 * r, 0.3 * r)), ThemeStatusInProgress, 8));
  EXPECT_TRUE(test::ColourNear(rig.At(progress + QPointF(-0.3 * r, -0.3 * r)), kCard, 8));
  // Rejected: filled red; its cross is white at the centre.
  EXPECT_TRUE(test::ColourNear(rig.At(rig.Centre(3) + QPointF(0, -0.6 * r)), ThemeStatusRejected, 8));
  EXPECT_TRUE(test::ColourNear(rig.At(rig.Centre(3)), 0xFFFFFFFF, 40));
  // Unset: an empty dashed ring.
  EXPECT_TRUE(test::ColourNear(rig.At(rig.Centre(4)), kCard));
}

TEST(MarkDotsScaled, DisabledControlsAreDrawnDimmed) {
  // A disabled parent disables the row too, as a disabled panel does.
  {
    TRowRig<TMarkDots> rig;
    rig.row->SetValue(mcRed);
    rig.card->setEnabled(false);
    EXPECT_TRUE(test::ColourNear(rig.At(rig.Centre(3)), Blend(ThemeMarkColors[mcGreen], ThemeDisabledOpacity), 6))
        << rig.At(rig.Centre(3)).name().toStdString();
    // The chosen dot's ring fades with it.
    const QColor ring = rig.At(rig.Centre(1) + QPointF(0, 12.5));
    EXPECT_LT(ring.red(), 0xE0 * 0.6) << ring.name().toStdString();
    rig.card->setEnabled(true);
    EXPECT_TRUE(test::ColourNear(rig.At(rig.Centre(3)), ThemeMarkColors[mcGreen]));
  }
  {
    TRowRig<TStatusStrip> rig;
    rig.row->setEnabled(false);
    const QPointF approved = rig.Centre(0) + QPointF(-4, -4);
    EXPECT_TRUE(test::ColourNear(rig.At(approved), Blend(ThemeStatusApproved, ThemeDisabledOpacity), 8))
        << rig.At(approved).name().toStdString();
  }
  {
    TRowRig<TStarRating> rig;
    rig.row->SetValue(4);
    rig.row->setEnabled(false);
    EXPECT_TRUE(test::ColourNear(rig.At(QPointF(22.0 * 3 + 11, 11)), Blend(ThemeAccent, ThemeDisabledOpacity), 6))
        << rig.At(QPointF(22.0 * 3 + 11, 11)).name().toStdString();
  }
}

// The caption of a stars filter puts a colon between its label and value as each language
// writes it: French with a no-break space before it, so that the colon never begins a line.
TEST(StarRatingScaled, FilterCaptionJoinsLabelAndValueAsTheLanguageWrites) {
  struct TCase {
    TAppLanguage Language;
    const char* Any;
    const char* Three;
  };
  const TCase cases[] = {
      {TAppLanguage::alEnglish, "Stars: Any", "Stars: \u26053+"},
      {TAppLanguage::alItalian, "Stelle: Qualsiasi", "Stelle: \u26053+"},
      {TAppLanguage::alFrench, "\u00C9toiles\u00A0: Toutes", "\u00C9toiles\u00A0: \u26053+"},
      {TAppLanguage::alSpanish, "Estrellas: Cualquiera", "Estrellas: \u26053+"},
      {TAppLanguage::alGerman, "Sterne: Beliebig", "Sterne: \u26053+"},
  };
  for (const TCase& c : cases) {
    Localizer().SetLanguage(c.Language);
    EXPECT_EQ(RatingFilterCaption(0), c.Any) << LanguageCode(c.Language);
    EXPECT_EQ(RatingFilterCaption(3), c.Three) << LanguageCode(c.Language);
  }
  Localizer().SetLanguage(TAppLanguage::alEnglish);
}

TEST(StarRatingScaled, ClicksSetAndClear) {
  TRowRig<TStarRating> rig;
  EXPECT_EQ(rig.row->size(), QSize(110, 22));
  auto star = [](int i) { return QPointF(22.0 * (i - 1) + 11, 11); };
  test::Click(rig.row, star(3));
  EXPECT_EQ(rig.row->Value(), 3);
  test::Click(rig.row, star(4));
  EXPECT_EQ(rig.row->Value(), 4);
  test::Click(rig.row, star(4));  // the same star clears the rating
  EXPECT_EQ(rig.row->Value(), 0);
  EXPECT_EQ(rig.changes, 3);
  test::Click(rig.row, star(2), Qt::RightButton);
  EXPECT_EQ(rig.row->Value(), 0);
  EXPECT_EQ(rig.changes, 3);
  struct TCase {
    int set, stored;
  };
  for (const TCase c : {TCase{7, 5}, {-2, 0}, {3, 3}, {5, 5}}) {
    rig.row->SetValue(c.set);
    EXPECT_EQ(rig.row->Value(), c.stored) << c.set;
  }
  EXPECT_EQ(rig.changes, 3);
  for (const auto& [x, s] : std::vector<std::pair<double, int>>{{-1, 0}, {0, 1}, {21.9, 1}, {22, 2}, {109.9, 5}, {110, 0}})
    EXPECT_EQ(TStarRating::StarAt(x), s) << x;
}

TEST(StarRatingScaled, HoverPreviewAndHint) {
  TRowRig<TStarRating> rig;
  rig.row->SetValue(4);
  auto star = [](int i) { return QPointF(22.0 * (i - 1) + 11, 11); };
  EXPECT_TRUE(test::ColourNear(rig.At(star(4)), ThemeAccent));
  EXPECT_TRUE(test::ColourNear(rig.At(star(5)), kCard));  // an outlined star is empty inside
  test::MoveMouse(rig.row, star(2));
  EXPECT_EQ(rig.row->Hint(), "2/5");
  for (int i = 1; i <= 2; ++i) EXPECT_TRUE(test::ColourNear(rig.At(star(i)), ThemeAccentLight)) << i;
  for (int i = 3; i <= 5; ++i) EXPECT_TRUE(test::ColourNear(rig.At(star(i)), kCard)) << i;
  // The outline of an empty star (its top point lies at the radius 9).
  EXPECT_TRUE(test::ColourNear(rig.At(star(3) + QPointF(0, -7.5)), ThemeHover, 40));
  test::MoveMouse(rig.row, star(4));  // hovering the rating itself: the plain accent
  EXPECT_TRUE(test::ColourNear(rig.At(star(1)), ThemeAccent));
  test::MoveMouse(rig.row, star(5));
  EXPECT_EQ(rig.row->Hint(), "5/5");
  test::MoveMouse(rig.host.Form(), {390, 190});
  EXPECT_EQ(rig.row->HoverStar(), 0);
  EXPECT_TRUE(test::ColourNear(rig.At(star(5)), kCard));
}

}  // namespace
}  // namespace orvid
