/*
 * Runs one export on a worker thread and shows first its progress, then its result, in a modal
 * window. Start creates the thread and the poll timer; the timer and the worker's final post both
 * lead to TimerTick, which reads a snapshot and hands over to ShowSummary once the worker has
 * ended. FThread and FFinished together decide whether the window may close and what its button
 * does. The final post reaches the window through the shared TLink, which the destructor clears
 * before it waits for the thread.
 */
#include "export/ui/UFormExportRun.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "controls/UDialogButtons.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UShell.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"
#include "core/ULog.h"
#include "core/UMainQueue.h"
#include "core/UVirtualCopy.h"

namespace orvid {
namespace {

constexpr int kRunClientWidth = 460;
// Leaves 16 pixels on either side: 460 - 32 = 428. Eliding and text measuring use the same width
// as the labels, so the heights they give match what is drawn.
constexpr int kTextWidth = kRunClientWidth - 32;
constexpr int kSummaryTop = 96;
constexpr int kSummaryHeight = 90;
// The bar counts thousandths of the whole run, so it also moves within a single photo.
constexpr int kBarSteps = 1000;
constexpr int kPollMs = 150;
// The summary grows with its failures up to this height; the rest are counted in one line, so the
// window stays on a small screen.
constexpr int kMaxSummaryHeight = 400;

// The alpha is dropped, so a translucent theme colour comes out opaque in the style sheets.
QString CssColour(std::uint32_t argb) { return QColor::fromRgba(argb).name(QColor::HexRgb); }

// The folder of a file, with its trailing separator.
std::string FolderOf(const std::string& path) {
  // "a/b/c.jpg" gives "a/b/"; a path without a slash gives an empty folder, which keeps the "open
  // folder" button hidden.
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// Held by the form and by the worker's callback, so it outlives whichever goes first. A callback
// that runs after the form has gone finds a null Form.
struct TFormExportRun::TLink {
  TFormExportRun* Form = nullptr;  // main thread only
};

TFormExportRun::TFormExportRun(QWidget* owner, std::vector<std::string> paths, TExportSettings settings,
                               TExportRunner runner)
    : QDialog(owner),
      FPaths(std::move(paths)),
      FSettings(std::move(settings)),
      FRunner(std::move(runner)),
      FLink(std::make_shared<TLink>()) {
  FLink->Form = this;
  setObjectName("exportRun");
  BuildControls();
}

TFormExportRun::~TFormExportRun() {
  // Cleared first, so a tick still waiting in the main-thread queue does nothing when it runs
  // later. The wait then keeps the worker from running on past the window.
  FLink->Form = nullptr;
  if (FThread) {
    FThread->Cancel();
    FThread->WaitFor();
    FThread.reset();
  }
}

void TFormExportRun::BuildControls() {
  setWindowTitle(QStr(LocText("export.run.title")));
  // No close button: the run ends through its own buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
  setModal(true);
  resize(kRunClientWidth, 210);

  FTitle = new QLabel(this);
  FTitle->setObjectName("title");
  FTitle->setStyleSheet("font-size: 13px; font-weight: bold;");
  SetWidgetBounds(FTitle, QRectF(16, 16, kTextWidth, 22));

  FDetail = new QLabel(this);
  FDetail->setObjectName("detail");
  FDetail->setStyleSheet(QString("font-size: 12px; color: %1;").arg(CssColour(ThemeTextDim)));
  SetWidgetBounds(FDetail, QRectF(16, 42, kTextWidth, 20));

  FBar = new QProgressBar(this);
  FBar->setObjectName("bar");
  FBar->setRange(0, kBarSteps);
  FBar->setValue(0);
  FBar->setTextVisible(false);
  FBar->setStyleSheet(QString("QProgressBar { border: none; border-radius: 3px; background: %1; }"
                              "QProgressBar::chunk { border-radius: 3px; background: %2; }")
                          .arg(CssColour(ThemeControl), CssColour(ThemeAccent)));
  SetWidgetBounds(FBar, QRectF(16, 70, kTextWidth, 14));

  FSummary = new QLabel(this);
  FSummary->setObjectName("summary");
  FSummary->setStyleSheet("font-size: 12px;");
  FSummary->setWordWrap(true);
  FSummary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SetWidgetBounds(FSummary, QRectF(16, kSummaryTop, kTextWidth, kSummaryHeight));

  // The button row is measured at 12 pixels: its captions are drawn at that size.
  setStyleSheet("QPushButton { font-size: 12px; }");
  FOpen = new QPushButton(QStr(LocText("export.run.openFolder")), this);
  FOpen->setObjectName("openFolder");
  connect(FOpen, &QPushButton::clicked, this, [this] { OpenFolderClick(); });
  FButton = new QPushButton(QStr(LocText("dialog.cancel")), this);
  FButton->setObjectName("button");
  FButton->setDefault(true);
  connect(FButton, &QPushButton::clicked, this, [this] { ButtonClick(); });
  FOpen->hide();
  LayoutButtons(kSummaryHeight);

  FTimer = new QTimer(this);
  FTimer->setObjectName("poll");
  FTimer->setInterval(kPollMs);
  connect(FTimer, &QTimer::timeout, this, [this] { TimerTick(); });
}

// The open button's state is read before the row is laid out and put back after it, so callers
// must set that visibility first. isHidden is used because isVisible is also false for every child
// of a window not yet shown.
void TFormExportRun::LayoutButtons(double summaryHeight) {
  const bool openShown = !FOpen->isHidden();
  const double row = LayoutDialogButtons(this, kRunClientWidth - 16, 16, {FOpen, FButton});
  FOpen->setVisible(openShown);
  SetWidgetBounds(FSummary, QRectF(16, kSummaryTop, kTextWidth, summaryHeight));
  setFixedSize(kRunClientWidth, static_cast<int>(std::lround(kSummaryTop + summaryHeight + 8 + row)));
  if (TDockLayout* dock = TDockLayout::Of(this)) dock->Reflow();  // also while the window is hidden
}

void TFormExportRun::Start() {
  // A form runs its export once: a second call finds the thread and leaves it alone.
  if (FThread) return;
  FThread = std::make_unique<TExportThread>(FPaths, FSettings, FRunner);
  // The worker's last act: a tick at once through the main-thread queue, not at the next poll.
  std::shared_ptr<TLink> link = FLink;
  // The callback holds the link and not the form, because it runs on the worker. Without a main
  // queue nothing is posted, and the poll notices the end instead.
  FThread->Start([link] {
    if (IMainQueue* queue = MainQueue())
      queue->Post([link] {
        if (link->Form != nullptr) link->Form->TimerTick();
      });
  });
  FTimer->start();
  // Shows the first photo at once instead of after the first poll interval.
  TimerTick();
}

void TFormExportRun::Run(const std::vector<std::string>& paths, const TExportSettings& settings) {
  Run(paths, settings, DefaultExportRunner());
}

void TFormExportRun::Run(const std::vector<std::string>& paths, const TExportSettings& settings,
                         TExportRunner runner) {
  if (paths.empty()) return;
  // The form lives on the stack: exec blocks until the window closes, and the destructor then ends
  // the thread before Run returns.
  TFormExportRun form(QApplication::activeWindow(), paths, settings, std::move(runner));
  form.Start();
  form.exec();
}

void TFormExportRun::TimerTick() {
  // The worker's post and the poll can both report the end; FFinished lets the first one through,
  // so the summary is built once.
  if (FFinished || !FThread) return;
  std::int32_t index = 0;
  double fraction = 0;
  bool finished = false;
  FThread->Snapshot(index, fraction, finished);
  if (finished) {
    FTimer->stop();
    FFinished = true;
    ShowSummary();
    return;
  }
  const int count = static_cast<int>(FPaths.size());
  // The index counts from zero, so it equals the photos already behind: index 2 with fraction 0.5
  // of 4 photos gives 2.5 / 4 = 0.625, or 625 bar steps.
  const double done = (index + std::clamp(fraction, 0.0, 1.0)) / std::max(count, 1);
  FBar->setValue(std::clamp(static_cast<int>(std::lround(done * kBarSteps)), 0, kBarSteps));
  FTitle->setText(QStr(LocFormat(IsAnimatedGifRun(FSettings, FPaths.size()) ? "export.run.frame" : "export.run.working",
                                 index + 1, count)));
  if (index >= 0 && index < count)
    FDetail->setText(ElideToWidth(QStr(CopyDisplayName(FPaths[index])), kTextWidth, 12));
  // ButtonClick only sets the flag; this text appears with the next tick and stays until the
  // summary replaces it.
  if (FCancelling) FSummary->setText(QStr(LocText("export.run.cancelling")));
}

void TFormExportRun::ShowSummary() {
  const std::vector<TExportOutcome> outcomes = FThread ? FThread->Outcomes() : std::vector<TExportOutcome>();
  std::int64_t done = 0, skipped = 0, failed = 0, cancelled = 0, files = 0, overLimit = 0;
  std::vector<std::string> failureLines;
  for (const TExportOutcome& o : outcomes) {
    switch (o.Kind) {
      case okDone:
        ++done;
        // A finished photo counts as at least one file. The file line below appears only when
        // there are more files than photos, such as 3 photos with 2 files each.
        files += std::max<std::int64_t>(o.Files, 1);
        overLimit += o.OverLimit;
        // With several target folders, the one of the last finished photo is the one the button
        // opens.
        FOutputFolder = FolderOf(o.Target);
        break;
      case okSkipped:
        ++skipped;
        break;
      case okFailed:
        ++failed;
        LogError("export", o.Source + " -> " + o.Target + ": " + o.Message);
        // The photo and the cause in the user's words; an outcome without a cause by its message.
        failureLines.push_back(FailureText(o.Failure.Failed() ? o.Failure : TFailure{KeyPath(o.Source), {}, o.Message}));
        break;
      case okCancelled:
        ++cancelled;
        break;
    }
  }
  // One animation file stands for every photo that became a frame.
  if (IsAnimatedGifRun(FSettings, FPaths.size()) && done == 1)
    done = static_cast<std::int64_t>(FPaths.size()) - failed;

  // A cancel request counts as stopped even if the worker still got through every photo, and the
  // bar then stays where it was.
  const bool stopped = FCancelling || cancelled > 0;
  if (!stopped) FBar->setValue(kBarSteps);
  FTitle->setText(QStr(LocText(stopped ? "export.run.cancelled" : "export.run.finished")));
  FDetail->clear();

  std::string text = LocPlural("export.run.done", done, done);
  if (files > done) text.append(" ").append(LocPlural("export.run.files", files, files));
  if (overLimit > 0) text.append("\n").append(LocPlural("export.run.overLimit", overLimit, overLimit));
  if (skipped > 0) text.append("\n").append(LocFormat("export.run.skipped", skipped));
  if (failed > 0) text.append("\n").append(LocFormat("export.run.failed", failed)).append(FailureList(text, failureLines));
  FSummary->setText(QStr(text));

  FButton->setText(QStr(LocText("export.run.close")));
  FButton->setEnabled(true);
  // Has to come before LayoutButtons, which keeps the visibility it finds.
  FOpen->setVisible(!FOutputFolder.empty() && done > 0);
  // Ten lines do not fit the running window's summary: the window grows to show them all.
  LayoutButtons(std::max<double>(kSummaryHeight, MeasureTextHeight(FSummary->text(), kTextWidth, 12)));
  // Cancelling disabled the button, which takes its focus away; giving it back lets the keyboard
  // close the window.
  FButton->setFocus();
  if (FSettings.OpenFolderAtEnd && !FOpen->isHidden()) OpenFolderClick();
}

// With room for 300 pixels and 30 failures of 15 each, they do not all fit. The counting line
// takes 15, 19 failures fill the remaining 285, and the last line counts the other 11.
std::string TFormExportRun::FailureList(const std::string& above, const std::vector<std::string>& lines) {
  // Each failure is a paragraph of its own: the heights add up. Every one is named while they
  // fit; otherwise as many as fit beside the line that counts the rest.
  auto height = [](const std::string& text) { return MeasureTextHeight(QStr(text), kTextWidth, 12); };
  const double room = kMaxSummaryHeight - height(above + "\n" + LocFormat("export.run.failed", 0));
  std::vector<double> heights;
  double all = 0;
  for (const std::string& line : lines) {
    heights.push_back(height(line));
    all += heights.back();
    // Measuring stops once the room is exceeded, so heights can be shorter than lines; the loop
    // that picks the shown ones is therefore bounded by heights.
    if (all > room) break;
  }
  std::string list;
  if (all <= room) {
    for (const std::string& line : lines) list.append("\n").append(line);
    return list;
  }
  std::size_t shown = 0;
  // Measured with the full number of failures, which is never smaller than the number finally
  // shown in that line.
  double used = height(LocPlural("export.run.moreFailed", static_cast<std::int64_t>(lines.size()),
                                 static_cast<std::int64_t>(lines.size())));
  while (shown < heights.size() && used + heights[shown] <= room) used += heights[shown++];
  for (std::size_t i = 0; i < shown; ++i) list.append("\n").append(lines[i]);
  const auto more = static_cast<std::int64_t>(lines.size() - shown);
  return list.append("\n").append(LocPlural("export.run.moreFailed", more, more));
}

void TFormExportRun::ButtonClick() {
  if (FFinished) {
    done(QDialog::Accepted);
    return;
  }
  // The window stays open after a cancel: the worker has yet to stop, and ShowSummary enables the
  // button again as Close. Disabling it until then prevents a second request.
  FCancelling = true;
  FButton->setEnabled(false);
  if (FThread) FThread->Cancel();
}

void TFormExportRun::OpenFolderClick() {
  if (!FOutputFolder.empty()) OpenFolderInShell(FOutputFolder);
}

void TFormExportRun::closeEvent(QCloseEvent* event) {
  // Before Start there is no thread, so the window may close freely then as well as after the end.
  if (FFinished || !FThread)
    QDialog::closeEvent(event);
  else
    event->ignore();
}

void TFormExportRun::reject() {
  // Escape calls reject without a close event, so the condition of closeEvent is needed here too.
  // ButtonClick closes through done and does not pass this way.
  if (FFinished || !FThread) QDialog::reject();
}

}  // namespace orvid
