/*
 * Streams firmware bytes to the scanner in blocks through WriteTransferBlock, refreshing the
 * port's status line and a 0..1000 progress bar after each block. SendFile takes the raw file
 * whole with TakeFileToSend, hands that copy to SendFileCopy and hashes the same bytes only once
 * sending succeeded. SendLoaderImage streams an image already in memory and releases it on every
 * exit. ShowReadFault turns a reader's fault into an error box and its status.
 */
#include "update/file_send.h"

#include <algorithm>
#include <cstdio>

#include "firmware/sha256.h"
#include "firmware/transfer_rate.h"
#include "link/port_session.h"
#include "link/run_reporter.h"
#include "link/line_watch.h"
#include "platform/message_box.h"
#include "platform/time.h"
#include "platform/format.h"

namespace {

// Percentage and progress position of done out of total; an empty total
// counts as complete so that nothing divides by zero.
long Percent(uint64_t done, uint64_t total) {
  // Example: 50 of 200 gives 25; a total of 0 gives 100.
  return total == 0 ? 100L : static_cast<long>(done * 100 / total);
}
int ProgressPos(uint64_t done, uint64_t total) {
  // Example: 50 of 200 gives position 250 on the 0..1000 bar.
  return total == 0 ? 1000 : static_cast<int>(done * 1000 / total);
}

}  // namespace

UpdateStatus ShowReadFault(RunReporter& reporter, const ReadFault& fault) {
  if (!fault.text.empty()) reporter.ShowError(fault.text);
  return fault.status;
}

UpdateStatus SendFileCopy(PortSession& session, RunReporter& reporter, const FileBuffer& copy, const char* label) {
  const uint64_t fileSize = copy.size;
  reporter.SetProgressRange(0, 1000);
  reporter.SetProgressPos(0);
  uint64_t total = 0;
  BlockRate rate;
  while (total < fileSize) {
    // The abort request is checked only between blocks, so a block already written stays written.
    if (session.m_bAbort) return UPD_ABORTED;
    // With 250 bytes and 100-byte blocks this gives 100, 100, then 50.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kFileBlockBytes, fileSize - total));
    const uint32_t start = platform::GetTickCount();
    const UpdateStatus written =
        WriteTransferBlock(session, reporter, copy.data.get() + total, static_cast<uint32_t>(n));
    if (written != UPD_OK) return written;
    // Unsigned subtraction keeps the elapsed time right across a wrap of the tick counter.
    const uint32_t elapsed = platform::GetTickCount() - start;

    total += n;
    const uint32_t shown = rate.Add(static_cast<uint32_t>(n), elapsed);
    reporter.ShowStatus(Format("%s %dKB %ld bytes/sec %ld%%", label,
                             static_cast<int>(fileSize / 1024), static_cast<long>(shown),
                             Percent(total, fileSize)));
    reporter.SetProgressPos(ProgressPos(total, fileSize));
  }
  // Checked again so that a stop requested during the last block still reports UPD_ABORTED.
  return session.m_bAbort ? UPD_ABORTED : UPD_OK;
}

UpdateStatus SendFile(PortSession& session, RunReporter& reporter, const std::string& path, const char* label,
                      std::string* sha256, std::optional<uint64_t>* taken) {
  // The file is taken whole before anything is sent: the scanner gets
  // exactly the bytes read, whatever happens to the file meanwhile.
  FileBuffer copy;
  UpdateStatus result = ShowReadFault(reporter, TakeFileToSend(path, copy, &session.m_bAbort));
  if (result != UPD_OK) return result;
  // Set before sending, so the size is kept even when the sending fails.
  if (taken != nullptr) *taken = copy.size;
  result = SendFileCopy(session, reporter, copy, label);
  // The digest comes from the copy that was sent, never from the file on disk.
  if (result == UPD_OK && sha256 != nullptr) *sha256 = Sha256Hex(copy.data.get(), copy.size);
  return result;
}


UpdateStatus SendLoaderImage(PortSession& session, RunReporter& reporter, FileBuffer& image) {
  // The image is released however the sending ends.
  struct Releaser {
    FileBuffer& image;
    ~Releaser() { image.Release(); }
  } releaser{image};

  reporter.SetProgressRange(0, 1000);
  reporter.SetProgressPos(0);
  // A null buffer counts as empty: the loop is skipped, so the divisions by length never see zero.
  const uint64_t length = image.data ? image.size : 0;
  uint64_t sent = 0;
  BlockRate rate;
  while (sent < length) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kFileBlockBytes, length - sent));
    const uint32_t start = platform::GetTickCount();
    const UpdateStatus written = WriteTransferBlock(session, reporter, image.data.get() + sent, n);
    if (written != UPD_OK) return written;
    const uint32_t elapsed = platform::GetTickCount() - start;
    sent += n;
    const uint32_t shown = rate.Add(n, elapsed);
    reporter.ShowStatus(Format("%s %ld bytes %ld bytes/sec %ld%%", "LDR",
                             static_cast<long>(length), static_cast<long>(shown),
                             static_cast<long>(sent * 100 / length)));
    reporter.SetProgressPos(static_cast<int>(sent * 1000 / length));
  }
  return UPD_OK;
}
