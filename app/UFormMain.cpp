#include "app/UFormMain.h"
#include "core/UEditGroups.h"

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
#include <cstdlib>
#include <cxxabi.h>
#include <tuple>
#include <typeinfo>

#include "app/UBrandMark.h"
#include "app/UFormMainClosure.h"
#include "app/UFormParts.h"
#include "app/ULibraryCatalog.h"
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
#include "panels/UFolderTreeBinder.h"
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

}  // namespace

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

  FRes.Client = MakePanel(this, "client", 1280, 800, ThemeSurface);
  setCentralWidget(FRes.Client);
  auto* dock = new TDockLayout(FRes.Client);

  FRes.ToolBarTop = MakePanel(FRes.Client, "ToolBarTop", 1280, 40, 0xFF1A1A1A);
  dock->Add(FRes.ToolBarTop, TAlign::Top);
  // Right-aligned children are ordered by x: the module buttons, the menu button, then the caption
  // buttons (placed far right when they are made).
  FRes.ModeLibrary = MakeButton(FRes.ToolBarTop, "ModeLibrary", "Library", 98, 40);
  FRes.ModeDevelop = MakeButton(FRes.ToolBarTop, "ModeDevelop", "Develop", 98, 40);
  for (QPushButton* b : {FRes.ModeLibrary, FRes.ModeDevelop}) {
    b->setCheckable(true);
    b->setProperty("modetab", true);
  }
  FRes.ModeGroup = new QButtonGroup(this);
  FRes.ModeGroup->setExclusive(true);
  FRes.ModeGroup->addButton(FRes.ModeLibrary, 0);
  FRes.ModeGroup->addButton(FRes.ModeDevelop, 1);
  FRes.ButtonMenu = CreateIconButton(FRes.ToolBarTop, DrawMenuIcon, "Menu", 40, 40);
  FRes.ButtonMenu->setObjectName("ButtonMenu");
  FRes.ButtonMenu->setFocusPolicy(Qt::NoFocus);
  FRes.ButtonMenu->setProperty("menubutton", true);
  SetWidgetBounds(FRes.ModeLibrary, QRectF(1000, 0, 98, 40));
  SetWidgetBounds(FRes.ModeDevelop, QRectF(1001, 0, 98, 40));
  SetWidgetBounds(FRes.ButtonMenu, QRectF(1002, 0, 40, 40));
  Dock(FRes.ToolBarTop, FRes.ModeLibrary, TAlign::Right);
  Dock(FRes.ToolBarTop, FRes.ModeDevelop, TAlign::Right);
  Dock(FRes.ToolBarTop, FRes.ButtonMenu, TAlign::Right, QMarginsF(8, 0, 8, 0));
  connect(FRes.ModeLibrary, &QPushButton::clicked, this, [this] { ModeClick(0); });
  connect(FRes.ModeDevelop, &QPushButton::clicked, this, [this] { ModeClick(1); });
  connect(FRes.ButtonMenu, &QPushButton::clicked, this, [this] { ButtonMenuClick(); });

  FRes.PanelBottom = MakePanel(FRes.Client, "PanelBottom", 1280, 212, ThemeSurface);
  dock->Add(FRes.PanelBottom, TAlign::Bottom);
  FRes.StatusBarBottom = MakePanel(FRes.PanelBottom, "StatusBarBottom", 1280, 22, 0xFF1A1A1A);
  SetWidgetBounds(FRes.StatusBarBottom, QRectF(0, 100000, 1280, 22));
  Dock(FRes.PanelBottom, FRes.StatusBarBottom, TAlign::Bottom);
  FRes.LabelStatus = MakeLineLabel(FRes.StatusBarBottom, "LabelStatus");
  FRes.LabelPhotoInfo = MakeLabel(FRes.StatusBarBottom, "LabelPhotoInfo");
  FRes.LabelPhotoInfo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FRes.LabelPhotoInfo->resize(260, 22);
  Dock(FRes.StatusBarBottom, FRes.LabelPhotoInfo, TAlign::Right, QMarginsF(0, 0, 12, 0));
  CreatePutBackButton();
  Dock(FRes.StatusBarBottom, FRes.LabelStatus, TAlign::Client, QMarginsF(12, 0, 0, 0));

  FRes.PanelFilmstrip = MakePanel(FRes.PanelBottom, "PanelFilmstrip", 1280, 190);
  Dock(FRes.PanelBottom, FRes.PanelFilmstrip, TAlign::Client);
  FRes.ToolBarFilmstrip = MakePanel(FRes.PanelFilmstrip, "ToolBarFilmstrip", 1280, 36);
  Dock(FRes.PanelFilmstrip, FRes.ToolBarFilmstrip, TAlign::Top);
  FRes.LabelFolder = MakeLabel(FRes.ToolBarFilmstrip, "LabelFolder");
  FRes.TrackThumb = new QSlider(Qt::Horizontal, FRes.ToolBarFilmstrip);
  FRes.TrackThumb->setObjectName("TrackThumb");
  FRes.TrackThumb->setFocusPolicy(Qt::NoFocus);
  FRes.TrackThumb->setRange(64, 160);
  FRes.TrackThumb->setValue(96);
  // Right-aligned children keep the order of their x: the strip-view controls go at 900, left of it.
  SetWidgetBounds(FRes.TrackThumb, QRectF(1148, 7, 120, 22));
  Dock(FRes.ToolBarFilmstrip, FRes.TrackThumb, TAlign::Right, QMarginsF(8, 7, 12, 7));
  Dock(FRes.ToolBarFilmstrip, FRes.LabelFolder, TAlign::Client, QMarginsF(12, 0, 0, 0));

  FRes.PanelLeft = MakePanel(FRes.Client, "PanelLeft", 260, 548, ThemeSurface);
  dock->Add(FRes.PanelLeft, TAlign::Left);
  FRes.PanelLibrary = MakePanel(FRes.PanelLeft, "PanelLibrary", 260, 548);
  Dock(FRes.PanelLeft, FRes.PanelLibrary, TAlign::Client);
  FRes.ToolBarCatalog = MakePanel(FRes.PanelLibrary, "ToolBarCatalog", 260, 36);
  Dock(FRes.PanelLibrary, FRes.ToolBarCatalog, TAlign::Top);
  FRes.ComboCatalog = new QComboBox(FRes.ToolBarCatalog);
  FRes.ComboCatalog->setObjectName("ComboCatalog");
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
  std::tie(FRes.ButtonCatalogNew, FRes.ButtonCatalogMenu) =
      buttonPair(FRes.ToolBarCatalog, "ButtonCatalogNew", "+", "ButtonCatalogMenu", "…");
  Dock(FRes.ToolBarCatalog, FRes.ComboCatalog, TAlign::Client, QMarginsF(8, 5, 0, 5));
  FRes.ToolBarFolders = MakePanel(FRes.PanelLibrary, "ToolBarFolders", 260, 36);
  SetWidgetBounds(FRes.ToolBarFolders, QRectF(0, 36, 260, 36));
  Dock(FRes.PanelLibrary, FRes.ToolBarFolders, TAlign::Top);
  FRes.LabelFolders = MakeLabel(FRes.ToolBarFolders, "LabelFolders");
  std::tie(FRes.ButtonAddFolder, FRes.ButtonRemoveFolder) =
      buttonPair(FRes.ToolBarFolders, "ButtonAddFolder", "+", "ButtonRemoveFolder", "-");
  Dock(FRes.ToolBarFolders, FRes.LabelFolders, TAlign::Client, QMarginsF(12, 0, 0, 0));
  FRes.TreeFolders = new QTreeWidget(FRes.PanelLibrary);
  FRes.TreeFolders->setObjectName("TreeFolders");
  FRes.TreeFolders->setHeaderHidden(true);
  Dock(FRes.PanelLibrary, FRes.TreeFolders, TAlign::Client, QMarginsF(8, 8, 8, 8));
  FRes.LabelEmpty = MakeLabel(FRes.PanelLibrary, "LabelEmpty");
  FRes.LabelEmpty->setAttribute(Qt::WA_TransparentForMouseEvents);
  FRes.LabelEmpty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  FRes.LabelEmpty->setWordWrap(true);
  FRes.LabelEmpty->setStyleSheet("color: #9A9A9A;");
  Dock(FRes.PanelLibrary, FRes.LabelEmpty, TAlign::Client, QMarginsF(28, 28, 28, 28));
  FRes.LabelEmpty->hide();

  FRes.PanelRight = MakePanel(FRes.Client, "PanelRight", 300, 548, ThemeSurface);
  dock->Add(FRes.PanelRight, TAlign::Right);
  FRes.RectCanvas = MakePanel(FRes.Client, "RectCanvas", 720, 548, ThemeImageDark);
  dock->Add(FRes.RectCanvas, TAlign::Client);
}

