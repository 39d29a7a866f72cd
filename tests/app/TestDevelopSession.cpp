// The develop session without a window: real sessions read from and written to real sidecars in a
// temporary folder, the real bindings on a bare develop panel and viewer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/TestApp.h"
#include "app/UDevelopSession.h"
#include "app/UEditAutosave.h"
#include "core/UAppLocalization.h"
#include "core/UBoundSession.h"
#include "core/UDopFile.h"
#include "core/UEditSession.h"
#include "core/UEditSessionCache.h"
#include "core/ULocalizer.h"
#include "develop/UToneCurve.h"
#include "develop/UWhiteBalance.h"
#include "fixtures/Names.h"
#include "fixtures/TempDir.h"
#include "panels/UDevelopBinding.h"
#include "panels/UDevelopBindings.h"
#include "panels/UDevelopPanel.h"
#include "panels/UGeometryBinding.h"
#include "render/ui/UImageViewer.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

using test::TTestApp;

// Makes one history step under the key "develop.edit.slider" and tells whether the session took
// it: a read-only session gives false. The undo and redo tests look for the text of this same key
// in the menu items.
bool SetExposure(TEditSession& session, double value) {
  return session.Apply("develop.edit.slider", {}, {TEditChange::Number("g.exposure", value)}, std::string());
}

// The menu texts in English, from the program's own table.
void English() {
  Localizer().SetTextProvider(&LanguageResourceText);
  Localizer().SetLanguage(TAppLanguage::alEnglish);
}

// Members are destroyed from the last to the first, so the session goes while the folder with its
// sidecars and the Qt application still stand. Keep `edit` last.
struct TSessionRig {
  TTestApp app;
  test::TTempDir dir;
  TDevelopSession edit{50};
};

TEST(DevelopSession, SessionIsReadOnceAndANewerSidecarIsNeverEdited) {
  TSessionRig rig;
  const std::string plain = rig.dir.File("a.jpg"), newer = rig.dir.File("b.jpg"), bound = rig.dir.File("c.jpg");
  // Format 2 is what makes this sidecar count as a newer one. Its session comes out read-only, yet
  // the stored exposure of 1.5 is still read into the state.
  test::WriteFile(DopPath(newer), R"({"format": 2, "edit": {"g.exposure": 1.5}})");

  const std::shared_ptr<TEditSession> first = rig.edit.SessionFor(plain);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->ReadOnly());
  EXPECT_EQ(rig.edit.SessionFor(plain), first) << "the second ask finds the cached session";
  EXPECT_EQ(rig.edit.CachedSession(plain), first);
  EXPECT_EQ(rig.edit.CachedSession(bound), nullptr) << "asking the cache reads nothing";

  const std::shared_ptr<TEditSession> other = rig.edit.SessionFor(newer);
  EXPECT_TRUE(other->ReadOnly());
  EXPECT_EQ(other->State()->Num("g.exposure", 0), 1.5) << "a newer sidecar is still shown";

  // The bound photo's session is the bound one, even after the cache let it go.
  rig.edit.Bind(bound, true);
  const std::shared_ptr<TEditSession> shown = rig.edit.SessionFor(bound);
  // `shown` keeps the first session alive, so a session read afresh would have another address.
  // The equality below therefore proves that the bound session itself is handed out, not an equal
  // copy read from disk.
  rig.edit.Sessions()->Remove(bound);
  EXPECT_EQ(rig.edit.SessionFor(bound), shown);
  EXPECT_EQ(rig.edit.BoundSession(), shown.get());
  EXPECT_TRUE(rig.edit.BoundWritable());
}

