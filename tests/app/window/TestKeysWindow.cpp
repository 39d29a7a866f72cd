// The keys of the real window: its handler's table, where a text box keeps its typing, and the
// main menu's shortcuts while the menu is closed.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/UFormMain.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowHome.h"
#include "controls/UContextMenu.h"
#include "controls/UMenuButton.h"
#include "controls/UOrvidSlider.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/WindowPart.h"
#include "panels/UDevelopBinding.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// A shown window on a catalogue of three small JPEGs, the first on screen.
struct TKeysWindow {
  TWindowHome home;
  std::vector<std::string> photos;
  std::unique_ptr<TFormMain> form;

  TKeysWindow() {
    for (int i = 0; i < 3; ++i)
      photos.push_back(home.Home().Photo(std::string(1, static_cast<char>('a' + i)) + ".jpg",
                                         test::MakeJpeg(48, 32, static_cast<std::uint8_t>(60 + 40 * i), 120, 90)));
    MakeCatalog("Keys", {PhotosFolder(home)});
    form = std::make_unique<TFormMain>();
    form->resize(1280, 800);
    EXPECT_TRUE(test::ShowActive(form.get()));
    EXPECT_TRUE(test::Pump([&] { return form->Shown().State() == phReady; }));
  }
  void FocusStrip() const {
    test::Part<TFilmstrip>(*form, "Filmstrip").setFocus();
    QApplication::processEvents();
  }
  void FocusSearch() const {
    test::Part<QLineEdit>(*form, "SearchEdit").setFocus();
    QApplication::processEvents();
  }
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}, const QString& text = {}) const {
    test::PressKey(form.get(), key, modifiers, text);
  }
};

TEST(KeysWindow, LetterKeysChooseTheLibraryViewUnlessTypedIntoABox) {
  TKeysWindow w;
  TFormMain& form = *w.form;
  struct TCase {
    Qt::Key key;
    QString text;
    bool search;   // the focus is in the strip's search box
    Qt::KeyboardModifiers modifiers;
    int view;      // the view afterwards
  };
  const TCase cases[] = {
      {Qt::Key_C, "c", false, {}, 1},
      {Qt::Key_N, "N", false, Qt::ShiftModifier, 2},
      {Qt::Key_E, "e", false, {}, 0},
      {Qt::Key_C, "c", true, {}, 0},                         // typed into the box
      {Qt::Key_N, "n", false, Qt::AltModifier, 0},           // Alt: not a view key
      {Qt::Key_C, "c", false, Qt::ControlModifier, 0},       // Ctrl: not a view key
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text.toStdString() + (c.search ? " in the search box" : " on the strip"));
    form.SetLibView(0);
    c.search ? w.FocusSearch() : w.FocusStrip();
    test::Part<QLineEdit>(form, "SearchEdit").clear();
    w.Press(c.key, c.modifiers, c.text);
    EXPECT_EQ(form.Views().View(), c.view);
    EXPECT_EQ(test::Part<QLineEdit>(form, "SearchEdit").text(), c.search ? c.text : QString());
  }
  // In the develop module the letters choose nothing.
  w.FocusStrip();
  form.SelectModule(TAppModule::amDevelop);
  w.Press(Qt::Key_N, {}, "n");
  EXPECT_EQ(form.Views().View(), 0);
}

