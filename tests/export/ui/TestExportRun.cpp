#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/QueueWait.h"
#include "controls/foundation/UQtMainQueue.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UShell.h"
#include "controls/foundation/UTextMeasure.h"
#include "core/ULocalizer.h"
#include "core/ULog.h"
#include "core/UMainQueue.h"
#include "core/UVirtualCopy.h"
#include "export/UExporter.h"
#include "export/ui/UExportThread.h"
#include "export/ui/UFormExportRun.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

std::string Key(char name) { return std::string("/photos/") + name + ".dng"; }

std::vector<std::string> Keys(int count) {
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) keys.push_back(Key(static_cast<char>('a' + i)));
  return keys;
}

TExportOutcome Outcome(TExportOutcomeKind kind, const std::string& source, const std::string& target = "",
                       const std::string& message = "", int files = 1, int overLimit = 0) {
  TExportOutcome o;
  o.Kind = kind;
  o.Source = source;
  o.Target = target;
  o.Message = message;
  o.Files = files;
  o.OverLimit = overLimit;
  return o;
}

TExportOutcome Done(const std::string& key, const std::string& folder = "/out/") {
  return Outcome(okDone, key, folder + fs::path(key).stem().string() + ".jpg");
}

// Waits for what a worker does; generous, since a loaded machine under the sanitizers is slow,
// and over as soon as it holds.
bool Until(const std::function<bool()>& done) { return test::Pump(done, 60000); }

std::string Text(const QLabel* label) { return StdStr(label->text()); }

// The keys the stand-in exporter was given, from any thread.
class TTried {
 public:
  void Add(const std::string& key) {
    std::lock_guard<std::mutex> g(lock_);
    keys_.push_back(key);
  }
  std::vector<std::string> Keys() const {
    std::lock_guard<std::mutex> g(lock_);
    return keys_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> keys_;
};

// Every test has the real main-thread queue and a shell that only notes the folders it opens.
class ExportRun : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMainQueue(&queue_);
    SetShellOpener([this](const std::string& folder) {
      opened_.push_back(folder);
      return true;
    });
  }
  void TearDown() override {
    SetShellOpener({});
    SetMainQueue(nullptr);
  }
  // Real exports under the sanitizers on a busy machine take their time: the wait is long, and
  // ends as soon as the run does.
  static bool RunToEnd(TFormExportRun& form, int timeoutMs = 180000) {
    form.Start();
    return test::Pump([&] { return form.Finished(); }, timeoutMs);
  }

  TQtMainQueue queue_;
  std::vector<std::string> opened_;
};

// Cancel while the third of five photos is made: the photo ends cancelled, the last two are
// never tried, and the bar stays where it was.
TEST_F(ExportRun, CancelDuringTheThirdPhoto) {
  TTried tried;
  std::atomic<bool> inThird{false}, tokenSeen{false};
  TExportRunner runner;
  runner.Photo = [&](const std::string& key, int seq, int, const TExportSettings&, const TTextRasterizer&,
                     const TExportProgress& progress, const IRawCancelToken& token, const TSourceOfPhoto&) {
    tried.Add(key);
    if (seq != 3) return progress(1.0) ? Done(key) : Outcome(okCancelled, key);
    inThird = true;
    while (progress(0.5)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tokenSeen = token && token->GetCancelled();
    return Outcome(okCancelled, key, "", "Cancelled");
  };
  TFormExportRun form(nullptr, Keys(5), DefaultExportSettings(), runner);
  ASSERT_TRUE(test::ShowActive(&form));
  form.Start();
  ASSERT_TRUE(Until([&] { return inThird && form.FBar->value() == 500; }));
  EXPECT_EQ(Text(form.FTitle), "Photo 3 of 5");
  EXPECT_EQ(Text(form.FDetail), "c.dng");
  test::ClickButton(&form, "button");
  EXPECT_TRUE(form.Cancelling());
  EXPECT_FALSE(form.FButton->isEnabled());
  ASSERT_TRUE(Until([&] { return form.Finished(); }));
  EXPECT_EQ(tried.Keys(), (std::vector<std::string>{Key('a'), Key('b'), Key('c')}));
  EXPECT_TRUE(tokenSeen);
  const std::vector<TExportOutcome> outcomes = form.Thread()->Outcomes();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[2].Kind, okCancelled);
  EXPECT_EQ(Text(form.FTitle), "Export stopped");
  EXPECT_EQ(Text(form.FSummary), "Exported 2 photos");
  EXPECT_EQ(form.FBar->value(), 500);
  EXPECT_EQ(Text(form.FDetail), "");
  EXPECT_EQ(form.FButton->text(), "Close");
  EXPECT_TRUE(form.FButton->isEnabled());
}

// Cancel pressed after the worker ended but before any tick saw it: the run counts as stopped.
TEST_F(ExportRun, CancelAfterTheLastPhotoStillStops) {
  TManualMainQueue manual;
  SetMainQueue(&manual);
  TExportRunner runner;
  // The photos wait until the poll is stopped, or Start's own first tick could already see the end.
  std::atomic<bool> go{false};
  runner.Photo = [&go](const std::string& key, int, int, const TExportSettings&, const TTextRasterizer&,
                       const TExportProgress&, const IRawCancelToken&, const TSourceOfPhoto&) {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Done(key);
  };
  TFormExportRun form(nullptr, Keys(5), DefaultExportSettings(), runner);
  form.Start();
  form.FTimer->stop();
  go = true;
  ASSERT_TRUE(Until([&] { return form.Thread()->Finished(); }));
  EXPECT_FALSE(form.Finished());
  form.ButtonClick();
  form.TimerTick();
  EXPECT_TRUE(form.Finished());
  EXPECT_EQ(Text(form.FTitle), "Export stopped");
  EXPECT_EQ(Text(form.FSummary), "Exported 5 photos");
  EXPECT_EQ(form.FBar->value(), 0);
  // The worker's own wake-up comes late and changes nothing. It is queued just after the thread
  // says it has finished, so it may not be there yet.
  ASSERT_TRUE(test::WaitPending(manual, 1));
  EXPECT_EQ(manual.RunDue(), 1);
  EXPECT_EQ(Text(form.FTitle), "Export stopped");
  SetMainQueue(&queue_);
}

