// vantorel-cli when its terminal or its output goes away mid-run: SIGHUP (the
// terminal or SSH session closes) and SIGPIPE (the reader of its output has
// gone) end the runs as Ctrl-C does, and the port gets its own settings back.
// The scanner is a silent vantorel-simpty on a pseudo-terminal, so the run
// waits for it, with the port open in the station's settings, until the
// signal comes.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <fcntl.h>
#include <termios.h>

#include <ostream>

#include "support/cli_fixture.h"

namespace clitest {
namespace {

const std::string kCli = std::string(VT_BINARY_DIR) + "/cli/vantorel-cli";
const std::string kSimPty = std::string(VT_BINARY_DIR) + "/sim/vantorel-simpty";

// The terminal's settings as a program that opens it sees them.
bool LineSettingsOf(const std::string& path, termios& settings) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::tcgetattr(fd, &settings) == 0;
  ::close(fd);
  return ok;
}

class CliHangUpPty : public ::testing::TestWithParam<int> {};

TEST_P(CliHangUpPty, EndsTheRunAndRestoresThePort) {
  ScratchDir dir;
  ChildProcess scanner({kSimPty, "--family", "qz600", "--silent", "--idle-off-ms", "0"},
                       dir.Path());
  ASSERT_TRUE(scanner.Started());
  std::string ptyPath;
  ASSERT_TRUE(scanner.ReadLine(ptyPath, 60)) << scanner.err;
  WriteFile(dir / "ZANDRIC.INI", "[Ports]\nCOM1=" + ptyPath + "\n");
  termios before{};
  ASSERT_TRUE(LineSettingsOf(ptyPath, before));

  ChildProcess cli({kCli, "COM1"}, dir.Path());
  ASSERT_TRUE(cli.Started());
  ASSERT_TRUE(cli.ReadUntilLine("COM1: Turn scanner power on", 60)) << cli.out << cli.err;
  // The port is open in the station's settings now.
  termios during{};
  ASSERT_TRUE(LineSettingsOf(ptyPath, during));
  EXPECT_NE(cfgetospeed(&during), cfgetospeed(&before));

  cli.Signal(GetParam());
  ASSERT_TRUE(cli.Finish(60)) << cli.out << cli.err;
  EXPECT_EQ(cli.exitCode, 1) << cli.out << cli.err;
  EXPECT_TRUE(InOrder(SplitLines(cli.out), {"interrupted: ending every run", "COM1: Reset"}))
      << cli.out;
  termios after{};
  ASSERT_TRUE(LineSettingsOf(ptyPath, after));
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  scanner.Terminate();
}

INSTANTIATE_TEST_SUITE_P(Signals, CliHangUpPty, ::testing::Values(SIGHUP, SIGPIPE),
                         [](const auto& info) {
                           return std::string(info.param == SIGHUP ? "SIGHUP" : "SIGPIPE");
                         });

}  // namespace
}  // namespace clitest

#endif  // !_WIN32
