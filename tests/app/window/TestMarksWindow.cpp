#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/UFormMain.h"
#include "app/ULibraryCatalog.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowHome.h"
#include "app/window/WindowMarks.h"
#include "controls/UMarkDots.h"
#include "controls/UStarRating.h"
#include "core/UCatalogDb.h"
#include "core/UDopFile.h"
#include "core/UPhotoFilter.h"
#include "core/ULocalizer.h"
#include "core/UVirtualCopy.h"
#include "core/UXmpFile.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/WindowPart.h"
#include "panels/ULibraryInfo.h"
#include "panels/UTagBox.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

std::int64_t IndexedRating(TFormMain& form, const std::string& file) {
  return form.Catalog()->Db()->QueryInt("SELECT rating FROM photos WHERE file = :file", {file});
}

// A window on a catalogue of the given photos (tiny JPEGs), shown, with the marks of every item
// of the strip loaded.
struct TMarksWindow {
  TWindowHome home;
  std::vector<std::string> photos;
  std::unique_ptr<TFormMain> form;

  explicit TMarksWindow(const std::vector<std::string>& names, const std::function<void(TMarksWindow&)>& before = {}) {
    const std::string jpeg = test::MakeJpeg(8, 6);
    for (const std::string& name : names) photos.push_back(home.Home().Photo(name, jpeg));
    if (before) before(*this);
    MakeCatalog("Trip", {PhotosFolder(home)});
    form = std::make_unique<TFormMain>();
    EXPECT_TRUE(test::ShowActive(form.get()));
    EXPECT_TRUE(test::Pump([&] {
      TPhotoMarks m;
      for (int i = 0; i < test::Part<TFilmstrip>(*form, "Filmstrip").Count(); ++i)
        if (!test::Part<TFilmstrip>(*form, "Filmstrip").MarksAt(i, m)) return false;
      return true;
    }));
  }
  TFilmstrip& Strip() const { return test::Part<TFilmstrip>(*form, "Filmstrip"); }
  // The user clicks star k (1..5) of an item of the strip.
  void ClickStar(int index, int k) const {
    const QRectF stars = Strip().StarsRect(index);
    test::Click(&Strip(), QPointF(stars.left() + (k - 1) * 14 + 7, stars.center().y()));
  }
  int StripRating(int index) const {
    TPhotoMarks m;
    Strip().MarksAt(index, m);
    return m.Rating;
  }
};

TEST(MarksWindow, StripMarksOfAPhotoNotShownReachItsSidecarsAndTheIndex) {
  TMarksWindow w({"a.jpg", "b.jpg", "c.jpg"});
  TFormMain& form = *w.form;
  ASSERT_EQ(form.PhotoPath(), w.photos[0]);
  ASSERT_NE(form.Catalog()->Db(), nullptr);
  const std::string b = w.photos[1];

  // The third star of the second photo: both sidecars at once, the index, the badge.
  w.ClickStar(1, 3);
  EXPECT_EQ(DopMarks(b).Rating, 3);
  EXPECT_EQ(XmpMarks(b).Rating, 3);
  EXPECT_EQ(IndexedRating(form, "b.jpg"), 3);
  EXPECT_EQ(w.StripRating(1), 3);
  EXPECT_EQ(form.PhotoPath(), w.photos[0]);  // the click did not select it
  EXPECT_EQ(form.MarksEditor().Marks().Rating, 0);

  // Colour and status go the same way; each action rewrites both files.
  form.StripMarkEdit(1, mfColor, mcRed);
  form.StripMarkEdit(1, mfStatus, rsRejected);
  const TPhotoMarks dop = DopMarks(b);
  EXPECT_EQ(dop.Rating, 3);
  EXPECT_EQ(dop.Color, mcRed);
  EXPECT_EQ(dop.Status, rsRejected);
  const TXmpMarks xmp = XmpMarks(b);
  EXPECT_TRUE(xmp.HasLabel);
  EXPECT_EQ(xmp.Color, mcRed);
  EXPECT_EQ(xmp.Rating, -1);  // rejected, as other programs write it
  // Values no enumeration holds change nothing.
  form.StripMarkEdit(1, mfColor, 99);
  form.StripMarkEdit(1, mfStatus, -1);
  EXPECT_TRUE(DopMarks(b).Equals(dop));
  // Clicking the star the photo has clears the rating.
  w.ClickStar(1, 3);
  EXPECT_EQ(DopMarks(b).Rating, 0);

  // With the preference off no ".xmp" is written and nothing is reported.
  AppSettings().Prefs().SetBool("library.writeXmp", false);
  form.SetStatus([] { return std::string("idle"); });
  w.ClickStar(2, 5);
  EXPECT_EQ(DopMarks(w.photos[2]).Rating, 5);
  EXPECT_FALSE(test::Exists(XmpPath(w.photos[2])));
  EXPECT_EQ(Status(form).find("xmp"), std::string::npos) << Status(form);
}

