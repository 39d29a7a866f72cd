/*
 * Builds the about box and the texts it shows. The component table pairs each entry's text key
 * with an optional version function, and LicensesText calls those functions while the dialog is
 * being constructed. The constructor lays everything out from top to bottom with a running y that
 * grows by each label's real height, so longer translations push the rest down and the window's
 * height comes out last. LibRaw is asked through its loader, and a failure there shortens the
 * entry instead of stopping the dialog.
 */
#include "app/UFormAbout.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <curl/curl.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <nlohmann/json_fwd.hpp>
#include <png.h>
#include <sqlite3.h>
#include <tbb/version.h>
#include <tiffio.h>
#include <zlib.h>
// Must stand before the include: pcre2.h needs the width to map its plain names to one library, so
// that pcre2_config here becomes pcre2_config_8.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "app/UAppDialogKit.h"
#include "app/UBrandMark.h"
#include "app/UWebLink.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/UAppInfo.h"
#include "core/ULocalizer.h"
#include "decode/ULibRaw.h"

namespace orvid {
namespace {

// The numbers depend on each other: 24 + 512 leaves a right margin of 24 in 560, and the text
// column, 144 + 392, ends at the same 536. The column starts 24 to the right of the mark, which
// ends at 120.
constexpr int kAboutWidth = 560;
constexpr double kAboutLeft = 24, kContent = 512, kColumn = 144, kColumnWidth = 392;
constexpr std::uint32_t kSeparator = 0xFF404040;

// The brand mark, drawn into the box's own rectangle.
class TAboutMark : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter canvas(this);
    canvas.setRenderHint(QPainter::Antialiasing);
    DrawBrandEmblem(canvas, QRectF(rect()));
  }
};

QWidget* Separator(QWidget* parent, double y) {
  auto* line = new QWidget(parent);
  line->setObjectName("separator");
  // A plain child widget does not paint its palette's background by itself; without this the line
  // would not show.
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(kSeparator));
  line->setPalette(palette);
  line->setGeometry(static_cast<int>(kAboutLeft), static_cast<int>(std::lround(y)), static_cast<int>(kContent), 1);
  return line;
}

std::string JpegVersion() {
  // The number packs three digits for each lower part: 2001005 gives 2, then 2001 % 1000 = 1, then
  // 5, so "2.1.5".
  const int n = LIBJPEG_TURBO_VERSION_NUMBER;
  return std::to_string(n / 1000000) + "." + std::to_string(n / 1000 % 1000) + "." + std::to_string(n % 1000);
}

// "LIBTIFF, Version 4.5.0\nCopyright ..." gives "4.5.0".
std::string TiffVersion() {
  const std::string text = TIFFGetVersion();
  const std::size_t at = text.find("Version ");
  if (at == std::string::npos) return {};
  // 8 is the length of "Version ". When no blank or line end follows, the search gives npos, the
  // count is still past the end and substr takes the rest of the text.
  const std::size_t start = at + 8;
  return text.substr(start, text.find_first_of(" \r\n", start) - start);
}

std::string Pcre2Version() {
  char text[64] = {};
  // A negative result is an error code; the entry then gets an empty version.
  if (pcre2_config(PCRE2_CONFIG_VERSION, text) <= 0) return {};
  // "10.42 2022-12-11" gives "10.42".
  return std::string(text).substr(0, std::string(text).find(' '));
}

// Compiled in: the version is the one of the headers.
std::string JsonVersion() {
  return std::to_string(NLOHMANN_JSON_VERSION_MAJOR) + "." + std::to_string(NLOHMANN_JSON_VERSION_MINOR) + "." +
         std::to_string(NLOHMANN_JSON_VERSION_PATCH);
}

}  // namespace

