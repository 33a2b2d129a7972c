// The plant's results database: result lines read back whole, passwords kept
// out of every text, and runs sent through real ODBC drivers (SQLite files,
// and a PostgreSQL server the tests start) arriving once, as written,
// whatever the server does meanwhile.
#include "app/results_db.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "app/programmer_dlg.h"
#include "app/result_log.h"
#include "station/scanner_family.h"
#include "platform/message_recorder.h"
#include "support/csv_reader.h"
#include "support/db_servers.h"
#include "support/scratch_dir.h"

namespace {

using testsupport::ReadFile;
using testsupport::ScratchDir;

// A ceiling for conditions that come within milliseconds; never a pause.
constexpr std::chrono::milliseconds kCeiling{120000};

// A back-off the tests end themselves with RetryNow.
std::chrono::milliseconds NeverByItself(int) { return std::chrono::hours(24); }

RunRecord Record(const std::string& port, int result) {
  RunRecord r;
  r.start = {2026, 12, 10, 23, 30, 7};
  r.port = port;
  r.family = ScannerFamily::kMV2;
  r.loaderVersion = 30102;
  r.boardVersion = 51;
  for (int i = 0; i < 64; ++i) r.specialBlock.push_back(static_cast<uint8_t>(i * 3));
  r.components = {{"RCP", "/fw/rcp.s19", 98304, ComponentOutcome::kWritten, std::string(64, 'a')},
                  {"FPGA", "/fw/fpga.bin", 3072, ComponentOutcome::kFailed, ""},
                  {"UIM", "/fw/uim.bin", 1536, ComponentOutcome::kNotReached, ""}};
  r.result = result;
  r.outcome = result == 0 ? "Programming Done." : "Programming sequence failed!";
  r.durationMs = 83456;
  return r;
}

// The complete lines of the folder's results.csv after its header.
std::vector<std::string> ResultLines(const ScratchDir& dir) {
  std::vector<std::string> lines;
  for (const CsvRecord& r : SplitResultRecords(ReadFile(dir / kResultFileName))) {
    if (r.line.rfind("start,", 0) != 0) lines.push_back(r.line);
  }
  return lines;
}

int64_t StoredRuns(CResultsStore& store, const std::string& station) {
  DbError error;
  std::vector<DbRow> rows;
  EXPECT_TRUE(store.Session()->Execute("SELECT COUNT(*) FROM runs WHERE station = ?", {station},
                                       error, &rows))
      << error.text;
  return rows.empty() || !rows[0][0] ? -1 : std::stoll(*rows[0][0]);
}

// ---- without a server ----

TEST(MaskPassword, HidesEveryFormOfThePassword) {
  const struct {
    const char* text;
    const char* masked;
  } cases[] = {
      {"DSN=line;UID=op;PWD=secret;", "DSN=line;UID=op;PWD=****;"},
      {"Driver={PG};Password=secret", "Driver={PG};Password=****"},
      {"pwd={se;c}}ret};Server=db", "pwd=****;Server=db"},
      {"password = 'sec ret' user=x", "password =**** user=x"},
      {"Driver=x;PWD=sec ret word;Server=db", "Driver=x;PWD=****;Server=db"},
      {"FATAL: password authentication failed for user \"op\"",
       "FATAL: password authentication failed for user \"op\""},
      {"no secret here", "no secret here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MaskPassword(c.text), c.masked);
  }
}

// A long connection string (SSL options, a long path) comes whole out of
// ZANDRIC.INI: a cut would drop what stands at its end, the password first.
TEST(ResultsDbSettingsFile, TheConnectionIsReadWhole) {
  ScratchDir dir;
  const std::string connection = "Driver={PostgreSQL Unicode};Server=db;Database=line;" +
                                 std::string("sslrootcert=/etc/ssl/") + std::string(300, 'c') +
                                 ".pem;Uid=station;Pwd={tail}";
  testsupport::WriteFile(dir / "ZANDRIC.INI",
                         "[Results]\r\nConnection=" + connection + "\r\nStationName=L1\r\n");
  EXPECT_EQ(LoadResultsDbSettings(dir / "ZANDRIC.INI").connection, connection);
}

// A password in a ZANDRIC.INI every user may read is warned of once at the
// station's start; a file only the station's account reads, or one without
// a password, is not.
TEST(ResultsDbSettingsFile, APasswordOthersMayReadIsWarnedOf) {
  const std::string missing = dbtest::SqliteMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const struct {
    const char* name;
    const char* password;
    mode_t mode;
    bool warned;
  } cases[] = {
      {"a password every user may read", ";PWD={x y}", 0644, true},
      {"a password only the station reads", ";PWD={x y}", 0600, false},
      {"no password", "", 0644, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    platform::ScopedMessageRecorder boxes;
    const std::string ini = dir / kIniFileName;
    testsupport::WriteFile(ini, "[Results]\nConnection=" + dbtest::SqliteConnection(dir / "l.db") +
                                    c.password + "\nStationName=L1\n");
    ASSERT_EQ(::chmod(ini.c_str(), c.mode), 0);
    CProgrammerDlg dlg;
    std::snprintf(dlg.m_szAppDir, sizeof dlg.m_szAppDir, "%s", dir.Path().c_str());
    dlg.LoadSettings();
    dlg.StartResultsDb();
    ASSERT_TRUE(dlg.GetResultsUploader()->WaitForAttempts(1, kCeiling));
    const std::vector<platform::RecordedBox> shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_NE(shown[0].text.find(ini + " holds the results database's password"),
                std::string::npos) << shown[0].text;
      EXPECT_EQ(shown[0].text.find("x y"), std::string::npos) << shown[0].text;
    }
  }
}

// A line comes back as the same run, whatever its paths and texts hold;
// lines of older files get a lasting id of their own.
TEST(ResultLineReading, ReadsBackWhatWasWritten) {
  RunRecord hostile = Record("COM3", 20);
  hostile.components = {
      {"RCP", "C:\\fw\\a; VTC=b (1 bytes, written).s19", 5, ComponentOutcome::kWritten, ""},
      {"VTC", "/fw/it's \"quoted\", ok; DROP TABLE runs;--", 7, ComponentOutcome::kDeclined, ""},
      {"LDR", "/" + std::string(3000, 'p') + "/ldr.s19", 9, ComponentOutcome::kFailed, ""}};
  hostile.outcome = "two\r\nlines, \"quoted\"; and more";
  const RunRecord plain = Record("ZEV2", 0);
  for (const RunRecord* r : {&plain, static_cast<const RunRecord*>(&hostile)}) {
    const RunStamp stamp{"LINE 1; 'west'", "+01:00", NewRunId()};
    const std::string line = ResultLine(*r, stamp);
    StoredRun run;
    ASSERT_TRUE(ParseResultLine(line, "other", run)) << line;
    EXPECT_EQ(StoredRunLine(run), line);
    EXPECT_EQ(run.runId, stamp.runId);
    EXPECT_EQ(run.station, stamp.station);
    EXPECT_EQ(run.startUtc, "2026-12-10 22:30:07");
    ASSERT_EQ(run.components.size(), r->components.size());
    for (size_t i = 0; i < run.components.size(); ++i) {
      EXPECT_EQ(run.components[i].path, r->components[i].file);
    }
  }
  // The ten columns of an older file: the reader's station, an id from the line.
  const std::string old = ResultLine(plain);
  const std::string oldTen = old.substr(0, old.size() - 3);  // without ",,," of the new columns
  StoredRun first, again;
  ASSERT_TRUE(ParseResultLine(oldTen, "LINE-2", first));
  ASSERT_TRUE(ParseResultLine(oldTen, "LINE-2", again));
  EXPECT_EQ(first.station, "LINE-2");
  EXPECT_EQ(first.runId.size(), 36u);
  EXPECT_EQ(first.runId, again.runId);
  EXPECT_EQ(first.startUtc, "");
  // Neither the header nor a foreign line is a run.
  StoredRun none;
  EXPECT_FALSE(ParseResultLine(kResultHeader, "x", none));
  EXPECT_FALSE(ParseResultLine("kept", "x", none));
}

// Only a unique violation means "stored already"; the other integrity
// violations and data exceptions refuse the row's content; the rest is
// neither (a lost connection, a time-out, a missing table).
TEST(DbErrors, OnlyAUniqueViolationMeansStored) {
  const struct {
    const char* state;
    bool stored;
    bool content;
  } cases[] = {
      {"23505", true, false},  {"23502", false, true}, {"23503", false, true},
      {"23514", false, true},  {"22001", false, true}, {"22P02", false, true},
      {"08S01", false, false}, {"HYT00", false, false}, {"42P01", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    const DbError error{c.state, "text"};
    EXPECT_EQ(error.IsUniqueViolation(), c.stored);
    EXPECT_EQ(IsContentRefusal(error), c.content);
  }
}

TEST(RunIds, AreUniqueVersion4Uuids) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = NewRunId();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 1000u);
}

// ---- through a driver ----

// What a test needs of one database: a connection string per password.
struct Database {
  std::string name;
  std::function<std::string()> connection;
};

class ResultsDbDriverTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "SQLite") {
      const std::string missing = dbtest::SqliteMissing();
      if (!missing.empty()) GTEST_SKIP() << missing;
      connection_ = dbtest::SqliteConnection(dbFolder_ / "line.db");
    } else {
      const std::string missing = dbtest::PgMissing();
      if (!missing.empty()) GTEST_SKIP() << missing;
      pg_ = std::make_unique<dbtest::PgServer>();
      ASSERT_TRUE(pg_->ok()) << pg_->Log();
      connection_ = pg_->Connection();
    }
  }

  ScratchDir station_;
  ScratchDir dbFolder_;
  std::unique_ptr<dbtest::PgServer> pg_;
  std::string connection_;
};

