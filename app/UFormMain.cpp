#include "app/UFormMain.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>
#include <cmath>
#include <cstring>
#include <cxxabi.h>
#include <stdexcept>
#include <tuple>
#include <typeinfo>

#include "app/UBrandMark.h"
#include "app/UFormParts.h"
#include "app/USplash.h"
#include "app/UWindowState.h"
#include "controls/UCaptionButton.h"
#include "controls/UChipBar.h"
#include "controls/UContextMenu.h"
#include "controls/UDevelopIcons.h"
#include "controls/UIconButton.h"
#include "controls/UTextTabs.h"
#include "controls/UWindowChrome.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/UAppLocalization.h"
#include "core/UCatalogDb.h"
#include "core/UCatalogManager.h"
#include "core/UFolderIndex.h"
#include "core/UEditSessionCache.h"
#include "core/UErrorCause.h"
#include "core/ULocalizer.h"
#include "core/ULog.h"
#include "core/UMainQueue.h"
#include "core/USettings.h"
#include "panels/UColorBinding.h"
#include "panels/UCurveBinding.h"
#include "panels/UDetailBinding.h"
#include "panels/UDevelopBinding.h"
#include "panels/UGeometryBinding.h"
#include "panels/ULensBinding.h"
#include "panels/ULibraryInfo.h"
#include "panels/UMaskBinding.h"
#include "panels/URetouchBinding.h"
#include "panels/URetouchRouting.h"
#include "panels/USpotBinding.h"
#include "panels/UStripFilterPanel.h"
#include "controls/UMenuButton.h"
#include "presets/UBuiltInPresets.h"
#include "presets/ui/UPresetPanel.h"
#include "render/UDevelopedCache.h"
#include "render/UPhotoCache.h"
#include "render/UPhotoLoader.h"
#include "render/UThumbnailCache.h"
#include "render/UThumbnailLoader.h"
#include "render/gpu/UGpuRenderer.h"
#include "render/ui/UImageViewer.h"

namespace orvid {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The language items show each language's own name, never translated.
constexpr const char* kLanguageNames[kAppLanguageCount] = {"English (UK)", "Italiano", "Français", "Español",
                                                           "Deutsch"};

std::string ClassNameOf(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && plain != nullptr ? plain : mangled;
  std::free(plain);
  return name;
}

std::function<void(const std::exception&)>& AppExceptionHandler() {
  static std::function<void(const std::exception&)> handler;
  return handler;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Helpers of the frame

bool IsErrorStatusKey(std::string_view key) {
  for (const char* word : {"Error", "Failed", "failed", "TooNew", "Recovered"})
    if (key.find(word) != std::string_view::npos) return true;
  return false;
}

IBgraPicture BitmapFromBgra(const std::uint8_t* bgra, std::size_t byteCount, int width, int height) {
  auto picture = TBgraPicture::Create(width, height);  // raises for a bad size
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  if (bgra == nullptr || byteCount / row < static_cast<std::size_t>(height))
    throw std::invalid_argument("BGRA bytes: fewer than the picture needs");
  for (int y = 0; y < height; ++y) std::memcpy(picture->Row(y), bgra + row * y, row);
  return picture;
}

void SetAppExceptionHandler(std::function<void(const std::exception&)> handler) {
  AppExceptionHandler() = std::move(handler);
}

bool CallAppExceptionHandler(const std::exception& error) {
  if (!AppExceptionHandler()) return false;
  AppExceptionHandler()(error);
  return true;
}

void TFormMainClosure::PhotoArrived(TPhotoResult& result) const {
  if (Window != nullptr) Window->PhotoArrived(result);
}

void TFormMainClosure::DevelopedStored(const std::string& key, bool stored) const {
  if (Window != nullptr) Window->DevelopedStored(key, stored);
}

void TFormMainClosure::SurveyResult(const TThumbnailResult& result) const {
  if (Window == nullptr || Window->Survey() == nullptr) return;
  if (result.Failed || result.Surface == nullptr)
    Window->Survey()->SetFailed(result.Path);
  else
    Window->Survey()->SetPicture(result.Path, result.Surface, result.Rotation);
}

std::string TFormMainClosure::CatalogsSkippedText() const { return LocFormat("status.catalogsSkipped", Unreadable); }

// ---------------------------------------------------------------------------------------------
// The window resource

TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent) {
  BuildResource();
  BuildMenus();
  WireKeys();
  try {
    FormCreate();
  } catch (...) {
    // The window is not created: nothing may call back into what is left of it.
    Unhook();
    throw;
  }
}

void TFormMain::Unhook() {
  if (FClosure) FClosure->Window = nullptr;
  SetAppExceptionHandler(nullptr);
  FLinks.Clear();
}

TFormMain::~TFormMain() { FormDestroy(); }

void TFormMain::BuildResource() {
  setObjectName("TFormMain");
  setWindowTitle(QString::fromLatin1(kBrandName));
  setMinimumSize(960, 600);
  resize(1280, 800);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(640, 400));

  client_ = MakePanel(this, "client", 1280, 800, ThemeSurface);
  setCentralWidget(client_);
  auto* dock = new TDockLayout(client_);

