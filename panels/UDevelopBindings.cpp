/*
 * One list owns the bindings and passes each session change, language change and disarming to them
 * in the order they were added. Follow ties the list to a bound session, and TEditBindings fills
 * it and gives the viewer to the three bindings that need it.
 */
#include "panels/UDevelopBindings.h"

#include "core/UBoundSession.h"
#include "panels/UColorBinding.h"
#include "panels/UCurveBinding.h"
#include "panels/UDetailBinding.h"
#include "panels/UDevelopBinding.h"
#include "panels/UGeometryBinding.h"
#include "panels/ULensBinding.h"
#include "panels/UMaskBinding.h"
#include "panels/URetouchBinding.h"
#include "panels/URetouchRouting.h"
#include "panels/USpotBinding.h"

namespace orvid {

TDevelopBindings::~TDevelopBindings() {
  // Later bindings may lean on earlier ones (the red-eye tool on the spot tool's overlay).
  while (!items_.empty()) items_.pop_back();
}

void TDevelopBindings::Follow(TBoundSession& bound) {
  // Assigning the connection replaces the one from an earlier Follow. The call below covers the
  // session already bound, for which no signal comes.
  following_ = bound.OnRebind.Connect([this](TEditSession* session) { SetSession(session); });
  SetSession(bound.Session());
}

void TDevelopBindings::SetSession(TEditSession* session) {
  for (const auto& binding : items_) binding->SetSession(session);
}

void TDevelopBindings::ApplyLanguage() {
  for (const auto& binding : items_) binding->ApplyLanguage();
}

void TDevelopBindings::Disarm(const IDevelopBinding* except) {
  // With a null exception no binding matches, so all are disarmed.
  for (const auto& binding : items_)
    if (binding.get() != except) binding->Disarm();
}

// Members are initialised in their declared order, so All must stay first and the router after the
// two tools it takes.
TEditBindings::TEditBindings(TDevelopPanel* panel, TImageViewer* viewer)
    : Binding(All.Add(std::make_unique<TDevelopBinding>(panel))),
      GeoBinding(All.Add(std::make_unique<TGeometryBinding>(panel))),
      CurveBinding(All.Add(std::make_unique<TCurveBinding>(panel))),
      MaskBinding(All.Add(std::make_unique<TMaskBinding>(panel))),
      ColorBinding(All.Add(std::make_unique<TColorBinding>(panel))),
      RetouchBinding(All.Add(std::make_unique<TRetouchBinding>(panel))),
      SpotBinding(All.Add(std::make_unique<TSpotBinding>(panel))),
      DetailBinding(All.Add(std::make_unique<TDetailBinding>(panel))),
      LensBinding(All.Add(std::make_unique<TLensBinding>(panel))),
      RetouchRouter(std::make_unique<TRetouchRouter>(*SpotBinding, *RetouchBinding)) {
  MaskBinding->SetViewer(viewer, false);
  RetouchBinding->SetViewer(viewer);
  SpotBinding->SetViewer(viewer);
}

// Defaulted here because the unique_ptr needs the router's complete type, which the header only
// declares.
TEditBindings::~TEditBindings() = default;

}  // namespace orvid
