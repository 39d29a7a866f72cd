#include "app/UProgramMain.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <utility>
#include <stdexcept>
#include <limits>

#include "app/UFormMain.h"
#include "app/UFormStyleGallery.h"
#include "app/UOsVersion.h"
#include "app/USplash.h"
#include "app/UX11MonitorProfile.h"
#include "controls/foundation/UAppStyle.h"
#include "controls/foundation/UQtMainQueue.h"
#include "controls/foundation/UQtTranslations.h"
#include "core/UAppInfo.h"
#include "core/UAppLocalization.h"
#include "core/UFormat.h"
#include "core/ULocalizer.h"
#include "core/ULog.h"
#include "core/UNumText.h"
#include "core/USettings.h"
#include "core/UText.h"

namespace orvid {
namespace {

std::vector<std::string>& Arguments() {
  static std::vector<std::string> args;
  return args;
}

std::function<void(const std::exception&)>& AppExceptionHandler() {
  static std::function<void(const std::exception&)> handler;
  return handler;
}

struct TBareSwitch {
  const char* Word;
  int DelayMs;
  TStartupAction Action;
};

constexpr TBareSwitch kLateSwitches[] = {
    {"export", 6000, TStartupAction::saExport},     {"rename", 6000, TStartupAction::saRename},
    {"syncedits", 6000, TStartupAction::saSyncEdits}};
constexpr TBareSwitch kEarlySwitches[] = {
    {"geometry", 4000, TStartupAction::saGeometry}, {"prefs", 1500, TStartupAction::saPrefs},
    {"guide", 1500, TStartupAction::saGuide},       {"welcome", 1500, TStartupAction::saWelcome},
    {"updates", 1500, TStartupAction::saUpdates},   {"report", 1500, TStartupAction::saReport},
    {"about", 1500, TStartupAction::saAbout}};

// Shows an error that nothing else handled: always in the log and on stderr, and in a message
// box when there is a screen to show one on.
void ReportUncaught(const std::string& message) {
  LogError("exception", message);
  std::fprintf(stderr, "Orvid: %s\n", message.c_str());
  if (QApplication::instance() != nullptr) {
    const QString platform = QGuiApplication::platformName();
    if (platform != "offscreen" && platform != "minimal")
      QMessageBox::critical(nullptr, "Orvid", QString::fromStdString(message));
  }
}

// Exceptions that escape an event handler end up here instead of unwinding through Qt.
class TOrvidApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      if (!CallAppExceptionHandler(e)) ReportUncaught(e.what());
    } catch (...) {
      const std::runtime_error unknown("Unknown error");
      if (!CallAppExceptionHandler(unknown)) ReportUncaught(unknown.what());
    }
    return false;
  }
};

// A terminate or interrupt signal asks the window to close, as its close button would: the
// settings are saved and everything is taken down in order. The handler only writes a byte
// into a pipe that the main thread watches.
int gCloseRequestPipe[2] = {-1, -1};

void CloseRequestSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto n = ::write(gCloseRequestPipe[1], &byte, 1);
}

class TCloseRequests {
 public:
  explicit TCloseRequests(QWidget* window) {
    if (gCloseRequestPipe[0] < 0 && ::pipe2(gCloseRequestPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(gCloseRequestPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [window = QPointer<QWidget>(window)] {
      char buffer[16];
      while (::read(gCloseRequestPipe[0], buffer, sizeof buffer) > 0) {
      }
      // Open dialogs are closed (as cancelled) first: their own loops would keep the program
      // running after the window has gone.
      for (int guard = 0; guard < 16; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == window) break;
        modal->close();
      }
      if (window) window->close();
    });
    struct sigaction action {};
    action.sa_handler = CloseRequestSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
  }
  ~TCloseRequests() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
  }

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

// While the application object is made, the UI framework's messages are held back. When its
// platform cannot start (no display to open), the framework ends the process with a fatal message,
// which aborts it with a core dump: instead the program says so in one line and ends with exit
// code 1. Otherwise what was held goes on to the framework's handler once the object is made.
class TPlatformStart {
 public:
  TPlatformStart() : previous_(qInstallMessageHandler(&Hold)) {}
  ~TPlatformStart() {
    qInstallMessageHandler(previous_);
    for (const auto& [type, message] : Held()) previous_(type, QMessageLogContext(), message);
    Held().clear();
  }
  TPlatformStart(const TPlatformStart&) = delete;
  TPlatformStart& operator=(const TPlatformStart&) = delete;