TEST_F(ExportRun, Summaries) {
  struct TCase {
    const char* name;
    int count;
    bool animated, openAtEnd;
    std::vector<TExportOutcome> outcomes;  // one per photo, or the animation's list
    std::string title, summary;
    bool openShown;
    std::vector<std::string> opened;
  };
  std::vector<TExportOutcome> nineFailures;
  std::string nineText = "Exported 0 photos\nFailed: 9";
  for (int i = 0; i < 9; ++i) {
    const char c = static_cast<char>('a' + i);
    nineFailures.push_back(
        Outcome(okFailed, Key(c), std::string("/out/") + c + ".jpg", "Broken " + std::to_string(i + 1)));
    nineText += std::string("\n“") + c + ".dng”: Broken " + std::to_string(i + 1);
  }
  TExportOutcome tripled = Outcome(okDone, Key('a'), "/out/x/a.jpg", "", 3, 1);
  TExportOutcome noFiles = Outcome(okDone, Key('d'), "/out/y/d.jpg", "", 0);
  // A failure that carries its cause and the file it is about is said in the user's words.
  TExportOutcome diskFull = Outcome(okFailed, Key('f'), "/out/f.jpg", "Cannot write: No space left on device");
  diskFull.Failure = {"/out/f.jpg", TErrorCause::System(ENOSPC), diskFull.Message};
  const TCase cases[] = {
      {"three scales, over the limit, skipped and failed", 7, false, false,
       {tripled, Done(Key('b')), Done(Key('c')), noFiles, Outcome(okSkipped, Key('e'), "/out/e.jpg"),
        diskFull, Outcome(okFailed, Key('g'), "", "Bad file")},
       "Export finished",
       "Exported 4 photos (6 files)\n1 file is heavier than the limit even at the lowest quality.\nSkipped: 1\n"
       "Failed: 2\n“f.jpg”: The disk is full.\n“g.dng”: Bad file",
       true, {}},
      {"nine failures are all named", 9, false, false, nineFailures, "Export finished", nineText, false, {}},
      {"all skipped opens nothing", 3, false, true,
       {Outcome(okSkipped, Key('a')), Outcome(okSkipped, Key('b')), Outcome(okSkipped, Key('c'))},
       "Export finished", "Exported 0 photos\nSkipped: 3", false, {}},
      {"the folder opens at the end", 2, false, true,
       {Outcome(okDone, Key('a'), "/out/a.jpg", "", 1, 1), Outcome(okDone, Key('b'), "/out/b.jpg", "", 1, 1)},
       "Export finished",
       "Exported 2 photos\n2 files are heavier than the limit even at the lowest quality.", true, {"/out/"}},
      {"animation of ten with two failed frames", 10, true, false,
       {Outcome(okDone, Key('a'), "/out/a.gif", "", 0), Outcome(okFailed, Key('c'), "", "Unreadable"),
        Outcome(okFailed, Key('f'), "", "Unreadable")},
       "Export finished", "Exported 8 photos\nFailed: 2\n“c.dng”: Unreadable\n“f.dng”: Unreadable", true, {}},
      {"one photo as a GIF is a plain run", 1, true, false,
       {Outcome(okDone, Key('a'), "/out/a.gif", "", 1)}, "Export finished", "Exported 1 photo", true, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    opened_.clear();
    TExportSettings settings = DefaultExportSettings();
    settings.OpenFolderAtEnd = c.openAtEnd;
    if (c.animated) {
      settings.Format = efGif;
      settings.GifAnimated = true;
    }
    std::atomic<int> photoCalls{0}, animationCalls{0};
    TExportRunner runner;
    runner.Photo = [&](const std::string&, int seq, int, const TExportSettings&, const TTextRasterizer&,
                       const TExportProgress&, const IRawCancelToken&, const TSourceOfPhoto&) {
      ++photoCalls;
      return c.outcomes.at(static_cast<std::size_t>(seq - 1));
    };
    runner.Animation = [&](const std::vector<std::string>& keys, const TExportSettings&, const TTextRasterizer&,
                           const TExportFrameProgress& progress, const IRawCancelToken&, const TSourceOfFrame&) {
      ++animationCalls;
      EXPECT_EQ(keys.size(), static_cast<std::size_t>(c.count));
      progress(static_cast<int>(keys.size()) - 1, 1.0);
      return c.outcomes;
    };
    const std::string logStart = test::ReadFile(LogFileName());
    TFormExportRun form(nullptr, Keys(c.count), settings, runner);
    ASSERT_TRUE(RunToEnd(form));
    EXPECT_EQ(Text(form.FTitle), c.title);
    EXPECT_EQ(Text(form.FSummary), c.summary);
    EXPECT_EQ(!form.FOpen->isHidden(), c.openShown);
    EXPECT_EQ(opened_, c.opened);
    EXPECT_EQ(form.FBar->value(), 1000);
    // The whole summary shows: the window grows below it when the text needs more room.
    const int summaryHeight = std::max(90, static_cast<int>(MeasureTextHeight(form.FSummary->text(), 428, 12)));
    EXPECT_EQ(form.FSummary->geometry(), QRect(16, 96, 428, summaryHeight));
    EXPECT_EQ(form.size(), QSize(460, 96 + summaryHeight + 8 + 54));
    EXPECT_EQ(form.FButton->parentWidget()->geometry().bottom(), form.height() - 1);
    const bool animationRun = c.animated && c.count > 1;
    EXPECT_EQ(animationCalls, animationRun ? 1 : 0);
    EXPECT_EQ(photoCalls, animationRun ? 0 : c.count);
    // Every failure is one ERROR line of the real log, listed or not.
    LogClose();
    const std::string log = test::ReadFile(LogFileName()).substr(logStart.size());
    std::size_t failures = 0;
    for (const TExportOutcome& o : c.outcomes) {
      if (o.Kind != okFailed) continue;
      ++failures;
      EXPECT_NE(log.find(" ERROR export: " + o.Source + " -> " + o.Target + ": " + o.Message + "\r\n"),
                std::string::npos)
          << log;
    }
    std::size_t lines = 0;
    for (std::size_t at = log.find(" ERROR export: "); at != std::string::npos; at = log.find(" ERROR export: ", at + 1))
      ++lines;
    EXPECT_EQ(lines, failures);
    // The open button shows the last done photo's folder.
    if (c.openShown) {
      opened_.clear();
      test::ClickButton(&form, "openFolder");
      ASSERT_EQ(opened_.size(), 1u);
      EXPECT_EQ(opened_[0].back(), '/');
    }
  }
}

// More failures than the summary has room for: it names those that fit, in order, and counts the
// rest in one line, in the user's language; the window stays on a small screen.
TEST_F(ExportRun, ManyFailuresNameThoseThatFitAndCountTheRest) {
  const int count = 80;
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) keys.push_back("/photos/2026-06-14 Harbour/DSC_" + std::to_string(1000 + i) + ".NEF");
  TExportRunner runner;
  runner.Photo = [&](const std::string& key, int, int, const TExportSettings&, const TTextRasterizer&,
                     const TExportProgress&, const IRawCancelToken&, const TSourceOfPhoto&) {
    return Outcome(okFailed, key, "/out/x.jpg", "Input/output error");
  };
  for (const TAppLanguage language : {TAppLanguage::alEnglish, TAppLanguage::alGerman}) {
    Localizer().SetLanguage(language);
    TFormExportRun form(nullptr, keys, DefaultExportSettings(), runner);
    ASSERT_TRUE(RunToEnd(form));
    const std::string summary = Text(form.FSummary);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at <= summary.size();) {
      const std::size_t end = std::min(summary.find('\n', at), summary.size());
      lines.push_back(summary.substr(at, end - at));
      at = end + 1;
    }
    ASSERT_GE(lines.size(), 4u) << summary;
    const std::size_t named = lines.size() - 3;  // done, failed, ..., the rest
    EXPECT_GE(named, 10u) << summary;
    for (std::size_t i = 0; i < named; ++i)
      EXPECT_EQ(lines[2 + i], (language == TAppLanguage::alEnglish ? "“DSC_" : "„DSC_") + std::to_string(1000 + i) +
                                  (language == TAppLanguage::alEnglish ? ".NEF”" : ".NEF“") + ": Input/output error")
          << i;
    const auto rest = static_cast<std::int64_t>(count - named);
    EXPECT_EQ(lines.back(), LocPlural("export.run.moreFailed", rest, rest));
    EXPECT_EQ(lines.back(), language == TAppLanguage::alEnglish ? "… and " + std::to_string(rest) + " more"
                                                                 : "… und " + std::to_string(rest) + " weitere");
    EXPECT_LE(form.height(), 96 + 400 + 8 + 54 + 20);
  }
  Localizer().SetLanguage(TAppLanguage::alEnglish);
}

