/*
 * Sets the look of the whole application in layers: base style, palette, font family and then the
 * style sheet, which refines the others. A QApplication must exist before either function is
 * called.
 */
#include "controls/foundation/UAppStyle.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>

#include "controls/foundation/UTextMeasure.h"
#include "core/UErrors.h"
#include "core/UFormat.h"
#include "core/UResources.h"

namespace orvid {
namespace {

QPalette DarkPalette() {
  QPalette p;
  const QColor window(0x26, 0x27, 0x2a), base(0x1d, 0x1e, 0x21), text(0xd9, 0xdb, 0xde), accent(0xe0, 0x8a, 0x3c);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(0x33, 0x35, 0x39));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Highlight, accent);
  p.setColor(QPalette::HighlightedText, QColor(0x14, 0x14, 0x14));
  p.setColor(QPalette::PlaceholderText, QColor(0x80, 0x83, 0x88));
  // Setting a colour without a group fills all groups, so these disabled shades have to follow the
  // general ones or they would be overwritten.
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6a, 0x6d, 0x72));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6a, 0x6d, 0x72));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6a, 0x6d, 0x72));
  return p;
}

}  // namespace

void ApplyStyleResource(const std::string& name) {
  const auto sheet = FindResource("style/" + name + ".qss");
  // Raised before anything is applied, so a missing sheet leaves the current look untouched.
  if (!sheet) throw EOrvidError(Fmt("Style resource \"%s\" not found in the executable", name));
  // create gives null for a style Qt does not have, and the current one then stays. QApplication
  // takes ownership of the style.
  if (QStyle* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
  QApplication::setPalette(DarkPalette());
  // The sheet sets sizes; the family is the one font everywhere, the painted controls' too.
  QFont font = QApplication::font();
  // Starting from the application's font changes the family alone and keeps its size and weight.
  font.setFamily(QString::fromLatin1(kUiFontFamily));
  QApplication::setFont(font);
  // The length is passed explicitly, so the resource needs no terminating zero.
  qApp->setStyleSheet(QString::fromUtf8(sheet->data(), static_cast<qsizetype>(sheet->size())));
}

void ApplyEmbeddedStyle() { ApplyStyleResource("OrvidStyle"); }

}  // namespace orvid