void TFormMain::BuildMenus() {
  FRes.PopupCatalog = new QMenu(this);
  FRes.PopupCatalog->setObjectName("PopupCatalog");
  for (const char* name : {"MenuCatalogRename", "MenuCatalogDelete"}) {
    QAction* a = FRes.PopupCatalog->addAction(QString::fromLatin1(name));
    a->setObjectName(name);
  }

  FRes.PopupMain = new QMenu(this);
  FRes.PopupMain->setObjectName("PopupMain");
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
  auto separator = [&](const char* name) { FRes.PopupMain->addSeparator()->setObjectName(name); };
  add(FRes.PopupMain, {"MenuUndo", "Ctrl+Z"})->setEnabled(false);
  add(FRes.PopupMain, {"MenuRedo", "Ctrl+Y"})->setEnabled(false);
  WireUndoMenu();
  separator("MenuSeparatorUndo");
  add(FRes.PopupMain, {"MenuExport", "Ctrl+E"});
  add(FRes.PopupMain, {"MenuRename", "F2"});
  add(FRes.PopupMain, {"MenuVirtualCopy", "Ctrl+Shift+D"});
  add(FRes.PopupMain, {"MenuCopyEdits", "Ctrl+Shift+C"});
  add(FRes.PopupMain, {"MenuPasteEdits", "Ctrl+Shift+V"});
  add(FRes.PopupMain, {"MenuSyncEdits", "Ctrl+Shift+S"});
  add(FRes.PopupMain, {"MenuAddFolder", "Ctrl+O"});
  add(FRes.PopupMain, {"MenuRefresh", "F5"});
  separator("MenuSeparator1");
  add(FRes.PopupMain, {"MenuPreferences", "Ctrl+,"});
  FRes.MenuLanguage = FRes.PopupMain->addMenu(QString::fromLatin1("MenuLanguage"));
  FRes.MenuLanguage->setObjectName("MenuLanguageMenu");
  FRes.MenuLanguage->menuAction()->setObjectName("MenuLanguage");
  FRes.LanguageGroup = new QActionGroup(this);
  FRes.LanguageGroup->setExclusive(true);
  const char* langNames[] = {"MenuLangEn", "MenuLangIt", "MenuLangFr", "MenuLangEs", "MenuLangDe"};
  for (int i = 0; i < kAppLanguageCount; ++i) {
    QAction* a = add(FRes.MenuLanguage, {langNames[i], nullptr});
    a->setCheckable(true);
    a->setData(i);
    FRes.LanguageGroup->addAction(a);
    connect(a, &QAction::triggered, this, [this, i] { LanguageClick(i); });
  }
  add(FRes.PopupMain, {"MenuGuide", "F1"});
  add(FRes.PopupMain, {"MenuUpdates", nullptr});
  add(FRes.PopupMain, {"MenuReport", nullptr});
  add(FRes.PopupMain, {"MenuAbout", nullptr});
  separator("MenuSeparator2");
  add(FRes.PopupMain, {"MenuExit", "Alt+F4"});

  // The commands that exist so far; the others are wired where they are built.
  const std::pair<const char*, void (TFormMain::*)()> handlers[] = {
      {"MenuExport", &TFormMain::MenuExportClick},     {"MenuRename", &TFormMain::MenuRenameClick},
      {"MenuSyncEdits", &TFormMain::MenuSyncEditsClick}, {"MenuPreferences", &TFormMain::MenuPreferencesClick},
      {"MenuGuide", &TFormMain::MenuGuideClick},       {"MenuUpdates", &TFormMain::MenuUpdatesClick},
      {"MenuReport", &TFormMain::MenuReportClick},     {"MenuAbout", &TFormMain::MenuAboutClick}};
  for (const auto& [name, method] : handlers)
    connect(MenuItem(name), &QAction::triggered, this, [this, method = method] { (this->*method)(); });
  connect(MenuItem("MenuExit"), &QAction::triggered, this, [this] { close(); });
  // A greyed item says why as its tooltip.
  FRes.PopupMain->setToolTipsVisible(true);
  if (!HasCopiedEdits()) RefuseCommand("MenuPasteEdits", {"edit.nothingToPaste", "edit.nothingToPaste", false});
}

