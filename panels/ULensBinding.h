#pragma once
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/UEditSession.h"
#include "decode/ULensProfile.h"
#include "panels/UDevelopEditPath.h"
#include "panels/UDevelopPanel.h"
#include "core/USignal.h"
#include "panels/UDevelopBindings.h"

class QLabel;

namespace orvid {

class TChipBar;
class TOrvidSlider;

// Asks the owner to let the user pick a lens of the database: the photo, the lens id chosen now
// (may be empty) and the callback that takes the chosen id. The owner calls it at most once, and
// not at all when the user cancels.
using TChooseLensEvent = TSignal<void(const std::string& photoPath, const std::string& currentId,
                                      std::function<void(const std::string& id)> chosen)>;

// The line that says which lens profile is in force: a text key with its one argument (may be
// empty).
struct TLensInfoLine {
  std::string Key;
  std::string Arg;
};
// First match wins: the camera's own data, a database lens, no profile, a picture that is not a
// RAW file, a lens the file names, a file that names none, no database.
TLensInfoLine LensInfoLineOf(const TPhotoLensInfo& info, const TLensChoice& choice, const std::string& profileText,
                             bool databaseLoaded);

// The profile chip a profile text selects: 1 "camera", 2 a text starting "lf:" (exact case),
// 3 "none", else 0 (automatic).
int LensSourceChip(const std::string& profileText);

// Fills the geometry tab's lens section: where the profile comes from (automatic, the camera's
// data, a lens of the database, none), a line saying which profile is in force, and eight
// sliders for the profile's strength, manual corrections and a focal length. Every key it writes
// has scope "g". The lens is picked by the owner through OnChooseLens. Main thread only.
class TLensBinding : public IDevelopBinding {
 public:
  explicit TLensBinding(TDevelopPanel* panel);
  ~TLensBinding() override;
  TLensBinding(const TLensBinding&) = delete;
  TLensBinding& operator=(const TLensBinding&) = delete;

  void SetSession(TEditSession* session) override;
  TEditSession* Session() const override { return path_.Session(); }
  void SetPhotoPath(const std::string& path);
  void ApplyLanguage() override;

  TChooseLensEvent OnChooseLens;

  const std::vector<TOrvidSlider*>& Sliders() const { return sliders_; }
  TChipBar* Source() const { return source_; }
  QLabel* Info() const { return info_; }

 private:
  void BuildControls();
  void RefreshControls();
  void SourcePicked(int index);
  void ApplyProfile(const std::string& value, const std::string& labelArg);
  void SectionReset();
  std::string ProfileText() const;
  void Edited();
  void LookChanged();

  QPointer<TDevelopPanel> panel_;
  TDevelopEditPath path_;
  std::vector<TOrvidSlider*> sliders_;
  TChipBar* source_ = nullptr;
  QLabel* info_ = nullptr;
  std::string photoPath_;
  // Lets a pick callback that outlives the binding do nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Last: the links end before anything they reach.
  TConnections links_;
};

}  // namespace orvid
