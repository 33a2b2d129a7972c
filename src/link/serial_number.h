// SerialNumberText: the scanner's serial number as a person reads it, taken
// from its special block (the 64 bytes of the scanner's own data that the
// loader's memory dump shows). The block begins with the serial as text,
// ended by a byte that is not printable; what follows is the scanner's
// other data. The run names its scanner with it (panel, summary), the
// report its serials.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The printable text the block begins with, blanks at its end dropped; empty
// when the block does not begin with a printable character (an erased
// block reads 0xFF).
std::string SerialNumberText(const uint8_t* block, size_t size);
inline std::string SerialNumberText(const std::vector<uint8_t>& block) {
  return SerialNumberText(block.data(), block.size());
}
