/*
 * Exercises a tag input made of three parts: chips for the tags set, an edit field, and a list of
 * suggestions below it. Text from the field turns into tags on a separator, on Return or when the
 * focus leaves, and the known tags supply both the suggestions and the preferred spelling. Each
 * test talks to the real child controls with simulated keys and clicks, then compares the tags,
 * the remaining text and the number of change notices. Suggestions need the focus in the field, so
 * tests that use them call Focus() first.
 */
#include <gtest/gtest.h>

#include <QLineEdit>

#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "panels/UTagBox.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

using TTags = std::vector<std::string>;

// Counts the change notices next to the box, so a test can tell one notice from several and from
// none. The handler captures this, so a host must stay where it was built.
struct TBoxHost {
  test::TFormHost host{QSize(400, 400)};
  TTagBox* box = new TTagBox;
  int changes = 0;
  TBoxHost() {
    host.Dock(box, TAlign::Top, QMarginsF(10, 10, 10, 0));
    links += box->OnChange.Connect([this] { ++changes; });
  }
  void Focus() {
    box->Edit()->setFocus(Qt::OtherFocusReason);
    // Lets the focus change be processed before the test goes on, since the suggestions depend on
    // it.
    test::PumpEvents();
  }
  TTags Items() const { return box->Suggestions()->Items(); }
  // Declared last and so destroyed first, while the counter the handler writes to still exists.
  TConnections links;
};

// A separator closes a tag the moment it is typed, so "sea,sun;" gives two notices, and text after
// the last separator stays in the field. Outer blanks are trimmed and inner runs become one blank.
// A tag that is already there in another case adds nothing and sends no notice, but its text is
// still cleared.
TEST(TagBoxScaled, TypingTurnsTextIntoTags) {
  struct TCase {
    const char* Name;
    TTags Known, Start;
    QString Typed;
    Qt::Key Key;  // pressed after typing, or 0
    TTags Tags;
    int Changes;
    QString Left;
  } cases[] = {
      {"separators", {}, {}, "sea,sun;", Qt::Key(0), {"sea", "sun"}, 2, ""},
      {"text after a separator stays", {}, {}, "sea;su", Qt::Key(0), {"sea"}, 1, "su"},
      {"enter", {}, {}, "  blue   sky ", Qt::Key_Return, {"blue sky"}, 1, ""},
      {"known spelling", {"Canada", "sea"}, {}, "CANADA", Qt::Key_Return, {"Canada"}, 1, ""},
      {"already there", {}, {"Sea"}, "SEA,", Qt::Key(0), {"Sea"}, 0, ""},
      {"blank parts", {}, {}, " , ;", Qt::Key(0), {}, 0, ""},
  };
  for (const TCase& c : cases) {
    TBoxHost h;
    h.box->SetKnownTags(c.Known);
    // Start tags are set before typing and must not count: the "already there" case expects 0
    // changes.
    h.box->SetTags(c.Start);
    h.Focus();
    test::TypeText(h.box->Edit(), c.Typed);
    if (c.Key != Qt::Key(0)) test::PressKey(h.box->Edit(), c.Key);
    EXPECT_EQ(h.box->Tags(), c.Tags) << c.Name;
    EXPECT_EQ(h.changes, c.Changes) << c.Name;
    EXPECT_EQ(h.box->Edit()->text(), c.Left) << c.Name;
  }
}

// Both spellings of the known tag differ only in case, and the later one, "SUMMER", wins. The
// repeated part and the empty ones vanish, and the whole call sends a single notice although two
// tags were added.
TEST(TagBoxScaled, AddTagsSplitsAndKeepsTheLastKnownSpelling) {
  TBoxHost h;
  h.box->SetKnownTags({"Summer", "SUMMER"});
  h.box->AddTags("summer;summer, autumn ;;");
  EXPECT_EQ(h.box->Tags(), (TTags{"SUMMER", "autumn"}));
  EXPECT_EQ(h.changes, 1);
}

TEST(TagBoxScaled, Suggestions) {
  // The order matters, because matches keep it within their group. For "ca" the tags that begin
  // with it come first (cat, Canada, Car), then those that contain it (vacation, scar, arcade).
  // With an empty field and dog taken, eight tags remain and the list stops at six, so arcade and
  // tree drop out.
  const TTags known{"vacation", "dog", "cat", "Canada", "sea", "scar", "Car", "arcade", "tree"};
  struct TCase {
    const char* Name;
    TTags Tags;
    QString Typed;
    TTags Items;
  } cases[] = {
      {"empty field: the first six not owned", {"dog"}, "", {"vacation", "cat", "Canada", "sea", "scar", "Car"}},
      {"prefix first, then inside", {}, "ca", {"cat", "Canada", "Car", "vacation", "scar", "arcade"}},
      {"case of the typed text", {}, "CAN", {"Canada"}},
      {"owned tags left out", {"CAT"}, "ca", {"Canada", "Car", "vacation", "scar", "arcade"}},
      {"one equal to the text is hidden", {}, "tree", {}},
      {"no match", {}, "zebra", {}},
  };
  for (const TCase& c : cases) {
    TBoxHost h;
    h.box->SetKnownTags(known);
    h.box->SetTags(c.Tags);
    h.Focus();
    test::TypeText(h.box->Edit(), c.Typed);
    EXPECT_EQ(h.Items(), c.Items) << c.Name;
    // An empty result hides the list altogether.
    EXPECT_EQ(h.box->Suggestions()->isVisible(), !c.Items.empty()) << c.Name;
  }
}

