/*
 * Drives a modal dialog that turns a name scheme into a rename plan, previews it, and carries it
 * out or undoes it on a worker thread. Edits to the scope, template, start number or digits lead
 * to UpdatePlan, which rebuilds FPlan from the controls and cached photo facts. Rename and Undo
 * both go through Carry, which starts the thread and shares a TRenameRunLink with it. The thread
 * writes its outcome into that link and posts back to the main thread, where RunEnded joins it,
 * follows the moved paths, reports the result and plans again. FRunning guards the time between,
 * during which closing the window merely asks the run to stop.
 */
#include "panels/UFormRename.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <utility>

#include "controls/UChipBar.h"
#include "controls/UDialogButtons.h"
#include "controls/foundation/UQtMainQueue.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/UErrorCause.h"
#include "core/UFileUtil.h"
#include "core/ULocalizer.h"
#include "core/UMainQueue.h"
#include "core/UText.h"
#include "panels/UStripView.h"

namespace orvid {
namespace {

constexpr int kRenameWidth = 600, kRenameHeight = 620, kRenameSide = 16;
// The offer of a silent run: four lines of words and its button.
constexpr int kOfferWords = 64, kOfferHeight = kOfferWords + 2 + 28 + 14;
// Bounds the text put into the preview, not the plan: photos past this count are still checked and
// renamed.
constexpr std::size_t kPreviewLines = 400;
// How often a running renaming's progress is looked at.
constexpr int kProgressTickMs = 100;
// The controls that rest while a renaming runs.
constexpr double kRestingOpacity = 0.45;

// Sets the caption alone and leaves the chip's other members at their defaults.
TChipItem TextChip(std::string text) {
  TChipItem chip;
  chip.Text = std::move(text);
  return chip;
}

// Key is looked up in the localizer for the chip's caption; Field is the literal placeholder that
// PickField inserts into the template.
struct TFieldChip {
  const char* Key;
  const char* Field;
};
// The position here is the chip's index in FFields, which PickField uses to look the placeholder
// up again. The strings must stay Latin-1, as they are converted with fromLatin1.
constexpr TFieldChip kFields[] = {{"rename.field.name", "{name}"},     {"rename.field.date", "{date}"},
                                  {"rename.field.time", "{time}"},     {"rename.field.seq", "{seq}"},
                                  {"rename.field.camera", "{camera}"}, {"rename.field.model", "{model}"},
                                  {"rename.field.year", "{year}"}};
// The number of digits behind each chip of FDigits, by chip index; 0 stands behind the automatic
// one. The order must match the chips set in the constructor, and the count must match the literal
// 5 in the loops and range checks.
constexpr int kDigitValues[] = {0, 2, 3, 4, 5};

// Drops the alpha byte and pads to six hex digits, so 0xFF0000FF gives "#0000ff" and not "#ff",
// which a style sheet would not read as that colour.
QString Colour(std::uint32_t argb, int pixels) {
  return QString("color: #%1; font-size: %2px;").arg(argb & 0xFFFFFF, 6, 16, QChar('0')).arg(pixels);
}

QLabel* MakeLabel(QWidget* parent, const std::string& text, bool note) {
  auto* label = new QLabel(QStr(text), parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setStyleSheet(note ? Colour(ThemeTextDim, 11) : Colour(ThemeText, 12));
  return label;
}

// Restores the cursor also when the work raises.
struct TBusyCursor {
  // Qt keeps override cursors on a stack, so every set needs exactly one restore; the scope of
  // this object pairs them.
  TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// Shared by the window and its run's thread, so that it outlives both. The window is reached only
// on the main thread, and only while it lives.
struct TRenameRunLink {
  // Set on the main thread by Stop or the destructor, and polled by the run through its watch;
  // setting it interrupts nothing by itself.
  std::atomic<bool> Stop{false};
  // Written by the run and read by the progress timer without the lock. Total stays 0 until the
  // first report, which ShowProgress takes as nothing to show yet.
  std::atomic<int> Done{0}, Total{0};
  TFormRename* Form = nullptr;  // main thread only; cleared by the window's take-down
  // The outcome, once the run has ended; taken by whoever tells it first.
  std::mutex Lock;
  // Stays false until the run stores its result, so an outcome that never arrived does not read as
  // success.
  bool Ok = false;
  TRenameFailure Failure;
  // Each photo's file under its old name before the run, by that name.
  std::map<std::string, TFileStamp> Stamps;
};

// A photo whose facts can't be read still gets facts made from its path, with an empty date and
// camera, so one bad file does not keep the rest from being planned.
TRenameFacts ReadRenameFacts(const std::string& path) {
  try {
    const TPhotoFacts facts = ReadPhotoFacts(path);
    return RenameFactsOf(path, facts.DateTaken, facts.Camera);
  } catch (const std::exception&) {
    return RenameFactsOf(path, "", "");
  }
}

// Blocks until the dialog closes. The form lives on this stack frame, so its destructor has also
// run by the time this returns.
void TFormRename::Execute(const std::vector<std::string>& all, const std::string& current,
                          const std::function<void()>& before, const TRenameDone& after, TRenameOffer offer) {
  TFormRename form(all, current, before, after, QApplication::activeWindow(), std::move(offer));
  form.exec();
}

// Builds the controls from top to bottom with a running y, and connects the edits after their
// first values are in, so that the plan is first built once, at the end.
TFormRename::TFormRename(const std::vector<std::string>& all, const std::string& current,
                         std::function<void()> before, TRenameDone after, QWidget* parent, TRenameOffer offer)
    : QDialog(parent), FAll(all), FBefore(std::move(before)), FAfter(std::move(after)), FOfferMade(std::move(offer)) {
  // Without a current photo the first of the list stands in for it; with an empty list FCurrent
  // stays empty as well.
  if (!current.empty()) FCurrent = {current};
  else if (!all.empty()) FCurrent = {all.front()};
  setObjectName("formRename");
  setWindowTitle(QStr(LocText("rename.title")));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setModal(true);
  // An offer adds 64 + 2 + 28 + 14 = 108 pixels, so the window is 728 high instead of 620 and the
  // rows below keep their room.
  const int offerHeight = FOfferMade.Empty() ? 0 : kOfferHeight;
  setFixedSize(kRenameWidth, kRenameHeight + offerHeight);

  FRename = new QPushButton(this);
  FRename->setObjectName("rename");
  FRename->setDefault(true);
  connect(FRename, &QPushButton::clicked, this, [this] { Rename(); });
  FUndo = new QPushButton(QStr(LocText("rename.undo")), this);
  FUndo->setObjectName("undo");
  // Buttons in a dialog are auto-default, and one that has the focus would take the Enter key from
  // the rename button.
  FUndo->setAutoDefault(false);
  FUndo->hide();
  connect(FUndo, &QPushButton::clicked, this, [this] { Undo(); });
  FClose = new QPushButton(QStr(LocText("rename.close")), this);
  FClose->setObjectName("close");
  FClose->setAutoDefault(false);
  connect(FClose, &QPushButton::clicked, this, &QDialog::accept);
  FStop = new QPushButton(QStr(LocText("rename.stop")), this);
  FStop->setObjectName("stop");
  FStop->setAutoDefault(false);
  FStop->hide();
  connect(FStop, &QPushButton::clicked, this, [this] { Stop(); });
  FProgressTick.setInterval(kProgressTickMs);
  connect(&FProgressTick, &QTimer::timeout, this, [this] { ShowProgress(); });

  const int width = kRenameWidth - 2 * kRenameSide;
  const int layoutHeight = kRenameHeight + offerHeight - 82;
  int y = kRenameSide;
  // Places a widget at y and moves y on by its height and a gap of 2; controlRow does the same
  // with a gap of 8. Both change the constructor's y, so the order of the calls is the order on
  // screen.
  auto labelRow = [&](QWidget* w, int h) {
    w->setGeometry(kRenameSide, y, width, h);
    y += h + 2;
  };
  auto controlRow = [&](QWidget* w, int h) {
    w->setGeometry(kRenameSide, y, width, h);
    y += h + 8;
  };
  // The saved scheme fills the controls here and is written back in Rename, so edits in a window
  // closed without renaming are not kept.
  const TRenameScheme scheme = LoadRenameScheme();

  if (offerHeight > 0) {
    FOffer = MakeLabel(this, FOfferMade.Words, false);
    FOffer->setObjectName("offer");
    FOffer->setStyleSheet(Colour(ThemeStatusInProgress, 12));
    labelRow(FOffer, kOfferWords);
    FTakeOffer = new QPushButton(QStr(LocText("rename.elsewhere.putBack")), this);
    FTakeOffer->setObjectName("putBack");
    FTakeOffer->setAutoDefault(false);
    FTakeOffer->adjustSize();
    FTakeOffer->setGeometry(kRenameSide, y + 2, std::max(FTakeOffer->width() + 16, 160), 28);
    y += 28 + 14;
    connect(FTakeOffer, &QPushButton::clicked, this, [this] { TakeOffer(); });
  }

  labelRow(MakeLabel(this, LocText("rename.scope"), false), 18);
  FScope = new TChipBar(this);
  FScope->setObjectName("scope");
  FScope->SetItems({TextChip(LocText("rename.scope.current")),
                    TextChip(LocFormat("rename.scope.all", static_cast<std::int64_t>(FAll.size())))});
  controlRow(FScope, FScope->height());
  FLinks += FScope->OnPick.Connect([this](int index) { PickScope(index); });

  labelRow(MakeLabel(this, LocText("rename.template"), false), 18);
  FTemplate = new QLineEdit(QStr(scheme.Template), this);
  FTemplate->setObjectName("template");
  controlRow(FTemplate, 26);
  FFields = new TChipBar(this);
  FFields->setObjectName("fields");
  std::vector<TChipItem> fields;
  for (const TFieldChip& f : kFields) fields.push_back({LocText(f.Key), {}, {}, f.Field});
  FFields->SetItems(std::move(fields));
  controlRow(FFields, FFields->height());
  FLinks += FFields->OnPick.Connect([this](int index) { PickField(index); });
  controlRow(MakeLabel(this, LocText("rename.templateNote"), true), 30);
  y -= 6;  // a label row

  labelRow(MakeLabel(this, LocText("rename.start"), false), 18);
  FStart = new QLineEdit(QString::number(scheme.Start), this);
  FStart->setObjectName("start");
  // Lets digits through but sets no limit on their number, and allows an empty field;
  // SchemeFromControls deals with both.
  FStart->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), FStart));
  FStart->setGeometry(kRenameSide, y, 90, 26);
  FDigits = new TChipBar(this);
  FDigits->setObjectName("digits");
  FDigits->SetItems({TextChip(LocText("rename.digits.auto")), TextChip("2"), TextChip("3"), TextChip("4"),
                     TextChip("5")});
  FDigits->setGeometry(kRenameSide + 98, y, width - 98, FDigits->height());
  // A saved number of digits that is not in kDigitValues leaves the automatic chip selected; a
  // saved 4 selects index 3.
  FDigitsTag = 0;
  for (int i = 0; i < 5; ++i)
    if (kDigitValues[i] == scheme.Digits) FDigitsTag = i;
  FDigits->SelectOnly(FDigitsTag);
  FLinks += FDigits->OnPick.Connect([this](int index) { PickDigits(index); });
  y += std::max(26, FDigits->height()) + 8;