TEST(MarksWindow, PanelEditsOfTheShownPhotoAndTheTagSuggestions) {
  TMarksWindow w({"a.jpg", "b.jpg"});
  TFormMain& form = *w.form;
  TLibraryInfo& info = test::Part<TLibraryInfo>(form, "Info");
  const std::string a = w.photos[0];
  EXPECT_TRUE(info.Stars()->isEnabled());

  info.TagBox()->AddTags("Sea, boat");
  EXPECT_EQ(DopMarks(a).Tags, (std::vector<std::string>{"Sea", "boat"}));
  EXPECT_EQ(XmpMarks(a).Tags, (std::vector<std::string>{"Sea", "boat"}));
  EXPECT_EQ(form.MarksEditor().Marks().Tags, (std::vector<std::string>{"Sea", "boat"}));
  EXPECT_EQ(info.TagBox()->KnownTags(), (std::vector<std::string>{"boat", "Sea"}));
  // A star from the strip on the shown photo starts from what the panel shows.
  w.ClickStar(0, 4);
  EXPECT_EQ(DopMarks(a).Rating, 4);
  EXPECT_EQ(DopMarks(a).Tags, (std::vector<std::string>{"Sea", "boat"}));
  EXPECT_EQ(info.CurrentMarks().Rating, 4);

  // Notes are saved when their pause ends; equal marks are not written again.
  info.Notes()->setPlainText("first light");
  info.CommitNotes();
  EXPECT_EQ(DopMarks(a).Notes, "first light");
  test::SetFileTime(DopPath(a), test::k2024Seconds);  // any rewrite would show
  const std::int64_t old = FileTimeMs(DopPath(a));
  form.MarksEdited();
  EXPECT_EQ(FileTimeMs(DopPath(a)), old);

  // Another photo, then back: the marks come from the sidecars.
  w.Strip().SelectIndex(1, true);
  EXPECT_EQ(form.MarksEditor().Path(), w.photos[1]);
  EXPECT_TRUE(info.CurrentMarks().IsEmpty());
  w.Strip().SelectIndex(0, true);
  EXPECT_TRUE(info.CurrentMarks().Equals(DopMarks(a)));
}

TEST(MarksWindow, PendingTagAndNotesGoToThePhotoTheyWereTypedFor) {
  TMarksWindow w({"a.jpg", "b.jpg", "c.jpg"});
  TFormMain& form = *w.form;
  TLibraryInfo& info = test::Part<TLibraryInfo>(form, "Info");

  // A tag being typed when another photo is chosen (the focus stays in the field).
  info.TagBox()->Edit()->setFocus();
  test::TypeText(info.TagBox()->Edit(), "harbour");
  ASSERT_TRUE(info.TagBox()->Tags().empty());
  w.Strip().SelectIndex(1, true);
  EXPECT_EQ(DopMarks(w.photos[0]).Tags, std::vector<std::string>{"harbour"});
  EXPECT_FALSE(test::Exists(DopPath(w.photos[1])));
  EXPECT_TRUE(info.TagBox()->Edit()->text().isEmpty());
  EXPECT_TRUE(info.CurrentMarks().Tags.empty());

  // Notes within their pause.
  info.Notes()->setFocus();
  test::TypeText(info.Notes(), "for b");
  ASSERT_TRUE(info.NotesTimer()->isActive());
  w.Strip().SelectIndex(2, true);
  EXPECT_EQ(DopMarks(w.photos[1]).Notes, "for b");
  EXPECT_FALSE(test::Exists(DopPath(w.photos[2])));
  EXPECT_EQ(info.Notes()->toPlainText(), "");
  EXPECT_FALSE(info.NotesTimer()->isActive());
}

