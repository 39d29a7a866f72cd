#pragma once

class QActionGroup;
class QButtonGroup;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class QTreeWidget;
class QWidget;

namespace orvid {

// The main window's fixed components, parent first, as the window builds them; Qt's parents own
// them, these only reach them. Empty until the window is built.
struct TFormMainResource {
  QWidget* Client = nullptr;
  QWidget* ToolBarTop = nullptr;
  QPushButton* ButtonMenu = nullptr;
  QPushButton* ModeDevelop = nullptr;
  QPushButton* ModeLibrary = nullptr;
  QButtonGroup* ModeGroup = nullptr;
  QWidget* PanelBottom = nullptr;
  QWidget* StatusBarBottom = nullptr;
  QLabel* LabelStatus = nullptr;
  QLabel* LabelPhotoInfo = nullptr;
  QWidget* PanelFilmstrip = nullptr;
  QWidget* ToolBarFilmstrip = nullptr;
  QLabel* LabelFolder = nullptr;
  QSlider* TrackThumb = nullptr;
  QWidget* PanelLeft = nullptr;
  QWidget* PanelLibrary = nullptr;
  QWidget* ToolBarCatalog = nullptr;
  QPushButton* ButtonCatalogMenu = nullptr;
  QPushButton* ButtonCatalogNew = nullptr;
  QComboBox* ComboCatalog = nullptr;
  QWidget* ToolBarFolders = nullptr;
  QLabel* LabelFolders = nullptr;
  QPushButton* ButtonRemoveFolder = nullptr;
  QPushButton* ButtonAddFolder = nullptr;
  QTreeWidget* TreeFolders = nullptr;
  QLabel* LabelEmpty = nullptr;
  QWidget* PanelRight = nullptr;
  QWidget* RectCanvas = nullptr;
  QMenu* PopupCatalog = nullptr;
  QMenu* PopupMain = nullptr;
  QMenu* MenuLanguage = nullptr;
  QActionGroup* LanguageGroup = nullptr;
};

}  // namespace orvid
