#pragma once
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/UDevelopSession.h"
#include "app/UDiskCleanup.h"
#include "app/UEditCarry.h"
#include "app/UFormMainResource.h"
#include "app/ULibraryViews.h"
#include "app/UMarksEditor.h"
#include "app/UPresetCommands.h"
#include "app/URenameElsewhere.h"
#include "app/URenameStatus.h"
#include "app/UProgramMain.h"
#include "app/UScreenState.h"
#include "app/UShownPhoto.h"
#include "app/UStatusLine.h"
#include "app/UStripModel.h"
#include "app/UUpdateCheck.h"
#include "controls/UContextMenu.h"
#include "controls/UFilmstrip.h"
#include "core/UEditState.h"
#include "core/USignal.h"
#include "develop/UToneCurve.h"
#include "panels/UMetadataLoader.h"
#include "panels/USurveyGrid.h"
#include "render/ui/UImageViewer.h"

class QAction;
class QKeySequence;
class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;
class QTimer;

namespace orvid {

struct TEditGroups;
struct TEditSnapshot;
struct TExportRequest;
struct TFailure;
struct TFormMainClosure;
struct TKeyArgs;
struct TPhotoFacts;
struct TPhotoFilter;
struct TPhotoMarks;
struct TPhotoResult;
struct TPreset;
struct TRawMetadata;
class TBrandLogo;
class TCaptionButton;
class TChipBar;
class TDevelopPanel;
class TDevelopedStore;
class TEditSession;
class TFolderTreeBinder;
class TGpuRenderer;
class THistoryPanel;
class TKeyPreview;
class TLibraryCatalog;
class TLibraryInfo;
class TLocalizer;
class TMenuButton;
class TPhotoCache;
class TPhotoCacheEntry;
class TPhotoLoader;
class TPresetPanel;
class TStripFilterPanel;
class TTextTabs;
class TThumbnailLoader;
class TWindowChrome;
enum class TCatalogNameError;
enum class TGpuNotice : std::uint8_t;

enum class TAppModule { amLibrary, amDevelop };

// The application's one main window: every component, loader, cache and timer of the program,
// created in a fixed order and taken down in a fixed order. Places whose component does not
// exist yet stay empty.
class TFormMain : public QMainWindow, public IStartupWindow {
  Q_OBJECT
 public:
  explicit TFormMain(QWidget* parent = nullptr);
  ~TFormMain() override;

  // ---- Status line ----
  void SetStatus(TStatusText text);
  void SetStatusKey(const std::string& key);
  void SetStatusArg(const std::string& key, const std::string& argument);
  // A status about one photo (an edit of it done or refused): it goes when another photo is shown.
  void SetPhotoStatus(const std::string& id, TStatusText text);
  void SetPhotoStatusKey(const std::string& id, const std::string& key);
  void SetPhotoStatusArg(const std::string& id, const std::string& key, const std::string& argument);
  // A status about what a command did to the photo's edits: it goes also with their next change.
  void SetEditsStatus(const std::string& id, TStatusText text);
  // The photo's edits changed: a status about what a command did to them earlier goes.
  void EditsStatusOutdated(const std::string& id);
  // The key's sentence around a failure in the user's words (the file's name and the cause, in
  // the language shown, also after a switch); `file` names the file when the error names none.
  void SetStatusFailure(const std::string& key, const std::exception& error, const std::string& file = {});
  void SetStatusFailure(const std::string& key, const TFailure& failure);
  // SetStatusArg unless the catalogue's last save failed (that message stays).
  void SetCatalogStatus(const std::string& key, const std::string& argument);
  QString StatusLineText() const;
  // A status about renamed files: checked, off the main thread, right away and whenever their
  // folder is shown again or a notice of its runs comes, and replaced by words true now once a
  // later move has made it false.
  void SetDiskStatus(TStatusText text, std::shared_ptr<const TSaidOnDisk> said, bool check = true);
  // The checks of such a status whose answer has come back (tests wait for them).
  int DiskStatusChecks() const { return FDiskStatusChecks; }
  // Exceptions that no command caught: logged under "exception" with class and message, shown
  // in a message box where there is a screen; the program goes on.
  void AppException(const std::exception& error);

