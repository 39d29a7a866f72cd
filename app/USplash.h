#pragma once
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

namespace orvid {

class TBrandLogo;

// The small borderless window shown while the main window is built: the word-mark, the version
// and a line that says what is being prepared.
class TSplashForm : public QWidget {
  Q_OBJECT
 public:
  TSplashForm();

  const QString& VersionText() const { return version_; }
  const QString& StatusText() const { return status_; }
  TBrandLogo* Logo() const { return logo_; }
  // Shows the text and paints at once.
  void SetStatus(const QString& text);
  // Paints now, before the main loop runs: events are pumped (with every queued closure held back)
  // until the window is on screen, then it is repainted synchronously.
  void PaintNow();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TBrandLogo* logo_;
  QString version_;
  QString status_;
};

// "Version %s", or "Version %s (build %d)" from build 1 on; empty without a version text.
std::string SplashVersionText(const std::string& version, int build);

// Shows the splash once and paints it at once; records "splash" and "splash shown".
void ShowSplash();
// A start-up mark with the key; the splash shows the key's text.
void SplashStatus(const std::string& key);
// Records "main window up", hides and frees the splash, and writes the collected timing lines to
// the file named by "-startuplog=", ignoring errors.
void CloseSplash();
bool SplashShown();
TSplashForm* Splash();

// Adds a timing line for the mark, with the milliseconds since the process started.
void StartupMark(const std::string& mark);
// "%6d ms  %s".
std::string StartupTimingLine(long long ms, const std::string& mark);
const std::vector<std::string>& StartupLines();
// Milliseconds since the process was created; 0 when that cannot be read.
std::int64_t ProcessUptimeMs();
// All characters after the first argument whose first 12 equal "-startuplog=" in any letter
// case; empty without one.
std::string StartupLogPath(const std::vector<std::string>& args);
std::string StartupLogPath();

}  // namespace orvid
