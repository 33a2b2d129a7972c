// FlashWriteWindow: the time a scanner writes its flash for one transfer,
// as a scoped guard. It opens as the transfer's end byte is about to go and
// closes at that transfer's completion text, its time-out or a line fault,
// however the engine leaves; for the logic device it is handed to the
// programming sequence and closes once the scanner is back after its
// restart. While it is open the port is never reset: a stop asked for
// meanwhile (Ctrl-C, the desktop's Reset on the operator's behalf) is made
// where the window closes, so no further key is typed after it.
//
// Used by the engine frame's end byte, the engines and the programming
// sequence, on a port's programming thread.
#pragma once

#include "link/run_reporter.h"
#include "link/run_state.h"

class FlashWriteWindow {
 public:
  explicit FlashWriteWindow(RunReporter& reporter) : reporter_(&reporter) {}
  ~FlashWriteWindow() { Close(); }
  FlashWriteWindow(const FlashWriteWindow&) = delete;
  FlashWriteWindow& operator=(const FlashWriteWindow&) = delete;
  // Moves an open window to another owner (the logic device's restart goes
  // from its engine to the sequence); the source is left closed.
  FlashWriteWindow(FlashWriteWindow&& other) noexcept
      : reporter_(other.reporter_), open_(other.open_) {
    other.open_ = false;
  }

  // The end byte is about to go: from here the scanner may write its flash.
  void Open(RunPhase phase = RunPhase::kFlashWrite) {
    open_ = true;
    reporter_->BeginFlashWrite(phase);
  }
  // The write has ended, was given up, or never began (the end byte did not
  // go). A stop that waited for it is made now.
  void Close() {
    if (!open_) return;
    open_ = false;
    reporter_->EndFlashWrite();
  }
  bool IsOpen() const { return open_; }

 private:
  RunReporter* reporter_;
  bool open_ = false;
};
