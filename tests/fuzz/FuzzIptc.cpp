/*
 * Runs the IPTC and ICC header decoders over the same arbitrary bytes, with one section taking the
 * output of each call.
 */
#include <cstddef>
#include <cstdint>

#include "decode/UIptcIcc.h"
#include "decode/UMetadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvid::TMetaSection section(orvid::mkIptc, "IPTC");
  orvid::DecodeIptc({data, size}, section);
  const auto iptc = orvid::FindPhotoshopIptc({data, size});
  // Decodes whatever block the Photoshop search returned.
  orvid::DecodeIptc(iptc, section);
  orvid::DecodeIccHeader({data, size}, section);
  return 0;
}
