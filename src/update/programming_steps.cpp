// The firmware steps of one programming run, in the order the scanner needs
// them: the data images first, then the logic device and the DSP code (first
// generation) or the FPGA and UIM agent (MV2), and the boot loader last, since
// a failed loader update leaves nothing to talk to. A step runs only if its
// file is configured and every earlier step succeeded.
#include "update/programming_steps.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "firmware/file_access.h"
#include "link/port_session.h"
#include "link/run_reporter.h"
#include "link/handshake.h"
#include "link/line_watch.h"
#include "link/response.h"
#include "station/scanner_family.h"
#include "link/serial_number.h"
#include "platform/message_box.h"
#include "platform/time.h"
#include "update/engines.h"
#include "update/file_send.h"
#include "update/flash_write_window.h"
#include "firmware/read_fault.h"
#include "update/product_title.h"
#include "platform/path_text.h"

const char* ModelText(ScannerFamily family) { return FamilyRow(family).modelText; }

// The RCP image is built per family; its header tag tells which. The decoded
// header starts with the two zero bytes of the record's address, so the tags
// are searched in the whole buffer rather than as a text.
bool RcpSuitsFamily(const uint8_t* header, ScannerFamily family) {
  const ScannerFamilyRow& row = FamilyRow(family);
  if (row.family == ScannerFamily::kNone) return false;
  const auto carries = [header](const char* tag) {
    return tag != nullptr && FindBytes(header, kRcpHeaderBytes, tag) != nullptr;
  };
  if (row.rcpTag != nullptr) return carries(row.rcpTag);
  // A family without a tag of its own takes the images that carry none of
  // the others'.
  const auto families = ScannerFamilies();
  return std::none_of(families.begin(), families.end(),
                      [&](const ScannerFamilyRow& other) { return carries(other.rcpTag); });
}

std::string RcpRefusalText(ScannerFamily family) {
  char message[256];
  std::snprintf(message, sizeof message, "%s cannot update an %s scanner with this firmware.",
                kProductTitle, ModelText(family));
  return message;
}

namespace {

using Engine = UpdateStatus (*)(PortSession&, RunReporter&, const RunSettings&, StepReport&);

// The file's size as the record gives it until the engine took its copy:
// what the system says now, 0 when it cannot tell (a missing file, a
// device).
uint64_t RecordedSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(platform::PathFromText(path), error);
  return error ? 0 : static_cast<uint64_t>(size);
}

// Adds a component to the run's record (when there is one); its index there.
size_t Note(RunRecord* record, const char* component, const std::string& path,
            ComponentOutcome outcome) {
  if (record == nullptr) return 0;
  record->components.push_back(RunComponent{component, path, RecordedSize(path), outcome, {}});
  return record->components.size() - 1;
}

// What a step ends with once its line watch is disarmed: a scanner that
// restarted in the middle of it, or a device that vanished, fails it whatever
// the step made of the bytes it got; a restart is told with restartText.
UpdateStatus AfterLineWatch(PortSession& session, RunReporter& reporter, UpdateStatus result,
                            const std::string& restartText) {
  switch (CurrentLineFault(session)) {
    case kLineRestarted:
      reporter.ShowError(restartText);
      return UPD_LINK_DOWN;
    case kLineDeviceGone:
      return UPD_LINK_DOWN;
    default:
      return result;
  }
}

// Runs one engine with the line watch armed: a scanner that restarts in the
// middle of the step, or a device that vanishes, fails the step whatever the
// engine made of the bytes it got. A failed step is named in out.
UpdateStatus RunStep(Engine engine, PortSession& session, RunReporter& reporter,
                     const RunSettings& run, const char* component, const std::string& path,
                     RunRecord* record, StepsOutcome& out, StepReport& report) {
  // The step goes into the run's record as it begins, with its file's size
  // at that moment, as failed until the engine says otherwise (an exception
  // leaves it so).
  const size_t entry = Note(record, component, path, ComponentOutcome::kFailed);
  reporter.ShowPhase(RunPhase::kDialogue);
  WatchForRestart(session, true);
  UpdateStatus result = engine(session, reporter, run, report);
  WatchForRestart(session, false);
  result = AfterLineWatch(session, reporter, result,
                          std::string("Scanner restarted during ") + component + " update");
  if (result != UPD_OK) {
    // A restart the engine handed on ends here: the step failed.
    report.restartWindow.reset();
    out.failedStep = component;
  }
  if (record != nullptr) {
    RunComponent& noted = record->components[entry];
    noted.outcome = report.declined    ? ComponentOutcome::kDeclined
                    : result == UPD_OK ? ComponentOutcome::kWritten
                                       : ComponentOutcome::kFailed;
    if (noted.outcome == ComponentOutcome::kWritten) noted.sha256 = report.sha256;
    // The size of the copy the engine took; a step that ended before it read
    // its file keeps the file's size as the step began.
    if (report.bytes) noted.size = *report.bytes;
    if (!report.specialBlock.empty()) record->specialBlock = report.specialBlock;
  }
  // Declined by the loader: nothing of it was written, so the run cannot
  // be called programmed, though the sequence goes on.
  if (report.declined) out.declined.push_back(component);
  platform::Sleep(0);
  return result;
}

