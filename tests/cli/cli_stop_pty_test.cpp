// vantorel-cli stopped by the operator, and runs that leave a component
// unwritten, end to end: a simulated QZ600 served on a pseudo-terminal by
// vantorel-simpty, the program started in a folder whose ZANDRIC.INI maps
// COM1 to that terminal. Where a stop must fall into one exact moment (the
// loader writing its flash, the scanner restarting with new logic), the
// simulator holds that moment and says so on its output; the test reads that
// line, acts, and lets the moment end with "release". No outcome depends on
// how long anything took.
#include <gtest/gtest.h>

// Pseudo-terminals, signals and child processes: POSIX systems only.
#if !defined(_WIN32)

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "demo_firmware.h"
#include "support/cli_fixture.h"

namespace clitest {
namespace {

const std::string kCli = std::string(VT_BINARY_DIR) + "/cli/vantorel-cli";
const std::string kSimPty = std::string(VT_BINARY_DIR) + "/sim/vantorel-simpty";

// Safety limits (real seconds): never reached when the program behaves.
constexpr int kLineLimit = 60;
constexpr int kRunLimit = 180;
// The program gives up on a scanner that does not come back from its logic
// update after 20 s of its own time; this limit waits that out with room.
constexpr int kComeBackLimit = 90;

const std::string kStopping = "COM1: stopping after the flash write (leave the scanner on)";
const std::string kPowerOff = "COM1: Turn scanner power off";
const std::string kOutcome = "COM1: outcome: ";
const std::string kInterrupted = "interrupted: ending every run";

using FileOf = std::string vtdemo::DemoFiles::*;

// One [QZ6] file key of the station: the demo file, or a path in the station
// folder that does not exist.
struct FileKey {
  const char* key;
  FileOf file = nullptr;
  const char* missing = nullptr;
};

// The station's settings: only the given QZ6 files, images in the store left
// alone (the loader's store question is answered "n"), COM1 on the terminal.
std::string StationIni(const std::vector<FileKey>& keys, const vtdemo::DemoFiles& files,
                       const ScratchDir& dir, const std::string& ptyPath) {
  std::string ini =
      "[Common]\nPermitLoaderOverwrite=n\nPreserveSerialNumber=y\nLeaveImages=n\n"
      "IncludeSetupMenu=n\n[QZ6]\nBaudRate=57600\n";
  for (const FileKey& k : keys) {
    ini += std::string(k.key) + "=" + (k.file != nullptr ? files.*k.file : dir / k.missing) + "\n";
  }
  return ini + "[Ports]\nCOM1=" + ptyPath + "\n";
}

// What vantorel-simpty's report says the scanner received.
struct Received {
  std::string keys;
  std::string banners;
  int Transfers(const std::string& component) const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind("transfer " + component + " ", 0) == 0;
    }));
  }
  std::vector<std::string> lines;
};

Received ReadReport(const std::string& path) {
  Received r;
  r.lines = SplitLines(ReadFile(path));
  for (const std::string& line : r.lines) {
    if (line.rfind("keys ", 0) == 0) r.keys = line.substr(5);
    if (line.rfind("banners ", 0) == 0) r.banners = line.substr(8);
  }
  return r;
}

// The menu keys among the keys the scanner got (as its report writes them,
// a CR as "\r"): the memory dumps (the serial number read as the run
// begins, the loader update's) type addresses whose digits are no keys.
std::string MenuKeys(const std::string& keys) {
  static const std::regex kDump(R"([47][0-9A-F]{4,5}\\r[0-9A-F]{5}\\r)");
  return std::regex_replace(keys, kDump, "");
}

// The run's outcome line (exactly one) and its row in the closing summary
// carry the same text. exact: the whole text; otherwise its beginning.
void ExpectOutcome(const std::vector<std::string>& lines, const std::string& text, bool exact) {
  std::vector<std::string> told;
  for (const std::string& line : lines) {
    if (line.rfind(kOutcome, 0) == 0) told.push_back(line.substr(kOutcome.size()));
  }
  ASSERT_EQ(told.size(), 1u) << "outcome lines";
  if (exact) {
    EXPECT_EQ(told[0], text);
  } else {
    EXPECT_EQ(told[0].rfind(text, 0), 0u) << told[0];
  }
  // The summary's row: the port name, a space, never a colon.
  const auto row = std::find_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.rfind("COM1 ", 0) == 0; });
  ASSERT_NE(row, lines.end()) << "summary row";
  const size_t at = row->rfind("  " + told[0]);
  EXPECT_TRUE(at != std::string::npos && at + 2 + told[0].size() == row->size()) << *row;
}