// A sidecar the user made read-only gives a read-only session; one locked or unlocked while its
// session waits in the cache is judged again when the photo is bound.
TEST(DevelopSession, AReadOnlySidecarGivesAReadOnlySession) {
  // Follows two photos through one lock swap. The first starts locked and the second writable;
  // both sessions are made under those permissions, and after the swap each photo must report the
  // opposite when it is bound again.
  TSessionRig rig;
  const std::string locked = rig.dir.File("a.jpg"), later = rig.dir.File("b.jpg");
  WriteDopEdit(locked, EmptyEditState()->Apply({TEditChange::Number("g.exposure", 1.5)}));
  WriteDopEdit(later, EmptyEditState()->Apply({TEditChange::Number("g.exposure", 0.5)}));
  ASSERT_EQ(::chmod(DopPath(locked).c_str(), 0444), 0);
  EXPECT_TRUE(rig.edit.SessionFor(locked)->ReadOnly());
  // This call also puts the session into the cache while its sidecar can still be written, which
  // sets up the later check that binding looks at the file again.
  EXPECT_FALSE(rig.edit.SessionFor(later)->ReadOnly());

  rig.edit.Bind(later, true);
  EXPECT_TRUE(rig.edit.BoundWritable());
  EXPECT_FALSE(rig.edit.BoundLocked());
  rig.edit.Bind(locked, true);
  EXPECT_FALSE(rig.edit.BoundWritable());
  EXPECT_TRUE(rig.edit.BoundLocked());
  // From here the permissions are the reverse of those under which the two sessions were made.
  // Neither session is removed from the cache, so only the new Bind can bring the changed answer.
  ASSERT_EQ(::chmod(DopPath(later).c_str(), 0444), 0);
  ASSERT_EQ(::chmod(DopPath(locked).c_str(), 0644), 0);
  rig.edit.Bind(later, true);
  EXPECT_TRUE(rig.edit.BoundLocked());
  EXPECT_FALSE(SetExposure(*rig.edit.BoundSession(), 2.0));
  rig.edit.Bind(locked, true);
  EXPECT_TRUE(rig.edit.BoundWritable());
  EXPECT_FALSE(rig.edit.BoundLocked());
}

// StateOf takes the state from a cached session if there is one, else from the sidecar, and must
// leave the cache as it found it. Each of the five photos stands for one source: a session, a good
// sidecar, a newer one, a broken one and no sidecar.
TEST(DevelopSession, StateOfAPhotoReadsNoSession) {
  TSessionRig rig;
  const std::string cached = rig.dir.File("a.jpg"), stored = rig.dir.File("b.jpg"), newer = rig.dir.File("c.jpg"),
                    spoiled = rig.dir.File("d.jpg"), none = rig.dir.File("e.jpg");
  WriteDopEdit(cached, EmptyEditState()->Apply({TEditChange::Number("g.exposure", 0.5)}));
  WriteDopEdit(stored, EmptyEditState()->Apply({TEditChange::Number("g.exposure", 0.25)}));
  test::WriteFile(DopPath(newer), R"({"format": 2, "edit": {"g.exposure": 1.5}})");
  test::WriteFile(DopPath(spoiled), "{ not json");
  // A session's pending edit wins over its sidecar.
  ASSERT_TRUE(SetExposure(*rig.edit.SessionFor(cached), 2.0));

  // An empty path gives null, while a photo without usable edits gives the empty state, so a
  // caller can tell "no photo" from "no edits".
  EXPECT_EQ(rig.edit.StateOf(std::string()), nullptr);
  // The sidecar on disk still says 0.5, so 2.0 can only have come from the session.
  EXPECT_DOUBLE_EQ(rig.edit.StateOf(cached)->Num("g.exposure", 0), 2.0);
  EXPECT_DOUBLE_EQ(rig.edit.StateOf(stored)->Num("g.exposure", 0), 0.25);
  // The newer sidecar is treated differently here than by SessionFor: a session shows its 1.5, but
  // StateOf gives the empty state, just as for a file that is not JSON or is not there.
  for (const std::string& empty : {newer, spoiled, none}) {
    SCOPED_TRACE(empty);
    const IEditState state = rig.edit.StateOf(empty);
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->SameAs(EmptyEditState()));
  }
  // The photo `cached` is left out because the test itself opened a session for it above.
  for (const std::string& id : {stored, newer, spoiled, none})
    EXPECT_EQ(rig.edit.CachedSession(id), nullptr) << id << " was read into a session";
}

