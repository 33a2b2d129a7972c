// The run state and the flash-write window, seen from the engines and the
// sequence without a panel: a bare port session on a sim line with the
// simulated loader behind it, the receiver feeding the ring, and a recording
// reporter that stands in for the operator's stop. What each case asserts is
// what reached the scanner and the phases the run went through.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "link/handshake.h"
#include "link/port_session.h"
#include "link/receiver.h"
#include "link/run_state.h"
#include "platform/sim/sim_line.h"
#include "platform/time.h"
#include "support/link_fixture.h"
#include "support/recording_reporter.h"
#include "support/update_fixture.h"
#include "update/engines.h"
#include "update/programming_steps.h"

namespace {

using scanner::Component;
using testsupport::RecordingReporter;

// A port session on a sim line, its receiver running and reporting to the
// recording reporter, the simulated scanner switched on behind it.
class BareRun {
 public:
  explicit BareRun(const scanner::ScannerConfig& config)
      : line(platform::sim::SimLine::Create()), sim(line, config) {
    platform::sim::SimPortRegistry::Instance().Clear();
    platform::sim::SimPortRegistry::Instance().Add("COM5", line);
    platform::sim::SimPortRegistry::Instance().InstallAsOpener();
    session.OpenPort();
    session.m_hExitEvent->Reset();
    session.m_bAbort.store(false);
    session.m_bRxActive.store(true);
    session.m_hReceiveEvent->Set();
    receiver_ = std::thread([this] { rcvProc(session, reporter); });
    sim.PowerOn();
  }
  ~BareRun() {
    session.m_bAbort.store(true);
    session.m_hExitEvent->Set();
    session.ClosePort();
    receiver_.join();
    platform::sim::SimPortRegistry::Instance().Clear();
    platform::InstallPortOpener({});
  }
  BareRun(const BareRun&) = delete;
  BareRun& operator=(const BareRun&) = delete;

  // Identifies the scanner, as a run does before its steps.
  ScannerIdentity Identify() { return IdentifyScanner(session, reporter, {}).identity; }

  std::shared_ptr<platform::sim::SimLine> line;
  scanner::ScannerSim sim;
  PortSession session{"COM5", [] { return std::string(); }};
  RecordingReporter reporter{&session};