TEST_F(ExportRun, TheFolderOfTheLastDonePhoto) {
  TExportRunner runner;
  const std::vector<TExportOutcome> outcomes = {Done(Key('a'), "/out/one/"), Done(Key('b'), "/out/two/"),
                                                Outcome(okFailed, Key('c'), "/out/three/c.jpg", "No")};
  runner.Photo = [&](const std::string&, int seq, int, const TExportSettings&, const TTextRasterizer&,
                     const TExportProgress&, const IRawCancelToken&, const TSourceOfPhoto&) { return outcomes.at(seq - 1); };
  TFormExportRun form(nullptr, Keys(3), DefaultExportSettings(), runner);
  ASSERT_TRUE(RunToEnd(form));
  EXPECT_EQ(form.OutputFolder(), "/out/two/");
  form.OpenFolderClick();
  EXPECT_EQ(opened_, (std::vector<std::string>{"/out/two/"}));
}

// The bar gives each photo an equal share and a photo's fraction never reaches past it.
TEST_F(ExportRun, BarStaysInsideThePhotosShare) {
  std::atomic<double> fraction{0};
  std::atomic<bool> release{false};
  TExportRunner runner;
  runner.Photo = [&](const std::string& key, int seq, int, const TExportSettings&, const TTextRasterizer&,
                     const TExportProgress& progress, const IRawCancelToken&, const TSourceOfPhoto&) {
    while (seq == 1 && !release) {
      progress(fraction.load());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Done(key);
  };
  TFormExportRun form(nullptr, Keys(2), DefaultExportSettings(), runner);
  form.Start();
  struct TStep {
    double fraction;
    int bar;
  };
  for (const TStep s : {TStep{0.25, 125}, TStep{7.5, 500}, TStep{-3, 0}, TStep{1.0, 500}}) {
    fraction = s.fraction;
    EXPECT_TRUE(Until([&] { return form.FBar->value() == s.bar; })) << s.fraction;
    EXPECT_EQ(Text(form.FTitle), "Photo 1 of 2");
  }
  release = true;
  ASSERT_TRUE(Until([&] { return form.Finished(); }));
  EXPECT_EQ(form.FBar->value(), 1000);
}

// The window's close command and Escape do nothing while the worker runs; afterwards they close.
TEST_F(ExportRun, CannotBeClosedDuringTheRun) {
  std::atomic<bool> release{false};
  TExportRunner runner;
  runner.Photo = [&](const std::string& key, int, int, const TExportSettings&, const TTextRasterizer&,
                     const TExportProgress& progress, const IRawCancelToken&, const TSourceOfPhoto&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Done(key);
  };
  TFormExportRun form(nullptr, Keys(1), DefaultExportSettings(), runner);
  ASSERT_TRUE(test::ShowActive(&form));
  form.Start();
  form.close();
  test::PressKey(&form, Qt::Key_Escape);
  test::PumpEvents();
  EXPECT_TRUE(form.isVisible());
  release = true;
  ASSERT_TRUE(Until([&] { return form.Finished(); }));
  test::PressKey(&form, Qt::Key_Escape);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Rejected);
}