TEST(DevelopSession, BindReadsTheSnapshotsAndShowsTheEdits) {
  TSessionRig rig;
  const std::string id = rig.dir.File("a.jpg");
  {
    // A scratch session that only serves to build a state with exposure 0.5. The sidecar gets the
    // snapshot alone, so that value is found through SnapshotState and not among the photo's own
    // edits.
    TEditSession saved(EmptyEditState(), 10);
    ASSERT_TRUE(SetExposure(saved, 0.5));
    WriteDopSnapshots(id, {MakeSnapshot("Warm", saved.State())});
  }
  // Switched on before binding, so that the check below sees Bind turn it off and not merely the
  // starting value.
  rig.edit.SetShowBefore(true);
  rig.edit.Bind(id, true);
  EXPECT_EQ(rig.edit.EditPath(), id);
  EXPECT_FALSE(rig.edit.ShowingBefore()) << "every photo starts with its edits shown";
  ASSERT_EQ(rig.edit.Snapshots().size(), 1u);
  EXPECT_EQ(rig.edit.Snapshots()[0].Name, "Warm");
  EXPECT_EQ(rig.edit.SnapshotState(0)->Num("g.exposure", 0), 0.5);
  // One past the end gives null instead of failing.
  EXPECT_EQ(rig.edit.SnapshotState(1), nullptr);

  // Not editable (the library): no session, no snapshots.
  rig.edit.Bind(id, false);
  EXPECT_EQ(rig.edit.BoundSession(), nullptr);
  EXPECT_TRUE(rig.edit.Snapshots().empty());
  EXPECT_FALSE(rig.edit.AddSnapshot("Other"));
}

TEST(DevelopSession, BindWritesThePendingEditsOfThePhotoBoundBefore) {
  TSessionRig rig;
  const std::string a = rig.dir.File("a.jpg"), b = rig.dir.File("b.jpg");
  rig.edit.Bind(a, true);
  ASSERT_TRUE(SetExposure(*rig.edit.BoundSession(), 0.75));
  // Edited() marks the write as pending. The test runs no event loop before it reads the sidecar
  // back, so it is the switch to photo b that has to write photo a's 0.75.
  rig.edit.Autosave()->Edited();
  ASSERT_TRUE(rig.edit.Autosave()->Pending());
  rig.edit.Bind(b, true);
  EXPECT_FALSE(rig.edit.Autosave()->Pending());
  IEditState state;
  ASSERT_EQ(ReadDopEdit(a, state), DopRead);
  EXPECT_EQ(state->Num("g.exposure", 0), 0.75);
}

TEST(DevelopSession, SnapshotsAreAddedRenamedDeletedAndSaved) {
  TSessionRig rig;
  const std::string id = rig.dir.File("a.jpg");
  rig.edit.Bind(id, true);
  TEditSession& session = *rig.edit.BoundSession();
  ASSERT_TRUE(SetExposure(session, 0.5));
  // The name is trimmed before it is stored and compared: "  One " is kept as "One", which is why
  // a plain "One" is refused two lines further on.
  ASSERT_TRUE(rig.edit.AddSnapshot("  One "));
  EXPECT_EQ(rig.edit.Snapshots().back().Name, "One");
  EXPECT_FALSE(rig.edit.AddSnapshot("One")) << "a name taken is refused";
  ASSERT_TRUE(SetExposure(session, 1.0));
  ASSERT_TRUE(rig.edit.AddSnapshot("Two"));
  ASSERT_TRUE(rig.edit.UpdateSnapshot(0));
  EXPECT_EQ(rig.edit.SnapshotState(0)->Num("g.exposure", 0), 1.0) << "update takes the state now";

  // One rename: `name` is what the caller believes stands at `index`, `renamed` the wanted name,
  // `done` the expected answer. Index and name must both match, so a list that changed in the
  // meantime cannot get the wrong entry renamed.
  struct TCase {
    const char* what;
    int index;
    const char* name;
    const char* renamed;
    bool done;
  };
  // The rows run in this order on one list. The first turns "Two" into "Second", so the second
  // row, still asking for "Two" at index 1, is refused, and the third has to use the new name.
  const TCase renames[] = {
      {"to a free name", 1, "Two", "Second", true},
      {"after the list changed under the dialog", 1, "Two", "Third", false},
      {"to the other's name", 1, "Second", "One", false},
      {"out of range", 2, "Second", "Third", false},
  };
  for (const TCase& c : renames) EXPECT_EQ(rig.edit.RenameSnapshot(c.index, c.name, c.renamed), c.done) << c.what;
  // Index 0 holds "One" at this point. Deleting checks the expected name in the same way as
  // renaming, so the mismatch removes nothing.
  EXPECT_FALSE(rig.edit.DeleteSnapshot(0, "Second")) << "another snapshot stands there";
  ASSERT_TRUE(rig.edit.DeleteSnapshot(0, "One"));

  ASSERT_TRUE(rig.edit.SaveSnapshots());
  std::vector<TNamedSnapshot> stored;
  ASSERT_EQ(ReadDopSnapshots(id, stored), DopRead);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Name, "Second");

  // A folder where the sidecar goes: the write fails and the list stays as it was in memory.
  fs::remove(DopPath(id));
  // The file has to be removed first, since a directory cannot be created where a regular file of
  // that name exists.
  fs::create_directories(DopPath(id));
  ASSERT_TRUE(rig.edit.AddSnapshot("Kept"));
  EXPECT_FALSE(rig.edit.SaveSnapshots());
  // The two are "Second", left from the saved list, and "Kept", which reached memory but not the
  // disk.
  EXPECT_EQ(rig.edit.Snapshots().size(), 2u);
}