 private:
  static std::vector<std::pair<QtMsgType, QString>>& Held() {
    static std::vector<std::pair<QtMsgType, QString>> held;
    return held;
  }
  static void Hold(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
      Held().emplace_back(type, message);
      return;
    }
    // The platform's own first word says why (for X: "could not connect to display :1").
    const QString reason = Held().empty() ? message.section('\n', 0, 0) : Held().front().second;
    const std::string line = NoDisplayLine(Trim(reason.toStdString()));
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  QtMessageHandler previous_;
};

// The switches as "--help" lists them: how each is written and the key of what it does.
struct TSwitchHelp {
  const char* Written;
  const char* Key;
};

constexpr TSwitchHelp kSwitchHelp[] = {
    {"--help", "program.help.help"},
    {"--version", "program.help.version"},
    {"-lang=CODE", "program.help.lang"},
    {"-startuplog=FILE", "program.help.startuplog"},
    {"-export", "program.help.export"},
    {"-rename", "program.help.rename"},
    {"-syncedits", "program.help.syncedits"},
    {"-presetpreview=N", "program.help.presetpreview"},
    {"-focus=PLACE", "program.help.focus"},
    {"-importpresets=FILE", "program.help.importpresets"},
    {"-geometry", "program.help.geometry"},
    {"-prefs", "program.help.prefs"},
    {"-guide", "program.help.guide"},
    {"-welcome", "program.help.welcome"},
    {"-updates", "program.help.updates"},
    {"-report", "program.help.report"},
    {"-about", "program.help.about"},
    {"-gallery", "program.help.gallery"},
};

// Words on the terminal follow "-lang=", else the locale: the settings are not read, so
// answering makes no application folder.
void UseTerminalLanguage(const std::vector<std::string>& args) {
  TLocalizer& loc = Localizer();
  loc.SetTextProvider([](TAppLanguage l) { return LanguageResourceText(l); });
  TAppLanguage language = TAppLanguage::alEnglish;
  if (!CommandLineLanguage(args, language)) language = TLocalizer::ResolveInitialLanguage("", SystemLanguageCode());
  loc.SetLanguage(language);
}

// The program's bare switches; "develop" and "develop-mask" choose the style gallery's content.
constexpr const char* kBareWords[] = {"export", "rename", "syncedits", "geometry", "prefs", "guide",
                                      "welcome", "updates", "report", "about", "gallery"};
constexpr const char* kGalleryWords[] = {"develop", "develop-mask"};

// The options the UI framework takes out of the arguments (its documented ones, with one "-" or
// two), and whether the argument after one is its value. "-name=value" forms take theirs along.
struct TFrameworkOption {
  std::string_view Name;
  bool TakesValue;
};
constexpr TFrameworkOption kFrameworkOptions[] = {
    {"platform", true},      {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},      {"qwindowtitle", true},  {"session", true},
    {"display", true},       {"style", true},              {"stylesheet", true},    {"qmljsdebugger", false},
    {"reverse", false},      {"widgetcount", false},       {"nograb", false},       {"dograb", false},
    {"sync", false},
};

// The framework's option an argument is, or nullptr.
const TFrameworkOption* FrameworkOption(std::string_view arg) {
  if (!arg.starts_with('-')) return nullptr;
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  const std::string_view name = arg.substr(0, arg.find('='));
  for (const TFrameworkOption& o : kFrameworkOptions)
    if (o.Name == name) return &o;
  return nullptr;
}

}  // namespace

std::vector<std::string> UnknownArguments(const std::vector<std::string>& args) {
  const bool gallery = HasBareSwitch(args, "gallery");
  const auto bare = [](const std::string& a, const char* word) { return HasBareSwitch({a}, word); };
  std::vector<std::string> unknown;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "--version" || StartsWithAZ(a, "-lang=") || StartsWithAZ(a, "-startuplog=") ||
        a.starts_with("-presetpreview=") || a.starts_with("-focus=") || a.starts_with("-importpresets="))
      continue;
    if (std::any_of(std::begin(kBareWords), std::end(kBareWords), [&](const char* w) { return bare(a, w); })) continue;
    if (gallery && std::any_of(std::begin(kGalleryWords), std::end(kGalleryWords), [&](const char* w) { return bare(a, w); }))
      continue;
    if (const TFrameworkOption* o = FrameworkOption(a)) {
      if (o->TakesValue && a.find('=') == std::string::npos) ++i;
      continue;
    }
    unknown.push_back(a);
  }
  return unknown;
}

