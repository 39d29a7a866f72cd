// The edits' autosave without a window: a real bound session over a real session cache, real
// sidecars in a temporary folder, Qt's real timer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/TestApp.h"
#include "app/UEditAutosave.h"
#include "core/UBoundSession.h"
#include "core/UDopFile.h"
#include "core/UEditSession.h"
#include "core/UEditSessionCache.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

using test::TTestApp;

// Runs the event loop until done() or the time is up.
bool Wait(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

double SavedExposure(const std::string& id) {
  IEditState state;
  if (ReadDopEdit(id, state) != DopRead || !state) return -99;
  return state->Num("g.exposure", 0);
}

bool SetExposure(TEditSession& session, double value) {
  return session.Apply("develop.edit.slider", {}, {TEditChange::Number("g.exposure", value)}, std::string());
}

struct TAutosaveRig {
  TTestApp app;
  test::TTempDir dir;
  TEditSessionCache cache{20};
  TBoundSession bound{cache};
  TEditAutosave autosave{bound, 50};
  std::vector<std::string> saved, failed;
  TConnections links;

  TAutosaveRig() {
    links += autosave.OnSaved.Connect([this](const std::string& id) { saved.push_back(id); });
    links += autosave.OnFailed.Connect([this](const TFailure& failure) { failed.push_back(failure.Message); });
  }
  // Binds a new session of the photo (its file need not exist) and returns it.
  std::shared_ptr<TEditSession> Bind(const std::string& id, bool readOnly = false) {
    auto session = std::make_shared<TEditSession>(EmptyEditState(), 200);
    session->SetReadOnly(readOnly);
    cache.Add(id, session);
    bound.Bind(id, session);
    return session;
  }
};

TEST(EditAutosave, BoundEditIsWrittenOnceAfterTheDelay) {
  TAutosaveRig rig;
  const std::string id = rig.dir.File("a.jpg");
  const std::shared_ptr<TEditSession> session = rig.Bind(id);
  ASSERT_TRUE(SetExposure(*session, 0.5));
  rig.autosave.Edited();
  ASSERT_TRUE(SetExposure(*session, 0.75));
  rig.autosave.Edited();
  EXPECT_TRUE(rig.autosave.Pending());
  EXPECT_EQ(rig.autosave.Writes(), 0) << "nothing is written before the delay";
  ASSERT_TRUE(Wait([&] { return !rig.autosave.Pending(); }, 5000));
  EXPECT_EQ(rig.autosave.Writes(), 1);
  EXPECT_EQ(SavedExposure(id), 0.75);
  EXPECT_FALSE(session->Modified());
  EXPECT_EQ(rig.saved, std::vector<std::string>{id});
  // Nothing pending: a flush writes nothing.
  EXPECT_FALSE(rig.autosave.Flush());
  EXPECT_EQ(rig.autosave.Writes(), 1);
}

TEST(EditAutosave, FlushWritesAtOnceAndEndsTheWait) {
  TAutosaveRig rig;
  const std::string id = rig.dir.File("a.jpg");
  const std::shared_ptr<TEditSession> session = rig.Bind(id);
  ASSERT_TRUE(SetExposure(*session, 1.25));
  rig.autosave.Edited();
  EXPECT_TRUE(rig.autosave.Flush());
  EXPECT_FALSE(rig.autosave.Pending());
  EXPECT_EQ(SavedExposure(id), 1.25);
  EXPECT_EQ(rig.autosave.Writes(), 1);
  // Nothing bound: nothing to write.
  rig.bound.Bind(std::string(), nullptr);
  EXPECT_FALSE(rig.autosave.Flush());
  EXPECT_EQ(rig.autosave.Writes(), 1);
}

TEST(EditAutosave, ReadOnlySessionIsNeverWritten) {
  TAutosaveRig rig;
  const std::string id = rig.dir.File("newer.jpg");
  const std::shared_ptr<TEditSession> session = rig.Bind(id, true);
  // A read-only session may refuse the step; it is never written either way.
  SetExposure(*session, 2);
  rig.autosave.Edited();
  EXPECT_FALSE(rig.autosave.Flush());
  EXPECT_EQ(rig.autosave.Writes(), 0);
  EXPECT_FALSE(fs::exists(DopPath(id)));
}

TEST(EditAutosave, FailedWriteKeepsTheEditsForTheNextTry) {
  TAutosaveRig rig;
  // A folder stands where the sidecar goes, so it cannot be written.
  const std::string id = rig.dir.File("a.jpg");
  fs::create_directories(DopPath(id));
  const std::shared_ptr<TEditSession> session = rig.Bind(id);
  ASSERT_TRUE(SetExposure(*session, 0.5));
  rig.autosave.Edited();
  EXPECT_FALSE(rig.autosave.Flush());
  ASSERT_EQ(rig.failed.size(), 1u);
  EXPECT_FALSE(rig.failed[0].empty());
  EXPECT_TRUE(session->Modified()) << "the edit is kept";
  EXPECT_EQ(rig.autosave.Writes(), 0);
  EXPECT_TRUE(rig.saved.empty());
  // Once the folder is gone the next flush writes it.
  fs::remove_all(DopPath(id));
  EXPECT_TRUE(rig.autosave.Flush());
  EXPECT_EQ(SavedExposure(id), 0.5);
  EXPECT_FALSE(session->Modified());
}

TEST(EditAutosave, PhotoNotBoundIsWrittenAtOnce) {
  TAutosaveRig rig;
  const std::string shown = rig.dir.File("shown.jpg"), other = rig.dir.File("other.jpg");
  const std::shared_ptr<TEditSession> bound = rig.Bind(shown);
  TEditSession session(EmptyEditState(), 200);
  ASSERT_TRUE(SetExposure(session, -1));
  EXPECT_TRUE(rig.autosave.Write(other, session));
  EXPECT_EQ(SavedExposure(other), -1);
  EXPECT_FALSE(session.Modified());
  EXPECT_EQ(rig.autosave.Writes(), 1);
  EXPECT_TRUE(rig.saved.empty()) << "only the bound photo's writes are told";
  EXPECT_FALSE(rig.autosave.Pending());
  // A failure is told and changes nothing.
  ASSERT_TRUE(SetExposure(session, -2));
  const std::string blocked = rig.dir.File("blocked.jpg");
  fs::create_directories(DopPath(blocked));
  EXPECT_FALSE(rig.autosave.Write(blocked, session));
  EXPECT_EQ(rig.failed.size(), 1u);
  EXPECT_TRUE(session.Modified());
}

}  // namespace
}  // namespace orvid
