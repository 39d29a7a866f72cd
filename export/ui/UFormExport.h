#pragma once
#include <QDialog>
#include <QImage>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/UEditState.h"
#include "core/UPhotoMarks.h"
#include "develop/ULinearImage.h"
#include "develop/UWhiteBalance.h"
#include "export/UExportImage.h"
#include "export/UExportPresets.h"
#include "export/UExportSettings.h"
#include "core/USignal.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvid {

class TChipBar;
class TMarkDots;
class TOrvidControl;
class TOrvidSlider;
class TPlacePicker;
class TStarRating;
class TStatusStrip;
class TSwitch;
class TVertScrollBox;

// The longest side of the developed image the dialog previews (and measures the gamut on).
inline constexpr int kExportPreviewSide = 1200;

// What the export command hands the dialog.
struct TExportRequest {
  std::string CurrentPath;               // the photo shown; empty when none
  std::vector<std::string> FolderPaths;  // the filmstrip's photos, in strip order
  bool FolderFiltered = false;           // the filmstrip hides some of the folder's photos
  std::vector<std::uint8_t> PreviewBgra;  // the current photo's thumbnail, B G R A, top row first
  std::int32_t PreviewWidth = 0;
  std::int32_t PreviewHeight = 0;
  ILinearImage PreviewLinear;  // its developed image (long side at most kExportPreviewSide) when cached
  IEditState PreviewState;
  TWhiteBalanceInfo PreviewWhiteBalance;
};

// Whether a format's writer can run here, with the text to show when not.
using TEncoderCheck = std::function<bool(TExportFormat format, std::string& message)>;

// The picture of the preview, fitted into the control with its proportions kept.
class TPreviewImage : public QWidget {
  Q_OBJECT
 public:
  explicit TPreviewImage(QWidget* parent = nullptr);
  const QImage& Image() const { return FImage; }
  void SetImage(const QImage& image);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage FImage;
};

// The export dialog: every export choice on a working copy of the settings in seven collapsible
// sections at the left; at the right the preview (with the gamut warning), which photos, the
// filter by marks, a running summary and the buttons. Every control writes its setting at once
// and UpdateUI brings the whole dialog in line after each change.
class TFormExport : public QDialog {
  Q_OBJECT
 public:
  // Shows the dialog modally over the active window. On "Export": settings := the dialog's
  // (normalised), paths := the photos to export, true. Otherwise settings stay and false.
  static bool Execute(const TExportRequest& request, TExportSettings& settings, std::vector<std::string>& paths);

  TFormExport(QWidget* owner, const TExportRequest& request, const TExportSettings& settings);
  ~TFormExport() override;

  // The check of the writers, for every dialog made from now on; empty: the real one.
  static void SetEncoderCheck(TEncoderCheck check);

  const TExportSettings& Settings() const { return FSettings; }
  bool ScopeFolder() const { return FScopeFolder; }
  bool SectionOpen(int section) const { return FSectionOpen[static_cast<std::size_t>(section)]; }
  void ToggleSection(int section);
  const std::string& GamutKey() const { return FGamutKey; }
  int GamutRenders() const { return FGamutRenders; }
  bool MarksLoaded() const { return FMarksLoaded; }
  const TExportPresetList& UserList() const { return FUserList; }
  int UserSelected() const { return FUserSelected; }

  // The keys the dialog would export now.
  std::vector<std::string> ChosenPaths();
  // Fills every control from the settings, then UpdateUI.
  void LoadControls();
  // Visibility, enabling, notes, summary, the state of "Export", then the preview.
  void UpdateUI();

  // Texts the dialog shows, open for tests.
  std::string SummaryText();
  std::string ExampleName();
  static std::string ScaleText(const std::vector<double>& scales);
  // The gamut line for a share in percent of a space.
  static std::string GamutLine(double percent, TOutputSpace space);

  // The handlers, as the controls call them.
  void ControlChange(QObject* control);
  void FormatPick(int index);
  void ScalePick(int index);
  void BuiltinPresetPick(int index);
  void UserPresetPick(int index);
  void SavePresetClick();
  void DeletePresetClick();
  void ScopePick(int index);
  void FilterChange();
  void ChooseFolder();
  void ChoosePicture();
  void GoClick();

