/*
 * Connects the grading and mixer sections of the develop panel with a session's edit state. Input
 * runs from a wheel, slider or chip through a handler to path_, which is given the changed keys;
 * changes come back through SessionChanged, and Refresh rewrites the controls from the state.
 * zone_ and band_ say what the single set of controls shows, and dragZone_ holds the zone of a
 * wheel drag. Sliders are told apart by their Tag, which SliderParam turns into a key. The
 * signatures kept by the last Refresh let an undo or redo find the zone or band it changed.
 */
#include "panels/UColorBinding.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "controls/UChipBar.h"
#include "controls/UColorWheel.h"
#include "controls/UOrvidSlider.h"
#include "controls/USwatchBar.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UQtString.h"
#include "core/UEditParams.h"
#include "core/ULocalizer.h"
#include "panels/UPanelSection.h"

namespace orvid {
namespace {

constexpr const char* kGrading = "grading";
constexpr const char* kMixer = "mixer";
constexpr const char* kGradingFocus = "color/grading";
constexpr const char* kMixerFocus = "color/mixer";
constexpr const char* kGradeLabel = "develop.edit.gradeText";
constexpr const char* kMixerLabel = "develop.edit.mixerText";
constexpr const char* kComponents[] = {"Hue", "Sat", "Lum"};

// The single wheel's tag; the wide wheels carry their zone.
constexpr int kSingleWheelTag = 100;
// Slider tags fall into ranges that must not overlap: 0 to 4 for the grading sliders, 10 to 12 for
// the current band and 20 to 23 for the wide view's zones.
constexpr int kBandTagBase = 10;
constexpr int kWideLumTagBase = 20;

constexpr double kWideWidth = 536;
constexpr double kNarrowWidth = 276;
constexpr double kWideCell = 134;
// The grading section's items keep this much room at either side.
constexpr double kSideRoom = 12;

// Swatch colours of zones without saturation, in the order of TGradeZone; Refresh mixes them
// towards the zone's hue.
constexpr std::array<std::uint32_t, GradeZoneCount> kZoneNeutral = {0xFF454545, 0xFF808080, 0xFFBABABA, 0xFF808080};
constexpr std::uint32_t kLumFrom = 0xFF2A2A2A;
constexpr std::uint32_t kLumTo = 0xFFE6E6E6;
constexpr std::uint32_t kSatFrom = 0xFF4A4A4A;
constexpr double kBandValue = 0.92;
// Every band within half a step of its saturation's minimum counts as black and white.
constexpr double kMonoRoom = 0.5;

constexpr std::array<const char*, GradeZoneCount> kZoneCaptionKeys = {
    "develop.grade.zone.shadows", "develop.grade.zone.midtones", "develop.grade.zone.highlights",
    "develop.grade.zone.global"};
constexpr std::array<const char*, MixerBandCount> kBandCaptionKeys = {
    "develop.mixer.band.red",  "develop.mixer.band.orange", "develop.mixer.band.yellow", "develop.mixer.band.green",
    "develop.mixer.band.aqua", "develop.mixer.band.blue",   "develop.mixer.band.purple", "develop.mixer.band.magenta"};

const TEditKeyDef& BandSatRow(TMixerBand band) { return KeyRow(MixerKey(band, "Sat")); }

std::string ZoneCaption(TGradeZone zone) { return LocText(kZoneCaptionKeys[static_cast<std::size_t>(zone)]); }

std::string BandCaption(TMixerBand band) { return LocText(kBandCaptionKeys[static_cast<std::size_t>(band)]); }

std::uint32_t BandColor(double hue) { return ColorOfRgb(HsvToRgb(hue, 1.0, kBandValue)); }

// Adding 0.0 turns -0.0 into 0.0, so both give the same text. to_chars writes the shortest form
// that reads back exactly, whatever the locale, so different values give different signatures.
std::string Decimal(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v + 0.0);
  return std::string(buf, r.ptr);
}

int ChannelOf(std::uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFF); }

}  // namespace

// Packs channels of 0 to 1 as opaque ARGB, with values outside clamped and non-finite ones taken
// as 0. For (1, 0.5, 0) the channels are 255, 127.5 rounded to 128, and 0, which gives 0xFFFF8000.
std::uint32_t ColorOfRgb(const TVector3& rgb) {
  std::uint32_t out = 0xFF000000u;
  for (int c = 0; c < 3; ++c) {
    const double v = std::isfinite(rgb[static_cast<std::size_t>(c)]) ? rgb[static_cast<std::size_t>(c)] : 0.0;
    out |= static_cast<std::uint32_t>(std::nearbyint(std::clamp(v, 0.0, 1.0) * 255.0)) << (16 - 8 * c);
  }
  return out;
}