  labelRow(MakeLabel(this, LocText("rename.preview"), false), 18);
  FPreview = new QPlainTextEdit(this);
  FPreview->setObjectName("preview");
  FPreview->setReadOnly(true);
  FPreview->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The preview takes the height left over, at least 120. The 102 is its own gap of 8, the problem
  // row of 18 + 2 and the outcome row of 72 + 2. Without an offer the rows thus end at 16 + 538 =
  // 554, which leaves 66 pixels for the buttons. A change to either row's height must change this
  // number too.
  controlRow(FPreview, std::max(120, layoutHeight - (y - kRenameSide) - 102));

  FProblem = new QLabel(this);
  FProblem->setObjectName("problem");
  FProblem->setStyleSheet(Colour(ThemeAccent, 12));
  labelRow(FProblem, 18);
  FDone = MakeLabel(this, "", true);
  FDone->setObjectName("done");
  // Five lines: a run that stood down names the photos of each kind, in every language.
  labelRow(FDone, 72);

  // Resting while a renaming runs, they say so as a slider's value box does.
  for (QLineEdit* edit : {FTemplate, FStart})
    edit->setStyleSheet("QLineEdit:disabled { color: #6a6d72; border-color: #35373b; }");
  // Starts with all photos when there is more than one. This must be set before the first
  // UpdatePlan, which picks its paths by it.
  FScopeAll = FAll.size() > 1;
  FScope->SelectOnly(FScopeAll ? 1 : 0);
  connect(FTemplate, &QLineEdit::textChanged, this, [this] { UpdatePlan(); });
  connect(FStart, &QLineEdit::textChanged, this, [this] { UpdatePlan(); });
  {
    // The first plan reads the facts of the photos in scope from their files, which can take a
    // while with a long list.
    TBusyCursor busy;
    UpdatePlan();
  }
}

void TFormRename::TakeOffer() {
  if (FOfferMade.Empty() || FRunning) return;
  // The callback is moved out and the offer emptied before the call, so a second click ends at the
  // check above, even if it comes while the callback runs. The empty offer also keeps SetRunning
  // from enabling the button again.
  const std::function<void()> take = std::move(FOfferMade.Take);
  FOfferMade = {};
  FTakeOffer->setEnabled(false);
  FOffer->setText(QStr(LocText("rename.elsewhere.underWay")));
  take();
}

// Reads the controls into a scheme and brings any input into range, so the plan can be built at
// every keystroke, also while a field is half typed.
TRenameScheme TFormRename::SchemeFromControls() const {
  TRenameScheme scheme;
  scheme.Template = StdStr(FTemplate->text());
  const std::string start = Trim(StdStr(FStart->text()));
  // The start when the field is empty. The number must use up the whole trimmed text: "0012" gives
  // 12. One too long for the type gives 999999, and 1000000, which does parse, is clamped to the
  // same value.
  long long value = 1;
  const auto [end, ec] = std::from_chars(start.data(), start.data() + start.size(), value);
  if (start.empty() || ec != std::errc() || end != start.data() + start.size()) value = ec == std::errc::result_out_of_range ? 999999 : 1;
  scheme.Start = static_cast<int>(std::clamp<long long>(value, 0, 999999));
  scheme.Digits = FDigitsTag >= 0 && FDigitsTag < 5 ? kDigitValues[FDigitsTag] : 0;
  return scheme;
}

// Rebuilds FPlan from the controls and refreshes the preview, the problem line and the rename
// button from it. Whatever changes the scope, the scheme or the paths must end here, since Rename
// carries out FPlan as it stands.
void TFormRename::UpdatePlan() {
  FPaths = FScopeAll ? FAll : FCurrent;
  // Facts are cached by path, so typing in the template does not read the photos again, and going
  // back to a scope reuses what was read.
  FPlan = BuildRenamePlan(SchemeFromControls(), FPaths, [this](const std::string& path) {
    auto it = FFacts.find(path);
    if (it == FFacts.end()) it = FFacts.emplace(path, ReadRenameFacts(path)).first;
    return it->second;
  });
  QString text;
  const std::size_t shown = std::min(FPlan.Items.size(), kPreviewLines);
  for (std::size_t i = 0; i < shown; ++i) {
    const TRenameItem& item = FPlan.Items[i];
    if (i) text += '\n';
    text += QStr(ExtractFileName(item.OldPath) + "   \u2192   " + ExtractFileName(item.NewPath));
  }
  // With 1000 items the text holds 400 lines and one more that speaks of the other 600.
  if (FPlan.Items.size() > kPreviewLines) {
    const auto more = static_cast<std::int64_t>(FPlan.Items.size() - kPreviewLines);
    text += '\n' + QStr(LocPlural("rename.more", more, more));
  }
  FPreview->setPlainText(text);
  const int changes = FPlan.Changes();
  std::string problem;
  switch (FPlan.Problem) {
    case rpEmpty: problem = LocFormat("rename.problem.empty", FPlan.ProblemName); break;
    case rpDuplicate: problem = LocFormat("rename.problem.duplicate", FPlan.ProblemName); break;
    case rpExists: problem = LocFormat("rename.problem.exists", FPlan.ProblemName); break;
    case rpNone: problem = changes > 0 ? "" : LocText("rename.problem.nothing"); break;
  }
  FProblem->setText(QStr(problem));
  // A plan without a problem may still change nothing; the button then rests, and Rename makes the
  // same check.
  FRename->setEnabled(FPlan.Problem == rpNone && changes > 0);
  FRename->setText(QStr(changes == 0 ? LocText("rename.goNone")
                                     : LocPlural("rename.go", changes, static_cast<std::int64_t>(changes))));
  // The caption has just changed, and RunEnded relies on this call to place the undo button after
  // FHasLast has changed.
  LayoutButtons();
}

// Stop and rename share the first place in the row, chosen by FRunning. Undo takes a place only
// while there is a renaming to undo, so callers must set both flags first.
void TFormRename::LayoutButtons() {
  std::vector<QPushButton*> buttons{FRunning ? FStop : FRename};
  if (FHasLast) buttons.push_back(FUndo);
  buttons.push_back(FClose);
  LayoutDialogButtons(this, kRenameWidth - kRenameSide, kRenameSide, buttons);
}

void TFormRename::PickScope(int index) {
  FScopeAll = index == 1;
  FScope->SelectOnly(FScopeAll ? 1 : 0);
  UpdatePlan();
}

void TFormRename::PickDigits(int index) {
  if (index < 0 || index >= 5) return;
  FDigitsTag = index;
  FDigits->SelectOnly(index);
  UpdatePlan();
}

// Puts the placeholder at the cursor, or in place of the selected text. With "IMG_" and the cursor
// at 4, the seq chip gives "IMG_{seq}" and leaves the cursor at 9, ready for the next field.
void TFormRename::PickField(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kFields))) return;
  const QString field = QString::fromLatin1(kFields[index].Field);
  QString text = FTemplate->text();
  int at = std::clamp(FTemplate->cursorPosition(), 0, static_cast<int>(text.size()));
  if (FTemplate->hasSelectedText()) {
    at = FTemplate->selectionStart();
    text.remove(at, FTemplate->selectedText().size());
  }
  text.insert(at, field);
  {
    // Without the block, setText would build the plan through textChanged, and the call at the end
    // would build it again.
    const QSignalBlocker block(FTemplate);
    FTemplate->setText(text);
  }
  FTemplate->setCursorPosition(at + static_cast<int>(field.size()));
  FTemplate->setFocus();
  // The field chips insert and hold no state, so none stays selected.
  FFields->SelectOnly(-1);
  UpdatePlan();
}