  // ---- Modules and title bar ----
  TAppModule Module() const { return FModule; }
  bool IsDevelop() const { return FModule == TAppModule::amDevelop; }
  void SelectModule(TAppModule module);
  QPushButton* ModeButton(TAppModule module) const;
  void FitModeButtons();
  void ButtonMenuClick();
  // Where the main menu opens for the menu button, in screen coordinates.
  QPoint MainMenuPoint() const;
  // 0 client, 1 caption, 2 the maximise button; the point in window coordinates.
  std::uint8_t ChromeHitTest(QPointF point) const;
  void UpdateMaximizeGlyph();
  void ChromeMaxButtonState(bool hot, bool pressed);

  // ---- Language ----
  void ApplyLanguage();
  void LanguageClick(int language);
  QAction* LanguageItem(int language) const;

  // ---- Pieces other parts of the program and tests reach ----
  TSurveyGrid* Survey() const { return FSurvey; }
  TFolderTreeBinder* Binder() const { return FBinder.get(); }
  TPhotoLoader* Loader() const { return FLoader.get(); }
  TThumbnailLoader* SurveyLoader() const { return FSurveyLoader.get(); }
  const std::shared_ptr<TFormMainClosure>& Closure() const { return FClosure; }
  // Every action of the main menu and the catalogue menu, by its object name ("MenuExport").
  QAction* MenuItem(const char* name) const;
  // Why a command cannot act now: the item is greyed with the hint as its tooltip, and its keys
  // put the status on the status line (about the shown photo, or the line's own). No hint: it acts.
  struct TCommandRefusal {
    std::string HintKey;
    std::string StatusKey;
    bool AboutPhoto = false;
  };
  void RefuseCommand(const char* item, const TCommandRefusal& refusal);
  // The keys of a command refused now: its status is said; false when no refused command has them.
  bool RefusedCommandKey(const QKeySequence& pressed);

  // ---- Catalogue opening and index states ----
  void OpenCatalog(const std::string& name);
  void CloseCatalog();
  void OpenIndexDb();
  void CloseIndexDb();
  void FillCatalogCombo(const std::string& name);
  void RememberCatalog(const std::string& name);
  void UpdateCatalogControls();
  static std::string CatalogNameErrorText(TCatalogNameError error);
  // The catalogue manager, the open catalogue and its index database; nullptr outside the
  // window's life between its creation and take-down.
  TLibraryCatalog* Catalog() const { return FCatalog.get(); }

  // ---- Catalogues and folders ----
  void ComboCatalogChange();
  void NewCatalogClick();
  void CatalogMenuClick();
  void RenameCatalogClick();
  void DeleteCatalogClick();
  void AddFolderClick();
  void RemoveFolderClick();
  void MenuRefreshClick();
  // True when the key was consumed.
  bool TreeFoldersKeyDown(int key);
  void FolderSelected();
  void FolderIndexChanged();
  void SaveFolderIndex();
  void UpdateEmptyLabel();
  // keepShown: the shown photo stays when the folder still holds it (a refresh); else the first.
  void ShowFolder(const std::string& path, bool keepShown = false);
  // A folder whose stopped batch renames were put right, or whose running ones ended: listed again
  // when shown, with what was put right in the status line.
  void RunsSettled(const std::string& folder, const TRunsSeen& runs);

  // ---- Renames another computer owns (UFormMainElsewhere.cpp) ----
  // What is known of the folder's renames that are not this program's to carry out: the folder
  // is listed again with them when shown, and the status line says what they are (a run gone
  // silent is offered to be put back here).
  void RenamesSeen(TFolderRenames renames);
  // The computer renaming the photo now; empty when writes for it are free.
  std::string RenamingOn(const std::string& id) const { return FStripModel.RenamingOn(id); }
  // A write asked for a photo another computer is renaming: says why it is refused, returns true.
  bool RefusesRenamedElsewhere(const std::string& id);
  // The same for the first of the photos that is; the others are not looked at.
  bool RefusesRenamedElsewhere(const std::vector<std::string>& ids);
  // The click on the offer: this computer takes the silent run over and puts it back.
  void PutBackHereClick();
  QPushButton* PutBackButton() const { return FPutBackButton; }
  bool PuttingBack() const { return FPutBack && FPutBack->Busy(); }
  // The strip's names and marks of the photos the folder's renames touch.
  void UpdateStripAliases();