// Mixes the four bytes one by one, alpha included. From 0x80 to 0xFF at 0.5 a byte becomes 128 +
// 63.5 = 191.5, rounded to 192. A t that is not finite gives a.
std::uint32_t MixColor(std::uint32_t a, std::uint32_t b, double t) {
  t = std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 0.0;
  std::uint32_t out = 0;
  for (int shift = 0; shift <= 24; shift += 8) {
    const double ca = ChannelOf(a, shift), cb = ChannelOf(b, shift);
    out |= static_cast<std::uint32_t>(std::nearbyint(ca + (cb - ca) * t)) << shift;
  }
  return out;
}

TColorBinding::TColorBinding(TDevelopPanel* panel) : panel_(panel) {
  BuildControls();
  // Scope() depends on the panel's target, so a new target means other keys and other values for
  // the same controls.
  links_ += panel_->AddTargetListener([this](TDevelopPanel&, const std::string&) { Refresh(); });
  ExpandedChanged();
}

// Unbinding ends the callback that captures this object. If it changes the binding, Refresh runs
// once more, so the controls must still exist here unless panel_ is already null.
TColorBinding::~TColorBinding() { SetSession(nullptr); }

// With wraps the range stops one step short of the maximum, as both ends of a circle are the same
// value: a row of 0 to 360 in steps of 1 would end at 359. The handlers capture the slider and
// read its Tag when they run.
TOrvidSlider* TColorBinding::MakeSlider(int tag, const TEditKeyDef& row, bool wraps) {
  auto* slider = new TOrvidSlider(panel_);
  slider->Tag = tag;
  slider->SetRange(row.Min, wraps ? row.Max - row.Step : row.Max, row.Default, row.Step, 0);
  links_ += slider->OnBeginDrag.Connect([this, slider] { SliderBeginDrag(slider); });
  links_ += slider->OnChange.Connect([this, slider] { SliderChange(slider); });
  links_ += slider->OnEndDrag.Connect([this, slider] { SliderEndDrag(slider); });
  return slider;
}