// The order here is the order in the box. An entry with nullptr is shown by its text alone, so its
// text must not expect a version. kAboutComponentCount has to follow each change: too many entries
// do not compile, but too few would leave entries at the end with a null Key.
const std::array<TAboutComponent, kAboutComponentCount> kAboutComponents = {{
    {"about.libraw", "LibRaw.txt", [] { return LibRawVersionText(); }},
    {"about.libwebp", "libwebp.txt", nullptr},
    {"about.libavif", "libavif.txt", nullptr},
    {"about.libjxl", "libjxl.txt", nullptr},
    {"about.lensfun", "lensfun.txt", nullptr},
    {"about.sqlite", "SQLite.txt", [] { return std::string(sqlite3_libversion()); }},
    {"about.libjpeg", "libjpeg-turbo.txt", &JpegVersion},
    {"about.libpng", "libpng.txt", [] { return std::string(png_get_libpng_ver(nullptr)); }},
    {"about.libtiff", "libtiff.txt", &TiffVersion},
    {"about.libheif", "libheif.txt", [] { return std::string(heif_get_version()); }},
    {"about.curl", "libcurl.txt", [] { return std::string(curl_version_info(CURLVERSION_NOW)->version); }},
    {"about.framework", "Qt.txt", [] { return std::string(qVersion()); }},
    {"about.json", "nlohmann-json.txt", &JsonVersion},
    {"about.onetbb", "oneTBB.txt", [] { return std::string(TBB_runtime_version()); }},
    {"about.zlib", "zlib.txt", [] { return std::string(zlibVersion()); }},
    {"about.libdeflate", "libdeflate.txt", nullptr},
    {"about.pcre2", "PCRE2.txt", &Pcre2Version},
    {"about.highway", "Highway.txt", nullptr},
    {"about.pugixml", "pugixml.txt", nullptr},
    {"about.giflib", "giflib.txt", nullptr},
    {"about.libglvnd", "libglvnd.txt", nullptr},
    {"about.libxcb", "libxcb.txt", nullptr},
}};

std::string LibRawVersionTextOf(const char* version) {
  if (version == nullptr || *version == '\0') return "LibRaw";
  std::string text(version);
  // Only the first dash counts: "0.21.2-Release" gives "LibRaw 0.21.2".
  const std::size_t dash = text.find('-');
  if (dash != std::string::npos && dash > 0) text.resize(dash);
  return "LibRaw " + text;
}

std::string LibRawVersionText(TLibRawLoader& loader) {
  // A loader that throws is treated like a missing library, so the about box can still open.
  // Status is asked before Api, and the problem it reports is not shown here.
  try {
    TLibRawProblem problem{};
    std::string found;
    if (!loader.Status(problem, found)) return "LibRaw";
    const TLibRawApi& api = loader.Api();
    return LibRawVersionTextOf(api.version != nullptr ? api.version() : nullptr);
  } catch (const std::exception&) {
    return "LibRaw";
  }
}

// The same steps as the overload above, but through LibRawStatus and LibRawApi instead of a loader
// passed in; a change to one belongs in the other.
std::string LibRawVersionText() {
  try {
    TLibRawProblem problem{};
    std::string found;
    if (!LibRawStatus(problem, found)) return "LibRaw";
    const TLibRawApi& api = LibRawApi();
    return LibRawVersionTextOf(api.version != nullptr ? api.version() : nullptr);
  } catch (const std::exception&) {
    return "LibRaw";
  }
}

std::string TFormAbout::VersionText(const std::string& version, int build) {
  // Without a version the label stays empty, even if there is a build number. A build below 1
  // counts as unknown and is left out.
  if (version.empty()) return {};
  return build >= 1 ? LocFormat("about.versionBuild", version, build) : LocFormat("about.version", version);
}

// Nothing is kept between calls: each one asks the version functions again and uses the language
// current at that time.
std::string TFormAbout::LicensesText() {
  std::string text;
  for (const TAboutComponent& c : kAboutComponents)
    text += (text.empty() ? "" : "\r\n\r\n") + (c.Version != nullptr ? LocFormat(c.Key, c.Version()) : LocText(c.Key));
  return text;
}