// Every run arrives as its line says, hostile texts included, and a run
// sent again is stored once.
TEST_P(ResultsDbDriverTest, RunsArriveAsTheirLinesOnce) {
  platform::ScopedMessageRecorder boxes;
  RunRecord hostile = Record("COM3", 20);
  hostile.components = {
      {"RCP", "C:\\fw\\it's; \"x\", y.s19", 5, ComponentOutcome::kWritten, std::string(64, 'b')},
      {"LDR", "/" + std::string(4000, 'q') + "/l'dr;--.s19", 9, ComponentOutcome::kFailed, ""}};
  hostile.outcome = "Robert'); DROP TABLE runs;--\r\nsecond line";
  const std::string station = "LINE-1 'east'; --";
  ASSERT_TRUE(AppendResult(station_.Path(), Record("ZEV2", 0), {station, "+01:00", NewRunId()}));
  ASSERT_TRUE(AppendResult(station_.Path(), hostile, {station, "-05:30", NewRunId()}));
  ASSERT_TRUE(AppendResult(station_.Path(), Record("COM4", 2)));  // an old-style line

  CResultsStore store(station_.Path(), {connection_, station});
  EXPECT_EQ(store.CountPending(), 3);
  CResultsStore::SyncResult sent = store.SendPending();
  ASSERT_TRUE(sent.ok) << sent.error.text;
  EXPECT_EQ(sent.sent, 3);
  EXPECT_EQ(sent.inserted, 3);
  EXPECT_EQ(sent.remaining, 0);
  EXPECT_EQ(store.CountPending(), 0);

  for (const std::string& line : ResultLines(station_)) {
    StoredRun fromFile, stored;
    ASSERT_TRUE(ParseResultLine(line, station, fromFile));
    DbError error;
    ASSERT_TRUE(store.LoadRun(fromFile.runId, stored, error)) << error.text;
    EXPECT_EQ(stored, fromFile);
    if (!line.ends_with(",,,")) {
      EXPECT_EQ(StoredRunLine(stored), line);
    }
  }

  // Sent again from the start (the confirmed offset lost in a crash): every
  // run is confirmed, none stored twice.
  std::filesystem::remove(store.PendingFilePath());
  EXPECT_EQ(store.CountPending(), 3);
  sent = store.SendPending();
  ASSERT_TRUE(sent.ok) << sent.error.text;
  EXPECT_EQ(sent.sent, 3);
  EXPECT_EQ(sent.inserted, 0);
  EXPECT_EQ(StoredRuns(store, station), 3);
  EXPECT_TRUE(boxes.Boxes().empty());
}