// Creates the controls of both sections once; picking another zone or band later just points them
// at other keys. Items are added to a section from top to bottom.
void TColorBinding::BuildControls() {
  for (const char* id : {kGrading, kMixer}) {
    TPanelSection* section = panel_->Section(TDevelopTab::dtColor, id);
    section->Clear();
    const std::string sectionId(id);
    links_ += section->OnReset.Connect([this, sectionId] { SectionReset(sectionId); });
    links_ += section->OnEffectChanged.Connect([this] {
      if (OnLookChanged) OnLookChanged();
    });
  }
  auto wireWheel = [this](TColorWheel* w) {
    links_ += w->OnBeginDrag.Connect([this, w] { WheelBeginDrag(w); });
    links_ += w->OnChange.Connect([this, w] { WheelChange(w); });
    links_ += w->OnEndDrag.Connect([this] { WheelEndDrag(); });
    links_ += w->OnReset.Connect([this, w] {
      // The zone whose wheel was reset becomes the current one first, so the single controls show
      // it too.
      zone_ = WheelZone(w);
      ResetZone(zone_);
    });
  };

  TPanelSection* grading = panel_->Section(TDevelopTab::dtColor, kGrading);
  expand_ = new TChipBar(panel_);
  expand_->setObjectName("gradeExpand");
  links_ += expand_->OnPick.Connect([this](int) {
    // Only the panel's flag is flipped here; the controls follow when ExpandedChanged runs.
    if (panel_) panel_->SetExpanded(!panel_->Expanded());
  });
  grading->AddItem(expand_, 8);

  auto* wide = new TOrvidControl(panel_);
  wide_ = wide;
  wide->setObjectName("gradeWide");
  wide->resize(static_cast<int>(kWideWidth), 241);
  wide->hide();
  wideZones_ = new TSwatchBar(wide);
  links_ += wideZones_->OnPick.Connect([this](int i) { ZonePick(i); });
  for (int z = 0; z < GradeZoneCount; ++z) {
    auto* w = new TColorWheel(wide);
    w->Tag = z;
    wireWheel(w);
    wheels_[static_cast<std::size_t>(z)] = w;
    // Each zone's slider takes its range from the shadows row, so the luminance rows of the zones
    // have to share one range.
    TOrvidSlider* lum = MakeSlider(kWideLumTagBase + z, EditKey("gradeShadowsLum"));
    lum->setParent(wide);
    lum->SetTrackGradient(kLumFrom, kLumTo);
    wideLum_[static_cast<std::size_t>(z)] = lum;
  }
  // Four cells of 134 across the 536 the view is meant to get; a column left narrower by its
  // scroll bar shares out what it has rather than cutting off the last wheel.
  links_ += wide->OnResized.Connect([this] { LayOutWide(); });
  // The resize above came before the handler was connected, so the first layout is made by hand.
  LayOutWide();
  grading->AddItem(wide_, 8);

  zones_ = new TSwatchBar(panel_);
  zones_->setObjectName("gradeZones");
  links_ += zones_->OnPick.Connect([this](int i) { ZonePick(i); });
  grading->AddItem(zones_, 4);
  wheel_ = new TColorWheel(panel_);
  wheel_->setObjectName("gradeWheel");
  wheel_->Tag = kSingleWheelTag;
  wireWheel(wheel_);
  grading->AddItem(wheel_, 8);
  // This slider and the next two serve whichever zone is current. They are built from the shadows
  // rows and never get another range, so the zones must agree in theirs.
  hue_ = MakeSlider(0, EditKey("gradeShadowsHue"), true);
  // The first and last stops are the same red, which closes the hue circle.
  hue_->SetTrackStops({0xFFE04848, 0xFFE0E048, 0xFF48E048, 0xFF48E0E0, 0xFF4848E0, 0xFFE048E0, 0xFFE04848});
  grading->AddItem(hue_, 4);
  sat_ = MakeSlider(1, EditKey("gradeShadowsSat"));
  grading->AddItem(sat_, 4);
  lum_ = MakeSlider(2, EditKey("gradeShadowsLum"));
  lum_->SetTrackGradient(kLumFrom, kLumTo);
  grading->AddItem(lum_, 8);
  wheelReset_ = new TChipBar(panel_);
  wheelReset_->setObjectName("gradeReset");
  links_ += wheelReset_->OnPick.Connect([this](int) { ResetZone(zone_); });
  grading->AddItem(wheelReset_, 8);
  blend_ = MakeSlider(3, EditKey("gradeBlend"));
  grading->AddItem(blend_, 4);
  balance_ = MakeSlider(4, EditKey("gradeBalance"));
  grading->AddItem(balance_, 4);
  for (TOrvidSlider* s : {blend_, balance_}) links_ += s->OnResized.Connect([this] { FitBlendWidths(); });

  TPanelSection* mixer = panel_->Section(TDevelopTab::dtColor, kMixer);
  mono_ = new TChipBar(panel_);
  mono_->setObjectName("mixerMono");
  links_ += mono_->OnPick.Connect([this](int) { ToggleMono(); });
  mixer->AddItem(mono_, 8);
  bands_ = new TSwatchBar(panel_);
  bands_->setObjectName("mixerBands");
  bands_->SetShowCaptions(false);
  links_ += bands_->OnPick.Connect([this](int i) { BandPick(i); });
  mixer->AddItem(bands_, 8);
  // The red rows stand for the bands in the same way: the range is fixed here, while SliderParam
  // picks the key by band_.
  bandHue_ = MakeSlider(kBandTagBase, EditKey("mixRedHue"));
  mixer->AddItem(bandHue_, 4);
  bandSat_ = MakeSlider(kBandTagBase + 1, EditKey("mixRedSat"));
  mixer->AddItem(bandSat_, 4);
  bandLum_ = MakeSlider(kBandTagBase + 2, EditKey("mixRedLum"));
  mixer->AddItem(bandLum_, 8);
  bandReset_ = new TChipBar(panel_);
  bandReset_->setObjectName("mixerReset");
  links_ += bandReset_->OnPick.Connect([this](int) { ResetBand(); });
  mixer->AddItem(bandReset_, 4);
  // Comes last because it sets captions on controls from both sections and then refreshes them.
  ApplyLanguage();
}

