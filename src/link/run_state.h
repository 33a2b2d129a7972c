// RunState: where one port's programming run stands and, once it is over,
// how it ended. The run sets it step by step through its RunReporter (the
// handshake the waiting and identifying phases, the engines the dialogue,
// the sending and the flash write, the sequence the rest), and the reporter
// publishes it. Everything that decides reads it: the CLI's exit code,
// summary and Ctrl-C deferral, the desktop's Reset, the result record. The
// status texts are for the operator only and are never read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class RunPhase : uint8_t {
  kIdle,                   // no run yet on this port
  kWaitingForPower,        // the handshake asks for the scanner to be switched on
  kIdentifying,            // the loader answered; its banner is being read
  kDialogue,               // typing at the loader's menu and reading its answers
  kSending,                // a transfer streams to the loader
  kFlashWrite,             // from a transfer's end byte to its completion: keep the scanner on
  kRestartAfterLogic,      // the new logic restarts the scanner: a flash write until it is back
  kWaitingForPowerCycle,   // the scanner waits for the operator to cycle its power
  kWaitingForSwitchOff,    // the outcome is shown; the run waits for the scanner to go off
  kEnded,                  // the run's thread has finished with the port
};

enum class RunOutcome : uint8_t {
  kNone,           // the run has not ended yet
  kProgrammed,     // every configured component was written
  kFailed,         // a step failed (failedStep, result)
  kNotAllWritten,  // the run went through, but components were left out (notWritten)
  kStopped,        // Reset, Ctrl-C or the station closing stopped it
  kNeverBegan,     // it ended before the scanner was identified
};

struct RunState {
  RunPhase phase = RunPhase::kIdle;
  RunOutcome outcome = RunOutcome::kNone;
  // kFailed: the step that failed ("identification", "RCP", "VTC", ...).
  std::string failedStep{};
  // The UpdateStatus the run ended with (0 while it goes on).
  int result = 0;
  // kNotAllWritten: the configured components that were not written, in the
  // order of the sequence.
  std::vector<std::string> notWritten{};
  // The scanner's serial number as this run read it from its special block
  // right after identifying it (SerialNumberText); empty until read, and for
  // a family that keeps no special block.
  std::string serialNumber{};

  // The scanner may be writing its flash: it must not be reset or switched
  // off until the phase moves on.
  bool WritesFlash() const {
    return phase == RunPhase::kFlashWrite || phase == RunPhase::kRestartAfterLogic;
  }
  // The run has reached its outcome (it may still wait for the switch-off).
  bool HasOutcome() const { return outcome != RunOutcome::kNone; }
  bool Programmed() const { return outcome == RunOutcome::kProgrammed; }

  bool operator==(const RunState&) const = default;
};

// The outcome in a few words, for summaries and records: "programmed",
// "failed at VTC (code 1)", "not all written (VTC, DSP)", "stopped", "never
// began"; "running" while there is none.
std::string OutcomeText(const RunState& state);
// The phase's name for logs and test messages ("flash write", ...).
const char* PhaseName(RunPhase phase);
