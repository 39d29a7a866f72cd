#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/UFormMain.h"
#include "app/URenameElsewhere.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowHome.h"
#include "controls/UFilmstrip.h"
#include "core/UFileUtil.h"
#include "core/URenameRun.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/WindowPart.h"
#include "uikit/UiKit.h"

namespace orvid {

// A batch rename that another computer, "studio-pc", owns in the home's photos folder, written by
// its own run (its note names that computer's boot and host): a.jpg (with its sidecar) and b.jpg go
// to d.jpg and c.jpg, stopped half way through the second phase (a's files under their passing
// names, b's under its new one). e.jpg is no part of it. The folder's catalogue, "Trip", is made
// for the window to open on.
struct TOtherComputerRun {
  std::string Folder, Note;
};

// While alive, runs are offered once their note has been still for `silent` (by this computer's
// watch), and a file under a passing name without a note goes back after a short watch.
class TQuickSilence {
 public:
  explicit TQuickSilence(std::chrono::milliseconds silent) {
    SetRunTiming({std::chrono::milliseconds(20), 10, silent});
  }
  ~TQuickSilence() { SetRunTiming({}); }
  TQuickSilence(const TQuickSilence&) = delete;
  TQuickSilence& operator=(const TQuickSilence&) = delete;
};

inline TOtherComputerRun PlantOtherComputerRun(const TWindowHome& home) {
  TOtherComputerRun run;
  run.Folder = PhotosFolder(home);
  const std::string a = home.Home().Photo("a.jpg", test::MakeJpeg(480, 320, 70, 120, 170));
  test::WriteFile(a + ".dop", "{}");
  const std::string b = home.Home().Photo("b.jpg", test::MakeJpeg(320, 480, 170, 110, 70));
  home.Home().Photo("e.jpg", test::MakeJpeg(480, 320, 90, 150, 90));
  const std::string mark = ".orvid-rename-0000BEEF";
  const std::string d = run.Folder + "/d.jpg", c = run.Folder + "/c.jpg";
  const std::vector<TRunFile> files = {
      {a, a + mark, d}, {a + ".dop", a + mark + ".dop", d + ".dop"}, {b, b + mark, c}};
  // The other computer's run, on a thread that sees its boot and host; its note stays when it
  // stops (as when that computer goes off).
  std::thread([&] {
    SetRenameIdentity(TRenameIdentity{"5a7d10c0-0ff1-4e55-9c3a-000000000001", "studio-pc"});
    TRunNotes notes;
    notes.Write(files, mark, {});
    for (const TRunFile& f : files) std::filesystem::rename(f.Old, f.Passing);
    notes.Turn(TRunPhase::rhFinish);
    std::filesystem::rename(b + mark, c);
  }).join();
  run.Note = run.Folder + "/" + mark + ".note";
  MakeCatalog("Trip", {run.Folder});
  return run;
}

// a.jpg, b.jpg, and b's file left under a passing name with no note, b.jpg being another file now.
inline TOtherComputerRun PlantNameTaken(const TWindowHome& home) {
  TOtherComputerRun run;
  run.Folder = PhotosFolder(home);
  home.Home().Photo("a.jpg", test::MakeJpeg(480, 320, 70, 120, 170));
  home.Home().Photo("b.jpg", test::MakeJpeg(400, 400, 120, 90, 160));
  home.Home().Photo("b.jpg.orvid-rename-00C0FFEE", test::MakeJpeg(480, 320, 170, 110, 70));
  MakeCatalog("Trip", {run.Folder});
  return run;
}

// The window has looked at the folder and lists it as the look found it: true once the strip
// lists `count` photos and, with `silent`, the run is offered.
inline bool SeenByTheWindow(TFormMain& form, const TOtherComputerRun& run, int count = 3, bool silent = false) {
  return test::Pump(
      [&] {
        const TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
        return form.StripModel().FolderPath() == run.Folder && !form.StripModel().Renames().Empty() &&
               strip.Count() == count && (!silent || form.StripModel().Renames().Silent() != nullptr);
      },
      20000);
}

}  // namespace orvid