TFormAbout::TFormAbout(QWidget* owner) : QDialog(owner) {
  setObjectName("formAbout");
  SetupAppDialog(this, QStr(LocText("menu.about")));

  FLogo = new TAboutMark(this);
  FLogo->setObjectName("logo");
  FLogo->setGeometry(24, 24, 96, 96);

  auto* brand = new TBrandLogo(this);
  brand->setObjectName("brand");
  // The emblem is already drawn by FLogo on the left, so only the name is shown here.
  brand->SetShowMark(false);
  brand->SetFontSize(34);
  brand->setGeometry(static_cast<int>(kColumn), 18, static_cast<int>(std::ceil(brand->NeededWidth())), 46);

  double y = 18 + 46;
  FVersion = MakeDialogLabel(this, QStr(VersionText(AppVersionText(), AppBuildNumber())), kColumn, y, kColumnWidth,
                             13, ThemeTextDim);
  FVersion->setObjectName("version");
  y += FVersion->height() + 8;
  QLabel* tagline = MakeDialogLabel(this, QStr(LocText("about.tagline")), kColumn, y, kColumnWidth, 13, ThemeText);
  tagline->setObjectName("tagline");
  // The separator must clear both columns: the mark ends at 24 + 96 = 120. Text that ends at 110
  // puts the line at 136, text that ends at 150 puts it at 166.
  y = std::max(120.0, y + tagline->height()) + 16;
  Separator(this, y);
  y += 1 + 16;

  FFree = MakeDialogLabel(this, QStr(LocText("about.free")), kAboutLeft, y, kContent, 13, ThemeText);
  FFree->setObjectName("free");
  y += FFree->height() + 12;
  FDonate = MakeDialogButton(this, QStr(LocText("about.donate")), "donate", kAboutLeft, y);
  // QRect::right() is the last pixel inside the button, so 1 more gives its edge and 8 is the gap.
  FWebsite = MakeDialogButton(this, QStr(LocText("about.website")), "website", FDonate->geometry().right() + 1 + 8, y);
  // A page the desktop cannot open is left alone.
  connect(FDonate, &QPushButton::clicked, this, [] { OpenWebLink(kDonatePage); });
  connect(FWebsite, &QPushButton::clicked, this, [] { OpenWebLink(kWebsitePage); });
  y += 28 + 16;
  Separator(this, y);
  y += 1 + 16;

  QLabel* built = MakeDialogLabel(this, QStr(LocText("about.built")), kAboutLeft, y, kContent, 12, ThemeTextDim);
  built->setObjectName("built");
  y += built->height() + 12;
  QLabel* heading = MakeDialogLabel(this, QStr(LocText("about.licenses")), kAboutLeft, y, kContent, 12, ThemeText, true);
  heading->setObjectName("licensesHeading");
  y += 20;
  FLicenses = new QPlainTextEdit(this);
  FLicenses->setObjectName("licenses");
  FLicenses->setReadOnly(true);
  FLicenses->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  FLicenses->setStyleSheet("font-size: 11px;");
  FLicenses->setPlainText(QStr(LicensesText()));
  FLicenses->setGeometry(static_cast<int>(kAboutLeft), static_cast<int>(std::lround(y)), static_cast<int>(kContent), 120);
  y += 120 + 16;

  FClose = MakeDialogButton(this, QStr(LocText("about.close")), "close", 0, y);
  // The width is known only once the button has been made with its text, so it is created at 0 and
  // then moved to end at 536.
  FClose->move(kAboutWidth - 24 - FClose->width(), static_cast<int>(std::lround(y)));
  FClose->setDefault(true);
  connect(FClose, &QPushButton::clicked, this, &QDialog::accept);
  // The copyright line shares the Close button's row, left of it.
  const double copyrightWidth = kAboutWidth - 24 - FClose->width() - 16 - kAboutLeft;
  // Its width depends on FClose, so the button has to be made first.
  FCopyright = MakeDialogLabel(this, QStr(LocText("about.copyright")), kAboutLeft, y, copyrightWidth, 12, ThemeTextDim);
  FCopyright->setObjectName("copyright");
  // Centred on the button's height of 28: a label 16 high moves down by 6. One that wraps to more
  // than 28 stays at y and grows downwards.
  FCopyright->move(static_cast<int>(kAboutLeft), static_cast<int>(std::lround(y + std::max(0.0, (28.0 - FCopyright->height()) / 2))));
  const double bottom = std::max(y + 28, static_cast<double>(FCopyright->geometry().bottom() + 1));
  setFixedSize(kAboutWidth, static_cast<int>(std::lround(bottom + 24)));
  FClose->setFocus();
}

// The form lives on the stack and exec returns only when it is closed. With no active window it
// simply has no owner.
void TFormAbout::Execute() {
  TFormAbout form(QApplication::activeWindow());
  form.exec();
}

}  // namespace orvid