  // ---- Strip view and facts ----
  void RefreshStrip(bool reset, bool keepShown = false);
  void StripViewChanged();
  void StartFacts(bool asked);  // asked: the user changed the view, and the status line says so
  void FactsReady(std::vector<TPhotoFacts> facts, bool asked);
  // After a photo's marks were saved: the facts of it and its virtual copies follow.
  void UpdateFactsMarks(const std::vector<std::pair<std::string, TPhotoMarks>>& changed);
  void UpdateFactsMarks(const std::string& id, const TPhotoMarks& marks) { UpdateFactsMarks({{id, marks}}); }
  void SearchChanging();
  void SearchTimerFired();
  void FilterButtonClick();
  void FilterPanelChanged(const TPhotoFilter& filter, const std::vector<std::string>& tags);
  std::vector<TContextMenuItem> SortMenuItems() const;
  void SortMenuPicked(const std::string& command);
  void UpdateFilterDot();
  void UpdateFolderLabel();
  void ThumbSizeChange();
  // The shown folder's files, the strip's view of them and their facts.
  const TStripModel& StripModel() const { return FStripModel; }

  // ---- The photo on screen ----
  void ShowPhoto(const std::string& path, bool keepView);
  void FilmstripChange();
  void NeedFullSize();
  void RequestMetadata(const std::string& path);
  void MetadataArrived(const std::string& path, const IPhotoMetadata& metadata);
  void ApplyWhiteBalanceInfo(bool hasMetadata, const TRawMetadata& metadata);
  bool ShowLibraryEdit(TPhotoCacheEntry* entry, bool keepView);
  bool ShowDevelopedImage(TPhotoCacheEntry* entry, const IEditState& state, bool keepView);
  void UpdatePhotoInfo();
  // The develop module's edits are taken only while the shown photo has a picture (see
  // TDevelopSession::SetBlind); the panel says why while they are not.
  void UpdateEditBlind();
  // An edit of a photo that cannot be developed (it is blind, or TPhotoIntake knows its file does
  // not develop): says why it is refused and returns true.
  bool RefusesBlindEdit(const std::string& id);
  // What a command that would edit such a photo says of it.
  static TCommandRefusal BlindRefusal();
  void ShowInfoMetadata();  // hands the info panel the shown photo's metadata when it changed
  std::string PhotoInfoText() const;
  std::string PhotoFailureText() const;
  const std::string& PhotoPath() const { return FPhotoPath; }
  // The shown photo's loading state, metadata, failure and the texts shown for it.
  const TShownPhoto& Shown() const { return FShown; }

  // The handlers the closure passes results to.
  void PhotoArrived(TPhotoResult& result);
  // The photo's file opened and gave a picture: what a passing failure to open it set is undone
  // everywhere it shows.
  void PhotoFileRead(const std::string& id);
  // When a file of these photos of the shown folder is no longer there, the folder is listed
  // again (the shown photo stays when it is still there, else its neighbour shows); true then.
  bool ListFolderAgainWithout(const std::vector<std::string>& ids);
  void DevelopedStored(const std::string& key, bool stored);
  void CentreChips();
  // PanelBottom as high as the filmstrip wants, with its tool bar and the status bar.
  void FitFilmstripPanel();

  // ---- Marks editing (UFormMainMarks.cpp) ----
  void LoadMarks(const std::string& id);
  void MarksEdited();
  void StripMarkEdit(int index, TMarkField field, int value);
  // Commits a pending notes or tags edit of the info panel to the photo it was typed for.
  void FlushMarksEdit();
  void IndexMarks(const std::string& id, const TPhotoMarks& marks);
  void RefreshTagSuggestions();
  // The shown photo's marks as loaded or saved, and whether they may be changed.
  const TMarksEditor& MarksEditor() const { return FMarksEditor; }

