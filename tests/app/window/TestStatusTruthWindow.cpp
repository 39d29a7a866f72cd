// The status line says only what is true: a message about a photo's edits goes when an undo or
// a redo takes them back, and the strip's "filter and order updated" comes only after the user
// changed them, not when a folder is shown again (at start, after a batch rename). Pictures in
// German and French.
#include <gtest/gtest.h>

#include <QAction>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>

#include <string>

#include "app/UFormMain.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowDevelop.h"
#include "app/window/WindowHome.h"
#include "app/window/WindowMenu.h"
#include "controls/UContextMenu.h"
#include "core/UDopFile.h"
#include "core/UEditGroups.h"
#include "core/ULocalizer.h"
#include "fixtures/LanguageScope.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/WindowPart.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// "Revert to original", then Ctrl+Z: the edits are back and the line no longer says they were
// removed; Ctrl+Y removes them again without a word. The same for a paste undone in the develop
// module. A message about another photo, or about many, stays.
TEST(StatusTruthWindow, AnUndoTakesItsStepsMessageWithIt) {
  TWindowHome home;
  const std::string a = home.Home().Photo("a.jpg", test::MakeJpeg(48, 32, 200, 120, 80));
  home.Home().Photo("b.jpg", test::MakeJpeg(48, 32));
  WriteDopEdit(a, EmptyEditState()->Apply({TEditChange::Number("g.exposure", 0.5)}));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  form.resize(1280, 800);
  ASSERT_TRUE(test::ShowActive(&form));
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  ASSERT_TRUE(test::Pump([&] { return strip.Count() == 2; }, 20000));
  strip.SelectIndex(0, true);

  const std::pair<TAppLanguage, const char*> languages[] = {{TAppLanguage::alGerman, "De"},
                                                            {TAppLanguage::alFrench, "Fr"}};
  for (const auto& [language, suffix] : languages) {
    const test::TLanguageScope speaking(language);
    form.StripContextMenu(0, QPointF(100, 700));
    PickMenu(&test::Part<TContextMenu>(form, "StripMenu"), "revert");
    EXPECT_EQ(Status(form), LocFormat("filmstrip.reverted", "a.jpg"));
    EXPECT_TRUE(Edits(a)->IsEmpty());
    test::PressKey(form.window(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(Edits(a)->Num("g.exposure", 0), 0.5);
    EXPECT_EQ(Status(form), "") << "the edits are back";
    test::Shoot(&form, QString("StatusTruthWindow.RevertUndone") + suffix);
    test::PressKey(form.window(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_TRUE(Edits(a)->IsEmpty());
    EXPECT_EQ(Status(form), "");
    test::PressKey(form.window(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(Edits(a)->Num("g.exposure", 0), 0.5);
  }

  // A message that is not about the photo stepped stays.
  form.SetStatusKey("edit.noPhoto");
  test::PressKey(form.window(), Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(Status(form), "No photo selected");
  test::PressKey(form.window(), Qt::Key_Z, Qt::ControlModifier);

  // In the develop module: a paste, then Ctrl+Z.
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phReady; }, 20000));
  CopiedEdits() = CaptureEditSnapshot(EmptyEditState()->Apply({TEditChange::Number("g.exposure", 1.5)}),
                                      MakeEditGroups({TEditGroup::egTone}), "b.jpg", TEditKind::ekRaster);
  HasCopiedEdits() = true;
  form.MenuPasteEditsClick();
  EXPECT_EQ(Status(form), "Edits pasted");
  form.MenuUndoClick();
  EXPECT_EQ(Status(form), "");
  form.MenuRedoClick();
  EXPECT_EQ(Status(form), "");
  HasCopiedEdits() = false;
}

// A folder whose stored view sorts by date reads its facts when it is shown: at start and after a
// batch rename shows it again, the line says nothing of the strip (a rename's own message stays);
// when the user changes the order, it says that it is updated.
TEST(StatusTruthWindow, TheStripIsSaidUpdatedOnlyWhenTheUserChangedIt) {
  TWindowHome home;
  const std::string jpeg = test::MakeJpeg(8, 8);
  home.Home().Photo("a.jpg", jpeg);
  home.Home().Photo("b.jpg", jpeg);
  MakeCatalog("Trip", {PhotosFolder(home)});
  const std::string ready = "Filter and order of the strip updated";
  {
    TFormMain form;
    ASSERT_TRUE(test::ShowActive(&form));
    ASSERT_TRUE(test::Pump([&] { return form.StripModel().Shown().size() == 2; }, 20000));
    form.SortMenuPicked("date");
    EXPECT_EQ(Status(form), "Reading the data of the photos\u2026");
    ASSERT_TRUE(test::Pump([&] { return form.StripModel().FactsReady(); }, 20000));
    EXPECT_EQ(Status(form), ready) << "the user changed the order";
  }
  TFormMain form;
  ASSERT_TRUE(test::ShowActive(&form));
  ASSERT_TRUE(test::Pump([&] { return form.StripModel().FactsReady(); }, 20000));
  EXPECT_NE(Status(form), ready) << "nothing was changed at start";
  EXPECT_NE(Status(form), "Reading the data of the photos\u2026");
  // As a batch rename ends: its message, then the folder shown again.
  form.SetStatus([] { return std::string("2 photos renamed"); });
  form.ShowFolder(form.StripModel().FolderPath());
  ASSERT_TRUE(test::Pump([&] { return form.StripModel().FactsReady(); }, 20000));
  EXPECT_EQ(Status(form), "2 photos renamed");
}

// A message longer than the line ends in "…" where the line ends, not cut off mid-word as if it
// said all, and the whole of it shows as the line's tip; a message that fits shows no tip.
TEST(StatusTruthWindow, ALongMessageEndsInAnEllipsisAndShowsWholeAsItsTip) {
  TWindowHome home;
  home.Home().Photo("a.jpg", test::MakeJpeg(48, 32));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  form.resize(1280, 800);
  ASSERT_TRUE(test::ShowActive(&form));
  // The photo's facts take their place at the line's right end once the photo is shown.
  ASSERT_TRUE(test::Pump([&] { return !test::Part<QLabel>(form, "LabelPhotoInfo").text().isEmpty(); }, 20000));
  QLabel& line = test::Part<QLabel>(form, "LabelStatus");
  const std::string whole =
      "Bearbeitungen auf 3 Fotos \u00fcbertragen (1 kann hier nicht entwickelt werden, \u201eWei\u00dfabgleich\u201c "
      "wird zwischen RAW und JPEG, PNG oder TIFF nicht \u00fcbertragen: jedes Foto beh\u00e4lt seinen eigenen, und "
      "das gilt auch f\u00fcr jedes weitere Foto dieses Ordners)";
  form.SetStatus([whole] { return whole; });
  ASSERT_GT(line.fontMetrics().horizontalAdvance(line.text()), line.contentsRect().width()) << "the message fits";
  EXPECT_EQ(Status(form), whole) << "the line's text stays whole";
  // No event runs between the two pictures, so the line keeps its width.
  const QImage shown = line.grab().toImage();
  const QString cut = line.fontMetrics().elidedText(line.text(), Qt::ElideRight, line.contentsRect().width());
  ASSERT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
  line.setText(cut);
  EXPECT_TRUE(shown == line.grab().toImage()) << "the line does not end its message in \u2026";
  form.SetStatus([whole] { return whole; });
  test::Shoot(&form, "StatusTruthWindow.LongMessage");

  const QPoint at(20, line.height() / 2);
  QHelpEvent ask(QEvent::ToolTip, at, line.mapToGlobal(at));
  QCoreApplication::sendEvent(&line, &ask);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text().toStdString(), whole);

  form.SetStatusKey("edit.noPhoto");
  QHelpEvent again(QEvent::ToolTip, at, line.mapToGlobal(at));
  QCoreApplication::sendEvent(&line, &again);
  EXPECT_TRUE(test::Pump([] { return !QToolTip::isVisible(); }, 5000)) << "a message that fits has no tip";
}

}  // namespace
}  // namespace orvid
