// The export dialog's preview: the thumbnail with the watermark, or the gamut warning.
#include <QLabel>
#include <QLocale>
#include <algorithm>
#include <cmath>

#include "controls/USwitch.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UQtString.h"
#include "core/ULocalizer.h"
#include "export/UExportRender.h"
#include "export/UWatermark.h"
#include "export/ui/UFormExport.h"
#include "export/ui/UWatermarkFmx.h"

namespace orvid {

namespace {
// Indexed directly by the TOutputSpace value in GamutLine, so the order here has to follow the
// enum; a new space needs its key at the matching place.
const char* const kSpaceNames[4] = {"export.space.srgb", "export.space.p3", "export.space.adobe",
                                    "export.space.prophoto"};
}  // namespace

// The share is rounded to one decimal, so anything below 0.05 would read as 0 and gets the "none"
// text instead; 0.05 itself rounds up to 0.1.
std::string TFormExport::GamutLine(double percent, TOutputSpace space) {
  const std::string name = LocText(kSpaceNames[space]);
  if (percent < 0.05) return LocFormat("export.gamutNone", name);
  // "0.#": one decimal at most.
  const double r = std::round(percent * 10) / 10;
  // A rounded share that is whole drops its decimal: 12.04 becomes 12.0 and shows as 12, while
  // 12.34 shows as 12.3 with the decimal sign of the default locale.
  std::string share = std::fabs(r - std::round(r)) < 1e-9 ? std::to_string(std::llround(r))
                                                          : StdStr(QLocale().toString(r, 'f', 1));
  return LocFormat("export.gamutPercent", share, name);
}

// An unchanged text returns early, so the frequent calls from UpdatePreview cost no measuring or
// layout. The note is at least 32 pixels high, and its y comes from the "order" property rather
// than its present position.
void TFormExport::SetPreviewNote(const std::string& text) {
  const QString q = QStr(text);
  if (FPreviewNote->text() == q) return;
  FPreviewNote->setText(q);
  const double h = std::max(32.0, std::max(MeasureTextHeight(q, 300, FPreviewNote->font()),
                                           static_cast<double>(FPreviewNote->heightForWidth(300))));
  if (FPreviewNote->height() != static_cast<int>(std::ceil(h)))
    SetWidgetBounds(FPreviewNote, QRectF(0, FPreviewNote->property("order").toDouble(), FPreviewNote->width(), std::ceil(h)));
}

void TFormExport::UpdatePreview() {
  const TOutputSpace space = EffectiveOutputSpace(FSettings);
  const bool warn = FGamutWarn->IsChecked() && space != osProPhoto;
  if (!warn) {
    // Forgetting the key makes the next switch to the warning render again, since the thumbnail
    // has replaced the gamut picture by then.
    FGamutKey.clear();
    SetPreviewNote(LocText("export.previewNote"));
    if (FRequest.PreviewBgra.empty() || FRequest.PreviewWidth <= 0 || FRequest.PreviewHeight <= 0) return;
    const std::size_t w = static_cast<std::size_t>(FRequest.PreviewWidth);
    const std::size_t h = static_cast<std::size_t>(FRequest.PreviewHeight);
    // The loop below reads four bytes for each pixel without further checks, so a buffer shorter
    // than its stated size must stop here.
    if (FRequest.PreviewBgra.size() < w * h * 4) return;
    TExportBitmap picture;
    try {
      InitExportBitmap(picture, FRequest.PreviewWidth, FRequest.PreviewHeight, 8);
    } catch (const std::exception&) {
      return;
    }
    const std::uint8_t* from = FRequest.PreviewBgra.data();
    std::uint8_t* to = picture.Pixels.data();
    // Turns B G R A into R G B and drops the alpha: bytes 10 20 30 255 become 30 20 10.
    for (std::size_t i = 0; i < w * h; ++i, from += 4, to += 3) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
    }
    if (FSettings.Watermark.Enabled) ApplyWatermark(picture, FSettings.Watermark, FmxTextRasterizer());
    ShowPreviewBitmap(picture);
    return;
  }
  if (!FRequest.PreviewLinear) {
    SetPreviewNote(LocText("export.gamutNoDevelop"));
    return;
  }
  const std::string key = std::to_string(static_cast<int>(space)) + "/" + std::to_string(static_cast<int>(FSettings.Intent));
  // The render is the costly step, so it runs only when the space or the intent differs from the
  // last one rendered, not on every change in the dialog.
  if (key == FGamutKey) return;
  TExportSettings S = FSettings;
  // The renderer gets the effective space, the same one the key and the note use; the change stays
  // in the copy.
  S.Space = space;
  double percent = 0;
  TExportBitmap picture;
  try {
    picture = GamutPreview(FRequest.PreviewLinear, FRequest.PreviewState, FRequest.PreviewWhiteBalance, S, 600,
                           FRequest.CurrentPath, percent);
  } catch (const std::exception&) {
    // Nothing in the dialog raises to the user: an image the renderer refuses tells nothing.
    SetPreviewNote(LocText("export.gamutNoDevelop"));
    return;
  }
  ++FGamutRenders;
  ShowPreviewBitmap(picture);
  // Stored only after a successful render, so a failed one is tried again at the next update.
  FGamutKey = key;
  SetPreviewNote(GamutLine(percent, space));
}

void TFormExport::ShowPreviewBitmap(const TExportBitmap& picture) {
  if (picture.Width <= 0 || picture.Height <= 0) return;
  if (FPreviewBitmap.width() != picture.Width || FPreviewBitmap.height() != picture.Height)
    FPreviewBitmap = QImage(picture.Width, picture.Height, QImage::Format_RGB32);
  // A 16-bit picture shows its high bytes.
  const std::size_t step = picture.Bits == 16 ? 2 : 1, hi = step - 1;
  for (int y = 0; y < picture.Height; ++y) {
    // QImage shares its pixels between copies; scanLine detaches first, so writing here cannot
    // alter a copy held elsewhere.
    auto* row = reinterpret_cast<QRgb*>(FPreviewBitmap.scanLine(y));
    const std::uint8_t* p = picture.Row(y);
    // With 8 bits the samples are p[0], p[1], p[2] and a pixel takes 3 bytes; with 16 bits they
    // are p[1], p[3], p[5] and it takes 6.
    for (int x = 0; x < picture.Width; ++x, p += 3 * step) row[x] = qRgb(p[hi], p[step + hi], p[2 * step + hi]);
  }
  FPreview->SetImage(FPreviewBitmap);
}

}  // namespace orvid