std::string UnknownArgumentLine(const std::string& arg) { return LocFormat("program.unknownSwitch", arg) + "\n"; }

std::string NoDisplayLine(const std::string& reason) { return LocFormat("program.noDisplay", reason) + "\n"; }

bool ProgramInfoText(const std::vector<std::string>& args, std::string& text) {
  text.clear();
  bool help = false, version = false;
  for (const std::string& a : args) {
    help = help || a == "--help";
    version = version || a == "--version";
  }
  if (!help && !version) return false;
  UseTerminalLanguage(args);
  const std::string versionLine = "Orvid " + AppVersionText() + Fmt(" (build %d)", AppBuildNumber()) + "\n";
  if (!help) {
    text = versionLine;
    return true;
  }
  text = versionLine + LocText("program.help.usage") + "\n";
  std::size_t column = 0;
  for (const TSwitchHelp& s : kSwitchHelp) column = std::max(column, std::string_view(s.Written).size());
  for (const TSwitchHelp& s : kSwitchHelp) {
    std::string line = "  ";
    line += s.Written;
    line.append(column + 2 - std::string_view(s.Written).size(), ' ');
    text += line + LocText(s.Key) + "\n";
  }
  return true;
}

bool AnswerProgramInfo(int argc, char** argv, int& rc) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::string text;
  if (!ProgramInfoText(args, text)) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  rc = std::fflush(stdout) == 0 && written ? 0 : 1;
  FreeLocalizer();
  return true;
}

const std::vector<std::string>& ProgramArguments() { return Arguments(); }
void SetProgramArguments(std::vector<std::string> args) { Arguments() = std::move(args); }

void SetAppExceptionHandler(std::function<void(const std::exception&)> handler) {
  AppExceptionHandler() = std::move(handler);
}

bool CallAppExceptionHandler(const std::exception& error) {
  if (!AppExceptionHandler()) return false;
  AppExceptionHandler()(error);
  return true;
}

bool HasBareSwitch(const std::vector<std::string>& args, const char* word) {
  for (const std::string& a : args)
    if (!a.empty() && (a[0] == '-' || a[0] == '/') && SameTextAZ(std::string_view(a).substr(1), word)) return true;
  return false;
}

std::int32_t ParsePresetNumber(const std::string& value) {
  const auto n = ParseDecimalInt(std::string_view(value).substr(0, 10));
  if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(*n);
}

std::vector<TStartupEntry> TStartupActions::Queue(IMainQueue& queue, const std::vector<std::string>& args,
                                                  std::function<void()> closeSplash) {
  queue_ = &queue;
  closeSplash_ = std::move(closeSplash);
  std::vector<TStartupEntry> posted;
  auto post = [&](int delay, TStartupAction action) {
    std::weak_ptr<TStartupActions> self = weak_from_this();
    queue.Post(
        [self, action] {
          if (auto s = self.lock()) s->Run(action);
        },
        delay);
    posted.push_back({delay, action});
  };
  auto passValue = [&](const char* prefix, auto onMatch) {
    const std::string_view p(prefix);
    for (const std::string& a : args)
      if (a.starts_with(p)) onMatch(a.substr(p.size()));
  };

  post(0, TStartupAction::saCloseSplash);
  for (const TBareSwitch& s : kLateSwitches)
    if (HasBareSwitch(args, s.Word)) post(s.DelayMs, s.Action);
  passValue("-presetpreview=", [&](const std::string& v) {
    presetNumber_ = ParsePresetNumber(v);
    post(14000, TStartupAction::saPresetPreview);
    post(22000, TStartupAction::saPresetPreview);
  });
  passValue("-focus=", [&](const std::string& v) {
    focusPath_ = v;
    post(4000, TStartupAction::saFocus);
  });
  passValue("-importpresets=", [&](const std::string& v) {
    importFile_ = v;
    post(6000, TStartupAction::saImportPresets);
  });
  for (const TBareSwitch& s : kEarlySwitches)
    if (HasBareSwitch(args, s.Word)) post(s.DelayMs, s.Action);
  return posted;
}