UpdateStatus RunStep(Engine engine, PortSession& session, RunReporter& reporter,
                     const RunSettings& run, const char* component, const std::string& path,
                     RunRecord* record, StepsOutcome& out) {
  StepReport report;
  return RunStep(engine, session, reporter, run, component, path, record, out, report);
}

// The steps of the family's sequence in order, with their files; those
// without a file are not configured.
std::vector<std::pair<const char*, const std::string*>> SequenceOf(const RunSettings& run) {
  if (FamilyRow(run.family).secondGeneration) {
    return {{"RCP", &run.rcpFile}, {"VTC", &run.vtcFile}, {"FPGA", &run.fpgaFile},
            {"UIM", &run.uimFile}, {"LDR", &run.ldrFile}};
  }
  return {{"RCP", &run.rcpFile}, {"VTC", &run.vtcFile}, {"CPLD", &run.cpldFile},
          {"DSP", &run.dspFile}, {"LDR", &run.ldrFile}};
}

// After a failed run: every configured step that never began, in order.
void NoteNotReached(const RunSettings& run, RunRecord* record) {
  if (record == nullptr) return;
  for (const auto& step : SequenceOf(run)) {
    // Plain names: a lambda cannot capture a structured binding on every
    // compiler the fuzz build uses.
    const auto& component = step.first;
    const auto& path = step.second;
    if (path->empty()) continue;
    const bool begun = std::any_of(record->components.begin(), record->components.end(),
                                   [&](const RunComponent& c) { return c.name == component; });
    if (!begun) Note(record, component, *path, ComponentOutcome::kNotReached);
  }
}

// The RCP engine reads the image once and checks its header tag against the
// family on that very copy before sending it (a refusal is its UPD_REFUSED
// with the RcpRefusalText warning): a separate look at the file first could
// pass a file that is replaced before it is sent.
UpdateStatus RcpStep(PortSession& session, RunReporter& reporter, const RunSettings& run,
                     RunRecord* record, StepsOutcome& out) {
  return RunStep(UpdateRCP, session, reporter, run, "RCP", run.rcpFile, record, out);
}

// How long the scanner may take to write its new logic and come back with
// it. The logic device's engine has no completion text to wait for; this
// is the longest the station waits for any logic write (the FPGA's).
constexpr uint32_t kLogicRestartLimitMs = 20000;

// One identification of the restarting scanner after its logic was replaced;
// what it learns goes on with the run (the loader version into the run's
// settings). limitMs bounds it (the restart), or not (the power cycle the
// operator makes).
UpdateStatus Reconnect(PortSession& session, RunReporter& reporter, ScannerIdentity& identity,
                       RunSettings& run, uint32_t limitMs) {
  const Identification found = IdentifyScanner(session, reporter, identity, limitMs);
  identity = found.identity;
  run.loaderVersion = identity.loaderVersion;
  UpdateStatus result = found.result;
  if (result == UPD_OK && !identity.identified) result = UPD_LINK_DOWN;
  platform::Sleep(0);
  return result;
}

// The logic device, then the way back to the scanner: it restarts by itself
// with the new logic, and the operator then cycles its power before the DSP
// can be reached. The flash-write window of the logic's transfer stays open
// until the scanner is back, bounded by kLogicRestartLimitMs: a stop asked
// for meanwhile is made then, before any further key.
UpdateStatus LogicDeviceStep(PortSession& session, RunReporter& reporter, RunSettings& run,
                             ScannerIdentity& identity, RunRecord* record, StepsOutcome& out) {
  StepReport report;
  UpdateStatus result =
      RunStep(UpdateCPLD, session, reporter, run, "CPLD", run.cpldFile, record, out, report);
  if (result != UPD_OK) return result;
  std::unique_ptr<FlashWriteWindow> restart = std::move(report.restartWindow);
  result = Reconnect(session, reporter, identity, run, kLogicRestartLimitMs);
  if (result == UPD_TIMEOUT) {
    // The operator is told to check the scanner, and only after this line
    // (with the outcome) to switch it off.
    reporter.ShowError(kLogicNotBackText);
    if (record != nullptr) {
      for (RunComponent& component : record->components) {
        if (component.name == "CPLD") component.outcome = ComponentOutcome::kFailed;
      }
    }
  }
  if (result != UPD_OK) out.failedStep = "CPLD";
  // The scanner is back (or given up): the logic write is over.
  if (restart) restart->Close();
  if (result == UPD_OK) {
    session.m_nReconnectPhase = 3;
    result = Reconnect(session, reporter, identity, run, platform::kInfinite);
    if (result != UPD_OK) out.failedStep = "identification";
  }
  return result;
}

UpdateStatus FirstGenerationSteps(PortSession& session, RunReporter& reporter, RunSettings& run,
                                  ScannerIdentity& identity, RunRecord* record,
                                  StepsOutcome& out) {
  UpdateStatus result = UPD_OK;
  if (!run.cpldFile.empty()) {
    result = LogicDeviceStep(session, reporter, run, identity, record, out);
  }
  if (result == UPD_OK && !run.dspFile.empty()) {
    result = RunStep(UpdateDSP, session, reporter, run, "DSP", run.dspFile, record, out);
  }
  return result;
}

