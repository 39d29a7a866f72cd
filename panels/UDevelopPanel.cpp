/*
 * Builds and drives the develop column: a histogram, a rail of tabs, a bar for the edit target,
 * two notes and a scrolling stack of sections. TDevelopPanel holds the tab, target, masks and open
 * states; the rail and the bar paint what they are given, track the hover and report clicks
 * through signals. A click on the rail reaches SetTab, which stores the tab and runs Refresh, and
 * Refresh pushes the state back into sections, rail, bar and banner. A new mask has to arrive
 * through SetMasks before SetTarget names it, since a target outside the list becomes the whole
 * photo.
 */
#include "panels/UDevelopPanel.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "controls/UDevelopIcons.h"
#include "controls/UHistogramView.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/UEditParams.h"
#include "core/ULocalizer.h"
#include "panels/UDevelopLabels.h"
#include "panels/UListPicker.h"
#include "panels/UPanelSection.h"
#include "render/UHistogram.h"
#include "render/UViewRender.h"

namespace orvid {
namespace {

constexpr std::uint32_t kMaskBlue = 0xFF3AA9F5;
constexpr std::uint32_t kRailFace = 0xFF2A2A2A;
constexpr std::uint32_t kRailHover = 0xFFC8C8C8;
constexpr std::uint32_t kBarFace = 0xFF2D2D2D;
constexpr double kHistogramWidth = 480;
constexpr double kHistogramMaxHeight = 1920;
// SectionLayout parks hidden sections from here down, each at its own y, well away from the
// visible stack.
constexpr double kHiddenSectionY = 100000;

// The name must match exactly, letter case included; on no match the caller's tab keeps its value.
bool TabByName(std::string_view name, TDevelopTab& tab) {
  for (const TDevelopTabDef& def : kDevelopTabs)
    if (def.Id == name) {
      tab = def.Tab;
      return true;
    }
  return false;
}

}  // namespace

// ---- TTabRail ----

TTabRail::TTabRail(QWidget* parent) : TOrvidControl(parent) {
  SetHitTest(true);
  resize(width(), 38);
}

// Does not fire OnSelect, so Refresh can push the panel's tab in here without setting off another
// tab change.
void TTabRail::SetTab(TDevelopTab tab) {
  if (tab == tab_) return;
  tab_ = tab;
  Repaint();
}

// With seven tabs on a 350 pixel rail, x = 120 gives 120 / 350 * 7 = 2.4, so cell 2. The right
// edge itself would give 7 and is clamped to 6; an x left of the rail ends in cell 0.
int TTabRail::CellAt(double x) const {
  // A rail without width counts as one pixel wide, so CellAt never divides by zero.
  const double w = std::max(1, width());
  return std::clamp(static_cast<int>(std::trunc(x / w * kDevelopTabCount)), 0, kDevelopTabCount - 1);
}

void TTabRail::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double x, double) {
  const int cell = CellAt(x);
  // Hint and repaint are needed only when the pointer crosses into another cell, not on each move.
  if (cell == hover_) return;
  hover_ = cell;
  SetHint(QStr(LocText(kDevelopTabs[static_cast<std::size_t>(cell)].TitleKey)));
  Repaint();
}

void TTabRail::DoMouseLeave() {
  // -1 matches no cell, so coming back into the same cell counts as a change and sets its hint
  // again.
  hover_ = -1;
  Repaint();
}

void TTabRail::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double x, double, bool) {
  if (button != Qt::LeftButton) return;
  // The rail leaves tab_ alone here: the panel's SetTab decides, and its Refresh hands the new tab
  // back through TTabRail::SetTab.
  if (OnSelect) OnSelect(kDevelopTabs[static_cast<std::size_t>(CellAt(x))].Tab);
}

