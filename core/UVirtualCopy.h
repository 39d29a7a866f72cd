#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvid {

// A photo id names a photo by the full path of its file; virtual copy N (2..3999) of it is that
// path, "|" and N. Copy 1 is the photo itself and never appears in an id. A copy exists exactly as
// long as its sidecar (photo file name + ".vN.dop") exists beside the photo.
//
// "|" is a legal character in file and folder names here, so only a final "|" followed by decimal
// digits alone marks a copy: "/a|b/IMG.CR2" is a plain photo path. Photo file names end in a photo
// extension, so they never end in "|digits" themselves.

bool IsVirtualKey(std::string_view id);
// The path part: the whole id unless it ends in "|digits".
std::string KeyPath(std::string_view id);
// The folder of the id's photo file, without a trailing separator (the root stays "/").
std::string PhotoFolderOf(std::string_view id);
// The copy number; 1 for a plain photo and for a number part of 0 or one that does not fit.
std::int32_t KeyCopy(std::string_view id);
std::string MakeKey(std::string_view id, std::int32_t n);
std::string CopyDopPath(std::string_view id, std::int32_t n);

// Recognises the name (without folder) of a copy sidecar, e.g. "IMG_0001.CR2.v7.dop".
bool ParseCopyDop(std::string_view fileName, std::string& photoFileName, std::int32_t& n);

// The copy numbers that exist for the id's photo, ascending.
std::vector<std::int32_t> ListCopies(std::string_view id);
// Number for a new copy: the highest existing one + 1, at least 2 (the caller refuses 4000 and above).
std::int32_t NextCopy(std::string_view id);
std::vector<std::string> CopyKeys(std::string_view id);

// 1..3999 in the standard subtractive form; empty outside that range.
std::string RomanNumeral(std::int32_t n);
// "IMG_0001.CR2", or for a copy "IMG_0001.CR2 (II)".
std::string CopyDisplayName(std::string_view id);
// "IMG_0001", or for a copy "IMG_0001-II"; names exported files.
std::string CopyFileBaseName(std::string_view id);

// The ids that are not virtual copies, in their order.
std::vector<std::string> OriginalsOnly(const std::vector<std::string>& ids);

// The sorted photo paths with the ids of their copies inserted after each photo, in number order.
// `files` are the full paths of the folder's files; copy sidecars without their photo are ignored.
std::vector<std::string> ExpandWithCopies(const std::vector<std::string>& photos,
                                          const std::vector<std::string>& files);

}  // namespace orvid