  toolBarTop_ = MakePanel(client_, "ToolBarTop", 1280, 40, 0xFF1A1A1A);
  dock->Add(toolBarTop_, TAlign::Top);
  // Right-aligned children are ordered by x: the module buttons, the menu button, then the caption
  // buttons (placed far right when they are made).
  modeLibrary_ = MakeButton(toolBarTop_, "ModeLibrary", "Library", 98, 40);
  modeDevelop_ = MakeButton(toolBarTop_, "ModeDevelop", "Develop", 98, 40);
  for (QPushButton* b : {modeLibrary_, modeDevelop_}) {
    b->setCheckable(true);
    b->setProperty("modetab", true);
  }
  modeGroup_ = new QButtonGroup(this);
  modeGroup_->setExclusive(true);
  modeGroup_->addButton(modeLibrary_, 0);
  modeGroup_->addButton(modeDevelop_, 1);
  buttonMenu_ = CreateIconButton(toolBarTop_, DrawMenuIcon, "Menu", 40, 40);
  buttonMenu_->setObjectName("ButtonMenu");
  buttonMenu_->setFocusPolicy(Qt::NoFocus);
  buttonMenu_->setProperty("menubutton", true);
  SetWidgetBounds(modeLibrary_, QRectF(1000, 0, 98, 40));
  SetWidgetBounds(modeDevelop_, QRectF(1001, 0, 98, 40));
  SetWidgetBounds(buttonMenu_, QRectF(1002, 0, 40, 40));
  Dock(toolBarTop_, modeLibrary_, TAlign::Right);
  Dock(toolBarTop_, modeDevelop_, TAlign::Right);
  Dock(toolBarTop_, buttonMenu_, TAlign::Right, QMarginsF(8, 0, 8, 0));
  connect(modeLibrary_, &QPushButton::clicked, this, [this] { ModeClick(0); });
  connect(modeDevelop_, &QPushButton::clicked, this, [this] { ModeClick(1); });
  connect(buttonMenu_, &QPushButton::clicked, this, [this] { ButtonMenuClick(); });

  panelBottom_ = MakePanel(client_, "PanelBottom", 1280, 212, ThemeSurface);
  dock->Add(panelBottom_, TAlign::Bottom);
  statusBarBottom_ = MakePanel(panelBottom_, "StatusBarBottom", 1280, 22, 0xFF1A1A1A);
  SetWidgetBounds(statusBarBottom_, QRectF(0, 100000, 1280, 22));
  Dock(panelBottom_, statusBarBottom_, TAlign::Bottom);
  labelStatus_ = MakeLabel(statusBarBottom_, "LabelStatus");
  labelPhotoInfo_ = MakeLabel(statusBarBottom_, "LabelPhotoInfo");
  labelPhotoInfo_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  labelPhotoInfo_->resize(260, 22);
  Dock(statusBarBottom_, labelPhotoInfo_, TAlign::Right, QMarginsF(0, 0, 12, 0));
  Dock(statusBarBottom_, labelStatus_, TAlign::Client, QMarginsF(12, 0, 0, 0));

  panelFilmstrip_ = MakePanel(panelBottom_, "PanelFilmstrip", 1280, 190);
  Dock(panelBottom_, panelFilmstrip_, TAlign::Client);
  toolBarFilmstrip_ = MakePanel(panelFilmstrip_, "ToolBarFilmstrip", 1280, 36);
  Dock(panelFilmstrip_, toolBarFilmstrip_, TAlign::Top);
  labelFolder_ = MakeLabel(toolBarFilmstrip_, "LabelFolder");
  trackThumb_ = new QSlider(Qt::Horizontal, toolBarFilmstrip_);
  trackThumb_->setObjectName("TrackThumb");
  trackThumb_->setFocusPolicy(Qt::NoFocus);
  trackThumb_->setRange(64, 160);
  trackThumb_->setValue(96);
  // Right-aligned children keep the order of their x: the strip-view controls go at 900, left of it.
  SetWidgetBounds(trackThumb_, QRectF(1148, 7, 120, 22));
  Dock(toolBarFilmstrip_, trackThumb_, TAlign::Right, QMarginsF(8, 7, 12, 7));
  Dock(toolBarFilmstrip_, labelFolder_, TAlign::Client, QMarginsF(12, 0, 0, 0));

  panelLeft_ = MakePanel(client_, "PanelLeft", 260, 548, ThemeSurface);
  dock->Add(panelLeft_, TAlign::Left);
  panelLibrary_ = MakePanel(panelLeft_, "PanelLibrary", 260, 548);
  Dock(panelLeft_, panelLibrary_, TAlign::Client);
  toolBarCatalog_ = MakePanel(panelLibrary_, "ToolBarCatalog", 260, 36);
  Dock(panelLibrary_, toolBarCatalog_, TAlign::Top);
  comboCatalog_ = new QComboBox(toolBarCatalog_);
  comboCatalog_->setObjectName("ComboCatalog");
  // Two small buttons at the right of a 36 high tool bar, the second one outermost.
  auto buttonPair = [](QWidget* bar, const char* name1, const char* text1, const char* name2, const char* text2) {
    QPushButton* first = MakeButton(bar, name1, text1, 28, 26);
    QPushButton* second = MakeButton(bar, name2, text2, 28, 26);
    SetWidgetBounds(first, QRectF(200, 5, 28, 26));
    SetWidgetBounds(second, QRectF(201, 5, 28, 26));
    Dock(bar, first, TAlign::Right, QMarginsF(8, 5, 0, 5));
    Dock(bar, second, TAlign::Right, QMarginsF(8, 5, 8, 5));
    return std::pair{first, second};
  };
  std::tie(buttonCatalogNew_, buttonCatalogMenu_) =
      buttonPair(toolBarCatalog_, "ButtonCatalogNew", "+", "ButtonCatalogMenu", "…");
  Dock(toolBarCatalog_, comboCatalog_, TAlign::Client, QMarginsF(8, 5, 0, 5));
  toolBarFolders_ = MakePanel(panelLibrary_, "ToolBarFolders", 260, 36);
  SetWidgetBounds(toolBarFolders_, QRectF(0, 36, 260, 36));
  Dock(panelLibrary_, toolBarFolders_, TAlign::Top);
  labelFolders_ = MakeLabel(toolBarFolders_, "LabelFolders");
  std::tie(buttonAddFolder_, buttonRemoveFolder_) =
      buttonPair(toolBarFolders_, "ButtonAddFolder", "+", "ButtonRemoveFolder", "-");
  Dock(toolBarFolders_, labelFolders_, TAlign::Client, QMarginsF(12, 0, 0, 0));
  treeFolders_ = new QTreeWidget(panelLibrary_);
  treeFolders_->setObjectName("TreeFolders");
  treeFolders_->setHeaderHidden(true);
  Dock(panelLibrary_, treeFolders_, TAlign::Client, QMarginsF(8, 8, 8, 8));
  labelEmpty_ = MakeLabel(panelLibrary_, "LabelEmpty");
  labelEmpty_->setAttribute(Qt::WA_TransparentForMouseEvents);
  labelEmpty_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  labelEmpty_->setWordWrap(true);
  labelEmpty_->setStyleSheet("color: #9A9A9A;");
  Dock(panelLibrary_, labelEmpty_, TAlign::Client, QMarginsF(28, 28, 28, 28));
  labelEmpty_->hide();