// The scheme is saved before the run starts, so it is remembered whether or not the renaming
// succeeds.
void TFormRename::Rename() {
  if (FPlan.Problem != rpNone || FPlan.Changes() == 0) return;
  SaveRenameScheme(SchemeFromControls());
  Carry(FPlan, false);
}

// Runs the last renaming backwards through the same path as a new one. RunEnded clears FHasLast
// once an undo succeeds, which makes it a single step.
void TFormRename::Undo() {
  if (!FHasLast) return;
  Carry(InvertRenamePlan(FLast), true);
}

// Starts one run and returns at once; the result arrives in RunEnded. FBefore is called first, on
// this thread, so the caller has let go of the files before any of them moves.
void TFormRename::Carry(const TRenamePlan& plan, bool undo) {
  if (FRunning) return;
  if (FBefore) FBefore();
  // The thread keeps a bare pointer to the queue. The window's own queue outlives that use,
  // because the destructor joins the thread before the members are destroyed.
  IMainQueue* queue = MainQueue();
  if (queue == nullptr) {
    if (!FOwnQueue) FOwnQueue = std::make_unique<TQtMainQueue>();
    queue = FOwnQueue.get();
  }
  FRunPlan = plan;
  FRunUndo = undo;
  // A fresh link for each run, so no stop request, count or outcome of an earlier run carries
  // over.
  auto link = std::make_shared<TRenameRunLink>();
  link->Form = this;
  FRunLink = link;
  FDone->clear();
  SetRunning(true);
  // The files move on a thread of their own, which a slow share may hold up for minutes; the
  // outcome comes back through the main-thread queue.
  FRunThread = std::thread([link, plan, queue] {
    TRenameWatch watch;
    watch.Progress = [&link](int done, int total) {
      link->Total.store(total);
      link->Done.store(done);
    };
    watch.Stop = [&link] { return link->Stop.load(); };
    TRenameFailure failure;
    bool ok = false;
    // What tells each photo from another file under its name once it has moved.
    std::map<std::string, TFileStamp> stamps;
    // Stamps must be taken before the plan runs, while the files are still under their old names.
    // Unchanged items get none, and TellAfter passes an empty stamp for them.
    for (const TRenameItem& item : plan.Items)
      if (item.OldPath != item.NewPath) stamps[item.OldPath] = FileStampOf(item.OldPath);
    // An exception that leaves a thread's function ends the program, so one raised by the renaming
    // is turned into a failure for RunEnded to show.
    try {
      ok = ExecuteRenamePlan(plan, failure, watch);
    } catch (const std::exception& e) {
      failure.Failure = FailureOf(e);
    } catch (...) {
      failure.Failure.Message = "The renaming failed";
    }
    {
      // The outcome is stored before the post, so RunEnded finds it complete.
      std::lock_guard<std::mutex> guard(link->Lock);
      link->Ok = ok;
      link->Failure = std::move(failure);
      link->Stamps = std::move(stamps);
    }
    // The closure keeps the link alive even if the window goes first. Form is tested on the main
    // thread, where the destructor also clears it, so the window can't vanish between the test and
    // the call.
    queue->Post([link] {
      if (link->Form != nullptr) link->Form->RunEnded();
    });
  });
}