void TTabRail::Paint(QPainter& canvas) {
  const float opacity = static_cast<float>(AbsoluteOpacity());
  const double w = width(), h = height();
  canvas.fillRect(QRectF(0, 0, w, h), Colour(kRailFace));
  canvas.setPen(QPen(Colour(ThemeOutline), 1));
  // A one pixel pen centred on a half coordinate covers exactly one row; on a whole coordinate it
  // would straddle two.
  canvas.drawLine(QPointF(0, 0.5), QPointF(w, 0.5));
  canvas.drawLine(QPointF(0, h - 0.5), QPointF(w, h - 0.5));
  for (int i = 0; i < kDevelopTabCount; ++i) {
    const QRectF cell(QPointF(w * i / kDevelopTabCount, 0), QPointF(w * (i + 1) / kDevelopTabCount, h));
    const TDevelopTab tab = kDevelopTabs[static_cast<std::size_t>(i)].Tab;
    // The current tab's colour wins over the hover colour, so pointing at the current tab changes
    // nothing.
    const std::uint32_t colour = tab == tab_ ? ThemeTextStrong : i == hover_ ? kRailHover : ThemeTextDim;
    const QPointF c = cell.center();
    // The icon is centred and then raised by one pixel, away from the accent line along the foot
    // of the current cell.
    DrawTabIcon(canvas, QRectF(c.x() - 10, c.y() - 10 - 1, 20, 20), tab, colour, opacity);
    if (tab == tab_) canvas.fillRect(QRectF(QPointF(cell.left(), h - 2.5), QPointF(cell.right(), h - 0.5)), Colour(ThemeAccent));
  }
}

// ---- TTargetBar ----

TTargetBar::TTargetBar(QWidget* parent) : TOrvidControl(parent) {
  SetHitTest(true);
  resize(width(), 42);
}

void TTargetBar::Setup(TTargetKind kind, const QString& text, bool mask) {
  kind_ = kind;
  text_ = text;
  mask_ = mask;
  SetCursorShape(crDefault);
  Repaint();
}

void TTargetBar::SetHints(const QString& locked, const QString& newMask) {
  lockedHint_ = locked;
  newHint_ = newMask;
}

// A 26 pixel square, 8 pixels from the right edge and centred in height: on a 300 x 42 bar it
// spans x 266 to 292 and y 8 to 34. The rectangle exists for every kind; PartAt, MouseDown and
// Paint use it for the selector only.
QRectF TTargetBar::ButtonRect() const {
  const double w = width(), h = height();
  return QRectF(QPointF(w - 34, (h - 26) / 2), QPointF(w - 8, (h + 26) / 2));
}

// The left margin grows from 8 to 11 with a mask, to clear the 3 pixel stripe Paint draws there.
// On a 300 pixel bar without a mask the selector's box spans 8 to 258, ending 8 pixels before the
// button; the other kinds run to 292.
QRectF TTargetBar::BoxRect() const {
  const QRectF button = ButtonRect();
  const double left = mask_ ? 11 : 8;
  const double right = kind_ == TTargetKind::tkSelector ? button.left() - 8 : width() - 8;
  return QRectF(QPointF(left, button.top()), QPointF(right, button.bottom()));
}

QRectF TTargetBar::BoxAbsoluteRect() const {
  const QRectF box = BoxRect();
  return QRectF(LocalToAbsolute(box.topLeft()), LocalToAbsolute(box.bottomRight()));
}

// Outside the plain label, the text starts after the glyph (8 + 16 + 6 pixels in) and leaves 26
// pixels for the chevron or padlock. A selector box from 8 to 258 thus has its text from 38 to
// 232.
QRectF TTargetBar::TextRect() const {
  const QRectF box = BoxRect();
  QRectF r;
  if (kind_ == TTargetKind::tkLabel)
    r = QRectF(QPointF(box.left() + 2, box.top()), QPointF(box.right(), box.bottom()));
  else
    r = QRectF(QPointF(box.left() + 8 + 16 + 6, box.top()), QPointF(box.right() - 26, box.bottom()));
  // A space of 8 pixels or less gives a null rectangle, which Paint takes as the sign to draw no
  // text.
  return r.width() > 8 ? r : QRectF();
}

