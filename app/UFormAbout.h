#pragma once
#include <QDialog>
#include <array>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace orvid {

class TLibRawLoader;

// The product's pages behind the about box's buttons.
inline constexpr const char* kDonatePage = "https://orvid.app/donate";
inline constexpr const char* kWebsitePage = "https://orvid.app";

// "LibRaw <version>" with the loaded library's version text cut before its first "-" (one at the
// start is kept), or just "LibRaw" when the library is missing or unusable.
std::string LibRawVersionText();
std::string LibRawVersionText(TLibRawLoader& loader);
std::string LibRawVersionTextOf(const char* version);

// An outside component the about box lists, one for each library the program links, loads or
// compiles in and each program it runs: its entry's text key (a format taking the version when
// Version is given) and the file of its licence texts in the folder "licenses" next to the
// program (the install rule puts one there for each; a test holds both to what the build uses).
struct TAboutComponent {
  const char* Key;
  const char* LicenseFile;
  std::string (*Version)();
};
inline constexpr std::size_t kAboutComponentCount = 22;
extern const std::array<TAboutComponent, kAboutComponentCount> kAboutComponents;

// The about box: the brand, the version, what the program is, the donation and web-site buttons,
// how it is built, the outside components with their versions and licences, and the copyright.
class TFormAbout : public QDialog {
  Q_OBJECT
 public:
  static void Execute();

  explicit TFormAbout(QWidget* owner = nullptr);

  QLabel* Version() const { return FVersion; }
  QLabel* Free() const { return FFree; }
  QPushButton* Donate() const { return FDonate; }
  QPushButton* Website() const { return FWebsite; }
  QPlainTextEdit* Licenses() const { return FLicenses; }
  QPushButton* CloseButton() const { return FClose; }
  QLabel* Copyright() const { return FCopyright; }
  // The text of the version label for a version and a build number.
  static std::string VersionText(const std::string& version, int build);
  // The component entries, joined with an empty line between them.
  static std::string LicensesText();

 private:
  QWidget* FLogo = nullptr;
  QLabel* FVersion = nullptr;
  QLabel* FFree = nullptr;
  QPushButton* FDonate = nullptr;
  QPushButton* FWebsite = nullptr;
  QPlainTextEdit* FLicenses = nullptr;
  QPushButton* FClose = nullptr;
  QLabel* FCopyright = nullptr;
};

}  // namespace orvid