  // ---- Library views and the before/after view (UFormMainViews.cpp) ----
  // The view the photo area shows and the compare view's left photo.
  const TLibraryViews& Views() const { return FViews; }
  void SetLibView(int view);
  void LibViewPicked(int index) { SetLibView(index); }
  void ComparePicked(int index);
  void UpdateCompareNames();
  void LayoutCompare();
  void ViewerMoved();
  void CompareMoved();
  void RefreshSurvey();
  void StripSelectionChanged() { RefreshSurvey(); }
  // The photo's saved edits changed (an edit, undo, paste, sync, preset, snapshot, revert): its
  // strip thumbnail, its survey cell and the compare view's left pane of it are made again.
  void PhotoEditsChanged(const std::string& id);
  void ViewChipPicked(int index);
  void ToggleBefore();
  void SurveyActivate(const std::string& id);
  void SurveyRemove(const std::string& id);

  // ---- Commands that the start-up switches call ----
  void MenuRenameClick() override;     // UFormMainStripMenu.cpp
  void MenuSyncEditsClick() override;  // UFormMainCopy.cpp
  void TestPresetPreview(std::int32_t presetNumber) override;
  void TestOpenFocus(const std::string& focusPath) override;
  void ImportPresetFiles(const std::vector<std::string>& fileNames) override;
  void TestOpenGeometry() override;
  void MenuPreferencesClick() override;
  // The application's dialogs (UFormMainCommands.cpp).
  void MenuExportClick() override;
  void MenuAboutClick() override;
  void MenuGuideClick() override;
  void MenuReportClick() override;
  void ShowWelcome() override;
  bool StartupActionsWait() const override;
  // The six fact lines the problem report adds: language, module, graphics, monitor profile,
  // RAW decoding and the photo on screen.
  std::vector<std::string> ReportFacts() const;
  // What the export dialog is given: the strip's photos and the shown one's previews.
  TExportRequest BuildExportRequest();
  void MenuUpdatesClick() override;
  void StartUpdateCheck();

  // ---- Settings taking effect ----
  void ApplySettings();
  // False when a prune is running already (the request is dropped).
  bool PruneThumbnails();
  void CheckDisplay(bool force);
  void DisplayTimerFired();
  void ApplyGpuPreference();
  void GpuNotice(TGpuRenderer& sender, TGpuNotice notice);
  void ShowGpuNotice(TGpuNotice notice);
  std::string GpuPreferenceInfo() const;
  // The monitor's display transform and the GPU renderer the views draw with.
  const TScreenState& Screen() const { return FScreen; }
  // The leftover sweeper and the thumbnail pruner.
  const TDiskCleanup& Cleanup() const { return FCleanup; }
  TPhotoCache* PhotoCache() const { return FCache.get(); }

  // ---- Editing the shown photo: session binding, autosave, the look rebuild ----
  // Writes the bound photo's pending edits now.
  void FlushEdits();
  // What the end of the autosave's delay does (the autosave flushes by itself).
  void SaveTimerFired() { FlushEdits(); }
  // `outdatesStatus` false: the change revises the step a status speaks of (a preset's amount).
  void SessionEdited(bool outdatesStatus = true);
  // After a save or a develop: the developed image and the thumbnail follow the saved edits.
  void RefreshDeveloped(const std::string& id, bool fromLoad);
  // Queues a rebuild of what the viewer and develop panel show; sender: the control changed (or nullptr).
  void LookChanged(const void* sender);
  void RebuildLook();
  void ViewerOverlayMouse(TOverlayMouseKind kind, double x, double y, bool& taken, Qt::CursorShape& cursor);
  void ViewerOverlayPaint(QPainter& canvas);
  bool CurveProbe(double x, double y, TCurveChannel channel, double& value);
  void CurveArmedChanged();
  void ChooseLens(const std::string& photoPath, const std::string& currentId,
                  const std::function<void(const std::string& id)>& chosen);
  void ViewerZoom100();
  void DevelopTabChanged();
  void DevelopExpandedChanged();
  // The shown photo's edit session: the sessions, the bound one, its autosave and bindings, its
  // snapshots, the look rebuild's and the before view's state.
  TDevelopSession& Edit() { return FEdit; }
  const TDevelopSession& Edit() const { return FEdit; }