int TTargetBar::PartAt(double x, double y) const {
  const QPointF p(x, y);
  // Only a selector has the button, so part 2 is never reported for the other kinds.
  if (kind_ == TTargetKind::tkSelector && ButtonRect().contains(p)) return 2;
  if (BoxRect().contains(p)) return 1;
  return 0;
}

void TTargetBar::SetHover(int part) {
  if (part == hover_) return;
  hover_ = part;
  SetHint(part == 1 && kind_ == TTargetKind::tkLocked ? lockedHint_ : part == 2 ? newHint_ : QString());
  // The hand shows just where MouseDown acts: on the box and the button of a selector. A locked
  // box explains itself with a hint instead.
  const bool hand = (part == 1 && kind_ == TTargetKind::tkSelector) || part == 2;
  SetCursorShape(hand ? crHandPoint : crDefault);
  Repaint();
}

void TTargetBar::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double x, double y) { SetHover(PartAt(x, y)); }

void TTargetBar::DoMouseLeave() { SetHover(0); }

void TTargetBar::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double x, double y, bool) {
  if (button != Qt::LeftButton || kind_ != TTargetKind::tkSelector) return;
  const QPointF p(x, y);
  if (ButtonRect().contains(p)) {
    if (OnNew) OnNew();
  } else if (BoxRect().contains(p)) {
    if (OnOpen) OnOpen();
  }
}

// The three kinds share one path and leave it at different points: a label after its text, a
// locked box after its padlock, and the selector goes on to the chevron and the new-mask button.
void TTargetBar::Paint(QPainter& canvas) {
  const float opacity = static_cast<float>(AbsoluteOpacity());
  const double w = width(), h = height();
  canvas.fillRect(QRectF(0, 0, w, h), Colour(kBarFace));
  if (mask_) canvas.fillRect(QRectF(0, 0, 3, h), Colour(kMaskBlue));
  canvas.setPen(QPen(Colour(ThemeOutline), 1));
  canvas.drawLine(QPointF(0, h - 0.5), QPointF(w, h - 0.5));
  const QRectF box = BoxRect();
  const QFont font = UiFont(12);
  canvas.setFont(font);
  auto drawText = [&](std::uint32_t colour) {
    // Measured at each call from the current size and kind, and the text is elided to that width,
    // so a long mask name cannot run under the chevron.
    const QRectF r = TextRect();
    if (r.isNull()) return;
    canvas.setPen(Colour(colour));
    canvas.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, ElideToWidth(text_, r.width(), font));
  };
  if (kind_ == TTargetKind::tkLabel) {
    drawText(ThemeTextDim);
    return;
  }
  const std::uint32_t face = kind_ == TTargetKind::tkLocked ? ThemeSurface : hover_ == 1 ? ThemeHover : ThemeControl;
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(Colour(face));
  canvas.drawRoundedRect(box, 3, 3);
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(QPen(Colour(ThemeOutline), 1));
  // Pulled in by half a pixel, the one pixel outline lies inside the filled box instead of half
  // outside it.
  canvas.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  const QRectF glyph(box.left() + 8, box.top() + 5, 16, 16);
  if (mask_)
    DrawTabIcon(canvas, glyph, TDevelopTab::dtMasks, kMaskBlue, opacity);
  else
    DrawPhotoGlyph(canvas, glyph, ThemeTextDim);
  drawText(kind_ == TTargetKind::tkLocked ? ThemeTextDim : ThemeText);
  if (kind_ == TTargetKind::tkLocked) {
    DrawPadlockIcon(canvas, QRectF(QPointF(box.right() - 22, box.top() + 6), QPointF(box.right() - 8, box.top() + 20)),
                    ThemeTextDim, opacity);
    return;
  }
  DrawChevronIcon(canvas, QRectF(QPointF(box.right() - 24, box.top() + 5), QPointF(box.right() - 8, box.top() + 21)),
                  true, ThemeTextDim, opacity);
  const QRectF button = ButtonRect();
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(Colour(hover_ == 2 ? ThemeHover : ThemeControl));
  canvas.drawRoundedRect(button, 3, 3);
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(QPen(Colour(ThemeOutline), 1));
  canvas.drawRoundedRect(button.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  QPen plus(Colour(ThemeText), 1.5);
  plus.setCapStyle(Qt::RoundCap);
  canvas.setPen(plus);
  const QPointF c = button.center();
  canvas.drawLine(QPointF(c.x() - 5, c.y()), QPointF(c.x() + 5, c.y()));
  canvas.drawLine(QPointF(c.x(), c.y() - 5), QPointF(c.x(), c.y() + 5));
}

