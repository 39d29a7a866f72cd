#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvid::fuzz {

// A private folder of this fuzzing process for readers that take file names.
const std::string& WorkFolder();
// Writes the input to a file of the work folder and returns its path.
std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size);

}  // namespace orvid::fuzz
