/*
 * Fills a tree widget with one item per folder node and carries the selection and the open
 * branches over a rebuild. Rebuild reads that state from the old items, clears them, adds new ones
 * through AddNode and selects the old path again. Items are matched by path key, since the item
 * objects do not survive the clear. Changes to the tree run under TQuiet, so they do not reach
 * OnSelect.
 */
#include "panels/UFolderTreeBinder.h"

#include <QSignalBlocker>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <exception>
#include <set>
#include <vector>

#include "controls/foundation/UQtString.h"
#include "core/UFolderIndex.h"
#include "core/ULocalizer.h"

namespace orvid {

namespace {

// Every item depth-first, roots in order.
void WalkItems(QTreeWidgetItem* item, const std::function<bool(QTreeWidgetItem*)>& visit, bool& stop) {
  if (stop) return;
  if (visit(item)) {
    stop = true;
    return;
  }
  for (int i = 0; i < item->childCount() && !stop; ++i) WalkItems(item->child(i), visit, stop);
}

// A visitor that returns true ends the whole walk, as one stop flag serves every level; Rebuild
// returns false throughout to see each item.
void WalkTree(const QTreeWidget& tree, const std::function<bool(QTreeWidgetItem*)>& visit) {
  bool stop = false;
  for (int i = 0; i < tree.topLevelItemCount() && !stop; ++i) WalkItems(tree.topLevelItem(i), visit, stop);
}

// Holds the binder's own changes back from OnSelect, restoring what was there before.
class TQuiet {
 public:
  // The blocker silences the widget's signals and the flag stops the constructor's handler. The
  // earlier flag value is kept because SelectPath runs inside Rebuild, and its end must not lift
  // the outer quiet.
  TQuiet(bool& flag, QTreeWidget* tree) : flag_(flag), was_(flag), blocker_(tree) { flag_ = true; }
  ~TQuiet() { flag_ = was_; }

 private:
  bool& flag_;
  bool was_;
  QSignalBlocker blocker_;
};

}  // namespace

TFolderTreeBinder::TFolderTreeBinder(TFolderIndex* index, QTreeWidget* tree) : FIndex(index), FTree(tree) {
  if (tree)
    FConnection = QObject::connect(tree, &QTreeWidget::itemSelectionChanged, tree, [this] {
      if (!FUpdating && OnSelect) OnSelect();
    });
}

// The tree can outlive the binder, and the connected lambda holds this, so the connection has to
// be cut here.
TFolderTreeBinder::~TFolderTreeBinder() { QObject::disconnect(FConnection); }

std::string TFolderTreeBinder::ItemPath(const QTreeWidgetItem* item) {
  return item ? StdStr(item->data(0, Qt::UserRole).toString()) : std::string();
}

void TFolderTreeBinder::SetIndex(TFolderIndex* index) {
  if (FTree) {
    TQuiet quiet(FUpdating, FTree);
    // Leaves Rebuild no old items to read, so no key is known and AddNode opens each branch.
    FTree->clear();
  }
  FIndex = index;
  Rebuild();
}

void TFolderTreeBinder::AddNode(QTreeWidgetItem* parent, const TFolderNode& node, const TKeySet& known,
                                const TKeySet& expanded) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(FTree.data());
  const QString path = QStr(node.Path());
  item->setData(0, Qt::UserRole, path);
  if (node.Available()) {
    item->setText(0, QStr(node.Name()));
    item->setToolTip(0, path);
  } else {
    item->setText(0, QStringLiteral("⚠ ") + QStr(node.Name()));
    item->setToolTip(0, path + QStringLiteral("\n") + QStr(LocText("folders.unavailableHint")));
    QColor dim = FTree->palette().color(QPalette::Text);
    dim.setAlphaF(0.45f);
    item->setForeground(0, dim);
  }
  for (const auto& child : node.Children()) AddNode(item, *child, known, expanded);
  const std::string key = TFolderIndex::PathKey(node.Path());
  // With a and b known and only a expanded, a opens, b stays closed and a new folder c opens.
  item->setExpanded(!known.contains(key) || expanded.contains(key));
}

void TFolderTreeBinder::Rebuild() {
  if (!FTree) return;
  TQuiet quiet(FUpdating, FTree);
  FTree->setUpdatesEnabled(false);
  // Read before the clear, which destroys the item that holds the path.
  const std::string selected = SelectedPath();
  TKeySet known, expanded;
  WalkTree(*FTree, [&](QTreeWidgetItem* item) {
    const std::string key = TFolderIndex::PathKey(ItemPath(item));
    known.insert(key);
    if (item->isExpanded()) expanded.insert(key);
    return false;
  });
  FTree->clear();
  if (FIndex)
    for (const auto& root : FIndex->Roots()) AddNode(nullptr, *root, known, expanded);
  if (!selected.empty()) SelectPath(selected);
  FTree->setUpdatesEnabled(true);
}

QTreeWidgetItem* TFolderTreeBinder::FindItem(const std::string& key) const {
  QTreeWidgetItem* found = nullptr;
  WalkTree(*FTree, [&](QTreeWidgetItem* item) {
    if (TFolderIndex::PathKey(ItemPath(item)) != key) return false;
    found = item;
    return true;
  });
  return found;
}

bool TFolderTreeBinder::SelectPath(const std::string& path) {
  if (!FTree || path.empty()) return false;
  std::string key;
  try {
    key = TFolderIndex::PathKey(TFolderIndex::NormalizePath(path));
  } catch (const std::exception&) {
    // A path that cannot be normalised counts as not found.
    return false;
  }
  QTreeWidgetItem* item = FindItem(key);
  if (!item) return false;
  TQuiet quiet(FUpdating, FTree);
  if (QTreeWidgetItem* parent = item->parent()) parent->setExpanded(true);
  FTree->setCurrentItem(item);
  return true;
}

std::string TFolderTreeBinder::SelectedPath() const {
  if (!FTree) return {};
  const auto items = FTree->selectedItems();
  return items.isEmpty() ? std::string() : ItemPath(items.front());
}

}  // namespace orvid
