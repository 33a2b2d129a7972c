// vantorel-cli beside a results database that stops answering: a table lock
// another client holds, and a server whose processes are stopped (SIGSTOP)
// after the station connected. The station leaves within its grace whatever
// the database does, with the exit code its runs give, and every run it
// could not send reaches the database at a later sync, once. The program
// runs as a process against a PostgreSQL server the test starts, with a
// scanner (vantorel-simpty) on a pseudo-terminal that is programmed, or
// stays silent so that the station waits until the test's Ctrl-C.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include "app/result_log.h"
#include "app/results_db.h"
#include "cli_app.h"
#include "station/scanner_family.h"
#include "support/cli_fixture.h"
#include "support/db_servers.h"
#include "demo_firmware.h"

#include <ostream>
#include <thread>

namespace clitest {
namespace {

// Safety limits (real seconds). The station's grace is 2 s and a statement's
// time-out 5 s; before, both stalls held the program until the server let go.
constexpr int kLineLimit = 60;
constexpr int kExitLimit = 60;

// The program and the pseudo-terminal scanner, as built.
const std::string kCli = std::string(VT_BINARY_DIR) + "/cli/vantorel-cli";
const std::string kSimPty = std::string(VT_BINARY_DIR) + "/sim/vantorel-simpty";

enum class Stall { kTableLock, kFrozenServer };

void PrintTo(Stall stall, std::ostream* os) {
  *os << (stall == Stall::kTableLock ? "TableLock" : "FrozenServer");
}

RunRecord PendingRun() {
  RunRecord r;
  r.start = {2026, 12, 12, 9, 15, 0};
  r.port = "COM1";
  r.family = ScannerFamily::kQZ600;
  r.components = {{"RCP", "/fw/rcp.s19", 1234, ComponentOutcome::kWritten, std::string(64, 'c')}};
  r.outcome = "Programming Done.";
  r.durationMs = 4200;
  return r;
}

class CliResultsDbStall : public ::testing::TestWithParam<Stall> {
 protected:
  void SetUp() override {
    if (const std::string missing = dbtest::PgMissing(); !missing.empty()) GTEST_SKIP() << missing;
    pg_ = std::make_unique<dbtest::PgServer>();
    ASSERT_TRUE(pg_->ok()) << pg_->Log();
    // The tables exist; the watcher's session is the other client.
    watcher_ = std::make_unique<CResultsStore>(dir_.Path(), ResultsDbSettings{pg_->Connection(), "WATCH"});
    DbError error;
    ASSERT_TRUE(watcher_->Connect(error)) << error.text;
  }

  // Blocks the station's next statement on runs, or every call it makes.
  void BeginStall() {
    if (GetParam() == Stall::kTableLock) {
      DbError error;
      ASSERT_TRUE(watcher_->Session()->Begin(error)) << error.text;
      ASSERT_TRUE(watcher_->Session()->Execute("LOCK TABLE runs IN ACCESS EXCLUSIVE MODE", {}, error))
          << error.text;
    } else {
      ASSERT_TRUE(pg_->Freeze());
    }
  }
  void EndStall() {
    if (GetParam() == Stall::kTableLock) {
      watcher_->Session()->Rollback();
    } else {
      ASSERT_TRUE(pg_->Thaw());
    }
  }

  // Sessions of other clients than the watcher.
  int OtherSessions() {
    DbError error;
    std::vector<DbRow> rows;
    EXPECT_TRUE(watcher_->Session()->Execute(
        "SELECT COUNT(*) FROM pg_stat_activity WHERE backend_type = 'client backend' "
        "AND pid <> pg_backend_pid()",
        {}, error, &rows))
        << error.text;
    return rows.empty() || !rows[0][0] ? -1 : std::stoi(*rows[0][0]);
  }

  // Until the station's first attempt has connected: its session is there.
  void AwaitTheStationsSession() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kLineLimit);
    while (OtherSessions() < 1) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the station never connected";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The station's ZANDRIC.INI: the given settings (the firmware), the
  // database, and COM1 on the terminal.
  void WriteIni(const std::string& ptyPath, const std::string& firmware = "") {
    WriteFile(dir_ / "ZANDRIC.INI", firmware + "[Results]\nConnection=" + pg_->Connection() +
                                        "\nStationName=LINE-9\n[Ports]\nCOM1=" + ptyPath + "\n");
  }

  // The run is stored, once, as its line says.
  void ExpectStoredOnce(const std::string& runId) {
    CResultsStore later(dir_.Path(), {pg_->Connection(), "LINE-9"});
    const CResultsStore::SyncResult sent = later.SendPending();
    ASSERT_TRUE(sent.ok) << sent.error.text;
    EXPECT_EQ(sent.remaining, 0);
    DbError error;
    std::vector<DbRow> rows;
    ASSERT_TRUE(later.Session()->Execute("SELECT COUNT(*) FROM runs WHERE run_id = ?", {runId},
                                         error, &rows))
        << error.text;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].value_or(""), "1");
  }

  ScratchDir dir_;
  std::unique_ptr<dbtest::PgServer> pg_;
  std::unique_ptr<CResultsStore> watcher_;
};