TEST(DevelopSession, ReadOnlyOrFullListTakesNoSnapshot) {
  TSessionRig rig;
  const std::string newer = rig.dir.File("b.jpg"), full = rig.dir.File("c.jpg");
  test::WriteFile(DopPath(newer), R"({"format": 2, "edit": {"g.exposure": 1.5}, "snapshots": [{"name": "S"}]})");
  rig.edit.Bind(newer, true);
  // The snapshots of a newer sidecar are still listed. This also makes the refusals below
  // meaningful: index 0 exists and its name "S" is right, so only the read-only state can be the
  // cause.
  ASSERT_EQ(rig.edit.Snapshots().size(), 1u);
  EXPECT_FALSE(rig.edit.AddSnapshot("New"));
  EXPECT_FALSE(rig.edit.UpdateSnapshot(0));
  EXPECT_FALSE(rig.edit.RenameSnapshot(0, "S", "T"));
  EXPECT_FALSE(rig.edit.DeleteSnapshot(0, "S"));

  rig.edit.Bind(full, true);
  // The names are numbered because a name already taken would be refused before the limit is
  // reached. For the same reason the extra one below has a free name, so its refusal comes from
  // the full list.
  for (std::size_t n = 0; n < MaxSnapshots; ++n) ASSERT_TRUE(rig.edit.AddSnapshot(test::Numbered("S", static_cast<long long>(n))));
  EXPECT_FALSE(rig.edit.AddSnapshot("One more"));
}

TEST(DevelopSession, RestoringASnapshotIsOneUndoStep) {
  TSessionRig rig;
  English();
  rig.edit.Bind(rig.dir.File("a.jpg"), true);
  TEditSession& session = *rig.edit.BoundSession();
  ASSERT_TRUE(SetExposure(session, 0.5));
  ASSERT_TRUE(rig.edit.AddSnapshot("Half"));
  EXPECT_FALSE(rig.edit.RestoreSnapshot(0)) << "an equal snapshot adds no step";
  ASSERT_TRUE(SetExposure(session, 2.0));
  ASSERT_TRUE(rig.edit.RestoreSnapshot(0));
  EXPECT_EQ(session.State()->Num("g.exposure", 0), 0.5);
  const TDevelopSession::TUndoItem undo = rig.edit.UndoItem();
  EXPECT_TRUE(undo.Enabled);
  EXPECT_EQ(undo.Text, LocFormat("menu.undoNamed", TDevelopSession::StepText("history.edit.snapshot", {"Half"})));
  EXPECT_NE(undo.Text.find("Half"), std::string::npos) << undo.Text << ": the step names the snapshot";
  // The exposure goes 0.5, then 2.0, then back to 0.5 by the restore. A single undo must land on
  // 2.0; were the restore split into several steps or merged with the edit before it, another
  // value could appear.
  ASSERT_TRUE(session.Undo());
  EXPECT_EQ(session.State()->Num("g.exposure", 0), 2.0);
  EXPECT_FALSE(rig.edit.RestoreSnapshot(1));
}

