// The operator's stop requests as the system delivers them: Ctrl-C (SIGINT)
// and a request to end (SIGTERM); on POSIX systems also the terminal or SSH
// session going away (SIGHUP) and a closed output pipe (SIGPIPE). main.cpp
// installs one handler for all, once, before any thread starts. One
// implementation per system: stop_signals_posix.cpp, stop_signals_win32.cpp.
#pragma once

namespace vtcli {

// Makes handler run at every stop request for the rest of the process.
// The handler may be entered on any thread; it stays installed after each
// request, and the system makes it no other call.
void InstallStopHandlers(void (*handler)(int));

}  // namespace vtcli