UpdateStatus Mv2Steps(PortSession& session, RunReporter& reporter, const RunSettings& run,
                      RunRecord* record, StepsOutcome& out) {
  UpdateStatus result = UPD_OK;
  if (!run.fpgaFile.empty()) {
    result = RunStep(UpdateFPGA, session, reporter, run, "FPGA", run.fpgaFile, record, out);
  }
  if (result == UPD_OK && !run.uimFile.empty()) {
    result = RunStep(UpdateUIM, session, reporter, run, "UIM", run.uimFile, record, out);
  }
  return result;
}

// Before anything is written: every configured file of the family opens as
// firmware. A file missing or unreadable now would leave its component out
// of a scanner whose other components were already replaced, so the run
// refuses whole, naming the files; the record lists every configured
// component in the sequence's order, the missing ones as failed.
UpdateStatus CheckConfiguredFiles(RunReporter& reporter, const RunSettings& run,
                                  RunRecord* record, StepsOutcome& out) {
  UpdateStatus result = UPD_OK;
  const auto steps = SequenceOf(run);
  for (const auto& step : steps) {
    if (step.second->empty()) continue;
    uint32_t size = 0;
    ReadFault fault;
    const std::string openText =
        std::string(step.first) + ": the firmware file cannot be opened: " + *step.second;
    OpenFirmwareFile(*step.second, openText.c_str(), size, fault);
    if (fault.Ok()) continue;
    const UpdateStatus shown = ShowReadFault(reporter, fault);
    if (result == UPD_OK) result = shown;
    out.missing.push_back(step.first);
  }
  if (result == UPD_OK) return result;
  for (const auto& step : steps) {
    if (step.second->empty()) continue;
    const bool missing =
        std::find(out.missing.begin(), out.missing.end(), step.first) != out.missing.end();
    Note(record, step.first, *step.second,
         missing ? ComponentOutcome::kFailed : ComponentOutcome::kNotReached);
  }
  return result;
}

// The scanner's special block, read as the run begins: the record, the
// run state and the panel carry its serial number, also when no loader step
// is configured or a later step fails. Read-only: only the loader update
// writes the block, and it dumps it again right before. A QZ500 keeps no
// block. The line watch is armed as for any step: a scanner that restarts
// meanwhile has not shown its block.
UpdateStatus SerialNumberStep(PortSession& session, RunReporter& reporter, const RunSettings& run,
                              RunRecord* record, StepsOutcome& out) {
  if (!FamilyRow(run.family).loaderKeepsSpecialBlock) return UPD_OK;
  reporter.ShowPhase(RunPhase::kDialogue);
  std::vector<uint8_t> block;
  WatchForRestart(session, true);
  UpdateStatus result = ReadSpecialBlock(session, reporter, run, block);
  WatchForRestart(session, false);
  result = AfterLineWatch(session, reporter, result,
                          "Scanner restarted while its serial number was read");
  if (result != UPD_OK) {
    out.failedStep = kSerialNumberStep;
    return result;
  }
  out.serialNumber = SerialNumberText(block);
  if (record != nullptr) record->specialBlock = block;
  reporter.ShowSerialNumber(out.serialNumber);
  return UPD_OK;
}

}  // namespace

UpdateStatus RunProgrammingSteps(PortSession& session, RunReporter& reporter,
                                 const RunSettings& settings, ScannerIdentity& identity,
                                 RunRecord* record, StepsOutcome* outcome) {
  StepsOutcome ignored;
  StepsOutcome& out = outcome != nullptr ? *outcome : ignored;
  // The steps' copy of the settings, with the loader the scanner runs.
  RunSettings run = settings;
  run.loaderVersion = identity.loaderVersion;
  UpdateStatus result = SerialNumberStep(session, reporter, run, record, out);
  if (result == UPD_OK) result = CheckConfiguredFiles(reporter, run, record, out);

  if (result == UPD_OK && !run.rcpFile.empty()) result = RcpStep(session, reporter, run, record, out);

  if (result == UPD_OK && !run.vtcFile.empty()) {
    result = RunStep(UpdateVTC, session, reporter, run, "VTC", run.vtcFile, record, out);
  }

  if (result == UPD_OK) {
    result = FamilyRow(run.family).secondGeneration
                 ? Mv2Steps(session, reporter, run, record, out)
                 : FirstGenerationSteps(session, reporter, run, identity, record, out);
  }

  if (result == UPD_OK && !run.ldrFile.empty()) {
    if (run.permitLoaderOverwrite) {
      result = RunStep(UpdateLDR, session, reporter, run, "LDR", run.ldrFile, record, out);
    } else {
      Note(record, "LDR", run.ldrFile, ComponentOutcome::kFailed);
      reporter.ShowWarning("Missing permission to overwrite Loader");
      out.failedStep = "LDR";
      result = UPD_REFUSED;
    }
  }
  if (result != UPD_OK) NoteNotReached(run, record);
  return result;
}