TEST(DevelopSession, UndoAndRedoItemsFollowTheBoundSession) {
  TSessionRig rig;
  English();
  const std::string plain = rig.dir.File("a.jpg"), newer = rig.dir.File("b.jpg");
  EXPECT_EQ(rig.edit.UndoItem().Text, LocText("menu.undo")) << "nothing bound";
  EXPECT_FALSE(rig.edit.UndoItem().Enabled);
  rig.edit.Bind(plain, true);
  EXPECT_FALSE(rig.edit.UndoItem().Enabled);
  ASSERT_TRUE(SetExposure(*rig.edit.BoundSession(), 0.5));
  EXPECT_TRUE(rig.edit.UndoItem().Enabled);
  // The item's text is built from the key that the edit was applied with, so an unnamed "undo"
  // here would mean that the step lost its key.
  EXPECT_EQ(rig.edit.UndoItem().Text, LocFormat("menu.undoNamed", LocText("develop.edit.slider")));
  EXPECT_FALSE(rig.edit.RedoItem().Enabled);
  ASSERT_TRUE(rig.edit.BoundSession()->Undo());
  EXPECT_FALSE(rig.edit.UndoItem().Enabled);
  EXPECT_TRUE(rig.edit.RedoItem().Enabled);
  EXPECT_EQ(rig.edit.RedoItem().Text, LocFormat("menu.redoNamed", LocText("develop.edit.slider")));

  // A read-only session offers neither, even with steps of its own.
  test::WriteFile(DopPath(newer), R"({"format": 2, "edit": {"g.exposure": 1.5}})");
  rig.edit.Bind(newer, true);
  // The flag is lifted just long enough to put a real step into the history. With a step present,
  // the disabled item below must come from the read-only flag and not from an empty history.
  rig.edit.BoundSession()->SetReadOnly(false);
  ASSERT_TRUE(SetExposure(*rig.edit.BoundSession(), 0.25));
  rig.edit.BoundSession()->SetReadOnly(true);
  EXPECT_FALSE(rig.edit.UndoItem().Enabled);
  EXPECT_EQ(rig.edit.UndoItem().Text, LocText("menu.undo"));
}

TEST(DevelopSession, LookChangesQueueOneRebuildAndAnEditEndsTheBeforeView) {
  TSessionRig rig;
  TDevelopSession::TLookRequest request = rig.edit.LookChanged(false);
  EXPECT_TRUE(request.Post);
  EXPECT_TRUE(rig.edit.LookQueued());
  EXPECT_FALSE(rig.edit.LookChanged(true).Post) << "one rebuild for any number of changes";
  // These two calls stand in for the posted rebuild being run. Two changes came in before it, yet
  // the count of rebuilds ends at one.
  rig.edit.LookDequeued();
  rig.edit.LookRebuilt();
  EXPECT_FALSE(rig.edit.LookQueued());
  EXPECT_EQ(rig.edit.LookRebuilds(), 1);

  rig.edit.SetShowBefore(true);
  // The earlier rebuild is done, so this change queues a new one. It stays queued to the end of
  // the test, which is why the last LookChanged asks for no post.
  request = rig.edit.LookChanged(false);
  EXPECT_FALSE(request.BeforeEnded) << "a change that is no edit keeps the before view";
  EXPECT_TRUE(rig.edit.ShowingBefore());
  {
    // The photo's own data arriving is no edit either.
    const TDevelopSession::TArriving arriving(rig.edit);
    EXPECT_FALSE(rig.edit.LookChanged(true).BeforeEnded);
    EXPECT_TRUE(rig.edit.ShowingBefore());
  }
  // The same call as inside the scope above, but with the `arriving` guard gone it counts as an
  // edit and ends the before view.
  request = rig.edit.LookChanged(true);
  EXPECT_TRUE(request.BeforeEnded);
  EXPECT_FALSE(request.Post) << "the rebuild is queued already";
  EXPECT_FALSE(rig.edit.ShowingBefore());
}