  // Section 0
  TChipBar* FPresets = nullptr;
  QLabel* FUserPresetsLabel = nullptr;
  TChipBar* FUserPresets = nullptr;
  QWidget* FPresetRow = nullptr;
  QPushButton* FSavePreset = nullptr;
  QPushButton* FDeletePreset = nullptr;
  // Section 1
  TChipBar* FFormat = nullptr;
  TOrvidSlider* FQuality = nullptr;
  TSwitch* FMaxSize = nullptr;
  TOrvidSlider* FMaxSizeKB = nullptr;
  TChipBar* FMaxSizeChips = nullptr;
  QLabel* FMaxSizeNote = nullptr;
  QWidget* FBoxChroma = nullptr;
  QComboBox* FChroma = nullptr;
  TSwitch* FJpegOptimize = nullptr;
  TSwitch* FJpegProgressive = nullptr;
  TSwitch* FLossless = nullptr;
  QLabel* FWebpNote = nullptr;
  QWidget* FBoxBits = nullptr;
  TChipBar* FBits = nullptr;
  QWidget* FBoxAvifDepth = nullptr;
  TChipBar* FAvifDepth = nullptr;
  TOrvidSlider* FAvifSpeed = nullptr;
  TOrvidSlider* FJxlEffort = nullptr;
  TOrvidSlider* FPngLevel = nullptr;
  QWidget* FBoxTiff = nullptr;
  QComboBox* FTiff = nullptr;
  TOrvidSlider* FGifColors = nullptr;
  QWidget* FBoxGifDither = nullptr;
  QComboBox* FGifDither = nullptr;
  QLabel* FGifNote = nullptr;
  TSwitch* FGifAnimated = nullptr;
  TOrvidSlider* FGifDelay = nullptr;
  TSwitch* FGifLoop = nullptr;
  QLabel* FGifAnimNote = nullptr;
  // Section 2
  TSwitch* FResize = nullptr;
  TChipBar* FResizeMode = nullptr;
  TOrvidSlider* FLongSide = nullptr;
  TOrvidSlider* FShortSide = nullptr;
  TOrvidSlider* FFitWidth = nullptr;
  TOrvidSlider* FFitHeight = nullptr;
  QLabel* FFitNote = nullptr;
  TOrvidSlider* FPercent = nullptr;
  TOrvidSlider* FMegapixels = nullptr;
  TChipBar* FLongSideChips = nullptr;
  QWidget* FScalesBox = nullptr;
  TChipBar* FScales = nullptr;
  QLabel* FScalesNote = nullptr;
  QComboBox* FSharpen = nullptr;
  TChipBar* FSharpenAmount = nullptr;
  TOrvidSlider* FDpi = nullptr;
  TChipBar* FDpiChips = nullptr;
  // Section 3
  QComboBox* FSpace = nullptr;
  QWidget* FIntentBox = nullptr;
  TChipBar* FIntent = nullptr;
  QLabel* FIntentNote = nullptr;
  TSwitch* FGamutWarn = nullptr;
  TSwitch* FEmbed = nullptr;
  // Section 4
  TSwitch* FMarkOn = nullptr;
  TChipBar* FMarkKind = nullptr;
  QWidget* FBoxMarkText = nullptr;
  QLineEdit* FMarkText = nullptr;
  QWidget* FBoxMarkImage = nullptr;
  QLineEdit* FMarkImage = nullptr;
  QPushButton* FMarkImageBrowse = nullptr;
  QLabel* FMarkImageNote = nullptr;
  QWidget* FBoxMarkFont = nullptr;
  QComboBox* FMarkFont = nullptr;
  TSwitch* FMarkBold = nullptr;
  TOrvidSlider* FMarkSize = nullptr;
  TOrvidSlider* FMarkOpacity = nullptr;
  QWidget* FBoxMarkColor = nullptr;
  QComboBox* FMarkColor = nullptr;
  QWidget* FBoxPlace = nullptr;
  TPlacePicker* FPlace = nullptr;
  QWidget* FBoxDirection = nullptr;
  TChipBar* FDirection = nullptr;
  TOrvidSlider* FMarkMargin = nullptr;
  TSwitch* FMarkShadow = nullptr;
  TSwitch* FMarkTiled = nullptr;
  // Section 5
  QComboBox* FMetadata = nullptr;
  QLineEdit* FAuthor = nullptr;
  QLineEdit* FCopyright = nullptr;
  // Section 6
  QComboBox* FDestination = nullptr;
  QWidget* FBoxSubfolder = nullptr;
  QLineEdit* FSubfolder = nullptr;
  QWidget* FBoxCustom = nullptr;
  QLineEdit* FCustomFolder = nullptr;
  QPushButton* FBrowse = nullptr;
  QLineEdit* FTemplate = nullptr;
  QLabel* FExample = nullptr;
  QComboBox* FConflict = nullptr;
  TSwitch* FOpenFolder = nullptr;
  // The right column
  QWidget* FRight = nullptr;
  TVertScrollBox* FScroll = nullptr;
  TPreviewImage* FPreview = nullptr;
  QLabel* FPreviewNote = nullptr;
  TChipBar* FScope = nullptr;
  QLabel* FFilterStatusCaption = nullptr;
  TStatusStrip* FFilterStatus = nullptr;
  QLabel* FFilterStarsCaption = nullptr;
  TStarRating* FFilterRating = nullptr;
  QLabel* FFilterColorsCaption = nullptr;
  TMarkDots* FFilterColors = nullptr;
  QLabel* FSummary = nullptr;
  QPushButton* FButtonGo = nullptr;
  QPushButton* FButtonCancel = nullptr;
  TVertScrollBox* FPage = nullptr;
  std::vector<QLabel*> FSectionHeaders;

