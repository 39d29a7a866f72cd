/*
 * Shows the export dialog and turns what is set there into settings and a list of photos. A
 * changed control writes its value into FSettings, through ApplyControl or the pick handler of a
 * chip bar, and UpdateUI then derives visibility, enabled states, notes, summary and preview from
 * the settings. LoadControls goes the other way and sets the controls from FSettings. FUpdating is
 * true while code changes controls, so that their signals are not taken for the user's edits.
 * Build has to run before either of them, and Execute hands the settings back only when the dialog
 * was accepted.
 */
#include "export/ui/UFormExport.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "controls/UChipBar.h"
#include "controls/UDevelopIcons.h"
#include "controls/UDialogButtons.h"
#include "controls/UIconButton.h"
#include "controls/UMarkDots.h"
#include "controls/UOrvidSlider.h"
#include "controls/UStarRating.h"
#include "controls/UStatusStrip.h"
#include "controls/USwitch.h"
#include "controls/foundation/UDialogs.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"
#include "core/UMainQueue.h"
#include "core/UText.h"
#include "core/UVirtualCopy.h"
#include "export/UExporter.h"
#include "export/UImageDecode.h"
#include "export/ui/UPlacePicker.h"

namespace orvid {

namespace {

// The page on the left takes kPageWidth, which leaves 666 - 322 = 344 for the right side. Its
// padding of 12 on both sides brings that to 320, the width given to the buttons, and the pieces
// scrolled above them are 300 wide.
constexpr int kClientWidth = 666;
constexpr int kClientHeight = 680;
constexpr double kPageWidth = 322;
constexpr double kInner = 276;  // width that notes and captions are measured at

// The pick handlers index these three tables by chip position and test against a literal 5, as do
// the loops in ApplyVisibility. A change of length has to be made there too, and for the dpi chips
// in their list of captions.
constexpr int kSideChips[5] = {1080, 1600, 2048, 3000, 4096};
constexpr int kDpiChips[5] = {72, 96, 240, 300, 360};
constexpr int kSizeLimitChips[5] = {200, 500, 1024, 2048, 5120};
// In the order of the entries of FMarkColor: ApplyControl takes the colour at the chosen index,
// and LoadControls looks for the index of the colour.
constexpr std::uint32_t kMarkColors[4] = {0xFFFFFF, 0x000000, 0x808080, 0xF28C28};
// Indexed by S.Space in the summary and used in the same order to fill FSpace, whose index is cast
// back to TOutputSpace. The order must therefore be that of the enum.
const char* const kSpaceKeys[4] = {"export.space.srgb", "export.space.p3", "export.space.adobe",
                                   "export.space.prophoto"};
const char* const kIntentKeys[2] = {"export.sum.relative", "export.sum.perceptual"};
const char* const kFonts[8] = {kWatermarkDefaultFont, "Arial",   "Helvetica",       "Verdana",
                               "Tahoma",               "Georgia", "Times New Roman", "Courier New"};

// Holds the check set through SetEncoderCheck, for the whole process. It is created empty at the
// first use, and an empty one makes the constructor take the real check.
TEncoderCheck& EncoderCheckOverride() {
  static TEncoderCheck check;
  return check;
}

// Drops the top byte and pads to six hex digits, so 0x000000 gives "color: #000000;" and not a
// colour of one digit.
QString Colour(std::uint32_t argb) { return QString("color: #%1;").arg(argb & 0xFFFFFF, 6, 16, QChar('0')); }

QLabel* MakeLabel(QWidget* parent, const std::string& text, double size, std::uint32_t colour, bool bold, bool wrap) {
  auto* label = new QLabel(QStr(text), parent);
  label->setFont(UiFont(size, bold));
  // The program's style sheet gives every widget one font size; these labels keep their own.
  label->setStyleSheet(QString("QLabel { %1 font-size: %2px; font-weight: %3; } QLabel:disabled { color: #6a6a6a; }")
                           .arg(Colour(colour))
                           .arg(size)
                           .arg(bold ? "bold" : "normal"));
  // Has the style sheet applied at once, so that label->font() already has its size when
  // LabelHeight measures the text. Otherwise that would wait until the label is first shown.
  label->ensurePolished();
  label->setWordWrap(wrap);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

// The measured height of a label's text at a width; never less than what the label itself needs
// there, whose line breaking can differ from the plain measure.
double LabelHeight(const QLabel* label, double width) {
  const double measured = MeasureTextHeight(label->text(), width, label->font());
  return std::max(measured, static_cast<double>(label->heightForWidth(static_cast<int>(width))));
}

std::string DecimalPoint() { return StdStr(QLocale().decimalPoint()); }

// "0.#": at most one decimal, none when it is zero.
std::string OneDecimal(double value) {
  // Rounding comes before the test for a whole number: 11.96 becomes 12.0 and shows as "12", while
  // 2.46 becomes 2.5 and keeps its decimal in the locale's form.
  const double r = std::round(value * 10) / 10;
  QString s = QLocale().toString(r, 'f', 1);
  if (std::fabs(r - std::round(r)) < 1e-9) s = QLocale().toString(static_cast<qlonglong>(std::llround(r)));
  // Group separators are taken out, so 1200 does not show as "1,200".
  return StdStr(s.remove(QLocale().groupSeparator()));
}

// Scales are doubles, so they are matched within a small tolerance instead of by equality.
bool NearlyIn(const std::vector<double>& list, double value) {
  return std::any_of(list.begin(), list.end(), [&](double v) { return std::fabs(v - value) < 1e-6; });
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TPreviewImage::TPreviewImage(QWidget* parent) : QWidget(parent) { resize(300, 210); }

void TPreviewImage::SetImage(const QImage& image) {
  FImage = image;
  // update() queues the repaint, so several images set in a row before the event loop runs are
  // painted once.
  update();
}

void TPreviewImage::paintEvent(QPaintEvent*) {
  if (FImage.isNull()) return;
  QPainter canvas(this);
  canvas.setRenderHint(QPainter::SmoothPixmapTransform);
  // Fits the whole image inside the widget and centres it. A 6000 x 4000 image in 300 x 210
  // becomes 300 x 200 with 5 free above and below. Images smaller than the widget are enlarged the
  // same way.
  const QSizeF fitted = QSizeF(FImage.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                      fitted.height());
  canvas.drawImage(target, FImage);
}

// ---------------------------------------------------------------------------------------------

void TFormExport::SetEncoderCheck(TEncoderCheck check) { EncoderCheckOverride() = std::move(check); }

bool TFormExport::Execute(const TExportRequest& request, TExportSettings& settings, std::vector<std::string>& paths) {
  // Emptied first, so a cancelled dialog leaves paths empty and settings as they were passed in.
  paths.clear();
  TFormExport form(QApplication::activeWindow(), request, settings);
  if (form.exec() != QDialog::Accepted) return false;
  settings = form.FSettings;
  paths = form.ChosenPaths();
  return true;
}

TFormExport::TFormExport(QWidget* owner, const TExportRequest& request, const TExportSettings& settings)
    : QDialog(owner), FRequest(request) {
  setObjectName("exportDialog");
  // Read once for each dialog: a check set while this one is open counts from the next dialog on.
  FEncoderCheck = EncoderCheckOverride() ? EncoderCheckOverride() : TEncoderCheck(&EncoderAvailable);
  // With no current photo the choice starts on the folder's photos.
  FScopeFolder = FRequest.CurrentPath.empty();
  FSettings = NormalizeExportSettings(settings);
  setWindowTitle(QStr(LocText("export.title")));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setModal(true);
  setFixedSize(kClientWidth, kClientHeight);
  FUserList = LoadExportPresets();
  FUserSelected = -1;
  // Build creates the controls that the calls after it fill, so it has to come first. LoadControls
  // ends in UpdateUI, which brings the dialog to its first complete state.
  Build();
  FillUserPresets();
  LoadControls();
}

TFormExport::~TFormExport() = default;

// ---------------------------------------------------------------------------------------------
// Building

void TFormExport::AddToPage(QWidget* control, double height, double bottomMargin, double topMargin) {
  // The control joins the section being built and folds with it. While FCurrentSection is -1, as
  // for separators and headers, it joins none and is not folded away.
  if (FCurrentSection >= 0) FSectionOf[control] = FCurrentSection;
  // SetPageHeight works out a control's position from its index in this list, plus one, so the
  // list and FOrder must advance together.
  FPageOrder.push_back(control);
  FOrder += 1;
  if (control->parentWidget() != FPage->Content()) control->setParent(FPage->Content());
  // The position given when added orders the page's controls; it never changes afterwards.
  control->setGeometry(0, static_cast<int>(FOrder), static_cast<int>(kPageWidth - 24),
                       static_cast<int>(std::ceil(height > 0 ? height : control->height())));
  FPage->ContentLayout()->Add(control, TAlign::Top, QMarginsF(0, topMargin, 0, bottomMargin));
}

void TFormExport::SetPageHeight(QWidget* control, double height) {
  const int h = static_cast<int>(std::ceil(height));
  // Leaving early when the rounded height is the same avoids a new layout; UpdateUI comes through
  // here at each change of a setting whose note text differs.
  if (control->height() == h) return;
  const auto it = std::find(FPageOrder.begin(), FPageOrder.end(), control);
  // After layout, y holds the place on the page and no longer the order number given by AddToPage.
  // The number is worked out again from the list, 3 for the third control, so that the control
  // keeps its turn among its neighbours. One that is not in the list keeps its own y.
  const double order = it == FPageOrder.end() ? control->y() : static_cast<double>(it - FPageOrder.begin() + 1);
  SetWidgetBounds(control, QRectF(0, order, control->width(), h));
}

void TFormExport::AddSection(const std::string& key) {
  const int index = static_cast<int>(FSectionKeys.size());
  // The index is shared by FSectionKeys, FSectionHeaders, FSectionOf and FSectionOpen.
  // FSectionOpen needs an entry for each section added, seven as Build stands.
  FSectionKeys.push_back(key);
  // Keeps the separator and the header out of all sections. A header that folded away with its
  // section could not be clicked to open it again.
  FCurrentSection = -1;
  if (index > 0) {
    auto* line = new QWidget(FPage->Content());
    line->setObjectName("separator" + QString::number(index));
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->setAutoFillBackground(true);
    line->setStyleSheet("background-color: #404040;");
    AddToPage(line, 1, 8, 12);
  }
  QLabel* header = MakeLabel(FPage->Content(), LocText(key), 12, ThemeText, true, false);
  header->setObjectName("section" + QString::number(index));
  header->setCursor(Qt::PointingHandCursor);
  header->installEventFilter(this);
  // eventFilter finds the section to fold by this property, so a header needs both the property
  // and the filter.
  header->setProperty("section", index);
  FSectionHeaders.push_back(header);
  AddToPage(header, 22, 8, index == 0 ? 4 : 0);
  FCurrentSection = index;
}

QLabel* TFormExport::AddNote(const std::string& key) {
  // An empty key makes an empty note, whose text and height come later from SetNoteText, as with
  // FWebpNote and FExample.
  const std::string text = key.empty() ? std::string() : LocText(key);
  QLabel* note = MakeLabel(FPage->Content(), text, 11, ThemeTextDim, false, true);
  AddToPage(note, LabelHeight(note, kInner), 8);
  return note;
}

void TFormExport::SetNoteText(QLabel* note, const std::string& text) {
  const QString q = QStr(text);
  if (note->text() == q) return;
  note->setText(q);
  // A new text can wrap to another number of lines, so the height is measured again at the width
  // AddNote used.
  SetPageHeight(note, LabelHeight(note, kInner));
}

QWidget* TFormExport::AddCaptioned(const std::string& key, QWidget* control, double controlHeight, QWidget* row) {
  // The row holds caption and control together and is returned, so that a caller can show, hide or
  // disable both through one widget.
  if (row == nullptr) row = new QWidget(FPage->Content());
  QLabel* caption = MakeLabel(row, LocText(key), 12, ThemeText, false, true);
  const double captionHeight = LabelHeight(caption, kInner);
  caption->resize(static_cast<int>(kInner), static_cast<int>(captionHeight));
  auto* dock = Dock(row, caption, TAlign::Top, QMarginsF(0, 0, 0, 2));
  control->setParent(row);
  control->resize(control->width(), static_cast<int>(controlHeight));
  // The caption stands at y 0 and the control at 1, which gives the dock their order from top to
  // bottom.
  control->move(0, 1);
  dock->Add(control, TAlign::Top);
  // The row is as high as its parts: a caption of 16 over a combo box of 26 gives 16 + 2 + 26 =
  // 44.
  AddToPage(row, captionHeight + 2 + controlHeight, 8);
  return row;
}

TSwitch* TFormExport::AddSwitch(const std::string& key) {
  // The row is a TOrvidControl and not a plain widget because ApplyVisibility fades a disabled row
  // through SetOpacity.
  auto* row = new TOrvidControl(FPage->Content());
  QLabel* label = MakeLabel(row, LocText(key), 12, ThemeText, false, true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  const double h = std::max(22.0, LabelHeight(label, 224));
  auto* sw = new TSwitch(row);
  // Centres the switch, 22 high, beside a label that may wrap. A label of 30 gives 4 above and 4
  // below; with 27, the 2.5 above rounds to 3 and the bottom margin takes the remaining 2.
  const double top = std::round((h - 22) / 2);
  Dock(row, sw, TAlign::Right, QMarginsF(0, top, 0, h - 22 - top));
  Dock(row, label, TAlign::Client, QMarginsF(0, 0, 8, 0));
  FLinks += sw->OnSwitch.Connect([this, sw] { ControlChange(sw); });
  AddToPage(row, h, 8);
  return sw;
}

// Relies on AddSwitch making the row the parent of the switch. Showing or hiding the row includes
// the label, which the switch alone would leave behind.
QWidget* TFormExport::RowOf(TSwitch* s) const { return s->parentWidget(); }

TOrvidSlider* TFormExport::AddSlider(const std::string& key, double min, double max, double def, double step,
                                     int decimals) {
  auto* slider = new TOrvidSlider(FPage->Content());
  slider->SetRange(min, max, def, step, decimals);
  slider->SetCaption(LocText(key));
  FLinks += slider->OnChange.Connect([this, slider] { ControlChange(slider); });
  AddToPage(slider, slider->height(), 4);
  return slider;
}

QComboBox* TFormExport::NewCombo(const std::vector<std::string>& keys, bool localise) {
  auto* combo = new QComboBox(FPage->Content());
  // ApplyControl casts the chosen index to the setting's enum, so the keys must be given in the
  // order of that enum.
  for (const std::string& k : keys) combo->addItem(QStr(localise ? LocText(k) : k));
  combo->setCurrentIndex(0);
  combo->resize(combo->width(), 26);
  // Connected last, because adding the first item to an empty combo box already changes its
  // current index and would report an edit during Build.
  connect(combo, &QComboBox::currentIndexChanged, this, [this, combo] { ControlChange(combo); });
  return combo;
}

QLineEdit* TFormExport::NewEdit() {
  auto* edit = new QLineEdit(FPage->Content());
  edit->resize(edit->width(), 26);
  // textChanged also fires when code calls setText, so such calls are made with FUpdating set.
  connect(edit, &QLineEdit::textChanged, this, [this, edit] { ControlChange(edit); });
  return edit;
}

TChipBar* TFormExport::NewChips(const std::vector<std::string>& texts, bool localise) {
  auto* bar = new TChipBar(FPage->Content());
  std::vector<TChipItem> items;
  for (const std::string& t : texts) items.push_back(TChipItem{localise ? LocText(t) : t});
  bar->SetItems(std::move(items));
  return bar;
}

void TFormExport::Build() {
  // Controls come to stand on the page in the order in which they are added below, and each
  // belongs to the section opened last.
  FPage = new TVertScrollBox(this);
  FPage->setObjectName("page");
  FPage->resize(static_cast<int>(kPageWidth), kClientHeight);
  FPage->ContentLayout()->SetPadding(QMarginsF(12, 8, 12, 16));
  Dock(this, FPage, TAlign::Left);

  // Section 0: starting points.
  AddSection("export.sec.preset");
  FPresets = NewChips({"export.preset.web", "export.preset.print", "export.preset.archive", "export.preset.design"},
                      true);
  FLinks += FPresets->OnPick.Connect([this](int i) { BuiltinPresetPick(i); });
  AddToPage(FPresets, FPresets->height(), 8);
  FUserPresetsLabel = AddNote("export.preset.mine");
  FUserPresets = NewChips({}, false);
  FLinks += FUserPresets->OnPick.Connect([this](int i) { UserPresetPick(i); });
  AddToPage(FUserPresets, FUserPresets->height(), 8);
  FPresetRow = new QWidget(FPage->Content());
  FSavePreset = CreateIconTextButton(FPresetRow, LocText("export.preset.save"), &DrawSaveIcon, 26);
  FSavePreset->setObjectName("savePreset");
  FSavePreset->setAutoDefault(false);
  Dock(FPresetRow, FSavePreset, TAlign::Left);
  FDeletePreset = CreateIconButton(FPresetRow, &DrawDeleteIcon, LocText("export.preset.delete"), 26, 26);
  FDeletePreset->setObjectName("deletePreset");
  FDeletePreset->setAutoDefault(false);
  // Left-docked pieces are ordered by x. An x far to the right puts this button after the save
  // button, and the dock then gives it its real place.
  FDeletePreset->move(1000, 0);
  Dock(FPresetRow, FDeletePreset, TAlign::Left, QMarginsF(4, 0, 0, 0));
  // Put off through Later so that the button's click signal has returned before the action runs;
  // the same holds for the other buttons and picks that use it.
  connect(FSavePreset, &QPushButton::clicked, this, [this] { Later([this] { SavePresetClick(); }); });
  connect(FDeletePreset, &QPushButton::clicked, this, [this] { Later([this] { DeletePresetClick(); }); });
  AddToPage(FPresetRow, 26, 8);

  // Section 1: format.
  AddSection("export.sec.format");
  // FormatPick casts the chip's index to TExportFormat, so these captions must keep the order of
  // that enum.
  FFormat = NewChips({"JPEG", "PNG", "WebP", "TIFF", "GIF", "AVIF", "JPEG XL", "HEIC"}, false);
  FLinks += FFormat->OnPick.Connect([this](int i) { FormatPick(i); });
  AddToPage(FFormat, FFormat->height(), 8);
  FQuality = AddSlider("export.quality", 1, 100, 90, 1, 0);
  FMaxSize = AddSwitch("export.maxSize");
  FMaxSizeKB = AddSlider("export.maxSizeKB", 10, 50000, 500, 1, 0);
  // On a linear track from 10 to 50000 the chip values 200 to 5120 would all lie within about the
  // first tenth.
  FMaxSizeKB->SetLogScale(true);
  {
    std::vector<std::string> texts;
    for (int kb : kSizeLimitChips) texts.push_back(FormatKilobytes(kb, DecimalPoint()));
    FMaxSizeChips = NewChips(texts, false);
    FLinks += FMaxSizeChips->OnPick.Connect([this](int i) {
      if (FUpdating || i < 0 || i >= 5) return;
      FSettings.MaxSizeKB = kSizeLimitChips[i];
      // LoadControls moves the slider to the picked value. The slider's own change signal is
      // ignored meanwhile, and the UpdateUI at the end marks the chip.
      LoadControls();
    });
    AddToPage(FMaxSizeChips, FMaxSizeChips->height(), 8);
  }
  FMaxSizeNote = AddNote("export.maxSizeNote");
  FChroma = NewCombo({"export.chroma.full", "export.chroma.half"});
  FBoxChroma = AddCaptioned("export.chroma", FChroma, 26);
  FJpegOptimize = AddSwitch("export.jpeg.optimize");
  FJpegProgressive = AddSwitch("export.jpeg.progressive");
  FLossless = AddSwitch("export.webp.lossless");
  // Used for any format whose encoder is missing, not for WebP alone; ApplyVisibility chooses the
  // text by format.
  FWebpNote = AddNote("");
  FBits = NewChips({"export.bits8", "export.bits16"}, true);
  FLinks += FBits->OnPick.Connect([this](int i) {
    if (FUpdating) return;
    FSettings.BitDepth = i == 1 ? 16 : 8;
    UpdateUI();
  });
  FBoxBits = AddCaptioned("export.bits", FBits, FBits->height());
  FAvifDepth = NewChips({"8 bit", "10 bit", "12 bit"}, false);
  FLinks += FAvifDepth->OnPick.Connect([this](int i) {
    if (FUpdating || i < 0 || i > 2) return;
    // Chips 0, 1 and 2 stand for 8, 10 and 12 bits; ApplyVisibility maps them back and shows any
    // other depth as the first chip.
    FSettings.AvifDepth = 8 + 2 * i;
    UpdateUI();
  });
  FBoxAvifDepth = AddCaptioned("export.avif.depth", FAvifDepth, FAvifDepth->height());
  FAvifSpeed = AddSlider("export.avif.speed", 0, 10, 6, 1, 0);
  FJxlEffort = AddSlider("export.jxl.effort", 1, 9, 7, 1, 0);
  FPngLevel = AddSlider("export.pngLevel", 1, 9, 6, 1, 0);
  FTiff = NewCombo({"export.tiff.none", "export.tiff.zip"});
  FBoxTiff = AddCaptioned("export.tiffCompression", FTiff, 26);
  FGifColors = AddSlider("export.gifColors", 2, 256, 256, 1, 0);
  FGifDither = NewCombo({"export.dither.none", "export.dither.fs"});
  FBoxGifDither = AddCaptioned("export.gifDither", FGifDither, 26);
  FGifNote = AddNote("export.gifNote");
  FGifAnimated = AddSwitch("export.gif.animated");
  // The slider counts seconds and the setting milliseconds: 1.5 is stored as 1500, and
  // ApplyControl keeps the result within 20 and 60000.
  FGifDelay = AddSlider("export.gif.delay", 0.02, 10, 1.5, 0.1, 1);
  FGifLoop = AddSwitch("export.gif.loop");
  FGifAnimNote = AddNote("export.gif.animNote");

  // Section 2: size.
  AddSection("export.sec.size");
  FResize = AddSwitch("export.resize");
  FResizeMode = NewChips({"export.resize.long", "export.resize.short", "export.resize.box", "export.resize.percent",
                          "export.resize.mp"},
                         true);
  FLinks += FResizeMode->OnPick.Connect([this](int i) {
    if (FUpdating || i < 0 || i > 4) return;
    // The chip index is the enum value, so the captions above follow the order of TResizeMode. The
    // picks for sharpening amount, intent, mark kind and direction work the same way.
    FSettings.ResizeMode = static_cast<TResizeMode>(i);
    FResizeMode->SelectOnly(i);
    UpdateUI();
  });
  AddToPage(FResizeMode, FResizeMode->height(), 8);
  FLongSide = AddSlider("export.longSide", 100, 12000, 2048, 1, 0);
  FShortSide = AddSlider("export.shortSide", 100, 12000, 1080, 1, 0);
  FFitWidth = AddSlider("export.fitWidth", 100, 12000, 1920, 1, 0);
  FFitHeight = AddSlider("export.fitHeight", 100, 12000, 1080, 1, 0);
  FFitNote = AddNote("export.fitNote");
  FPercent = AddSlider("export.percent", 1, 100, 50, 1, 0);
  FMegapixels = AddSlider("export.megapixels", 0.1, 100, 12, 0.1, 1);
  {
    std::vector<std::string> texts;
    for (int side : kSideChips) texts.push_back(std::to_string(side));
    FLongSideChips = NewChips(texts, false);
    FLinks += FLongSideChips->OnPick.Connect([this](int i) {
      if (FUpdating || i < 0 || i >= 5) return;
      // One row of chips serves both side modes, so the pick goes to the side that the mode uses.
      // ApplyVisibility shows the row in those two modes only.
      if (FSettings.ResizeMode == rmShortSide)
        FSettings.ShortSide = kSideChips[i];
      else
        FSettings.LongSide = kSideChips[i];
      LoadControls();
    });
    AddToPage(FLongSideChips, FLongSideChips->height(), 8);
  }
  AddNote("export.noEnlarge");
  // The captions follow ScaleTable entry by entry: ScalePick and LoadControls use the chip's index
  // in that table.
  FScales = NewChips({"½×", "1×", "1½×", "2×", "3×", "4×"}, false);
  FLinks += FScales->OnPick.Connect([this](int i) { ScalePick(i); });
  FScalesBox = AddCaptioned("export.scales", FScales, FScales->height());
  FScalesNote = AddNote("export.scalesNote");
  FSharpen = NewCombo({"export.sharpen.none", "export.sharpen.screen", "export.sharpen.matte", "export.sharpen.gloss"});
  AddCaptioned("export.sharpen", FSharpen, 26);
  FSharpenAmount = NewChips({"export.sharpen.low", "export.sharpen.standard", "export.sharpen.high"}, true);
  FLinks += FSharpenAmount->OnPick.Connect([this](int i) {
    if (FUpdating || i < 0 || i > 2) return;
    FSettings.SharpenAmount = static_cast<TSharpenAmount>(i);
    FSharpenAmount->SelectOnly(i);
    UpdateUI();
  });
  AddToPage(FSharpenAmount, FSharpenAmount->height(), 8);
  AddNote("export.sharpenNote");
  FDpi = AddSlider("export.dpi", 1, 1200, 240, 1, 0);
  FDpiChips = NewChips({"export.dpi.web", "export.dpi.screen", "export.dpi.print", "export.dpi.printPro",
                        "export.dpi.fineArt"},
                       true);
  FLinks += FDpiChips->OnPick.Connect([this](int i) {
    if (FUpdating || i < 0 || i >= 5) return;
    FSettings.Dpi = kDpiChips[i];
    LoadControls();
  });
  AddToPage(FDpiChips, FDpiChips->height(), 8);
  AddNote("export.dpiNote");

  // Section 3: colour.
  AddSection("export.sec.color");
  FSpace = NewCombo({kSpaceKeys[0], kSpaceKeys[1], kSpaceKeys[2], kSpaceKeys[3]});
  AddToPage(FSpace, 26, 8);
  FIntent = NewChips({"export.intent.relative", "export.intent.perceptual"}, true);
  FLinks += FIntent->OnPick.Connect([this](int i) {
    if (FUpdating || i < 0 || i > 1) return;
    FSettings.Intent = static_cast<TRenderIntent>(i);
    FIntent->SelectOnly(i);
    UpdateUI();
  });
  FIntentBox = AddCaptioned("export.intent", FIntent, FIntent->height());
  FIntentNote = AddNote("export.intentNote");
  FGamutWarn = AddSwitch("export.gamutWarn");
  FEmbed = AddSwitch("export.embed");
  AddNote("export.colorNote");

  // Section 4: watermark.
  AddSection("export.sec.mark");
  FMarkOn = AddSwitch("export.mark.on");
  FMarkKind = NewChips({"export.mark.kindText", "export.mark.kindImage"}, true);
  FLinks += FMarkKind->OnPick.Connect([this](int i) {
    if (FUpdating || i < 0 || i > 1) return;
    FSettings.Watermark.Kind = static_cast<TWatermarkKind>(i);
    FMarkKind->SelectOnly(i);
    UpdateUI();
    // An image mark without a picture asks for one straight away. It waits until this pick has
    // been handled, since the chooser changes the same chips.
    if (i == wkImage && Trim(FSettings.Watermark.ImagePath).empty()) Later([this] { ChoosePicture(); });
  });
  AddToPage(FMarkKind, FMarkKind->height(), 8);
  FMarkText = NewEdit();
  FMarkText->setObjectName("markText");
  FBoxMarkText = AddCaptioned("export.mark.text", FMarkText, 26);
  {
    auto* line = new QWidget(FPage->Content());
    FMarkImage = NewEdit();
    FMarkImage->setObjectName("markImage");
    // NewEdit puts the field on the page. It moves into the line here, so that field and browse
    // button count as one control under one caption.
    FMarkImage->setParent(line);
    FMarkImageBrowse = CreateIconTextButton(line, LocText("export.browse"), &DrawBrowseIcon, 26);
    FMarkImageBrowse->setAutoDefault(false);
    Dock(line, FMarkImageBrowse, TAlign::Right, QMarginsF(4, 0, 0, 0));
    Dock(line, FMarkImage, TAlign::Client);
    connect(FMarkImageBrowse, &QPushButton::clicked, this, [this] { Later([this] { ChoosePicture(); }); });
    FBoxMarkImage = AddCaptioned("export.mark.image", line, 26);
  }
  FMarkImageNote = AddNote("export.mark.imageNote");
  FMarkFont = new QComboBox(FPage->Content());
  FMarkFont->setEditable(true);
  FMarkFont->setInsertPolicy(QComboBox::NoInsert);
  for (const char* f : kFonts) FMarkFont->addItem(QString::fromUtf8(f));
  // editTextChanged reports a typed font name as well as one picked from the list; a change of
  // index alone would miss the typing.
  connect(FMarkFont, &QComboBox::editTextChanged, this, [this] { ControlChange(FMarkFont); });
  FBoxMarkFont = AddCaptioned("export.mark.font", FMarkFont, 26);
  FMarkBold = AddSwitch("export.mark.bold");
  FMarkSize = AddSlider("export.mark.size", 1, 40, 4, 0.5, 1);
  FMarkOpacity = AddSlider("export.mark.opacity", 5, 100, 55, 1, 0);
  FMarkColor = NewCombo({"export.mark.white", "export.mark.black", "export.mark.grey", "export.mark.orange"});
  FBoxMarkColor = AddCaptioned("export.mark.color", FMarkColor, 26);
  FPlace = new TPlacePicker(FPage->Content());
  FLinks += FPlace->OnChange.Connect([this] { ControlChange(FPlace); });
  FBoxPlace = AddCaptioned("export.mark.place", FPlace, 84);
  FDirection = NewChips({"export.mark.horizontal", "export.mark.vertical", "export.mark.diagUp",
                         "export.mark.diagDown"},
                        true);
  FLinks += FDirection->OnPick.Connect([this](int i) {
    if (FUpdating || i < 0 || i > 3) return;
    FSettings.Watermark.Direction = static_cast<TWatermarkDirection>(i);
    FDirection->SelectOnly(i);
    UpdateUI();
  });
  FBoxDirection = AddCaptioned("export.mark.direction", FDirection, FDirection->height());
  FMarkMargin = AddSlider("export.mark.margin", 0, 20, 3, 0.5, 1);
  FMarkShadow = AddSwitch("export.mark.shadow");
  FMarkTiled = AddSwitch("export.mark.tiled");

  // Section 5: metadata.
  AddSection("export.sec.meta");
  FMetadata = NewCombo({"export.meta.none", "export.meta.copyright", "export.meta.camera"});
  AddToPage(FMetadata, 26, 8);
  FAuthor = NewEdit();
  AddCaptioned("export.author", FAuthor, 26);
  FCopyright = NewEdit();
  AddCaptioned("export.copyright", FCopyright, 26);
  AddNote("export.metaNote");

  // Section 6: files.
  AddSection("export.sec.files");
  // The index is cast to TExportFolder, so the order of these three matters. Picking the last one
  // also opens the folder chooser when no folder is set.
  FDestination = NewCombo({"export.dest.same", "export.dest.sub", "export.dest.custom"});
  FDestination->setObjectName("destination");
  AddCaptioned("export.dest", FDestination, 26);
  FSubfolder = NewEdit();
  FBoxSubfolder = AddCaptioned("export.subfolder", FSubfolder, 26);
  {
    auto* line = new QWidget(FPage->Content());
    FCustomFolder = NewEdit();
    FCustomFolder->setObjectName("customFolder");
    FCustomFolder->setParent(line);
    FBrowse = CreateIconTextButton(line, LocText("export.browse"), &DrawBrowseIcon, 26);
    FBrowse->setAutoDefault(false);
    Dock(line, FBrowse, TAlign::Right, QMarginsF(4, 0, 0, 0));
    Dock(line, FCustomFolder, TAlign::Client);
    connect(FBrowse, &QPushButton::clicked, this, [this] { Later([this] { ChooseFolder(); }); });
    FBoxCustom = AddCaptioned("export.customFolder", line, 26);
  }
  FTemplate = NewEdit();
  FTemplate->setObjectName("template");
  AddCaptioned("export.template", FTemplate, 26);
  AddNote("export.templateNote");
  FExample = AddNote("");
  FConflict = NewCombo({"export.conflict.rename", "export.conflict.overwrite", "export.conflict.skip"});
  AddCaptioned("export.conflict", FConflict, 26);
  FOpenFolder = AddSwitch("export.openFolder");
  // Ends the last section, so that nothing added later folds with it.
  FCurrentSection = -1;

  BuildRight();
}

bool TFormExport::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    const QVariant section = watched->property("section");
    // Only widgets carrying the property react, and returning true ends the handling of the press
    // there. Other events go on to QDialog.
    if (section.isValid()) {
      ToggleSection(section.toInt());
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TFormExport::ToggleSection(int section) {
  if (section < 0 || section >= static_cast<int>(FSectionOpen.size())) return;
  // Flips the state alone; UpdateUI then applies it both to controls with a condition of their own
  // and to those that simply follow their section.
  FSectionOpen[static_cast<std::size_t>(section)] = !FSectionOpen[static_cast<std::size_t>(section)];
  UpdateUI();
}

void TFormExport::BuildRight() {
  FRight = new QWidget(this);
  FRight->setObjectName("right");
  Dock(this, FRight, TAlign::Client);
  auto* dock = new TDockLayout(FRight);
  dock->SetPadding(QMarginsF(12, 12, 12, 12));
  FButtonGo = new QPushButton(QStr(LocText("export.go")), FRight);
  FButtonGo->setObjectName("go");
  FButtonGo->setDefault(true);
  connect(FButtonGo, &QPushButton::clicked, this, [this] { GoClick(); });
  FButtonCancel = new QPushButton(QStr(LocText("dialog.cancel")), FRight);
  FButtonCancel->setObjectName("cancel");
  FButtonCancel->setAutoDefault(false);
  connect(FButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  LayoutDialogButtons(FRight, 320, 0, {FButtonGo, FButtonCancel});

  FScroll = new TVertScrollBox(FRight);
  FScroll->setObjectName("rightScroll");
  dock->Add(FScroll, TAlign::Client);
  QWidget* content = FScroll->Content();
  TDockLayout* column = FScroll->ContentLayout();
  // Each piece 300 wide at a running top: the dock's order and margins give the same places.
  double y = 0;
  // y counts pieces and not pixels, and the dock sets the real places. A piece narrower than 300
  // gets the rest as its right margin: 180 wide leaves 120, so the dock does not stretch it.
  auto put = [&](QWidget* w, double height, double gapBelow, double width = 300) {
    w->setParent(content);
    w->setGeometry(0, static_cast<int>(y), static_cast<int>(width), static_cast<int>(std::ceil(height)));
    column->Add(w, TAlign::Top, QMarginsF(0, 0, std::max(0.0, 300 - width), gapBelow));
    // The column's order: a piece resized later keeps its place by it.
    w->setProperty("order", y);
    y += 1;
  };
  FPreview = new TPreviewImage(content);
  FPreview->setObjectName("preview");
  put(FPreview, 210, 8);
  FPreviewNote = MakeLabel(content, LocText("export.previewNote"), 11, ThemeTextDim, false, true);
  put(FPreviewNote, std::max(32.0, LabelHeight(FPreviewNote, 300)), 16);

  QLabel* scopeCaption = MakeLabel(content, LocText("export.scope"), 12, ThemeText, false, true);
  put(scopeCaption, LabelHeight(scopeCaption, 300), 2);
  FScope = new TChipBar(content);
  FScope->setObjectName("scope");
  const auto count = static_cast<std::int64_t>(FRequest.FolderPaths.size());
  // Chip 0 is the current photo and chip 1 the folder, as LoadControls marks them. The second
  // caption carries the number of photos in the request.
  FScope->SetItems({TChipItem{LocText("export.scope.current")},
                    TChipItem{LocFormat(FRequest.FolderFiltered ? "export.scope.visible" : "export.scope.folder",
                                        count)}});
  FLinks += FScope->OnPick.Connect([this](int i) { ScopePick(i); });
  put(FScope, FScope->height(), 16);

  QLabel* filterTitle = MakeLabel(content, LocText("export.filter"), 12, ThemeText, true, false);
  put(filterTitle, 20, 2);
  QLabel* filterNote = MakeLabel(content, LocText("export.filter.note"), 11, ThemeTextDim, false, true);
  put(filterNote, LabelHeight(filterNote, 300), 8);

  auto caption = [&](const std::string& text) {
    QLabel* c = MakeLabel(content, text, 11, ThemeText, false, true);
    put(c, LabelHeight(c, 300), 2);
    return c;
  };
  FFilterStatusCaption = caption(LocText("export.filter.status"));
  FFilterStatus = MakeStatusFilter(content);
  FLinks += FFilterStatus->OnChange.Connect([this] { FilterChange(); });
  put(FFilterStatus, FFilterStatus->height(), 8, FFilterStatus->width());
  FFilterStarsCaption = caption(LocText("export.filter.stars"));
  FFilterRating = MakeRatingFilter(content);
  FLinks += FFilterRating->OnChange.Connect([this] { FilterChange(); });
  put(FFilterRating, FFilterRating->height(), 8, FFilterRating->width());
  FFilterColorsCaption = caption(LocText("export.filter.colors"));
  FFilterColors = MakeColorFilter(content);
  FLinks += FFilterColors->OnChange.Connect([this] { FilterChange(); });
  put(FFilterColors, FFilterColors->height(), 16, FFilterColors->width());

  FSummary = MakeLabel(content, "", 12, ThemeText, false, true);
  FSummary->setObjectName("summary");
  put(FSummary, 130, 0);
}

// ---------------------------------------------------------------------------------------------
// Writing and loading

void TFormExport::Later(std::function<void()> action) {
  // The dialog lives on the stack of Execute, so a queued action may come up after it is gone. The
  // QPointer is then null and the action is dropped, which matters because the actions use a plain
  // this.
  QPointer<TFormExport> self(this);
  auto run = [self, action = std::move(action)] {
    if (self) action();
  };
  // Without a main queue a zero timer does the same: the action runs from the event loop, after
  // the current handler has returned.
  if (IMainQueue* queue = MainQueue())
    queue->Post(run);
  else
    QTimer::singleShot(0, this, run);
}

void TFormExport::ControlChange(QObject* control) {
  // Changes made by code stop here. For the user's own, the setting is written first, because
  // UpdateUI reads everything from FSettings.
  if (FUpdating) return;
  ApplyControl(control);
  UpdateUI();
  // Tests which control changed, so the chooser opens when the custom destination is picked and
  // not while other fields are edited with the folder still empty.
  if (control == FDestination && FSettings.Folder == xfCustom && Trim(FSettings.CustomFolder).empty())
    Later([this] { ChooseFolder(); });
}

void TFormExport::ApplyControl(QObject* c) {
  TExportSettings& S = FSettings;
  TWatermarkSettings& W = S.Watermark;
  // A combo box with nothing selected reports -1, which would be no valid enum value or table
  // index; it counts as the first entry.
  auto combo = [](QComboBox* box) { return std::max(0, box->currentIndex()); };
  auto rounded = [](TOrvidSlider* s) { return static_cast<std::int32_t>(std::lround(s->Value())); };
  auto trimmed = [](QLineEdit* e) { return Trim(StdStr(e->text())); };
  // Writes the one setting that belongs to the changed control and leaves the others alone, even
  // where a control cannot show its value exactly. Chip bars have pick handlers of their own and
  // no branch here. FGamutWarn has none either, so its change stores nothing in FSettings and just
  // runs UpdateUI.
  if (c == FQuality) S.Quality = rounded(FQuality);
  else if (c == FMaxSize) S.MaxSizeOn = FMaxSize->IsChecked();
  else if (c == FMaxSizeKB) S.MaxSizeKB = rounded(FMaxSizeKB);
  else if (c == FChroma) S.Chroma = static_cast<TJpegChroma>(combo(FChroma));
  else if (c == FJpegOptimize) S.JpegOptimize = FJpegOptimize->IsChecked();
  else if (c == FJpegProgressive) S.JpegProgressive = FJpegProgressive->IsChecked();
  else if (c == FLossless) S.Lossless = FLossless->IsChecked();
  else if (c == FAvifSpeed) S.AvifSpeed = rounded(FAvifSpeed);
  else if (c == FJxlEffort) S.JxlEffort = rounded(FJxlEffort);
  else if (c == FPngLevel) S.PngLevel = rounded(FPngLevel);
  else if (c == FTiff) S.TiffCompression = static_cast<TTiffCompression>(combo(FTiff));
  else if (c == FGifColors) S.GifColors = rounded(FGifColors);
  else if (c == FGifDither) S.GifDither = static_cast<TGifDither>(combo(FGifDither));
  else if (c == FGifAnimated) S.GifAnimated = FGifAnimated->IsChecked();
  else if (c == FGifDelay)
    S.GifDelayMs = std::clamp<std::int32_t>(static_cast<std::int32_t>(std::lround(FGifDelay->Value() * 1000)), 20, 60000);
  else if (c == FGifLoop) S.GifLoop = FGifLoop->IsChecked();
  else if (c == FResize) S.Resize = FResize->IsChecked();
  else if (c == FLongSide) S.LongSide = rounded(FLongSide);
  else if (c == FShortSide) S.ShortSide = rounded(FShortSide);
  else if (c == FFitWidth) S.FitWidth = rounded(FFitWidth);
  else if (c == FFitHeight) S.FitHeight = rounded(FFitHeight);
  else if (c == FPercent) S.Percent = rounded(FPercent);
  else if (c == FMegapixels) S.Megapixels = FMegapixels->Value();
  else if (c == FSharpen) S.Sharpen = static_cast<TOutputSharpen>(combo(FSharpen));
  else if (c == FDpi) S.Dpi = rounded(FDpi);
  else if (c == FSpace) S.Space = static_cast<TOutputSpace>(combo(FSpace));
  else if (c == FEmbed) S.EmbedProfile = FEmbed->IsChecked();
  else if (c == FMarkOn) W.Enabled = FMarkOn->IsChecked();
  else if (c == FMarkText) W.Text = StdStr(FMarkText->text());
  else if (c == FMarkImage) W.ImagePath = trimmed(FMarkImage);
  else if (c == FMarkFont) W.FontName = Trim(StdStr(FMarkFont->currentText()));
  else if (c == FMarkBold) W.Bold = FMarkBold->IsChecked();
  else if (c == FMarkSize) W.SizePct = FMarkSize->Value();
  else if (c == FMarkOpacity) W.Opacity = rounded(FMarkOpacity);
  else if (c == FMarkColor) W.ColorRgb = kMarkColors[combo(FMarkColor)];
  else if (c == FPlace) W.Place = FPlace->Place();
  else if (c == FMarkMargin) W.MarginPct = FMarkMargin->Value();
  else if (c == FMarkShadow) W.Shadow = FMarkShadow->IsChecked();
  else if (c == FMarkTiled) W.Tiled = FMarkTiled->IsChecked();
  else if (c == FMetadata) S.Metadata = static_cast<TExportMetadata>(combo(FMetadata));
  else if (c == FAuthor) S.Author = StdStr(FAuthor->text());
  else if (c == FCopyright) S.Copyright = StdStr(FCopyright->text());
  else if (c == FDestination) S.Folder = static_cast<TExportFolder>(combo(FDestination));
  else if (c == FSubfolder) S.Subfolder = trimmed(FSubfolder);
  else if (c == FCustomFolder) S.CustomFolder = trimmed(FCustomFolder);
  else if (c == FTemplate) S.NameTemplate = trimmed(FTemplate);
  else if (c == FConflict) S.Conflict = static_cast<TExportConflict>(combo(FConflict));
  else if (c == FOpenFolder) S.OpenFolderAtEnd = FOpenFolder->IsChecked();
}

void TFormExport::LoadControls() {
  // Set for the whole load, as nearly every line below would otherwise come back through
  // ControlChange. It is cleared and not restored at the end, so this must not be called from
  // within another update.
  FUpdating = true;
  const TExportSettings& S = FSettings;
  const TWatermarkSettings& W = S.Watermark;
  auto text = [](QLineEdit* e, const std::string& value) {
    // QLineEdit::setText moves the cursor to the end and clears the undo history, so an unchanged
    // text is left alone.
    if (StdStr(e->text()) != value) e->setText(QStr(value));
  };
  FFormat->SelectOnly(S.Format);
  FQuality->SetValue(S.Quality);
  FMaxSize->SetChecked(S.MaxSizeOn);
  FMaxSizeKB->SetValue(S.MaxSizeKB);
  FChroma->setCurrentIndex(S.Chroma);
  // Progressive shows optimising as on without writing S.JpegOptimize, and ApplyVisibility
  // disables the switch for that time. The stored choice shows again at the next load without
  // progressive.
  FJpegOptimize->SetChecked(S.JpegOptimize || S.JpegProgressive);
  FJpegProgressive->SetChecked(S.JpegProgressive);
  FLossless->SetChecked(S.Lossless);
  FAvifSpeed->SetValue(S.AvifSpeed);
  FJxlEffort->SetValue(S.JxlEffort);
  FPngLevel->SetValue(S.PngLevel);
  FTiff->setCurrentIndex(S.TiffCompression);
  FGifColors->SetValue(S.GifColors);
  FGifDither->setCurrentIndex(S.GifDither);
  FGifAnimated->SetChecked(S.GifAnimated);
  // Milliseconds back to the slider's seconds: 1500 gives 1.5.
  FGifDelay->SetValue(S.GifDelayMs / 1000.0);
  FGifLoop->SetChecked(S.GifLoop);
  FResize->SetChecked(S.Resize);
  FResizeMode->SelectOnly(S.ResizeMode);
  FLongSide->SetValue(S.LongSide);
  FShortSide->SetValue(S.ShortSide);
  FFitWidth->SetValue(S.FitWidth);
  FFitHeight->SetValue(S.FitHeight);
  FPercent->SetValue(S.Percent);
  FMegapixels->SetValue(S.Megapixels);
  const std::vector<double> scales = ValidScales(S);
  // Several scales can be chosen at once, so each chip is set by itself instead of through
  // SelectOnly.
  for (int i = 0; i < FScales->Count(); ++i) FScales->SetSelected(i, NearlyIn(scales, ScaleTable[i]));
  FSharpen->setCurrentIndex(S.Sharpen);
  FSharpenAmount->SelectOnly(S.SharpenAmount);
  FDpi->SetValue(S.Dpi);
  FSpace->setCurrentIndex(S.Space);
  FIntent->SelectOnly(S.Intent);
  FEmbed->SetChecked(S.EmbedProfile);
  FMarkOn->SetChecked(W.Enabled);
  FMarkKind->SelectOnly(W.Kind);
  text(FMarkText, W.Text);
  text(FMarkImage, W.ImagePath);
  if (StdStr(FMarkFont->currentText()) != W.FontName) FMarkFont->setEditText(QStr(W.FontName));
  FMarkBold->SetChecked(W.Bold);
  FMarkSize->SetValue(W.SizePct);
  FMarkOpacity->SetValue(W.Opacity);
  // A colour that is not in the table shows as the first entry. FSettings keeps the real one until
  // the user picks another.
  int colour = 0;
  for (int i = 0; i < 4; ++i)
    if (kMarkColors[i] == W.ColorRgb) colour = i;
  FMarkColor->setCurrentIndex(colour);
  FPlace->SetPlace(W.Place);
  FDirection->SelectOnly(W.Direction);
  FMarkMargin->SetValue(W.MarginPct);
  FMarkShadow->SetChecked(W.Shadow);
  FMarkTiled->SetChecked(W.Tiled);
  FMetadata->setCurrentIndex(S.Metadata);
  text(FAuthor, S.Author);
  text(FCopyright, S.Copyright);
  FDestination->setCurrentIndex(S.Folder);
  text(FSubfolder, S.Subfolder);
  text(FCustomFolder, S.CustomFolder);
  text(FTemplate, S.NameTemplate);
  FConflict->setCurrentIndex(S.Conflict);
  FOpenFolder->SetChecked(S.OpenFolderAtEnd);
  FScope->SelectOnly(FScopeFolder ? 1 : 0);
  FUpdating = false;
  UpdateUI();
}

// ---------------------------------------------------------------------------------------------
// Picks

void TFormExport::FormatPick(int index) {
  if (FUpdating || index < 0 || index >= ExportFormatCount) return;
  FSettings.Format = static_cast<TExportFormat>(index);
  FSettings = NormalizeExportSettings(FSettings);
  FFormat->SelectOnly(index);
  UpdateUI();
}

void TFormExport::ScalePick(int index) {
  if (FUpdating || index < 0 || index >= static_cast<int>(std::size(ScaleTable))) return;
  const double s = ScaleTable[index];
  // A pick switches one scale on or off. From {1, 2}, picking 2 leaves {1}; picking 1 next would
  // leave nothing, so {1} is kept.
  const std::vector<double> current = ValidScales(FSettings);
  std::vector<double> next;
  if (NearlyIn(current, s)) {
    for (double v : current)
      if (std::fabs(v - s) >= 1e-6) next.push_back(v);
  } else {
    next = current;
    next.push_back(s);
  }
  // The last chosen scale stays.
  if (next.empty()) next = current;
  FSettings.Scales = next;
  // The list goes through ValidScales again, so what is stored is what the summary and the chips
  // will read.
  FSettings.Scales = ValidScales(FSettings);
  // Marks the chips from the stored list, which also covers the pick that was turned down because
  // it was the last scale.
  LoadControls();
}

// ---------------------------------------------------------------------------------------------
// Bringing the dialog up to date

void TFormExport::SetManagedVisible(QWidget* control, bool shown) {
  // Notes that this control has a condition of its own. RelayoutSections leaves such controls out,
  // as it would otherwise show them whenever their section is open.
  FManaged[control] = true;
  const auto it = FSectionOf.find(control);
  const bool open = it == FSectionOf.end() || FSectionOpen[static_cast<std::size_t>(it->second)];
  // Both must hold: with PNG chosen the quality slider stays hidden even when the format section
  // is open. A control of no section counts as open.
  control->setVisible(shown && open);
}

void TFormExport::RelayoutSections() {
  for (std::size_t i = 0; i < FSectionHeaders.size(); ++i) {
    const QString text = QString::fromUtf8(FSectionOpen[i] ? "▾" : "▸") + "  " + QStr(LocText(FSectionKeys[i]));
    if (FSectionHeaders[i]->text() != text) FSectionHeaders[i]->setText(text);
  }
  // What has no condition of its own simply follows its section. ApplyVisibility must have run
  // before, since it fills FManaged; UpdateUI keeps that order.
  for (const auto& [control, section] : FSectionOf)
    if (FManaged.find(control) == FManaged.end()) control->setVisible(FSectionOpen[static_cast<std::size_t>(section)]);
  // The stacking order is the order of FPageOrder: every page control keeps the position it was
  // given when added (SetPageHeight preserves it), so controls shown again come back in place.
}

bool TFormExport::EncoderOk(std::string& message) const { return FEncoderCheck(FSettings.Format, message); }

bool TFormExport::FolderCheck() const {
  // The two other destinations need no check here. A custom folder has to be given and absolute,
  // so "exports" fails and "/home/exports" passes; whether it exists is not tested.
  if (FSettings.Folder != xfCustom) return true;
  const std::string folder = Trim(FSettings.CustomFolder);
  return !folder.empty() && std::filesystem::path(folder).is_absolute();
}

void TFormExport::ApplyVisibility(bool encoder) {
  const TExportSettings& S = FSettings;
  const TWatermarkSettings& W = S.Watermark;
  const TExportFormat F = S.Format;
  const bool modern = F == efWebp || F == efAvif || F == efJxl;
  // Decides on the quality slider and the size limit alike. JPEG and HEIC have both at all times,
  // WebP, AVIF and JPEG XL while not lossless, and PNG, TIFF and GIF never.
  const bool quality = F == efJpeg || F == efHeic || (modern && !S.Lossless);
  // Looks at format and switch alone, so the animation's controls show even when one photo is
  // chosen; SummaryText is stricter and counts the photos.
  const bool animated = F == efGif && S.GifAnimated;
  auto enable = [](QWidget* w, bool on, bool fade) {
    w->setEnabled(on);
    if (fade)
      if (auto* painted = qobject_cast<TOrvidControl*>(w)) painted->SetOpacity(on ? 1 : 0.4);
  };

  SetManagedVisible(FUserPresetsLabel, !FUserList.empty());
  SetManagedVisible(FUserPresets, !FUserList.empty());
  // FUserSelected is -1 while no preset is chosen. The upper bound covers an index that the list
  // no longer reaches.
  FDeletePreset->setEnabled(FUserSelected >= 0 && FUserSelected < static_cast<int>(FUserList.size()));
  FUserPresets->SelectOnly(FUserSelected);

  SetManagedVisible(FQuality, quality);
  SetManagedVisible(RowOf(FMaxSize), quality);
  SetManagedVisible(FMaxSizeKB, quality && S.MaxSizeOn);
  SetManagedVisible(FMaxSizeChips, quality && S.MaxSizeOn);
  SetManagedVisible(FMaxSizeNote, quality && S.MaxSizeOn);
  // A chip is marked only on an exact match: 1024 marks the third one, 700 marks none.
  int sizeChip = -1;
  for (int i = 0; i < 5; ++i)
    if (kSizeLimitChips[i] == S.MaxSizeKB) sizeChip = i;
  FMaxSizeChips->SelectOnly(sizeChip);
  SetManagedVisible(FBoxChroma, F == efJpeg || (F == efAvif && !S.Lossless));
  SetManagedVisible(RowOf(FJpegOptimize), F == efJpeg);
  FJpegOptimize->setEnabled(!S.JpegProgressive);
  SetManagedVisible(RowOf(FJpegProgressive), F == efJpeg);
  SetManagedVisible(RowOf(FLossless), modern);
  SetManagedVisible(FWebpNote, !encoder);
  SetManagedVisible(FBoxBits, FormatOffersHighBitDepth(F));
  FBits->SelectOnly(S.BitDepth == 16 ? 1 : 0);
  SetManagedVisible(FBoxAvifDepth, F == efAvif);
  FAvifDepth->SelectOnly(S.AvifDepth == 10 ? 1 : S.AvifDepth == 12 ? 2 : 0);
  SetManagedVisible(FAvifSpeed, F == efAvif);
  SetManagedVisible(FJxlEffort, F == efJxl);
  SetManagedVisible(FPngLevel, F == efPng);
  SetManagedVisible(FBoxTiff, F == efTiff);
  SetManagedVisible(FGifColors, F == efGif);
  SetManagedVisible(FBoxGifDither, F == efGif);
  SetManagedVisible(FGifNote, F == efGif);
  SetManagedVisible(RowOf(FGifAnimated), F == efGif);
  SetManagedVisible(FGifDelay, animated);
  SetManagedVisible(RowOf(FGifLoop), animated);
  SetManagedVisible(FGifAnimNote, animated);

  const bool sides = S.ResizeMode == rmLongSide || S.ResizeMode == rmShortSide;
  SetManagedVisible(FResizeMode, S.Resize);
  SetManagedVisible(FLongSide, S.Resize && S.ResizeMode == rmLongSide);
  SetManagedVisible(FShortSide, S.Resize && S.ResizeMode == rmShortSide);
  SetManagedVisible(FFitWidth, S.Resize && S.ResizeMode == rmFitBox);
  SetManagedVisible(FFitHeight, S.Resize && S.ResizeMode == rmFitBox);
  SetManagedVisible(FFitNote, S.Resize && S.ResizeMode == rmFitBox);
  SetManagedVisible(FPercent, S.Resize && S.ResizeMode == rmPercent);
  SetManagedVisible(FMegapixels, S.Resize && S.ResizeMode == rmMegapixels);
  SetManagedVisible(FLongSideChips, S.Resize && sides);
  int sideChip = -1;
  // Compares with the side that the mode uses: in short side mode a ShortSide of 1080 marks the
  // first chip, whatever LongSide holds.
  for (int i = 0; i < 5; ++i)
    if ((S.ResizeMode == rmLongSide && kSideChips[i] == S.LongSide) ||
        (S.ResizeMode == rmShortSide && kSideChips[i] == S.ShortSide))
      sideChip = i;
  FLongSideChips->SelectOnly(sideChip);
  // An animated GIF offers no choice of scales, and SummaryText leaves them out in the same case.
  SetManagedVisible(FScalesBox, !animated);
  SetManagedVisible(FScalesNote, !animated);
  FSharpenAmount->setEnabled(S.Sharpen != shNone);
  FDpi->setEnabled(FormatStoresDpi(F));
  FDpiChips->setEnabled(FormatStoresDpi(F));
  int dpiChip = -1;
  for (int i = 0; i < 5; ++i)
    if (kDpiChips[i] == S.Dpi) dpiChip = i;
  FDpiChips->SelectOnly(dpiChip);

  // Asks for the effective space, not S.Space, because the format has a say in it. For ProPhoto
  // the intent, its note and the gamut switch are hidden.
  const bool intent = EffectiveOutputSpace(S) != osProPhoto;
  FSpace->setEnabled(F != efGif);
  SetManagedVisible(FIntentBox, intent);
  SetManagedVisible(FIntentNote, intent);
  SetManagedVisible(RowOf(FGamutWarn), intent);
  enable(RowOf(FEmbed), FormatEmbedsProfile(F), true);

  // With the watermark off its controls are mostly disabled and stay visible; what is hidden
  // depends on the kind, text or image.
  const bool on = W.Enabled;
  const bool text = W.Kind == wkText;
  FMarkKind->setEnabled(on);
  SetManagedVisible(FBoxMarkText, text);
  FBoxMarkText->setEnabled(on);
  SetManagedVisible(FBoxMarkImage, !text);
  FBoxMarkImage->setEnabled(on);
  SetManagedVisible(FMarkImageNote, !text);
  SetManagedVisible(FBoxMarkFont, text);
  FBoxMarkFont->setEnabled(on);
  SetManagedVisible(RowOf(FMarkBold), text);
  FMarkSize->setEnabled(on);
  FMarkOpacity->setEnabled(on);
  SetManagedVisible(FBoxMarkColor, text);
  FBoxMarkColor->setEnabled(on);
  // A tiled mark covers the picture, so place and margin have no use then. FPlace is painted by
  // itself and is faded along with being disabled.
  const bool placed = on && !W.Tiled;
  FPlace->setEnabled(placed);
  FPlace->SetOpacity(placed ? 1 : 0.4);
  FMarkMargin->setEnabled(placed);

  SetManagedVisible(FBoxSubfolder, S.Folder == xfSubfolder);
  SetManagedVisible(FBoxCustom, S.Folder == xfCustom);

  // Written only while an encoder is missing. The note is hidden otherwise, so an old text left in
  // it does not show.
  if (!encoder) {
    const char* key = F == efAvif ? "export.avifMissing"
                      : F == efJxl ? "export.jxlMissing"
                      : F == efHeic ? "export.heicMissing"
                                    : "export.webpMissing";
    SetNoteText(FWebpNote, LocText(key));
  }
}

void TFormExport::UpdateUI() {
  // Restored at the end instead of cleared, so a call made during another update leaves that
  // update's guard in place.
  const bool was = FUpdating;
  FUpdating = true;
  std::string encoderMessage;
  const bool encoder = EncoderOk(encoderMessage);
  // Comes before RelayoutSections, which needs to know the controls that have a condition of their
  // own.
  ApplyVisibility(encoder);

  const TWatermarkSettings& W = FSettings.Watermark;
  FMarkImageBad = false;
  // An empty path does not count as bad; a path that cannot be decoded does, and it blocks the Go
  // button. The cached decode matters because this runs after every change, down to a single typed
  // letter.
  if (W.Enabled && W.Kind == wkImage && !W.ImagePath.empty()) {
    const TRgbaPicture picture = DecodeImageCached(W.ImagePath);
    FMarkImageBad = picture.Width <= 0 || picture.Height <= 0;
  }
  SetNoteText(FMarkImageNote, LocText(FMarkImageBad ? "export.mark.imageMissing" : "export.mark.imageNote"));
  SetNoteText(FExample, LocFormat("export.example", ExampleName()));

  const bool folder = FolderCheck();
  // Needs an encoder, a usable folder, a readable mark picture and at least one photo left by
  // scope and filters. GoClick relies on this state.
  FButtonGo->setEnabled(encoder && folder && !FMarkImageBad && !ChosenPaths().empty());
  UpdateFilterControls();
  FSummary->setText(QStr(SummaryText()));
  RelayoutSections();
  FUpdating = was;
  UpdatePreview();
}

// ---------------------------------------------------------------------------------------------
// Texts

std::string TFormExport::ExampleName() {
  // Without a current photo a made-up name stands in, so the example is not empty.
  const std::string name = FRequest.CurrentPath.empty() ? std::string("DSC_0042") : CopyFileBaseName(FRequest.CurrentPath);
  std::string pattern = Trim(FSettings.NameTemplate);
  if (pattern.empty()) pattern = "{name}";
  // Counts at least 1, so a template still expands sensibly when the filters leave no photo. The
  // example shows the name of the first in the sequence.
  const int count = std::max<int>(1, static_cast<int>(ChosenPaths().size()));
  return ExpandNameTemplate(pattern, name, "", 1, count, 0) + "." + std::string(ExportExtensions[FSettings.Format]);
}

std::string TFormExport::ScaleText(const std::vector<double>& scales) {
  // Full size alone is the plain case and gives no text, which makes SummaryText leave the scales
  // out.
  if (scales.size() == 1 && std::fabs(scales[0] - 1) < 1e-6) return {};
  std::string text;
  for (double s : scales) {
    if (!text.empty()) text += ", ";
    // The small addition keeps a value just under a whole number from losing one. 0.5 gives whole
    // 0 and a half, written "½×" without the zero; 1.5 gives "1½×", and {1, 2} gives "1×, 2×".
    const auto whole = static_cast<long long>(std::floor(s + 1e-6));
    const bool half = std::fabs(s - static_cast<double>(whole) - 0.5) < 1e-6;
    if (whole > 0 || !half) text += std::to_string(whole);
    if (half) text += "½";
    text += "×";
  }
  return text;
}

std::string TFormExport::SummaryText() {
  const TExportSettings& S = FSettings;
  const std::vector<std::string> chosen = ChosenPaths();
  const std::string q = LocFormat("export.sum.quality", S.Quality);
  const std::string lossless = LocText("export.sum.lossless");
  auto bits = [](int b) { return LocFormat("export.sum.bits", b); };
  std::string format;
  switch (S.Format) {
    case efJpeg:
      format = "JPEG, " + q;
      if (S.JpegProgressive) format += ", " + LocText("export.sum.progressive");
      break;
    case efPng: format = "PNG, " + bits(S.BitDepth); break;
    case efWebp: format = "WebP, " + (S.Lossless ? lossless : q); break;
    case efTiff: format = "TIFF, " + bits(S.BitDepth); break;
    case efAvif: format = "AVIF, " + (S.Lossless ? lossless : q + ", " + bits(S.AvifDepth)); break;
    case efJxl: format = "JPEG XL, " + (S.Lossless ? lossless : q) + ", " + bits(S.BitDepth); break;
    case efHeic: format = "HEIC, " + q; break;
    case efGif:
      format = "GIF, " + LocPlural("export.sum.colors", S.GifColors, S.GifColors);
      // Named only when the folder is the scope and two or more photos are chosen, as a single
      // photo is not exported as an animation.
      if (S.GifAnimated && FScopeFolder && chosen.size() >= 2) format += ", " + LocText("export.sum.animated");
      break;
  }
  if (SizeLimitApplies(S)) format += ", " + LocFormat("export.sum.maxSize", FormatKilobytes(S.MaxSizeKB, DecimalPoint()));
  std::vector<std::string> lines{format};

  std::string size;
  if (!S.Resize) {
    size = LocText("export.sum.fullSize");
  } else {
    switch (S.ResizeMode) {
      case rmLongSide: size = LocFormat("export.sum.longSide", S.LongSide); break;
      case rmShortSide: size = LocFormat("export.sum.shortSide", S.ShortSide); break;
      case rmFitBox: size = LocFormat("export.sum.box", S.FitWidth, S.FitHeight); break;
      case rmPercent: size = LocFormat("export.sum.percent", static_cast<std::int64_t>(std::lround(S.Percent))); break;
      case rmMegapixels: {
        // A whole number is its own count; "0.5" and "1.5" take the plural, as English writes them.
        const double shown = std::round(S.Megapixels * 10) / 10;
        // The 2 merely selects the plural form and is not shown; the number in the text comes from
        // OneDecimal. So 1.04 rounds to 1 and takes the singular, 0.5 the plural.
        const std::int64_t count = std::fabs(shown - std::round(shown)) < 1e-9 ? std::llround(shown) : 2;
        size = LocPlural("export.sum.mp", count, OneDecimal(S.Megapixels));
        break;
      }
    }
  }
  const std::string scales = ScaleText(ValidScales(S));
  if (!scales.empty() && !(S.Format == efGif && S.GifAnimated)) size += " · " + LocFormat("export.sum.scales", scales);
  lines.push_back(size);

  std::string colour;
  // GIF is always named as sRGB whatever S.Space holds; its combo box is disabled for that format.
  if (S.Format == efGif) {
    colour = "sRGB";
  } else {
    colour = LocText(kSpaceKeys[S.Space]);
    if (EffectiveOutputSpace(S) != osProPhoto) colour += ", " + LocText(kIntentKeys[S.Intent]);
    if (!S.EmbedProfile) colour += " (" + LocText("export.sum.noProfile") + ")";
  }
  lines.push_back(colour);
  if (FormatStoresDpi(S.Format)) lines.push_back(LocFormat("export.sum.dpi", S.Dpi));
  lines.push_back(LocPlural("export.sum.photos", static_cast<std::int64_t>(chosen.size()),
                            static_cast<std::int64_t>(chosen.size())));
  // Tells why the Go button is disabled when the custom folder is empty or not absolute.
  if (!FolderCheck()) lines.push_back(LocText("export.customMissing"));
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// Choosers and confirming

void TFormExport::ChoosePicture() {
  TFileChoice choice;
  choice.Title = LocText("export.mark.imageTitle");
  // The patterns come in small and capital letters because file name matching can depend on case.
  choice.Filters.push_back(TFileFilter{LocText("export.mark.imageFilter"),
                                       {"*.png", "*.jpg", "*.jpeg", "*.tif", "*.tiff", "*.bmp", "*.gif", "*.webp",
                                        "*.PNG", "*.JPG", "*.JPEG", "*.TIF", "*.TIFF", "*.BMP", "*.GIF", "*.WEBP"}});
  if (!FSettings.Watermark.ImagePath.empty())
    choice.Folder = std::filesystem::path(FSettings.Watermark.ImagePath).parent_path().string();
  const std::vector<std::string> files = Dialogs().ChooseOpenFiles(choice);
  // Cancelling the chooser changes nothing: the old path and kind stay.
  if (files.empty()) return;
  FSettings.Watermark.ImagePath = files.front();
  FSettings.Watermark.Kind = wkImage;
  // The settings are already written above, so the signals of the two controls are held back and
  // one UpdateUI follows for both.
  FUpdating = true;
  FMarkImage->setText(QStr(files.front()));
  FMarkKind->SelectOnly(wkImage);
  FUpdating = false;
  UpdateUI();
}

void TFormExport::ChooseFolder() {
  std::string start = Trim(StdStr(FCustomFolder->text()));
  std::error_code ec;
  // Starts in the folder typed if it exists, else in that of the current photo, else with no
  // folder given. The error_code form keeps a path that cannot be examined from throwing.
  if (start.empty() || !std::filesystem::is_directory(start, ec))
    start = FRequest.CurrentPath.empty() ? std::string() : std::filesystem::path(FRequest.CurrentPath).parent_path().string();
  const std::string folder = Dialogs().ChooseFolder(LocText("export.browseTitle"), start);
  if (folder.empty()) return;
  FUpdating = true;
  FCustomFolder->setText(QStr(folder));
  FUpdating = false;
  // Written here because the field's own signal was ignored under FUpdating.
  FSettings.CustomFolder = Trim(folder);
  UpdateUI();
}

void TFormExport::GoClick() {
  // The conditions are not tested again: the enabled state set by the last UpdateUI stands for
  // them.
  if (!FButtonGo->isEnabled()) return;
  // Execute copies FSettings once the dialog has closed, so the settings are normalised before
  // accept ends it.
  FSettings = NormalizeExportSettings(FSettings);
  accept();
}

}  // namespace orvid
