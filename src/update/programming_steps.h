// The firmware steps of one programming run and the checks of the sequence
// that decide whether a step may go to the identified scanner. Called by
// sendProc once the scanner is identified; the checks also by the file check
// before a run (app/preflight).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "station/scanner_identity.h"
#include "station/update_status.h"
#include "update/run_record.h"
#include "update/run_settings.h"

class PortSession;
class RunReporter;

// The firmware steps of one run (RCP, VTC, then FPGA and UIM or CPLD and DSP,
// then LDR), each only if configured and every earlier step succeeded; none
// when a configured file is missing or unreadable as the run begins. Before
// them, on a scanner that keeps a special block (QZ600, MV2), the block is
// read (a dump, nothing written) so the run names its scanner; a run whose
// block cannot be read writes nothing, since its loader may still sit in
// the dump dialogue.
// Called by sendProc once the scanner is identified; its result becomes the
// run's result. Every step begun (or refused) is added to record's
// components (when given), with its file, the file's size, its outcome and
// the digest of what was written; after a failed step, every configured step
// that was not reached follows.
// identity is the scanner's as the run identified it; the identifications
// the sequence makes after the logic device's update bring it up to date.
// What the sequence tells its run beyond the result code, for the run's
// outcome.
struct StepsOutcome {
  // The step that failed or was refused ("RCP", "CPLD", ...); empty when
  // none did.
  std::string failedStep;
  // Components the loader declined (the Image Store Area holds data):
  // nothing of them was written.
  std::vector<std::string> declined;
  // Configured components whose file was missing or unreadable when the run
  // began; the run then wrote nothing.
  std::vector<std::string> missing;
  // The scanner's serial number, read from its special block as the run
  // began (SerialNumberText); empty when it was not read.
  std::string serialNumber;
};

// The failed step of a run whose special block could not be read as it
// began.
inline constexpr const char* kSerialNumberStep = "serial number";

// The box of a scanner that did not come back after its logic update.
inline constexpr const char* kLogicNotBackText =
    "The scanner did not come back after the logic update";

UpdateStatus RunProgrammingSteps(PortSession& session, RunReporter& reporter,
                                 const RunSettings& run, ScannerIdentity& identity,
                                 RunRecord* record = nullptr, StepsOutcome* outcome = nullptr);

// Bytes of the RCP file's decoded header tag that the sequence reads.
constexpr size_t kRcpHeaderBytes = 256;
// Whether an RCP file whose decoded header tag (kRcpHeaderBytes bytes) is
// header may go to a scanner of the family: "QZ6" for QZ600, "RCPMV2" for
// MV2, neither for QZ500.
bool RcpSuitsFamily(const uint8_t* header, ScannerFamily family);
// The model text of a family in the sequence's texts: "QZ500", "QZ600",
// "QZ7,QZ6-NextGen".
const char* ModelText(ScannerFamily family);
// The warning that refuses an RCP file for a scanner of the family.
std::string RcpRefusalText(ScannerFamily family);
