#pragma once
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "core/UEditSession.h"
#include "develop/UGeometry.h"
#include "panels/UDevelopEditPath.h"
#include "panels/UDevelopPanel.h"
#include "core/USignal.h"
#include "panels/UDevelopBindings.h"

namespace orvid {

class TChipBar;
class TOrvidSlider;

// Ties the geometry tab's crop and perspective sections to the photo's edit session: crop shape
// chips, quarter turns, mirrors, the straighten tool, the angle and the two perspective sliders.
// Turns the viewer's crop drags, free rotations and straighten lines into edits, and builds the
// geometry the viewer and the histogram render with (honouring the perspective, lens and spots
// eyes). Every key it writes has scope "g". Main thread only.
class TGeometryBinding : public IDevelopBinding {
 public:
  explicit TGeometryBinding(TDevelopPanel* panel);
  ~TGeometryBinding() override;
  TGeometryBinding(const TGeometryBinding&) = delete;
  TGeometryBinding& operator=(const TGeometryBinding&) = delete;

  void SetSession(TEditSession* session) override;
  TEditSession* Session() const override { return path_.Session(); }
  void SetSourceSize(int width, int height);
  void SetPhotoPath(const std::string& path);

  // Nil without a session or a source size. With wholeCanvas the crop is left out (crop editing).
  IGeometry BuildGeometry(bool wholeCanvas) const;
  // The crop in canvas pixels; all zero without a source size.
  TRectD CropRectPx() const;

  // The viewer's crop tool events; offsets and points in canvas pixels.
  void CropBegin(TCropHandle handle);
  void CropDrag(TCropHandle handle, double dx, double dy);
  void CropEnd();
  void CropRotate(double degrees);
  void StraightenLine(const TPointD& from, const TPointD& to);

  void ApplyLanguage() override;
  bool StraightenArmed() const { return straighten_; }
  // The straighten tool goes off.
  void Disarm() override;

  // Whenever the geometry to show may have changed (the look event under its own name).
  TSignal<void()>& OnChanged = OnLookChanged;

  const std::vector<TOrvidSlider*>& Sliders() const { return sliders_; }
  TChipBar* Shapes() const { return shapes_; }
  TChipBar* Tools() const { return tools_; }

 private:
  void BuildControls();
  void RefreshControls();
  void Changed(bool edited);
  TGeometrySettings CurrentSettings() const;
  TGeometrySettings ViewSettings() const;
  bool CanEditCrop() const { return path_.Editable() && sourceW_ > 0 && sourceH_ > 0; }
  void ShapePicked(int index);
  void ToolPicked(int index);
  void ApplySettings(const TGeometrySettings& settings, const std::string& labelKey,
                     const std::vector<std::string>& labelArgs);
  void SectionReset(const std::string& sectionId);

  QPointer<TDevelopPanel> panel_;
  TDevelopEditPath path_;
  std::vector<TOrvidSlider*> sliders_;
  TChipBar* shapes_ = nullptr;
  TChipBar* tools_ = nullptr;
  bool cropDragging_ = false;
  int sourceW_ = 0;
  int sourceH_ = 0;
  std::string photoPath_;
  TGeometrySettings dragSettings_;
  TRectD dragStart_;
  bool rotating_ = false;
  bool straighten_ = false;
  // Last: the links end before anything they reach.
  TConnections links_;
};

// The keys of the crop section (turns, mirrors, angle, crop rectangle and shape) and of the
// perspective section.
const std::vector<std::string>& CropSectionKeys();
const std::vector<std::string>& PerspectiveSectionKeys();

}  // namespace orvid
