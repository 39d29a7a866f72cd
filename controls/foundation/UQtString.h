#pragma once
#include <QString>
#include <string>
#include <string_view>

namespace orvid {

// The program keeps its texts as UTF-8 std::string; Qt wants QString. These two cross over.
inline QString QStr(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string StdStr(const QString& text) { return text.toStdString(); }

}  // namespace orvid