TFormRename::~TFormRename() {
  // Cleared first, so that a RunEnded already waiting in the queue does nothing. The outcome is
  // then told from here instead, and FAfter is told once, not twice.
  if (FRunLink) FRunLink->Form = nullptr;
  if (!FRunThread.joinable()) return;
  // Taken down while the files move: the run stops at its next safe point and is waited for, so
  // that nothing moves once the window is gone; the caller still learns where the photos are.
  FRunLink->Stop.store(true);
  // The wait blocks the main thread until the run has noticed the stop or finished; the outcome
  // can be read after it.
  FRunThread.join();
  if (!FRunning) return;
  bool ok = false;
  TRenameFailure failure;
  {
    std::lock_guard<std::mutex> guard(FRunLink->Lock);
    ok = FRunLink->Ok;
    failure = FRunLink->Failure;
  }
  TellAfter(Applied(FRunPlan, ok, failure), FRunUndo);
}

// Builds a list of stamps parallel to the items, looked up by each item's old name in this run,
// which for an undo is the name the renaming had given.
void TFormRename::TellAfter(const std::vector<TRenameItem>& applied, bool undo) {
  if (!FAfter) return;
  std::vector<TFileStamp> stamps;
  {
    std::lock_guard<std::mutex> guard(FRunLink->Lock);
    for (const TRenameItem& item : applied) {
      const auto it = FRunLink->Stamps.find(item.OldPath);
      stamps.push_back(it == FRunLink->Stamps.end() ? TFileStamp{} : it->second);
    }
  }
  // Called with the lock released, so the caller's code does not run under it.
  FAfter(applied, undo, stamps);
}