// At 536 a cell is 134 wide; at 520 it is 130 and its slider 122. The heights are fixed: the
// wheels end at 56 + 134 = 190, and the sliders run from 192 to 241, the height given to the wide
// view.
void TColorBinding::LayOutWide() {
  const double cell = wide_->width() / static_cast<double>(GradeZoneCount);
  SetWidgetBounds(wideZones_, QRectF(0, 0, wide_->width(), 54));
  for (int z = 0; z < GradeZoneCount; ++z) {
    SetWidgetBounds(wheels_[static_cast<std::size_t>(z)], QRectF(cell * z, 56, cell, kWideCell));
    SetWidgetBounds(wideLum_[static_cast<std::size_t>(z)], QRectF(cell * z + 4, 192, cell - 8, 49));
  }
}

// Replaces the texts and ends with Refresh, which rebuilds the swatch captions and sets the
// selection of the black and white chip again.
void TColorBinding::ApplyLanguage() {
  if (!panel_) return;
  mono_->SetItems({TChipItem{LocText("develop.mixer.mono"), {}, {}, LocText("develop.mixer.monoHint")}});
  for (TOrvidSlider* s : wideLum_) s->SetCaption(LocText("develop.param.gradeLumShort"));
  hue_->SetCaption(LocText("develop.param.gradeHue"));
  bandHue_->SetCaption(LocText("develop.param.gradeHue"));
  sat_->SetCaption(LocText("develop.param.gradeSat"));
  bandSat_->SetCaption(LocText("develop.param.gradeSat"));
  lum_->SetCaption(LocText("develop.param.gradeLum"));
  bandLum_->SetCaption(LocText("develop.param.gradeLum"));
  blend_->SetCaption(LocText("develop.param.gradeBlend"));
  balance_->SetCaption(LocText("develop.param.gradeBalance"));
  wheelReset_->SetItems({TChipItem{LocText("develop.grade.resetWheel"), {}, {}, {}}});
  expand_->SetItems({TChipItem{LocText("develop.grade.expand"), {}, {}, LocText("develop.grade.expandHint")}});
  expand_->SetSelected(0, panel_->Expanded());
  bandReset_->SetItems({TChipItem{LocText("develop.mixer.resetBand"), {}, {}, {}}});
  Refresh();
}

void TColorBinding::SetSession(TEditSession* session) {
  const bool changed = path_.Bind(session, [this](TEditSession&, TEditChangeKind kind, const std::string& focus) {
    SessionChanged(kind, focus);
  });
  if (!changed) return;
  // Signatures of the previous session must not be compared with the new state; Refresh fills in
  // the new ones.
  zoneSig_.fill({});
  bandSig_.fill({});
  Refresh();
}

std::string TColorBinding::Scope() const {
  return ScopeForTab(TDevelopTab::dtColor, panel_ ? panel_->Target() : std::string(kGlobalScope));
}

// Refresh passes the state on without a test, so KeyNum has to cope with an empty one.
double TColorBinding::Num(const IEditState& state, const std::string& name) const {
  return KeyNum(state, Scope(), name);
}

// Hue 40, saturation 25 and luminance 0 give "40/25/0". SessionChanged compares these texts to see
// whether a zone changed.
std::string TColorBinding::ZoneSignature(const IEditState& state, TGradeZone zone) const {
  std::string sig;
  for (const char* c : kComponents) {
    if (!sig.empty()) sig += '/';
    sig += Decimal(Num(state, GradeKey(zone, c)));
  }
  return sig;
}

// One band above the margin is enough for false. With a minimum of -100, a band at -99.5 still
// counts as black and white and one at -99 does not.
bool TColorBinding::Mono(const IEditState& state) const {
  for (int b = 0; b < MixerBandCount; ++b) {
    const auto band = static_cast<TMixerBand>(b);
    if (Num(state, MixerKey(band, "Sat")) > BandSatRow(band).Min + kMonoRoom) return false;
  }
  return true;
}

std::string TColorBinding::BandSignature(const IEditState& state, TMixerBand band) const {
  std::string sig;
  for (const char* c : kComponents) {
    if (!sig.empty()) sig += '/';
    sig += Decimal(Num(state, MixerKey(band, c)));
  }
  return sig;
}

