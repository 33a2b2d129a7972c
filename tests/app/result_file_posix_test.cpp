// results.csv in a shared log folder: a link or a special file planted in its
// place is refused, and stations appending at once (separate processes)
// write one header and whole lines.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/result_log.h"
#include "station/scanner_family.h"
#include "platform/message_recorder.h"
#include "support/app_fixture.h"
#include "support/csv_reader.h"

namespace {

using apptest::ReadFile;
using apptest::ScratchDir;
using apptest::WriteFile;

RunRecord Record(const std::string& port) {
  RunRecord r;
  r.start = {2026, 12, 11, 8, 0, 0};
  r.port = port;
  r.family = ScannerFamily::kQZ600;
  r.components = {{"RCP", "/fw/rcp.s19", 1234, ComponentOutcome::kWritten, ""}};
  r.outcome = "Programming Done. Please exit Vantorel before turning scanner power off.";
  return r;
}

TEST(ResultFilePlace, ALinkOrASpecialFileInItsPlaceIsRefused) {
  ScratchDir dir;
  const std::string result = dir / kResultFileName;
  const std::string target = dir / "someone-elses-file";
  WriteFile(target, "not ours\n");
  const struct {
    const char* name;
    std::function<void()> plant;
    const char* reason;
  } cases[] = {
      {"symbolic link", [&] { ASSERT_EQ(symlink(target.c_str(), result.c_str()), 0); },
       "it is a symbolic link"},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(result.c_str(), 0600), 0); }, "it is not a regular file"},
      {"folder", [&] { ASSERT_EQ(mkdir(result.c_str(), 0700), 0); }, "it is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    platform::ScopedMessageRecorder boxes;
    EXPECT_FALSE(AppendResult(dir.Path(), Record("COM4")));
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "COM4: Error");
    EXPECT_EQ(shown[0].text.rfind("Cannot write the result record " + result + ": ", 0), 0u);
    if (c.reason != nullptr) {
      EXPECT_NE(shown[0].text.find(c.reason), std::string::npos) << shown[0].text;
    }
    EXPECT_EQ(ReadFile(target), "not ours\n");
    std::remove(result.c_str());
    rmdir(result.c_str());
  }
}

// Several processes start a new file at once: one header, and every line
// whole and in it.
TEST(ResultFilePlace, StationsStartingANewFileWriteOneHeader) {
  ScratchDir dir;
  constexpr int kStations = 6;
  constexpr int kRuns = 30;
  std::vector<pid_t> children;
  for (int s = 0; s < kStations; ++s) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      platform::ScopedMessageRecorder boxes;
      RunRecord r = Record("COM" + std::to_string(s + 1));
      r.components.assign(10, RunComponent{"VTC", std::string(300, static_cast<char>('a' + s)),
                                           7, ComponentOutcome::kWritten, ""});
      bool ok = true;
      for (int i = 0; i < kRuns; ++i) ok = AppendResult(dir.Path(), r) && ok;
      _exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> lines;
  ASSERT_TRUE(testsupport::CsvLines(ReadFile(dir / kResultFileName), &lines));
  ASSERT_EQ(lines.size(), 1u + kStations * kRuns);
  EXPECT_EQ(lines[0], kResultHeader);
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(testsupport::CsvFields(lines[i]).size(), 13u) << lines[i];
  }
}

// A disk that takes only part of a line (here a file size limit, which a
// full disk answers alike): the file is cut back to its last whole line and
// the box says so; the line stays in memory and goes out whole, before the
// next run's line, once there is room. A half line a crash left behind gets
// its line end before the next line.
TEST(ResultFilePlace, AShortWriteLeavesOnlyWholeLines) {
  ScratchDir dir;
  const std::string result = dir / kResultFileName;
  ASSERT_TRUE(AppendResult(dir.Path(), Record("COM1")));
  const off_t before = static_cast<off_t>(ReadFile(result).size());
  // In a child: the limit and the ignored SIGXFSZ stay out of the tests.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t room = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(before + 20);
    setrlimit(RLIMIT_FSIZE, &limit);
    platform::ScopedMessageRecorder boxes;
    const bool refused = !AppendResult(dir.Path(), Record("COM2"));
    const bool cutBack = static_cast<off_t>(ReadFile(result).size()) == before;
    const auto shown = boxes.Boxes();
    const bool said = shown.size() == 1 &&
                      shown[0].text.find("cut back to its last whole line") != std::string::npos &&
                      shown[0].text.find("kept and written with the next one") != std::string::npos;
    limit.rlim_cur = room;
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool later = AppendResult(dir.Path(), Record("COM3"));
    _exit((refused ? 0 : 1) | (cutBack ? 0 : 2) | (said ? 0 : 4) | (later ? 0 : 8));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 written, 2 not cut back, 4 no box, 8 not written later";

  // Half a line, as a crash mid-write leaves it: the next line stays whole.
  std::string text = ReadFile(result);
  WriteFile(result, text + text.substr(text.size() / 2, 30));
  ASSERT_TRUE(AppendResult(dir.Path(), Record("COM4")));
  std::vector<std::string> lines;
  ASSERT_TRUE(testsupport::CsvLines(ReadFile(result), &lines));
  ASSERT_EQ(lines.size(), 6u) << ReadFile(result);
  const char* ports[] = {nullptr, "COM1", "COM2", "COM3", nullptr, "COM4"};
  for (size_t i = 0; i < lines.size(); ++i) {
    if (ports[i] == nullptr) continue;
    const std::vector<std::string> fields = testsupport::CsvFields(lines[i]);
    ASSERT_EQ(fields.size(), 13u) << lines[i];
    EXPECT_EQ(fields[1], ports[i]);
  }
}

}  // namespace