std::vector<TRenameItem> TFormRename::Applied(const TRenamePlan& plan, bool ok, const TRenameFailure& failure) {
  // The photos that have their new names: all of them, or those a run that stood down renamed.
  return ok ? plan.Items : failure.Renamed;
}

// Switches the window between editing and running. FRunning is set first because LayoutButtons, at
// the end, chooses the buttons by it.
void TFormRename::SetRunning(bool running) {
  FRunning = running;
  for (QWidget* control : std::initializer_list<QWidget*>{FScope, FTemplate, FFields, FStart, FDigits, FUndo, FClose})
    control->setEnabled(!running);
  // The painted chips show that they rest as the other controls do.
  for (TChipBar* chips : {FScope, FFields, FDigits}) chips->SetOpacity(running ? kRestingOpacity : 1.0);
  // In the row of buttons, in the place of the rename button.
  if (FStop->parentWidget() != FRename->parentWidget()) FStop->setParent(FRename->parentWidget());
  // Comes after the new parent is set, since Qt hides a widget when its parent changes.
  FRename->setVisible(!running);
  FStop->setVisible(running);
  FStop->setEnabled(running);
  if (FTakeOffer != nullptr && !FOfferMade.Empty()) FTakeOffer->setEnabled(!running);
  if (running) {
    FRunClock.start();
    FProgressTick.start();
  } else {
    FProgressTick.stop();
  }
  LayoutButtons();
}

