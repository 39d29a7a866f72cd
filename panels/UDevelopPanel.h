#pragma once
#include <QPointer>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controls/foundation/UOrvidControl.h"
#include "core/UDevelopTypes.h"
#include "develop/UDevelopLook.h"
#include "develop/UGeometry.h"
#include "develop/ULinearImage.h"
#include "panels/UListPicker.h"
#include "core/USignal.h"

class QLabel;

namespace orvid {

class THistogramView;
class TPanelSection;
class TVertScrollBox;
class TDevelopPanel;

using TDevelopTabEvent = TSignal<void(TDevelopTab tab)>;

// A listener of the panel's target.
using TDevelopTargetListener = std::function<void(TDevelopPanel& sender, const std::string& target)>;

// The rail of the seven develop tab icons.
class TTabRail : public TOrvidControl {
  Q_OBJECT
 public:
  explicit TTabRail(QWidget* parent = nullptr);
  TDevelopTab Tab() const { return tab_; }
  void SetTab(TDevelopTab tab);
  int HoverCell() const { return hover_; }
  // The cell under x: seven equal cells across the width.
  int CellAt(double x) const;
  TSignal<void(TDevelopTab tab)> OnSelect;

 protected:
  void Paint(QPainter& canvas) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void DoMouseLeave() override;

 private:
  TDevelopTab tab_ = TDevelopTab::dtBase;
  int hover_ = -1;
};

enum class TTargetKind : std::uint8_t { tkSelector, tkLocked, tkLabel };

// The bar that says what the develop controls act on: a box to pick the target (with a button
// for a new mask), a locked box on whole-photo tabs, or a plain label.
class TTargetBar : public TOrvidControl {
  Q_OBJECT
 public:
  explicit TTargetBar(QWidget* parent = nullptr);
  void Setup(TTargetKind kind, const QString& text, bool mask);
  void SetHints(const QString& locked, const QString& newMask);
  TTargetKind Kind() const { return kind_; }
  const QString& Text() const { return text_; }
  bool Mask() const { return mask_; }
  // 0 nothing, 1 the target box, 2 the new-mask button.
  int HoverPart() const { return hover_; }
  QRectF ButtonRect() const;
  QRectF BoxRect() const;
  // The box in window coordinates.
  QRectF BoxAbsoluteRect() const;
  // The rectangle the target text is drawn in; empty when the text is not drawn at all.
  QRectF TextRect() const;

  TSignal<void()> OnOpen;
  TSignal<void()> OnNew;

 protected:
  void Paint(QPainter& canvas) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void DoMouseLeave() override;

 private:
  int PartAt(double x, double y) const;
  void SetHover(int part);

  TTargetKind kind_ = TTargetKind::tkSelector;
  QString text_;
  bool mask_ = false;
  int hover_ = 0;
  QString lockedHint_;
  QString newHint_;
};

// The develop module's right-hand column: the histogram of the edited photo, the tab rail, the
// target bar, the mask banner and a scrolling column of the twenty sections of the section table,
// of which only the current tab's are shown. It holds the tab, the edit target ("g" or a mask
// scope), the masks offered as targets, the open state of each section and the wide mode of the
// colour tab; no edit values. Main thread only.
class TDevelopPanel : public TOrvidControl {
  Q_OBJECT
 public:
  explicit TDevelopPanel(QWidget* parent = nullptr);
  ~TDevelopPanel() override;

  TDevelopTab Tab() const { return tab_; }
  void SetTab(TDevelopTab tab);
  const std::string& Target() const { return target_; }
  void SetTarget(const std::string& target);
  bool Expanded() const { return expanded_; }
  void SetExpanded(bool expanded);
  const std::vector<TMaskInfo>& Masks() const { return masks_; }
  void SetMasks(std::vector<TMaskInfo> masks);

  // The section of a tab and id (exact letter case), or null.
  TPanelSection* Section(TDevelopTab tab, std::string_view id) const;
  const std::vector<TPanelSection*>& Sections() const { return sections_; }
  // "tab/section" (or a bare tab name): shows the tab and opens the section.
  void FocusTo(std::string_view focus);
  // Renders the photo small and shows its histogram; a null or empty image clears it.
  void ShowImage(const ILinearImage& image, const IDevelopLookRef& look, const IGeometry& geometry);
  void ApplyLanguage();
  // The text of a target: the mask's name, "Mask N", or the whole photo.
  std::string TargetText(std::string_view scope) const;
  // The photo cannot be developed: the sections and the target bar take no input and a notice
  // over them says why ("develop.blind"); false gives them back.
  void SetBlocked(bool blocked);
  bool Blocked() const { return blocked_; }

  // Called after every change of the target until the connection ends; one disconnected while
  // the listeners are being called is not called any more.
  TConnection AddTargetListener(TDevelopTargetListener listener) {
    return targetListeners_.Connect(std::move(listener));
  }

  TDevelopTabEvent OnTabChange;
  TSignal<void()> OnExpandedChange;
  TSignal<void()> OnNewMask;

  // The open state stored for "tab.section", if any.
  bool StoredOpen(const std::string& key, bool& open) const;
  // The picture size ShowImage renders a W x H picture at, fitted into 480 x 1920.
  static void HistogramRenderSize(int w, int h, int& outW, int& outH, double& zoom);

  THistogramView* Histogram() const { return histogram_; }
  TTabRail* Rail() const { return rail_; }
  TTargetBar* Bar() const { return bar_; }
  QLabel* Banner() const { return banner_; }
  QLabel* Notice() const { return notice_; }
  TVertScrollBox* Scroll() const { return scroll_; }
  TListPicker* Picker() const { return picker_; }

 protected:
  void Resized() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildSections();
  void SectionLayout();
  void Refresh();
  // A note above the sections as high as its text at the panel's width, at its place in the dock.
  void FitNote(QLabel* note, double place);
  // The notice of a panel blocked: why, in the current language.
  void SayWhyBlocked();
  void SectionToggled(int index, bool expanded, bool solo);
  void BarOpen();
  void NotifyTarget();
  static std::string OpenKey(int index);

  THistogramView* histogram_ = nullptr;
  TTabRail* rail_ = nullptr;
  TTargetBar* bar_ = nullptr;
  QLabel* banner_ = nullptr;
  QLabel* notice_ = nullptr;
  TVertScrollBox* scroll_ = nullptr;
  QPointer<TListPicker> picker_;
  std::vector<TPanelSection*> sections_;
  std::map<std::string, bool> open_;
  TDevelopTab tab_ = TDevelopTab::dtBase;
  std::string target_ = "g";
  std::vector<TMaskInfo> masks_;
  TSignal<void(TDevelopPanel& sender, const std::string& target)> targetListeners_;
  bool expanded_ = false;
  bool blocked_ = false;
  bool layouting_ = false;
  std::vector<std::uint8_t> histogramPixels_;
  TConnections links_;
};

}  // namespace orvid