// ---- TDevelopPanel ----

// How much of the sections shows while the photo cannot be developed.
constexpr double kBlockedOpacity = 0.45;
// Where the mask banner and the notice sit among the top-docked parts (the dock orders them by it).
constexpr double kBannerPlace = 3000;
constexpr double kNoticePlace = 3500;

TDevelopPanel::TDevelopPanel(QWidget* parent) : TOrvidControl(parent) {
  setObjectName("developPanel");
  setAttribute(Qt::WA_StyledBackground, false);
  auto* dock = new TDockLayout(this);
  histogram_ = new THistogramView(this);
  // The y values given to the docked parts are ranks, not positions: 0, 1000 and 2000 for
  // histogram, rail and bar, then the places of the two notes.
  histogram_->move(0, 0);
  dock->Add(histogram_, TAlign::Top, QMarginsF(12, 12, 12, 8));
  rail_ = new TTabRail(this);
  rail_->move(0, 1000);
  links_ += rail_->OnSelect.Connect([this](TDevelopTab tab) { SetTab(tab); });
  dock->Add(rail_, TAlign::Top);
  bar_ = new TTargetBar(this);
  bar_->move(0, 2000);
  links_ += bar_->OnOpen.Connect([this] { BarOpen(); });
  links_ += bar_->OnNew.Connect([this] {
    // The tab changes first, so a listener of OnNewMask finds the masks tab already current.
    SetTab(TDevelopTab::dtMasks);
    if (OnNewMask) OnNewMask();
  });
  dock->Add(bar_, TAlign::Top);
  // The notes above the sections, hidden until they have something to say; the dock takes them
  // in the order of their places.
  auto note = [this, dock](double size, std::uint32_t colour, const char* name, double place, double below) {
    QLabel* label = MakeCaptionLabel(this, size, colour, false);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->move(0, static_cast<int>(place));
    label->hide();
    dock->Add(label, TAlign::Top, QMarginsF(12, 8, 12, below));
    return label;
  };
  banner_ = note(11, kMaskBlue, "maskBanner", kBannerPlace, 4);
  notice_ = note(12, ThemeStatusApproval, "blindNotice", kNoticePlace, 8);
  scroll_ = new TVertScrollBox(this);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  dock->Add(scroll_, TAlign::Client);
  // Resizes of the column reach SectionLayout through eventFilter, because the sections are placed
  // by hand.
  scroll_->Content()->installEventFilter(this);
  picker_ = new TListPicker(this);
  BuildSections();
  // Must follow BuildSections: the section titles and the placeholder texts are set on sections
  // that have to exist by now.
  ApplyLanguage();
}

TDevelopPanel::~TDevelopPanel() {
  // Qt deletes the child widgets in the base destructor, after this class's own part is gone, so
  // the column must stop reporting to the filter first.
  if (scroll_ != nullptr) scroll_->Content()->removeEventFilter(this);
  layouting_ = true;  // children going away lay nothing out
}

// The key "tab.section" of the open_ map, also used as the section's object name. Focus strings
// put a slash between the same two parts instead.
std::string TDevelopPanel::OpenKey(int index) {
  const TDevelopSectionDef& def = kDevelopSections[static_cast<std::size_t>(index)];
  return std::string(DevelopTabId(def.Tab)) + "." + std::string(def.Id);
}