 private:
  std::thread receiver_;
};

RunSettings RunFor(const ScannerIdentity& identity) {
  RunSettings run;
  run.family = identity.family;
  run.loaderVersion = identity.loaderVersion;
  return run;
}

int Count(const std::string& text, char c) {
  return static_cast<int>(std::count(text.begin(), text.end(), c));
}

TEST(RunStateTest, EveryImageBlockHasItsOwnFlashWriteWindow) {
  updtest::FirmwareKit kit;
  BareRun rig(scanner::ScannerConfig::QZ600());
  const ScannerIdentity identity = rig.Identify();
  ASSERT_TRUE(identity.identified);
  RunSettings run = RunFor(identity);
  run.vtcFile = kit.Vtc();  // two 64 KB blocks

  StepReport report;
  ASSERT_EQ(UpdateVTC(rig.session, rig.reporter, run, report), UPD_OK);
  EXPECT_EQ(rig.sim.BlockCount(Component::kVtc), 2u);
  EXPECT_EQ(rig.reporter.WindowsOpened(), 2);
  EXPECT_FALSE(rig.reporter.WindowOpen());
  const std::vector<RunPhase> expected = {
      RunPhase::kWaitingForPower, RunPhase::kIdentifying,
      RunPhase::kSending,         RunPhase::kFlashWrite,  RunPhase::kDialogue,
      RunPhase::kSending,         RunPhase::kFlashWrite,  RunPhase::kDialogue};
  EXPECT_EQ(rig.reporter.Phases(), expected);
}

TEST(RunStateTest, AStopInABlocksFlashWriteIsMadeBeforeTheNextBlockOpens) {
  updtest::FirmwareKit kit;
  BareRun rig(scanner::ScannerConfig::QZ600());
  const ScannerIdentity identity = rig.Identify();
  ASSERT_TRUE(identity.identified);
  RunSettings run = RunFor(identity);
  run.vtcFile = kit.Vtc();
  bool madeAtOnce = true;
  rig.reporter.onFlashWrite = [&](RunPhase) {
    if (rig.reporter.WindowsOpened() == 1) madeAtOnce = rig.reporter.RequestStop();
  };

  StepReport report;
  EXPECT_EQ(UpdateVTC(rig.session, rig.reporter, run, report), UPD_ABORTED);
  // The first block was written whole; the stop came as its write ended,
  // and the loader never saw the key that opens the next block.
  EXPECT_FALSE(madeAtOnce);
  EXPECT_EQ(rig.reporter.StopsMade(), 1);
  EXPECT_EQ(rig.sim.BlockCount(Component::kVtc), 1u);
  EXPECT_EQ(Count(rig.sim.KeysTyped(), '1'), 1) << rig.sim.KeysTyped();
  EXPECT_TRUE(rig.sim.RecordErrors().empty());
}

// The logic device: the window stays open through the restart, until the
// scanner is back, and a stop asked for meanwhile is made then.
struct LogicCase {
  const char* name;
  bool comesBack;
  UpdateStatus result;
  std::vector<std::string> boxes;
};

class LogicRestartTest : public ::testing::TestWithParam<LogicCase> {};

TEST_P(LogicRestartTest, AStopInTheRestartWaitsForTheScannerAndNoKeyFollows) {
  const LogicCase& c = GetParam();
  updtest::FirmwareKit kit;
  scanner::ScannerConfig config = scanner::ScannerConfig::QZ600();
  config.cpldNeedsPowerCycle = false;
  BareRun rig(config);
  ScannerIdentity identity = rig.Identify();
  ASSERT_TRUE(identity.identified);
  RunSettings run = RunFor(identity);
  run.cpldFile = kit.Raw("logic.pld");
  run.dspFile = kit.Raw("dsp.bin");
  // The bound of the restart passes quickly: time runs fast from the
  // restart on, and only then (the dialogue before it keeps its real time,
  // which a slow machine needs). The scanner's own restart is in real time
  // and far shorter.
  linktest::ScopedTimeScale scale(1.0);
  bool restartSeen = false;
  rig.reporter.onFlashWrite = [&](RunPhase phase) {
    if (phase != RunPhase::kRestartAfterLogic) return;
    restartSeen = true;
    EXPECT_FALSE(rig.reporter.RequestStop());
    if (!c.comesBack) {
      scanner::ScannerFaults faults;
      faults.silent = true;
      rig.sim.SetFaults(faults);
      platform::SetTimeScale(0.02);
    }
  };

  StepsOutcome out;
  const UpdateStatus result =
      RunProgrammingSteps(rig.session, rig.reporter, run, identity, nullptr, &out);
  EXPECT_TRUE(restartSeen);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(rig.reporter.StopsMade(), 1);
  EXPECT_FALSE(rig.reporter.WindowOpen());
  // Nothing after the logic: no DSP key, no DSP transfer.
  EXPECT_EQ(rig.sim.BlockCount(Component::kCpld), 1u);
  EXPECT_EQ(rig.sim.BlockCount(Component::kDsp), 0u);
  EXPECT_EQ(Count(rig.sim.KeysTyped(), '9'), 0) << rig.sim.KeysTyped();
  EXPECT_EQ(rig.reporter.Boxes(), c.boxes);
  if (!c.comesBack) {
    EXPECT_EQ(out.failedStep, "CPLD");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogicRestartTest,
    ::testing::Values(LogicCase{"ComesBack", true, UPD_ABORTED, {}},
                      LogicCase{"NeverComesBack",
                                false,
                                UPD_TIMEOUT,
                                {std::string("Error: ") + kLogicNotBackText}}),
    [](const ::testing::TestParamInfo<LogicCase>& info) { return std::string(info.param.name); });

}  // namespace