// Run is modal, frees the window at its end, and with no photos does nothing at all.
TEST_F(ExportRun, RunShowsTheWindowModally) {
  std::atomic<int> calls{0};
  TExportRunner runner;
  runner.Photo = [&](const std::string& key, int, int, const TExportSettings&, const TTextRasterizer&,
                     const TExportProgress&, const IRawCancelToken&, const TSourceOfPhoto&) {
    ++calls;
    return Done(key);
  };
  TFormExportRun::Run({}, DefaultExportSettings(), runner);
  EXPECT_EQ(calls, 0);

  test::TModalDriver driver;
  QPointer<QWidget> seen;
  driver.Then([&](QWidget* modal) {
    seen = modal;
    auto* form = qobject_cast<TFormExportRun*>(modal);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), "Exporting");
    EXPECT_EQ(form->size(), QSize(460, 248));
    ASSERT_TRUE(Until([&] { return form->Finished(); }));
    test::ClickButton(form, "button");
  });
  TFormExportRun::Run(Keys(2), DefaultExportSettings(), runner);
  EXPECT_EQ(driver.Answered(), 1);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(seen.isNull());
}

// Destroying the window while the worker waits for watermark text on a main thread that does
// not serve it: the wait ends, the window goes within a second, and the request that runs late
// finds its state alive.
TEST_F(ExportRun, DestroyWhileTheWorkerWaitsForText) {
  TManualMainQueue manual;
  SetMainQueue(&manual);
  std::atomic<bool> answered{false};
  std::atomic<std::size_t> maskSize{99};
  TExportRunner runner;
  runner.Photo = [&](const std::string& key, int, int, const TExportSettings&, const TTextRasterizer& rasterize,
                     const TExportProgress&, const IRawCancelToken&, const TSourceOfPhoto&) {
    std::int32_t w = 5, h = 5;
    maskSize = rasterize("Orvid", "DejaVu Sans", false, false, 40, w, h).size();
    answered = true;
    return Outcome(okCancelled, key);
  };
  auto* form = new TFormExportRun(nullptr, Keys(3), DefaultExportSettings(), runner);
  form->Start();
  ASSERT_TRUE(Until([&] { return manual.PendingCount() == 1; }));
  EXPECT_FALSE(answered);
  const auto start = std::chrono::steady_clock::now();
  delete form;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(answered);
  EXPECT_EQ(maskSize, 0u);
  // The late text request and the worker's wake-up run against a window that is gone.
  EXPECT_EQ(manual.RunDue(), 2);
  SetMainQueue(&queue_);
}

// An exception out of the exporter ends the worker, not the program: what was done is shown.
TEST_F(ExportRun, ExporterExceptionKeepsTheOutcomes) {
  TExportRunner runner;
  runner.Photo = [&](const std::string& key, int seq, int, const TExportSettings&, const TTextRasterizer&,
                     const TExportProgress&, const IRawCancelToken&, const TSourceOfPhoto&) {
    if (seq == 2) throw std::runtime_error("no memory left");
    return Done(key);
  };
  TFormExportRun form(nullptr, Keys(3), DefaultExportSettings(), runner);
  ASSERT_TRUE(RunToEnd(form));
  EXPECT_EQ(Text(form.FSummary), "Exported 1 photo");
  LogClose();
  EXPECT_NE(test::ReadFile(LogFileName()).find("ERROR export: The export stopped: no memory left"), std::string::npos);
}

