#pragma once
#include <cstdint>
#include <string>

namespace orvid {

// Whether the picture data a TIFF-structured RAW file (DNG, CR2, NEF, ARW, ORF, RW2, ...) declares
// can cover its picture: the largest image directory must list as many strips or tiles as its size
// needs, an uncompressed one enough bytes, and no image directory may place data past the end of
// the file. A damaged or cut file otherwise decodes to a black picture without an error. Files of
// another structure, and structures this reading does not understand, pass: the decode then judges
// them. Read through the bounds-checked directory walker; never raises.
bool RawDataCovered(const std::string& path, std::string* why = nullptr);

}  // namespace orvid
