/*
 * Turns a RunState into short texts for summaries, records and logs: OutcomeText builds a phrase
 * from the outcome and its fields, and PhaseName gives each phase a fixed name.
 */
#include "link/run_state.h"

std::string OutcomeText(const RunState& state) {
  switch (state.outcome) {
    case RunOutcome::kNone:
      return "running";
    case RunOutcome::kProgrammed:
      return "programmed";
    case RunOutcome::kFailed:
      // An empty failedStep reads as "the run": no step and result 3 give "failed at the run (code
      // 3)".
      return "failed at " + (state.failedStep.empty() ? std::string("the run") : state.failedStep) +
             " (code " + std::to_string(state.result) + ")";
    case RunOutcome::kNotAllWritten: {
      // In brackets: the text never reads as "NAME: text", a port's line.
      std::string text = "not all written (";
      // Empty before the first name and ", " after it, so {"VTC", "DSP"} gives "VTC, DSP"; an
      // empty list gives "not all written ()".
      const char* separator = "";
      for (const std::string& component : state.notWritten) {
        text += separator + component;
        separator = ", ";
      }
      return text + ")";
    }
    case RunOutcome::kStopped:
      return "stopped";
    case RunOutcome::kNeverBegan:
      return "never began";
  }
  // Only a value outside the listed outcomes gets here, and it reads like kNone.
  return "running";
}

const char* PhaseName(RunPhase phase) {
  switch (phase) {
    case RunPhase::kIdle: return "idle";
    case RunPhase::kWaitingForPower: return "waiting for power";
    case RunPhase::kIdentifying: return "identifying";
    case RunPhase::kDialogue: return "dialogue";
    case RunPhase::kSending: return "sending";
    case RunPhase::kFlashWrite: return "flash write";
    case RunPhase::kRestartAfterLogic: return "restart after the logic update";
    case RunPhase::kWaitingForPowerCycle: return "waiting for a power cycle";
    case RunPhase::kWaitingForSwitchOff: return "waiting for switch-off";
    case RunPhase::kEnded: return "ended";
  }
  return "?";
}