 protected:
  // Clicks on the section headers.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Building the page.
  void Build();
  void BuildRight();
  void AddToPage(QWidget* control, double height, double bottomMargin, double topMargin = 0);
  // A page control's height, keeping its place in the stacking order.
  void SetPageHeight(QWidget* control, double height);
  void AddSection(const std::string& key);
  QLabel* AddNote(const std::string& key);
  QWidget* AddCaptioned(const std::string& key, QWidget* control, double controlHeight, QWidget* row = nullptr);
  TSwitch* AddSwitch(const std::string& key);
  TOrvidSlider* AddSlider(const std::string& key, double min, double max, double def, double step, int decimals);
  QComboBox* NewCombo(const std::vector<std::string>& keys, bool localise = true);
  QLineEdit* NewEdit();
  TChipBar* NewChips(const std::vector<std::string>& texts, bool localise);
  QWidget* RowOf(TSwitch* s) const;
  void SetNoteText(QLabel* note, const std::string& text);

  void SetManagedVisible(QWidget* control, bool shown);
  void RelayoutSections();
  void ApplyVisibility(bool encoder);
  void ApplyControl(QObject* control);
  void UpdateFilterControls();
  // Runs an action from the main-thread queue while the dialog lives.
  void Later(std::function<void()> action);
  bool FolderCheck() const;
  bool EncoderOk(std::string& message) const;

  // The starting points, the user's presets and the marks.
  void FillUserPresets();
  void EnsureMarks();

  // The preview.
  void UpdatePreview();
  void SetPreviewNote(const std::string& text);
  void ShowPreviewBitmap(const TExportBitmap& picture);

  TExportSettings FSettings;
  TExportRequest FRequest;
  bool FScopeFolder = false;
  bool FUpdating = false;
  double FOrder = 0;
  std::vector<std::string> FSectionKeys;
  std::array<bool, 7> FSectionOpen{true, true, false, false, false, false, true};
  int FCurrentSection = -1;
  std::map<QWidget*, int> FSectionOf;
  std::map<QWidget*, bool> FManaged;
  std::vector<QWidget*> FPageOrder;
  std::string FGamutKey;
  int FGamutRenders = 0;
  TExportPresetList FUserList;
  int FUserSelected = -1;
  std::vector<TPhotoMarks> FMarks;
  bool FMarksLoaded = false;
  QImage FPreviewBitmap;
  TEncoderCheck FEncoderCheck;
  bool FMarkImageBad = false;
  // Last: the links end before anything they reach.
  TConnections FLinks;
};

}  // namespace orvid
