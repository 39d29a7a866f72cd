/*
 * Checks the words and the windows that follow a preset import and that come before a preset
 * export. Import results are built in memory, StoredWhole derives the matching storage outcome,
 * and the pair goes either to ReportText as plain text or to the modal report window. The dialog
 * tests queue their steps on a modal driver before calling Execute, because Execute returns only
 * once the dialog has been answered, and one queued step answers one dialog. Text tests that
 * change the language do so on the shared localizer, so English has to be back in place before
 * later tests read any wording.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <cerrno>
#include <algorithm>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "controls/foundation/UQtString.h"
#include "core/UErrorCause.h"
#include "core/ULocalizer.h"
#include "fixtures/LanguageScope.h"
#include "presets/ui/UFormImportReport.h"
#include "presets/ui/UFormPresetExport.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// The defaults describe a converted preset from another program, which is what makes the
// approximation note appear in the report. A skipped preset may still carry ignored words, and the
// report counts those too.
TImportedPreset Preset(const std::string& name, bool skipped = false, const std::string& format = "Lightroom XMP",
                       std::vector<std::string> ignored = {}) {
  TImportedPreset p;
  p.Name = name;
  p.Skipped = skipped;
  p.Info.Format = format;
  p.Info.Ignored = std::move(ignored);
  return p;
}

TImportResult Result(std::vector<TImportedCollection> collections, const std::vector<std::string>& unreadable = {}) {
  TImportResult r;
  r.Source = "/photos/Film_Looks.zip";
  r.Collections = std::move(collections);
  // The file name is whatever stands before the first colon, while the message keeps the whole
  // string. For "x.txt: a kind of file that is not known" the file is "x.txt". A message without a
  // colon becomes the file name as a whole, since substr with npos takes everything.
  for (const std::string& message : unreadable)
    r.Unreadable.push_back({{message.substr(0, message.find(':')), {}, message}});
  return r;
}

// What storing the results would give when every folder is written: each collection name once.
TImportSaved StoredWhole(const std::vector<TImportResult>& results) {
  // Collections are merged by name and stay in the order in which they first appear, so tests may
  // address them by index. Two results that each hold one preset in "Imported" give a single entry
  // with Stored 2.
  TImportSaved saved;
  for (const TImportResult& r : results)
    for (const TImportedCollection& c : r.Collections) {
      auto it = std::find_if(saved.Collections.begin(), saved.Collections.end(),
                             [&](const TImportSaved::TCollection& e) { return e.Name == c.Name; });
      // The iterator is replaced by the one insert returns, because inserting can reallocate the
      // vector and the old end iterator would no longer be valid for the counting below.
      if (it == saved.Collections.end()) it = saved.Collections.insert(saved.Collections.end(), {c.Name, 0, 0, {}});
      // A skipped preset still creates its collection's entry. A collection with nothing but
      // skipped presets therefore ends with Stored 0 and Skipped 1 or more, and the report lists
      // it.
      for (const TImportedPreset& p : c.Presets) ++(p.Skipped ? it->Skipped : it->Stored);
    }
  // The totals are summed once from the finished entries. A test that edits one entry afterwards
  // has to correct the totals itself.
  for (const TImportSaved::TCollection& c : saved.Collections) {
    saved.Stored += c.Stored;
    saved.Skipped += c.Skipped;
  }
  return saved;
}

// Expected at the end of a report as soon as one preset comes from another program's format. The
// case whose presets all have the format "Orvid" and the case with no presets at all do not have
// it.
const std::string kApprox =
    "The programs use different algorithms: the imported values are an approximation, to be touched up by eye.\n";

TEST(ImportReport, Texts) {
  struct TCase {
    const char* Name;
    std::vector<TImportResult> Results;
    std::int32_t Stored, Skipped;  // what the report's own counting must come to
    std::string Text;
  };
  // The headline counts only collections that received something: in "one skipped" both Film and
  // Empty are listed, yet it says 1 collection. Ignored words are counted per preset across all
  // files, skipped ones included, so a, b and c give vignette (3) and only b gives the colour
  // table (1). The approximation note brings its own leading blank line, which is why two blank
  // lines stand before it when no other note comes between.
  const std::vector<TCase> cases = {
      {"two collections, converted",
       {Result({{"Film", {Preset("a"), Preset("b"), Preset("c")}}, {"Portraits", {Preset("d"), Preset("e")}}})},
       5,
       0,
       "Imported 5 presets in 2 collections\n\n  Film: 3 presets\n  Portraits: 2 presets\n\n\n" + kApprox},
      {"our own pack",
       {Result({{"Mine", {Preset("a", false, "Orvid"), Preset("b", false, "Orvid")}}})},
       2,
       0,
       "Imported 2 presets in 1 collection\n\n  Mine: 2 presets\n\n"},
      {"one of each",
       {Result({{"Solo", {Preset("a")}}})},
       1,
       0,
       "Imported 1 preset in 1 collection\n\n  Solo: 1 preset\n\n\n" + kApprox},
      {"one skipped",
       {Result({{"Film", {Preset("a"), Preset("b", true), Preset("c")}}, {"Empty", {Preset("x", true)}}})},
       2,
       2,
       "Imported 2 presets in 1 collection\n\n  Film: 2 presets  (1 with nothing usable)\n"
       "  Empty: 0 presets  (1 with nothing usable)\n\n"
       "2 presets not imported: they hold nothing that Orvid can use (only colour tables, effects, textures...).\n\n" +
           kApprox},
      {"only an unreadable file",
       {Result({}, {"x.txt: a kind of file that is not known"})},
       0,
       0,
       "Imported 0 presets in 0 collections\n\n\nFile could not be read: x.txt: a kind of file that is not known\n"},
      {"ignored words over two files",
       {Result({{"A", {Preset("a", false, "ON1", {"vignette"}), Preset("b", false, "ON1", {"lut", "vignette"})}}}),
        Result({{"B", {Preset("c", true, "ON1", {"vignette"})}}}, {"B.zip: not opened"})},
       2,
       1,
       "Imported 2 presets in 1 collection\n\n  A: 2 presets\n  B: 0 presets  (1 with nothing usable)\n\n"
       "1 preset not imported: it holds nothing that Orvid can use (only colour tables, effects, textures...).\n"
       "Cannot be reproduced in Orvid: vignette (3), colour table (LUT) (1).\n"
       "File could not be read: B.zip: not opened\n\n" +
           kApprox},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TImportSaved saved = StoredWhole(c.Results);
    // The counts are checked before the text, so an error in the counting helper shows up as such
    // and not merely as a difference in a long string.
    EXPECT_EQ(saved.Stored, c.Stored);
    EXPECT_EQ(saved.Skipped, c.Skipped);
    EXPECT_EQ(TFormImportReport::ReportText(c.Results, saved), c.Text);
  }
}

// Loose files of one import fill one collection: it is listed and counted once. A folder that
// could not be written is said so, with what was stored of the rest.
TEST(ImportReport, OneLineACollectionAndPartFailures) {
  // The two "Imported" results merge into one entry with 2 stored presets, and Film adds 1 stored
  // and 1 skipped. That makes 3 presets in 2 collections.
  const std::vector<TImportResult> results = {Result({{"Imported", {Preset("Warm")}}}),
                                              Result({{"Imported", {Preset("Fade")}}}),
                                              Result({{"Film", {Preset("a"), Preset("b", true)}}})};
  TImportSaved saved = StoredWhole(results);
  EXPECT_EQ(TFormImportReport::ReportText(results, saved),
            "Imported 3 presets in 2 collections\n\n  Imported: 2 presets\n  Film: 1 preset  (1 with nothing usable)\n\n"
            "1 preset not imported: it holds nothing that Orvid can use (only colour tables, effects, textures...).\n\n" +
                kApprox);
  // Index 1 is Film, the second name to appear. Its one stored preset is taken back here and the
  // total is lowered from 3 to 2 by hand below. Film then drops out of the headline's collection
  // count but keeps its line in the list.
  saved.Collections[1].Stored = 0;
  // The failure carries both a system cause and an English message with a path. The expected line
  // says "The disk is full", so the wording has to come from the cause and neither the message nor
  // the path may show.
  saved.Collections[1].Failure = {"/x/Film", TErrorCause::System(ENOSPC), "Cannot create \"/x/Film\": No space left on device"};
  saved.Stored = 2;
  EXPECT_EQ(TFormImportReport::ReportText(results, saved),
            "Imported 2 presets in 1 collection\n\n  Imported: 2 presets\n  Film: 0 presets  (1 with nothing usable)\n\n"
            "1 preset not imported: it holds nothing that Orvid can use (only colour tables, effects, textures...).\n"
            "Collection Film could not be saved: The disk is full.\n\n" +
                kApprox);
}

TEST(ImportReport, TextsFollowTheLanguage) {
  Localizer().SetLanguage(TAppLanguage::alItalian);
  // The entry "x: y" has no system cause, so its message is expected to appear unchanged in every
  // language. The entry added next has one and must be translated.
  std::vector<TImportResult> film = {Result({{"Film", {Preset("a", false, "ON1", {"lut"})}}}, {"x: y"})};
  // What the system said of a file, and of a collection that could not be saved, in the user's words.
  film[0].Unreadable.push_back({{"Lost.zip", TErrorCause::System(ENOENT), "Lost.zip: Cannot open \"/p/Lost.zip\": No such file"}});
  TImportSaved saved = StoredWhole(film);
  // This collection is added only to the storage outcome and exists in no import result. The
  // report must still list it with 0 presets and give its failure, which shows that the list
  // follows what was stored.
  saved.Collections.push_back({"Full", 0, 0, {"/x/Full", TErrorCause::System(ENOSPC), "Cannot create: No space left"}});
  const std::string text = TFormImportReport::ReportText(film, saved);
  // French takes the singular for none as well.
  Localizer().SetLanguage(TAppLanguage::alFrench);
  // With its only preset skipped, the collection gives a stored count of zero, the case in which
  // French differs from English by using the singular.
  const std::vector<TImportResult> empty = {Result({{"Vide", {Preset("x", true)}}})};
  const std::string none = TFormImportReport::ReportText(empty, StoredWhole(empty));
  // The file and what the system said of it, with French spacing before the colon.
  const std::string lost = TFormImportReport::ReportText(film, saved);
  // All texts have been produced by now, each in its own language. English is restored before the
  // first check, so nothing below depends on the localizer any more.
  Localizer().SetLanguage(TAppLanguage::alEnglish);
  EXPECT_NE(lost.find("Impossible de lire le fichier\u00a0: Lost.zip\u00a0: Le fichier ou le dossier n’existe pas.\n"),
            std::string::npos)
      << lost;
  // Only the headline is compared, cut at the first line break. The lines further down are
  // searched for one by one.
  EXPECT_EQ(none.substr(0, none.find('\n')), "0 préréglage importé dans 0 collection");
  EXPECT_NE(none.find("  Vide\u00a0: 0 préréglage  (1 sans rien d’utilisable)\n"), std::string::npos) << none;
  EXPECT_NE(none.find("1 préréglage non importé\u00a0: il ne contient rien"), std::string::npos) << none;
  // The full comparison also fixes the order of the notes: ignored words, unreadable files,
  // collections that could not be saved, and last the approximation.
  EXPECT_EQ(text,
            "Importato 1 preset in 1 raccolta\n\n  Film: 1 preset\n  Full: 0 preset\n\nNon riproducibile in Orvid: tabella colore (LUT) "
            "(1).\nImpossibile leggere il file: x: y\nImpossibile leggere il file: Lost.zip: Il file o la cartella non "
            "esiste.\nImpossibile salvare la raccolta Full: Il disco è pieno.\n\nI programmi usano algoritmi diversi: i "
            "valori importati sono un’approssimazione, da ritoccare a occhio.\n");
}

// Each reason a file gave nothing, the separator before it and the default collection's name in
// the user's language: nothing of the report is left in English.
TEST(ImportReport, ReasonsAndTheDefaultCollectionInTheUsersLanguage) {
  // The message deliberately contains the word "English". The search for that word below would
  // find it if the report printed the message instead of translating the reason.
  auto failed = [](const std::string& file, TImportWhy why) {
    TImportFailure f;
    f.File = file;
    f.Message = file + ": in English for the log";
    f.Why = why;
    return f;
  };
  std::vector<TImportResult> results = {Result({{std::string(kDefaultCollection), {Preset("Warm")}}})};
  results[0].Unreadable = {failed("Broken", TImportWhy::iwNotCameraRaw), failed("broken.zip", TImportWhy::iwDamaged),
                           failed("notes.txt", TImportWhy::iwUnknownKind)};
  // Computed once for all languages, since the stored names and counts do not depend on the
  // language. Only ReportText translates them.
  const TImportSaved saved = StoredWhole(results);
  struct TCase {
    TAppLanguage Language;
    std::vector<std::string> Lines;
  };
  const TCase cases[] = {
      {TAppLanguage::alFrench,
       {"  Importés\u00a0: 1 préréglage",
        "Impossible de lire le fichier\u00a0: Broken\u00a0: ce n’est pas un préréglage Camera Raw",
        "Impossible de lire le fichier\u00a0: broken.zip\u00a0: endommagé, ou sous une forme qu’Orvid ne lit pas",
        "Impossible de lire le fichier\u00a0: notes.txt\u00a0: un type de fichier qu’Orvid ne lit pas"}},
      {TAppLanguage::alGerman,
       {"  Importiert: 1 Vorgabe", "Datei konnte nicht gelesen werden: Broken: keine Camera-Raw-Vorgabe",
        "Datei konnte nicht gelesen werden: broken.zip: beschädigt oder in einer Form, die Orvid nicht liest",
        "Datei konnte nicht gelesen werden: notes.txt: eine Dateiart, die Orvid nicht liest"}},
      {TAppLanguage::alEnglish,
       {"  Imported: 1 preset", "File could not be read: Broken: not a Camera Raw preset",
        "File could not be read: broken.zip: damaged, or in a form Orvid does not read",
        "File could not be read: notes.txt: a kind of file Orvid does not read"}},
  };
  for (const TCase& c : cases) {
    // Exists for one pass of the loop, so the report has to be built inside the loop body while
    // this language is in force.
    const test::TLanguageScope speaking(c.Language);
    const std::string text = TFormImportReport::ReportText(results, saved);
    // The line break is part of the search, so the expected wording must end the line. A
    // translated reason followed by leftover English would not match.
    for (const std::string& line : c.Lines) EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
    // English is left out because "Imported" and "kind of file" are correct words in its own
    // report.
    if (c.Language != TAppLanguage::alEnglish) {
      for (const char* english : {"Imported", "English", "kind of file"})
        EXPECT_EQ(text.find(english), std::string::npos) << english << "\n" << text;
    }
  }
}

TEST(ImportReportScaled, Window) {
  test::TFormHost host;
  const std::vector<TImportResult> results = {Result({{"Film", {Preset("a")}}})};
  test::TModalDriver driver;
  // The first dialog is checked and closed with its button, the second is only dismissed with
  // Escape. Each Execute call below uses up one of these steps.
  driver.Then([&](QWidget* d) {
          EXPECT_EQ(d->windowTitle(), "Import presets");
          EXPECT_EQ(d->size(), QSize(540, 420));
          auto* memo = qobject_cast<QPlainTextEdit*>(test::FindChildNamed(d, "report"));
          ASSERT_NE(memo, nullptr);
          EXPECT_TRUE(memo->isReadOnly());
          EXPECT_EQ(StdStr(memo->toPlainText()), TFormImportReport::ReportText(results, StoredWhole(results)));
          EXPECT_EQ(memo->mapTo(d, QPoint(0, 0)), QPoint(16, 16));
          auto* close = qobject_cast<QPushButton*>(test::FindChildNamed(d, "close"));
          EXPECT_TRUE(close->isDefault());
          const QRect r(close->mapTo(d, QPoint(0, 0)), close->size());
          // QRect::right() and bottom() lie one pixel inside the edge, hence the + 1. The button
          // ends at 404 of 420 and is 30 high, so it starts at 374, and the text box ending at 358
          // leaves 16 between them.
          EXPECT_EQ(r.right() + 1, 540 - 16);
          EXPECT_EQ(r.height(), 30);
          EXPECT_EQ(r.bottom() + 1, 420 - 16);
          EXPECT_EQ(memo->mapTo(d, QPoint(0, memo->height())).y(), 420 - 54 - 8);
          test::ClickButton(d, "close");
        })
      .Then([](QWidget* d) { test::PressKey(d, Qt::Key_Escape); });
  TFormImportReport::Execute(results, StoredWhole(results));
  TFormImportReport::Execute(results, StoredWhole(results));
  EXPECT_EQ(driver.Answered(), 2);
}

std::vector<TPreset> ThreePresets() {
  std::vector<TPreset> out;
  for (const char* name : {"Warm", "Cool", "Faded film"}) {
    TPreset p;
    p.Category = TPresetCategory::pcCustom;
    p.Name = name;
    p.Id = name;
    out.push_back(p);
  }
  return out;
}

// The boxes are named by the position of their preset in the list passed to Execute, counting from
// 0.
QCheckBox* Check(QWidget* d, int i) { return qobject_cast<QCheckBox*>(test::FindChildNamed(d, "check" + QString::number(i))); }
QString ErrorText(QWidget* d) { return qobject_cast<QLabel*>(test::FindChildNamed(d, "error"))->text(); }
bool OkEnabled(QWidget* d) { return test::FindChildNamed(d, "ok")->isEnabled(); }

std::vector<std::string> Names(const std::vector<TPreset>& list) {
  std::vector<std::string> out;
  for (const TPreset& p : list) out.push_back(p.Name);
  return out;
}

TEST(PackDialogScaled, OpensReadyAndReturnsTheTicked) {
  test::TFormHost host;
  test::TModalDriver driver;
  driver.Then([](QWidget* d) {
    EXPECT_EQ(d->windowTitle(), "Export presets");
    EXPECT_EQ(d->size(), QSize(420, 460));
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(Check(d, i)->isChecked());
      EXPECT_EQ(Check(d, i)->mapTo(d, QPoint(0, 0)).x(), 16);
    }
    EXPECT_EQ(Check(d, 1)->mapTo(d, QPoint(0, 0)).y() - Check(d, 0)->mapTo(d, QPoint(0, 0)).y(), 26);
    EXPECT_EQ(ErrorText(d), "");
    EXPECT_TRUE(OkEnabled(d));
    auto* ok = test::FindChildNamed(d, "ok");
    auto* cancel = test::FindChildNamed(d, "cancel");
    // Mapping the point at x = width gives the edge just past the widget, so no + 1 is needed
    // here. Cancel ends at 404 of 420, and the confirming button ends 8 pixels before Cancel
    // starts.
    EXPECT_EQ(cancel->mapTo(d, QPoint(cancel->width(), 0)).x(), 420 - 16);
    EXPECT_EQ(ok->mapTo(d, QPoint(ok->width(), 0)).x() + 8, cancel->mapTo(d, QPoint(0, 0)).x());
    EXPECT_EQ(qobject_cast<QPushButton*>(ok)->text(), "Export…");
    // Unticking the middle preset shows that the result keeps the offered order with a gap in it:
    // Warm, then Faded film. The name typed next has blanks at both ends, which must be trimmed to
    // "Summer set".
    Check(d, 1)->click();
    test::SetText(d, "name", "  Summer set ");
    test::ClickButton(d, "ok");
  });
  std::string name = "My presets";
  std::vector<TPreset> chosen;
  EXPECT_TRUE(TFormPresetExport::Execute(ThreePresets(), name, chosen));
  EXPECT_EQ(name, "Summer set");
  EXPECT_EQ(Names(chosen), (std::vector<std::string>{"Warm", "Faded film"}));
}

TEST(PackDialog, Validation) {
  test::TFormHost host;
  test::TModalDriver driver;
  driver.Then([](QWidget* d) {
    // An empty name and a name of blanks count as the same error, so the dialog has to judge the
    // trimmed text.
    test::SetText(d, "name", "");
    EXPECT_EQ(ErrorText(d), "Give the pack a name");
    EXPECT_FALSE(OkEnabled(d));
    test::SetText(d, "name", "   ");
    EXPECT_EQ(ErrorText(d), "Give the pack a name");
    EXPECT_FALSE(OkEnabled(d));
    test::SetText(d, "name", "Set");
    EXPECT_TRUE(OkEnabled(d));

    test::ClickButton(d, "all");  // all ticked: none
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(Check(d, i)->isChecked());
    EXPECT_EQ(ErrorText(d), "Tick at least one preset");
    EXPECT_FALSE(OkEnabled(d));
    // Without a name that is what it says first.
    test::SetText(d, "name", "");
    EXPECT_EQ(ErrorText(d), "Give the pack a name");
    test::SetText(d, "name", "Set");
    test::ClickButton(d, "all");  // none ticked: all
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Check(d, i)->isChecked());
    EXPECT_TRUE(OkEnabled(d));

    // One box is unticked so the button can be tried from a mixed state. It clears the boxes only
    // when all are ticked, and from any other state it ticks them all.
    Check(d, 2)->click();
    EXPECT_TRUE(OkEnabled(d));
    test::ClickButton(d, "all");  // some ticked: all
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Check(d, i)->isChecked());
    // Cancel says no, whatever is filled in.
    test::ClickButton(d, "cancel");
  });
  std::string name = "My presets";
  // Filled beforehand so that the check for an empty list means something: a cancelled dialog
  // clears the selection, while the name passed in stays as it was although "Set" had been typed.
  std::vector<TPreset> chosen = ThreePresets();
  EXPECT_FALSE(TFormPresetExport::Execute(ThreePresets(), name, chosen));
  EXPECT_EQ(name, "My presets");
  EXPECT_TRUE(chosen.empty());
}

TEST(PackDialog, NothingOfferedCannotBeConfirmed) {
  test::TFormHost host;
  test::TModalDriver driver;
  driver.Then([](QWidget* d) {
    EXPECT_EQ(ErrorText(d), "Tick at least one preset");
    EXPECT_FALSE(OkEnabled(d));
    test::ClickButton(d, "all");  // nothing to tick: still nothing
    EXPECT_FALSE(OkEnabled(d));
    // If Return confirmed the dialog, Execute would return true and the check at the end would
    // fail. Escape is what closes it.
    test::PressKey(d, Qt::Key_Return);  // the disabled default does nothing
    test::PressKey(d, Qt::Key_Escape);
  });
  std::string name = "My presets";
  std::vector<TPreset> chosen;
  EXPECT_FALSE(TFormPresetExport::Execute({}, name, chosen));
}

TEST(PresetDialogsShots, ImportReport) {
  test::TFormHost host;
  // "Texture only" is skipped, so Film Looks must be reported with 2 presets and not 3. Its word
  // "textures" is still expected among the ignored parts.
  const std::vector<TImportResult> results = {
      Result({{"Film Looks", {Preset("Velvia"), Preset("Portra", false, "Lightroom XMP", {"vignette", "lut"}),
                              Preset("Texture only", true, "Lightroom XMP", {"textures"})}},
              {"Portraits", {Preset("Soft"), Preset("Warm skin")}}},
             {"Film Looks/Broken.xmp: the entry's checksum does not match"})};
  test::TModalDriver driver;
  driver.Then([](QWidget* d) {
    const QImage shot = test::Shoot(d, "preset-import-report");
    // The report names every category, the skipped parts and the damaged entry.
    auto* report = qobject_cast<QPlainTextEdit*>(test::FindChildNamed(d, "report"));
    ASSERT_NE(report, nullptr);
    // Its text is drawn from the top of its box down.
    const QRectF box = test::Placed(report->viewport(), d);
    // The background colour is read one pixel in from the corner, and whatever differs from it
    // counts as ink. The text has to begin within 20 pixels of the top and span more than half the
    // box, which a blank or barely filled box would not do.
    const QRectF ink = test::InkBox(shot, box, test::PixelAt(shot, box.topLeft() + QPointF(1, 1)).rgba());
    EXPECT_LT(ink.top(), box.top() + 20) << test::Describe(ink);
    EXPECT_GT(ink.height(), box.height() * 0.5) << test::Describe(ink);
    const std::string text = report->toPlainText().toStdString();
    for (const char* word : {"Film Looks: 2", "Portraits: 2", "vignette", "textures", "Broken.xmp"})
      EXPECT_NE(text.find(word), std::string::npos) << word << " in\n" << text;
    test::ClickButton(d, "close");
  });
  TFormImportReport::Execute(results, StoredWhole(results));
}

TEST(PresetDialogsShots, PackDialog) {
  test::TFormHost host;
  // Three presets plus eight more give a list of eleven rows for the picture.
  std::vector<TPreset> presets = ThreePresets();
  for (const char* more : {"Golden hour", "Night city", "High key portrait", "Matte blues", "Forest greens",
                           "Harbour at dawn", "Street B&W", "Snow"}) {
    TPreset p;
    p.Category = TPresetCategory::pcCustom;
    p.Name = more;
    presets.push_back(p);
  }
  test::TModalDriver driver;
  driver.Then([](QWidget* d) {
    // Taken while the name is still valid, as the baseline for the comparison below. Only the area
    // of the error line is compared, so the test proves that the message was painted and not
    // merely set on the label.
    const QImage named = test::Shoot(d, "preset-pack-dialog");
    EXPECT_TRUE(test::FindChildNamed(d, "ok")->isEnabled());
    test::SetText(d, "name", "");
    const QImage unnamed = test::Shoot(d, "preset-pack-dialog-no-name");
    // Without a name the dialog says so where its error line is, and OK is off.
    QWidget* error = test::FindChildNamed(d, "error");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_FALSE(test::FindChildNamed(d, "ok")->isEnabled());
    const QRectF line(error->mapTo(d, QPoint(0, 0)), QSizeF(error->size()));
    EXPECT_FALSE(test::ChangedBox(named, unnamed, line).isEmpty());
    test::ClickButton(d, "cancel");
  });
  std::string name = "My presets";
  std::vector<TPreset> chosen;
  TFormPresetExport::Execute(presets, name, chosen);
}

}  // namespace
}  // namespace orvid