// Makes one section per row of kDevelopSections in table order. From then on sections_[i] and
// kDevelopSections[i] belong together, and Tag carries the same index; reordering either one alone
// would mix up titles, tabs and open states.
void TDevelopPanel::BuildSections() {
  QWidget* column = scroll_->Content();
  for (int i = 0; i < static_cast<int>(kDevelopSections.size()); ++i) {
    const TDevelopSectionDef& def = kDevelopSections[static_cast<std::size_t>(i)];
    auto* section = new TPanelSection(column);
    section->setObjectName(QStr(OpenKey(i)));
    section->Tag = i;
    section->SetFlags(def.Flags);
    section->SetExpanded(def.Expanded);
    links_ += section->OnToggled.Connect([this, i](bool expanded, bool solo) { SectionToggled(i, expanded, solo); });
    // A section that opens, closes or grows moves those below it, so any change of size stacks the
    // column again.
    links_ += section->OnResized.Connect([this] { SectionLayout(); });
    // Placed by SectionLayout; the column's dock only measures it.
    SetWidgetBounds(section, QRectF(0, i * 10 + 10, column->width(), section->height()));
    scroll_->ContentLayout()->Add(section, TAlign::None);
    auto* soon = MakeCaptionLabel(nullptr, 11, ThemeTextDim, false);
    // ApplyLanguage finds the placeholder labels by this object name to give them their text;
    // under another name they would stay empty.
    soon->setObjectName("soon");
    soon->setWordWrap(false);
    soon->resize(soon->width(), 22);
    section->AddItem(soon, 4);
    sections_.push_back(section);
  }
  Refresh();
}

// Stacks the visible sections from the top in table order. With heights 100, 80 (hidden) and 50
// they land at y 0, 100001 and 100.
void TDevelopPanel::SectionLayout() {
  // Setting bounds can resize a section or the column, which calls back into this method; the flag
  // makes those inner calls return at once.
  if (layouting_) return;
  layouting_ = true;
  const double w = scroll_->Content()->width();
  double y = 0;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    TPanelSection* s = sections_[i];
    // isHidden reads the section's own flag. isVisible would also be false while the panel itself
    // is not on screen, and would park every section.
    if (!s->isHidden()) {
      SetWidgetBounds(s, QRectF(0, y, w, s->height()));
      y += s->height();
    } else {
      SetWidgetBounds(s, QRectF(0, kHiddenSectionY + static_cast<double>(i), w, s->height()));
    }
  }
  layouting_ = false;
}

bool TDevelopPanel::eventFilter(QObject* watched, QEvent* event) {
  // The column's width follows the view (the scroll bar comes and goes): so do the sections.
  if (scroll_ != nullptr && watched == scroll_->Content() && event->type() == QEvent::Resize) SectionLayout();
  // The event is only observed; it goes on to its normal handling.
  return TOrvidControl::eventFilter(watched, event);
}

