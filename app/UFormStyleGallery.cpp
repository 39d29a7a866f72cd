/*
 * Builds a sample window that shows the styled controls together, filled with made-up photo
 * content. BuildResource makes the fixed frame of bars, filmstrip, side columns and canvas;
 * FormCreate must follow it, since it adds the brand mark, the sliders and, on request, the
 * develop panel to widgets made there. Many positions passed to SetWidgetBounds just before
 * docking are not real places: they tell the dock layout in which order widgets on the same side
 * come.
 */
#include "app/UFormStyleGallery.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLinearGradient>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTreeWidget>

#include "app/UBrandMark.h"
#include "app/UFormParts.h"
#include "app/UProgramMain.h"
#include "controls/UOrvidSlider.h"
#include "controls/USwitch.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/UEditParams.h"
#include "panels/UDevelopPanel.h"

namespace orvid {
namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

// A sample thumbnail: a soft two-colour gradient, as a photo's would be.
QIcon SampleThumb(QColor top, QColor bottom) {
  // The same size as the filmstrip's icons, so nothing is scaled. The gradient fill covers the
  // whole pixmap, whose pixels are undefined when it is new.
  QPixmap pixmap(96, 64);
  QPainter p(&pixmap);
  QLinearGradient g(0, 0, 0, 64);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.fillRect(pixmap.rect(), g);
  return QIcon(pixmap);
}

// A widget of a top-aligned column at the next free place, so that it lands below the others.
template <typename T>
T* Stack(QWidget* column, T* widget, double height, const QMarginsF& margins = QMarginsF(0, 0, 0, 8)) {
  // The widget must already be a child of the column, because it is counted too: as the third
  // child it gets 1030, as the fourth 1040. Create and stack one widget at a time; several created
  // first would all get the same place.
  const int place = 1000 + 10 * column->children().size();
  SetWidgetBounds(widget, QRectF(0, place, column->width(), height));
  Dock(column, widget, TAlign::Top, margins);
  return widget;
}

}  // namespace

TFormStyleGallery::TFormStyleGallery(const std::vector<std::string>& args, QWidget* parent) : QMainWindow(parent) {
  BuildResource();
  FormCreate(args);
}

