#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/UMainQueue.h"

class QMainWindow;

namespace orvid {

// The operations of the main window that command-line switches call once the window is up.
class IStartupWindow {
 public:
  virtual ~IStartupWindow() = default;
  virtual void MenuExportClick() = 0;
  virtual void MenuRenameClick() = 0;
  virtual void MenuSyncEditsClick() = 0;
  virtual void TestPresetPreview(std::int32_t presetNumber) = 0;
  virtual void TestOpenFocus(const std::string& focusPath) = 0;
  virtual void ImportPresetFiles(const std::vector<std::string>& fileNames) = 0;
  virtual void TestOpenGeometry() = 0;
  virtual void MenuPreferencesClick() = 0;
  virtual void MenuGuideClick() = 0;
  virtual void ShowWelcome() = 0;
  virtual void MenuUpdatesClick() = 0;
  virtual void MenuReportClick() = 0;
  virtual void MenuAboutClick() = 0;
  // True while a switch's action should wait: a dialog is open, or the first-run welcome is still
  // to come. The action then follows it instead of stacking over it or coming first.
  virtual bool StartupActionsWait() const { return false; }
};

enum class TStartupAction {
  saCloseSplash,
  saExport,
  saRename,
  saSyncEdits,
  saPresetPreview,
  saFocus,
  saImportPresets,
  saGeometry,
  saPrefs,
  saGuide,
  saWelcome,
  saUpdates,
  saReport,
  saAbout,
};

struct TStartupEntry {
  int DelayMs = 0;
  TStartupAction Action = TStartupAction::saCloseSplash;
  bool operator==(const TStartupEntry&) const = default;
};

// A bare switch: "-word" or "/word" in any letter case.
bool HasBareSwitch(const std::vector<std::string>& args, const char* word);
// The number of "-presetpreview=": at most 10 characters after the prefix as a strict decimal
// 32-bit integer, 0 for anything else.
std::int32_t ParsePresetNumber(const std::string& value);

// The delayed start-up actions and the values their switches carry. The values are captured
// while the arguments are scanned; a switch given twice queues its action twice and both runs
// read the last value. No action runs before the main window is set: one that falls due earlier
// waits and runs, in its queue order, as soon as the queue is processed after SetWindow.
class TStartupActions : public std::enable_shared_from_this<TStartupActions> {
 public:
  // Posts the closing of the splash (delay 0) and the actions of the switches; returns what was
  // posted, in order.
  std::vector<TStartupEntry> Queue(IMainQueue& queue, const std::vector<std::string>& args,
                                   std::function<void()> closeSplash);
  void SetWindow(IStartupWindow* window);
  // How often an action that waits for the window (StartupActionsWait) looks again.
  static constexpr int kWaitRetryMs = 250;

  std::int32_t PresetNumber() const { return presetNumber_; }
  const std::string& FocusPath() const { return focusPath_; }
  const std::string& ImportFile() const { return importFile_; }

 private:
  void Run(TStartupAction action);
  void Dispatch(TStartupAction action);

  IMainQueue* queue_ = nullptr;
  IStartupWindow* window_ = nullptr;
  std::vector<TStartupAction> waiting_;
  std::function<void()> closeSplash_;
  std::int32_t presetNumber_ = 0;
  std::string focusPath_;
  std::string importFile_;
};

// The log's start line: "Orvid <version> (build <n>), <operating system>".
std::string StartLineText(const std::string& versionText, int buildNumber, const std::string& osText);

// With the bare switch "gallery" the style gallery and nothing else; otherwise the splash, the
// queued start-up actions and the main window, which the actions then wait for.
std::unique_ptr<QMainWindow> CreateMainForm(const std::vector<std::string>& args, IMainQueue& queue,
                                            TStartupActions& actions);

// The process arguments after the program path, as given before the UI framework saw them.
const std::vector<std::string>& ProgramArguments();
void SetProgramArguments(std::vector<std::string> args);

// The handler of exceptions that reach the event loop (the main window's while it lives).
void SetAppExceptionHandler(std::function<void(const std::exception&)> handler);
// False when none is installed.
bool CallAppExceptionHandler(const std::exception& error);

// The arguments that nothing recognises, in order: neither one of the program's switches (a bare
// switch, "develop" and "develop-mask" only beside "gallery"; a value switch; "--help" and
// "--version") nor an option of the UI framework (with the value that follows it). They are
// ignored; each is named on standard error.
std::vector<std::string> UnknownArguments(const std::vector<std::string>& args);
// The line on standard error for an argument nothing recognises, in the language of "-lang=" or
// else of the locale, with a closing line break.
std::string UnknownArgumentLine(const std::string& arg);
// The line on standard error when no display could be opened, with the platform's reason.
std::string NoDisplayLine(const std::string& reason);

// The answer to "--help" (one line per switch) or "--version" ("Orvid 1.1 (build 0)"), in the
// language of "-lang=" or else of the locale, with a closing line break; false for arguments
// that ask neither. Reads no settings and needs no display.
bool ProgramInfoText(const std::vector<std::string>& args, std::string& text);
// Prints that answer to standard output with exit code 0 in `rc`; false when the arguments ask
// for the window. Runs first, before the program may start itself again.
bool AnswerProgramInfo(int argc, char** argv, int& rc);

// The process entry: returns the exit code.
int ProgramMain(int argc, char** argv);

}  // namespace orvid
