// A RunReporter that records what a run reported, for engine and sequence
// tests that need no panel: status texts, boxes, the phases in order, the
// flash-write window's edges and the run states. It also stands in for the
// operator's stop: RequestStop asks for a stop the way the station's Ctrl-C
// does, made at once unless the flash-write window is open, and then where it
// closes (the port is closed and the session told to stop).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "link/port_session.h"
#include "link/run_reporter.h"
#include "link/run_state.h"
#include "platform/event.h"

namespace testsupport {

class RecordingReporter final : public RunReporter {
 public:
  explicit RecordingReporter(PortSession* session = nullptr) : session_(session) {}

  void ShowStatus(const std::string& text) override { Add(statuses_, text); }
  void ShowClosingStatus(std::initializer_list<const char*> texts) override {
    for (const char* text : texts) Add(statuses_, text);
  }
  void SetProgressRange(int, int) override {}
  void SetProgressPos(int) override {}
  void ShowError(const std::string& text) override { Add(boxes_, "Error: " + text); }
  void ShowWarning(const std::string& text) override { Add(boxes_, "Warning: " + text); }
  void ShowApiError(const std::string& text, int) override { Add(boxes_, "Error: " + text); }
  void EnablePortButton(bool) override {}

  void BeginFlashWrite(RunPhase phase) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++windowsOpened_;
      windowOpen_ = true;
      PhaseLocked(phase);
    }
    if (onFlashWrite) onFlashWrite(phase);
  }
  void EndFlashWrite() override {
    bool stop = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      windowOpen_ = false;
      PhaseLocked(RunPhase::kDialogue);
      stop = stopPending_;
      stopPending_ = false;
    }
    if (stop) Stop();
  }
  void ShowIdentity(const ScannerIdentity&) override {}
  void ShowSerialNumber(const std::string& serial) override { Add(serials_, serial); }
  void ShowPhase(RunPhase phase) override {
    std::lock_guard<std::mutex> lock(mutex_);
    PhaseLocked(phase);
  }
  void ShowRunState(const RunState& state) override {
    std::lock_guard<std::mutex> lock(mutex_);
    states_.push_back(state);
    PhaseLocked(state.phase);
  }

  // The operator's stop: made now, or where the open flash-write window
  // closes. True when it was made now.
  bool RequestStop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (windowOpen_) {
        stopPending_ = true;
        return false;
      }
    }
    Stop();
    return true;
  }

  std::vector<std::string> Statuses() const { return Copy(statuses_); }
  std::vector<std::string> Boxes() const { return Copy(boxes_); }
  std::vector<std::string> SerialNumbers() const { return Copy(serials_); }
  // Every phase change, in order (a phase repeated at once is kept once).
  std::vector<RunPhase> Phases() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return phases_;
  }
  // Called on the run's thread as each flash-write window opens: a test's
  // way to act at that exact moment (a stop, a fault of the scanner). Set
  // before the run.
  std::function<void(RunPhase)> onFlashWrite;

  std::vector<RunState> States() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }
  int WindowsOpened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return windowsOpened_;
  }
  bool WindowOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return windowOpen_;
  }
  int StopsMade() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopsMade_;
  }

 private:
  void Add(std::vector<std::string>& list, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    list.push_back(text);
  }
  std::vector<std::string> Copy(const std::vector<std::string>& list) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return list;
  }
  void PhaseLocked(RunPhase phase) {
    if (phases_.empty() || phases_.back() != phase) phases_.push_back(phase);
  }
  // As the panel's Reset: the session is told to stop and its port closed,
  // so every later key or wait of the run fails at once.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++stopsMade_;
    }
    if (session_ == nullptr) return;
    session_->m_bAbort.store(true);
    if (session_->m_hExitEvent) session_->m_hExitEvent->Set();
    session_->ClosePort();
  }

  PortSession* session_;
  mutable std::mutex mutex_;  // guards everything below
  std::vector<std::string> statuses_;
  std::vector<std::string> boxes_;
  std::vector<std::string> serials_;
  std::vector<RunPhase> phases_;
  std::vector<RunState> states_;
  int windowsOpened_ = 0;
  bool windowOpen_ = false;
  bool stopPending_ = false;
  int stopsMade_ = 0;
};

}  // namespace testsupport