void TFormMain::RefuseCommand(const char* item, const TCommandRefusal& refusal) {
  QAction* action = MenuItem(item);
  if (action == nullptr) return;
  const bool refused = !refusal.HintKey.empty();
  action->setEnabled(!refused);
  action->setProperty("refusalHint", QString::fromStdString(refusal.HintKey));
  action->setProperty("refusalStatus", QString::fromStdString(refusal.StatusKey));
  action->setProperty("refusalPhoto", refusal.AboutPhoto);
  action->setToolTip(refused ? Q(LocText(refusal.HintKey)) : QString());
}

bool TFormMain::RefusedCommandKey(const QKeySequence& pressed) {
  for (const QAction* action : actions()) {
    if (action->isEnabled() || action->shortcutContext() != Qt::WindowShortcut || !action->shortcuts().contains(pressed))
      continue;
    const std::string status = action->property("refusalStatus").toString().toStdString();
    if (status.empty()) continue;
    if (action->property("refusalPhoto").toBool())
      SetPhotoStatusKey(FPhotoPath, status);
    else
      SetStatusKey(status);
    return true;
  }
  return false;
}

QAction* TFormMain::MenuItem(const char* name) const {
  for (QMenu* menu : {FRes.PopupMain, FRes.MenuLanguage, FRes.PopupCatalog})
    for (QAction* a : menu->actions())
      if (a->objectName() == QLatin1String(name)) return a;
  return nullptr;
}

