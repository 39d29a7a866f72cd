#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/UMarkTypes.h"
#include "core/UPhotoMarks.h"

namespace orvid {

// The ".xmp" sidecar that other photo programs share: only the rating (-1 for a rejected photo),
// the colour label and the subject tags are read and written here; everything else an existing
// file holds inside its x:xmpmeta element survives a write.

// Namespace names; nodes are matched by namespace, never by the prefix a file happens to use.
inline constexpr std::string_view XmpMetaNs = "adobe:ns:meta/";
inline constexpr std::string_view RdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view XmpBasicNs = "http://ns.adobe.com/xap/1.0/";
inline constexpr std::string_view DcNs = "http://purl.org/dc/elements/1.1/";

// Packet id written in the xpacket begin instruction.
inline constexpr std::string_view XmpPacketId = "W5M0MpCehiHzreSzNTczkc9d";

// Files larger than this are not taken as sidecars.
inline constexpr std::uint64_t MaxXmpFileBytes = UINT64_C(64) << 20;
// Deeper element nesting than this is not an XMP packet.
inline constexpr int MaxXmpDepth = 256;

// What a sidecar holds.
struct TXmpMarks {
  bool HasRating = false;
  std::int32_t Rating = 0;  // -1 (rejected) to 5
  bool HasLabel = false;
  TMarkColor Color = mcNone;  // an unknown label is mcNone, which clears the colour when merged
  bool HasTags = false;       // a subject was found, even an empty one
  std::vector<std::string> Tags;
};

// The photo's path (the path part of the id) with its extension replaced by ".xmp"; virtual
// copies, and photos that differ only in their extension, share it.
std::string XmpPath(std::string_view id);

// 1 when the file is an XMP packet (x:xmpmeta holding rdf:RDF), 0 otherwise (missing, unreadable,
// not well-formed XML, a document type declaration, another root, no rdf:RDF). Never raises.
std::int32_t ReadXmpMarks(const std::string& path, TXmpMarks& marks);

// 1 when written or when there was nothing to write (no file and nothing to say); 0 when an
// existing file is not a readable XMP packet, which is then left untouched. Raises EFileError
// when the final write fails.
std::int32_t WriteXmpMarks(const std::string& path, const TPhotoMarks& marks);

// The label mappings: five colours have a label, the others none (empty text); reading also
// knows "Orange" and "White" and takes any other text as mcNone. "Blue" is mcAzure.
std::string_view XmpLabel(TMarkColor color);
TMarkColor ParseXmpLabel(std::string_view text);

}  // namespace orvid