// Rewrites the controls of both sections from the edit state and records the signatures. It may
// run without a session, during a drag and for a state that cannot be edited, and it creates no
// edits itself.
void TColorBinding::Refresh() {
  if (!panel_) return;
  const IEditState state = path_.State();
  const std::string scope = Scope();
  const bool editable = path_.Editable();
  const bool dragging = path_.Dragging();
  // While this guard lives, SliderChange returns at once, so the SetValue calls below are not
  // taken for user edits.
  TDevelopEditPath::TUpdating updating(path_);

  // Zones.
  std::vector<TSwatchItem> zoneItems;
  bool gradingModified = false;
  for (int zi = 0; zi < GradeZoneCount; ++zi) {
    const auto zone = static_cast<TGradeZone>(zi);
    const double hue = Num(state, GradeKey(zone, "Hue"));
    const double sat = Num(state, GradeKey(zone, "Sat"));
    const double lum = Num(state, GradeKey(zone, "Lum"));
    zoneSig_[static_cast<std::size_t>(zi)] = ZoneSignature(state, zone);
    const std::string caption = ZoneCaption(zone);
    // At saturation 25 the swatch lies a quarter of the way from the neutral to the full hue. The
    // mark needs saturation or luminance; a hue alone leaves the swatch neutral and unmarked.
    zoneItems.push_back(TSwatchItem{caption, caption,
                                    MixColor(kZoneNeutral[static_cast<std::size_t>(zi)],
                                             ColorOfRgb(HueSatToRgb(hue, 100)), sat / 100.0),
                                    sat != 0 || lum != 0});
    TColorWheel* w = wheels_[static_cast<std::size_t>(zi)];
    // During a drag the wheels hold the newest values themselves, so they are not overwritten from
    // the state; DragEnded refreshes them afterwards.
    if (!dragging) {
      w->SetHue(hue);
      w->SetSat(sat);
    }
    w->setEnabled(editable);
    TOrvidSlider* wl = wideLum_[static_cast<std::size_t>(zi)];
    wl->setEnabled(editable);
    wl->SetValue(lum);
    // Grading counts as modified as soon as one of its keys is present in the state, whereas the
    // mixer below compares values with their defaults.
    if (state)
      for (const char* c : kComponents) gradingModified = gradingModified || state->Has(ParamKey(scope, GradeKey(zone, c)));
  }
  // This call copies the items and the next one moves them away, so the two cannot change places.
  zones_->SetItems(zoneItems, static_cast<int>(zone_));
  wideZones_->SetItems(std::move(zoneItems), static_cast<int>(zone_));
  if (state)
    gradingModified = gradingModified || state->Has(ParamKey(scope, "gradeBlend")) ||
                      state->Has(ParamKey(scope, "gradeBalance"));
  panel_->Section(TDevelopTab::dtColor, kGrading)->SetModified(gradingModified);

  // The current zone.
  const double hue = Num(state, GradeKey(zone_, "Hue"));
  const double sat = Num(state, GradeKey(zone_, "Sat"));
  if (!dragging) {
    wheel_->SetHue(hue);
    wheel_->SetSat(sat);
  }
  hue_->SetValue(hue);
  sat_->SetValue(sat);
  lum_->SetValue(Num(state, GradeKey(zone_, "Lum")));
  // The track runs to the full colour of the current hue and so has to be set again whenever the
  // hue changes.
  sat_->SetTrackGradient(kSatFrom, ColorOfRgb(HueSatToRgb(hue, 100)));
  blend_->SetValue(Num(state, "gradeBlend"));
  balance_->SetValue(Num(state, "gradeBalance"));
  wheel_->setEnabled(editable);

  // Bands.
  std::vector<TSwatchItem> bandItems;
  bool mixerModified = false;
  for (int bi = 0; bi < MixerBandCount; ++bi) {
    const auto band = static_cast<TMixerBand>(bi);
    const std::string sig = BandSignature(state, band);
    bandSig_[static_cast<std::size_t>(bi)] = sig;
    bool marked = false;
    for (const char* c : kComponents)
      marked = marked || Num(state, MixerKey(band, c)) != KeyRow(MixerKey(band, c)).Default;
    mixerModified = mixerModified || marked;
    bandItems.push_back(TSwatchItem{{}, BandCaption(band), BandColor(BandHue[static_cast<std::size_t>(bi)]), marked});
  }
  bands_->SetItems(std::move(bandItems), static_cast<int>(band_));
  mono_->SetSelected(0, Mono(state));
  panel_->Section(TDevelopTab::dtColor, kMixer)->SetModified(mixerModified);

  // The current band.
  const double bandHue = BandHue[static_cast<std::size_t>(band_)];
  bandHue_->SetValue(Num(state, MixerKey(band_, "Hue")));
  bandSat_->SetValue(Num(state, MixerKey(band_, "Sat")));
  bandLum_->SetValue(Num(state, MixerKey(band_, "Lum")));
  bandSat_->SetTrackGradient(kSatFrom, BandColor(bandHue));
  bandLum_->SetTrackGradient(kLumFrom, BandColor(bandHue));
  // The track covers 30 degrees to either side of the band: a band at 120 runs from 90 to 150.
  bandHue_->SetTrackStops({BandColor(bandHue - 30), BandColor(bandHue), BandColor(bandHue + 30)});

  // The swatch bars are left enabled, so zones and bands can still be looked through when nothing
  // can be edited. The chips stay enabled too, and their edit handlers test Editable() themselves.
  for (TOrvidSlider* s : {hue_, sat_, lum_, blend_, balance_, bandHue_, bandSat_, bandLum_}) s->setEnabled(editable);
}