TEST(MarksWindow, AnotherProgramsXmpFieldsSurvive) {
  const std::string other =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:other=\"http://example.com/other/\" "
      "xmp:Rating=\"2\" xmp:CreatorTool=\"Other Tool 7\" other:Flag=\"kept\">"
      "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Dawn</rdf:li></rdf:Alt></dc:title>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>";
  TMarksWindow w({"a.jpg", "b.jpg"}, [&](TMarksWindow& m) {
    test::WriteFile(XmpPath(m.photos[0]), other);
  });
  TFormMain& form = *w.form;
  const std::string a = w.photos[0];
  // Its rating was taken over on loading, and indexed.
  EXPECT_EQ(form.MarksEditor().Marks().Rating, 2);
  EXPECT_EQ(IndexedRating(form, "a.jpg"), 2);

  w.ClickStar(0, 5);
  const std::string xmp = test::ReadFile(XmpPath(a));
  for (const char* kept : {"Other Tool 7", "other:Flag", "kept", "Dawn", "http://example.com/other/"})
    EXPECT_NE(xmp.find(kept), std::string::npos) << kept << "\n" << xmp;
  EXPECT_EQ(XmpMarks(a).Rating, 5);
  EXPECT_EQ(DopMarks(a).Rating, 5);
  // The program's own write is not merged back as another program's.
  w.Strip().SelectIndex(1, true);
  w.Strip().SelectIndex(0, true);
  EXPECT_EQ(form.MarksEditor().Marks().Rating, 5);
}

TEST(MarksWindow, SidecarsThatCannotBeWritten) {
  TMarksWindow w({"a.jpg", "b.jpg", "c.jpg", "d.jpg"}, [](TMarksWindow& m) {
    // a: shown, of a newer format; b: not shown, of a newer format; c: its ".dop" is a folder;
    // d: an ".xmp" that is not one.
    test::WriteFile(DopPath(m.photos[0]), R"({"format": 2, "meta": {"rating": 1}})");
    test::WriteFile(DopPath(m.photos[1]), R"({"format": 2, "meta": {"rating": 2}})");
    ASSERT_EQ(::mkdir(DopPath(m.photos[2]).c_str(), 0700), 0);
    test::WriteFile(XmpPath(m.photos[3]), "not xml");
  });
  TFormMain& form = *w.form;
  const std::string newerBytes = test::ReadFile(DopPath(w.photos[0]));

  // The shown photo's marks are shown, not editable; its stars in the strip do nothing.
  EXPECT_TRUE(form.MarksEditor().ReadOnly());
  EXPECT_EQ(test::Part<TLibraryInfo>(form, "Info").CurrentMarks().Rating, 1);
  EXPECT_FALSE(test::Part<TLibraryInfo>(form, "Info").Stars()->isEnabled());
  form.SetStatus([] { return std::string("idle"); });
  w.ClickStar(0, 4);
  EXPECT_EQ(test::ReadFile(DopPath(w.photos[0])), newerBytes);
  EXPECT_FALSE(test::Exists(XmpPath(w.photos[0])));
  EXPECT_EQ(Status(form), "idle");

  // Photos not shown: both sidecars refused, the failure shown, the strip unchanged.
  for (int i : {1, 2}) {
    SCOPED_TRACE(i);
    const std::string id = w.photos[static_cast<std::size_t>(i)];
    const int before = w.StripRating(i);
    w.ClickStar(i, 4);
    EXPECT_EQ(Status(form).rfind("Could not save the photo data: ", 0), 0u) << Status(form);
    EXPECT_FALSE(test::Exists(XmpPath(id)));
    EXPECT_EQ(w.StripRating(i), before);
  }
  EXPECT_EQ(test::ReadFile(DopPath(w.photos[1])), R"({"format": 2, "meta": {"rating": 2}})");
  // The photo is named, not the sidecar, with the cause in the user's words.
  EXPECT_EQ(Status(form), "Could not save the photo data: “c.jpg”: A folder stands where a file is expected.");

  // An ".xmp" that cannot be read is left alone and reported; the ".dop" is written.
  w.ClickStar(3, 2);
  EXPECT_EQ(Status(form), "The existing .xmp file cannot be read: it was left unchanged");
  EXPECT_EQ(test::ReadFile(XmpPath(w.photos[3])), "not xml");
  EXPECT_EQ(DopMarks(w.photos[3]).Rating, 2);
  EXPECT_EQ(w.StripRating(3), 2);

  // The shown photo's failed save: the panel, like the strip, shows what is stored, and a later
  // change tries again.
  w.Strip().SelectIndex(2, true);
  ASSERT_FALSE(form.MarksEditor().ReadOnly());
  test::Part<TLibraryInfo>(form, "Info").TagBox()->AddTags("x");
  EXPECT_EQ(Status(form), "Could not save the photo data: “c.jpg”: A folder stands where a file is expected.");
  EXPECT_TRUE(form.MarksEditor().Marks().IsEmpty());
  EXPECT_TRUE(test::Part<TLibraryInfo>(form, "Info").CurrentMarks().Tags.empty());
  ASSERT_TRUE(std::filesystem::remove(DopPath(w.photos[2])));
  test::Part<TLibraryInfo>(form, "Info").TagBox()->AddTags("x");
  EXPECT_EQ(DopMarks(w.photos[2]).Tags, std::vector<std::string>{"x"});
  EXPECT_EQ(form.MarksEditor().Marks().Tags, std::vector<std::string>{"x"});
}