// Brings every part in line with tab_, target_ and open_. It fires no events, so the setters
// notify after it, when the panel already shows the new state.
void TDevelopPanel::Refresh() {
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    TPanelSection* s = sections_[i];
    const bool shown = kDevelopSections[i].Tab == tab_;
    s->setVisible(shown);
    if (shown) {
      // A section without a stored state keeps the one it has, at first the table's default.
      // Expanding comes before SectionLayout, which stacks by the resulting heights.
      const auto it = open_.find(OpenKey(static_cast<int>(i)));
      if (it != open_.end()) s->SetExpanded(it->second);
    }
  }
  SectionLayout();
  rail_->SetTab(tab_);
  const std::string scope = ScopeForTab(tab_, target_);
  switch (tab_) {
    case TDevelopTab::dtDetail:
    case TDevelopTab::dtGeometry: bar_->Setup(TTargetKind::tkLocked, QStr(LocText("develop.target.photo")), false); break;
    case TDevelopTab::dtMasks: bar_->Setup(TTargetKind::tkLabel, QStr(LocText("develop.target.masksList")), false); break;
    case TDevelopTab::dtRetouch: bar_->Setup(TTargetKind::tkLabel, QStr(LocText("develop.target.local")), false); break;
    // The remaining tabs can edit the whole photo or a mask, so they get the picker; the mask look
    // follows the scope, not merely the stored target.
    default: bar_->Setup(TTargetKind::tkSelector, QStr(TargetText(scope)), scope != kGlobalScope); break;
  }
  const bool banner = TabHasMaskTarget(tab_) && scope != kGlobalScope;
  banner_->setVisible(banner);
  if (banner) {
    // The text goes in before FitNote, which measures it.
    banner_->setText(QStr(LocText("develop.maskBanner")));
    FitNote(banner_, kBannerPlace);
  }
  // Every refresh scrolls back to the top, also one caused by a new target, a renamed mask or a
  // change of language.
  scroll_->verticalScrollBar()->setValue(0);
  scroll_->horizontalScrollBar()->setValue(0);
}

// The text width is the panel's less 12 pixels on each side, at least 100: a 320 pixel panel wraps
// at 296. The bounds are set only when the rounded-up height differs, and with the place as y, so
// that the note keeps its rank in the dock.
void TDevelopPanel::FitNote(QLabel* note, double place) {
  const double w = std::max(100.0, width() - 24.0);
  const double h = MeasureTextHeight(note->text(), w, note->font());
  if (note->height() != static_cast<int>(std::ceil(h))) SetWidgetBounds(note, QRectF(12, place, w, h));
}

void TDevelopPanel::SetBlocked(bool blocked) {
  if (blocked == blocked_) return;
  blocked_ = blocked;
  // Disabled, the sections' controls are too, whatever each binding sets on them; faded, they
  // look it (the painted controls do not dim by themselves).
  scroll_->setEnabled(!blocked);
  // The rail is left enabled, so the tabs can still be looked through while the photo is blocked.
  bar_->setEnabled(!blocked);
  for (TPanelSection* section : sections_) section->SetOpacity(blocked ? kBlockedOpacity : 1.0);
  bar_->SetOpacity(blocked ? kBlockedOpacity : 1.0);
  notice_->setVisible(blocked);
  // The text is set at each blocking, since ApplyLanguage renews it only while the notice is in
  // use.
  if (blocked) SayWhyBlocked();
}

void TDevelopPanel::SayWhyBlocked() {
  notice_->setText(QStr(LocText("develop.blind")));
  FitNote(notice_, kNoticePlace);
}

// A new width wraps the notes differently and so changes their height. Hidden notes are skipped;
// they are fitted when they are shown.
void TDevelopPanel::Resized() {
  if (banner_ != nullptr && !banner_->isHidden()) FitNote(banner_, kBannerPlace);
  if (notice_ != nullptr && !notice_->isHidden()) FitNote(notice_, kNoticePlace);
}

// A scope that is no mask scope reads as the whole photo. A mask without a name, or one not in the
// list, gets the default name made from its id.
std::string TDevelopPanel::TargetText(std::string_view scope) const {
  std::int32_t id = 0;
  if (!TryParseMaskScope(scope, id)) return LocText("develop.target.photo");
  for (const TMaskInfo& m : masks_)
    if (m.Id == id && !m.Name.empty()) return m.Name;
  return LocFormat("develop.target.defaultMaskName", id);
}

void TDevelopPanel::SetTab(TDevelopTab tab) {
  if (tab == tab_) return;
  // The wide mode belongs to the colour tab and ends before tab_ changes, so a listener of
  // OnExpandedChange still sees the old tab.
  if (expanded_ && tab != TDevelopTab::dtColor) SetExpanded(false);
  tab_ = tab;
  Refresh();
  if (OnTabChange) OnTabChange(tab);
}

// Only stores the flag and tells the listeners; the panel does not change its own size.
void TDevelopPanel::SetExpanded(bool expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  if (OnExpandedChange) OnExpandedChange();
}

