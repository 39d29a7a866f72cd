#pragma once
#include <cstdint>

class QLabel;
class QWidget;

namespace orvid {

// A label of the develop column with its own font size (pixels), colour and weight, whatever
// the style sheet says; word wrap on, and the mouse goes through it.
QLabel* MakeCaptionLabel(QWidget* parent, double size, std::uint32_t colour, bool bold);

}  // namespace orvid