// A colour label the sidecars refuse (a folder stands where the ".dop" goes; a read-only folder
// refuses it the same way, but not to root): the info panel and the strip both show the label as
// stored, none, and the status names the photo, not the sidecar, with the cause in the user's
// language.
TEST(MarksWindow, AFailedSaveShowsWhatIsStoredEverywhere) {
  TMarksWindow w({"Aqua.jpg"}, [](TMarksWindow& m) { ASSERT_EQ(::mkdir(DopPath(m.photos[0]).c_str(), 0700), 0); });
  TFormMain& form = *w.form;
  ASSERT_EQ(form.PhotoPath(), w.photos[0]);
  // The user clicks the red dot of the info panel.
  test::Click(test::Part<TLibraryInfo>(form, "Info").Dots(), {26 * 1 + 13, 13});
  EXPECT_EQ(test::Part<TLibraryInfo>(form, "Info").CurrentMarks().Color, mcNone);
  EXPECT_EQ(test::Part<TLibraryInfo>(form, "Info").Dots()->Value(), mcNone);
  TPhotoMarks strip;
  ASSERT_TRUE(w.Strip().MarksAt(0, strip));
  EXPECT_EQ(strip.Color, mcNone);
  EXPECT_EQ(Status(form), "Could not save the photo data: “Aqua.jpg”: A folder stands where a file is expected.");
  // The same from the strip's label of the shown photo, and the message in the user's language.
  Localizer().SetLanguage(TAppLanguage::alGerman);
  form.StripMarkEdit(0, mfColor, mcGreen);
  EXPECT_EQ(test::Part<TLibraryInfo>(form, "Info").CurrentMarks().Color, mcNone);
  ASSERT_TRUE(w.Strip().MarksAt(0, strip));
  EXPECT_EQ(strip.Color, mcNone);
  const std::string german = Status(form);
  EXPECT_EQ(german, LocFormat("marks.saveFailed", LocFormat("error.onFile", "Aqua.jpg", LocText("cause.isFolder"))));
  Localizer().SetLanguage(TAppLanguage::alEnglish);
  EXPECT_NE(Status(form), german);
}

// A ".dop" the user made read-only is kept: the label shows as stored in the panel and the strip,
// no ".xmp" is made beside it, and the status says why in the user's words.
TEST(MarksWindow, AReadOnlySidecarIsKept) {
  TMarksWindow w({"Aqua.jpg"}, [](TMarksWindow& m) {
    TPhotoMarks red;
    red.Color = mcRed;
    WriteDopMarks(m.photos[0], red, 0);
    ASSERT_EQ(::chmod(DopPath(m.photos[0]).c_str(), 0444), 0);
  });
  TFormMain& form = *w.form;
  const std::string stored = test::ReadFile(DopPath(w.photos[0]));
  ASSERT_EQ(form.MarksEditor().Marks().Color, mcRed);
  // The user clicks the green dot of the info panel, then the strip's label.
  test::Click(test::Part<TLibraryInfo>(form, "Info").Dots(), {26 * 3 + 13, 13});
  EXPECT_EQ(Status(form),
            "Could not save the photo data: “Aqua.jpg”: Access is denied: you do not have permission for this file or "
            "folder.");
  form.StripMarkEdit(0, mfColor, mcAzure);
  EXPECT_EQ(test::Part<TLibraryInfo>(form, "Info").CurrentMarks().Color, mcRed);
  TPhotoMarks strip;
  ASSERT_TRUE(w.Strip().MarksAt(0, strip));
  EXPECT_EQ(strip.Color, mcRed);
  EXPECT_EQ(test::ReadFile(DopPath(w.photos[0])), stored);
  EXPECT_FALSE(test::Exists(XmpPath(w.photos[0])));
}