  panelRight_ = MakePanel(client_, "PanelRight", 300, 548, ThemeSurface);
  dock->Add(panelRight_, TAlign::Right);
  rectCanvas_ = MakePanel(client_, "RectCanvas", 720, 548, ThemeImageDark);
  dock->Add(rectCanvas_, TAlign::Client);
}

void TFormMain::BuildMenus() {
  popupCatalog_ = new QMenu(this);
  popupCatalog_->setObjectName("PopupCatalog");
  for (const char* name : {"MenuCatalogRename", "MenuCatalogDelete"}) {
    QAction* a = popupCatalog_->addAction(QString::fromLatin1(name));
    a->setObjectName(name);
  }

  popupMain_ = new QMenu(this);
  popupMain_->setObjectName("PopupMain");
  struct TItem {
    const char* Name;
    const char* Shortcut;  // shown in the menu; the keys themselves are the window's
  };
  auto add = [&](QMenu* menu, const TItem& item) {
    QAction* a = menu->addAction(QString::fromLatin1(item.Name));
    a->setObjectName(item.Name);
    if (item.Shortcut != nullptr) a->setShortcut(QKeySequence(QString::fromLatin1(item.Shortcut)));
    a->setShortcutContext(Qt::WidgetShortcut);  // shown only: the menu itself is never the focus
    return a;
  };
  auto separator = [&](const char* name) { popupMain_->addSeparator()->setObjectName(name); };
  add(popupMain_, {"MenuUndo", "Ctrl+Z"})->setEnabled(false);
  add(popupMain_, {"MenuRedo", "Ctrl+Y"})->setEnabled(false);
  WireUndoMenu();
  separator("MenuSeparatorUndo");
  add(popupMain_, {"MenuExport", "Ctrl+E"});
  add(popupMain_, {"MenuRename", "F2"});
  add(popupMain_, {"MenuVirtualCopy", "Ctrl+Shift+D"});
  add(popupMain_, {"MenuCopyEdits", "Ctrl+Shift+C"});
  add(popupMain_, {"MenuPasteEdits", "Ctrl+Shift+V"})->setEnabled(false);
  add(popupMain_, {"MenuSyncEdits", "Ctrl+Shift+S"});
  add(popupMain_, {"MenuAddFolder", "Ctrl+O"});
  add(popupMain_, {"MenuRefresh", "F5"});
  separator("MenuSeparator1");
  add(popupMain_, {"MenuPreferences", "Ctrl+,"});
  menuLanguage_ = popupMain_->addMenu(QString::fromLatin1("MenuLanguage"));
  menuLanguage_->setObjectName("MenuLanguageMenu");
  menuLanguage_->menuAction()->setObjectName("MenuLanguage");
  languageGroup_ = new QActionGroup(this);
  languageGroup_->setExclusive(true);
  const char* langNames[] = {"MenuLangEn", "MenuLangIt", "MenuLangFr", "MenuLangEs", "MenuLangDe"};
  for (int i = 0; i < kAppLanguageCount; ++i) {
    QAction* a = add(menuLanguage_, {langNames[i], nullptr});
    a->setCheckable(true);
    a->setData(i);
    languageGroup_->addAction(a);
    connect(a, &QAction::triggered, this, [this, i] { LanguageClick(i); });
  }
  add(popupMain_, {"MenuGuide", "F1"});
  add(popupMain_, {"MenuUpdates", nullptr});
  add(popupMain_, {"MenuReport", nullptr});
  add(popupMain_, {"MenuAbout", nullptr});
  separator("MenuSeparator2");
  add(popupMain_, {"MenuExit", "Alt+F4"});

  // The commands that exist so far; the others are wired where they are built.
  const std::pair<const char*, void (TFormMain::*)()> handlers[] = {
      {"MenuExport", &TFormMain::MenuExportClick},     {"MenuRename", &TFormMain::MenuRenameClick},
      {"MenuSyncEdits", &TFormMain::MenuSyncEditsClick}, {"MenuPreferences", &TFormMain::MenuPreferencesClick},
      {"MenuGuide", &TFormMain::MenuGuideClick},       {"MenuUpdates", &TFormMain::MenuUpdatesClick},
      {"MenuReport", &TFormMain::MenuReportClick},     {"MenuAbout", &TFormMain::MenuAboutClick}};
  for (const auto& [name, method] : handlers)
    connect(MenuItem(name), &QAction::triggered, this, [this, method = method] { (this->*method)(); });
  connect(MenuItem("MenuExit"), &QAction::triggered, this, [this] { close(); });
}