TEST(TagBoxScaled, NoSuggestionsWithoutTheFocus) {
  TBoxHost h;
  h.box->SetKnownTags({"cat", "dog"});
  EXPECT_TRUE(h.Items().empty());
  h.Focus();
  EXPECT_EQ(h.Items(), (TTags{"cat", "dog"}));
  EXPECT_GT(h.box->height(), TTagBox::kEditHeight);
  // New known tags must reach a list that is already open, without any typing or focus change.
  h.box->SetKnownTags({"cow"});
  EXPECT_EQ(h.Items(), (TTags{"cow"}));
  h.host.Form()->setFocus();
  test::PumpEvents();
  EXPECT_TRUE(h.Items().empty());
  // With the list gone and no chips, the box shrinks back to the field alone.
  EXPECT_EQ(h.box->height(), TTagBox::kEditHeight);
}

// Walks one box through the keys in sequence, so the change counts add up: 1 after the pick, 2 and
// 3 after the two removals. The last Backspace finds no tag and must not add a fourth.
TEST(TagBoxScaled, KeysPickClearAndRemove) {
  TBoxHost h;
  h.box->SetKnownTags({"cat", "Canada", "car"});
  h.box->SetTags({"sea"});
  h.Focus();
  test::TypeText(h.box->Edit(), "ca");
  test::PressKey(h.box->Edit(), Qt::Key_Up);  // from none: the first
  EXPECT_EQ(h.box->Suggestions()->Selected(), "cat");
  test::PressKey(h.box->Edit(), Qt::Key_Down);
  test::PressKey(h.box->Edit(), Qt::Key_Down);
  test::PressKey(h.box->Edit(), Qt::Key_Down);  // stays on the last
  EXPECT_EQ(h.box->Suggestions()->Selected(), "car");
  // Return takes the selected suggestion "car", not the typed "ca".
  test::PressKey(h.box->Edit(), Qt::Key_Return);
  EXPECT_EQ(h.box->Tags(), (TTags{"sea", "car"}));
  EXPECT_EQ(h.box->Edit()->text(), "");

  test::TypeText(h.box->Edit(), "xy");
  test::PressKey(h.box->Edit(), Qt::Key_Backspace);  // edits the text
  EXPECT_EQ(h.box->Edit()->text(), "x");
  EXPECT_EQ(h.box->Tags().size(), 2u);
  test::PressKey(h.box->Edit(), Qt::Key_Escape);
  EXPECT_EQ(h.box->Edit()->text(), "");
  // An empty field with the focus would normally list the known tags, so this shows that Escape
  // closes the list as well as clearing the text.
  EXPECT_TRUE(h.Items().empty());
  EXPECT_EQ(h.changes, 1);

  test::PressKey(h.box->Edit(), Qt::Key_Backspace);  // empty field: the last chip goes
  EXPECT_EQ(h.box->Tags(), (TTags{"sea"}));
  EXPECT_EQ(h.changes, 2);
  test::PressKey(h.box->Edit(), Qt::Key_Backspace);
  test::PressKey(h.box->Edit(), Qt::Key_Backspace);  // nothing left to remove
  EXPECT_TRUE(h.box->Tags().empty());
  EXPECT_EQ(h.changes, 3);
}

TEST(TagBoxScaled, ClickingASuggestionAddsIt) {
  TBoxHost h;
  h.box->SetKnownTags({"cat", "Canada"});
  h.Focus();
  test::TypeText(h.box->Edit(), "c");
  TTagSuggestions* list = h.box->Suggestions();
  ASSERT_TRUE(list->isVisible());
  // The list has an edge of 1 and rows of 22, so y 28 falls in the second row, index 1.
  test::MoveMouse(list, {30, 1 + 22 + 5});
  EXPECT_EQ(list->HoverIndex(), 1);
  test::Click(list, {30, 1 + 22 + 5});
  EXPECT_EQ(h.box->Tags(), (TTags{"Canada"}));
  EXPECT_EQ(h.box->Edit()->text(), "");
  EXPECT_TRUE(h.box->Edit()->hasFocus());
  // The field keeps the focus after the click, so the list opens again for the empty text, now
  // without the tag just added.
  EXPECT_EQ(h.Items(), (TTags{"cat"}));
}

