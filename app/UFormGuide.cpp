/*
 * Builds two dialogs, the guide with its four tabbed pages and the welcome, from localized texts.
 * The guide makes all its pages up front: three from numbered text sections, the fourth from the
 * shortcut table, whose key names are translated on the way. Each page is a sheet of labels placed
 * by a running y, and the sheet gets its height only after the last label. The constructor leaves
 * the pages hidden, so ShowPage has to be called before the guide shows one. The welcome reports
 * its outcome through the dialog's result code and its check box.
 */
#include "app/UFormGuide.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "app/UAppDialogKit.h"
#include "app/UBrandMark.h"
#include "controls/UTextTabs.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"

namespace orvid {
namespace {

constexpr int kGuideWidth = 760, kGuideHeight = 600;
// The page fills the width between margins of 24 (24 + 712 = 736 of 760) and ends at 62 + 474 =
// 536, 12 above the Close button.
constexpr double kPageLeft = 24, kPageTop = 62, kPageWidth = 712, kPageHeight = 474;
// kScrollRoom is kept free at the right for the scroll bar, so text is 712 - 18 = 694 wide.
// kKeysLimit caps the keys column so that the descriptions keep enough room.
constexpr double kScrollRoom = 18, kKeysLimit = 260;
constexpr int kWelcomeWidth = 560;

// A sheet of absolutely placed labels, docked at the top of a scroll box's content.
QWidget* PageSheet(TVertScrollBox* page) {
  auto* sheet = new QWidget(page->Content());
  sheet->setObjectName("sheet");
  return sheet;
}

// Called after the labels are in place, because only then is the height known. An empty page still
// gets a height of 1.
void FinishSheet(TVertScrollBox* page, QWidget* sheet, double height) {
  SetWidgetBounds(sheet, QRectF(0, 0, kPageWidth - kScrollRoom, std::max(1.0, std::round(height))));
  page->ContentLayout()->Add(sheet, TAlign::Top);
}

}  // namespace

// An empty Description marks a heading, and Keys is then a text key. In the other rows Keys is
// shown text whose words in braces are expanded by ExpandShortcutKeys. The rows hold no translated
// text, so the table can be built once and serve any language.
const std::vector<TShortcutRow>& ShortcutRows() {
  static const std::vector<TShortcutRow> rows = {
      {"guide.keys.general", ""},
      {"F1", "guide.key.guide"},
      {"{ctrl}+O", "guide.key.addFolder"},
      {"F5", "guide.key.refresh"},
      {"{ctrl}+E", "guide.key.export"},
      {"{ctrl}+,", "guide.key.prefs"},
      {"guide.keys.photos", ""},
      {"\u2190 \u2192", "guide.key.prevNext"},
      {"{home} / {end}", "guide.key.firstLast"},
      {"{wheel}", "guide.key.stripWheel"},
      {"{del}", "guide.key.removeFolder"},
      {"F2", "guide.key.rename"},
      {"{ctrl}+{shift}+D", "guide.key.virtualCopy"},
      {"{ctrl} + {click}, {shift} + {click}", "guide.key.pick"},
      {"{ctrl}+A", "guide.key.pickAll"},
      {"E / C / N", "guide.key.views"},
      {"guide.keys.view", ""},
      {"{ctrl}+0", "guide.key.fit"},
      {"{ctrl}+1", "guide.key.actual"},
      {"{ctrl}++ / {ctrl}+\u2212", "guide.key.zoomInOut"},
      {"{wheel}", "guide.key.wheelZoom"},
      {"\\", "guide.key.before"},
      {"guide.keys.edits", ""},
      {"{ctrl}+Z", "guide.key.undo"},
      {"{ctrl}+Y {or} {ctrl}+{shift}+Z", "guide.key.redo"},
      {"{ctrl}+{shift}+C", "guide.key.copy"},
      {"{ctrl}+{shift}+V", "guide.key.paste"},
      {"{ctrl}+{shift}+S", "guide.key.sync"},
      {"guide.keys.controls", ""},
      {"{dblclick}", "guide.key.sliderReset"},
      {"{wheel}", "guide.key.sliderWheel"},
      {"{dblclick} {or} {rclick}, {del}", "guide.key.curvePoint"},
      {"{arrows}", "guide.key.curveNudge"},
      {"{shift} / {ctrl} + {drag}", "guide.key.wheelKeep"},
      {"{dblclick}", "guide.key.wheelReset"},
      {"guide.keys.geometry", ""},
      {"{ctrl} + {drag}", "guide.key.straighten"},
      {"{drag}", "guide.key.rotateDrag"},
  };
  return rows;
}

std::string ExpandShortcutKeys(const std::string& keys) {
  std::string text = keys;
  // A word in braces that is not in this list stays in the text as it is, so a new placeholder in
  // ShortcutRows needs an entry here and a "key." text.
  for (const char* word : {"ctrl", "shift", "del", "home", "end", "arrows", "wheel", "dblclick", "rclick", "drag", "or",
                           "click"}) {
    const std::string braced = std::string("{").append(word).append("}");
    const std::string nameKey = std::string("key.") + word;
    const std::string name = LocText(nameKey);
    // The search goes on behind the inserted name, so a name that itself contained the placeholder
    // could not make the loop endless. If key.ctrl reads "Ctrl", "{ctrl}+O" becomes "Ctrl+O".
    for (std::size_t at = text.find(braced); at != std::string::npos; at = text.find(braced, at + name.size()))
      text.replace(at, braced.size(), name);
  }
  return text;
}

std::vector<TGuideSection> GuideSections(const std::string& prefix) {
  std::vector<TGuideSection> sections;
  // Sections are numbered from 1 without gaps: the first number without a heading ends the list,
  // so with 1, 2 and 4 present the fourth is not reached.
  for (int n = 1;; ++n) {
    const std::string headingKey = prefix + "." + std::to_string(n) + ".h";
    const std::string heading = LocText(headingKey);
    // A lookup that gives back its own key is taken to mean that there is no such text.
    if (heading == headingKey) break;
    const std::string paragraphKey = prefix + "." + std::to_string(n) + ".p";
    std::string paragraph = LocText(paragraphKey);
    // A heading without a paragraph is still a section; the empty text tells BuildTextPage to
    // leave the label out.
    if (paragraph == paragraphKey) paragraph.clear();
    sections.push_back({heading, paragraph});
  }
  return sections;
}

// ---------------------------------------------------------------------------------------------
// The guide

TFormGuide::TFormGuide(QWidget* owner) : QDialog(owner) {
  setObjectName("formGuide");
  SetupAppDialog(this, QStr(LocText("guide.title")));
  setFixedSize(kGuideWidth, kGuideHeight);

  FTabs = new TTextTabs(this);
  FTabs->setObjectName("tabs");
  FTabs->setGeometry(24, 12, 712, 38);
  FTabs->SetTexts({LocText("guide.tab.start"), LocText("guide.tab.develop"), LocText("guide.tab.export"),
                   LocText("guide.tab.keys")});
  FLinks += FTabs->OnPick.Connect([this](int index) { ShowPage(index); });

  // In the order of the tabs, since the index OnPick passes selects the page; the fourth tab has
  // no prefix because it is built from the shortcut table.
  const char* prefixes[] = {"guide.start", "guide.develop", "guide.export"};
  for (int i = 0; i < 4; ++i) {
    auto* page = new TVertScrollBox(this);
    page->setObjectName(QString("page%1").arg(i));
    page->setFrameShape(QFrame::NoFrame);
    page->setGeometry(static_cast<int>(kPageLeft), static_cast<int>(kPageTop), static_cast<int>(kPageWidth),
                      static_cast<int>(kPageHeight));
    page->hide();
    FPages[static_cast<std::size_t>(i)] = page;
    if (i < 3)
      BuildTextPage(page, prefixes[i]);
    else
      BuildKeysPage(page);
  }

  QPushButton* close = MakeDialogButton(this, QStr(LocText("about.close")), "close", 0, 548);
  // Ends at 736, the right edge of the pages, whatever width the translated text gives the button.
  close->move(736 - close->width(), 548);
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void TFormGuide::ShowPage(int index) {
  // An index outside the four pages changes nothing: neither the tab nor the visible page.
  if (index < 0 || index > 3) return;
  FTabs->SetIndex(index);
  for (int i = 0; i < 4; ++i) FPages[static_cast<std::size_t>(i)]->setVisible(i == index);
  // A page opens at its top each time, even if it was scrolled before or is picked again.
  FPages[static_cast<std::size_t>(index)]->verticalScrollBar()->setValue(0);
}

void TFormGuide::BuildTextPage(TVertScrollBox* page, const std::string& prefix) {
  QWidget* sheet = PageSheet(page);
  const double width = kPageWidth - kScrollRoom;
  double y = 0;
  for (const TGuideSection& section : GuideSections(prefix)) {
    QLabel* heading = MakeDialogLabel(sheet, QStr(section.Heading), 0, y, width, 14, ThemeTextStrong, true);
    y += heading->height() + 4;
    if (!section.Paragraph.empty()) {
      QLabel* paragraph = MakeDialogLabel(sheet, QStr(section.Paragraph), 0, y, width, 13, ThemeText);
      y += paragraph->height();
    }
    // The gap follows the last section as well and so leaves room at the bottom of the page.
    y += 20;
  }
  FinishSheet(page, sheet, y);
}

void TFormGuide::BuildKeysPage(TVertScrollBox* page) {
  QWidget* sheet = PageSheet(page);
  const double width = kPageWidth - kScrollRoom;
  double widest = 0;
  // A first pass over the rows finds the widest keys, since all descriptions start at the same
  // left edge. Headings are skipped: they span the full width.
  for (const TShortcutRow& row : ShortcutRows())
    if (*row.Description != '\0') widest = std::max(widest, MeasureTextWidth(QStr(ExpandShortcutKeys(row.Keys)), 13));
  // Some room is added to the measured width: 150 gives 150 * 1.08 + 4 = 166. A widest text of 250
  // would give 274 and is held at 260.
  FKeysWidth = std::min(kKeysLimit, std::round(widest * 1.08 + 4));
  double y = 0;
  bool first = true;
  for (const TShortcutRow& row : ShortcutRows()) {
    if (*row.Description == '\0') {
      // The gap separates a group from the one before it, so the first heading stays at the top.
      if (!first) y += 12;
      QLabel* heading = MakeDialogLabel(sheet, QStr(LocText(row.Keys)), 0, y, width, 14, ThemeTextStrong, true);
      y += heading->height() + 4;
    } else {
      QLabel* keys = MakeDialogLabel(sheet, QStr(ExpandShortcutKeys(row.Keys)), 0, y, FKeysWidth, 13, ThemeAccent, true);
      keys->setObjectName("keys");
      const double left = FKeysWidth + 16;
      QLabel* text = MakeDialogLabel(sheet, QStr(LocText(row.Description)), left, y, width - left, 13, ThemeText);
      // Either side may be the taller one, so the next row starts below whichever reaches further.
      y += std::max(keys->height(), text->height()) + 4;
    }
    first = false;
  }
  FinishSheet(page, sheet, y);
}

void TFormGuide::Execute(TGuidePage page) {
  TFormGuide form(QApplication::activeWindow());
  // The enum's values are used as page indexes, so they must follow the order of the tabs.
  form.ShowPage(static_cast<int>(page));
  form.exec();
}

// ---------------------------------------------------------------------------------------------
// The welcome

TFormWelcome::TFormWelcome(QWidget* owner) : QDialog(owner) {
  setObjectName("formWelcome");
  SetupAppDialog(this, QStr(LocText("welcome.title")));

  FLogo = new TBrandLogo(this);
  FLogo->setObjectName("logo");
  FLogo->SetFontSize(30);
  FLogo->setGeometry(24, 24, static_cast<int>(std::ceil(FLogo->NeededWidth())), 46);

  double y = 24 + 46 + 16;
  QLabel* title = MakeDialogLabel(this, QStr(LocText("welcome.title")), 24, y, 512, 18, ThemeTextStrong, true);
  title->setObjectName("title");
  y += title->height() + 12;
  // The number of sections is fixed here, unlike in the guide: a fourth needs this limit raised as
  // well as its texts.
  for (int n = 1; n <= 3; ++n) {
    const std::string key = "welcome." + std::to_string(n);
    QLabel* heading = MakeDialogLabel(this, QStr(LocText(key + ".h")), 24, y, 512, 14, ThemeTextStrong, true);
    y += heading->height() + 4;
    QLabel* paragraph = MakeDialogLabel(this, QStr(LocText(key + ".p")), 24, y, 512, 13, ThemeText);
    y += paragraph->height() + 16;
  }
  FCheckUpdates = new QCheckBox(QStr(LocText("welcome.updates")), this);
  FCheckUpdates->setObjectName("checkUpdates");
  // Starts unchecked, so the caller gets true only if the user ticks it.
  FCheckUpdates->setChecked(false);
  FCheckUpdates->setGeometry(24, static_cast<int>(std::lround(y)), 512, 22);
  y += 22 + 4;
  // Indented by 24 under the check box; 48 + 488 ends at the same 536 as the other texts.
  QLabel* hint = MakeDialogLabel(this, QStr(LocText("welcome.updates.hint")), 48, y, 488, 12, ThemeTextDim);
  hint->setObjectName("hint");
  y += hint->height() + 16;

  QPushButton* start = MakeDialogButton(this, QStr(LocText("welcome.start")), "start", 0, y);
  start->move(536 - start->width(), static_cast<int>(std::lround(y)));
  start->setDefault(true);
  QPushButton* guide = MakeDialogButton(this, QStr(LocText("welcome.guide")), "guide", 0, y);
  // Placed from the start button's final position, so that one has to be moved first.
  guide->move(start->x() - 8 - guide->width(), static_cast<int>(std::lround(y)));
  connect(start, &QPushButton::clicked, this, &QDialog::accept);
  // A result of its own, one above Accepted, tells this button from the start button and from
  // closing the window, which gives Rejected.
  connect(guide, &QPushButton::clicked, this, [this] { done(QDialog::Accepted + 1); });
  setFixedSize(kWelcomeWidth, static_cast<int>(std::lround(y + 28 + 24)));
  start->setFocus();
}

bool TFormWelcome::Execute(bool& checkUpdates) {
  TFormWelcome form(QApplication::activeWindow());
  const int result = form.exec();
  // Read however the dialog ended, so a tick counts even when the window was just closed. The
  // return value is true only for the guide button.
  checkUpdates = form.FCheckUpdates->isChecked();
  return result == QDialog::Accepted + 1;
}

}  // namespace orvid