// Accepts a mask scope only when that mask is in masks_, and otherwise falls back to the whole
// photo: with masks 1 and 3, asking for mask 2 selects "g".
void TDevelopPanel::SetTarget(const std::string& target) {
  std::int32_t id = 0;
  std::string value(kGlobalScope);
  if (TryParseMaskScope(target, id) &&
      std::any_of(masks_.begin(), masks_.end(), [id](const TMaskInfo& m) { return m.Id == id; }))
    value = target;
  // Compared after the fallback, so a request for a missing mask notifies nobody when the whole
  // photo is already the target.
  if (value == target_) return;
  target_ = value;
  Refresh();
  NotifyTarget();
}

void TDevelopPanel::NotifyTarget() {
  // A copy: a listener may change the target again.
  const std::string target = target_;
  targetListeners_(*this, target);
}

void TDevelopPanel::SetMasks(std::vector<TMaskInfo> masks) {
  // Has to be worked out before the move below replaces the old list. Order counts: the same masks
  // in another order are a change.
  bool same = masks.size() == masks_.size();
  for (std::size_t i = 0; same && i < masks.size(); ++i)
    same = masks[i].Id == masks_[i].Id && masks[i].Name == masks_[i].Name;
  masks_ = std::move(masks);
  std::int32_t id = 0;
  if (TryParseMaskScope(target_, id) &&
      std::none_of(masks_.begin(), masks_.end(), [id](const TMaskInfo& m) { return m.Id == id; })) {
    // The target's mask is gone. SetTarget refreshes and notifies by itself, hence the return
    // before the second Refresh.
    SetTarget(std::string(kGlobalScope));
    return;
  }
  if (!same) Refresh();
}

TPanelSection* TDevelopPanel::Section(TDevelopTab tab, std::string_view id) const {
  for (std::size_t i = 0; i < sections_.size(); ++i)
    if (kDevelopSections[i].Tab == tab && kDevelopSections[i].Id == id) return sections_[i];
  return nullptr;
}

// False leaves open untouched: the section was neither toggled nor opened by a focus, and still
// follows the table.
bool TDevelopPanel::StoredOpen(const std::string& key, bool& open) const {
  const auto it = open_.find(key);
  if (it == open_.end()) return false;
  open = it->second;
  return true;
}

void TDevelopPanel::SectionToggled(int index, bool expanded, bool solo) {
  open_[OpenKey(index)] = expanded;
  // A solo opening closes the other sections of the same tab; a solo closing affects only the
  // section itself.
  if (solo && expanded) {
    const TDevelopTab tab = kDevelopSections[static_cast<std::size_t>(index)].Tab;
    for (int i = 0; i < static_cast<int>(sections_.size()); ++i) {
      if (i == index || kDevelopSections[static_cast<std::size_t>(i)].Tab != tab) continue;
      sections_[static_cast<std::size_t>(i)]->SetExpanded(false);
      // Stored as well, or the next Refresh would find an older true and open the section again.
      open_[OpenKey(i)] = false;
    }
  }
  SectionLayout();
}

// Splits at the first slash. An unknown tab name changes nothing, while a known tab with an
// unknown section still switches the tab.
void TDevelopPanel::FocusTo(std::string_view focus) {
  const std::size_t slash = focus.find('/');
  const std::string_view name = focus.substr(0, slash);
  const std::string_view id = slash == std::string_view::npos ? std::string_view() : focus.substr(slash + 1);
  TDevelopTab tab{};
  if (!TabByName(name, tab)) return;
  SetTab(tab);
  TPanelSection* section = Section(tab, id);
  if (section == nullptr) return;
  section->SetExpanded(true);
  // Remembered like a toggle by hand, so the section is open again when the user returns to the
  // tab.
  open_[OpenKey(section->Tag)] = true;
}

