/*
 * Copies from the block's start up to the first byte outside 0x20 to 0x7E, then drops trailing
 * spaces.
 */
#include "link/serial_number.h"

std::string SerialNumberText(const uint8_t* block, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && block[i] >= 0x20 && block[i] < 0x7F; ++i) {
    text += static_cast<char>(block[i]);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}