QAction* TFormMain::MenuItem(const char* name) const {
  for (QMenu* menu : {popupMain_, menuLanguage_, popupCatalog_})
    for (QAction* a : menu->actions())
      if (a->objectName() == QLatin1String(name)) return a;
  return nullptr;
}

QAction* TFormMain::LanguageItem(int language) const {
  for (QAction* a : menuLanguage_->actions())
    if (a->data().toInt() == language) return a;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Creation

void TFormMain::FormCreate() {
  // Queued results reach the window through the closure, and only while it lives.
  FClosure = std::make_shared<TFormMainClosure>();
  FClosure->Window = this;
  SplashStatus("splash.window");
  // What a stopped run left in the application folder goes, off the main thread; a photo folder's
  // goes when the folder is shown.
  FCleanup.SweepAppFolder();
  // The language menu, each language named in itself.
  for (int i = 0; i < kAppLanguageCount; ++i) LanguageItem(i)->setText(QString::fromUtf8(kLanguageNames[i]));
  // Localisation keys of the menu items.
  const std::pair<const char*, const char*> keys[] = {
      {"MenuExport", "menu.export"},         {"MenuRename", "menu.rename"},
      {"MenuVirtualCopy", "menu.virtualCopy"}, {"MenuCopyEdits", "menu.copyEdits"},
      {"MenuPasteEdits", "menu.pasteEdits"}, {"MenuSyncEdits", "menu.syncEdits"}};
  for (const auto& [name, key] : keys) MenuItem(name)->setProperty("tagString", key);
  const std::pair<const char*, const char*> moreKeys[] = {
      {"MenuAddFolder", "menu.addFolder"},     {"MenuRefresh", "menu.refreshFolders"},
      {"MenuPreferences", "menu.preferences"}, {"MenuLanguage", "menu.language"},
      {"MenuAbout", "menu.about"},             {"MenuGuide", "menu.guide"},
      {"MenuReport", "menu.report"},           {"MenuUpdates", "menu.updates"},
      {"MenuExit", "menu.exit"},               {"MenuCatalogRename", "catalog.menu.rename"},
      {"MenuCatalogDelete", "catalog.menu.delete"}};
  for (const auto& [name, key] : moreKeys) MenuItem(name)->setProperty("tagString", key);
  // The brand mark at the left of the top bar.
  FBrandLogo = new TBrandLogo(toolBarTop_);
  FBrandLogo->setObjectName("BrandLogo");
  FBrandLogo->SetFontSize(19);
  FBrandLogo->resize(static_cast<int>(FBrandLogo->NeededWidth()), 40);
  Dock(toolBarTop_, FBrandLogo, TAlign::Left, QMarginsF(12, 0, 0, 0));
  // The folder tree and the catalogue controls.
  FBinder = std::make_unique<TFolderTreeBinder>(nullptr, treeFolders_);
  WireCatalogControls();
  // The main viewer.
  FViewer = new TImageViewer(rectCanvas_);
  FViewer->setObjectName("Viewer");
  Dock(rectCanvas_, FViewer, TAlign::Client);
  FLinks += FViewer->OnNeedFullSize.Connect([this] { NeedFullSize(); });
  // The library's info panel.
  FInfo = new TLibraryInfo(panelRight_);
  FInfo->setObjectName("Info");
  Dock(panelRight_, FInfo, TAlign::Client);
  FLinks += FInfo->OnMarksChanged.Connect([this] { MarksEdited(); });
  // Saved marks, or the stored ones after a refusal, reach the panel, the strip and the facts.
  FLinks += FMarksEditor.OnChange.Connect([this](const TMarksChange& change) {
    if (!change.Saved) SetStatusFailure("marks.saveFailed", change.Failure);
    if (change.Panel && FInfo) FInfo->ShowMarks(change.Marks, !FMarksEditor.ReadOnly());
    if (FStrip) FStrip->SetMarks(change.Id, change.Marks);
    if (change.Saved) IndexMarks(change.Id, change.Marks);
    UpdateFactsMarks(change.Id, change.Marks);
    if (!change.Saved) return;
    RefreshTagSuggestions();
    if (!change.XmpWritten) SetStatusKey("marks.xmpSkipped");
  });
  // The develop panel is made with the edit bindings, below.
  // The built-in presets, before the preset panels read them.
  SplashStatus("splash.presets");
  try {
    InstallBuiltInPresets();
  } catch (...) {
    // The window is built without them.
  }
  // The view chips: develop's single and split view, the library's views, the compare pane's swap and keep.
  FViewChips = new TChipBar(toolBarFilmstrip_);
  FViewChips->setObjectName("ViewChips");
  FViewChips->hide();
  FLibChips = new TChipBar(toolBarFilmstrip_);
  FLibChips->setObjectName("LibChips");
  FCompareChips = new TChipBar(toolBarFilmstrip_);
  FCompareChips->setObjectName("CompareChips");
  FCompareChips->hide();
  FLinks += FViewChips->OnPick.Connect([this](int index) { ViewChipPicked(index); });
  FLinks += FLibChips->OnPick.Connect([this](int index) { LibViewPicked(index); });
  FLinks += FCompareChips->OnPick.Connect([this](int index) { ComparePicked(index); });
  // The compare pane, left of the main viewer.
  FCompareViewer = new TImageViewer(rectCanvas_);
  FCompareViewer->setObjectName("CompareViewer");
  FCompareViewer->hide();
  Dock(rectCanvas_, FCompareViewer, TAlign::Left, QMarginsF(0, 0, 2, 0));
  FLinks += FCompareViewer->OnViewMoved.Connect([this] { CompareMoved(); });
  FLinks += FViewer->OnViewMoved.Connect([this] { ViewerMoved(); });
  // The photo names over the two compare panes.
  for (QPointer<QLabel>* label : {&FCompareNameL, &FCompareNameR}) {
    *label = MakeLabel(label == &FCompareNameL ? static_cast<QWidget*>(FCompareViewer.data()) : FViewer.data(),
                       label == &FCompareNameL ? "CompareNameL" : "CompareNameR");
    (*label)->setAttribute(Qt::WA_TransparentForMouseEvents);
    (*label)->setStyleSheet("color: #9A9A9A; font-size: 12px;");
    (*label)->setGeometry(8, 4, 600, 20);
    (*label)->hide();
  }
  // The survey grid and its thumbnail loader.
  FSurvey = new TSurveyGrid(rectCanvas_);
  FSurvey->setObjectName("Survey");
  Dock(rectCanvas_, FSurvey, TAlign::Client);
  FSurvey->hide();
  FLinks += FSurvey->OnActivate.Connect([this](const std::string& id) { SurveyActivate(id); });
  FLinks += FSurvey->OnRemove.Connect([this](const std::string& id) { SurveyRemove(id); });
  FSurveyLoader = std::make_unique<TThumbnailLoader>(2, 1600);
  {
    std::shared_ptr<const TFormMainClosure> closure = FClosure;
    FSurveyLoader->SetOnResult([closure](const TThumbnailResult& r) { closure->SurveyResult(r); });
  }
  // Resizes of these place the chips and the compare pane (eventFilter).
  toolBarFilmstrip_->installEventFilter(this);
  rectCanvas_->installEventFilter(this);
  // The tabs of the develop module's left column.
  FLeftTabs = new TTextTabs(panelLeft_);
  FLeftTabs->setObjectName("LeftTabs");
  FLeftTabs->hide();
  Dock(panelLeft_, FLeftTabs, TAlign::Top);
  // The preset and filter panels; the history panel is made with the edit bindings.
  CreatePresetPanels();
  FLeftTabs->SetIndex(0);
  // Developed images are stored off the main thread.
  FDevelopedStore = std::make_unique<TDevelopedStore>();
  {
    std::shared_ptr<const TFormMainClosure> closure = FClosure;
    FDevelopedStore->SetOnStored([closure](const std::string& key, bool ok) { closure->DevelopedStored(key, ok); });
  }
  // The develop panel, the history panel and the bindings.
  CreateEditBindings();
  // The metadata, photo and thumbnail loaders report through the closure.
  FMetaLoader = std::make_unique<TMetadataLoader>(300);
  {
    std::shared_ptr<const TFormMainClosure> closure = FClosure;
    FMetaLoader->SetOnResult(
        [closure](const std::string& path, const IPhotoMetadata& metadata) { closure->MetadataArrived(path, metadata); });
  }
  FLoader = std::make_unique<TPhotoLoader>();
  {
    std::shared_ptr<const TFormMainClosure> closure = FClosure;
    FLoader->SetOnResult([closure](TPhotoResult& r) { closure->PhotoArrived(r); });
  }
  // The photo cache, its budget from the preferences (MB).
  FCache = std::make_unique<TPhotoCache>(static_cast<std::int64_t>(
      AppSettings().Prefs().Int("performance.photoCache")) * (std::int64_t{1} << 20));
  // The filmstrip; its context event reaches the window once the context menu is built.
  FStrip = new TFilmstrip(panelFilmstrip_);
  FStrip->setObjectName("Filmstrip");
  Dock(panelFilmstrip_, FStrip, TAlign::Client, QMarginsF(8, 4, 8, 8));
  FLinks += FStrip->OnChange.Connect([this] {
    if (!FStripQuiet) FilmstripChange();
  });
  FLinks += FStrip->OnMarkEdit.Connect(
      [this](int index, TMarkField field, int value) { StripMarkEdit(index, field, value); });
  FLinks += FStrip->OnSelectionChange.Connect([this] { StripSelectionChanged(); });
  FContextMenu = new TContextMenu(this);
  WireStripMenu();
  BuildStripViewControls();
  FDisplayTimer = new QTimer(this);
  FDisplayTimer->setObjectName("DisplayTimer");
  FDisplayTimer->setInterval(2000);
  connect(FDisplayTimer, &QTimer::timeout, this, [this] { DisplayTimerFired(); });
  FDisplayTimer->start();
  // The strip's thumbnail size as last used.
  FApplyingSettings = true;
  try {
    if (AppSettings().ThumbSize() > 0) FStrip->SetThumbSize(AppSettings().ThumbSize());
    trackThumb_->setValue(FStrip->ThumbSize());
  } catch (...) {
    FApplyingSettings = false;
    throw;
  }
  FApplyingSettings = false;
  FitFilmstripPanel();
  ApplySettings();
  SetupWindowChrome();
  RestoreWindowState(*this, AppSettings().Window());
  // Texts follow the language from now on.
  FLinks += Localizer().AddListener([this](TLocalizer& sender) { OnLanguageChanged(sender); });
  ApplyLanguage();
  SelectModule(TAppModule::amLibrary);
  // The catalogues; unreadable ones are counted and named on the status line below.
  FCatalog = std::make_unique<TLibraryCatalog>(TCatalogManager::DefaultFolder());
  FLinks += FCatalog->OnIndexChange.Connect([this] { FolderIndexChanged(); });
  FClosure->Unreadable = FCatalog->Manager().Unreadable();
  SplashStatus("splash.catalog");
  // The catalogue used last, else the first one.
  {
    const std::string& stored = AppSettings().CatalogName();
    const std::string name = FCatalog->StartName(stored);
    FillCatalogCombo(name);
    OpenCatalog(name);
  }
  if (FClosure->Unreadable > 0) {
    std::shared_ptr<const TFormMainClosure> closure = FClosure;
    SetStatus([closure] { return closure->CatalogsSkippedText(); });
  }
  SetAppExceptionHandler([this](const std::exception& e) { AppException(e); });
  // A first run shows the welcome (which asks about the update check); later runs check.
  if (IMainQueue* queue = MainQueue()) {
    std::shared_ptr<const TFormMainClosure> closure = FClosure;
    FWelcomeDue = AppSettings().FirstRun();
    if (FWelcomeDue)
      queue->Post([closure] {
        if (closure->Window != nullptr) closure->Window->ShowWelcome();
      }, 300);
    else if (AppSettings().Prefs().Bool("updates.checkAtStart"))
      queue->Post([closure] {
        if (closure->Window != nullptr) closure->Window->StartUpdateCheck();
      }, 3000);
  }
}

// ---------------------------------------------------------------------------------------------
// Closing and take-down

void TFormMain::closeEvent(QCloseEvent* event) {
  // A close request from outside (the desktop's log-out) can come while a dialog is open: the
  // dialogs go first, so that their event loops end and the program can end too.
  while (QWidget* modal = QApplication::activeModalWidget()) {
    if (modal == this || !modal->close()) break;
  }
  FormClose();
  FClosing = true;
  event->accept();
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == toolBarFilmstrip_ && event->type() == QEvent::Resize) CentreChips();
  if (watched == rectCanvas_ && event->type() == QEvent::Resize) LayoutCompare();
  if (watched == treeFolders_ && event->type() == QEvent::KeyPress &&
      TreeFoldersKeyDown(static_cast<QKeyEvent*>(event)->key()))
    return true;
  return QMainWindow::eventFilter(watched, event);
}