  // ---- Edit copy, paste and sync (UFormMainCopy.cpp); the filmstrip's context menu, virtual
  // copies and delete (UFormMainStripMenu.cpp) ----
  // The photo's edit session, read from its sidecar and cached on first use.
  std::shared_ptr<TEditSession> SessionFor(const std::string& id);
  // Writes the pending edits, then gives the shown photo's state.
  IEditState CurrentEditState();
  // One undo step of the photo; a photo that is not bound gets its sidecar written at once. True
  // when it changed. What the photo does not take is left out (TEditTake), into `leftOut`.
  bool ApplyEditsTo(const std::string& id, const TEditSnapshot& snapshot, const std::string& labelKey,
                    const std::vector<std::string>& labelArgs, TEditGroups* leftOut = nullptr);
  bool ApplyChangesTo(const std::string& id, const std::vector<TEditChange>& changes, const std::string& labelKey,
                      const std::vector<std::string>& labelArgs);
  // After the session of a photo that is not bound changed: its sidecar written, its pictures
  // drawn again.
  void UnboundSessionChanged(const std::string& id, TEditSession& session);
  void MenuCopyEditsClick();
  void MenuPasteEditsClick();
  // The groups and the sync filter the copy, sync and new-preset commands last chose.
  const TEditCarry& Carry() const { return FCarry; }
  // A right click on the strip's item at the index (which it selected); the point in window
  // coordinates.
  void StripContextMenu(int index, QPointF at);
  void RevertPhoto(const std::string& id);
  void RotatePhoto(const std::string& id, bool right);
  void MakeVirtualCopy(const std::string& id);
  void DeletePhoto(const std::string& id);
  void MenuVirtualCopyClick();

  // ---- Snapshots, undo and redo ----
  void MenuUndoClick();
  void MenuRedoClick();
  // One step back or forward in the history Undo and Redo work on; false when there was none.
  bool StepHistory(bool redo);
  void HistoryStepped(const std::string& id);  // a message about the photo's edits goes with them
  // What Undo and Redo work on: the bound session in the develop module; in the library the
  // shown photo's, while it is open from this run (an edit, a paste or a sync gave it one).
  std::shared_ptr<TEditSession> UndoSession();
  void UpdateUndoMenu();
  static std::string HistoryText(const std::string& labelKey, const std::vector<std::string>& args);
  void HistoryPicked(int position);
  void HistoryPreview(int position, bool on);
  void PreviewState(const IEditState& state, bool on);
  void SnapshotNew();
  void SnapshotPicked(int index);
  void SnapshotPreview(int index, bool on);
  void SnapshotMenu(int index, QPointF at);
  // A command of the snapshot menu ("update", "rename", "delete") on the snapshot at index.
  void SnapshotCommand(int index, const std::string& command);
  bool SaveSnapshots();
  void LeftTabPicked(int index);
  void ApplyLeftTabTexts();

  // ---- Keyboard shortcuts (UFormMainKeys.cpp) and start-up test hooks (UStartSwitches.cpp) ----
  // The window's key handler, shown every key of the window before the focused control.
  void FormKeyDown(TKeyArgs& key);
  // Whether an enabled command of the window has these keys.
  bool IsCommandKey(const TKeyArgs& key) const;
  // "gpu tiles=<n> pref=<True|False>", then the GPU renderer's state when one exists.
  std::string PresetPreviewStatusText() const;