// Frame titles of an animation come from the frame progress.
TEST_F(ExportRun, AnimationShowsFrames) {
  std::atomic<bool> release{false};
  TExportRunner runner;
  runner.Animation = [&](const std::vector<std::string>& keys, const TExportSettings&, const TTextRasterizer&,
                         const TExportFrameProgress& progress, const IRawCancelToken&, const TSourceOfFrame&) {
    while (!release) {
      progress(2, 0.5);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::vector<TExportOutcome>{Outcome(okDone, keys[0], "/out/a.gif", "", 0)};
  };
  TExportSettings settings = DefaultExportSettings();
  settings.Format = efGif;
  settings.GifAnimated = true;
  TFormExportRun form(nullptr, Keys(4), settings, runner);
  form.Start();
  EXPECT_TRUE(Until([&] { return Text(form.FTitle) == "Frame 3 of 4"; }));
  EXPECT_EQ(Text(form.FDetail), "c.dng");
  EXPECT_EQ(form.FBar->value(), 625);
  release = true;
  ASSERT_TRUE(Until([&] { return form.Finished(); }));
  EXPECT_EQ(Text(form.FSummary), "Exported 4 photos");
}

double ColourDistance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// A real run: three RAW files developed by LibRaw, written as JPEG files with a text mark that
// the main thread drew for the worker.
TEST_F(ExportRun, RealRunStampsTheText) {
  test::TTempDir dir;
  std::vector<std::string> keys;
  for (int i = 0; i < 3; ++i) {
    test::TDngOptions dng;
    dng.width = 320;
    dng.height = 200;
    keys.push_back(dir.File("raw" + std::to_string(i) + ".dng"));
    test::WriteFile(keys.back(), test::BuildDng(dng));
  }
  TExportSettings settings = DefaultExportSettings();
  settings.Format = efJpeg;
  settings.Folder = xfSubfolder;
  settings.Subfolder = "marked";
  settings.Quality = 95;
  settings.Watermark.Enabled = true;
  settings.Watermark.Kind = wkText;
  settings.Watermark.Text = "ORVID";
  settings.Watermark.Bold = true;
  settings.Watermark.SizePct = 30;
  settings.Watermark.Opacity = 100;
  settings.Watermark.ColorRgb = 0xFF0000;
  settings.Watermark.Shadow = false;
  settings.Watermark.Place = wpCenter;
  TFormExportRun form(nullptr, keys, settings, DefaultExportRunner());
  ASSERT_TRUE(RunToEnd(form));
  ASSERT_EQ(Text(form.FSummary), "Exported 3 photos") << Text(form.FSummary);
  EXPECT_EQ(form.OutputFolder(), dir.File("marked/"));

  // The same photo without the mark, for comparison.
  TExportSettings plain = settings;
  plain.Watermark.Enabled = false;
  plain.Subfolder = "plain";
  const TExportOutcome reference = ExportPhoto(keys[0], 1, 1, plain, {}, {}, nullptr);
  ASSERT_EQ(reference.Kind, okDone) << reference.Message;
  const QImage base(QStr(reference.Target));
  ASSERT_FALSE(base.isNull());
  for (const std::string& key : keys) {
    const std::string file = dir.File("marked/" + fs::path(key).stem().string() + ".jpg");
    ASSERT_TRUE(fs::exists(file)) << file;
    const QImage marked(QStr(file));
    ASSERT_EQ(marked.size(), base.size());
    int redInMiddle = 0, changedInCorner = 0;
    for (int y = 0; y < marked.height(); ++y)
      for (int x = 0; x < marked.width(); ++x) {
        const QRgb m = marked.pixel(x, y), b = base.pixel(x, y);
        const bool middle = std::abs(x - marked.width() / 2) < 40 && std::abs(y - marked.height() / 2) < 15;
        const bool corner = x < 40 && y < 30;
        if (middle && qRed(m) > 200 && qGreen(m) < 90 && qBlue(m) < 90 && ColourDistance(m, b) > 120) ++redInMiddle;
        if (corner && ColourDistance(m, b) > 30) ++changedInCorner;
      }
    EXPECT_GT(redInMiddle, 300) << file;
    EXPECT_EQ(changedInCorner, 0) << file;
  }
}

// ---- Runs that develop the next photos while one is written ----

// Real DNGs of one grey each (0..255 as the sensor's share), written into `dir` under `names`.
std::vector<std::string> GreyDngs(const test::TTempDir& dir, const std::vector<std::string>& names,
                                  const std::vector<int>& greys) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < names.size(); ++i) {
    test::TDngOptions dng;
    dng.width = 96;
    dng.height = 64;
    dng.pixels.assign(static_cast<std::size_t>(dng.width) * dng.height,
                      static_cast<std::uint16_t>(greys[i] * 65535 / 255));
    keys.push_back(dir.File(names[i]));
    fs::create_directories(fs::path(keys.back()).parent_path());
    test::WriteFile(keys.back(), test::BuildDng(dng));
  }
  return keys;
}

std::vector<std::string> PartsIn(const std::string& folder) {
  std::vector<std::string> parts;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().find(".part") != std::string::npos) parts.push_back(entry.path().string());
  return parts;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

// The real exporter with develops the test holds back: each key's develop waits until the keys
// it waits for have been developed, or their photos written (Written), or a minute, noted as a
// miss: the run did not overlap.
class TOrderedDevelops {
 public:
  void After(const std::string& key, std::vector<std::string> first) { after_[key] = std::move(first); }
  TExportRunner Runner(int inFlight) {
    TExportRunner runner = DefaultExportRunner();
    runner.InFlight = inFlight;
    runner.Photo = [this, photo = runner.Photo](const std::string& key, int seq, int count,
                                               const TExportSettings& settings, const TTextRasterizer& rasterizer,
                                               const TExportProgress& progress, const IRawCancelToken& token,
                                               const TSourceOfPhoto& source) {
      TExportOutcome outcome = photo(key, seq, count, settings, rasterizer, progress, token, source);
      Note(Written(key));
      return outcome;
    };
    runner.Develop = [this](TPreparedSource prepared, const IRawCancelToken& token) {
      const std::string key = prepared.Key;
      {
        std::unique_lock<std::mutex> guard(lock_);
        const std::vector<std::string>& first = after_[key];
        if (!changed_.wait_for(guard, std::chrono::seconds(60), [&] {
              return std::all_of(first.begin(), first.end(), [&](const std::string& k) { return done_.count(k); });
            }))
          ++missed_;
      }
      TDevelopedSource source = DevelopSource(std::move(prepared), token);
      Note(key);
      return source;
    };
    return runner;
  }
  // What waits for a photo's export to end.
  static std::string Written(const std::string& key) { return "written " + key; }
  bool Developed(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    return done_.count(key) != 0;
  }
  bool WaitDeveloped(const std::string& key) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return done_.count(key) != 0; });
  }
  int Missed() {
    std::lock_guard<std::mutex> guard(lock_);
    return missed_;
  }
  // Lets the develops that wait for `what` go on.
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> guard(lock_);
    done_.insert(what);
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<std::string>> after_;
  std::set<std::string> done_;
  int missed_ = 0;
};

TExportSettings IntoOneFolder(const std::string& folder, TExportConflict rule) {
  TExportSettings s = DefaultExportSettings();
  s.Format = efJpeg;
  s.Quality = 95;
  s.Folder = xfCustom;
  s.CustomFolder = folder;
  s.Conflict = rule;
  return s;
}

