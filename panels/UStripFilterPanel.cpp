/*
 * Builds and runs the popup whose child controls are the only copy of the status, colour and
 * rating choice, while the chosen and offered tags live in two lists beside the chips. User edits
 * arrive through signals stored in FLinks and leave through ReportChange, which sends the whole
 * filter and tag list together. FUpdating silences that path while code, not the user, sets the
 * controls. Anything that changes the content must run Layout before placing the panel, because
 * Layout computes the height that PlaceAt needs.
 */
#include "panels/UStripFilterPanel.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "controls/UChipBar.h"
#include "controls/UMarkDots.h"
#include "controls/UMarkPicker.h"
#include "controls/UStarRating.h"
#include "controls/UStatusStrip.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"
#include "core/UText.h"

namespace orvid {

namespace {
constexpr double kWidth = 300;
constexpr double kLeft = 12;
// The panel width less the left margin on both sides: 300 - 2 * 12 = 276.
constexpr double kChipsWidth = 276;
}  // namespace

TPanelCaption::TPanelCaption(QWidget* parent) : TOrvidControl(parent) {
  SetHitTest(false);
  resize(static_cast<int>(kChipsWidth), 16);
}

void TPanelCaption::SetText(const QString& text) {
  text_ = text;
  Repaint();
}

void TPanelCaption::Paint(QPainter& canvas) {
  canvas.setFont(UiFont(11));
  canvas.setPen(QColor::fromRgba(ThemeTextDim));
  canvas.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

TStripFilterPanel::TStripFilterPanel(QWidget* owner) : TPopupControl(owner) {
  hide();
  FCapStatus = new TPanelCaption(this);
  FStatus = new TStatusStrip(this);
  FStatus->SetMultiSelect(true);
  FCapStars = new TPanelCaption(this);
  FStars = new TStarRating(this);
  FCapColors = new TPanelCaption(this);
  FColors = new TMarkDots(this);
  FColors->SetMultiSelect(true);
  FCapTags = new TPanelCaption(this);
  FTags = new TChipBar(this);
  FTags->resize(static_cast<int>(kChipsWidth), FTags->height());
  FNoTags = new TPanelCaption(this);
  FClear = new TChipBar(this);
  FClear->resize(static_cast<int>(kChipsWidth), FClear->height());

  // Connected only after every control exists, since a handler reads several of them through
  // Filter. The two chip bars go to ToggleTag and Reset, which report by themselves.
  FLinks += FStatus->OnChange.Connect([this] { ReportChange(); });
  FLinks += FStars->OnChange.Connect([this] { ReportChange(); });
  FLinks += FColors->OnChange.Connect([this] { ReportChange(); });
  FLinks += FTags->OnPick.Connect([this](int index) { ToggleTag(index); });
  FLinks += FClear->OnPick.Connect([this](int) { Reset(); });
  ApplyLanguage();
  Layout();
}

TPhotoFilter TStripFilterPanel::Filter() const {
  // The values go in by position: status mask, colour mask, least rating.
  return TPhotoFilter{FStatus->SelectedMask(), FColors->SelectedMask(), FStars->Value()};
}

QPointF TStripFilterPanel::PlaceAt(const QRectF& anchor, const QSizeF& size, double clientWidth) {
  // Right edges line up and a gap of 4 separates panel and anchor. With the anchor's top at 40,
  // its bottom at 60 and a height of 200, y becomes -164, so the panel goes below at 64.
  double x = anchor.right() - size.width();
  double y = anchor.top() - size.height() - 4;
  if (y < 0) y = anchor.bottom() + 4;
  // The inner max keeps the upper bound from falling under the lower one, which std::clamp
  // requires. A 300 wide panel in a 280 wide client would give -22; both bounds are then 2 and the
  // panel starts at the left margin.
  x = std::clamp(x, 2.0, std::max(2.0, clientWidth - size.width() - 2));
  return QPointF(x, std::max(y, 2.0));
}

void TStripFilterPanel::Open(QWidget* parent, const QRectF& anchor, const TPhotoFilter& filter,
                             const std::vector<std::string>& chosenTags, const std::vector<std::string>& folderTags) {
  Close();
  if (parent == nullptr) return;
  // Setting the controls may fire their OnChange; without the flag the owner would get half-loaded
  // filters.
  FUpdating = true;
  FStatus->SetSelectedMask(filter.Statuses & 31);
  FColors->SetSelectedMask(filter.Colors);
  FStars->SetValue(filter.MinRating);
  FChosenTags = chosenTags;
  FFolderTags = folderTags;
  RebuildTagChips();
  FUpdating = false;
  // The height depends on the tag row, so this comes before the size is read below.
  Layout();
  // Kept so that SetFolderTags and ApplyLanguage can place the open panel again after its size
  // changes.
  FAnchor = anchor;
  const QSizeF size(width(), height());
  ShowOver(parent, QRectF(PlaceAt(anchor, size, parent->width()), size));
}

void TStripFilterPanel::SetFolderTags(const std::vector<std::string>& folderTags) {
  FFolderTags = folderTags;
  // A closed panel needs no chips yet: Open takes a new list and rebuilds them.
  if (!IsOpen()) return;
  // The old value is put back instead of false, so a call made while the controls are being loaded
  // doesn't lift the outer guard.
  const bool was = FUpdating;
  FUpdating = true;
  RebuildTagChips();
  FUpdating = was;
  Layout();
  // The panel grew or shrank: it stays beside its button.
  if (QWidget* host = Host()) {
    const QSizeF size(width(), height());
    const QPointF at = PlaceAt(FAnchor, size, host->width());
    move(static_cast<int>(std::lround(at.x())), static_cast<int>(std::lround(at.y())));
  }
}

void TStripFilterPanel::ApplyLanguage() {
  FCapStatus->SetText(QStr(LocText("strip.filter.status")));
  FCapStars->SetText(QStr(LocText("strip.filter.stars")));
  FCapColors->SetText(QStr(LocText("strip.filter.colors")));
  FCapTags->SetText(QStr(LocText("strip.filter.tags")));
  FNoTags->SetText(QStr(LocText("strip.filter.noTags")));
  // The status and label names are the mark picker's.
  for (int row = 0; row < TMarkPicker::RowCount(pkStatus); ++row)
    FStatus->SetStatusName(static_cast<TReviewStatus>(TMarkPicker::RowValue(pkStatus, row)),
                           StdStr(TMarkPicker::RowText(pkStatus, row)));
  for (int row = 0; row < TMarkPicker::RowCount(pkColor); ++row)
    FColors->SetColorName(static_cast<TMarkColor>(TMarkPicker::RowValue(pkColor, row)),
                          StdStr(TMarkPicker::RowText(pkColor, row)));
  TChipItem clear;
  clear.Text = LocText("strip.filter.clear");
  FClear->SetItems({clear});
  // New texts can change the height of a control, so an open panel is laid out and placed again.
  if (IsOpen()) {
    Layout();
    if (QWidget* host = Host()) {
      const QPointF at = PlaceAt(FAnchor, QSizeF(width(), height()), host->width());
      move(static_cast<int>(std::lround(at.x())), static_cast<int>(std::lround(at.y())));
    }
  }
}

void TStripFilterPanel::Layout() {
  double y = 12;
  // Stacks the controls from top to bottom. The first caption sits at 12; with its height of 16
  // and a gap of 2 the status strip starts at 30.
  const auto place = [&](QWidget* w, double gapAfter) {
    w->move(static_cast<int>(kLeft), static_cast<int>(y));
    y += w->height() + gapAfter;
  };
  place(FCapStatus, 2);
  place(FStatus, 8);
  place(FCapStars, 2);
  place(FStars, 8);
  place(FCapColors, 2);
  place(FColors, 8);
  place(FCapTags, 2);
  // The chips and the "no tags" caption share one slot: only the visible one is placed and adds
  // its height.
  const bool hasTags = !FFolderTags.empty();
  FTags->setVisible(hasTags);
  FNoTags->setVisible(!hasTags);
  place(hasTags ? static_cast<QWidget*>(FTags) : static_cast<QWidget*>(FNoTags), 12);
  place(FClear, 0);
  for (QWidget* w : {static_cast<QWidget*>(FCapStatus), static_cast<QWidget*>(FStatus), static_cast<QWidget*>(FCapStars),
                     static_cast<QWidget*>(FStars), static_cast<QWidget*>(FCapColors), static_cast<QWidget*>(FColors),
                     static_cast<QWidget*>(FCapTags), static_cast<QWidget*>(FClear)})
    w->show();
  resize(static_cast<int>(kWidth), static_cast<int>(y + 12));
  Repaint();
}

void TStripFilterPanel::RebuildTagChips() {
  // Chip i stands for FFolderTags[i]; ToggleTag relies on this to turn a picked index into a tag.
  std::vector<TChipItem> items;
  items.reserve(FFolderTags.size());
  for (const auto& tag : FFolderTags) {
    TChipItem item;
    item.Text = tag;
    items.push_back(std::move(item));
  }
  FTags->SetItems(std::move(items));
  for (std::size_t i = 0; i < FFolderTags.size(); ++i) {
    // A chosen tag the folder doesn't have gets no chip, yet it stays in FChosenTags and in every
    // report until Reset or Open replaces the list.
    const bool chosen = std::any_of(FChosenTags.begin(), FChosenTags.end(),
                                    [&](const std::string& t) { return SameTextAZ(t, FFolderTags[i]); });
    FTags->SetSelected(static_cast<int>(i), chosen);
  }
}

void TStripFilterPanel::ToggleTag(int index) {
  if (index < 0 || index >= static_cast<int>(FFolderTags.size())) return;
  const std::string& tag = FFolderTags[static_cast<std::size_t>(index)];
  const std::size_t before = FChosenTags.size();
  // Removing first tells the direction: if the size didn't change, the tag wasn't chosen and is
  // added. All entries that SameTextAZ treats as equal go at once.
  std::erase_if(FChosenTags, [&](const std::string& t) { return SameTextAZ(t, tag); });
  const bool added = FChosenTags.size() == before;
  if (added) FChosenTags.push_back(tag);
  FTags->SetSelected(index, added);
  // Comes after the last use of tag, since a handler that calls SetFolderTags replaces the strings
  // it refers to.
  ReportChange();
}

void TStripFilterPanel::Reset() {
  // Held over all the setters so the owner gets one report of the cleared state instead of one per
  // control.
  FUpdating = true;
  FStatus->SetSelectedMask(31);
  FColors->SetSelectedMask(255);
  FStars->SetValue(0);
  FChosenTags.clear();
  RebuildTagChips();
  FUpdating = false;
  ReportChange();
}

void TStripFilterPanel::ReportChange() {
  if (FUpdating || !OnChange) return;
  OnChange(Filter(), FChosenTags);
}

void TStripFilterPanel::Paint(QPainter& canvas) {
  const QRectF whole(rect());
  QPainterPath path;
  path.addRoundedRect(whole, 4, 4);
  canvas.fillPath(path, QColor::fromRgba(ThemeRaised));
  canvas.setPen(QPen(QColor::fromRgba(ThemeHover), 1));
  canvas.setBrush(Qt::NoBrush);
  // The pen is centred on its path, so half a unit of inset keeps the whole 1 wide border inside
  // the widget.
  canvas.drawRoundedRect(whole.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

}  // namespace orvid