TEST(KeysWindow, CtrlAPicksThePhotosButSelectsTheTextOfABox) {
  TKeysWindow w;
  TFormMain& form = *w.form;
  w.FocusSearch();
  test::TypeText(&form, "ab");
  ASSERT_EQ(test::Part<QLineEdit>(form, "SearchEdit").text(), "ab");
  w.Press(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(test::Part<QLineEdit>(form, "SearchEdit").selectedText(), "ab");
  EXPECT_LE(test::Part<TFilmstrip>(form, "Filmstrip").PickedCount(), 1);
  test::Part<QLineEdit>(form, "SearchEdit").clear();
  ASSERT_TRUE(test::Pump([&] { return test::Part<TFilmstrip>(form, "Filmstrip").Count() == 3; }, 3000));

  w.FocusStrip();
  w.Press(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").PickedCount(), 3);
}

TEST(KeysWindow, ZoomKeysOnBothKeyboardsAlsoFromATextBox) {
  TKeysWindow w;
  TFormMain& form = *w.form;
  TImageViewer& viewer = test::Part<TImageViewer>(form, "Viewer");
  struct TCase {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool search;
    const char* expect;  // "fit", "100", "in", "out" or "none"
  };
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, pad = Qt::ControlModifier | Qt::KeypadModifier;
  const TCase cases[] = {
      {Qt::Key_1, ctrl, false, "100"},   {Qt::Key_0, ctrl, false, "fit"},
      {Qt::Key_1, pad, false, "100"},    {Qt::Key_0, pad, false, "fit"},
      {Qt::Key_Equal, ctrl, false, "in"}, {Qt::Key_Plus, ctrl | Qt::ShiftModifier, false, "in"},
      {Qt::Key_Plus, pad, false, "in"},  {Qt::Key_Minus, ctrl, false, "out"},
      {Qt::Key_Minus, pad, false, "out"}, {Qt::Key_1, ctrl, true, "100"},
      {Qt::Key_0, ctrl | Qt::AltModifier, false, "none"}, {Qt::Key_1, ctrl | Qt::AltModifier, true, "none"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString() + (c.search ? " in the box" : ""));
    viewer.Zoom100();
    viewer.ZoomIn();  // neither fit nor 100 %, with room both ways
    const double before = viewer.Zoom();
    c.search ? w.FocusSearch() : w.FocusStrip();
    w.Press(c.key, c.modifiers);
    const std::string expect = c.expect;
    if (expect == "fit") {
      EXPECT_TRUE(viewer.IsFit());
    }
    if (expect == "100") {
      EXPECT_DOUBLE_EQ(viewer.Zoom(), 1.0);
    }
    if (expect == "in") {
      EXPECT_GT(viewer.Zoom(), before);
    }
    if (expect == "out") {
      EXPECT_LT(viewer.Zoom(), before);
    }
    if (expect == "none") {
      EXPECT_DOUBLE_EQ(viewer.Zoom(), before);
    }
  }
}

TEST(KeysWindow, EscapeClosesAnOpenContextMenuOnly) {
  TKeysWindow w;
  TFormMain& form = *w.form;
  w.FocusStrip();
  test::Part<TContextMenu>(form, "StripMenu")
      .Open(&form, {TContextMenuItem::Command("a", "A")}, QPointF(200, 200), [](const std::string&) {});
  ASSERT_TRUE(test::Part<TContextMenu>(form, "StripMenu").IsOpen());
  w.Press(Qt::Key_Escape);
  EXPECT_FALSE(test::Part<TContextMenu>(form, "StripMenu").IsOpen());
  // Without a menu the key goes on to the focused box, which keeps its text.
  w.FocusSearch();
  test::Part<QLineEdit>(form, "SearchEdit").setText("x");
  w.Press(Qt::Key_Escape);
  EXPECT_EQ(test::Part<QLineEdit>(form, "SearchEdit").text(), "x");
}

// The strip's sort menu and filter panel close on Escape too, whatever has the focus; a window
// command's key closes them before the command runs, so that no dialog opens under a popup.
TEST(KeysWindow, EscapeAndCommandKeysCloseTheStripsPopups) {
  TKeysWindow w;
  TFormMain& form = *w.form;
  TMenuButton& sort = test::Part<TMenuButton>(form, "SortMenu");
  TPopupControl& filter = test::Part<TPopupControl>(form, "FilterPanel");
  struct TCase {
    const char* name;
    std::function<void()> open;
    TPopupControl* popup;
    bool search;  // the focus is in the strip's search box
  };
  const TCase cases[] = {
      {"sort menu", [&] { sort.ButtonClick(); }, sort.Menu(), false},
      {"filter panel", [&] { test::Part<QPushButton>(form, "FilterButton").click(); }, &filter, false},
      {"sort menu from the search box", [&] { sort.ButtonClick(); }, sort.Menu(), true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.search ? w.FocusSearch() : w.FocusStrip();
    c.open();
    ASSERT_TRUE(c.popup->IsOpen());
    w.Press(Qt::Key_Escape);
    EXPECT_FALSE(c.popup->IsOpen());
    EXPECT_FALSE(c.popup->Cover()->isVisible());
  }

  // Ctrl+, with the sort menu open: the menu is gone before the preferences show.
  test::TModalDriver driver;
  bool menuWithDialog = true;
  driver.Then([&](QWidget* dialog) {
    menuWithDialog = sort.Menu()->IsOpen() || sort.Menu()->isVisible();
    dialog->close();
  });
  w.FocusStrip();
  sort.ButtonClick();
  ASSERT_TRUE(sort.Menu()->IsOpen());
  w.Press(Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(driver.Answered(), 1);
  EXPECT_FALSE(menuWithDialog);
  EXPECT_FALSE(sort.Menu()->IsOpen());
}

TEST(KeysWindow, BackslashTogglesBeforeOnlyInDevelopWithAPhoto) {
  TKeysWindow w;
  TFormMain& form = *w.form;
  std::int64_t now = 0;
  form.Edit().SetBeforeClock([&] { return now; });
  w.FocusStrip();
  w.Press(Qt::Key_Backslash, {}, "\\");
  EXPECT_FALSE(form.Edit().ShowingBefore()) << "the library module";

  form.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(test::Pump([&] { return form.Edit().DevelopBinding()->Session() != nullptr; }, 20000));
  w.FocusStrip();
  w.Press(Qt::Key_Backslash, {}, "\\");
  EXPECT_TRUE(form.Edit().ShowingBefore());
  now += 100;  // a held key
  w.Press(Qt::Key_Backslash, {}, "\\");
  EXPECT_TRUE(form.Edit().ShowingBefore());
  now += 300;
  w.Press(Qt::Key_Backslash, {}, "\\");
  EXPECT_FALSE(form.Edit().ShowingBefore());
  // Typed into a box it is text.
  now += 300;
  w.FocusSearch();
  test::Part<QLineEdit>(form, "SearchEdit").clear();
  w.Press(Qt::Key_Backslash, {}, "\\");
  EXPECT_FALSE(form.Edit().ShowingBefore());
  EXPECT_EQ(test::Part<QLineEdit>(form, "SearchEdit").text(), "\\");

  // Without a photo it does nothing.
  form.ShowPhoto(std::string(), false);
  ASSERT_EQ(form.Edit().DevelopBinding()->Session(), nullptr);
  now += 300;
  w.FocusStrip();
  w.Press(Qt::Key_Backslash, {}, "\\");
  EXPECT_FALSE(form.Edit().ShowingBefore());
}

// A value typed into a develop slider's box and read on Enter is undone by Ctrl+Z at once and
// redone by Ctrl+Y while the box keeps the focus, which shows the value the photo has; typing
// not yet read is the box's own to undo. Escape, and a press on the photo, leave the box.
TEST(KeysWindow, UndoAndRedoWorkRightAfterATypedValue) {
  TKeysWindow w;
  TFormMain& form = *w.form;
  form.SelectModule(TAppModule::amDevelop);
  TImageViewer& viewer = test::Part<TImageViewer>(form, "Viewer");
  ASSERT_TRUE(test::Pump([&] { return form.Edit().DevelopBinding()->Session() != nullptr && viewer.Linear() != nullptr; },
                         20000));
  TEditSession& session = *form.Edit().DevelopBinding()->Session();
  TOrvidSlider* exposure = nullptr;
  for (TOrvidSlider* slider : form.Edit().DevelopBinding()->Sliders())
    if (slider->objectName() == "exposure") exposure = slider;
  ASSERT_NE(exposure, nullptr);
  QLineEdit* box = exposure->Edit();
  auto type = [&](const QString& text) {
    box->setFocus();
    ASSERT_TRUE(test::Pump([&] { return box->hasFocus(); }, 2000));
    box->selectAll();
    test::TypeText(&form, text);
  };
  auto exposureOf = [&] { return session.State()->Num("g.exposure", 0); };

  type("1");
  w.Press(Qt::Key_Return);
  ASSERT_DOUBLE_EQ(exposureOf(), 1);
  ASSERT_TRUE(box->hasFocus());
  w.Press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_FALSE(session.State()->Has("g.exposure")) << "undone at once";
  EXPECT_EQ(box->text(), exposure->FormatValue(0));
  w.Press(Qt::Key_Y, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(exposureOf(), 1);
  EXPECT_EQ(box->text(), exposure->FormatValue(1));
  EXPECT_TRUE(box->hasFocus());

  // Typing not yet read is the box's: Ctrl+Z takes it back and the photo keeps its edit.
  type("2");
  w.Press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(box->text(), exposure->FormatValue(1));
  EXPECT_DOUBLE_EQ(exposureOf(), 1);
  EXPECT_EQ(session.CurrentStep(), 1);

  // Escape drops the typing and leaves the box: the window's keys work.
  type("3");
  w.Press(Qt::Key_Escape);
  EXPECT_FALSE(box->hasFocus());
  EXPECT_DOUBLE_EQ(exposureOf(), 1);
  w.Press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_FALSE(session.State()->Has("g.exposure"));

  // A press on the photo reads the typed value and leaves the box.
  type("0.5");
  test::Click(&viewer, QPointF(viewer.width() / 2.0, viewer.height() / 2.0));
  EXPECT_FALSE(box->hasFocus());
  EXPECT_DOUBLE_EQ(exposureOf(), 0.5);
  w.Press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_FALSE(session.State()->Has("g.exposure"));
}

// Counts the undo and redo keys that reach a box.
class TUndoKeysSeen : public QObject {
 public:
  int Presses = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->modifiers().testFlag(Qt::ControlModifier) && (key->key() == Qt::Key_Y || key->key() == Qt::Key_Z))
        ++Presses;
    }
    return false;
  }
};

// Ctrl+Y and Ctrl+Shift+Z redo alike from a box: first the box's own undone typing, then the
// photo's history, the way Ctrl+Z went the other way. The window takes the box's steps itself,
// so that they do not hang on the keys the platform gives a box (X11's know no Ctrl+Y).
TEST(KeysWindow, BothRedoKeysFollowOneRuleInABox) {
  struct TCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  const TCase cases[] = {{"Ctrl+Y", Qt::Key_Y, Qt::ControlModifier},
                         {"Ctrl+Shift+Z", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TKeysWindow w;
    TFormMain& form = *w.form;
    form.SelectModule(TAppModule::amDevelop);
    ASSERT_TRUE(test::Pump([&] { return form.Edit().DevelopBinding()->Session() != nullptr; }, 20000));
    TEditSession& session = *form.Edit().DevelopBinding()->Session();
    TOrvidSlider* exposure = nullptr;
    TOrvidSlider* contrast = nullptr;
    for (TOrvidSlider* slider : form.Edit().DevelopBinding()->Sliders()) {
      if (slider->objectName() == "exposure") exposure = slider;
      if (slider->objectName() == "contrast") contrast = slider;
    }
    ASSERT_NE(exposure, nullptr);
    ASSERT_NE(contrast, nullptr);
    auto type = [&](TOrvidSlider* slider, const QString& text) {
      slider->Edit()->setFocus();
      ASSERT_TRUE(test::Pump([&] { return slider->Edit()->hasFocus(); }, 2000));
      slider->Edit()->selectAll();
      test::TypeText(&form, text);
    };
    QLineEdit* box = contrast->Edit();
    auto exposureSet = [&] { return session.State()->Has("g.exposure"); };
    TUndoKeysSeen seen;
    box->installEventFilter(&seen);

    // Exposure +0.50 is the last edit; 25 is typed into Contrast's box and not read.
    type(exposure, "0.5");
    w.Press(Qt::Key_Return);
    ASSERT_TRUE(exposureSet());
    type(contrast, "25");
    ASSERT_EQ(box->text(), "25");
    w.Press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(box->text(), contrast->FormatValue(0)) << "the box's typing goes first";
    EXPECT_TRUE(exposureSet());
    w.Press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(exposureSet()) << "then the photo's edit";
    ASSERT_TRUE(box->hasFocus());

    w.Press(c.key, c.modifiers);
    EXPECT_EQ(box->text(), "25") << "the box's typing comes back first";
    EXPECT_FALSE(exposureSet());
    w.Press(c.key, c.modifiers);
    EXPECT_TRUE(exposureSet()) << "then the photo's edit";
    EXPECT_FALSE(session.State()->Has("g.contrast")) << "the typing is still not read";
    EXPECT_EQ(seen.Presses, 0) << "the box's steps are the window's to take";
    box->removeEventFilter(&seen);
  }
}

TEST(KeysWindow, CtrlShiftZWithNothingToRedoIsLeftToTheBox) {
  TKeysWindow w;
  TFormMain& form = *w.form;
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(test::Pump([&] { return form.Edit().DevelopBinding()->Session() != nullptr; }, 20000));
  w.FocusSearch();
  test::TypeText(&form, "ab");
  test::Part<QLineEdit>(form, "SearchEdit").undo();
  ASSERT_NE(test::Part<QLineEdit>(form, "SearchEdit").text(), "ab");
  w.Press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(test::Part<QLineEdit>(form, "SearchEdit").text(), "ab");
}

TEST(KeysWindow, MenuShortcutsWorkWhileTheMenuIsClosed) {
  TKeysWindow w;
  TFormMain& form = *w.form;
  ASSERT_FALSE(test::Part<QMenu>(form, "PopupMain").isVisible());
  // Every item with keys is an action of the window.
  for (const char* name : {"MenuUndo", "MenuRedo", "MenuExport", "MenuRename", "MenuVirtualCopy", "MenuCopyEdits",
                           "MenuPasteEdits", "MenuSyncEdits", "MenuAddFolder", "MenuRefresh", "MenuPreferences",
                           "MenuGuide", "MenuExit"}) {
    SCOPED_TRACE(name);
    QAction* a = form.MenuItem(name);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->shortcut().isEmpty());
    EXPECT_EQ(a->shortcutContext(), Qt::WindowShortcut);
    EXPECT_TRUE(form.actions().contains(a));
  }
  w.FocusSearch();
  form.SetStatus([] { return std::string("idle"); });
  w.Press(Qt::Key_F5);
  EXPECT_EQ(Status(form), "Folders refreshed") << "from the search box too";

  // A disabled item's keys do nothing.
  form.SetStatus([] { return std::string("idle"); });
  form.MenuItem("MenuRefresh")->setEnabled(false);
  w.Press(Qt::Key_F5);
  EXPECT_EQ(Status(form), "idle");
  form.MenuItem("MenuRefresh")->setEnabled(true);

  // Ctrl+, opens the preferences.
  test::TModalDriver driver;
  driver.Then([](QWidget* dialog) { dialog->close(); });
  w.FocusStrip();
  w.Press(Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(driver.Answered(), 1);
}

// The window's commands work while a text box has the focus, Ctrl+E first among them; the keys
// the box edits its text with stay the box's, even where a command has them too.
TEST(KeysWindow, CommandsWorkFromATextBoxButItsEditingKeysStayWithIt) {
  TKeysWindow w;
  TFormMain& form = *w.form;
  QLineEdit& box = test::Part<QLineEdit>(form, "SearchEdit");
  {
    test::TModalDriver driver;
    QString opened;
    driver.Then([&](QWidget* dialog) {
      opened = dialog->objectName();
      dialog->close();
    });
    w.FocusSearch();
    w.Press(Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(driver.Answered(), 1);
    EXPECT_EQ(opened, "exportDialog");
  }
  ASSERT_TRUE(test::ShowActive(&form));

  // A command of the window's own, given each key in turn.
  QAction probe(&form);
  probe.setShortcutContext(Qt::WindowShortcut);
  form.addAction(&probe);
  int fired = 0;
  QObject::connect(&probe, &QAction::triggered, &form, [&] { ++fired; });
  const Qt::KeyboardModifiers none{}, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
  struct TCase {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QString typed;  // the key's text, for the keys that type one
    bool command;   // else the box's
  };
  const TCase cases[] = {
      {Qt::Key_J, ctrl, {}, true},          {Qt::Key_U, ctrl, {}, true},
      {Qt::Key_K, ctrl, {}, true},          {Qt::Key_J, ctrl | shift, {}, true},
      {Qt::Key_K, ctrl | shift, {}, true},  {Qt::Key_V, ctrl | shift, {}, true},
      {Qt::Key_F3, none, {}, true},         {Qt::Key_F7, shift, {}, true},
      {Qt::Key_Q, Qt::AltModifier, {}, true},
      {Qt::Key_A, ctrl, {}, false},         {Qt::Key_C, ctrl, {}, false},
      {Qt::Key_V, ctrl, {}, false},         {Qt::Key_X, ctrl, {}, false},
      {Qt::Key_Z, ctrl, {}, true},          {Qt::Key_Y, ctrl, {}, true},
      {Qt::Key_Left, ctrl, {}, false},      {Qt::Key_Right, ctrl | shift, {}, false},
      {Qt::Key_Home, none, {}, false},      {Qt::Key_End, shift, {}, false},
      {Qt::Key_Backspace, none, {}, false}, {Qt::Key_Delete, ctrl, {}, false},
      {Qt::Key_Q, none, "q", false},        {Qt::Key_Q, shift, "Q", false},
  };
  for (const TCase& c : cases) {
    const QKeySequence keys(c.key | c.modifiers);
    SCOPED_TRACE(keys.toString().toStdString());
    probe.setShortcut(keys);
    w.FocusSearch();
    box.setText("ab");
    box.end(false);
    fired = 0;
    w.Press(c.key, c.modifiers, c.typed);
    EXPECT_EQ(fired, c.command ? 1 : 0);
    if (c.command) {
      EXPECT_EQ(box.text(), "ab") << "the box took the command's key";
      EXPECT_EQ(box.cursorPosition(), 2);
    }
  }
  // Undo and redo are the box's while it has typing of its own to take back or give again; a text
  // the program set (above) leaves them to the command.
  for (const Qt::Key key : {Qt::Key_Z, Qt::Key_Y}) {
    probe.setShortcut(QKeySequence(Qt::ControlModifier | key));
    box.setText("ab");
    box.end(false);
    test::TypeText(&form, "c");
    if (key == Qt::Key_Y) box.undo();
    fired = 0;
    w.Press(key, Qt::ControlModifier);
    EXPECT_EQ(fired, 0) << "Ctrl+" << static_cast<char>(key);
    EXPECT_EQ(box.text(), key == Qt::Key_Z ? "ab" : "abc");
  }
  // What the box did with a few of its keys.
  probe.setShortcut(QKeySequence(Qt::Key_Backspace));
  box.setText("ab");
  box.end(false);
  w.Press(Qt::Key_Backspace);
  EXPECT_EQ(box.text(), "a");
  probe.setShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_A));
  w.Press(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(box.selectedText(), "a");
  // A disabled command leaves its key to the box.
  probe.setShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_K));
  probe.setEnabled(false);
  fired = 0;
  w.Press(Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(fired, 0);
  form.removeAction(&probe);
}

}  // namespace
}  // namespace orvid