// Three photos of one name into one folder, developed last to first: the names and the pictures
// under them follow the run's order under every conflict rule, as one after the other.
TEST_F(ExportRun, OverlappedPhotosOfOneNameKeepTheRunsOrder) {
  struct TCase {
    TExportConflict rule;
    std::vector<TExportOutcomeKind> kinds;
    std::vector<std::string> targets;  // of each outcome, in the folder
    std::map<std::string, int> pictures;  // file -> the photo whose picture it holds
  };
  const std::vector<TCase> cases = {
      {xcRename, {okDone, okDone, okDone}, {"a.jpg", "a (2).jpg", "a (3).jpg"}, {{"a.jpg", 0}, {"a (2).jpg", 1}, {"a (3).jpg", 2}}},
      {xcOverwrite, {okDone, okDone, okDone}, {"a.jpg", "a.jpg", "a.jpg"}, {{"a.jpg", 2}}},
      {xcSkip, {okDone, okSkipped, okSkipped}, {"a.jpg", "a.jpg", "a.jpg"}, {{"a.jpg", 0}}},
  };
  const std::vector<int> greys = {40, 200, 120};
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.rule));
    test::TTempDir dir;
    const std::vector<std::string> keys = GreyDngs(dir, {"p1/a.dng", "p2/a.dng", "p3/a.dng"}, greys);
    const std::string out = dir.File("out");
    TOrderedDevelops develops;
    // The second waits for the third, the third for the first photo's file: the run waits for
    // the second photo while the third is ready.
    develops.After(keys[2], {develops.Written(keys[0])});
    develops.After(keys[1], {keys[2]});
    TExportThread run(keys, IntoOneFolder(out, c.rule), develops.Runner(3));
    run.Start();
    run.WaitFor();
    EXPECT_EQ(develops.Missed(), 0) << "the photos were not developed ahead";
    const std::vector<TExportOutcome> outcomes = run.Outcomes();
    ASSERT_EQ(outcomes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(outcomes[i].Source, keys[i]);
      EXPECT_EQ(outcomes[i].Kind, c.kinds[i]) << outcomes[i].Message;
      EXPECT_EQ(outcomes[i].Target, out + "/" + c.targets[i]);
    }
    // Each file holds the very bytes of its photo exported alone.
    std::vector<std::string> expected;
    for (const auto& [file, photo] : c.pictures) {
      expected.push_back(file);
      const TExportOutcome alone = ExportPhoto(keys[static_cast<std::size_t>(photo)], 1, 1,
                                               IntoOneFolder(dir.File("alone" + std::to_string(photo)), xcRename), {},
                                               {}, nullptr);
      ASSERT_EQ(alone.Kind, okDone) << alone.Message;
      EXPECT_TRUE(test::ReadFile(out + "/" + file) == test::ReadFile(alone.Target)) << file;
    }
    EXPECT_EQ(FilesIn(out), expected);
  }
}

// Cancelled while the second of four photos is rendered and the third is developed ahead: the
// first photo's file stays, nothing of the others is left, not even a ".part".
TEST_F(ExportRun, CancelWhilePhotosAreDevelopedAheadLeavesOnlyFinishedFiles) {
  test::TTempDir dir;
  const std::vector<std::string> keys =
      GreyDngs(dir, {"in/a.dng", "in/b.dng", "in/c.dng", "in/d.dng"}, {40, 80, 120, 160});
  const std::string out = dir.File("out");
  TOrderedDevelops develops;
  TExportRunner runner = develops.Runner(3);
  TExportThread* worker = nullptr;
  std::atomic<bool> aheadAtCancel{false};
  const TExportRunner::TPhotoFn real = runner.Photo;
  runner.Photo = [&](const std::string& key, int seq, int count, const TExportSettings& settings,
                     const TTextRasterizer& rasterizer, const TExportProgress& progress,
                     const IRawCancelToken& token, const TSourceOfPhoto& source) {
    if (seq != 2) return real(key, seq, count, settings, rasterizer, progress, token, source);
    // Past the rows, on the run's own thread (pool threads report too, and must not wait here).
    const std::thread::id runThread = std::this_thread::get_id();
    const TExportProgress stopHalfway = [&, runThread](double fraction) {
      if (fraction >= 0.5 && std::this_thread::get_id() == runThread && !worker->IsCancelled()) {
        aheadAtCancel = develops.WaitDeveloped(keys[2]);
        worker->Cancel();
      }
      return progress(fraction);
    };
    return real(key, seq, count, settings, rasterizer, stopHalfway, token, source);
  };
  TExportThread run(keys, IntoOneFolder(out, xcRename), runner);
  worker = &run;
  run.Start();
  run.WaitFor();
  EXPECT_TRUE(aheadAtCancel) << "the third photo was not developed ahead";
  const std::vector<TExportOutcome> outcomes = run.Outcomes();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].Kind, okDone) << outcomes[0].Message;
  EXPECT_EQ(outcomes[1].Kind, okCancelled);
  EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"a.jpg"}));
  EXPECT_TRUE(PartsIn(out).empty());
}