void TFormMain::FormClose() { AppSettings().SetWindow(CaptureWindowState(*this, AppSettings().Window())); }

void TFormMain::FormDestroy() {
  LogInfo("exit", "the window closes");
  // Whatever is still queued for the window finds it gone.
  if (FClosure) FClosure->Window = nullptr;
  SetAppExceptionHandler(nullptr);
  // Checks still waiting on the network end now: nothing of theirs reaches the log or the window.
  if (FUpdateLink) FUpdateLink->Cancel();
  StopUpdateChecks();
  // A queued look rebuild finds the closure empty and does nothing.
  FStripModel.EndFacts();
  // The viewers and the preset panels let go of the GPU renderer before it goes.
  for (TImageViewer* viewer : Viewers()) viewer->SetGpu(nullptr);
  for (TPresetPanel* panel : {FPresets.data(), FFilters.data()})
    if (panel != nullptr) panel->SetGpu(nullptr);
  FScreen.CloseGpu();
  // Pending edits are written while the sessions still exist.
  FlushEdits();
  FDevelopedStore.reset();
  // The edit sessions go after the bindings and the autosave.
  FreeEditBindings();
  FlushMarksEdit();
  FChrome.reset();
  // The language listener and the children that call back into the window are cut
  // off before its members go (Qt frees children only after this destructor): the window's links
  // all end here at once.
  FLinks.Clear();
  disconnect(modeGroup_, nullptr, this, nullptr);
  for (QPushButton* b : {modeLibrary_, modeDevelop_, buttonMenu_}) disconnect(b, nullptr, this, nullptr);
  if (FDisplayTimer) FDisplayTimer->stop();
  treeFolders_->removeEventFilter(this);
  for (QObject* o : std::initializer_list<QObject*>{comboCatalog_, buttonCatalogNew_, buttonCatalogMenu_, buttonAddFolder_,
                                                    buttonRemoveFolder_, trackThumb_, FSearchEdit.data(), FSearchTimer,
                                                    FFilterButton.data()})
    if (o != nullptr) disconnect(o, nullptr, this, nullptr);
  if (FSearchTimer) FSearchTimer->stop();
  toolBarFilmstrip_->removeEventFilter(this);
  rectCanvas_->removeEventFilter(this);
  for (QMenu* menu : {popupMain_, menuLanguage_, popupCatalog_})
    for (QAction* a : menu->actions()) disconnect(a, nullptr, this, nullptr);
  try {
    AppSettings().Save();
  } catch (...) {
    // A settings file that cannot be written loses this session's changes, nothing else.
  }
  // A running prune or sweep stops at its next file and is waited for.
  FCleanup.Stop();
  FMetaLoader.reset();
  FLoader.reset();
  FSurveyLoader.reset();
  if (FViewer) FViewer->Clear();
  FCache.reset();
  FShown.ClearFailure();
  FBinder.reset();
  // The catalogue goes last: everything above may still have read it.
  FCatalog.reset();
  FClosure.reset();
}