TEST(DevelopSession, BeforeToggleAtMostOnceEveryQuarterSecond) {
  TSessionRig rig;
  std::int64_t now = 1000;
  // The clock reads `now` by reference, so the test moves time by changing the variable. Toggles
  // come at 1000 (taken), 1249 (refused), 1250 (taken) and 1350 (refused). The refusal at 1249
  // must not restart the wait, or 1250 would be refused too.
  rig.edit.SetBeforeClock([&now] { return now; });
  EXPECT_TRUE(rig.edit.AcceptBeforeToggle()) << "the first toggle";
  now += 249;
  EXPECT_FALSE(rig.edit.AcceptBeforeToggle()) << "a repeat of the held key";
  now += 1;
  EXPECT_TRUE(rig.edit.AcceptBeforeToggle()) << "250 ms after the last accepted one";
  now += 100;
  EXPECT_FALSE(rig.edit.AcceptBeforeToggle());
}

TEST(DevelopSession, ProbeLookIsBuiltAgainOnlyWhenTheEditsChange) {
  TSessionRig rig;
  const TWhiteBalanceInfo neutral = NeutralWhiteBalance();
  EXPECT_EQ(rig.edit.ProbeLook(100, 80, neutral), nullptr) << "nothing bound";
  const std::string id = rig.dir.File("a.jpg");
  rig.edit.Bind(id, true);
  ASSERT_TRUE(SetExposure(*rig.edit.BoundSession(), 0.5));
  const IDevelopLookRef first = rig.edit.ProbeLook(100, 80, neutral);
  ASSERT_NE(first, nullptr);
  // Compares identity, not content: with the same edits, size and white balance the very same look
  // object comes back.
  EXPECT_EQ(rig.edit.ProbeLook(100, 80, neutral), first);
  ASSERT_TRUE(SetExposure(*rig.edit.BoundSession(), 1.0));
  const IDevelopLookRef second = rig.edit.ProbeLook(100, 80, neutral);
  EXPECT_NE(second, first) << "the edits changed";
  // The photo and its edits are unchanged, but binding drops the kept look. `second` is still held
  // here, so a new look cannot happen to get its address.
  rig.edit.Bind(id, true);
  EXPECT_NE(rig.edit.ProbeLook(100, 80, neutral), second) << "bound again";
}

// The bindings never outlive the panel and viewer they were made on.
struct TBindingsRig {
  TTestApp app;
  test::TTempDir dir;
  TDevelopPanel panel;
  TImageViewer viewer;
  // Declared last and so destroyed first, while the panel and viewer that its bindings work on
  // still exist.
  TDevelopSession edit{50};
};

TEST(DevelopSession, CurveProbeAveragesThePixelsAroundTheSourcePoint) {
  TBindingsRig rig;
  rig.edit.MakeBindings(&rig.panel, &rig.viewer);
  // 4 x 3 pixels of an 8 x 6 photo; red counts the pixels row by row, green and blue stay.
  const std::shared_ptr<TLinearImage> image = TLinearImage::Create(4, 3, 8, 6);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      std::uint16_t* pixel = image->Row(y) + x * TLinearImage::WordsPerPixel;
      // Pixel (x, y) gets its row-by-row number times 4000, so a mean of red tells which pixels
      // were averaged. The largest, 11 * 4000 = 44000, still fits 16 bits.
      pixel[0] = static_cast<std::uint16_t>((x + 4 * y) * 4000);
      pixel[1] = 20000;
      pixel[2] = 10000;
    }
  double value = 0;
  EXPECT_FALSE(rig.edit.ProbeCurve(image, 1, 1, ccRed, value)) << "nothing bound";
  // A failed probe sets the value to -1 instead of leaving it alone.
  EXPECT_EQ(value, -1);
  rig.edit.Bind(rig.dir.File("a.jpg"), true);
  ASSERT_TRUE(SetExposure(*rig.edit.BoundSession(), 0.5));
  EXPECT_FALSE(rig.edit.ProbeCurve(nullptr, 1, 1, ccRed, value));

  // The expected red mean, through the look without the curve.
  const IDevelopLookRef look = rig.edit.ProbeLook(8, 6, rig.edit.DevelopBinding()->WhiteBalance());
  ASSERT_NE(look, nullptr);
  struct TCase {
    double X, Y;
    bool Inside;
    double MeanRed;  // in pixel steps of 4000
  };
  // Points are in photo units, twice the image's pixels. (4, 3) falls on pixel (2, 1), whose
  // neighbours span columns 1..3 and rows 0..2; their mean is 54 / 9 = 6 steps. (7.9, 5.9) falls
  // on pixel (3, 2), where only four of the nine pixels exist. The right and bottom edges are
  // already outside: x = 8 and y = 6 fail.
  const TCase cases[] = {
      {0.5, 0.5, true, (0 + 1 + 4 + 5) / 4.0},             // a corner: only the pixels inside count
      {7.9, 5.9, true, (6 + 7 + 10 + 11) / 4.0},           // the far corner, scaled down to the image
      {4, 3, true, (1 + 2 + 3 + 5 + 6 + 7 + 9 + 10 + 11) / 9.0},  // all nine
      {-0.1, 1, false, 0}, {8, 1, false, 0}, {1, 6, false, 0},   // outside the photo
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.X << ", " << c.Y);
    // Reset for each case, so that a -1 left by an earlier failure cannot pass for this one's.
    value = 0;
    EXPECT_EQ(rig.edit.ProbeCurve(image, c.X, c.Y, ccRed, value), c.Inside);
    if (!c.Inside) {
      EXPECT_EQ(value, -1);
      continue;
    }
    float r = static_cast<float>(c.MeanRed * 4000 / 65535), g = 20000.0f / 65535, b = 10000.0f / 65535;
    // The look changes r, g and b in place. It is applied once to the mean, not to each pixel
    // before averaging, and at the point in photo units rather than image pixels; the probe has to
    // work in the same order to match.
    look->ProcessAt(static_cast<float>(c.X), static_cast<float>(c.Y), r, g, b, 1.0f);
    EXPECT_NEAR(value, CurveChannelValue(ccRed, r, g, b), 1e-6);
  }
}