// The bar follows the photo being written: the develops ahead of it never move it back.
TEST_F(ExportRun, ProgressOnlyRisesWhilePhotosAreDevelopedAhead) {
  test::TTempDir dir;
  const std::vector<std::string> keys =
      GreyDngs(dir, {"in/a.dng", "in/b.dng", "in/c.dng", "in/d.dng"}, {40, 80, 120, 160});
  TOrderedDevelops develops;
  // Each develop ends while the photo before is past its rows.
  for (std::size_t i = 1; i < keys.size(); ++i) develops.After(keys[i], {"midway " + keys[i - 1]});
  TExportRunner runner = develops.Runner(3);
  TExportThread* worker = nullptr;
  std::mutex lock;
  std::vector<double> seen;  // index + fraction of every snapshot
  const auto look = [&] {
    std::int32_t index = 0;
    double fraction = 0;
    bool finished = false;
    worker->Snapshot(index, fraction, finished);
    std::lock_guard<std::mutex> guard(lock);
    seen.push_back(index + std::clamp(fraction, 0.0, 1.0));
  };
  const TExportRunner::TPhotoFn real = runner.Photo;
  int aheadMidway = 0;
  runner.Photo = [&](const std::string& key, int seq, int count, const TExportSettings& settings,
                     const TTextRasterizer& rasterizer, const TExportProgress& progress,
                     const IRawCancelToken& token, const TSourceOfPhoto& source) {
    // Past the rows of each photo, on the run's own thread, the next one's develop ends ahead of
    // it, and the bar is looked at.
    const std::thread::id runThread = std::this_thread::get_id();
    bool waited = false;
    const TExportProgress midway = [&, runThread](double fraction) {
      const bool go = progress(fraction);
      if (fraction >= 0.5 && std::this_thread::get_id() == runThread && !waited && seq < count) {
        waited = true;
        develops.Note("midway " + key);
        if (develops.WaitDeveloped(keys[static_cast<std::size_t>(seq)])) ++aheadMidway;
        // The bar a while after the develop ended, while this photo is held here.
        for (int i = 0; i < 50; ++i) {
          look();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      return go;
    };
    return real(key, seq, count, settings, rasterizer, midway, token, source);
  };
  TExportThread run(keys, IntoOneFolder(dir.File("out"), xcRename), runner);
  worker = &run;
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    while (!stop) {
      look();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  run.Start();
  run.WaitFor();
  stop = true;
  poller.join();
  EXPECT_EQ(aheadMidway, 3);
  for (const TExportOutcome& o : run.Outcomes()) EXPECT_EQ(o.Kind, okDone) << o.Message;
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_FALSE(seen.empty());
  for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_GE(seen[i], seen[i - 1]) << "at look " << i;
}


// A run first clears what killed runs left in each folder it writes into (an animation: the
// folder of its first photo); another run's fresh ".part", look-alikes and other folders stay.
TEST_F(ExportRun, LeftoversOfKilledRunsGoFromTheFoldersWrittenInto) {
  test::TTempDir dir;
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const auto plant = [&](const std::string& name, std::int64_t age) {
    test::WriteFile(dir.File(name), "half a picture");
    test::SetFileTime(dir.File(name), now - age);
    return dir.File(name);
  };
  std::vector<std::string> keys;
  for (const char* name : {"a/one.dng", "b/two.dng"}) {
    test::TDngOptions dng;
    dng.width = 64;
    dng.height = 48;
    fs::create_directories(fs::path(dir.File(name)).parent_path());
    keys.push_back(dir.File(name));
    test::WriteFile(keys.back(), test::BuildDng(dng));
  }
  fs::create_directories(dir.File("c"));
  struct TRun {
    TExportFormat Format;
    std::vector<std::string> Gone, Kept;
  };
  const TRun runs[] = {
      {efJpeg, {"a/one.jpg.part-0123456789ab", "b/x.tif.part-ffffffffffff"},
       {"a/fresh.jpg.part-0123456789ab", "a/holiday.part-notes.txt", "c/y.jpg.part-0123456789ab"}},
      {efGif, {"a/z.gif.part-0123456789ab"}, {"b/z.gif.part-0123456789ab", "c/y.jpg.part-0123456789ab"}},
  };
  for (const TRun& run : runs) {
    SCOPED_TRACE(ExportExtensions[run.Format]);
    for (const std::string& name : run.Gone) plant(name, 11 * 60);
    for (const std::string& name : run.Kept) plant(name, name.find("fresh") != std::string::npos ? 60 : 11 * 60);
    TExportSettings settings = DefaultExportSettings();
    settings.Format = run.Format;
    settings.GifAnimated = true;
    settings.Folder = xfSameFolder;
    TExportThread thread(keys, settings);
    thread.Start();
    thread.WaitFor();
    const std::vector<TExportOutcome> outcomes = thread.Outcomes();
    ASSERT_FALSE(outcomes.empty());
    for (const TExportOutcome& o : outcomes) EXPECT_EQ(o.Kind, okDone) << o.Source << ": " << o.Message;
    EXPECT_TRUE(test::Exists(dir.File(std::string("a/one.") + std::string(ExportExtensions[run.Format]))));
    for (const std::string& name : run.Gone) EXPECT_FALSE(test::Exists(dir.File(name))) << name;
    for (const std::string& name : run.Kept) EXPECT_TRUE(test::Exists(dir.File(name))) << name;
  }
}

// A real run over photos of which two have damaged picture data (one seen at the open, one only
// by the decode): both are listed among the failures with the cause, the others are exported.
TEST_F(ExportRun, DamagedRawsAreListedAndTheRunGoesOn) {
  test::TTempDir dir;
  const std::pair<const char*, test::TDngDamage> photos[] = {{"a.dng", test::TDngDamage::None},
                                                             {"b.dng", test::TDngDamage::ZerosInData},
                                                             {"c.dng", test::TDngDamage::ScanMarkerGone},
                                                             {"d.dng", test::TDngDamage::None}};
  std::vector<std::string> keys;
  for (const auto& [name, damage] : photos) {
    keys.push_back(dir.File(name));
    test::WriteFile(keys.back(), test::DamagedLosslessDng(damage));
  }
  TExportSettings settings = DefaultExportSettings();
  settings.Format = efJpeg;
  settings.Folder = xfSubfolder;
  settings.Subfolder = "out";
  TFormExportRun form(nullptr, keys, settings, DefaultExportRunner());
  ASSERT_TRUE(RunToEnd(form));
  EXPECT_EQ(Text(form.FSummary),
            "Exported 2 photos\nFailed: 2\n“b.dng”: The picture data of this file are damaged.\n"
            "“c.dng”: The picture data of this file are damaged.");
  for (const char* name : {"a", "d"}) EXPECT_TRUE(fs::exists(dir.File(std::string("out/") + name + ".jpg"))) << name;
  for (const char* name : {"b", "c"}) EXPECT_FALSE(fs::exists(dir.File(std::string("out/") + name + ".jpg"))) << name;
}

// Pictures only for the eye (scripts/shots.sh takes them).
class ExportRunLook : public ExportRun {};

TEST_F(ExportRunLook, MidRunAndSummary) {
  std::atomic<bool> release{false};
  TExportRunner runner;
  runner.Photo = [&](const std::string& key, int seq, int, const TExportSettings&, const TTextRasterizer&,
                     const TExportProgress& progress, const IRawCancelToken&, const TSourceOfPhoto&) {
    while (seq == 2 && !release) {
      progress(0.4);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Done(key);
  };
  std::vector<std::string> keys = {"/photos/2026-06-14 Harbour/DSC_0412.NEF", "/photos/2026-06-14 Harbour/DSC_0413.NEF",
                                   "/photos/2026-06-14 Harbour/DSC_0418.NEF|2", "/photos/2026-06-14 Harbour/DSC_0420.NEF",
                                   "/photos/2026-06-14 Harbour/DSC_0421.NEF"};
  {
    test::TFormHost host;
    TFormExportRun form(host.Form(), keys, DefaultExportSettings(), runner);
    ASSERT_TRUE(test::ShowActive(&form));
    form.Start();
    ASSERT_TRUE(Until([&] { return Text(form.FTitle) == "Photo 2 of 5" && form.FBar->value() == 280; }));
    test::Shoot(&form, "export-run-midrun");
    release = true;
    ASSERT_TRUE(Until([&] { return form.Finished(); }));
  }
  std::vector<TExportOutcome> outcomes = {
      Outcome(okDone, keys[0], "/home/ann/Pictures/Export/DSC_0412.jpg", "", 3, 1),
      Done(keys[1], "/home/ann/Pictures/Export/"),
      Outcome(okSkipped, keys[2], "/home/ann/Pictures/Export/DSC_0418-II.jpg"),
      Outcome(okFailed, keys[3], "/home/ann/Pictures/Export/DSC_0420.jpg", "Input/output error"),
      Outcome(okFailed, keys[4], "/home/ann/Pictures/Export/DSC_0421.jpg", "No space left on device")};
  // The failures as the exporter reports them: the file and the cause.
  outcomes[3].Failure = {"/photos/2026-06-14 Harbour/DSC_0420.NEF", TErrorCause::RawLibrary(-100009), "x"};
  outcomes[4].Failure = {"/home/ann/Pictures/Export/DSC_0421.jpg", TErrorCause::System(ENOSPC), "x"};
  runner.Photo = [&](const std::string&, int seq, int, const TExportSettings&, const TTextRasterizer&,
                     const TExportProgress&, const IRawCancelToken&, const TSourceOfPhoto&) { return outcomes.at(seq - 1); };
  test::TFormHost host;
  TFormExportRun form(host.Form(), keys, DefaultExportSettings(), runner);
  ASSERT_TRUE(test::ShowActive(&form));
  ASSERT_TRUE(RunToEnd(form));
  test::PumpEvents();
  test::Shoot(&form, "export-run-summary");
}

TEST_F(ExportRunLook, ManyFailuresInGerman) {
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back("/photos/2026-06-14 Harbour/DSC_" + std::to_string(1400 + i) + ".NEF");
  TExportRunner runner;
  runner.Photo = [&](const std::string& key, int seq, int, const TExportSettings&, const TTextRasterizer&,
                     const TExportProgress&, const IRawCancelToken&, const TSourceOfPhoto&) {
    if (seq % 7 == 0) return Done(key, "/home/ann/Pictures/Export/");
    TExportOutcome o = Outcome(okFailed, key, "/home/ann/Pictures/Export/x.jpg", "x");
    o.Failure = {KeyPath(key), seq % 2 == 0 ? TErrorCause::System(EIO) : TErrorCause::RawLibrary(-100009), "x"};
    return o;
  };
  Localizer().SetLanguage(TAppLanguage::alGerman);
  {
    test::TFormHost host;
    TFormExportRun form(host.Form(), keys, DefaultExportSettings(), runner);
    ASSERT_TRUE(test::ShowActive(&form));
    ASSERT_TRUE(RunToEnd(form));
    test::PumpEvents();
    test::Shoot(&form, "export-run-many-failures-de");
  }
  Localizer().SetLanguage(TAppLanguage::alEnglish);
}

}  // namespace
}  // namespace orvid

namespace orvid {
namespace {

// A photo exported through the window with the default mark look (bottom right, shadow, 55%),
// shown as the file came out.
TEST_F(ExportRunLook, MarkedPhoto) {
  test::TTempDir dir;
  test::TDngOptions dng;
  dng.width = 640;
  dng.height = 400;
  const std::string key = dir.File("harbour.dng");
  test::WriteFile(key, test::BuildDng(dng));
  TExportSettings settings = DefaultExportSettings();
  settings.Folder = xfSameFolder;
  settings.Watermark.Enabled = true;
  settings.Watermark.Text = "© Orvid 2026";
  settings.Watermark.SizePct = 10;
  TFormExportRun form(nullptr, {key}, settings, DefaultExportRunner());
  ASSERT_TRUE(RunToEnd(form));
  const QImage photo(QStr(dir.File("harbour.jpg")));
  ASSERT_FALSE(photo.isNull());
  QLabel label;
  label.setPixmap(QPixmap::fromImage(photo));
  label.setFixedSize(photo.size());
  ASSERT_TRUE(test::ShowActive(&label));
  test::Shoot(&label, "export-run-marked-photo");
}

}  // namespace
}  // namespace orvid
