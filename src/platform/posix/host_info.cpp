// The computer's name, the local time zone's offset and the processes on
// POSIX systems.
#include "platform/host_info.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace platform {

std::string ComputerName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

int UtcOffsetMinutes() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return static_cast<int>(parts.tm_gmtoff / 60);
}

uint64_t CurrentProcessId() { return static_cast<uint64_t>(::getpid()); }

bool ProcessRuns(uint64_t id) {
  // Signal 0 only asks; EPERM: it runs under another user.
  if (id == 0 || id > static_cast<uint64_t>(INT32_MAX)) return false;
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

}  // namespace platform
