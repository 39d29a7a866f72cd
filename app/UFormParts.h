#pragma once
#include <cstdint>

class QLabel;
class QPushButton;
class QWidget;

namespace orvid {

// The pieces that the windows built in code are made of, named as their components are named.

// A plain container of the given size, with a solid fill when one is given.
QWidget* MakePanel(QWidget* parent, const char* name, double width, double height, std::uint32_t fill = 0);
// A label that shows outside text: never guessed rich text.
QLabel* MakeLabel(QWidget* parent, const char* name);
// Such a label on one line, whose text ends in "…" where it does not fit and then shows whole as
// its tip: a long message is never cut off mid-word with nothing to say so. Its text() stays whole.
QLabel* MakeLineLabel(QWidget* parent, const char* name);
// A button that never takes the focus; a narrow one has no padding.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, double w, double h);

}  // namespace orvid