// A run the database will never take (an id too long for its column, a
// value a constraint refuses) is set aside with the reason and one box; the
// runs after it arrive, and it is not sent again.
TEST_P(ResultsDbDriverTest, ARefusedRunIsSetAsideAndLaterRunsArrive) {
  platform::ScopedMessageRecorder boxes;
  const std::string station = "LINE-5";
  const bool pg = pg_ != nullptr;
  if (pg) {
    // A plant's own rule on the table; the server refuses with 23514.
    CResultsStore admin(station_.Path(), {connection_, station});
    DbError error;
    ASSERT_TRUE(admin.Connect(error)) << error.text;
    ASSERT_TRUE(admin.Session()->Execute(
        "ALTER TABLE runs ADD CONSTRAINT no_com9 CHECK (port <> 'COM9')", {}, error))
        << error.text;
  }
  const std::string tooLong(56, 'f');
  ASSERT_TRUE(AppendResult(station_.Path(), Record("COM1", 0), {station, "+01:00", NewRunId()}));
  ASSERT_TRUE(AppendResult(station_.Path(), Record("COM2", 0), {station, "+01:00", tooLong}));
  if (pg) {
    ASSERT_TRUE(AppendResult(station_.Path(), Record("COM9", 0), {station, "+01:00", NewRunId()}));
  }
  ASSERT_TRUE(AppendResult(station_.Path(), Record("COM4", 3), {station, "+01:00", NewRunId()}));
  const int refused = pg ? 2 : 1;
  {
    CResultsUploader uploader(station_.Path(), {connection_, station}, OpenOdbcSession,
                              NeverByItself);
    uploader.Start();
    ASSERT_TRUE(uploader.WaitForAttempts(1, kCeiling));
    const ResultsDbStatus status = uploader.GetStatus();
    EXPECT_EQ(status.pending, 0);
    EXPECT_EQ(status.lastError, "");
  }
  const std::vector<platform::RecordedBox> shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].text.find(std::to_string(refused) + (refused == 1 ? " run was" : " runs were")),
            std::string::npos) << shown[0].text;
  EXPECT_NE(shown[0].text.find("run_id"), std::string::npos) << shown[0].text;

  CResultsStore store(station_.Path(), {connection_, station});
  const std::string rejected = ReadFile(store.RejectedFilePath());
  const std::vector<std::string> lines = ResultLines(station_);
  EXPECT_NE(rejected.find("\r\n" + lines[1] + "\r\n"), std::string::npos) << rejected;
  EXPECT_NE(rejected.find("# the run_id \"" + tooLong + "\" is 56 characters long"), std::string::npos)
      << rejected;
  if (pg) {
    EXPECT_NE(rejected.find("\r\n" + lines[2] + "\r\n"), std::string::npos) << rejected;
    EXPECT_NE(rejected.find("no_com9"), std::string::npos) << rejected;
  }
  const CResultsStore::SyncResult again = store.SendPending();
  ASSERT_TRUE(again.ok) << again.error.text;
  EXPECT_EQ(again.sent + again.rejected + again.remaining, 0);
  EXPECT_EQ(StoredRuns(store, station), 2);
}