// The stored signatures are those of the last Refresh, so the comparison has to come before the
// Refresh at the end, which overwrites them.
void TColorBinding::SessionChanged(TEditChangeKind kind, const std::string& focus) {
  if (kind == TEditChangeKind::ckUndo || kind == TEditChangeKind::ckRedo) {
    // Bring the zone or band the step changed into view, unless the shown one changed itself.
    const IEditState state = path_.State();
    // With the midtones shown, undoing a change to the highlights leaves signature 1 equal and
    // finds the first difference at 2, so zone_ becomes 2. If only blend or balance changed, no
    // zone differs and the view stays.
    if (focus == kGradingFocus && ZoneSignature(state, zone_) == zoneSig_[static_cast<std::size_t>(zone_)]) {
      for (int z = 0; z < GradeZoneCount; ++z)
        if (ZoneSignature(state, static_cast<TGradeZone>(z)) != zoneSig_[static_cast<std::size_t>(z)]) {
          zone_ = static_cast<TGradeZone>(z);
          break;
        }
    } else if (focus == kMixerFocus && BandSignature(state, band_) == bandSig_[static_cast<std::size_t>(band_)]) {
      for (int b = 0; b < MixerBandCount; ++b)
        if (BandSignature(state, static_cast<TMixerBand>(b)) != bandSig_[static_cast<std::size_t>(b)]) {
          band_ = static_cast<TMixerBand>(b);
          break;
        }
    }
  }
  Refresh();
}

// Changes what is shown, not the photo's settings, so it works without an editable session.
void TColorBinding::ZonePick(int index) {
  if (index < 0 || index >= GradeZoneCount) return;
  zone_ = static_cast<TGradeZone>(index);
  Refresh();
}

void TColorBinding::BandPick(int index) {
  if (index < 0 || index >= MixerBandCount) return;
  band_ = static_cast<TMixerBand>(index);
  Refresh();
}

// The single wheel's tag of 100 stands for the current zone; a wide wheel's tag is its zone.
TGradeZone TColorBinding::WheelZone(const TColorWheel* wheel) const {
  return wheel->Tag < kSingleWheelTag ? static_cast<TGradeZone>(std::clamp(wheel->Tag, 0, GradeZoneCount - 1)) : zone_;
}

void TColorBinding::WheelBeginDrag(TColorWheel* wheel) {
  if (!path_.Editable()) return;
  // The zone is fixed for the length of the drag, so the edits and their label stay with it even
  // if zone_ changes meanwhile.
  dragZone_ = zone_ = WheelZone(wheel);
  path_.BeginDrag(kGradeLabel, ZoneCaption(dragZone_), kGradingFocus);
  zones_->SetSelected(static_cast<int>(zone_));
  wideZones_->SetSelected(static_cast<int>(zone_));
}

// Hue and saturation go out in one Apply, as one movement of the wheel changes both. Changes
// outside a drag are dropped, which covers the values that Refresh sets.
void TColorBinding::WheelChange(TColorWheel* wheel) {
  if (!path_.Dragging()) return;
  const std::string scope = Scope();
  path_.Apply(kGradeLabel, {ZoneCaption(dragZone_)},
              {ParamValueChange(ParamKey(scope, GradeKey(dragZone_, "Hue")), wheel->Hue(),
                                KeyRow(GradeKey(dragZone_, "Hue")).Default),
               ParamValueChange(ParamKey(scope, GradeKey(dragZone_, "Sat")), wheel->Sat(),
                                KeyRow(GradeKey(dragZone_, "Sat")).Default)},
              kGradingFocus, {});
}

// An EndDrag that returns false ends here, without a refresh or a notice to the listeners.
void TColorBinding::WheelEndDrag() {
  if (path_.EndDrag(ZoneCaption(dragZone_))) DragEnded();
}

