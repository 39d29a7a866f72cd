#pragma once
#include <QRectF>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "controls/foundation/UOrvidControl.h"
#include "core/USignal.h"

class QLineEdit;

namespace orvid {

// The photo's tags as removable chips, in rows.
class TTagChips : public TOrvidControl {
  Q_OBJECT
 public:
  struct TChipBox {
    std::string Tag;
    QRectF Box;    // the chip
    QRectF Cross;  // its remove mark
  };

  static constexpr double kChipHeight = 22;
  static constexpr double kRowPitch = 26;
  static constexpr double kFontSize = 11.5;

  explicit TTagChips(QWidget* parent = nullptr);

  // Stores the tags and clears the hover; the owner then calls Arrange.
  void SetTags(const std::vector<std::string>& tags);
  // Places the chips in rows of the width; the height they need (0 without tags).
  double Arrange(double width);
  const std::vector<TChipBox>& Chips() const { return FChips; }
  int HoverCross() const { return FHoverCross; }

  // A click on a chip's remove mark, with the chip's tag.
  TSignal<void(const std::string& tag)> OnRemove;

 protected:
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void DoMouseLeave() override;
  void Paint(QPainter& canvas) override;

 private:
  int CrossAt(double x, double y) const;

  std::vector<std::string> FTags;
  std::vector<TChipBox> FChips;
  int FHoverCross = -1;
};

// The list of suggested tags under the text field.
class TTagSuggestions : public TOrvidControl {
  Q_OBJECT
 public:
  static constexpr double kRowHeight = 22;

  explicit TTagSuggestions(QWidget* parent = nullptr);

  // Stores the items, clears selection and hover; visible exactly when there are items.
  void SetItems(const std::vector<std::string>& items);
  const std::vector<std::string>& Items() const { return FItems; }
  double RowsHeight() const { return kRowHeight * static_cast<double>(FItems.size()) + 2; }
  // Moves the selection within the items; from none, either way selects the first.
  void MoveSelection(int delta);
  // The selected item, or empty.
  std::string Selected() const;
  int SelectedIndex() const { return FSelected; }
  int HoverIndex() const { return FHover; }

  TSignal<void(const std::string& tag)> OnPick;

 protected:
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void DoMouseLeave() override;
  void Paint(QPainter& canvas) override;

 private:
  int RowAt(double y) const;

  std::vector<std::string> FItems;
  int FSelected = -1;
  int FHover = -1;
};

// Edits a photo's tags: chips above a text field; typing offers up to six known tags below it; a
// comma, a semicolon, Enter, a picked suggestion or leaving the field turns the text into tags.
// Every change of the list made here fires OnChange; SetTags fires nothing. Tags compare ignoring
// the case of A to Z only.
class TTagBox : public TOrvidControl {
  Q_OBJECT
 public:
  static constexpr int kMaxTextLength = 320;
  static constexpr int kMaxSuggestions = 6;
  static constexpr double kEditHeight = 26;

  explicit TTagBox(QWidget* parent = nullptr);
  ~TTagBox() override;

  void SetTags(const std::vector<std::string>& tags);
  const std::vector<std::string>& Tags() const { return FTags; }
  // The tags offered as suggestions, in the order given (most used first).
  void SetKnownTags(const std::vector<std::string>& tags);
  const std::vector<std::string>& KnownTags() const { return FKnown; }

  QString Placeholder() const;
  void SetPlaceholder(const QString& text);
  bool Active() const { return active_; }
  void SetActive(bool active);

  // Splits the text at commas and semicolons and appends the new tags (a known tag's spelling
  // wins); the change step runs once when something was added.
  void AddTags(const std::string& text);
  // Turns the text being typed into tags now, as leaving the field does.
  void CommitTyped() { LeaveEdit(); }

  TTagChips* Chips() const { return FChips; }
  QLineEdit* Edit() const { return FEdit; }
  TTagSuggestions* Suggestions() const { return FSuggestions; }

  TSignal<void()> OnChange;

 protected:
  void Resized() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Changed();
  void UpdateSuggestions();
  void Layout();
  void RemoveTag(const std::string& tag);
  void TextEdited();
  bool KeyDownInEdit(int key);
  void LeaveEdit();
  bool HasTag(const std::string& tag) const;

  std::vector<std::string> FTags;
  std::vector<std::string> FKnown;
  TTagChips* FChips;
  QLineEdit* FEdit;
  TTagSuggestions* FSuggestions;
  bool active_ = true;
  // Last: the links end before anything they reach.
  TConnections FLinks;
};

}  // namespace orvid
