#include "panels/UDevelopLabels.h"

#include <QLabel>
#include <cmath>

#include "controls/foundation/UTextMeasure.h"

namespace orvid {

QLabel* MakeCaptionLabel(QWidget* parent, double size, std::uint32_t colour, bool bold) {
  auto* label = new QLabel(parent);
  // The style sheet's font and colour would win over setFont: the label gets its own rule.
  label->setStyleSheet(QStringLiteral("QLabel { background: transparent; color: #%1; font-family: \"%2\"; "
                                      "font-size: %3px; font-weight: %4; }")
                           .arg(colour & 0xFFFFFFu, 6, 16, QLatin1Char('0'))
                           .arg(QString::fromLatin1(kUiFontFamily))
                           .arg(static_cast<int>(std::lround(size)))
                           .arg(bold ? QStringLiteral("bold") : QStringLiteral("normal")));
  label->setFont(UiFont(size, bold));
  label->setWordWrap(true);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace orvid
