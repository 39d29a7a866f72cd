#pragma once
#include <string>

namespace orvid {

// Gives the application its look: the Fusion style with the dark palette, the one font of the
// user interface (DejaVu Sans) and the style sheet embedded as "style/<name>.qss". Raises
// EOrvidError "Style resource "<name>" not found in the executable" when it is missing.
void ApplyStyleResource(const std::string& name);
// The program's own style, "OrvidStyle".
void ApplyEmbeddedStyle();

}  // namespace orvid