// Losing the focus commits what is left in the field, as Return would. Text made only of
// separators and blanks yields no tag and so no notice.
TEST(TagBoxScaled, LeavingTheFieldAddsTheText) {
  TBoxHost h;
  h.Focus();
  test::TypeText(h.box->Edit(), "river");
  h.host.Form()->setFocus();
  test::PumpEvents();
  EXPECT_EQ(h.box->Tags(), (TTags{"river"}));
  EXPECT_EQ(h.changes, 1);
  h.Focus();
  test::TypeText(h.box->Edit(), " ;");  // nothing but separators and blanks
  h.host.Form()->setFocus();
  test::PumpEvents();
  EXPECT_EQ(h.changes, 1);
}

TEST(TagBoxScaled, ChipCrossesRemoveAndSetTagsFiresNothing) {
  TBoxHost h;
  h.box->SetTags({"alpha", "beta", "gamma"});
  EXPECT_EQ(h.changes, 0);
  TTagChips* chips = h.box->Chips();
  ASSERT_TRUE(chips->isVisible());
  // A copy of the chip boxes, which stays valid when the click further down removes a chip.
  const auto boxes = chips->Chips();
  ASSERT_EQ(boxes.size(), 3u);
  test::MoveMouse(chips, boxes[1].Cross.center());
  EXPECT_EQ(chips->HoverCross(), 1);
  // Subtracting half the width less 4 lands 4 inside the chip's left edge, well away from the
  // cross.
  test::Click(chips, boxes[1].Box.center() - QPointF(boxes[1].Box.width() / 2 - 4, 0));  // the text
  EXPECT_EQ(h.changes, 0);
  test::Click(chips, boxes[1].Cross.center(), Qt::RightButton);
  EXPECT_EQ(h.changes, 0);
  test::Click(chips, boxes[1].Cross.center());
  EXPECT_EQ(h.box->Tags(), (TTags{"alpha", "gamma"}));
  EXPECT_EQ(h.changes, 1);
}

// While inactive, a click on a cross, a typed separator and Backspace must all leave the tags
// alone. The same click works once the box is active again, which shows that it was the state and
// not the position that stopped it.
TEST(TagBoxScaled, ADeactivatedBoxIsInert) {
  TBoxHost h;
  h.box->SetKnownTags({"cat", "dog"});
  h.box->SetTags({"alpha"});
  h.Focus();
  EXPECT_TRUE(h.box->Suggestions()->isVisible());
  h.box->SetActive(false);
  EXPECT_FALSE(h.box->Active());
  EXPECT_FALSE(h.box->Suggestions()->isVisible());
  test::Click(h.box->Chips(), h.box->Chips()->Chips()[0].Cross.center());
  test::TypeText(h.box->Edit(), "x,");
  test::PressKey(h.box->Edit(), Qt::Key_Backspace);
  EXPECT_EQ(h.box->Tags(), (TTags{"alpha"}));
  EXPECT_EQ(h.changes, 0);
  h.box->SetActive(true);
  test::Click(h.box->Chips(), h.box->Chips()->Chips()[0].Cross.center());
  EXPECT_TRUE(h.box->Tags().empty());
}

TEST(TagBoxScaled, ChipsFlowInRowsAndTheBoxFitsThem) {
  TBoxHost h;
  const double w = h.box->width();
  // 120 letters are far wider than the box, which forces a chip to be cut.
  const std::string wide(120, 'w');
  h.box->SetTags({"one", "two", wide, "three"});
  const auto& chips = h.box->Chips()->Chips();
  ASSERT_EQ(chips.size(), 4u);
  // A chip is its text at size 11.5 plus 28. The cross takes 17 of that and ends 2 before the
  // right edge: one - 19 + 17 = one - 2.
  const double one = MeasureTextWidth("one", 11.5) + 28;
  EXPECT_EQ(chips[0].Box, QRectF(0, 0, one, 22));
  EXPECT_EQ(chips[0].Cross, QRectF(one - 19, 0, 17, 22));
  EXPECT_EQ(chips[1].Box.left(), one + 4);
  EXPECT_EQ(chips[2].Box, QRectF(0, 26, w, 22));  // cut to the box, on a row of its own
  EXPECT_EQ(chips[3].Box.top(), 52);
  // Rows are 22 high with 4 between them, so three rows end at 52 + 22 = 74. The field follows
  // after a space of 6, and its own 26 brings the box to 106.
  EXPECT_EQ(h.box->Chips()->height(), 74);
  EXPECT_EQ(h.box->Edit()->y(), 74 + 6);
  EXPECT_EQ(h.box->height(), 74 + 6 + 26);
  // Without chips the space of 6 goes too, so the field moves to 0.
  h.box->SetTags({});
  EXPECT_FALSE(h.box->Chips()->isVisible());
  EXPECT_EQ(h.box->Edit()->y(), 0);
  EXPECT_EQ(h.box->height(), 26);
}

TEST(TagBoxScaled, TheFieldTakesAtMost320Characters) {
  TBoxHost h;
  h.Focus();
  // Ten characters more than the limit, and the surplus is dropped.
  test::TypeText(h.box->Edit(), QString(330, 'a'));
  EXPECT_EQ(h.box->Edit()->text().size(), 320);
}

}  // namespace
}  // namespace orvid