void TStartupActions::SetWindow(IStartupWindow* window) {
  window_ = window;
  if (window_ == nullptr || waiting_.empty() || queue_ == nullptr) return;
  // What fell due while the window was being built runs at the next turn of the queue, in order.
  std::vector<TStartupAction> due;
  due.swap(waiting_);
  std::weak_ptr<TStartupActions> self = weak_from_this();
  for (TStartupAction action : due)
    queue_->Post([self, action] {
      if (auto s = self.lock()) s->Run(action);
    });
}

void TStartupActions::Run(TStartupAction action) {
  if (window_ == nullptr) {
    waiting_.push_back(action);
    return;
  }
  if (action != TStartupAction::saCloseSplash && window_->StartupActionsWait() && queue_ != nullptr) {
    std::weak_ptr<TStartupActions> self = weak_from_this();
    queue_->Post(
        [self, action] {
          if (auto s = self.lock()) s->Run(action);
        },
        kWaitRetryMs);
    return;
  }
  Dispatch(action);
}

void TStartupActions::Dispatch(TStartupAction action) {
  IStartupWindow& w = *window_;
  switch (action) {
    case TStartupAction::saCloseSplash:
      if (closeSplash_) closeSplash_();
      break;
    case TStartupAction::saExport: w.MenuExportClick(); break;
    case TStartupAction::saRename: w.MenuRenameClick(); break;
    case TStartupAction::saSyncEdits: w.MenuSyncEditsClick(); break;
    case TStartupAction::saPresetPreview: w.TestPresetPreview(presetNumber_); break;
    case TStartupAction::saFocus: w.TestOpenFocus(focusPath_); break;
    case TStartupAction::saImportPresets: w.ImportPresetFiles({importFile_}); break;
    case TStartupAction::saGeometry: w.TestOpenGeometry(); break;
    case TStartupAction::saPrefs: w.MenuPreferencesClick(); break;
    case TStartupAction::saGuide: w.MenuGuideClick(); break;
    case TStartupAction::saWelcome: w.ShowWelcome(); break;
    case TStartupAction::saUpdates: w.MenuUpdatesClick(); break;
    case TStartupAction::saReport: w.MenuReportClick(); break;
    case TStartupAction::saAbout: w.MenuAboutClick(); break;
  }
}

std::string StartLineText(const std::string& versionText, int buildNumber, const std::string& osText) {
  return "Orvid " + versionText + Fmt(" (build %d), ", buildNumber) + osText;
}

std::unique_ptr<QMainWindow> CreateMainForm(const std::vector<std::string>& args, IMainQueue& queue,
                                            TStartupActions& actions) {
  if (HasBareSwitch(args, "gallery")) return std::make_unique<TFormStyleGallery>(args);
  ShowSplash();
  actions.Queue(queue, args, [] { CloseSplash(); });
  auto form = std::make_unique<TFormMain>();
  actions.SetWindow(form.get());
  return form;
}

int ProgramMain(int argc, char** argv) {
  // Qt takes the options it knows out of argv, so the switches are copied first.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  SetProgramArguments(args);
  const auto actions = std::make_shared<TStartupActions>();
  // A mistyped switch is ignored, as the start-up rules say, but not unseen.
  UseTerminalLanguage(args);
  for (const std::string& a : UnknownArguments(args)) {
    const std::string line = UnknownArgumentLine(a);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  std::fflush(stderr);

  auto platformStart = std::make_unique<TPlatformStart>();
  TOrvidApplication app(argc, argv);
  platformStart.reset();
  int rc = 1;
  try {
    TQtMainQueue queue;
    SetMainQueue(&queue);
    struct TQueueReset {
      ~TQueueReset() { SetMainQueue(nullptr); }
    } queueReset;

    ApplyEmbeddedStyle();
    InitLocalization(args);
    const TQtTranslations qtTexts;
    // The monitor's profile is looked up the X11 way (nothing elsewhere).
    InstallX11MonitorProfileFinder();
    LogInfo("start", StartLineText(AppVersionText(), AppBuildNumber(), OsVersionText()));

    std::unique_ptr<QMainWindow> mainForm = CreateMainForm(args, queue, *actions);
    mainForm->show();
    TCloseRequests closeRequests(mainForm.get());
    rc = app.exec();
    actions->SetWindow(nullptr);
    mainForm.reset();
  } catch (const std::exception& e) {
    ReportUncaught(e.what());
    rc = 1;
  } catch (...) {
    ReportUncaught("Unknown error");
    rc = 1;
  }
  FreeAppSettings();
  FreeLocalizer();
  LogClose();
  return rc;
}

}  // namespace orvid