// ---------------------------------------------------------------------------------------------
// Status line

void TFormMain::SetStatus(TStatusText text) {
  FStatusText = std::move(text);
  labelStatus_->setText(FStatusText ? Q(FStatusText()) : QString());
}

void TFormMain::SetStatusKey(const std::string& key) {
  if (IsErrorStatusKey(key)) LogError("status", key);
  SetStatus([key] { return LocText(key); });
}

void TFormMain::SetStatusArg(const std::string& key, const std::string& argument) {
  if (IsErrorStatusKey(key)) LogError("status", key + ": " + argument);
  SetStatus([key, argument] { return LocFormat(key, argument); });
}

void TFormMain::SetStatusFailure(const std::string& key, const std::exception& error, const std::string& file) {
  SetStatusFailure(key, FailureOf(error, file));
}

void TFormMain::SetStatusFailure(const std::string& key, const TFailure& failure) {
  if (IsErrorStatusKey(key))
    LogError("status", key + ": " + (failure.File.empty() ? std::string() : failure.File + ": ") + failure.Message);
  SetStatus([key, failure] { return LocFormat(key, FailureText(failure)); });
}

void TFormMain::SetCatalogStatus(const std::string& key, const std::string& argument) {
  if (!FCatalog || !FCatalog->SaveFailed()) SetStatusArg(key, argument);
}