// Refresh comes first, so the wheels it skipped during the drag match the state before the
// listeners are told.
void TColorBinding::DragEnded() {
  Refresh();
  if (OnEdited) OnEdited();
  if (OnLookChanged) OnLookChanged();
}

// Resolves a tag to key, default and label at the moment of the call, so the same slider edits
// another zone, band or scope as soon as the current one changes.
TColorBinding::TSliderParam TColorBinding::SliderParam(int tag) const {
  const std::string scope = Scope();
  auto param = [&](const std::string& name, std::string label) {
    return TSliderParam{ParamKey(scope, name), KeyRow(name).Default, std::move(label)};
  };
  auto zoneParam = [&](TGradeZone zone, const char* component, const char* labelKey) {
    return param(GradeKey(zone, component), ZoneCaption(zone) + " " + LocText(labelKey));
  };
  auto bandParam = [&](const char* component, const char* labelKey) {
    return param(MixerKey(band_, component), BandCaption(band_) + " " + LocText(labelKey));
  };
  switch (tag) {
    case 0: return zoneParam(zone_, "Hue", "develop.param.gradeHue");
    case 1: return zoneParam(zone_, "Sat", "develop.param.gradeSat");
    case 2: return zoneParam(zone_, "Lum", "develop.param.gradeLum");
    case 3: return param("gradeBlend", LocText("develop.param.gradeBlend"));
    case 4: return param("gradeBalance", LocText("develop.param.gradeBalance"));
    case kBandTagBase: return bandParam("Hue", "develop.param.gradeHue");
    case kBandTagBase + 1: return bandParam("Sat", "develop.param.gradeSat");
    case kBandTagBase + 2: return bandParam("Lum", "develop.param.gradeLum");
    default: break;
  }
  // The remaining tags belong to the wide view: 22 - 20 = 2 is the third zone. The clamp keeps an
  // unexpected tag inside the zones.
  const int z = std::clamp(tag - kWideLumTagBase, 0, GradeZoneCount - 1);
  return zoneParam(static_cast<TGradeZone>(z), "Lum", "develop.param.gradeLum");
}

std::string TColorBinding::SliderArgument(const TOrvidSlider& slider) const {
  return SliderParam(slider.Tag).Label + " " + SliderValueText(slider);
}

namespace {
bool IsMixerTag(int tag) { return tag >= kBandTagBase && tag < kBandTagBase + 3; }
}  // namespace

void TColorBinding::SliderBeginDrag(TOrvidSlider* slider) {
  if (!path_.Editable()) return;
  const int tag = slider->Tag;
  path_.BeginDrag(IsMixerTag(tag) ? kMixerLabel : kGradeLabel, SliderArgument(*slider),
                  IsMixerTag(tag) ? kMixerFocus : kGradingFocus);
}

// Unlike the wheels, a slider may report a change without a drag, so Dragging() is not required.
// The test of Updating() stops values set by Refresh from coming back as edits.
void TColorBinding::SliderChange(TOrvidSlider* slider) {
  if (path_.Updating() || !path_.Editable()) return;
  const int tag = slider->Tag;
  const TSliderParam p = SliderParam(tag);
  path_.ChangeNumber(p.Key, slider->Value(), p.Default, IsMixerTag(tag) ? kMixerLabel : kGradeLabel,
                     SliderArgument(*slider), IsMixerTag(tag) ? kMixerFocus : kGradingFocus);
}

void TColorBinding::SliderEndDrag(TOrvidSlider* slider) {
  if (path_.EndDrag(SliderArgument(*slider))) DragEnded();
}

// Deletes the zone's keys instead of writing defaults, and just those present, so an untouched
// zone makes no edit. Editable() has to imply a state, because it is used without a test.
void TColorBinding::ResetZone(TGradeZone zone) {
  if (!path_.Editable()) {
    Refresh();
    return;
  }
  const IEditState state = path_.State();
  const std::string scope = Scope();
  std::vector<TEditChange> changes;
  for (const char* c : kComponents) {
    const std::string key = ParamKey(scope, GradeKey(zone, c));
    if (state->Has(key)) changes.push_back(TEditChange::Delete(key));
  }
  // When nothing was applied, Refresh is called by hand: the wheel's reset has already moved
  // zone_, and the display has to follow.
  if (changes.empty() || !path_.Apply("develop.edit.gradeReset", {ZoneCaption(zone)}, changes, kGradingFocus, {}))
    Refresh();
}

