#pragma once
#include <string>

namespace orvid {

// Asks the desktop to open a web page in the user's browser. Only "http://" and "https://"
// addresses (any letter case) that parse as a URL with a host are passed on, as one argument to
// the desktop's opener and never through a shell; anything else returns false and starts nothing.
bool OpenWebLink(const std::string& text);

}  // namespace orvid
