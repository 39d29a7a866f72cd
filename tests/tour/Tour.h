#pragma once
#include <string>

namespace orvid::tour {

// The run's home folder (XDG_DATA_HOME) and X display, set once by the tour's main.
void SetTourHome(const std::string& home, const std::string& display);
// Takes down whatever the steps left open, before the application goes.
void EndTour();

}  // namespace orvid::tour
