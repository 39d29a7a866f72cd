#include "app/USplash.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <memory>

#include "app/UProgramMain.h"
#include "core/UAppFolder.h"
#include "core/UAppInfo.h"
#include "core/UFormat.h"
#include "core/ULocalizer.h"
#include "core/UText.h"

namespace orvid {
namespace {

using TClock = std::chrono::steady_clock;
// Taken while the program is loaded, the closest we get to the moment the process was created.
const TClock::time_point gProcessStart = TClock::now();

std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}

std::unique_ptr<QWidget>& Splash() {
  static std::unique_ptr<QWidget> splash;
  return splash;
}

bool gShownOnce = false;

}  // namespace

std::string StartupTimingLine(long long ms, const std::string& mark) { return Fmt("%6d ms  %s", ms, mark); }

void StartupMark(const std::string& mark) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - gProcessStart).count();
  Lines().push_back(StartupTimingLine(static_cast<long long>(ms), mark));
}

const std::vector<std::string>& StartupLines() { return Lines(); }

bool SplashShown() { return Splash() != nullptr; }

void ShowSplash() {
  if (gShownOnce) return;
  gShownOnce = true;
  StartupMark("splash");
  auto w = std::make_unique<QWidget>(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint);
  w->setObjectName("splash");
  auto* layout = new QVBoxLayout(w.get());
  auto* brand = new QLabel("Orvid", w.get());
  brand->setObjectName("splashBrand");
  auto* version = new QLabel(QString::fromStdString(AppVersionText()), w.get());
  version->setObjectName("splashVersion");
  auto* status = new QLabel(QString::fromStdString(LocText("splash.window")), w.get());
  status->setObjectName("splashStatus");
  layout->addWidget(brand);
  layout->addWidget(version);
  layout->addStretch();
  layout->addWidget(status);
  w->resize(420, 240);
  w->show();
  w->repaint();  // painted now, not when the loop first runs
  Splash() = std::move(w);
  StartupMark("splash shown");
}

void CloseSplash() {
  StartupMark("main window up");
  if (Splash()) {
    Splash()->hide();
    Splash().reset();
  }
  for (const std::string& a : ProgramArguments()) {
    if (!StartsWithAZ(a, "-startuplog=")) continue;
    if (a.size() == 12) break;  // no file named
    std::string text;
    for (const std::string& line : Lines()) text += line + "\n";
    try {
      SaveTextAtomic(a.substr(12), text, /*keepBackup=*/false, /*withBom=*/false);
    } catch (const std::exception&) {
      // Timing lines are a measuring aid; the program goes on without them.
    }
    break;
  }
  Lines().clear();
}

}  // namespace orvid