// Four stations of a line send their backlogs at once into one database:
// every sending succeeds and every run arrives once. On SQLite each run's
// transaction takes the write lock up front; looking first and writing later,
// two stations waited for each other until the busy time-out failed one.
TEST_P(ResultsDbDriverTest, FourStationsSendAtOnce) {
  constexpr int kStations = 4;
  constexpr int kRuns = 25;
  {
    CResultsStore tables(station_.Path(), {connection_, "setup"});
    DbError error;
    ASSERT_TRUE(tables.Connect(error)) << error.text;
  }
  std::vector<std::unique_ptr<ScratchDir>> folders;
  for (int s = 0; s < kStations; ++s) {
    folders.push_back(std::make_unique<ScratchDir>());
    for (int i = 0; i < kRuns; ++i) {
      ASSERT_TRUE(AppendResult(folders[s]->Path(), Record("COM" + std::to_string(i % 9 + 1), i),
                               {"ST" + std::to_string(s), "+01:00", NewRunId()}));
    }
  }
  std::vector<CResultsStore::SyncResult> results(kStations);
  std::atomic<int> connected{0};
  std::vector<std::thread> stations;
  for (int s = 0; s < kStations; ++s) {
    stations.emplace_back([&, s] {
      CResultsStore store(folders[s]->Path(), {connection_, "ST" + std::to_string(s)});
      DbError error;
      store.Connect(error);
      // All connected before any sends: the sendings overlap.
      ++connected;
      while (connected.load() < kStations) std::this_thread::yield();
      results[s] = store.SendPending();
    });
  }
  for (std::thread& t : stations) t.join();
  CResultsStore check(station_.Path(), {connection_, "check"});
  DbError error;
  ASSERT_TRUE(check.Connect(error)) << error.text;
  for (int s = 0; s < kStations; ++s) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(results[s].ok) << results[s].error.text;
    EXPECT_EQ(results[s].sent, kRuns);
    EXPECT_EQ(StoredRuns(check, "ST" + std::to_string(s)), kRuns);
  }
}