QString TFormMain::StatusLineText() const { return labelStatus_->text(); }

void TFormMain::AppException(const std::exception& error) {
  const std::string text = ClassNameOf(error) + ": " + error.what();
  LogError("exception", text);
  const QString platform = QGuiApplication::platformName();
  if (platform != "offscreen" && platform != "minimal")
    QMessageBox::critical(this, QString::fromLatin1(kBrandName), Q(FailureText(FailureOf(error))));
}

// ---------------------------------------------------------------------------------------------
// Modules and title bar

QPushButton* TFormMain::ModeButton(TAppModule module) const {
  return module == TAppModule::amDevelop ? modeDevelop_ : modeLibrary_;
}

void TFormMain::ModeClick(int tag) { SelectModule(tag == 1 ? TAppModule::amDevelop : TAppModule::amLibrary); }

void TFormMain::SelectModule(TAppModule module) {
  const bool wasDevelop = IsDevelop();
  FModule = module;
  ModeButton(module)->setChecked(true);
  // The library's and the develop module's columns and chips.
  const bool develop = IsDevelop();
  panelLibrary_->setVisible(!develop);
  if (FInfo) FInfo->setVisible(!develop);
  if (FLibChips) FLibChips->setVisible(!develop);
  if (FLeftTabs) FLeftTabs->setVisible(develop);
  ShowEditColumns();
  if (FViewChips) FViewChips->setVisible(develop);
  // The library view goes back to the loupe in the develop module; the split view is for
  // the develop module only.
  if (develop) {
    SetLibView(0);
  } else if (FViewer) {
    FViewer->SetSplitMode(false);
  }
  // The left column follows the left tab (ShowEditColumns above).
  if (FCatalog) UpdateCatalogControls();
  const std::string nameKey = develop ? "module.develop" : "module.library";
  SetStatus([nameKey] { return LocFormat("status.module", LocText(nameKey)); });
  // The photo is shown again for the module's picture (the library's preview or the develop image).
  if (!FPhotoPath.empty() && wasDevelop != develop) ShowPhoto(true);
  CentreChips();
}

void TFormMain::FitModeButtons() {
  for (QPushButton* b : {modeLibrary_, modeDevelop_}) {
    const double w = std::max(72.0, std::ceil(MeasureTextWidth(b->text(), 13)) + 32);
    b->resize(static_cast<int>(w), b->height());
  }
}

QPoint TFormMain::MainMenuPoint() const {
  const QPoint corner = buttonMenu_->mapToGlobal(QPoint(buttonMenu_->width(), buttonMenu_->height()));
  int x = corner.x() - 230;
  // A menu wider than 230 (longer texts, another language) would hang past the window's edge.
  const int right = mapToGlobal(QPoint(width(), 0)).x();
  x = std::max(mapToGlobal(QPoint(0, 0)).x(), std::min(x, right - popupMain_->sizeHint().width()));
  return QPoint(x, corner.y());
}

void TFormMain::ButtonMenuClick() { popupMain_->popup(MainMenuPoint()); }

void TFormMain::SetupWindowChrome() {
  // The window draws its own title bar where the window manager lets it.
  FChrome = std::make_unique<TWindowChrome>(this);
  FChrome->SetBarHeight(toolBarTop_->height());
  FLinks += FChrome->OnHitTest.Connect([this](QPointF p) { return ChromeHitTest(p); });
  FLinks += FChrome->OnStateChanged.Connect([this] { UpdateMaximizeGlyph(); });
  // Without a window manager (or off screen) the system's frame stays and no caption buttons
  // are made.
  if (!FChrome->Install()) return;
  TWindowChrome* chrome = FChrome.get();
  FButtonMinimize = AddCaptionButton(cgMinimize, [chrome] { chrome->Minimize(); }, 0);
  FButtonMaximize = AddCaptionButton(cgMaximize, [chrome] { chrome->ToggleMaximize(); }, 1);
  FButtonClose = AddCaptionButton(cgClose, [this] { close(); }, 2);
  UpdateMaximizeGlyph();
}

TCaptionButton* TFormMain::AddCaptionButton(int glyph, std::function<void()> click, int order) {
  auto* b = new TCaptionButton(toolBarTop_);
  b->SetGlyph(static_cast<TCaptionGlyph>(glyph));
  FLinks += b->OnClick.Connect(std::move(click));
  SetWidgetBounds(b, QRectF(4.0 * toolBarTop_->width() + order, 0, b->width(), b->height()));
  Dock(toolBarTop_, b, TAlign::Right);
  return b;
}

std::uint8_t TFormMain::ChromeHitTest(QPointF point) const {
  auto contains = [&](const QWidget* w) {
    return QRectF(w->mapTo(this, QPoint(0, 0)), QSizeF(w->size())).contains(point);
  };
  if (FButtonMaximize && contains(FButtonMaximize)) return 2;
  for (const QWidget* w : {static_cast<const QWidget*>(modeLibrary_), static_cast<const QWidget*>(modeDevelop_),
                           static_cast<const QWidget*>(buttonMenu_), static_cast<const QWidget*>(FButtonMinimize.data()),
                           static_cast<const QWidget*>(FButtonClose.data())})
    if (w != nullptr && w->isVisible() && contains(w)) return 0;
  return 1;
}

void TFormMain::UpdateMaximizeGlyph() {
  if (FButtonMaximize && FChrome) FButtonMaximize->SetGlyph(FChrome->Maximized() ? cgRestore : cgMaximize);
}