void TDevelopPanel::BarOpen() {
  if (picker_ == nullptr) return;
  std::vector<TListPickerItem> items;
  items.push_back({std::string(kGlobalScope), LocText("develop.target.photo"), false});
  for (const TMaskInfo& m : masks_) {
    const std::string key = MaskScope(m.Id);
    items.push_back({key, TargetText(key), true});
  }
  // The picker calls back later, when the panel may be gone; the guarded pointer then turns the
  // choice into nothing. A mask removed while the list is open falls back to the whole photo in
  // SetTarget.
  QPointer<TDevelopPanel> self(this);
  picker_->Open(window(), std::move(items), target_, bar_->BoxAbsoluteRect(), [self](const std::string& key) {
    if (self) self->SetTarget(key);
  });
}

// Needs a width and height above zero, which ShowImage checks. 6000 x 4000 gives zoom min(0.08,
// 0.48) = 0.08 and 480 x 320; 100 x 8000 is bound by the height, with zoom 0.24 and 24 x 1920. A
// picture smaller than the frame is enlarged.
void TDevelopPanel::HistogramRenderSize(int w, int h, int& outW, int& outH, double& zoom) {
  // Fitted into 480 x 1920: a sliver of a crop must not ask for a picture hundreds of MB large.
  zoom = std::min(kHistogramWidth / w, kHistogramMaxHeight / h);
  // A very thin picture could round to nothing: 5 x 20000 at zoom 0.096 gives 0.48, which is
  // raised to one pixel.
  outW = std::max(1, static_cast<int>(std::nearbyint(w * zoom)));
  outH = std::max(1, static_cast<int>(std::nearbyint(h * zoom)));
}

void TDevelopPanel::ShowImage(const ILinearImage& image, const IDevelopLookRef& look, const IGeometry& geometry) {
  if (!image || image->NativeWidth() <= 0 || image->NativeHeight() <= 0) {
    histogram_->Clear();
    return;
  }
  int w = image->NativeWidth(), h = image->NativeHeight();
  // The geometry's output size counts only when it was made for a source of this size; otherwise
  // the size stays the image's own.
  if (geometry && geometry->SourceWidth() == w && geometry->SourceHeight() == h) {
    w = geometry->OutputWidth();
    h = geometry->OutputHeight();
  }
  if (w <= 0 || h <= 0) {
    histogram_->Clear();
    return;
  }
  int rw = 0, rh = 0;
  double zoom = 0;
  HistogramRenderSize(w, h, rw, rh, zoom);
  const std::int64_t stride = std::int64_t{rw} * 4;
  // At most 480 x 1920 x 4 bytes, about 3.7 MB. The buffer is a member, so later calls can reuse
  // its memory.
  histogramPixels_.resize(static_cast<std::size_t>(stride * rh));
  RenderLinearView(image, zoom, 0, 0, histogramPixels_.data(), stride, rw, rh, 0xFF000000u, look, geometry);
  THistogram histogram;
  ComputeHistogram(histogramPixels_.data(), rw, rh, stride, false, histogram, kHistogramSamples);
  histogram_->SetHistogram(histogram);
}

void TDevelopPanel::ApplyLanguage() {
  const QString reset = QStr(LocText("develop.section.reset"));
  const QString effect = QStr(LocText("develop.section.effect"));
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    sections_[i]->SetTitle(QStr(LocText(kDevelopSections[i].TitleKey)));
    sections_[i]->SetHints(reset, effect);
  }
  const QString soon = QStr(LocText("develop.soon"));
  for (QLabel* label : scroll_->Content()->findChildren<QLabel*>(QStringLiteral("soon"))) label->setText(soon);
  bar_->SetHints(QStr(LocText("develop.target.lockedHint")), QStr(LocText("develop.target.new")));
  // The old hint is in the previous language; the next cell entered sets a new one.
  rail_->SetHint(QString());
  if (blocked_) SayWhyBlocked();
  // Sets the texts that depend on tab and target, those of the bar and the banner, in the new
  // language.
  Refresh();
}

}  // namespace orvid