// What an operator or a crash may do to results.csv between two sendings.
struct QueueChange {
  const char* name;
  std::function<void(const ScratchDir&)> change;
  bool rescan;                        // the station reads the whole file again, and says so
  std::vector<std::string> warnings;  // lines passed over, by number
};

// The queue holds whatever happens to results.csv: every run in the file
// reaches the database once, lines that are no run are named, and the file
// is read again whole only when it is not the one the pending state names.
TEST_P(ResultsDbDriverTest, EveryRunArrivesOnceWhateverHappensToTheFile) {
  const std::string csv = station_ / kResultFileName;
  auto keepLines = [&](const std::function<bool(size_t)>& keep) {
    const std::vector<CsvRecord> records = SplitResultRecords(ReadFile(csv));
    std::string text;
    for (size_t i = 0; i < records.size(); ++i) {
      if (keep(i)) text += records[i].line + "\r\n";
    }
    testsupport::WriteFile(csv, text);  // in place: the same file, other bytes
  };
  const QueueChange cases[] = {
      {"nothing", [](const ScratchDir&) {}, false, {}},
      {"rotated",
       [&](const ScratchDir& dir) {
         std::filesystem::rename(csv, dir / "results-2026-11.csv");
       },
       true, {}},
      {"lines of another length",
       [&](const ScratchDir&) {
         std::string text = ReadFile(csv);
         for (size_t at = text.find("Programming Done."); at != std::string::npos;
              at = text.find("Programming Done.", at + 1)) {
           text.replace(at, 17, "ok");
         }
         testsupport::WriteFile(csv, text);
       },
       true, {}},
      {"lines deleted", [&](const ScratchDir&) { keepLines([](size_t i) { return i == 0 || i > 3; }); },
       true, {}},
      {"cut in half a line",
       [&](const ScratchDir&) {
         std::filesystem::resize_file(csv, std::filesystem::file_size(csv) - 40);
       },
       true, {"results.csv line 6: not a result line, passed over"}},
      {"a foreign line",
       [&](const ScratchDir&) {
         testsupport::WriteFile(csv, ReadFile(csv) + "kept by hand, \"an open quote\r\n");
       },
       false, {"results.csv line 7: not a result line, passed over"}},
  };
  int round = 0;
  for (const QueueChange& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on an empty folder and a station name of its own.
    const std::string station = "Q" + std::to_string(++round);
    std::filesystem::remove_all(station_.Path());
    std::filesystem::create_directories(station_.Path());
    std::set<std::string> ids;
    auto append = [&](int n) {
      for (int i = 0; i < n; ++i) {
        const std::string id = NewRunId();
        ids.insert(id);
        ASSERT_TRUE(AppendResult(station_.Path(), Record("COM" + std::to_string(i + 1), 0),
                                 {station, "+01:00", id}));
      }
    };
    CResultsStore store(station_.Path(), {connection_, station});
    append(5);
    CResultsStore::SyncResult sent = store.SendPending();
    ASSERT_TRUE(sent.ok) << sent.error.text;
    ASSERT_EQ(sent.sent, 5);

    c.change(station_);
    append(4);
    sent = store.SendPending();
    ASSERT_TRUE(sent.ok) << sent.error.text;
    EXPECT_EQ(sent.rescanned, c.rescan);
    EXPECT_EQ(sent.warnings, c.warnings);
    EXPECT_EQ(sent.remaining, 0);
    EXPECT_EQ(StoredRuns(store, station), static_cast<int64_t>(ids.size()));
    for (const std::string& id : ids) {
      StoredRun stored;
      DbError error;
      EXPECT_TRUE(store.LoadRun(id, stored, error)) << id << " " << error.text;
    }
    // Once read again, the file is the one the state names: said once.
    sent = store.SendPending();
    ASSERT_TRUE(sent.ok) << sent.error.text;
    EXPECT_FALSE(sent.rescanned);
    EXPECT_EQ(sent.sent, 0);
    EXPECT_TRUE(sent.warnings.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, ResultsDbDriverTest, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return std::string(info.param); });

// ---- connections that cannot work ----

// A connection no waiting cures is a refusal for good: one box per start
// that says what to put right, no retry storm, and never the password.
TEST(ResultsDbConnection, ASettingThatCannotWorkGivesOneBoxWithTheFix) {
  const std::string missing = dbtest::SqliteMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  ScratchDir dir, db;
  const std::string sqlite = dbtest::SqliteConnection(db / "line.db");
  const struct {
    const char* name;
    std::string connection;
    const char* fix;
  } cases[] = {
      {"a driver name with a typo", "Driver={SQLite3 ODBC Drivr};Database=x;Pwd=pw secret",
       "is not installed or cannot be loaded: check Driver="},
      {"an unknown data source", "DSN=no-such-line;Uid=op;Pwd=pw secret",
       "No ODBC data source or driver of that name is installed"},
      {"a driver library that is not there",
       "Driver=/nonexistent/libvtodbc.so;Database=x;Pwd=pw secret",
       "is not installed or cannot be loaded: check Driver="},
      {"a misspelt key", sqlite + ";Sever=db;Pwd=pw secret", "no driver knows the setting Sever: did you mean Server?"},
      {"a brace never closed", sqlite + ";Pwd={pw secret", "the value of Pwd opens a { and never closes it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedMessageRecorder boxes;
    CResultsUploader uploader(dir.Path(), {c.connection, "L1"}, OpenOdbcSession, NeverByItself);
    uploader.Start();
    ASSERT_TRUE(uploader.WaitForAttempts(1, kCeiling));
    uploader.RetryNow();
    ASSERT_TRUE(uploader.WaitForAttempts(2, kCeiling));
    EXPECT_TRUE(uploader.GetStatus().refused) << uploader.GetStatus().lastError;
    const std::vector<platform::RecordedBox> shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find(c.fix), std::string::npos) << shown[0].text;
    EXPECT_EQ(shown[0].text.find("secret"), std::string::npos) << shown[0].text;
    EXPECT_EQ(uploader.GetStatus().lastError.find('\t'), std::string::npos);
  }
}

// ---- a PostgreSQL server that goes away and comes back ----

class PgOutageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = dbtest::PgMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    pg_ = std::make_unique<dbtest::PgServer>();
    ASSERT_TRUE(pg_->ok()) << pg_->Log();
  }

  // A station model on the folder, as the port threads see it: RecordRun
  // appends the line and hands the database copy to the background.
  std::unique_ptr<CProgrammerDlg> Station(const std::string& connection) {
    testsupport::WriteFile(station_ / kIniFileName, "[Common]\nLogPath=" + station_.Path() +
                                                        "\n[Results]\nConnection=" + connection +
                                                        "\nStationName=LINE-7\n");
    // As a plant keeps a settings file with a password: the station's own.
    ::chmod((station_ / kIniFileName).c_str(), 0600);
    auto dlg = std::make_unique<CProgrammerDlg>();
    std::snprintf(dlg->m_szAppDir, sizeof dlg->m_szAppDir, "%s", station_.Path().c_str());
    dlg->LoadSettings();
    return dlg;
  }

  ScratchDir station_;
  std::unique_ptr<dbtest::PgServer> pg_;
};

