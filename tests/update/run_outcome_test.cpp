// What a desktop panel's runs end with, over a whole day at one port: every
// press identifies the scanner on the line anew (a scanner swapped between
// two runs gets its own family's files), and a run that leaves a configured
// component out (declined by the loader, or its file missing) is no success.
// The panel's run state is what the station decides by; the status line says
// the same to the operator.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "app/comm_dialog.h"
#include "app/programmer_dlg.h"
#include "link/run_state.h"
#include "support/link_fixture.h"
#include "support/status_trail.h"
#include "support/update_fixture.h"

namespace {

using scanner::Component;
using scanner::ScannerConfig;

constexpr int kPatienceMs = updtest::kRunPatienceMs;

// A desktop panel on a sim line whose scanner can be swapped between runs,
// with the test as the operator.
class DeskPanel {
 public:
  DeskPanel() {
    rig.CreatePanel();
    rig.panel->m_strStatus.SetObserver([this](const std::string& text) { trail.Add(text); });
  }
  ~DeskPanel() { rig.DestroyPanel(); }

  // Puts a scanner of this kind on the line (switched off).
  void Attach(const ScannerConfig& config) {
    sim.reset();
    sim.emplace(rig.line, config);
  }

  // One press of the port button; the scanner is switched on when the panel
  // asks for it. Returns the run state at its outcome.
  RunState RunOnce() {
    const int asked = trail.Count("Turn scanner power on");
    const int released = trail.Count("Turn scanner power off");
    rig.panel->Start();
    EXPECT_TRUE(linktest::WaitUntil(
        [&] { return trail.Count("Turn scanner power on") > asked || rig.panel->State().HasOutcome(); },
        kPatienceMs));
    if (trail.Count("Turn scanner power on") > asked) sim->PowerOn();
    EXPECT_TRUE(linktest::WaitUntil([&] { return rig.panel->State().HasOutcome(); }, kPatienceMs));
    const RunState state = rig.panel->State();
    // The operator switches the scanner off; the panel is handed back.
    sim->PowerOff();
    EXPECT_TRUE(linktest::WaitUntil(
        [&] {
          return trail.Count("Turn scanner power off") > released &&
                 rig.panel->State().phase == RunPhase::kEnded && rig.panel->m_bButtonEnabled.load();
        },
        kPatienceMs));
    return state;
  }

  linktest::LinkRig rig;
  std::optional<scanner::ScannerSim> sim;
  updtest::StatusTrail trail;
};

TEST(RunOutcomeTest, EachPressIdentifiesTheScannerOnTheLineAnew) {
  updtest::FirmwareKit kit;
  DeskPanel desk;
  CProgrammerDlg& settings = desk.rig.mainDlg;
  const std::string uim = kit.Raw("agent.uim");
  const std::string dsp = kit.Raw("code.dsp");
  settings.m_strUimFileMV2.Set(uim);
  settings.m_strDspFileQZ6.Set(dsp);

  desk.Attach(ScannerConfig::MV2());
  RunState first = desk.RunOnce();
  EXPECT_EQ(first.outcome, RunOutcome::kProgrammed) << OutcomeText(first);
  EXPECT_EQ(desk.sim->BlockCount(Component::kUim), 1u);
  EXPECT_EQ(desk.sim->BlockCount(Component::kDsp), 0u);

  // Another scanner, of the other generation, on the same port.
  desk.Attach(ScannerConfig::QZ600());
  RunState second = desk.RunOnce();
  EXPECT_EQ(second.outcome, RunOutcome::kProgrammed) << OutcomeText(second);
  EXPECT_EQ(desk.trail.Count("Turn scanner power on"), 2);
  EXPECT_EQ(desk.rig.panel->Identity().family, ScannerFamily::kQZ600);
  EXPECT_EQ(desk.sim->BlockCount(Component::kDsp), 1u);
  EXPECT_EQ(desk.sim->BlockCount(Component::kUim), 0u);
  EXPECT_EQ(updtest::FirmwareDir::Read(dsp).size(), desk.sim->Transfers(Component::kDsp)[0].size());
}

TEST(RunOutcomeTest, AFileMissingAtStartUpIsKeptAndItsRunsWriteNothing) {
  updtest::FirmwareKit kit;
  DeskPanel desk;
  CProgrammerDlg& settings = desk.rig.mainDlg;
  const std::string ini = std::string(settings.m_szAppDir) + "/ZANDRIC.INI";
  const std::string missing = kit.Missing("code.dsp");
  const std::string vtc = kit.Vtc();
  {
    std::ofstream out(ini, std::ios::binary);
    out << "[QZ6]\r\nVTC=" << vtc << "\r\nDSP=" << missing << "\r\n";
  }
  settings.LoadSettings();
  EXPECT_EQ(settings.m_strDspFileQZ6.Get(), missing);

  desk.Attach(ScannerConfig::QZ600());
  const RunState state = desk.RunOnce();
  EXPECT_EQ(state.outcome, RunOutcome::kNotAllWritten);
  EXPECT_EQ(state.notWritten, std::vector<std::string>{"DSP"});
  EXPECT_TRUE(desk.trail.Seen("Programming sequence failed! Not written: DSP."));
  // Refused before anything was written: not even the VTC that was there.
  EXPECT_EQ(desk.sim->BlockCount(Component::kVtc), 0u);
  EXPECT_EQ(desk.sim->KeysTyped(), updtest::SerialReadKeys(ScannerConfig::QZ600()));

  // The station closes: the setting goes back to the file as it was.
  settings.SaveSettings();
  std::ifstream in(ini, std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find(missing), std::string::npos) << saved;
}

TEST(RunOutcomeTest, AComponentTheLoaderDeclinedFailsTheRun) {
  updtest::FirmwareKit kit;
  DeskPanel desk;
  CProgrammerDlg& settings = desk.rig.mainDlg;
  settings.m_strVtcFileQZ6.Set(kit.Vtc());
  const std::string dsp = kit.Raw("code.dsp");
  settings.m_strDspFileQZ6.Set(dsp);

  ScannerConfig config = ScannerConfig::QZ600();
  config.imageStoreHasData = true;
  desk.Attach(config);
  const RunState state = desk.RunOnce();
  EXPECT_EQ(state.outcome, RunOutcome::kNotAllWritten);
  EXPECT_EQ(state.result, UPD_IMAGE_STORE_NOT_EMPTY);
  EXPECT_EQ(state.notWritten, std::vector<std::string>{"VTC"});
  EXPECT_EQ(OutcomeText(state), "not all written (VTC)");
  EXPECT_TRUE(desk.trail.Seen("Programming sequence failed! Not written: VTC."));
  EXPECT_FALSE(desk.trail.Seen(updtest::kDoneText));
  // The rest of the sequence still went to the scanner.
  EXPECT_EQ(desk.sim->BlockCount(Component::kVtc), 0u);
  EXPECT_EQ(desk.sim->BlockCount(Component::kDsp), 1u);
}

}  // namespace
