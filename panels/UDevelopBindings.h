#pragma once
#include <memory>
#include <utility>
#include <vector>

#include "core/USignal.h"

namespace orvid {

class TBoundSession;
class TColorBinding;
class TCurveBinding;
class TDetailBinding;
class TDevelopBinding;
class TDevelopPanel;
class TEditSession;
class TGeometryBinding;
class TImageViewer;
class TLensBinding;
class TMaskBinding;
class TRetouchBinding;
class TRetouchRouter;
class TSpotBinding;

// What every develop binding offers its owner: it shows one edit session (or none), sets its
// texts in the current language, puts down the tool it arms on the viewer, and tells about an
// edit the session did not announce itself and about a look that must be built again.
class IDevelopBinding {
 public:
  virtual ~IDevelopBinding() = default;
  IDevelopBinding(const IDevelopBinding&) = delete;
  IDevelopBinding& operator=(const IDevelopBinding&) = delete;

  // Moves the binding's session listener; nothing when the session is the bound one.
  virtual void SetSession(TEditSession* session) = 0;
  virtual TEditSession* Session() const = 0;
  virtual void ApplyLanguage() = 0;
  // Nothing for a binding without a tool, or with its tool down.
  virtual void Disarm() {}

  TSignal<void()> OnEdited;
  TSignal<void()> OnLookChanged;

 protected:
  IDevelopBinding() = default;
};

// The develop bindings of one window in their fixed order (base, geometry, curve, mask, colour,
// red eye, spots, detail, lens), which every "to each binding" follows, and their link to the
// bound session: when it changes, every binding moves to the next one while the old one still
// lives. Owns the bindings; they go in the reverse order. Main thread only.
class TDevelopBindings {
 public:
  TDevelopBindings() = default;
  ~TDevelopBindings();
  TDevelopBindings(const TDevelopBindings&) = delete;
  TDevelopBindings& operator=(const TDevelopBindings&) = delete;

  // Appends a binding and answers it.
  template <class T>
  T* Add(std::unique_ptr<T> binding) {
    T* added = binding.get();
    items_.push_back(std::move(binding));
    return added;
  }
  const std::vector<std::unique_ptr<IDevelopBinding>>& Items() const { return items_; }

  // Every binding shows the bound session from now on (and the one bound now).
  void Follow(TBoundSession& bound);
  void SetSession(TEditSession* session);
  void ApplyLanguage();
  // Puts down every binding's tool except the one given.
  void Disarm(const IDevelopBinding* except = nullptr);

 private:
  std::vector<std::unique_ptr<IDevelopBinding>> items_;
  TConnection following_;
};

// The develop panel's nine bindings, made in their fixed order into one list that owns them, the
// typed views of the same objects (valid exactly as long as this lives), and the router that
// shares the viewer's overlay between the two retouch tools. The viewer's overlay events are left
// to the owner, which routes them by tab. Main thread only.
class TEditBindings {
 public:
  TEditBindings(TDevelopPanel* panel, TImageViewer* viewer);
  ~TEditBindings();
  TEditBindings(const TEditBindings&) = delete;
  TEditBindings& operator=(const TEditBindings&) = delete;

  TDevelopBindings All;
  TDevelopBinding* const Binding;
  TGeometryBinding* const GeoBinding;
  TCurveBinding* const CurveBinding;
  TMaskBinding* const MaskBinding;
  TColorBinding* const ColorBinding;
  TRetouchBinding* const RetouchBinding;
  TSpotBinding* const SpotBinding;
  TDetailBinding* const DetailBinding;
  TLensBinding* const LensBinding;
  // Goes before the bindings it routes between.
  const std::unique_ptr<TRetouchRouter> RetouchRouter;
};

}  // namespace orvid
