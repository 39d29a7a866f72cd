/*
 * Looks a section up by scanning the table, matching tab and id together.
 */
#include "core/UDevelopTypes.h"

namespace orvid {

const TDevelopSectionDef* FindDevelopSection(TDevelopTab tab, std::string_view id) {
  for (const TDevelopSectionDef& s : kDevelopSections)
    if (s.Tab == tab && s.Id == id) return &s;
  return nullptr;
}

}  // namespace orvid