QAction* TFormMain::LanguageItem(int language) const {
  for (QAction* a : FRes.MenuLanguage->actions())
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
  // A preset collection whose replacement a stop cut short is made whole before the presets are
  // read; what a stopped run left in the application folder goes, off the main thread; a photo
  // folder's goes when the folder is shown.
  FCleanup.SweepAppFolder([closure = std::weak_ptr<const TFormMainClosure>(FClosure)](const std::string& folder,
                                                                                     const TRunsSeen& runs) {
    IMainQueue* queue = MainQueue();
    if (queue == nullptr) return;
    queue->Post([closure, folder, runs] {
      if (const auto held = closure.lock(); held && held->Window != nullptr) held->Window->RunsSettled(folder, runs);
    });
  });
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
  FBrandLogo = new TBrandLogo(FRes.ToolBarTop);
  FBrandLogo->setObjectName("BrandLogo");
  FBrandLogo->SetFontSize(19);
  FBrandLogo->resize(static_cast<int>(FBrandLogo->NeededWidth()), 40);
  Dock(FRes.ToolBarTop, FBrandLogo, TAlign::Left, QMarginsF(12, 0, 0, 0));
  // The folder tree and the catalogue controls.
  FBinder = std::make_unique<TFolderTreeBinder>(nullptr, FRes.TreeFolders);
  WireCatalogControls();
  // The main viewer.
  FViewer = new TImageViewer(FRes.RectCanvas);
  FViewer->setObjectName("Viewer");
  Dock(FRes.RectCanvas, FViewer, TAlign::Client);
  FLinks += FViewer->OnNeedFullSize.Connect([this] { NeedFullSize(); });
  // The library's info panel.
  FInfo = new TLibraryInfo(FRes.PanelRight);
  FInfo->setObjectName("Info");
  Dock(FRes.PanelRight, FInfo, TAlign::Client);
  FLinks += FInfo->OnMarksChanged.Connect([this] { MarksEdited(); });
  // Saved marks, or the stored ones after a refusal, reach the panel, the strip and the facts.
  FLinks += FMarksEditor.OnChange.Connect([this](const TMarksChange& change) {
    if (!change.Saved) SetStatusFailure("marks.saveFailed", change.Failure);
    if (change.Panel && FInfo) FInfo->ShowMarks(change.Marks, !FMarksEditor.ReadOnly());
    // A RAW+JPEG pair shares its ".xmp": the other photo shows the shared marks at once.
    std::vector<std::pair<std::string, TPhotoMarks>> all{{change.Id, change.Marks}};
    for (const auto& [path, marks] : change.Shared) {
      if (FInfo && FMarksEditor.IsShown(path)) FInfo->ShowMarks(marks, !FMarksEditor.ReadOnly());
      all.emplace_back(path, marks);
    }
    for (const auto& [path, marks] : all) {
      if (FStrip) FStrip->SetMarks(path, marks);
      if (change.Saved) IndexMarks(path, marks);
    }
    UpdateFactsMarks(all);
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
  FViewChips = new TChipBar(FRes.ToolBarFilmstrip);
  FViewChips->setObjectName("ViewChips");
  FViewChips->hide();
  FLibChips = new TChipBar(FRes.ToolBarFilmstrip);
  FLibChips->setObjectName("LibChips");
  FCompareChips = new TChipBar(FRes.ToolBarFilmstrip);
  FCompareChips->setObjectName("CompareChips");
  FCompareChips->hide();
  FLinks += FViewChips->OnPick.Connect([this](int index) { ViewChipPicked(index); });
  FLinks += FLibChips->OnPick.Connect([this](int index) { LibViewPicked(index); });
  FLinks += FCompareChips->OnPick.Connect([this](int index) { ComparePicked(index); });
  // The compare pane, left of the main viewer.
  FCompareViewer = new TImageViewer(FRes.RectCanvas);
  FCompareViewer->setObjectName("CompareViewer");
  FCompareViewer->hide();
  Dock(FRes.RectCanvas, FCompareViewer, TAlign::Left, QMarginsF(0, 0, 2, 0));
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
  FSurvey = new TSurveyGrid(FRes.RectCanvas);
  FSurvey->setObjectName("Survey");
  Dock(FRes.RectCanvas, FSurvey, TAlign::Client);
  FSurvey->hide();
  FLinks += FSurvey->OnActivate.Connect([this](const std::string& id) { SurveyActivate(id); });
  FLinks += FSurvey->OnRemove.Connect([this](const std::string& id) { SurveyRemove(id); });
  FSurveyLoader = std::make_unique<TThumbnailLoader>(2, 1600);
  {
    std::shared_ptr<const TFormMainClosure> closure = FClosure;
    FSurveyLoader->SetOnResult([closure](const TThumbnailResult& r) { closure->SurveyResult(r); });
  }
  // Resizes of these place the chips and the compare pane (eventFilter).
  FRes.ToolBarFilmstrip->installEventFilter(this);
  FRes.RectCanvas->installEventFilter(this);
  // The tabs of the develop module's left column.
  FLeftTabs = new TTextTabs(FRes.PanelLeft);
  FLeftTabs->setObjectName("LeftTabs");
  FLeftTabs->hide();
  Dock(FRes.PanelLeft, FLeftTabs, TAlign::Top);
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
  FStrip = new TFilmstrip(FRes.PanelFilmstrip);
  FStrip->setObjectName("Filmstrip");
  Dock(FRes.PanelFilmstrip, FStrip, TAlign::Client, QMarginsF(8, 4, 8, 8));
  FLinks += FStrip->OnChange.Connect([this] {
    if (!FStripQuiet) FilmstripChange();
  });
  FLinks += FStrip->OnMarkEdit.Connect(
      [this](int index, TMarkField field, int value) { StripMarkEdit(index, field, value); });
  FLinks += FStrip->OnSelectionChange.Connect([this] { StripSelectionChanged(); });
  FContextMenu = new TContextMenu(this);
  FContextMenu->setObjectName("StripMenu");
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
    FRes.TrackThumb->setValue(FStrip->ThumbSize());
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
  if (watched == FRes.ToolBarFilmstrip && event->type() == QEvent::Resize) CentreChips();
  if (watched == FRes.RectCanvas && event->type() == QEvent::Resize) LayoutCompare();
  if (watched == FRes.TreeFolders && event->type() == QEvent::KeyPress &&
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
  disconnect(FRes.ModeGroup, nullptr, this, nullptr);
  for (QPushButton* b : {FRes.ModeLibrary, FRes.ModeDevelop, FRes.ButtonMenu}) disconnect(b, nullptr, this, nullptr);
  if (FDisplayTimer) FDisplayTimer->stop();
  FRes.TreeFolders->removeEventFilter(this);
  for (QObject* o : std::initializer_list<QObject*>{FRes.ComboCatalog, FRes.ButtonCatalogNew, FRes.ButtonCatalogMenu, FRes.ButtonAddFolder,
                                                    FRes.ButtonRemoveFolder, FRes.TrackThumb, FSearchEdit.data(), FSearchTimer,
                                                    FFilterButton.data()})
    if (o != nullptr) disconnect(o, nullptr, this, nullptr);
  if (FSearchTimer) FSearchTimer->stop();
  FRes.ToolBarFilmstrip->removeEventFilter(this);
  FRes.RectCanvas->removeEventFilter(this);
  for (QMenu* menu : {FRes.PopupMain, FRes.MenuLanguage, FRes.PopupCatalog})
    for (QAction* a : menu->actions()) disconnect(a, nullptr, this, nullptr);
  try {
    AppSettings().Save();
  } catch (...) {
    // A settings file that cannot be written loses this session's changes, nothing else.
  }
  // A running prune or sweep stops at its next file and is waited for; so does a check of the
  // status line's files.
  FCleanup.Stop();
  FDiskCheck.reset();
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
  FStatusAbout = {};
  ++FStatusSerial;
  // The offer goes with the words that make it.
  if (FPutBackButton) FPutBackButton->setVisible(false);
  FRes.LabelStatus->setText(FStatusText ? Q(FStatusText()) : QString());
}

void TFormMain::SetDiskStatus(TStatusText text, std::shared_ptr<const TSaidOnDisk> said, bool check) {
  SetStatus(std::move(text));
  if (!said || said->Empty()) return;
  FStatusAbout.Disk = std::move(said);
  // Said as the run or the sweep left the files; a move since may already have changed them.
  if (check) CheckDiskStatus();
}

void TFormMain::CheckDiskStatus() {
  if (!FStatusAbout.Disk) return;
  if (!FDiskCheck) FDiskCheck = std::make_unique<TSaidOnDiskCheck>();
  FDiskCheck->Ask(FStatusAbout.Disk, [closure = std::weak_ptr<const TFormMainClosure>(FClosure),
                                      serial = FStatusSerial](std::optional<TSaidOnDisk> now) {
    if (const auto held = closure.lock(); held && held->Window != nullptr)
      held->Window->DiskStatusChecked(serial, std::move(now));
  });
}

void TFormMain::DiskStatusChecked(std::uint64_t serial, std::optional<TSaidOnDisk> now) {
  ++FDiskStatusChecks;
  // A newer status speaks for itself; one that still holds stays.
  if (serial != FStatusSerial || !now) return;
  auto said = std::make_shared<const TSaidOnDisk>(std::move(*now));
  if (WordsOnDisk(*said).empty()) {
    SetStatus(nullptr);
    return;
  }
  // What is there now, told as such; checked again at the next look at the folder.
  SetDiskStatus([said] { return WordsOnDisk(*said); }, said, false);
}

void TFormMain::SetPhotoStatus(const std::string& id, TStatusText text) {
  SetStatus(std::move(text));
  FStatusAbout.Photo = id;
}

void TFormMain::SetPhotoStatusKey(const std::string& id, const std::string& key) {
  SetStatusKey(key);
  FStatusAbout.Photo = id;
}

void TFormMain::SetPhotoStatusArg(const std::string& id, const std::string& key, const std::string& argument) {
  SetStatusArg(key, argument);
  FStatusAbout.Photo = id;
}

void TFormMain::SetEditsStatus(const std::string& id, TStatusText text) {
  SetPhotoStatus(id, std::move(text));
  FStatusAbout.Edits = id;
}

void TFormMain::EditsStatusOutdated(const std::string& id) {
  if (!id.empty() && FStatusAbout.Edits == id) SetStatus(nullptr);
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

QString TFormMain::StatusLineText() const { return FRes.LabelStatus->text(); }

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
  return module == TAppModule::amDevelop ? FRes.ModeDevelop : FRes.ModeLibrary;
}

void TFormMain::ModeClick(int tag) { SelectModule(tag == 1 ? TAppModule::amDevelop : TAppModule::amLibrary); }

void TFormMain::SelectModule(TAppModule module) {
  const bool wasDevelop = IsDevelop();
  FModule = module;
  ModeButton(module)->setChecked(true);
  // The library's and the develop module's columns and chips.
  const bool develop = IsDevelop();
  FRes.PanelLibrary->setVisible(!develop);
  if (FInfo) FInfo->setVisible(!develop);
  if (FLibChips) FLibChips->setVisible(!develop);
  if (FLeftTabs) FLeftTabs->setVisible(develop);
  ShowEditColumns();
  if (FViewChips) FViewChips->setVisible(develop);
  // The library view goes back to the loupe in the develop module; the split view and the crop
  // and straighten tools are the develop module's only (its look rebuild sets them again there).
  if (develop) {
    SetLibView(0);
  } else if (FViewer) {
    FViewer->SetSplitMode(false);
    FViewer->SetCropMode(false);
    FViewer->SetStraightenTool(false);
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
  for (QPushButton* b : {FRes.ModeLibrary, FRes.ModeDevelop}) {
    const double w = std::max(72.0, std::ceil(MeasureTextWidth(b->text(), 13)) + 32);
    b->resize(static_cast<int>(w), b->height());
  }
}

QPoint TFormMain::MainMenuPoint() const {
  const QPoint corner = FRes.ButtonMenu->mapToGlobal(QPoint(FRes.ButtonMenu->width(), FRes.ButtonMenu->height()));
  int x = corner.x() - 230;
  // A menu wider than 230 (longer texts, another language) would hang past the window's edge.
  const int right = mapToGlobal(QPoint(width(), 0)).x();
  x = std::max(mapToGlobal(QPoint(0, 0)).x(), std::min(x, right - FRes.PopupMain->sizeHint().width()));
  return QPoint(x, corner.y());
}

void TFormMain::ButtonMenuClick() { FRes.PopupMain->popup(MainMenuPoint()); }

void TFormMain::SetupWindowChrome() {
  // The window draws its own title bar where the window manager lets it.
  FChrome = std::make_unique<TWindowChrome>(this);
  FChrome->SetBarHeight(FRes.ToolBarTop->height());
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
  auto* b = new TCaptionButton(FRes.ToolBarTop);
  b->SetGlyph(static_cast<TCaptionGlyph>(glyph));
  FLinks += b->OnClick.Connect(std::move(click));
  SetWidgetBounds(b, QRectF(4.0 * FRes.ToolBarTop->width() + order, 0, b->width(), b->height()));
  Dock(FRes.ToolBarTop, b, TAlign::Right);
  return b;
}

std::uint8_t TFormMain::ChromeHitTest(QPointF point) const {
  auto contains = [&](const QWidget* w) {
    return QRectF(w->mapTo(this, QPoint(0, 0)), QSizeF(w->size())).contains(point);
  };
  if (FButtonMaximize && contains(FButtonMaximize)) return 2;
  for (const QWidget* w : {static_cast<const QWidget*>(FRes.ModeLibrary), static_cast<const QWidget*>(FRes.ModeDevelop),
                           static_cast<const QWidget*>(FRes.ButtonMenu), static_cast<const QWidget*>(FButtonMinimize.data()),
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
  SetWidgetBounds(FRes.PanelBottom, QRectF(FRes.PanelBottom->x(), FRes.PanelBottom->y(), FRes.PanelBottom->width(),
                                       FStrip->PreferredHeight() + 36 + 12 + FRes.StatusBarBottom->height()));
}

void TFormMain::CentreChips() {
  const QWidget* bar = FRes.ToolBarFilmstrip;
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
  TFailure failure;
  if (!ChangeLanguage(kAppLanguages[language], &failure)) SetStatusFailure("status.settingsSaveFailed", failure);
}

void TFormMain::ApplyLanguage() {
  auto T = [](const char* key) { return Q(LocText(key)); };
  // Module buttons and the menu button.
  FRes.ModeLibrary->setText(T("module.library"));
  FRes.ModeDevelop->setText(T("module.develop"));
  FRes.ModeLibrary->setToolTip(T("mode.library.hint"));
  FRes.ModeDevelop->setToolTip(T("mode.develop.hint"));
  FitModeButtons();
  FRes.ButtonMenu->setToolTip(T("menu.tooltip"));
  // Menu items carry their key in "tagString".
  for (QMenu* menu : {FRes.PopupMain, FRes.MenuLanguage, FRes.PopupCatalog})
    for (QAction* a : menu->actions()) {
      const QString key = a->property("tagString").toString();
      if (!key.isEmpty()) a->setText(Q(LocText(key.toStdString())));
      const QString hint = a->property("refusalHint").toString();
      if (!hint.isEmpty()) a->setToolTip(Q(LocText(hint.toStdString())));
    }
  const int current = static_cast<int>(Localizer().Language());
  for (int i = 0; i < kAppLanguageCount; ++i) LanguageItem(i)->setChecked(i == current);
  FRes.TrackThumb->setToolTip(T("filmstrip.sizeHint"));
  // The strip's search, filter and sort controls.
  if (FSearchEdit) {
    FSearchEdit->setPlaceholderText(T("strip.search.prompt"));
    FSearchEdit->setToolTip(T("strip.search.hint"));
    FFilterButton->setToolTip(T("strip.filter.hint"));
    FSortMenu->SetHint(LocText("strip.sort.hint"));
    FFilterPanel->ApplyLanguage();
  }
  // The catalogue and folder column.
  FRes.ButtonCatalogNew->setToolTip(T("catalog.new.hint"));
  FRes.ButtonCatalogMenu->setToolTip(T("catalog.menu.hint"));
  FRes.LabelFolders->setText(T("folders.title"));
  FRes.ButtonAddFolder->setToolTip(T("folders.addHint"));
  FRes.ButtonRemoveFolder->setToolTip(T("folders.removeHint"));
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
  if (FStatusText) FRes.LabelStatus->setText(Q(FStatusText()));
  if (FBinder) FBinder->Rebuild();
  if (FStrip) {
    UpdateStripAliases();
    UpdateFolderLabel();
    UpdatePhotoInfo();
  }
  // The offer's button says its words in the new language too.
  if (FPutBackButton && FPutBackButton->isVisible()) ShowRenamesStatus(FStripModel.Renames());
  if (FInfo) FInfo->ApplyLanguage();
  // The preset panels and the develop column.
  PresetPanelsLanguage();
  ApplyEditLanguage();
  UpdateUndoMenu();
}

}  // namespace orvid