  // ---- Preset and filter commands (UFormMainPresets.cpp) ----
  TPresetPanel* Presets() const;
  TPresetPanel* Filters() const;
  // The translation of the preset's name key when it has one, else its name.
  static std::string PresetTitle(const TPreset& preset);
  void PresetApply(const TPreset& preset);
  void PresetApplyAdd(const TPreset& preset);
  void PresetAmountChanged();
  void PresetModeChanged();
  // A hover in either panel: on shows the preset on the photo for a moment, off restores its look.
  void PresetPreview(const TPreset& preset, bool on);
  void PresetNew();
  void PresetUpdate(const TPreset& preset);
  void PresetRename(const TPreset& preset);
  void PresetDuplicate(const TPreset& preset);
  void PresetDelete(const TPreset& preset);
  void PresetDeleteCollection(const std::string& collection);
  void PresetImport();
  void PresetExport();
  void UpdatePresetSources();
  void CheckPresetAmountTarget();
  // The amount slider's target and the preview state.
  const TPresetCommands& PresetCommands() const { return FPresetCommands; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Shows the current photo again, for the picture the module loads.
  virtual void ShowPhoto(bool keepView) { ShowPhoto(FPhotoPath, keepView); }
  // Seams of the edit binding and the marks editing, which build on the photo on screen.
  virtual void BindSession();
  // The before view: whether the viewer shows the photo without its edits, and switching that
  // (which queues the look rebuild). Virtual so that view tests can stand in for the binding.
  virtual bool BeforeShown() const { return FEdit.ShowingBefore(); }
  virtual void ShowBefore(bool on) {
    FEdit.SetShowBefore(on);
    LookChanged(nullptr);
  }

  std::string FPhotoPath;  // the shown photo; empty when none

 private:
  void BuildResource();
  void BuildMenus();
  void FormCreate();
  void FormDestroy();
  void FormClose();
  // Cuts every path by which the program could call the window again.
  void Unhook();
  void SetupWindowChrome();
  TCaptionButton* AddCaptionButton(int glyph, std::function<void()> click, int order);
  void ModeClick(int tag);
  void OnLanguageChanged(TLocalizer& sender);
  void BuildStripViewControls();
  void WireCatalogControls();
  // The develop column, the history column and the bindings, wired to the window.
  void CreateEditBindings();
  void FreeEditBindings();
  void ShowEditColumns();
  void ApplyEditLanguage();
  // Undo and redo: the menu items and their keys, which work wherever the window has the focus.
  void WireUndoMenu();
  // The viewer shows another linear image: the geometry binding's size and the look follow.
  void HistogramImageChanged();
  // The menu's shortcuts as window actions, and the key preview.
  void WireKeys();
  void WireStripMenu();
  void CreatePresetPanels();
  // Both panels take the viewer's GPU renderer and draw their tiles again.
  void PresetPanelsGpu();
  void PresetPanelsDisplay();
  // The main viewer and the compare viewer, those that exist: both draw with the same GPU
  // renderer and display.
  std::vector<TImageViewer*> Viewers() const;
  void PresetPanelsLanguage();
  void ApplyPreset(const TPreset& preset, bool additive);
  void RevisePresetAmount();
  // The library's picture of a photo with its saved edits, on either viewer, from what the cache
  // holds of it; false when it has no edits or they cannot be drawn. With `histogram`, the small
  // edited picture the info panel counts.
  bool DrawLibraryEdit(TImageViewer& viewer, const std::string& id, TPhotoCacheEntry& entry, bool keepView,
                       IBgraPicture* histogram);
  bool DrawDevelopedImage(TImageViewer& viewer, const std::string& id, TPhotoCacheEntry& entry,
                          const IEditState& state, bool keepView);
  // The compare view's left pane shows its photo's saved edits again, in the linked view.
  void RedrawComparePane();

  // ---- The resource's components ----
  TFormMainResource FRes;
  QPointer<TKeyPreview> FKeyPreview;

  // ---- Fields, in the order of the frame ----
  TAppModule FModule = TAppModule::amLibrary;
  std::unique_ptr<TLibraryCatalog> FCatalog;
  std::unique_ptr<TFolderTreeBinder> FBinder;
  bool FUpdatingCombo = false;
  TStatusText FStatusText;
  TStatusAbout FStatusAbout;
  // Raised by every new status: a check's answer about an older one is dropped.
  std::uint64_t FStatusSerial = 0;
  std::unique_ptr<TSaidOnDiskCheck> FDiskCheck;
  int FDiskStatusChecks = 0;
  void CheckDiskStatus();
  void DiskStatusChecked(std::uint64_t serial, std::optional<TSaidOnDisk> now);
  QPointer<TImageViewer> FViewer;
  std::unique_ptr<TPhotoLoader> FLoader;
  std::unique_ptr<TPhotoCache> FCache;
  TStripModel FStripModel;
  QPointer<QLineEdit> FSearchEdit;
  QTimer* FSearchTimer = nullptr;
  bool FSettingSearch = false;
  QPointer<QPushButton> FFilterButton;
  QPointer<QWidget> FFilterDot;
  QPointer<TStripFilterPanel> FFilterPanel;
  QPointer<TMenuButton> FSortMenu;
  QTimer* FDisplayTimer = nullptr;
  QPointer<TFilmstrip> FStrip;
  QPointer<TLibraryInfo> FInfo;
  QPointer<TContextMenu> FContextMenu;
  std::unique_ptr<TDevelopedStore> FDevelopedStore;
  QPointer<TTextTabs> FLeftTabs;
  QPointer<TChipBar> FViewChips;
  QPointer<TChipBar> FLibChips;
  QPointer<TChipBar> FCompareChips;
  QPointer<TImageViewer> FCompareViewer;
  QPointer<QLabel> FCompareNameL;
  QPointer<QLabel> FCompareNameR;
  QPointer<TSurveyGrid> FSurvey;
  std::unique_ptr<TThumbnailLoader> FSurveyLoader;
  std::unique_ptr<TMetadataLoader> FMetaLoader;
  bool FApplyingSettings = false;
  TShownPhoto FShown;
  IPhotoMetadata FInfoMetadata;  // what the info panel was handed last
  bool FInfoUnreadable = false;  // and whether it was told the file's facts cannot be read
  std::unique_ptr<TWindowChrome> FChrome;
  QPointer<TBrandLogo> FBrandLogo;
  QPointer<TCaptionButton> FButtonMinimize;
  QPointer<TCaptionButton> FButtonMaximize;
  QPointer<TCaptionButton> FButtonClose;

  std::shared_ptr<TFormMainClosure> FClosure;
  bool FWelcomeDue = false;  // the first-run welcome is queued and not yet answered

  // ---- Marks editing ----
  TMarksEditor FMarksEditor;  // the marks the info panel shows

  // ---- Library views and the before/after view ----
  TLibraryViews FViews;

  // ---- Settings, display and GPU; the update check at start ----
  TScreenState FScreen;
  TDiskCleanup FCleanup;
  TUpdateLinkRef FUpdateLink;

  // ---- Editing the shown photo ----
  QPointer<TDevelopPanel> FDevelop;
  QPointer<THistoryPanel> FHistory;
  // The sessions, the bound one, its autosave, the bindings, the snapshots and the look's state.
  TDevelopSession FEdit;
  TEditCarry FCarry;
  // Set once a close was accepted: a welcome still queued must not open (its loop would keep us).
  bool FClosing = false;
  // A batch rename moves files on its own thread: until it has told where the photos are, what a
  // sweep says of the folder waits, and the folder is not shown again.
  bool FRenameRunning = false;
  std::vector<std::pair<std::string, TRunsSeen>> FHeldRunNotices;
  // The offer on the status line of a run another computer left silent, and its put-back.
  QPointer<QPushButton> FPutBackButton;
  std::unique_ptr<TPutBackHereJob> FPutBack;
  void CreatePutBackButton();
  void ShownPhotoRenamesChanged();
  // The status line after the folder's renames changed from `before`.
  void ShowRenamesStatus(const TFolderRenames& before);
  void PutBackEnded(const TElsewhereRun& run, const TPutBackHereOutcome& outcome);

  // ---- Presets and filters ----
  QPointer<TPresetPanel> FPresets;
  QPointer<TPresetPanel> FFilters;
  TPresetCommands FPresetCommands;

  // ---- Links to the window's parts ----
  TConnection FGpuLink;      // the GPU renderer's notices
  bool FStripQuiet = false;  // the strip's change is not a new photo to show
  // Last, so that they end before anything they reach; the take-down ends them all at once first.
  TConnections FLinks;
};

}  // namespace orvid