// Only raises the flag and returns; the window stays in its running state until RunEnded. The
// button is disabled because a second request would add nothing.
void TFormRename::Stop() {
  if (!FRunning || !FRunLink) return;
  FRunLink->Stop.store(true);
  FStop->setEnabled(false);
  ShowProgress();
}

void TFormRename::ShowProgress() {
  if (!FRunning || !FRunLink) return;
  // A stop request is shown at once, without the delay that spares short runs a flicker of
  // progress.
  if (FRunLink->Stop.load()) {
    FDone->setText(QStr(LocText("rename.stopping")));
    return;
  }
  if (FRunClock.elapsed() < FProgressDelayMs) return;
  // Each photo moves twice: a photo half way counts as begun.
  const int total = FRunLink->Total.load(), done = FRunLink->Done.load();
  if (total <= 0) return;
  // The counts are moves, two for each photo: with 10 photos the total is 20, and after 7 moves
  // this shows (7 + 1) / 2 = 4 of 10.
  FDone->setText(QStr(LocFormat("rename.progress", static_cast<std::int64_t>((done + 1) / 2),
                                static_cast<std::int64_t>(total / 2))));
}

// Accepting, rejecting and the title bar's close button all come through here, so this one check
// holds the window open during a run.
void TFormRename::done(int result) {
  // Closing while the files move stops the run, and the window closes once it has.
  if (FRunning) {
    FCloseWhenDone = true;
    Stop();
    return;
  }
  QDialog::done(result);
}