void TFormStyleGallery::BuildResource() {
  setObjectName("TFormStyleGallery");
  setWindowTitle(U("Orvid - Style gallery"));
  resize(1280, 800);
  QWidget* client = MakePanel(this, "client", 1280, 800, ThemeSurface);
  setCentralWidget(client);
  auto* dock = new TDockLayout(client);

  toolBarTop_ = MakePanel(client, "ToolBarTop", 1280, 40, 0xFF1A1A1A);
  dock->Add(toolBarTop_, TAlign::Top);
  modeLibrary_ = MakeButton(toolBarTop_, "ModeLibrary", "Libreria", 98, 40);
  modeDevelop_ = MakeButton(toolBarTop_, "ModeDevelop", "Sviluppo", 98, 40);
  auto* modes = new QButtonGroup(this);
  // Checking one of the two mode buttons unchecks the other.
  modes->setExclusive(true);
  for (QPushButton* b : {modeLibrary_, modeDevelop_}) {
    b->setCheckable(true);
    b->setProperty("modetab", true);
    modes->addButton(b);
  }
  // The x values 0 and 1 just put Library before Develop; the docking sets the real positions.
  SetWidgetBounds(modeLibrary_, QRectF(0, 0, 98, 40));
  SetWidgetBounds(modeDevelop_, QRectF(1, 0, 98, 40));
  Dock(toolBarTop_, modeLibrary_, TAlign::Left);
  Dock(toolBarTop_, modeDevelop_, TAlign::Left);
  buttonSync_ = MakeButton(toolBarTop_, "ButtonSync", "Allinea", 90, 26);
  buttonExport_ = MakeButton(toolBarTop_, "ButtonExport", "Esporta", 90, 26);
  buttonExport_->setDefault(true);
  // Of two right-aligned buttons the one with the larger x sits further out, so Export is at the
  // edge. The margins of 7 above and below leave 26 of the bar's 40, the height of the buttons.
  SetWidgetBounds(buttonSync_, QRectF(1100, 7, 90, 26));
  SetWidgetBounds(buttonExport_, QRectF(1101, 7, 90, 26));
  Dock(toolBarTop_, buttonSync_, TAlign::Right, QMarginsF(8, 7, 8, 7));
  Dock(toolBarTop_, buttonExport_, TAlign::Right, QMarginsF(8, 7, 12, 7));

  QWidget* statusBar = MakePanel(client, "StatusBarBottom", 1280, 22, 0xFF1A1A1A);
  // Both bottom strips get a y far beyond the window. The larger one, 100000 against the
  // filmstrip's 99000, keeps the status bar lowest.
  SetWidgetBounds(statusBar, QRectF(0, 100000, 1280, 22));
  dock->Add(statusBar, TAlign::Bottom);
  labelStatus_ = MakeLineLabel(statusBar, "LabelStatus");
  labelStatus_->setText(U("IMG_0412.CR3  ·  6000 × 4000  ·  ISO 200  ·  f/8  ·  1/250 s  ·  35 mm"));
  // As the client it takes the bar's remaining width, and a narrow window shortens the text
  // instead of cutting it off.
  Dock(statusBar, labelStatus_, TAlign::Client, QMarginsF(12, 0, 0, 0));

  QWidget* filmstrip = MakePanel(client, "PanelFilmstrip", 1280, 150, ThemeSurface);
  SetWidgetBounds(filmstrip, QRectF(0, 99000, 1280, 150));
  dock->Add(filmstrip, TAlign::Bottom);
  QWidget* stripBar = MakePanel(filmstrip, "ToolBarFilmstrip", 1280, 36);
  Dock(filmstrip, stripBar, TAlign::Top);
  QLabel* folder = MakeLabel(stripBar, "LabelFolder");
  folder->setText(U("Viaggi / Toscana 2024  —  4 foto"));
  auto* track = new QSlider(Qt::Horizontal, stripBar);
  track->setObjectName("TrackThumb");
  track->setFocusPolicy(Qt::NoFocus);
  track->setRange(0, 100);
  track->setValue(40);
  auto* sort = new QComboBox(stripBar);
  sort->setObjectName("ComboSort");
  sort->addItems({U("Data di scatto"), U("Nome del file"), U("Valutazione")});
  sort->setCurrentIndex(0);
  QPushButton* filter = MakeButton(stripBar, "ButtonFilter", "Filtri", 80, 26);
  // Right-aligned in the order filter, sort, size (the size slider outermost).
  SetWidgetBounds(filter, QRectF(900, 5, 80, 26));
  SetWidgetBounds(sort, QRectF(901, 5, 130, 26));
  SetWidgetBounds(track, QRectF(902, 7, 110, 22));
  // The bar is 36 tall: margins of 5 leave 26 for the button and the combo box, margins of 7 leave
  // 22 for the slider.
  Dock(stripBar, filter, TAlign::Right, QMarginsF(8, 5, 0, 5));
  Dock(stripBar, sort, TAlign::Right, QMarginsF(8, 5, 0, 5));
  Dock(stripBar, track, TAlign::Right, QMarginsF(8, 7, 12, 7));
  Dock(stripBar, folder, TAlign::Client, QMarginsF(12, 0, 0, 0));
  listFilmstrip_ = new QListWidget(filmstrip);
  listFilmstrip_->setObjectName("ListFilmstrip");
  // Icon mode comes with free movement, which would let the user drag thumbnails about, so Static
  // is set after it. A cell of 110 by 84 leaves 14 across and 20 down beside the icon, for gaps
  // and the name.
  listFilmstrip_->setViewMode(QListView::IconMode);
  listFilmstrip_->setFlow(QListView::LeftToRight);
  listFilmstrip_->setWrapping(true);
  listFilmstrip_->setMovement(QListView::Static);
  listFilmstrip_->setGridSize(QSize(110, 84));
  listFilmstrip_->setIconSize(QSize(96, 64));
  struct TSample {
    const char* Name;
    QColor Top, Bottom;
  };
  const TSample samples[] = {{"IMG_0412.CR3", QColor(0x6F, 0x9F, 0xD8), QColor(0xC9, 0x8B, 0x4E)},
                             {"IMG_0413.CR3", QColor(0x4E, 0x6E, 0x9A), QColor(0x3B, 0x5A, 0x34)},
                             {"DSC_1187.NEF", QColor(0xE3, 0xA4, 0x5A), QColor(0x5A, 0x3A, 0x2A)},
                             {"P1050877.RW2", QColor(0x9A, 0xA8, 0xB0), QColor(0x2E, 0x33, 0x38)}};
  // The list takes ownership of the items it is given.
  for (const TSample& s : samples)
    listFilmstrip_->addItem(new QListWidgetItem(SampleThumb(s.Top, s.Bottom), U(s.Name)));
  listFilmstrip_->setCurrentRow(0);
  Dock(filmstrip, listFilmstrip_, TAlign::Client, QMarginsF(8, 8, 8, 8));

  QWidget* panelLeft = MakePanel(client, "PanelLeft", 260, 548, ThemeSurface);
  dock->Add(panelLeft, TAlign::Left);
  treeFolders_ = new QTreeWidget(panelLeft);
  treeFolders_->setObjectName("TreeFolders");
  treeFolders_->setHeaderHidden(true);
  // An item made with a parent adds itself to that parent and is owned by it, so the leaves need
  // no variable.
  auto* travels = new QTreeWidgetItem(treeFolders_, {U("Viaggi")});
  new QTreeWidgetItem(travels, {U("Toscana 2024")});
  new QTreeWidgetItem(travels, {U("Sicilia 2023")});
  auto* portraits = new QTreeWidgetItem(treeFolders_, {U("Ritratti")});
  new QTreeWidgetItem(portraits, {U("Studio")});
  travels->setExpanded(true);
  portraits->setExpanded(true);
  treeFolders_->setCurrentItem(travels->child(0));
  Dock(panelLeft, treeFolders_, TAlign::Client, QMarginsF(8, 8, 8, 8));

  panelRight_ = MakePanel(client, "PanelRight", 300, 548, ThemeSurface);
  dock->Add(panelRight_, TAlign::Right);
  auto* rightDock = new TDockLayout(panelRight_);
  // The padding of 12 on both sides leaves 276 of the column's 300, the width given to the panels
  // inside.
  rightDock->SetPadding(QMarginsF(12, 12, 12, 12));
  // Starts empty and with no height; the sliders come later from AddSlider, and the layout is set
  // to fit its height to them. Stacked first, so they stand above the other samples.
  hostSliders_ = MakePanel(panelRight_, "HostSliders", 276, 0);
  auto* sliderDock = new TDockLayout(hostSliders_);
  sliderDock->SetFitHeight(true);
  Stack(panelRight_, hostSliders_, 0, QMarginsF(0, 0, 0, 12));
  auto* autoWb = Stack(panelRight_, new QCheckBox(U("Bilanciamento del bianco automatico"), panelRight_), 22);
  autoWb->setObjectName("CheckAutoWB");
  autoWb->setChecked(true);
  auto* sensors = new QButtonGroup(this);
  for (const char* name : {"RadioBayer", "RadioXTrans"}) {
    // Index 5 is the first letter after "Radio", B or X, and picks the caption.
    auto* radio = Stack(panelRight_, new QRadioButton(U(name[5] == 'B' ? "Sensore Bayer" : "Sensore X-Trans"), panelRight_), 22);
    radio->setObjectName(name);
    sensors->addButton(radio);
  }
  // The group lists its buttons in the order they were added, so this is the Bayer one.
  static_cast<QRadioButton*>(sensors->buttons().front())->setChecked(true);
  auto* profile = Stack(panelRight_, new QComboBox(panelRight_), 26);
  profile->setObjectName("ComboProfile");
  profile->addItems({U("Colore standard"), U("Colore vivace"), U("Bianco e nero")});
  profile->setCurrentIndex(0);
  auto* name = Stack(panelRight_, new QLineEdit(U("Tramonto sul lago"), panelRight_), 26);
  name->setObjectName("EditName");
  // MakePanel parents the row to the column before Stack counts the children. The switch takes the
  // right end of the row and the label what is left.
  QWidget* rowGrid = Stack(panelRight_, MakePanel(panelRight_, "RowGrid", 276, 22), 22);
  switchGrid_ = new TSwitch(rowGrid);
  switchGrid_->setObjectName("SwitchGrid");
  switchGrid_->SetChecked(true);
  Dock(rowGrid, switchGrid_, TAlign::Right);
  QLabel* labelGrid = MakeLabel(rowGrid, "LabelGrid");
  labelGrid->setText(U("Mostra la griglia"));
  Dock(rowGrid, labelGrid, TAlign::Client);
  auto* progress = Stack(panelRight_, new QProgressBar(panelRight_), 18);
  progress->setObjectName("ProgressDemo");
  progress->setOrientation(Qt::Horizontal);
  // A new progress bar runs from 0 to 100, so this is 60 percent.
  progress->setValue(60);

  // The width of 720 is what the side columns of 260 and 300 leave of 1280. As the client the
  // canvas follows the window when it is resized.
  QWidget* canvas = MakePanel(client, "RectCanvas", 720, 548, ThemeImageDark);
  dock->Add(canvas, TAlign::Client);
}

