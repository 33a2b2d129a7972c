#include <signal.h>

#include <atomic>

#include "stop_signals.h"

namespace vtcli {

namespace {

void (*g_handler)(int) = nullptr;
std::atomic<bool> g_outputClosed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// A closed output pipe raises SIGPIPE at every later write: one stop request,
// not one per line printed while the runs end.
extern "C" void OnOutputClosed(int signal) {
  if (!g_outputClosed.exchange(true)) g_handler(signal);
}

}  // namespace

// One sigaction for every stop request: Ctrl-C, a request to end, the
// terminal or SSH session going away (SIGHUP), and a reader of the output
// that has gone (SIGPIPE). Each ends the runs like Ctrl-C, so that every port
// gets its settings back and every run its record, instead of the process
// ending where it stands. The handler stays installed, a read or write it
// interrupts goes on afterwards, and while it runs for one request the other
// signals wait, so two requests are never counted at once.
void InstallStopHandlers(void (*handler)(int)) {
  g_handler = handler;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (int signal : signals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESTART;
  for (int signal : signals) {
    action.sa_handler = signal == SIGPIPE ? OnOutputClosed : handler;
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace vtcli