TEST(MarksWindow, VirtualCopiesShareThePhotosMarks) {
  TMarksWindow w({"a.jpg", "A.JPG"}, [](TMarksWindow& m) { CreateCopyDop(MakeKey(m.photos[0], 2), EmptyEditState()); });
  TFormMain& form = *w.form;
  TFilmstrip& strip = w.Strip();
  const std::string a = w.photos[0], copy = MakeKey(a, 2);
  // The strip lists "A.JPG", "a.jpg", "a.jpg|2" (byte order).
  int ia = -1, icopy = -1, iupper = -1;
  for (int i = 0; i < strip.Count(); ++i) {
    if (strip.PathAt(i) == a) ia = i;
    if (strip.PathAt(i) == copy) icopy = i;
    if (strip.PathAt(i) == w.photos[1]) iupper = i;
  }
  ASSERT_TRUE(ia >= 0 && icopy >= 0 && iupper >= 0);
  strip.SelectIndex(icopy, true);
  ASSERT_EQ(form.MarksEditor().Path(), copy);

  // A star on the photo reaches the shown copy's panel; the name that differs in case is another
  // photo.
  w.ClickStar(ia, 3);
  EXPECT_EQ(form.MarksEditor().Marks().Rating, 3);
  EXPECT_EQ(test::Part<TLibraryInfo>(form, "Info").CurrentMarks().Rating, 3);
  EXPECT_EQ(w.StripRating(icopy), 3);
  EXPECT_EQ(w.StripRating(iupper), 0);
  // An edit of the copy goes to the photo's sidecars and keeps the rating.
  test::Part<TLibraryInfo>(form, "Info").TagBox()->AddTags("twin");
  const TPhotoMarks onDisk = DopMarks(a);
  EXPECT_EQ(onDisk.Rating, 3);
  EXPECT_EQ(onDisk.Tags, std::vector<std::string>{"twin"});
  EXPECT_EQ(XmpMarks(copy).Tags, std::vector<std::string>{"twin"});
  EXPECT_TRUE(DopMarks(copy).Equals(onDisk));
  EXPECT_FALSE(test::Exists(DopPath(w.photos[1])));
  EXPECT_EQ(IndexedRating(form, "a.jpg"), 3);
  EXPECT_EQ(form.Catalog()->Db()->QueryInt("SELECT COUNT(*) FROM photos"), 1);
}

TEST(MarksWindow, RatingSortMovesTheStarredPhoto) {
  TMarksWindow w({"a.jpg", "b.jpg", "c.jpg"});
  TFormMain& form = *w.form;
  form.SortMenuPicked("rating");
  form.SortMenuPicked("down");
  ASSERT_TRUE(test::Pump([&] { return form.StripModel().FactsReady(); }));
  ASSERT_TRUE(test::Pump([&] {
    TPhotoMarks m;
    return w.Strip().MarksAt(2, m);
  }));
  const std::string last = w.Strip().PathAt(2);
  w.ClickStar(2, 5);
  EXPECT_EQ(w.Strip().PathAt(0), last);
}