void TFormStyleGallery::FormCreate(const std::vector<std::string>& args) {
  // The brand mark comes before the module buttons.
  brandLogo_ = new TBrandLogo(toolBarTop_);
  brandLogo_->setObjectName("BrandLogo");
  // The font size is set before NeededWidth is asked for the width of the mark.
  brandLogo_->SetFontSize(19);
  // An x of -1 sorts the mark before the mode buttons at 0 and 1, although it is created after
  // them.
  SetWidgetBounds(brandLogo_, QRectF(-1, 0, brandLogo_->NeededWidth(), 40));
  Dock(toolBarTop_, brandLogo_, TAlign::Left, QMarginsF(12, 0, 16, 0));
  modeDevelop_->setChecked(true);
  // The develop panel's white balance of a RAW, exposure and contrast.
  AddSlider("Temperatura", EditKey(kWbKelvinName), 0);
  AddSlider("Tinta", EditKey(kWbTintName), 0);
  // The number of decimals comes from the parameter's own entry, so both names must be known to
  // FindEditParam. The two white balance sliders show whole numbers.
  AddSlider("Esposizione", EditKey("exposure"), FindEditParam("exposure")->Decimals);
  AddSlider("Contrasto", EditKey("contrast"), FindEditParam("contrast")->Decimals);
  // With "develop": the develop panel in the right column.
  if (!HasBareSwitch(args, "develop")) return;
  // The column's children include its layout, which is no widget and must not be cast to one. The
  // samples are hidden, not deleted, and the develop panel is created after this loop so that it
  // is not hidden with them.
  for (QObject* child : panelRight_->children())
    if (child->isWidgetType()) static_cast<QWidget*>(child)->hide();
  // Without the padding the develop panel fills the full width of the column.
  TDockLayout::Of(panelRight_)->SetPadding(QMarginsF());
  develop_ = new TDevelopPanel(panelRight_);
  develop_->setObjectName("DevelopPanel");
  Dock(panelRight_, develop_, TAlign::Client);
  develop_->show();
  develop_->SetMasks({TMaskInfo{1, "Cielo"}, TMaskInfo{2, ""}});
  // Needs the "develop" switch as well, because the function has returned above without it. The
  // target is set after the masks it refers to.
  if (HasBareSwitch(args, "develop-mask")) develop_->SetTarget(MaskScope(1));
}

TOrvidSlider* TFormStyleGallery::AddSlider(const std::string& caption, const TEditKeyDef& row, int decimals) {
  auto* slider = new TOrvidSlider(hostSliders_);
  int count = 0;
  // Counts widgets and leaves the layout out. The new slider is already a child, so the first gets
  // a y of 100 and the second 200, which keeps them in the order of the calls.
  for (QObject* child : hostSliders_->children())
    if (child->isWidgetType()) ++count;
  SetWidgetBounds(slider, QRectF(0, 100.0 * count, hostSliders_->width(), slider->height()));
  Dock(hostSliders_, slider, TAlign::Top, QMarginsF(0, 0, 0, 8));
  slider->SetCaption(caption);
  slider->SetRange(row.Min, row.Max, row.Default, row.Step, decimals);
  // Two zero colours mean that the row has no gradient; one colour other than zero is enough to
  // set it.
  if (row.TrackFrom != 0 || row.TrackTo != 0) slider->SetTrackGradient(row.TrackFrom, row.TrackTo);
  return slider;
}

}  // namespace orvid