// The server stops: runs go on being recorded without waiting for it and
// stay pending; a station ended meanwhile (without its last attempt) leaves
// them in its folder; the next start, once the server is back, sends them all.
TEST_F(PgOutageTest, NothingIsLostWhileTheServerIsDown) {
  platform::ScopedMessageRecorder boxes;
  {
    std::unique_ptr<CProgrammerDlg> dlg = Station(pg_->Connection());
    // The station's own uploader with a back-off only the test ends.
    dlg->StartResultsDb();
    CResultsUploader* uploader = dlg->GetResultsUploader();
    ASSERT_NE(uploader, nullptr);
    ASSERT_TRUE(uploader->WaitForAttempts(1, kCeiling));
    EXPECT_EQ(dlg->GetResultsDbStatus(), "Results database: connected");

    dlg->RecordRun(nullptr, Record("COM1", 0));
    // Sent at once while the server is there.
    ASSERT_TRUE(uploader->WaitForAttempts(2, kCeiling));
    EXPECT_EQ(uploader->GetStatus().pending, 0);

    ASSERT_TRUE(pg_->Stop());
    for (int i = 0; i < 5; ++i) dlg->RecordRun(nullptr, Record("COM2", i));  // returns at once
    ASSERT_TRUE(uploader->WaitForAttempts(3, kCeiling));
    uploader->RetryNow();
    ASSERT_TRUE(uploader->WaitForAttempts(4, kCeiling));
    const ResultsDbStatus down = uploader->GetStatus();
    EXPECT_FALSE(down.connected);
    EXPECT_EQ(down.pending, 5);
    EXPECT_FALSE(down.lastError.empty());
    EXPECT_FALSE(down.refused);
    EXPECT_EQ(dlg->GetResultsDbStatus().rfind("Results database: not connected, 5 runs pending, last error: ", 0), 0u)
        << dlg->GetResultsDbStatus();
    // The station ends without its last attempt, as if it were killed.
  }
  EXPECT_EQ(ResultLines(station_).size(), 6u);
  ASSERT_TRUE(pg_->Start()) << pg_->Log();

  std::unique_ptr<CProgrammerDlg> next = Station(pg_->Connection());
  next->StartResultsDb();
  ASSERT_TRUE(next->GetResultsUploader()->WaitForAttempts(1, kCeiling));
  EXPECT_EQ(next->GetResultsDbStatus(), "Results database: connected");

  CResultsStore check(station_.Path(), {pg_->Connection(), "LINE-7"});
  DbError error;
  ASSERT_TRUE(check.Connect(error)) << error.text;
  EXPECT_EQ(StoredRuns(check, "LINE-7"), 6);
  for (const std::string& line : ResultLines(station_)) {
    StoredRun fromFile, stored;
    ASSERT_TRUE(ParseResultLine(line, "LINE-7", fromFile));
    ASSERT_TRUE(check.LoadRun(fromFile.runId, stored, error)) << error.text;
    EXPECT_EQ(StoredRunLine(stored), line);
  }
  EXPECT_TRUE(boxes.Boxes().empty());
}

