// The value of one hexadecimal digit, and of a pair of them as a byte, in an
// S-record or a loader's dump text. The one decoder of the firmware readers,
// the image sender, the memory dump and the pre-flight check, so that all of
// them accept exactly the same digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// 0..15, or -1 when c is not a hexadecimal digit (either case).
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

namespace hexdetail {
// Every character's digit value, so that a reader of a hundred thousand
// records pays one look-up per digit.
inline constexpr std::array<int8_t, 256> kValue = [] {
  std::array<int8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = static_cast<int8_t>(HexDigit(static_cast<char>(c)));
  return table;
}();
}  // namespace hexdetail

// The byte of the digit pair at text[at] (high digit first); -1 when either
// is not a hexadecimal digit. text must hold both characters.
inline int HexByte(const char* text, size_t at) {
  const int high = hexdetail::kValue[static_cast<unsigned char>(text[at])];
  const int low = hexdetail::kValue[static_cast<unsigned char>(text[at + 1])];
  return (high | low) < 0 ? -1 : high * 16 + low;
}
