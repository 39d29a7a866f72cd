/*
 * Checks how the info panel turns a photo's metadata and marks into text and editors. ShotLine
 * needs no panel and is tested on metadata built in memory or read from test files; the tests of
 * the panel itself dock one into a form through TPanelHost and drive it with clicks and typed
 * text. Marks go in through ShowMarks and come back from CurrentMarks, while OnMarksChanged is
 * counted, so a test sees both a value and how often it was reported. Notes are reported late, by
 * a timer, so those tests set its interval and pump events. The language is global, so a test that
 * changes it puts it back.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>

#include <cmath>
#include <limits>

#include "controls/UHistogramView.h"
#include "controls/UMarkDots.h"
#include "controls/UStarRating.h"
#include "controls/UStatusStrip.h"
#include "core/ULocalizer.h"
#include "decode/UExifTags.h"
#include "fixtures/LanguageScope.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/TempDir.h"
#include "panels/ULibraryInfo.h"
#include "panels/UMetadataView.h"
#include "panels/UTagBox.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// An empty balance adds no row, and an empty maker balance adds no maker section at all, so the
// arguments also decide how many sections there are: ("", "AUTO") gives two, ("Manual", "") gives
// one. Tests that measure the height of the metadata view rely on that.
TPhotoMetadata ShotMetadata(const std::string& exifBalance, const std::string& makerBalance) {
  TPhotoMetadata metadata;
  TMetaSection exif(mkExif, "EXIF");
  exif.Add("Focal Length", "50.0 mm");
  exif.Add("F Number", "f/2.8");
  exif.Add("ISO", "400");
  exif.Add("ISO", "800");  // only the first counts
  exif.Add("Exposure Time", "1/125");
  if (!exifBalance.empty()) exif.Add("White Balance", exifBalance);
  metadata.AddSection(std::move(exif));
  if (!makerBalance.empty()) {
    TMetaSection maker(mkMaker, "MAKER NOTE");
    maker.Add("White Balance", makerBalance);
    metadata.AddSection(std::move(maker));
  }
  return metadata;
}

// The maker note's balance wins over the EXIF one: "Auto" with "Daylight" shows "Daylight". Only a
// known word is respelled, as "AUTO" becomes "Auto"; "A" and "AUTO WB" stay as the camera wrote
// them.
TEST(LibraryInfoShotLine, JoinsTheShotValues) {
  const std::string dot = "   \xC2\xB7   ";
  const std::string base = "50.0 mm" + dot + "f/2.8" + dot + "ISO 400" + dot + "1/125";
  struct TCase {
    std::string Exif, Maker, Shown;
  } cases[] = {
      {"", "AUTO", "Auto"},           {"Manual", "", "Manual"},   {"Auto", "Daylight", "Daylight"},
      {"", "A", "A"},                 {"", "AUTO WB", "AUTO WB"}, {"", "", ""},
  };
  for (const TCase& c : cases) {
    // Without a balance the line must end at the exposure time, with neither a separator nor a
    // caption left over.
    const std::string expected = c.Shown.empty() ? base : base + dot + "White balance: " + c.Shown;
    EXPECT_EQ(TLibraryInfo::ShotLine(ShotMetadata(c.Exif, c.Maker)), expected) << c.Maker;
  }
  // Values that are missing take their separators with them, and rows the line has no use for,
  // such as "Make", do not get in: one usable row gives just "f/8.0".
  TPhotoMetadata sparse;
  TMetaSection exif(mkExif, "EXIF");
  exif.Add("Make", "Canon");
  exif.Add("F Number", "f/8.0");
  sparse.AddSection(std::move(exif));
  EXPECT_EQ(TLibraryInfo::ShotLine(sparse), "f/8.0");
  // Where the EXIF has no ISO the maker note's stands (a Nikon note's; 0 is none).
  TMetaSection onlyMaker(mkMaker, "MAKER NOTE");
  onlyMaker.Add("ISO", "100");
  TPhotoMetadata noExif;
  noExif.AddSection(std::move(onlyMaker));
  EXPECT_EQ(TLibraryInfo::ShotLine(noExif), "ISO 100");
  TMetaSection zeroMaker(mkMaker, "MAKER NOTE");
  zeroMaker.Add("ISO", "0");
  TPhotoMetadata zeroNote;
  zeroNote.AddSection(std::move(zeroMaker));
  EXPECT_EQ(TLibraryInfo::ShotLine(zeroNote), "");
}

// Members are built in the order they stand, so links exists before the constructor body fills it,
// and it is destroyed first, before the form. The handler captures this, so a host must stay where
// it was made and not be copied or moved.
struct TPanelHost {
  test::TFormHost host{QSize(360, 900)};
  TLibraryInfo* panel = new TLibraryInfo;
  int changes = 0;
  TPanelHost() {
    host.Dock(panel, TAlign::Client);
    links += panel->OnMarksChanged.Connect([this] { ++changes; });
  }
  TConnections links;
};

// Each field is given a value and the note has a line break, so that comparing the whole struct
// after a round trip through the editors shows any field that was lost or changed.
TPhotoMarks SomeMarks() {
  TPhotoMarks marks;
  marks.Rating = 3;
  marks.Color = mcGreen;
  marks.Status = rsApproval;
  marks.Tags = {"sea", "sun"};
  marks.Notes = "first line\nsecond";
  return marks;
}

// With no ShowMarks call yet the editors are disabled, the marks read back as None and the
// metadata view takes no height.
TEST(LibraryInfoScaled, StartsEmptyAndDisabled) {
  TPanelHost h;
  EXPECT_FALSE(h.panel->Stars()->isEnabled());
  EXPECT_FALSE(h.panel->Notes()->isEnabled());
  EXPECT_FALSE(h.panel->TagBox()->Active());
  EXPECT_EQ(h.panel->CurrentMarks(), TPhotoMarks::None());
  EXPECT_EQ(h.panel->Metadata()->height(), 0);
  EXPECT_EQ(h.panel->TagBox()->Placeholder(), QString::fromUtf8("Add a tag…"));
  // The children stack from the top in their order.
  const QWidget* order[] = {h.panel->NameLabel(), h.panel->Histogram(), h.panel->ShotLabel(), h.panel->Stars(),
                            h.panel->Dots(),      h.panel->Status(),    h.panel->TagBox(),    h.panel->Notes()};
  // Starts at 1 because each child is compared with the one before it; the index in the message
  // tells which pair is out of order.
  for (std::size_t i = 1; i < std::size(order); ++i) EXPECT_GT(order[i]->y(), order[i - 1]->y()) << i;
  EXPECT_EQ(h.panel->NameLabel()->y(), 12);
  EXPECT_EQ(h.panel->NameLabel()->x(), 12);
  EXPECT_EQ(h.panel->Histogram()->height(), 110);
}

// Filling the editors from code must not look like an edit by the user, or showing a photo would
// report its own marks back as a change.
TEST(LibraryInfoScaled, ShowMarksFillsTheEditorsAndReportsNothing) {
  TPanelHost h;
  h.panel->ShowMarks(SomeMarks(), true);
  EXPECT_EQ(h.changes, 0);
  EXPECT_EQ(h.panel->Stars()->Value(), 3);
  EXPECT_EQ(h.panel->Dots()->Value(), mcGreen);
  EXPECT_EQ(h.panel->Status()->Value(), rsApproval);
  EXPECT_EQ(h.panel->TagBox()->Tags(), (std::vector<std::string>{"sea", "sun"}));
  EXPECT_EQ(h.panel->CurrentMarks(), SomeMarks());
  EXPECT_TRUE(h.panel->TagBox()->Active());
  // A running timer here would report later, after the count above had already passed.
  EXPECT_FALSE(h.panel->NotesTimer()->isActive());
  // False as the second argument disables the editors again, and this call has to stay as silent
  // as the first.
  h.panel->ShowMarks(TPhotoMarks::None(), false);
  EXPECT_EQ(h.changes, 0);
  EXPECT_FALSE(h.panel->Dots()->isEnabled());
}

// The count is checked after each step, so an editor that reports twice or not at all is found at
// once and cannot be evened out by another.
TEST(LibraryInfoScaled, EveryEditorReportsThroughOnePath) {
  TPanelHost h;
  h.panel->ShowMarks(TPhotoMarks::None(), true);
  // Stars are 22 wide, so x = 22 * 3 + 11 = 77 is the middle of the fourth one and gives a rating
  // of 4.
  test::Click(h.panel->Stars(), {22 * 3 + 11, 11});
  EXPECT_EQ(h.changes, 1);
  // Dots are 26 wide: x = 26 * 1 + 13 = 39 hits the middle of the second one, which stands for
  // mcRed.
  test::Click(h.panel->Dots(), {26 * 1 + 13, 13});
  EXPECT_EQ(h.changes, 2);
  test::Click(h.panel->Status(), {13, 13});
  EXPECT_EQ(h.changes, 3);
  h.panel->TagBox()->AddTags("tree");
  EXPECT_EQ(h.changes, 4);
  // Read only once, at the end: a later edit must not have disturbed what an earlier editor holds.
  const TPhotoMarks marks = h.panel->CurrentMarks();
  EXPECT_EQ(marks.Rating, 4);
  EXPECT_EQ(marks.Color, mcRed);
  EXPECT_EQ(marks.Status, rsApproved);
  EXPECT_EQ(marks.Tags, (std::vector<std::string>{"tree"}));
}

// Typing starts the timer, and either its timeout or the loss of focus reports the edit and ends
// the wait. Whichever comes first must leave nothing for the other, which is why the count is
// checked again after each.
TEST(LibraryInfoScaled, ANotesEditIsReportedOnceAfterTheDelayOrOnLeaving) {
  TPanelHost h;
  h.panel->ShowMarks(SomeMarks(), true);
  EXPECT_EQ(h.panel->NotesTimer()->interval(), 800);
  // Typing never waits on a slow machine: the delay is long while typing, then made short.
  h.panel->NotesTimer()->setInterval(60000);
  QPlainTextEdit* notes = h.panel->Notes();
  notes->setFocus();
  test::PumpEvents();
  test::TypeText(notes, "ab");
  EXPECT_EQ(h.changes, 0);
  EXPECT_TRUE(h.panel->NotesTimer()->isActive());
  h.panel->NotesTimer()->setInterval(1);  // restarts it
  EXPECT_TRUE(test::Pump([&] { return h.changes > 0; }));
  // Gives a second, unwanted report the chance to arrive before the count is checked.
  test::PumpEvents();
  EXPECT_EQ(h.changes, 1);
  EXPECT_FALSE(h.panel->NotesTimer()->isActive());
  h.panel->FlushPending();  // nothing pending any more
  EXPECT_EQ(h.changes, 1);

  // Long again, so that the second report can come only from leaving the field and not from the
  // timer.
  h.panel->NotesTimer()->setInterval(60000);
  test::TypeText(notes, "c");
  h.panel->TagBox()->Edit()->setFocus();  // leaving the notes
  test::PumpEvents();
  EXPECT_EQ(h.changes, 2);
  EXPECT_FALSE(h.panel->NotesTimer()->isActive());
  notes->setFocus();
  test::PumpEvents();
  // The focus change alone is no edit: the count stays at 2 because no text was typed since the
  // last report.
  h.host.Form()->setFocus();  // entering and leaving without typing
  test::PumpEvents();
  EXPECT_EQ(h.changes, 2);
  // The cursor stands at the start after the text is set and keeps its place while the focus is
  // elsewhere, so "ab" and the later "c" end up together in front of the old text.
  EXPECT_EQ(h.panel->CurrentMarks().Notes, "abcfirst line\nsecond");
}

// Whoever shows another photo has to call FlushPending first. ShowMarks replaces the notes and
// stops the timer without reporting, so an edit still waiting at that point is gone.
TEST(LibraryInfoScaled, FlushPendingBeforeAnotherPhotoAndShowMarksDropsTheEdit) {
  TPanelHost h;
  h.panel->NotesTimer()->setInterval(60000);
  h.panel->ShowMarks(SomeMarks(), true);
  h.panel->Notes()->setFocus();
  test::PumpEvents();
  test::TypeText(h.panel->Notes(), "x");
  TPhotoMarks reported;
  // Reads the marks inside the handler, because that is when a receiver would store them: they
  // must still be those of the photo that was edited, with the typed "x".
  const TConnection reporting = h.panel->OnMarksChanged.Connect([&] { reported = h.panel->CurrentMarks(); });
  h.panel->FlushPending();
  EXPECT_EQ(h.changes, 1);
  EXPECT_EQ(reported.Notes, "xfirst line\nsecond");
  h.panel->ShowMarks(TPhotoMarks::None(), true);

  // The notes keep the focus through ShowMarks, so typing goes on without setting it again.
  test::TypeText(h.panel->Notes(), "y");
  EXPECT_TRUE(h.panel->NotesTimer()->isActive());
  h.panel->ShowMarks(SomeMarks(), true);  // without a flush the edit is dropped
  EXPECT_FALSE(h.panel->NotesTimer()->isActive());
  // Nothing is left to flush after the drop, so the count stays at the 1 of the first flush.
  h.panel->FlushPending();
  EXPECT_EQ(h.changes, 1);
}

TEST(LibraryInfoScaled, CurrentMarksNormalises) {
  TPanelHost h;
  h.panel->ShowMarks(TPhotoMarks::None(), true);
  // Windows line ends come back as a plain "\n", and the last one is kept, not trimmed.
  h.panel->Notes()->setPlainText("one\r\ntwo\r\n");
  // Blanks are trimmed at the ends and runs of them made one, so "  a  b " becomes "a b". "A B" is
  // then the same tag in another case and is dropped, the first spelling staying; the empty tag is
  // dropped too.
  h.panel->TagBox()->SetTags({"  a  b ", "A B", ""});
  const TPhotoMarks marks = h.panel->CurrentMarks();
  EXPECT_EQ(marks.Notes, "one\ntwo\n");
  EXPECT_EQ(marks.Tags, (std::vector<std::string>{"a b"}));
}

TEST(LibraryInfoScaled, ShowPhotoAndShowMetadata) {
  TPanelHost h;
  QImage photo(64, 48, QImage::Format_RGB32);
  photo.fill(QColor(200, 120, 40));
  h.panel->ShowPhoto("IMG_0001.CR2", photo);
  EXPECT_EQ(h.panel->NameLabel()->FullText(), "IMG_0001.CR2");
  EXPECT_EQ(h.panel->NameLabel()->toolTip(), "IMG_0001.CR2");
  EXPECT_TRUE(h.panel->Histogram()->HasData());
  // The same picture in a grey format gives no histogram, and the data of the call before must not
  // stay on show. The null image below is held to the same rule.
  h.panel->ShowPhoto("IMG_0001.CR2", photo.convertToFormat(QImage::Format_Grayscale8));
  EXPECT_FALSE(h.panel->Histogram()->HasData());
  h.panel->ShowPhoto("IMG_0002.CR2", QImage());
  EXPECT_FALSE(h.panel->Histogram()->HasData());

  const TPhotoMetadata metadata = ShotMetadata("", "AUTO");
  h.panel->ShowMetadata(&metadata);
  EXPECT_TRUE(h.panel->ShotLabel()->FullText().endsWith("Auto"));
  EXPECT_EQ(h.panel->ShotLabel()->toolTip(), h.panel->ShotLabel()->FullText());
  // Two sections, EXIF and maker note, both folded to a heading of 32 each: 64.
  EXPECT_EQ(h.panel->Metadata()->height(), 2 * 32);
  // Metadata without sections and no metadata at all are two states: the first shows a line of 28
  // saying there is none, while a null pointer clears the view to a height of 0.
  const TPhotoMetadata empty;
  h.panel->ShowMetadata(&empty);
  EXPECT_TRUE(h.panel->Metadata()->NoMetadata());
  EXPECT_EQ(h.panel->Metadata()->height(), 28);
  EXPECT_TRUE(h.panel->ShotLabel()->FullText().isEmpty());
  EXPECT_TRUE(h.panel->ShotLabel()->toolTip().isEmpty());
  h.panel->ShowMetadata(nullptr);
  EXPECT_EQ(h.panel->Metadata()->height(), 0);
  EXPECT_FALSE(h.panel->Metadata()->NoMetadata());
}

TEST(LibraryInfoScaled, ChildrenThatFitTheirContentKeepTheStackOrder) {
  TPanelHost h;
  h.panel->ShowMarks(TPhotoMarks::None(), true);
  const TPhotoMetadata metadata = ShotMetadata("Auto", "AUTO");
  h.panel->ShowMetadata(&metadata);
  // The first heading is 32 high, so y = 14 falls on the EXIF one.
  test::Click(h.panel->Metadata(), {100, 14});  // EXIF unfolded pushes the editors down
  h.panel->TagBox()->AddTags("a,b,c");         // the tag box grows by a row of chips
  EXPECT_GT(h.panel->TagBox()->height(), TTagBox::kEditHeight);
  const QWidget* order[] = {h.panel->ShotLabel(), h.panel->Metadata(), h.panel->Stars(), h.panel->TagBox(),
                            h.panel->Notes()};
  // Adds the height of the child before, since comparing tops alone would not notice a child that
  // grew over the next one.
  for (std::size_t i = 1; i < std::size(order); ++i)
    EXPECT_GE(order[i]->y(), order[i - 1]->y() + order[i - 1]->height()) << i;
}

TEST(LibraryInfoScaled, ApplyLanguageSetsTheTextsAgain) {
  TPanelHost h;
  // Finds a caption by its place, as the label whose bottom edge is 2 above the editor. If the gap
  // in the layout changes, no label matches and the empty string fails the comparison.
  auto captionOf = [&](QWidget* editor) {
    // The caption sits right above its editor.
    for (auto* label : h.panel->Content()->findChildren<QLabel*>())
      if (label->y() + label->height() + 2 == editor->y()) return label->text();
    return QString();
  };
  EXPECT_EQ(captionOf(h.panel->Stars()), "Rating");
  // The language is global, so it has to be back at English by the end of the test; the checks
  // between are EXPECTs, which go on after a failure and so cannot skip the reset.
  Localizer().SetLanguage(TAppLanguage::alGerman);
  h.panel->ApplyLanguage();
  EXPECT_EQ(captionOf(h.panel->Stars()), "Bewertung");
  EXPECT_EQ(captionOf(h.panel->Notes()), "Notizen");
  EXPECT_EQ(h.panel->TagBox()->Placeholder(), QString::fromUtf8("Stichwort hinzufügen…"));
  Localizer().SetLanguage(TAppLanguage::alEnglish);
  h.panel->ApplyLanguage();
  EXPECT_EQ(captionOf(h.panel->TagBox()), "Tags");
}

// The white balance at the end of the shot line says what it is and, where it is a word every
// camera has, says it in the user's language; the line follows a change of language.
TEST(LibraryInfoScaled, TheShotLinesWhiteBalanceIsNamedAndTranslated) {
  const std::string dot = "   \xC2\xB7   ";
  const std::string base = "50.0 mm" + dot + "f/2.8" + dot + "ISO 400" + dot + "1/125" + dot;
  // A known word is recognised whatever its case, as "CLOUDY" shows, and from the EXIF as well as
  // from the maker note. A text that only begins with a known word is left whole. French puts a
  // no-break space before the colon.
  struct TCase {
    TAppLanguage Language;
    std::string Exif, Maker, Shown;
  } cases[] = {
      {TAppLanguage::alFrench, "Manual", "", "Balance des blancs\u00a0: Manuelle"},
      {TAppLanguage::alFrench, "Auto", "", "Balance des blancs\u00a0: Automatique"},
      {TAppLanguage::alGerman, "Auto", "", "Weißabgleich: Automatisch"},
      {TAppLanguage::alGerman, "", "CLOUDY", "Weißabgleich: Bewölkt"},
      {TAppLanguage::alGerman, "", "Incandescent", "Weißabgleich: Glühlampe"},
      {TAppLanguage::alItalian, "", "Daylight", "Bilanciamento del bianco: Luce diurna"},
      {TAppLanguage::alGerman, "", "Auto (white priority)", "Weißabgleich: Auto (white priority)"},  // the camera's own
  };
  for (const TCase& c : cases) {
    const test::TLanguageScope speaking(c.Language);
    EXPECT_EQ(TLibraryInfo::ShotLine(ShotMetadata(c.Exif, c.Maker)), base + c.Shown) << c.Exif << c.Maker;
  }
  TPanelHost h;
  const TPhotoMetadata metadata = ShotMetadata("Manual", "");
  h.panel->ShowMetadata(&metadata);
  EXPECT_EQ(h.panel->ShotLabel()->FullText().toStdString(), base + "White balance: Manual");
  {
    // The panel has to build the line again from the metadata it was shown, as ShowMetadata is not
    // called a second time. Once the scope ends the language is back, and the next ApplyLanguage
    // returns the label to English.
    const test::TLanguageScope speaking(TAppLanguage::alFrench);
    h.panel->ApplyLanguage();
    EXPECT_EQ(h.panel->ShotLabel()->FullText().toStdString(), base + "Balance des blancs\u00a0: Manuelle");
  }
  h.panel->ApplyLanguage();
  EXPECT_EQ(h.panel->ShotLabel()->FullText().toStdString(), base + "White balance: Manual");
}

// The white balance the camera wrote into its maker note ends the shot line of a real JPEG of
// each maker whose note names it, in the user's language: a Nikon note without a header of its
// own (an older Coolpix) as well as Canon's and Fujifilm's.
TEST(LibraryInfoScaled, TheShotLineOfARealCameraJpegNamesItsWhiteBalance) {
  const std::string data = std::string(ORVID_TEST_DATA) + "/metadata/";
  for (const char* name : {"Canon.jpg", "FujiFilm.jpg", "Nikon.jpg"}) {
    const TPhotoMetadata metadata = ReadPhotoMetadata(data + name);
    // The file is read once for all three languages, so the translation has to happen when the
    // line is made and not when the metadata is read.
    const std::pair<TAppLanguage, std::string> spoken[] = {{TAppLanguage::alEnglish, "White balance: Auto"},
                                                           {TAppLanguage::alGerman, "Weißabgleich: Automatisch"},
                                                           {TAppLanguage::alFrench, "Balance des blancs\u00a0: Automatique"}};
    for (const auto& [language, balance] : spoken) {
      const test::TLanguageScope speaking(language);
      const std::string line = TLibraryInfo::ShotLine(metadata);
      // Only the end is compared, since the other values differ from camera to camera. The
      // separator is part of it, so the balance must be an item of its own and not the tail of a
      // longer one.
      EXPECT_TRUE(line.ends_with("   \xC2\xB7   " + balance)) << name << ": " << line;
    }
  }
}

// A Nikon D70 writes the ISO of its JPEGs into its maker note alone: the shot line takes it from
// there, in its place and in the user's language, as it takes the white balance.
TEST(LibraryInfoScaled, TheShotLineOfAD70JpegSaysTheIsoOfItsMakerNote) {
  test::TTempDir dir;
  const std::string d70 = dir.File("DSC_0001.JPG");
  test::WriteFile(d70, test::NikonD70Jpeg());
  const TPhotoMetadata metadata = ReadPhotoMetadata(d70);
  // If the EXIF had an ISO, the line below would come out right without the maker note ever being
  // asked.
  ASSERT_FALSE(metadata.Find(mkExif)->HasRow("ISO"));
  const std::string dot = "   \xC2\xB7   ";
  const std::pair<TAppLanguage, std::string> spoken[] = {
      {TAppLanguage::alEnglish, "White balance: Auto"},
      {TAppLanguage::alGerman, "Weißabgleich: Automatisch"},
      {TAppLanguage::alFrench, "Balance des blancs\u00a0: Automatique"}};
  for (const auto& [language, balance] : spoken) {
    const test::TLanguageScope speaking(language);
    // LocFormat is called inside the language scope, so the expected ISO is in the same language
    // as the line it is compared with.
    EXPECT_EQ(TLibraryInfo::ShotLine(metadata), "18 mm" + dot + "f/3.5" + dot +
                                                    LocFormat("photo.iso", std::int64_t{200}) + dot + "1/20 s" + dot +
                                                    balance);
  }
}

TEST(LibraryInfoScaled, ShowsTheMetadataOfARealPhoto) {
  TPanelHost h;
  const TPhotoMetadata metadata = ReadPhotoMetadata(std::string(ORVID_TEST_DATA) + "/metadata/Canon.jpg");
  h.panel->ShowMetadata(&metadata);
  const std::string dot = "   \xC2\xB7   ";
  EXPECT_EQ(h.panel->ShotLabel()->FullText().toStdString(),
            "34 mm" + dot + "f/14" + dot + "ISO 100" + dot + "4 s" + dot + "White balance: Auto");
  EXPECT_EQ(h.panel->Metadata()->Sections().size(), metadata.Sections().size());
  // Every section starts folded, at 32 for its heading, so the height follows from the number of
  // sections in the file.
  EXPECT_EQ(h.panel->Metadata()->height(), 32 * static_cast<int>(metadata.Sections().size()));
}

// Text left half typed, in the notes or in the tag field, must not be reported while the panel is
// torn down, when a receiver would ask a dying panel for its marks.
TEST(LibraryInfoScaled, DestroyedWhileTypingReportsNothing) {
  for (const bool inTags : {false, true}) {
    // Declared outside the inner block so that it outlives the host and can still be read after
    // everything is destroyed.
    int changes = 0;
    {
      TPanelHost h;
      const TConnection counting = h.panel->OnMarksChanged.Connect([&] { ++changes; });
      h.panel->ShowMarks(TPhotoMarks::None(), true);
      // The cast gives both branches of the conditional one pointer type, which it needs to
      // compile.
      QWidget* field = inTags ? static_cast<QWidget*>(h.panel->TagBox()->Edit()) : h.panel->Notes();
      field->setFocus();
      test::PumpEvents();
      test::TypeText(field, "half");
      // The pointer in the host dangles from here on, so nothing after this line may use the
      // panel.
      delete h.panel;
      test::PumpEvents();
    }
    EXPECT_EQ(changes, 0) << inTags;
  }
}

// A long file name or shot line is not cut: it wraps (a name without blanks anywhere), the
// label grows by its lines and pushes the rest down, and the hint holds it whole.
TEST(LibraryInfoScaled, ALongNameWrapsAndIsKeptWholeInTheHint) {
  TPanelHost h;
  // The layout with a name of one line, kept to show at the end that the label shrinks back and
  // the histogram returns to the same place.
  const double histogramTop = h.panel->Histogram()->y();
  const double oneLine = h.panel->NameLabel()->height();
  // One name has blanks to break at, the other has none and must break inside what looks like a
  // single word.
  for (const std::string& name : {std::string("A very long file name of a photo taken somewhere far away on a holiday.CR2"),
                                  std::string("IMG_20231105_153245_HDR_PANORAMA_FINAL_VERSION_FOR_PRINT.CR3")}) {
    SCOPED_TRACE(name);
    h.panel->ShowPhoto(name, QImage());
    test::PumpEvents();
    TWrappedLabel* label = h.panel->NameLabel();
    EXPECT_GT(label->LineCount(), 1);
    EXPECT_FALSE(label->text().contains(QString::fromUtf8("…")));
    // A line break may take the place of a blank, so both are removed on each side before
    // comparing; what is left shows that no letter was lost.
    EXPECT_EQ(label->text().remove('\n').remove(' '), QString::fromStdString(name).remove(' '));
    EXPECT_EQ(label->toolTip().toStdString(), name);
    EXPECT_GT(label->height(), oneLine);
    EXPECT_GE(h.panel->Histogram()->y(), label->y() + label->height()) << "the histogram moved down";
  }
  h.panel->ShowPhoto("IMG_0001.CR2", QImage());
  test::PumpEvents();
  EXPECT_EQ(h.panel->NameLabel()->LineCount(), 1);
  EXPECT_EQ(h.panel->NameLabel()->height(), oneLine);
  EXPECT_EQ(h.panel->Histogram()->y(), histogramTop);
}

// A shot line wider than the panel breaks between its items, never inside "1/80 s", and the
// separator is not left at the end of a line.
TEST(LibraryInfoScaled, ALongShotLineBreaksBetweenItsItems) {
  TPanelHost h;
  TPhotoMetadata metadata;
  TMetaSection exif(mkExif, "EXIF");
  exif.Add("Focal Length", "15.0 mm");
  exif.Add("F Number", "f/3.5");
  exif.Add("ISO", "12800", 12800);
  exif.Add("Exposure Time", "1/80 s");
  exif.Add("White Balance", "Cloudy daylight");
  metadata.AddSection(std::move(exif));
  h.panel->ShowMetadata(&metadata);
  test::PumpEvents();
  const TWrappedLabel* shot = h.panel->ShotLabel();
  // An assertion, because a line that fits would pass every check below without having been broken
  // at all.
  ASSERT_GT(shot->LineCount(), 1);
  const QString dot = QString::fromUtf8("   \xC2\xB7   ");
  // The unbroken text gives the items. Each piece found between the breaks must be one of them, so
  // a break inside "1/80 s" would leave a piece such as "1/80" that is not in the list.
  const QStringList items = shot->FullText().split(dot);
  for (const QString& line : shot->text().split('\n')) {
    EXPECT_FALSE(line.trimmed().endsWith(QString::fromUtf8("\xC2\xB7"))) << line.toStdString();
    EXPECT_FALSE(line.trimmed().startsWith(QString::fromUtf8("\xC2\xB7"))) << line.toStdString();
    for (const QString& part : line.split(dot)) EXPECT_TRUE(items.contains(part)) << part.toStdString();
  }
  // Putting a separator back at each break must give the full text, so a break replaces exactly
  // one separator and nothing else.
  EXPECT_EQ(shot->text().split('\n').join(dot), shot->FullText());
}

// The shot line writes ISO as the status bar does; a facts file without sections says whether
// it has none or they cannot be read.
TEST(LibraryInfoScaled, IsoAsTheStatusBarWritesItAndUnreadableFacts) {
  TPanelHost h;
  TPhotoMetadata metadata;
  TMetaSection exif(mkExif, "EXIF");
  exif.Add("ISO", "400", 400);
  exif.Add("Exposure Time", "1/60 s", 1.0 / 60);
  metadata.AddSection(std::move(exif));
  h.panel->ShowMetadata(&metadata);
  EXPECT_EQ(h.panel->ShotLabel()->FullText().toStdString(),
            LocFormat("photo.iso", std::int64_t{400}) + "   \xC2\xB7   1/60 s");
  // Checked against plain text as well, since the comparison above takes its expected value from
  // LocFormat itself.
  EXPECT_TRUE(h.panel->ShotLabel()->FullText().startsWith("ISO 400"));
  // A speed of 0 is none, as in the status bar.
  TPhotoMetadata zero;
  TMetaSection zeroExif(mkExif, "EXIF");
  // The number 0 decides here, and only the ISO falls out; the aperture after it still stands.
  zeroExif.Add("ISO", "0", 0);
  zeroExif.Add("F Number", "f/0.6");
  zero.AddSection(std::move(zeroExif));
  EXPECT_EQ(TLibraryInfo::ShotLine(zero), "f/0.6");
  const TPhotoMetadata none;
  // True as the second argument says that the facts could not be read, and the view shows that
  // instead of "none". It holds for this call only: the next one, without it, goes back to
  // NoMetadata.
  h.panel->ShowMetadata(&none, true);
  EXPECT_TRUE(h.panel->Metadata()->Unreadable());
  h.panel->ShowMetadata(&none);
  EXPECT_TRUE(h.panel->Metadata()->NoMetadata());
  EXPECT_FALSE(h.panel->Metadata()->Unreadable());
}

// A time, aperture or focal length of 0 is none, as the status bar has it: the shot line leaves
// it out rather than showing "0 s".
TEST(LibraryInfoScaled, ValuesOfZeroAreLeftOutOfTheShotLine) {
  const std::string dot = "   \xC2\xB7   ";
  const std::string iso200 = LocFormat("photo.iso", std::int64_t{200});
  struct TCase {
    const char* what;
    double focal, aperture, time;  // NaN: a row of text only
    const char* timeText;
    std::string expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Zero and negative numbers are left out even though their text is there: time 0 with the text
  // "0 s" ends the line at the ISO. A row without a number is shown by its text, so the last case
  // gives the same line as "all there".
  const TCase cases[] = {
      {"time 0", 7, 4.5, 0, "0 s", "7 mm" + dot + "f/4.5" + dot + iso200},
      {"all there", 7, 4.5, 1.0 / 60, "1/60 s", "7 mm" + dot + "f/4.5" + dot + iso200 + dot + "1/60 s"},
      {"aperture and focal 0", 0, 0, 1.0 / 60, "1/60 s", iso200 + dot + "1/60 s"},
      {"negative time", 7, 4.5, -1, "-1 s", "7 mm" + dot + "f/4.5" + dot + iso200},
      {"text only", nan, nan, nan, "1/60 s", "7 mm" + dot + "f/4.5" + dot + iso200 + dot + "1/60 s"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TPhotoMetadata metadata;
    TMetaSection exif(mkExif, "EXIF");
    // The text is made from the number the way a reader would write it, 7 giving "7 mm" and 4.5
    // giving "f/4.5". A NaN cannot be formatted, so those rows get fixed text and still pass the
    // NaN on as their number.
    exif.Add("Focal Length", std::isnan(c.focal) ? "7 mm" : FormatDecimal(c.focal, 1) + " mm", c.focal);
    exif.Add("F Number", std::isnan(c.aperture) ? "f/4.5" : "f/" + FormatDecimal(c.aperture, 1), c.aperture);
    exif.Add("ISO", "200", 200);
    exif.Add("Exposure Time", c.timeText, c.time);
    metadata.AddSection(std::move(exif));
    EXPECT_EQ(TLibraryInfo::ShotLine(metadata), c.expected);
  }
}

}  // namespace
}  // namespace orvid