// A wrong password is a refusal for good: one box per station start with
// the server's words and without the password, the runs stay pending, and
// the right password later sends them all.
TEST_F(PgOutageTest, AWrongPasswordShowsOneBoxAndLosesNothing) {
  platform::ScopedMessageRecorder boxes;
  const std::string wrong = "Wr0ng;Secret";
  {
    std::unique_ptr<CProgrammerDlg> dlg = Station(pg_->Connection(wrong));
    ResultsDbSettings settings = LoadResultsDbSettings(dlg->GetIniPath());
    CResultsUploader uploader(station_.Path(), settings, OpenOdbcSession, NeverByItself);
    ASSERT_TRUE(AppendResult(station_.Path(), Record("COM1", 0), {"LINE-7", "+00:00", NewRunId()}));
    uploader.Start();
    ASSERT_TRUE(uploader.WaitForAttempts(1, kCeiling));
    uploader.Notify();
    uploader.RetryNow();
    ASSERT_TRUE(uploader.WaitForAttempts(2, kCeiling));
    const ResultsDbStatus status = uploader.GetStatus();
    EXPECT_TRUE(status.refused);
    EXPECT_EQ(status.pending, 1);
    EXPECT_EQ(status.lastError.find(wrong), std::string::npos) << status.lastError;
    const std::vector<platform::RecordedBox> shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Results database: Error");
    EXPECT_NE(shown[0].text.find("password authentication failed"), std::string::npos)
        << shown[0].text;
    EXPECT_EQ(shown[0].text.find(wrong), std::string::npos) << shown[0].text;
    EXPECT_EQ(shown[0].text.find("Wr0ng"), std::string::npos) << shown[0].text;
  }
  CResultsStore store(station_.Path(), {pg_->Connection(), "LINE-7"});
  const CResultsStore::SyncResult sent = store.SendPending();
  ASSERT_TRUE(sent.ok) << sent.error.text;
  EXPECT_EQ(sent.sent, 1);
  EXPECT_EQ(boxes.Boxes().size(), 1u);
}

