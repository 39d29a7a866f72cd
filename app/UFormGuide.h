#pragma once
#include <QDialog>
#include <array>
#include <string>
#include <vector>
#include "core/USignal.h"

class QCheckBox;
class QPushButton;

namespace orvid {

class TBrandLogo;
class TTextTabs;
class TVertScrollBox;

enum class TGuidePage { gpStart, gpDevelop, gpExport, gpKeys };

// One row of the shortcuts page: the keys as stored ("{ctrl}+E") and the key of the description;
// a row without a description is a section heading whose Keys field is the heading's key.
struct TShortcutRow {
  const char* Keys;
  const char* Description;
};

const std::vector<TShortcutRow>& ShortcutRows();
// The keys text with every "{word}" replaced by the localised text of "key.word".
std::string ExpandShortcutKeys(const std::string& keys);
// The headings and paragraphs of a text page: its sections run from "<prefix>.1.h" up to the first
// heading that no language table has; a missing ".p" leaves the heading alone.
struct TGuideSection {
  std::string Heading;
  std::string Paragraph;
};
std::vector<TGuideSection> GuideSections(const std::string& prefix);

// The quick guide: four tabs (getting started, developing, exporting, shortcuts) whose pages come
// from the language tables, so a translation can add or drop paragraphs without a code change.
class TFormGuide : public QDialog {
  Q_OBJECT
 public:
  static void Execute(TGuidePage page);

  explicit TFormGuide(QWidget* owner = nullptr);
  void ShowPage(int index);

  TTextTabs* Tabs() const { return FTabs; }
  TVertScrollBox* Page(int index) const { return FPages[static_cast<std::size_t>(index)]; }
  double KeysColumnWidth() const { return FKeysWidth; }

 private:
  void BuildTextPage(TVertScrollBox* page, const std::string& prefix);
  void BuildKeysPage(TVertScrollBox* page);

  TTextTabs* FTabs = nullptr;
  std::array<TVertScrollBox*, 4> FPages{};
  double FKeysWidth = 0;
  // Last: the links end before anything they reach.
  TConnections FLinks;
};

// The first-run welcome: three short paragraphs, the choice of an update check at every start,
// and the buttons to start and to open the guide.
class TFormWelcome : public QDialog {
  Q_OBJECT
 public:
  // True when the guide was asked for; checkUpdates holds the box's state however the window closed.
  static bool Execute(bool& checkUpdates);

  explicit TFormWelcome(QWidget* owner = nullptr);

  QCheckBox* CheckUpdates() const { return FCheckUpdates; }

 private:
  TBrandLogo* FLogo = nullptr;
  QCheckBox* FCheckUpdates = nullptr;
};

}  // namespace orvid
