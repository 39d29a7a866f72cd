#pragma once
#include <QMetaObject>
#include <QPointer>
#include <functional>
#include <set>
#include <string>
#include "core/USignal.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace orvid {

class TFolderIndex;
class TFolderNode;

// Mirrors a catalogue's folder tree into a tree view: one item per folder (its path under
// Qt::UserRole, shown as the tooltip), rebuilt while keeping the user's selection and open
// branches, and reports only the user's own choice of another folder.
class TFolderTreeBinder {
 public:
  // Neither is owned; the index may be null.
  TFolderTreeBinder(TFolderIndex* index, QTreeWidget* tree);
  ~TFolderTreeBinder();
  TFolderTreeBinder(const TFolderTreeBinder&) = delete;
  TFolderTreeBinder& operator=(const TFolderTreeBinder&) = delete;

  // Another catalogue: the tree is cleared first, so it comes back fully open with nothing selected.
  void SetIndex(TFolderIndex* index);
  TFolderIndex* Index() const { return FIndex; }
  void Rebuild();
  // Selects the folder's item without reporting it; false (nothing changed) when none has the path.
  bool SelectPath(const std::string& path);
  // The selected folder's path, empty when none is selected.
  std::string SelectedPath() const;

  // The user chose another folder.
  TSignal<void()> OnSelect;

  static std::string ItemPath(const QTreeWidgetItem* item);

 private:
  using TKeySet = std::set<std::string>;
  void AddNode(QTreeWidgetItem* parent, const TFolderNode& node, const TKeySet& known, const TKeySet& expanded);
  QTreeWidgetItem* FindItem(const std::string& key) const;

  TFolderIndex* FIndex;
  QPointer<QTreeWidget> FTree;
  bool FUpdating = false;
  QMetaObject::Connection FConnection;
};

}  // namespace orvid