void TFormMain::ChromeMaxButtonState(bool hot, bool pressed) {
  if (!FButtonMaximize) return;
  FButtonMaximize->SetForcedHot(hot);
  FButtonMaximize->SetForcedPressed(pressed);
}

void TFormMain::FitFilmstripPanel() {
  if (!FStrip) return;
  SetWidgetBounds(panelBottom_, QRectF(panelBottom_->x(), panelBottom_->y(), panelBottom_->width(),
                                       FStrip->PreferredHeight() + 36 + 12 + statusBarBottom_->height()));
}

void TFormMain::CentreChips() {
  const QWidget* bar = toolBarFilmstrip_;
  auto centre = [&](TChipBar* chips, double width) {
    if (chips == nullptr) return 0.0;
    const double x = std::round((bar->width() - width) / 2), y = std::round((bar->height() - chips->height()) / 2);
    SetWidgetBounds(chips, QRectF(x, y, width, chips->height()));
    return x + width;
  };
  centre(FViewChips, 76);
  const double libRight = centre(FLibChips, 116);
  if (FCompareChips) {
    double w = 0;
    for (const QRectF& r : FCompareChips->ChipRects()) w = std::max(w, r.right());
    SetWidgetBounds(FCompareChips, QRectF(libRight + 12, std::round((bar->height() - FCompareChips->height()) / 2),
                                          w, FCompareChips->height()));
  }
}

// ---------------------------------------------------------------------------------------------
// Language

void TFormMain::OnLanguageChanged(TLocalizer&) { ApplyLanguage(); }

void TFormMain::LanguageClick(int language) {
  if (language < 0 || language >= kAppLanguageCount) return;
  if (!ChangeLanguage(kAppLanguages[language])) SetStatusKey("status.settingsSaveFailed");
}

void TFormMain::ApplyLanguage() {
  auto T = [](const char* key) { return Q(LocText(key)); };
  // Module buttons and the menu button.
  modeLibrary_->setText(T("module.library"));
  modeDevelop_->setText(T("module.develop"));
  modeLibrary_->setToolTip(T("mode.library.hint"));
  modeDevelop_->setToolTip(T("mode.develop.hint"));
  FitModeButtons();
  buttonMenu_->setToolTip(T("menu.tooltip"));
  // Menu items carry their key in "tagString".
  for (QMenu* menu : {popupMain_, menuLanguage_, popupCatalog_})
    for (QAction* a : menu->actions()) {
      const QString key = a->property("tagString").toString();
      if (!key.isEmpty()) a->setText(Q(LocText(key.toStdString())));
    }
  const int current = static_cast<int>(Localizer().Language());
  for (int i = 0; i < kAppLanguageCount; ++i) LanguageItem(i)->setChecked(i == current);
  trackThumb_->setToolTip(T("filmstrip.sizeHint"));
  // The strip's search, filter and sort controls.
  if (FSearchEdit) {
    FSearchEdit->setPlaceholderText(T("strip.search.prompt"));
    FSearchEdit->setToolTip(T("strip.search.hint"));
    FFilterButton->setToolTip(T("strip.filter.hint"));
    FSortMenu->SetHint(LocText("strip.sort.hint"));
    FFilterPanel->ApplyLanguage();
  }
  // The catalogue and folder column.
  buttonCatalogNew_->setToolTip(T("catalog.new.hint"));
  buttonCatalogMenu_->setToolTip(T("catalog.menu.hint"));
  labelFolders_->setText(T("folders.title"));
  buttonAddFolder_->setToolTip(T("folders.addHint"));
  buttonRemoveFolder_->setToolTip(T("folders.removeHint"));
  if (FCatalog) UpdateEmptyLabel();
  // The viewer's captions.
  if (FViewer) {
    FViewer->SetFitCaption(T("zoom.fit"));
    FViewer->SetBeforeCaption(T("view.before"));
    FViewer->SetAfterCaption(T("view.after"));
    FViewer->Repaint();
  }
  auto hint = [](const char* label, const char* description) {
    return LocText(label) + "\r\n" + LocText(description);
  };
  if (FViewChips) {
    FViewChips->SetItems({TChipItem{{}, {}, DrawSingleViewIcon, hint("view.normal", "view.normalHint")},
                          TChipItem{{}, {}, DrawSplitViewIcon, hint("view.split", "view.splitHint")}});
    FViewChips->resize(76, FViewChips->height());
    FViewChips->SelectOnly(FViews.Split() ? 1 : 0);
  }
  if (FLibChips) {
    FLibChips->SetItems({TChipItem{{}, {}, DrawSingleViewIcon, hint("libview.loupe", "libview.loupeHint")},
                         TChipItem{{}, {}, DrawCompareViewIcon, hint("libview.compare", "libview.compareHint")},
                         TChipItem{{}, {}, DrawSurveyViewIcon, hint("libview.survey", "libview.surveyHint")}});
    FLibChips->resize(116, FLibChips->height());
    FLibChips->SelectOnly(FViews.View());
  }
  if (FSurvey) FSurvey->SetEmptyText(T("survey.empty"));
  if (FCompareChips)
    FCompareChips->SetItems({TChipItem{LocText("compare.swap"), {}, {}, LocText("compare.swapHint")},
                             TChipItem{LocText("compare.keep"), {}, {}, LocText("compare.keepHint")}});
  CentreChips();
  // The status line's text is made again in the new language.
  if (FStatusText) labelStatus_->setText(Q(FStatusText()));
  if (FBinder) FBinder->Rebuild();
  if (FStrip) {
    UpdateFolderLabel();
    UpdatePhotoInfo();
  }
  if (FInfo) FInfo->ApplyLanguage();
  // The preset panels and the develop column.
  PresetPanelsLanguage();
  ApplyEditLanguage();
  UpdateUndoMenu();
}

}  // namespace orvid