// Works like ResetZone for the current band, but needs no Refresh when nothing is deleted, as
// band_ does not move.
void TColorBinding::ResetBand() {
  if (!path_.Editable()) return;
  const IEditState state = path_.State();
  const std::string scope = Scope();
  std::vector<TEditChange> changes;
  for (const char* c : kComponents) {
    const std::string key = ParamKey(scope, MixerKey(band_, c));
    if (state->Has(key)) changes.push_back(TEditChange::Delete(key));
  }
  if (!changes.empty()) path_.Apply("develop.edit.mixerReset", {BandCaption(band_)}, changes, kMixerFocus, {});
}

// Switching on writes the minimum saturation to every band; switching off deletes those keys, so
// the bands go to their defaults and not to the values they had before. Both directions are a
// single Apply.
void TColorBinding::ToggleMono() {
  if (!path_.Editable()) return;
  const IEditState state = path_.State();
  const std::string scope = Scope();
  const bool mono = Mono(state);
  std::vector<TEditChange> changes;
  for (int b = 0; b < MixerBandCount; ++b) {
    const auto band = static_cast<TMixerBand>(b);
    const std::string key = ParamKey(scope, MixerKey(band, "Sat"));
    if (!mono)
      changes.push_back(TEditChange::Number(key, BandSatRow(band).Min));
    else if (state->Has(key))
      changes.push_back(TEditChange::Delete(key));
  }
  if (!changes.empty()) path_.Apply("develop.edit.mono", {}, changes, kMixerFocus, {});
}

// Any id other than the mixer's is treated as grading; BuildControls connects just these two.
void TColorBinding::SectionReset(const std::string& sectionId) {
  if (!panel_) return;
  const std::string scope = Scope();
  std::vector<std::string> keys;
  if (sectionId == kMixer) {
    for (int b = 0; b < MixerBandCount; ++b)
      for (const char* c : kComponents) keys.push_back(ParamKey(scope, MixerKey(static_cast<TMixerBand>(b), c)));
  } else {
    for (int z = 0; z < GradeZoneCount; ++z)
      for (const char* c : kComponents) keys.push_back(ParamKey(scope, GradeKey(static_cast<TGradeZone>(z), c)));
    keys.push_back(ParamKey(scope, "gradeBlend"));
    keys.push_back(ParamKey(scope, "gradeBalance"));
  }
  const TDevelopSectionDef* def = FindDevelopSection(TDevelopTab::dtColor, sectionId);
  // The focus text equals kGradingFocus or kMixerFocus, which is what SessionChanged looks for
  // when a reset is undone. Without a section definition the id serves as the title.
  path_.ResetKeys(keys, def != nullptr ? LocText(def->TitleKey) : sectionId, "color/" + sectionId);
}

// Swaps the four wheels with the single wheel and its sliders; blend and balance are shown in both
// views. Their margins are set before Relayout, so the layout works with the new widths.
void TColorBinding::ExpandedChanged() {
  if (!panel_) return;
  const bool expanded = panel_->Expanded();
  wide_->setVisible(expanded);
  for (QWidget* w : std::initializer_list<QWidget*>{zones_, wheel_, hue_, sat_, lum_}) w->setVisible(!expanded);
  expand_->SetSelected(0, expanded);
  FitBlendWidths();
  panel_->Section(TDevelopTab::dtColor, kGrading)->Relayout();
}

void TColorBinding::FitBlendWidths() {
  if (!panel_) return;
  // 536 wide in the wide view and 276 otherwise, or the column's width where that is less (its
  // scroll bar takes a little): what the dock leaves over goes to the right margin.
  const double width = panel_->Expanded() ? kWideWidth : kNarrowWidth;
  for (TOrvidSlider* s : {blend_, balance_}) {
    TDockLayout* dock = TDockLayout::Of(s->parentWidget());
    if (dock == nullptr) continue;
    QMarginsF margins = dock->MarginsOf(s);
    // With a parent 560 wide the column is 536. The narrow view then gets a right margin of 12 +
    // 536 - 276 = 272 and the wide one 12. A column of 520 in the wide view also gives 12, as max
    // stops the difference from going negative.
    const double column = s->parentWidget()->width() - 2 * kSideRoom;
    margins.setRight(kSideRoom + std::max(0.0, column - width));
    dock->SetMargins(s, margins);
  }
}

}  // namespace orvid
