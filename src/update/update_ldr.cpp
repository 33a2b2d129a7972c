// UpdateLDR: replaces the scanner's boot loader, the last step of a run. On
// QZ600 and MV2 scanners it first reads the scanner's special block and
// splices it into the new loader image, so the scanner keeps its serial
// number and own data.
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/file_access.h"
#include "firmware/loader_image.h"
#include "firmware/sha256.h"
#include "link/port_session.h"
#include "link/run_reporter.h"
#include "link/line_watch.h"
#include "link/response.h"
#include "station/scanner_family.h"
#include "platform/message_box.h"
#include "update/engine_frame.h"
#include "update/engines.h"
#include "update/file_send.h"

namespace {
constexpr MenuPrompt kLoaderReceive{"a", 1000, Expect{.success = {"Special", "receive"}}};
constexpr uint32_t kFlashWriteMs = 30000;

// A QZ500 loader image has no place for the block.
bool PreservesBlock(const RunSettings& run) {
  return run.preserveSerialNumber && FamilyRow(run.family).loaderKeepsSpecialBlock;
}
}  // namespace

UpdateStatus UpdateLDR(PortSession& session, RunReporter& reporter, const RunSettings& run, StepReport& report) {
  const bool preserve = PreservesBlock(run);
  // The block is read again here, not taken from the run's start: what is
  // spliced must be what the scanner holds as its loader is replaced.
  std::vector<uint8_t> block;
  if (preserve) {
    UpdateStatus result = ReadSpecialBlock(session, reporter, run, block);
    if (result != UPD_OK) return result;
    report.specialBlock = block;
  }

  UpdateStatus result = EngineLinkCheck(session, reporter);
  if (result != UPD_OK) return result;

  result = EngineMenuStep(session, reporter, kLoaderReceive, false);
  // A key that could not be typed has had its box already.
  if (result == UPD_ABORTED || result == UPD_LINK_DOWN || result == UPD_TIMEOUT ||
      result == UPD_LINE_NOT_QUIET) {
    return result;
  }
  if (result != UPD_OK) {
    reporter.ShowError("Loader Update: Wait timeout");
    return result;
  }

  const std::string& path = run.ldrFile;
  if (preserve) {
    FileBuffer image;
    result = ShowReadFault(reporter, ReadWholeFile(path, image, &session.m_bAbort));
    if (result == UPD_ABORTED) return result;
    if (result != UPD_OK) {
      reporter.ShowError("Loader Update: Read file failed");
      return result;
    }
    // The file as read; what is sent is this copy with the block spliced in.
    report.bytes = image.size;
    result = ShowReadFault(reporter, InsertSpecialBlock(run.family, image, block.data(), block.size()));
    if (result != UPD_OK) {
      reporter.ShowError(kLoaderSpliceFailedText);
      return result;
    }
    // The image as sent, special block included; the sending releases it.
    const std::string digest = Sha256Hex(image.data.get(), image.size);
    session.m_bRxActive = false;
    WatchForBanner(session, true);
    reporter.ShowPhase(RunPhase::kSending);
    result = SendLoaderImage(session, reporter, image);
    if (result == UPD_OK) report.sha256 = digest;
  } else {
    result = EngineStreamStep(session, reporter, path, "LDR", &report);
  }
  if (result != UPD_OK) {
    // A line fault is reported by the programming sequence.
    if (result != UPD_LINK_DOWN) reporter.ShowError("Loader Update: Send failed");
    return result;
  }

  FlashWriteWindow window(reporter);
  result = EngineEndByte(session, reporter, window);
  if (result == UPD_OK) {
    result = EngineAwaitCompletion(session, window, kFlashWriteMs, "Write flash complete");
    if (result == UPD_OK) {
      reporter.SetProgressPos(0);
      reporter.ShowStatus("LDR Done");
    } else if (result != UPD_LINK_DOWN) {
      reporter.ShowError("LDR update failed");
    }
  }
  return result;
}

UpdateStatus UpdateLDR(PortSession& session, RunReporter& reporter, const RunSettings& run) {
  StepReport report;
  return UpdateLDR(session, reporter, run, report);
}