void TFormRename::keyPressEvent(QKeyEvent* event) {
  // Left to QDialog, Escape would reject the dialog and so close it after the run; here it stops
  // the renaming and the window stays open to show the outcome.
  if (FRunning && event->key() == Qt::Key_Escape) {
    Stop();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Finishes a run on the main thread. The paths and facts must follow the moved files before
// UpdatePlan, or the next plan would start from names that no longer exist.
void TFormRename::RunEnded() {
  // Posting this call was the thread's last step, so the wait is short. It also leaves FRunThread
  // free for the next Carry.
  if (FRunThread.joinable()) FRunThread.join();
  bool ok = false;
  TRenameFailure failure;
  {
    std::lock_guard<std::mutex> guard(FRunLink->Lock);
    ok = FRunLink->Ok;
    failure = std::move(FRunLink->Failure);
  }
  const TRenamePlan plan = std::move(FRunPlan);
  const bool undo = FRunUndo;
  SetRunning(false);
  std::vector<TRenameItem> applied = Applied(plan, ok, failure);
  {
    // Maps old paths to new ones, and each listed path is looked up once. With a renamed to b and
    // b to a, the list a, b becomes b, a, and no path is followed twice.
    std::map<std::string, std::string> moved;
    for (const TRenameItem& item : applied)
      if (item.OldPath != item.NewPath) moved[item.OldPath] = item.NewPath;
    for (std::vector<std::string>* list : {&FAll, &FCurrent})
      for (std::string& path : *list)
        if (const auto it = moved.find(path); it != moved.end()) path = it->second;
    // Taken out first, so that photos that swap names keep their own facts.
    std::vector<std::pair<std::string, TRenameFacts>> facts;
    for (const auto& [from, to] : moved)
      if (const auto it = FFacts.find(from); it != FFacts.end()) {
        facts.emplace_back(to, it->second);
        FFacts.erase(it);
      }
    // Replaces facts still cached under a new name, so the photo that now has that name brings its
    // own and is not read again.
    for (auto& [to, value] : facts) FFacts.insert_or_assign(to, std::move(value));
  }
  if (ok) {
    const int changes = plan.Changes();
    if (!undo) {
      // Kept after a full success only, so Undo inverts a plan whose every item was carried out.
      FLast = plan;
      FHasLast = true;
      FDone->setText(QStr(LocPlural("rename.done", changes, static_cast<std::int64_t>(changes))));
    } else {
      FHasLast = false;
      FDone->setText(QStr(LocPlural("rename.undone", changes, static_cast<std::int64_t>(changes))));
    }
  } else if (failure.Stopped && !failure.StoodDown) {
    // Stopped: every file went back, or these did not.
    std::string names;
    for (const std::string& path : failure.Stuck) names += (names.empty() ? "" : ", ") + LocFormat("rename.stuckFile", path);
    FDone->setText(QStr(names.empty() ? LocText("rename.stopped") : LocFormat("rename.stoppedStuck", names)));
  } else if (failure.StoodDown) {
    // Some photos may have their new names: said as it is, never "nothing was renamed".
    const auto names = [](const std::vector<std::string>& paths) {
      // Keeps the message within its label: of 7 paths, five are named and an ellipsis stands for
      // the others.
      constexpr std::size_t kNamed = 5;
      std::string list;
      for (std::size_t i = 0; i < paths.size() && i < kNamed; ++i)
        list += (list.empty() ? "" : ", ") + LocFormat("rename.stuckFile", ExtractFileName(paths[i]));
      if (paths.size() > kNamed) list += ", \u2026";
      return list;
    };
    // Shown under their new names, which are the ones these files can now be found by.
    std::vector<std::string> renamed;
    for (const TRenameItem& item : failure.Renamed) renamed.push_back(item.NewPath);
    // An owner let go by the photographer on another computer says so, and by which.
    std::string text = failure.TakenBy.empty() ? LocText("rename.stoodDown") : LocFormat("rename.letGo", failure.TakenBy);
    if (!renamed.empty())
      text.append(" ").append(LocPlural("rename.stoodDown.renamed", static_cast<std::int64_t>(renamed.size()),
                                        static_cast<std::int64_t>(renamed.size()), names(renamed)));
    if (!failure.Kept.empty())
      text.append(" ").append(LocPlural("rename.stoodDown.kept", static_cast<std::int64_t>(failure.Kept.size()),
                                        static_cast<std::int64_t>(failure.Kept.size()), names(failure.Kept)));
    if (!failure.Pending.empty())
      text.append(" ").append(LocFormat("rename.stoodDown.pending", names(failure.Pending)));
    FDone->setText(QStr(text));
  } else {
    // The photo, and the new name it could not take.
    std::string text = failure.NoteFailed ? LocFormat("rename.failedNote", CauseText(failure.Failure))
                       : failure.NewName.empty() || failure.Failure.File.empty()
                           ? LocFormat("rename.failed", FailureText(failure.Failure))
                           : LocFormat("rename.failedName", ExtractFileName(failure.Failure.File),
                                       ExtractFileName(failure.NewName), CauseText(failure.Failure));
    // Files a failed undo left behind, so that the user can find them.
    std::string names;
    for (const std::string& path : failure.Stuck) names += (names.empty() ? "" : ", ") + LocFormat("rename.stuckFile", path);
    if (!names.empty()) text.append(" ").append(LocFormat("rename.stuck", names));
    FDone->setText(QStr(text));
  }
  FUndo->setVisible(FHasLast);
  // Told on failure as well, with the items that did get new names, and before UpdatePlan looks at
  // the photos again.
  TellAfter(applied, undo);
  UpdatePlan();
  // The names just given are the scheme's: that nothing would change now is no warning.
  if (ok && FPlan.Problem == rpNone && FPlan.Changes() == 0) FProblem->clear();
  // A close asked for during the run happens last, after the caller has been told. The flag is
  // reset as it is read, and QDialog::done is called directly.
  if (std::exchange(FCloseWhenDone, false)) QDialog::done(QDialog::Rejected);
}

}  // namespace orvid