// The station has connected and waits for its scanner; a run is pending when
// the stall begins. At Ctrl-C its last attempt to send meets the stall: the
// program still ends, with the run's exit code (1: interrupted), and the run
// reaches the database at the next sync.
TEST_P(CliResultsDbStall, TheStationLeavesWithinItsGraceAndTheRunIsSentLater) {
  ChildProcess scanner({kSimPty, "--family", "qz600", "--silent", "--idle-off-ms", "0"},
                       dir_.Path());
  ASSERT_TRUE(scanner.Started());
  std::string ptyPath;
  ASSERT_TRUE(scanner.ReadLine(ptyPath, kLineLimit)) << scanner.err;
  WriteIni(ptyPath);

  ChildProcess cli({kCli, "COM1"}, dir_.Path());
  ASSERT_TRUE(cli.Started());
  ASSERT_TRUE(cli.ReadUntilLine("COM1: Turn scanner power on", kLineLimit)) << cli.out << cli.err;
  ASSERT_NO_FATAL_FAILURE(AwaitTheStationsSession());
  const std::string runId = NewRunId();
  ASSERT_TRUE(AppendResult(dir_.Path(), PendingRun(), {"LINE-9", "+00:00", runId}));

  BeginStall();
  cli.Signal(SIGINT);
  const bool ended = cli.Finish(kExitLimit);
  EndStall();
  ASSERT_TRUE(ended) << "the station waited on the database\n" << cli.out << cli.err;
  EXPECT_EQ(cli.exitCode, vtcli::kExitFailed) << cli.out << cli.err;
  const std::vector<std::string> lines = SplitLines(cli.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("Results database: ", 0), 0u) << cli.out;
  scanner.Terminate();
  ExpectStoredOnce(runId);
}

// A run that programs its scanner ends with exit code 0 however the database
// stalls: the exit code follows the runs, and the run is sent later.
TEST_P(CliResultsDbStall, ARunThatPassedEndsWithZero) {
  vtdemo::DemoFiles files;
  std::string error;
  ASSERT_TRUE(vtdemo::WriteDemoFiles(dir_.Path(), files, error)) << error;
  ChildProcess scanner({kSimPty, "--family", "qz600"}, dir_.Path());
  ASSERT_TRUE(scanner.Started());
  std::string ptyPath;
  ASSERT_TRUE(scanner.ReadLine(ptyPath, kLineLimit)) << scanner.err;
  WriteIni(ptyPath, ReadFile(files.ini));

  ChildProcess cli({kCli, "COM1"}, dir_.Path());
  ASSERT_TRUE(cli.Started());
  ASSERT_TRUE(cli.ReadUntilLine("COM1: Connected", kLineLimit)) << cli.out << cli.err;
  ASSERT_NO_FATAL_FAILURE(AwaitTheStationsSession());
  BeginStall();
  const bool ended = cli.Finish(kExitLimit * 3);
  EndStall();
  ASSERT_TRUE(ended) << "the station waited on the database\n" << cli.out << cli.err;
  EXPECT_EQ(cli.exitCode, vtcli::kExitOk) << cli.out << cli.err;
  scanner.Terminate();
  std::vector<std::string> ids;
  for (const CsvRecord& r : SplitResultRecords(ReadFile(dir_ / kResultFileName))) {
    StoredRun run;
    if (ParseResultLine(r.line, "", run)) ids.push_back(run.runId);
  }
  ASSERT_EQ(ids.size(), 1u);
  ExpectStoredOnce(ids[0]);
}

// --sync meets the stall with runs to send: its first stop request (as from
// timeout(1) or systemd) ends it, and it says what it sent.
TEST_P(CliResultsDbStall, SyncEndsAtTheFirstStopRequest) {
  WriteIni("/dev/null");
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(NewRunId());
    ASSERT_TRUE(AppendResult(dir_.Path(), PendingRun(), {"LINE-9", "+00:00", ids.back()}));
  }
  BeginStall();
  ChildProcess cli({kCli, "--sync"}, dir_.Path());
  ASSERT_TRUE(cli.Started());
  if (!WaitForHandler(cli.Pid(), SIGTERM)) {
    EndStall();
    GTEST_SKIP() << "the system does not say which signals a process catches";
  }
  cli.Signal(SIGTERM);
  const bool ended = cli.Finish(kExitLimit);
  EndStall();
  ASSERT_TRUE(ended) << "--sync waited on the database\n" << cli.out << cli.err;
  EXPECT_EQ(cli.exitCode, vtcli::kExitFailed) << cli.out << cli.err;
  // Stopped by the request, or failed by a statement's time-out just before.
  EXPECT_TRUE(cli.out == "sync: interrupted: 0 runs sent, 3 runs pending\n" ||
              cli.out == "sync: 0 runs sent, 3 runs pending\n")
      << cli.out;
  for (const std::string& id : ids) ExpectStoredOnce(id);
}

INSTANTIATE_TEST_SUITE_P(Stalls, CliResultsDbStall,
                         ::testing::Values(Stall::kTableLock, Stall::kFrozenServer),
                         [](const auto& info) {
                           return std::string(info.param == Stall::kTableLock ? "TableLock"
                                                                              : "FrozenServer");
                         });

}  // namespace
}  // namespace clitest

#endif  // !_WIN32
