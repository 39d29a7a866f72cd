/*
 * Puts a small window on screen before the event loop runs and collects timing lines while the
 * program starts. The window and the lines sit in function-local statics without a lock, shared by
 * the free functions. ShowSplash creates the window, SplashStatus adds a line and repaints, and
 * CloseSplash frees the window, writes the lines if a start-up argument names a file, and empties
 * the list. Without a splash the marks are still collected and the log is still written.
 */
#include "app/USplash.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <cmath>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "app/UBrandMark.h"
#include "app/UProgramMain.h"
#include "controls/foundation/UQtMainQueue.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/UAppFolder.h"
#include "core/UAppInfo.h"
#include "core/UFormat.h"
#include "core/ULocalizer.h"
#include "core/UText.h"

namespace orvid {
namespace {

constexpr int kSplashWidth = 520;
constexpr int kSplashHeight = 250;

std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}

std::unique_ptr<TSplashForm>& SplashRef() {
  static std::unique_ptr<TSplashForm> splash;
  return splash;
}

}  // namespace

std::int64_t ProcessUptimeMs() {
  // Field 22 of /proc/self/stat is the start in clock ticks since boot; the name in field 2 may
  // hold blanks and parentheses, so fields are counted after its last ')'.
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  unsigned long long startTicks = 0;
  // The text after the name begins with field 3, so the count does too; if it ends early,
  // startTicks stays 0 and the result is 0.
  for (int i = 3; i <= 22 && (fields >> field); ++i)
    if (i == 22) startTicks = std::strtoull(field.c_str(), nullptr, 10);
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  timespec now{};
  if (startTicks == 0 || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
  const long double nowMs = now.tv_sec * 1000.0L + now.tv_nsec / 1e6L;
  // At 100 ticks a second, a start at tick 12345 is 123450 ms after boot; with the clock at 123700
  // ms the process is 250 ms old.
  const long double startMs = startTicks * 1000.0L / ticksPerSecond;
  return nowMs > startMs ? static_cast<std::int64_t>(nowMs - startMs) : 0;
}

std::string StartupTimingLine(long long ms, const std::string& mark) { return Fmt("%6d ms  %s", ms, mark); }

void StartupMark(const std::string& mark) {
  // The uptime has a resolution of a clock tick; a mark never shows less than the one before.
  static std::int64_t last = 0;
  // An empty list begins a new series, as after CloseSplash, so the lower bound goes back to 0.
  if (Lines().empty()) last = 0;
  last = std::max(last, ProcessUptimeMs());
  Lines().push_back(StartupTimingLine(static_cast<long long>(last), mark));
}

const std::vector<std::string>& StartupLines() { return Lines(); }

std::string StartupLogPath(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a.size() >= 12 && StartsWithAZ(a, "-startuplog=")) return a.substr(12);
  return {};
}

std::string StartupLogPath() { return StartupLogPath(ProgramArguments()); }

std::string SplashVersionText(const std::string& version, int build) {
  if (version.empty()) return {};
  return build < 1 ? LocFormat("about.version", version) : LocFormat("about.versionBuild", version, build);
}

TSplashForm::TSplashForm()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("splash");
  setWindowTitle(QString::fromLatin1(kBrandName));
  // paintEvent fills the whole rectangle first, so Qt need not clear the background.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFixedSize(kSplashWidth, kSplashHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(kSplashWidth / 2, kSplashHeight / 2));
  }
  logo_ = new TBrandLogo(this);
  logo_->SetFontSize(40);
  // The width depends on the font size, so it is asked for after SetFontSize; a width of 200 puts
  // the logo at x = 160.
  const double w = logo_->NeededWidth();
  logo_->SetBounds(std::round((kSplashWidth - w) / 2), 58, w, 60);
  version_ = QString::fromStdString(SplashVersionText(AppVersionText(), AppBuildNumber()));
}

void TSplashForm::SetStatus(const QString& text) {
  status_ = text;
  PaintNow();
}

void TSplashForm::PaintNow() {
  if (!isVisible()) return;
  {
    // Nothing queued may run in the middle of building the window: switch actions, loader
    // results and the closing of the splash wait for the real loop.
    TQtMainQueue::THold hold;
    QElapsedTimer waited;
    waited.start();
    // The body runs at least once, even for a window already exposed. The 300 ms limit keeps a
    // window that is never exposed from holding up the start.
    do {
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    } while ((windowHandle() == nullptr || !windowHandle()->isExposed()) && waited.elapsed() < 300);
  }
  // repaint() paints before it returns, while update() would wait for an event loop that does not
  // run yet.
  repaint();
}

void TSplashForm::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  canvas.fillRect(rect(), QColor::fromRgba(ThemeSurface));
  canvas.setPen(QColor::fromRgba(ThemeControl));
  canvas.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
  canvas.setPen(QColor::fromRgba(ThemeTextDim));
  canvas.setFont(UiFont(13));
  canvas.drawText(QRectF(16, 128, 488, 20), Qt::AlignCenter | Qt::TextSingleLine, version_);
  canvas.setFont(UiFont(12));
  canvas.drawText(QRectF(16, 198, 488, 20), Qt::AlignCenter | Qt::TextSingleLine, status_);
}

bool SplashShown() { return SplashRef() != nullptr; }
TSplashForm* Splash() { return SplashRef().get(); }

void ShowSplash() {
  if (SplashRef()) return;
  StartupMark("splash");
  SplashRef() = std::make_unique<TSplashForm>();
  SplashRef()->show();
  SplashRef()->PaintNow();
  StartupMark("splash shown");
}

void SplashStatus(const std::string& key) {
  // The mark is taken before the repaint, so its time does not include the wait in PaintNow.
  StartupMark(key);
  if (SplashRef()) SplashRef()->SetStatus(QString::fromStdString(LocText(key)));
}

void CloseSplash() {
  StartupMark("main window up");
  if (SplashRef()) {
    SplashRef()->hide();
    SplashRef().reset();
  }
  const std::string path = StartupLogPath();
  if (!path.empty() && !Lines().empty()) {
    std::string text;
    for (const std::string& line : Lines()) text += line + "\n";
    try {
      SaveTextAtomic(path, text, /*keepBackup=*/false, /*withBom=*/false);
    } catch (...) {
      // Timing lines are a measuring aid; the program goes on without them.
    }
  }
  // Emptied with or without a log, so the next StartupMark starts a new series.
  Lines().clear();
}

}  // namespace orvid