// A station's account that may only insert meets an empty database: the
// box names the command that makes the tables, not the server's "permission
// denied for schema public" alone.
TEST_F(PgOutageTest, MissingTablesSayHowToMakeThem) {
  platform::ScopedMessageRecorder boxes;
  CResultsStore admin(station_.Path(), {pg_->Connection(), "admin"});
  {
    // The superuser's session, without creating the tables.
    std::unique_ptr<CDbSession> session = OpenOdbcSession();
    DbError error;
    ASSERT_TRUE(session->Connect(pg_->Connection(), error)) << error.text;
    ASSERT_TRUE(session->Execute("CREATE ROLE station LOGIN PASSWORD 'only-insert'", {}, error))
        << error.text;
  }
  std::string connection = pg_->Connection();
  connection.replace(connection.find("Uid=vantorel"), 12, "Uid=station");
  connection.replace(connection.find(dbtest::kPgPassword), std::string(dbtest::kPgPassword).size(),
                     "only-insert");
  CResultsUploader uploader(station_.Path(), {connection, "LINE-7"}, OpenOdbcSession,
                            NeverByItself);
  uploader.Start();
  ASSERT_TRUE(uploader.WaitForAttempts(1, kCeiling));
  EXPECT_TRUE(uploader.GetStatus().refused);
  const std::vector<platform::RecordedBox> shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].text.find("the results tables do not exist: run vantorel-cli --init-db with "
                               "an account that may create tables"),
            std::string::npos)
      << shown[0].text;
}

}  // namespace