// ---------------------------------------------------------------- stops

enum class Act {
  kAwaitScanner,  // read the simulator's output up to this line
  kAwaitCli,      // read the program's output up to this line
  kCtrlC,         // the operator's Ctrl-C (SIGINT to the program)
  kRelease,       // the held flash write or restart ends
  kSwitchOff,     // the operator switches the scanner off (the terminal hangs up)
};

struct Step {
  Act act;
  std::string text = {};
  int limit = kLineLimit;
};

struct StopCase {
  const char* name;
  std::vector<std::string> simOptions = {};
  std::vector<FileKey> keys = {};
  std::vector<Step> steps = {};
  // A program line that must not show before the release: nothing tells the
  // operator to switch off a scanner that writes its flash.
  std::string heldBack = {};
  std::vector<std::vector<std::string>> inOrder = {};  // each: these lines in this order
  std::vector<std::string> absent = {};                // lines never printed
  std::string outcome = {};
  bool outcomeExact = true;
  int minBanners = 1;  // banners the loader sent at least (2: it was back after the restart)
  std::vector<std::pair<std::string, int>> transfers = {};  // component, how many it received
  std::vector<std::pair<char, int>> keyCounts = {};         // loader key, how often it was typed
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class CliStopPty : public ::testing::TestWithParam<StopCase> {};

TEST_P(CliStopPty, EndsAtASafePointAndTellsTheOutcome) {
  const StopCase& c = GetParam();
  ScratchDir dir;
  vtdemo::DemoFiles files;
  std::string error;
  ASSERT_TRUE(vtdemo::WriteDemoFiles(dir.Path(), files, error)) << error;

  std::vector<std::string> simArgs = {kSimPty, "--family", "qz600", "--report", dir / "report.txt"};
  simArgs.insert(simArgs.end(), c.simOptions.begin(), c.simOptions.end());
  ChildProcess scanner(simArgs, dir.Path(), ChildProcess::Output::kOpen,
                       ChildProcess::Input::kWritable);
  ASSERT_TRUE(scanner.Started());
  std::string ptyPath;
  ASSERT_TRUE(scanner.ReadLine(ptyPath, kLineLimit)) << scanner.err;
  ASSERT_EQ(ptyPath.rfind("/dev/", 0), 0u) << ptyPath;
  WriteFile(dir / "ZANDRIC.INI", StationIni(c.keys, files, dir, ptyPath));

  ChildProcess cli({kCli, "COM1"}, dir.Path());
  ASSERT_TRUE(cli.Started());
  for (const Step& step : c.steps) {
    switch (step.act) {
      case Act::kAwaitScanner:
        ASSERT_TRUE(scanner.ReadUntilLine(step.text, step.limit))
            << step.text << "\nsimulator:\n" << scanner.out << scanner.err << "\nprogram:\n" << cli.out;
        break;
      case Act::kAwaitCli:
        ASSERT_TRUE(cli.ReadUntilLine(step.text, step.limit))
            << step.text << "\nprogram:\n" << cli.out << cli.err << "\nsimulator:\n" << scanner.out;
        break;
      case Act::kCtrlC:
        cli.Signal(SIGINT);
        break;
      case Act::kRelease:
        // Whatever the program has printed since the stop came during the
        // hold. (Before the run began, the idle panel showed the line too.)
        if (!c.heldBack.empty()) {
          const std::vector<std::string> sofar = SplitLines(cli.out);
          const int stop = IndexOf(sofar, kInterrupted);
          ASSERT_GE(stop, 0) << cli.out;
          EXPECT_EQ(IndexOf(sofar, c.heldBack, stop), -1) << cli.out;
        }
        ASSERT_TRUE(scanner.WriteLine("release"));
        break;
      case Act::kSwitchOff:
        scanner.Terminate();
        break;
    }
  }
  ASSERT_TRUE(cli.Finish(kRunLimit)) << cli.out << cli.err;
  scanner.Terminate();
  EXPECT_EQ(cli.exitCode, 1) << cli.out << cli.err;

  const std::vector<std::string> lines = SplitLines(cli.out);
  for (const auto& sequence : c.inOrder) EXPECT_TRUE(InOrder(lines, sequence)) << cli.out;
  for (const std::string& line : c.absent) EXPECT_EQ(IndexOf(lines, line), -1) << line << "\n" << cli.out;
  ExpectOutcome(lines, c.outcome, c.outcomeExact);

  const Received received = ReadReport(dir / "report.txt");
  EXPECT_GE(std::atoi(received.banners.c_str()), c.minBanners) << received.banners;
  for (const auto& [component, count] : c.transfers) {
    EXPECT_EQ(received.Transfers(component), count) << component << "\n" << ReadFile(dir / "report.txt");
  }
  const std::string menuKeys = MenuKeys(received.keys);
  for (const auto& [key, count] : c.keyCounts) {
    EXPECT_EQ(std::count(menuKeys.begin(), menuKeys.end(), key), count)
        << "key " << key << " in " << received.keys;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, CliStopPty,
    ::testing::Values(
        // The demo VTC image straddles a 64 KB boundary: two blocks, each
        // opened with "1" and ended by its own flash write. A stop in the
        // first write waits for it and opens no second block.
        StopCase{.name = "InTheFirstVtcBlocksFlashWrite",
                 .simOptions = {"--hold-flash", "VTC"},
                 .keys = {{"VTC", &vtdemo::DemoFiles::qz6Vtc}},
                 .steps = {{Act::kAwaitScanner, "event holding VTC 1"},
                           {Act::kCtrlC},
                           {Act::kAwaitCli, kStopping},
                           {Act::kRelease}},
                 .heldBack = kPowerOff,
                 .inOrder = {{kInterrupted, kStopping, kPowerOff}},
                 .outcome = "stopped",
                                  .transfers = {{"VTC", 1}},
                 .keyCounts = {{'1', 1}}},
        // The logic update's restart is part of its flash write: the stop
        // waits until the scanner is back, and the DSP is never begun.
        StopCase{.name = "InTheRestartAfterTheCpld",
                 .simOptions = {"--hold-restart"},
                 .keys = {{"CPLD", &vtdemo::DemoFiles::qz6Cpld},
                          {"DSP", &vtdemo::DemoFiles::qz6Dsp}},
                 .steps = {{Act::kAwaitScanner, "event restarting"},
                           {Act::kCtrlC},
                           {Act::kAwaitCli, kStopping},
                           {Act::kRelease}},
                 .heldBack = kPowerOff,
                 .inOrder = {{kInterrupted, kStopping, kPowerOff}},
                 .outcome = "stopped",
                 .minBanners = 2,
                 .transfers = {{"CPLD", 1}, {"DSP", 0}},
                 .keyCounts = {{'9', 0}}},
        // No Ctrl-C: a scanner that never comes back from its restart fails
        // the run within the program's bound instead of holding the port.
        StopCase{.name = "ScannerNeverBackAfterTheCpld",
                 .simOptions = {"--never-back"},
                 .keys = {{"CPLD", &vtdemo::DemoFiles::qz6Cpld},
                          {"DSP", &vtdemo::DemoFiles::qz6Dsp}},
                 .steps = {{Act::kAwaitScanner, "event restarting"},
                           {Act::kAwaitCli, "COM1: Programming sequence failed!", kComeBackLimit},
                           {Act::kSwitchOff}},
                 .inOrder = {{"COM1: PLD programming!  Wait for auto-connect",
                              "COM1: Error: The scanner did not come back after the logic update",
                              "COM1: Programming sequence failed!"}},
                 .outcome = "failed at ",
                 .outcomeExact = false,
                                  .transfers = {{"CPLD", 1}, {"DSP", 0}},
                 .keyCounts = {{'9', 0}}},
        // The loader has the new logic and waits for its power to be cycled:
        // nothing is being written, so the stop resets the port at once.
        StopCase{.name = "WhileWaitingForThePowerCycle",
                 .simOptions = {"--cpld-power-cycle"},
                 .keys = {{"CPLD", &vtdemo::DemoFiles::qz6Cpld},
                          {"DSP", &vtdemo::DemoFiles::qz6Dsp}},
                 .steps = {{Act::kAwaitScanner, "event awaiting-power-cycle"},
                           {Act::kAwaitCli, "COM1: Please cycle scanner power to continue!"},
                           {Act::kCtrlC},
                           {Act::kAwaitCli, "COM1: Reset"}},
                 .inOrder = {{"COM1: Please cycle scanner power to continue!",
                              kInterrupted, "COM1: Reset"}},
                 .absent = {kStopping},
                 .outcome = "stopped",
                 .minBanners = 2,
                 .transfers = {{"CPLD", 1}, {"DSP", 0}},
                 .keyCounts = {{'9', 0}}}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- not written

struct NotWrittenCase {
  const char* name;
  std::vector<std::string> simOptions;
  std::vector<FileKey> keys;
  std::string outcome;
  std::vector<std::pair<std::string, int>> transfers;  // component, how many it received
  std::string keysTyped;                                // found in the keys the loader got
};

void PrintTo(const NotWrittenCase& c, std::ostream* os) { *os << c.name; }

class CliNotWrittenPty : public ::testing::TestWithParam<NotWrittenCase> {};

// A run in which a configured component was not written is not a success,
// however the rest went, and its outcome names the component.
TEST_P(CliNotWrittenPty, FailsAndNamesTheComponent) {
  const NotWrittenCase& c = GetParam();
  ScratchDir dir;
  vtdemo::DemoFiles files;
  std::string error;
  ASSERT_TRUE(vtdemo::WriteDemoFiles(dir.Path(), files, error)) << error;

  std::vector<std::string> simArgs = {kSimPty, "--family", "qz600", "--report", dir / "report.txt"};
  simArgs.insert(simArgs.end(), c.simOptions.begin(), c.simOptions.end());
  ChildProcess scanner(simArgs, dir.Path());
  ASSERT_TRUE(scanner.Started());
  std::string ptyPath;
  ASSERT_TRUE(scanner.ReadLine(ptyPath, kLineLimit)) << scanner.err;
  const std::string ini = StationIni(c.keys, files, dir, ptyPath);
  WriteFile(dir / "ZANDRIC.INI", ini);

  // The run ends when the simulator, idle in its menu, switches the scanner off.
  ChildProcess cli({kCli, "COM1"}, dir.Path());
  ASSERT_TRUE(cli.Started());
  ASSERT_TRUE(cli.Finish(kRunLimit)) << cli.out << cli.err;
  ASSERT_TRUE(scanner.Finish(kLineLimit)) << scanner.err;
  EXPECT_EQ(cli.exitCode, 1) << cli.out << cli.err;
  const std::vector<std::string> lines = SplitLines(cli.out);
  ExpectOutcome(lines, c.outcome, true);
  EXPECT_EQ(IndexOf(lines, "COM1: Programming Done. Please exit Vantorel before turning scanner power off."),
            -1)
      << cli.out;
  EXPECT_EQ(ReadFile(dir / "ZANDRIC.INI"), ini);

  const Received received = ReadReport(dir / "report.txt");
  for (const auto& [component, count] : c.transfers) {
    EXPECT_EQ(received.Transfers(component), count) << component << "\n" << ReadFile(dir / "report.txt");
  }
  if (c.keysTyped.empty()) {
    // Refused before the loader's menu: no download was ever opened.
    EXPECT_EQ(MenuKeys(received.keys).find('1'), std::string::npos) << received.keys;
  } else {
    EXPECT_NE(received.keys.find(c.keysTyped), std::string::npos) << received.keys;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Components, CliNotWrittenPty,
    ::testing::Values(
        // The Image Store Area holds data and the station leaves it alone:
        // the loader's question is answered "n" and the VTC is not written.
        NotWrittenCase{"VtcDeclinedByTheImageStore",
                       {"--store-has-data"},
                       {{"VTC", &vtdemo::DemoFiles::qz6Vtc}},
                       "not all written (VTC)",
                       {{"VTC", 0}},
                       "1n"},
        // The DSP file named in the settings is not there: the run refuses
        // as it begins, so not even the VTC before it is written.
        NotWrittenCase{"DspFileMissing",
                       {},
                       {{"VTC", &vtdemo::DemoFiles::qz6Vtc}, {"DSP", nullptr, "no_such_dsp.bin"}},
                       "not all written (DSP)",
                       {{"VTC", 0}, {"DSP", 0}},
                       ""}),
    [](const ::testing::TestParamInfo<NotWrittenCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clitest

#endif  // !_WIN32
