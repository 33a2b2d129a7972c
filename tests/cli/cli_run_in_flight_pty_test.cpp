// A station killed in the middle of a run (kill -9, as a power loss or a
// crash ends it) leaves no record of that run; the journal of runs in flight
// does, and the next start makes it a record with the outcome "station ended
// during the run", in results.csv and then in the results database. The
// scanner is vantorel-simpty on a pseudo-terminal, holding its flash write so
// that the kill falls into the run.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include "app/result_log.h"
#include "app/results_db.h"
#include "cli_app.h"
#include "demo_firmware.h"
#include "support/cli_fixture.h"
#include "support/db_servers.h"

namespace clitest {
namespace {

const std::string kCliProgram = std::string(VT_BINARY_DIR) + "/cli/vantorel-cli";
const std::string kScannerProgram = std::string(VT_BINARY_DIR) + "/sim/vantorel-simpty";

TEST(CliRunInFlight, AKilledStationsRunIsRecordedAtTheNextStart) {
  if (!dbtest::Exists(dbtest::kSqliteDriver)) {
    GTEST_SKIP() << dbtest::kSqliteDriver << " is missing (libsqliteodbc)";
  }
  ScratchDir dir, db;
  vtdemo::DemoFiles files;
  std::string error;
  ASSERT_TRUE(vtdemo::WriteDemoFiles(dir.Path(), files, error)) << error;
  ChildProcess scanner({kScannerProgram, "--family", "qz600", "--hold-flash", "VTC"}, dir.Path(),
                       ChildProcess::Output::kOpen, ChildProcess::Input::kWritable);
  ASSERT_TRUE(scanner.Started());
  std::string ptyPath;
  ASSERT_TRUE(scanner.ReadLine(ptyPath, 60)) << scanner.err;
  const std::string connection = dbtest::SqliteConnection(db / "line.db");
  // Built by appending: GCC 12 warns falsely (-Warray-bounds) about chains
  // of string additions here.
  std::string ini = ReadFile(files.ini);
  ini += "[Results]\nConnection=";
  ini += connection;
  ini += "\nStationName=LINE-2\n[Ports]\nCOM1=";
  ini += ptyPath;
  ini += "\n";
  WriteFile(files.ini, ini);

  ChildProcess cli({kCliProgram, "COM1"}, dir.Path());
  ASSERT_TRUE(cli.Started());
  ASSERT_TRUE(scanner.ReadUntilLine("event holding VTC 1", 120)) << scanner.out << cli.out;
  cli.Signal(SIGKILL);
  ASSERT_TRUE(cli.Finish(60));
  scanner.Terminate();
  for (const CsvRecord& r : SplitResultRecords(ReadFile(dir / kResultFileName))) {
    EXPECT_EQ(r.line.rfind("start,", 0), 0u) << "a record of the killed run: " << r.line;
  }

  // The next start (here a --sync) records the run and sends it.
  CapturedStream out, err;
  vtcli::Environment env;
  env.out = out.File();
  env.err = err.File();
  env.currentDir = dir.Path();
  EXPECT_EQ(vtcli::Main({"--sync"}, env), vtcli::kExitOk) << err.Text();
  EXPECT_EQ(out.Text(), "sync: 1 run sent, 0 runs pending\n");
  std::vector<StoredRun> runs;
  for (const CsvRecord& r : SplitResultRecords(ReadFile(dir / kResultFileName))) {
    StoredRun run;
    if (ParseResultLine(r.line, "", run)) runs.push_back(run);
  }
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].outcome, kEndedDuringRun);
  EXPECT_EQ(runs[0].port, "COM1");
  EXPECT_EQ(runs[0].family, "QZ600");
  EXPECT_EQ(runs[0].station, "LINE-2");
  CResultsStore store(dir.Path(), {connection, "LINE-2"});
  StoredRun stored;
  DbError dbError;
  ASSERT_TRUE(store.Connect(dbError)) << dbError.text;
  ASSERT_TRUE(store.LoadRun(runs[0].runId, stored, dbError)) << dbError.text;
  EXPECT_EQ(stored.outcome, kEndedDuringRun);
  // Recorded once: the journal is gone, a second start records nothing more.
  EXPECT_EQ(RecoverRunsInFlight(dir.Path(), "LINE-2"), 0);
}

}  // namespace
}  // namespace clitest

#endif  // !_WIN32