// A RAW and a JPEG of one name share their ".xmp": a mark given to either shows on both at once,
// in the strip, the info panel, the index, the filter and what a sync's filter reads, and both
// keep their own notes and statuses. Pictures of the strip after each change.
TEST(MarksWindow, ARawJpegPairShowsItsSharedMarksOnBoth) {
  TMarksWindow w({"IMG_0001.dng", "IMG_0001.jpg", "IMG_0002.jpg"}, [](TMarksWindow& self) {
    test::TDngOptions dng;
    dng.width = 96;
    dng.height = 64;
    test::WriteFile(self.photos[0], test::BuildDng(dng));
  });
  TFormMain& form = *w.form;
  TLibraryInfo& info = test::Part<TLibraryInfo>(form, "Info");
  const std::string raw = w.photos[0], jpeg = w.photos[1];
  ASSERT_EQ(form.PhotoPath(), raw);
  ASSERT_TRUE(test::Pump([&] { return w.Strip().ThumbState(0) != tsNone && w.Strip().ThumbState(1) != tsNone; }));
  auto stripMarks = [&](int index) {
    TPhotoMarks m;
    EXPECT_TRUE(w.Strip().MarksAt(index, m)) << index;
    return m;
  };
  test::Shoot(&form, "marks-pair-0-none");

  // Two stars on the JPEG, which is not shown: the RAW shows them in the strip and the panel,
  // and keeps the notes being typed for it.
  info.Notes()->setPlainText("harbour at dawn");
  w.ClickStar(1, 2);
  EXPECT_EQ(DopMarks(raw).Notes, "harbour at dawn");
  EXPECT_EQ(info.CurrentMarks().Notes, "harbour at dawn");
  EXPECT_EQ(DopMarks(jpeg).Notes, "");
  EXPECT_EQ(w.StripRating(1), 2);
  EXPECT_EQ(w.StripRating(0), 2);
  EXPECT_EQ(info.CurrentMarks().Rating, 2);
  EXPECT_EQ(form.MarksEditor().Marks().Rating, 2);
  EXPECT_EQ(IndexedRating(form, "IMG_0001.dng"), 2);
  EXPECT_EQ(IndexedRating(form, "IMG_0001.jpg"), 2);
  test::Shoot(&form, "marks-pair-1-jpeg-2-stars");

  // Red on the RAW, through the panel: the JPEG shows it, its own status stays.
  form.StripMarkEdit(1, mfStatus, rsInProgress);
  form.StripMarkEdit(0, mfColor, mcRed);
  EXPECT_EQ(stripMarks(1).Color, mcRed);
  EXPECT_EQ(stripMarks(1).Status, rsInProgress);
  EXPECT_EQ(stripMarks(0).Status, rsUnset);
  EXPECT_EQ(DopMarks(jpeg).Color, mcRed);
  test::Shoot(&form, "marks-pair-2-raw-red");

  // At least two stars: both photos of the pair pass, with their marks, at once.
  TPhotoFilter filter;
  filter.MinRating = 2;
  form.FilterPanelChanged(filter, {});
  ASSERT_TRUE(test::Pump([&] { return form.StripModel().FactsReady(); }));
  EXPECT_EQ(form.StripModel().Shown(), (std::vector<std::string>{raw, jpeg}));
  EXPECT_EQ(test::Part<QLabel>(form, "LabelFolder").text(), "photos  \u2013  2 of 3 photos");
  // What a sync's filter reads from the files agrees.
  EXPECT_EQ(FilterPhotoPaths(w.photos, filter, {}), (std::vector<std::string>{raw, jpeg}));

  // Five stars and rejected on the JPEG: both keep to the filter, both show a rejection.
  w.ClickStar(1, 5);
  form.StripMarkEdit(1, mfStatus, rsRejected);
  EXPECT_EQ(stripMarks(0).Rating, 5);
  EXPECT_EQ(stripMarks(0).Status, rsRejected);
  EXPECT_EQ(info.CurrentMarks().Status, rsRejected);
  test::Shoot(&form, "marks-pair-3-jpeg-rejected");

  // One star on the RAW: the filter hides both at once.
  form.StripMarkEdit(0, mfStatus, rsUnset);
  form.StripMarkEdit(0, mfRating, 1);
  EXPECT_TRUE(form.StripModel().Shown().empty());
  EXPECT_TRUE(FilterPhotoPaths(w.photos, filter, {}).empty());
  form.FilterPanelChanged(TPhotoFilter(), {});
  ASSERT_EQ(w.Strip().Count(), 3);
  // The strip's list was made anew: its marks are read again.
  ASSERT_TRUE(test::Pump([&] {
    TPhotoMarks m;
    return w.Strip().MarksAt(0, m) && w.Strip().MarksAt(1, m);
  }));
  EXPECT_EQ(w.StripRating(0), 1);
  EXPECT_EQ(w.StripRating(1), 1);
  EXPECT_EQ(stripMarks(1).Status, rsUnset);
  EXPECT_EQ(IndexedRating(form, "IMG_0001.jpg"), 1);
  test::Shoot(&form, "marks-pair-4-raw-1-star");
}

}  // namespace
}  // namespace orvid