TEST(DevelopSession, HistogramImageTellsOnlyAChange) {
  TSessionRig rig;
  // The session starts without an image, so setting null is no change.
  EXPECT_FALSE(rig.edit.SetHistogramImage(nullptr));
  const ILinearImage image = TLinearImage::Create(4, 3, 4, 3);
  EXPECT_TRUE(rig.edit.SetHistogramImage(image));
  EXPECT_FALSE(rig.edit.SetHistogramImage(image));
  EXPECT_EQ(rig.edit.HistogramImage(), image);
  EXPECT_TRUE(rig.edit.SetHistogramImage(nullptr));
}

TEST(DevelopSession, BindingsFollowTheBoundSessionUntilClose) {
  TBindingsRig rig;
  TDevelopPanel& panel = rig.panel;
  TImageViewer& viewer = rig.viewer;
  EXPECT_TRUE(rig.edit.Bindings().empty());
  EXPECT_EQ(rig.edit.DevelopBinding(), nullptr);
  rig.edit.MakeBindings(&panel, &viewer);
  // Taken before any photo is bound: the same binding objects serve one photo after another, and
  // Bind only changes the session they point to. These plain pointers are not used after Close.
  const std::vector<IDevelopBinding*> all = rig.edit.Bindings();
  ASSERT_EQ(all.size(), 9u);
  EXPECT_EQ(all[0], static_cast<IDevelopBinding*>(rig.edit.DevelopBinding()));
  EXPECT_EQ(all[1], static_cast<IDevelopBinding*>(rig.edit.GeoBinding()));

  const std::string id = rig.dir.File("a.jpg");
  rig.edit.Bind(id, true);
  for (IDevelopBinding* binding : all) EXPECT_EQ(binding->Session(), rig.edit.BoundSession());
  rig.edit.Bind(id, false);
  for (IDevelopBinding* binding : all) EXPECT_EQ(binding->Session(), nullptr);

  rig.edit.Bind(id, true);
  rig.edit.Close();
  EXPECT_TRUE(rig.edit.Bindings().empty());
  EXPECT_EQ(rig.edit.Autosave(), nullptr);
  EXPECT_EQ(rig.edit.Sessions(), nullptr);
  EXPECT_EQ(rig.edit.BoundSession(), nullptr);
  EXPECT_EQ(rig.edit.EditPath(), "");
  // Close took the cache away, so there is nowhere to keep this session and the returned pointer
  // is what holds it.
  EXPECT_NE(rig.edit.SessionFor(id), nullptr) << "a session is still read, but no longer kept";
}

}  // namespace
}  // namespace orvid
