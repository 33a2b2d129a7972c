// StepReport: what a firmware engine tells the programming sequence beyond
// its result code, for the run's record: whether the loader declined the
// download (the run may go on, but nothing was written) and the SHA-256 of
// exactly the bytes the transfer sent. The sequence (RunStep) hands one to
// the engine of every step it begins and reads it when the engine returns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "update/flash_write_window.h"

struct StepReport {
  // The loader declined the download (its Image Store question was answered
  // "n"): nothing of the component was written.
  bool declined = false;
  // Lower-case hex SHA-256 of the bytes sent, set once the transfer went out
  // whole: a raw file's copy as streamed, the loader image after the splice,
  // an image's record lines exactly as written to the port, in the order
  // written (header, data, count and termination records of every block),
  // so the digest covers addresses and framing. Empty otherwise.
  std::string sha256;
  // Bytes of the copy the engine took to send, once it took one: the raw
  // file as read, the loader image as read (before the splice), the image
  // file as read. Unset when the step ended before it read its file; the
  // run's record then keeps the file's size as the step began.
  std::optional<uint64_t> bytes;
  // The special block (serial number and the scanner's own data) the loader
  // engine read to keep across its update; empty when none was read.
  std::vector<uint8_t> specialBlock;
  // The logic device's engine hands the flash-write window of its transfer
  // on: the scanner writes its new logic and restarts, and the write is over
  // only once the sequence has found it again.
  std::unique_ptr<FlashWriteWindow> restartWindow;
};
