// The layout check of the UI kit finds what it is for and nothing else: text beyond its widget or
// its parent, text over text, and fixed texts shortened, while text scrolled out of view and a
// user's long name shortened pass.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QScrollArea>

#include "controls/foundation/UTextMeasure.h"
#include "core/ULocalizer.h"
#include "uikit/LayoutCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

QLabel* Label(QWidget* parent, const QString& text, QRect bounds, bool wrap = false) {
  auto* label = new QLabel(text, parent);
  label->setFont(UiFont(12));
  label->setWordWrap(wrap);
  label->setGeometry(bounds);
  label->show();
  return label;
}

std::vector<QString> Kinds(const std::vector<test::TTextProblem>& problems) {
  std::vector<QString> kinds;
  for (const auto& p : problems) kinds.push_back(p.Kind + ":" + p.Text);
  return kinds;
}

TEST(LayoutCheck, FindsCutOverlappingAndShortenedTexts) {
  test::TLayoutCheck check;
  test::TFormHost host(QSize(600, 400));
  QWidget* form = host.Form();
  Label(form, "Fits well", QRect(10, 10, 200, 20));
  EXPECT_TRUE(check.Problems(form).empty()) << check.Describe(check.Problems(form));

  // Wider than its label; a third line below a two-line label; a label wider than its parent.
  QLabel* wide = Label(form, "A caption far too long for it", QRect(10, 40, 60, 20));
  EXPECT_EQ(Kinds(check.Problems(form)), std::vector<QString>{"cut:A caption far too long for it"});
  wide->hide();
  QLabel* lines = Label(form, "one two three four five six", QRect(10, 70, 80, 30), true);
  const auto third = check.Problems(form);
  ASSERT_FALSE(third.empty());
  EXPECT_EQ(third.front().Kind, "cut");
  lines->hide();
  auto* box = new QWidget(form);
  box->setGeometry(300, 10, 100, 40);
  box->show();
  Label(box, "Runs past its parent", QRect(0, 0, 200, 20));
  EXPECT_EQ(Kinds(check.Problems(form)), std::vector<QString>{"cut:Runs past its parent"});
  box->hide();

  // Two labels over each other.
  Label(form, "Over", QRect(10, 150, 100, 20));
  QLabel* under = Label(form, "Under", QRect(20, 152, 100, 20));
  EXPECT_EQ(Kinds(check.Problems(form)), std::vector<QString>{"overlap:Over | Under"});
  under->hide();

  // A fixed text shortened to fit is a fault; a name that is no text of the program is not.
  const QString fixed = QString::fromStdString(LocText("dialog.cancel")) + " " +
                        QString::fromStdString(LocText("dialog.cancel"));
  QLabel* elided = Label(form, QString(), QRect(10, 200, 200, 20));
  elided->setText(ElideToWidth(QString::fromStdString(LocText("dialog.cancel")), 20, elided->font()));
  const auto shortened = check.Problems(form);
  ASSERT_EQ(shortened.size(), 1u);
  EXPECT_EQ(shortened.front().Kind, "elided");
  elided->setText(ElideToWidth("IMG_20240101_123456_holiday.CR2", 60, elided->font()));
  EXPECT_TRUE(check.Problems(form).empty()) << check.Describe(check.Problems(form));
}

TEST(LayoutCheck, TextScrolledAwayIsNotCut) {
  test::TLayoutCheck check;
  test::TFormHost host(QSize(300, 200));
  // A column that scrolls down only, as the program's panels do.
  auto* area = new QScrollArea(host.Form());
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setGeometry(10, 10, 200, 80);
  auto* content = new QWidget;
  content->resize(180, 400);
  Label(content, "Far below", QRect(10, 300, 150, 20));
  Label(content, "Too wide for the column and the view", QRect(10, 10, 400, 20));
  area->setWidget(content);
  area->show();
  // The text below the view is only scrolled away; the one across the view's side is cut.
  EXPECT_EQ(Kinds(check.Problems(host.Form())), std::vector<QString>{"cut:Too wide for the column and the view"});
}

// A list of the program's own words that must be scrolled across to be read is too narrow for
// them; a name of the user's may scroll.
TEST(LayoutCheck, ListTooNarrowForItsWords) {
  test::TLayoutCheck check;
  test::TFormHost host(QSize(300, 200));
  auto* list = new QListWidget(host.Form());
  list->setGeometry(10, 10, 60, 100);
  list->addItem("IMG_20240101_123456_holiday.CR2");
  list->show();
  test::PumpEvents();
  EXPECT_TRUE(check.Problems(host.Form()).empty()) << check.Describe(check.Problems(host.Form()));
  const QString words = QString::fromStdString(LocText("status.settingsSaveFailed"));
  ASSERT_FALSE(words.isEmpty());
  list->addItem(words);
  test::PumpEvents();
  EXPECT_EQ(Kinds(check.Problems(host.Form())), std::vector<QString>{"cut:" + words});
  list->setGeometry(10, 10, 280, 100);
  list->item(0)->setText("IMG.CR2");
  list->item(1)->setText(QString::fromStdString(LocText("dialog.cancel")));
  test::PumpEvents();
  EXPECT_TRUE(check.Problems(host.Form()).empty()) << check.Describe(check.Problems(host.Form()));
}

}  // namespace
}  // namespace orvid
