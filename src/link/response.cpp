// Response matching on a port's receive ring. Both waits run on the port's
// programming or connect thread, the ring's only consumer. The data event is
// only a wake-up: the ring's count is taken before every sleep and the event
// is reset only after what was taken has been examined, so bytes stored in
// between are found by the next count.
#include "link/response.h"

#include <algorithm>
#include <cstring>

#include "link/port_session.h"
#include "link/run_reporter.h"
#include "link/line_watch.h"
#include "platform/event.h"
#include "platform/serial_port.h"
#include "platform/time.h"

namespace {

// The private window of one wait.
constexpr size_t kWindowBytes = 4096;

bool Given(const char* text) { return text != nullptr && text[0] != '\0'; }

void ResetDataEvent(PortSession& session) {
  if (session.m_hDataEvent) session.m_hDataEvent->Reset();
}

// Sleeps until the receiver stored something or the port is told to stop.
int WaitForData(PortSession& session, uint32_t timeoutMs) {
  return platform::WaitForAny({session.m_hDataEvent.get(), session.m_hExitEvent.get()}, timeoutMs);
}

// The device is gone, or the loader restarted in the middle of the step:
// nothing this wait awaits can come any more.
bool LineFailed(PortSession& session) {
  return CurrentLineFault(session) != kLineHealthy || StepLineMoved(session);
}

// Takes everything out of the ring; true when there was anything.
bool DrainRing(PortSession& session) {
  uint8_t discard[256];
  bool any = false;
  for (;;) {
    unsigned count = sizeof discard;
    session.m_rxBuffer.Read(discard, count);
    if (count == 0) return any;
    any = true;
  }
}

// Bytes that reached the port and are not yet in the ring (0 when the port
// cannot tell, or is gone).
uint64_t InputOnItsWay(PortSession& session) {
  platform::PortPtr port = session.m_hPort.Get();
  uint64_t pending = 0;
  if (!port || !port->GetInputPending(pending)) return 0;
  return pending;
}

// How long the settling looks again while bytes are known to be on their way
// to the ring (the receiver's next delivery wakes it sooner).
constexpr uint32_t kOnItsWayPollMs = 2;

// WaitForData in slices of silence, asking lineDropped after each; a dropped
// line ends the wait as its time-out would. The slices are counted, not
// timed, so the whole silence is never shorter than timeoutMs.
int WaitForDataUnlessDropped(PortSession& session, uint32_t timeoutMs,
                             const std::function<bool()>& lineDropped) {
  uint32_t left = timeoutMs;
  for (;;) {
    const bool endless = left == platform::kInfinite;
    const uint32_t slice = endless ? kSilenceSliceMs : std::min(left, kSilenceSliceMs);
    const int waited = WaitForData(session, slice);
    if (waited != platform::kWaitTimeout) return waited;
    if (!endless) left -= slice;
    if (left == 0 || lineDropped()) return platform::kWaitTimeout;
  }
}

UpdateStatus WaitResultToStatus(int waitResult) {
  if (waitResult == 1) return UPD_ABORTED;
  if (waitResult == platform::kWaitTimeout) return UPD_TIMEOUT;
  return UPD_WAIT_FAILED;
}

}  // namespace

const uint8_t* FindBytes(const uint8_t* data, size_t length, const char* text) {
  if (data == nullptr || !Given(text)) return nullptr;
  const size_t n = std::strlen(text);
  if (n > length) return nullptr;
  const uint8_t first = static_cast<uint8_t>(text[0]);
  const uint8_t* last = data + (length - n);  // the last place the text can start
  for (const uint8_t* p = data; p <= last; ++p) {
    p = static_cast<const uint8_t*>(std::memchr(p, first, static_cast<size_t>(last - p) + 1));
    if (p == nullptr) return nullptr;
    if (std::memcmp(p, text, n) == 0) return p;
  }
  return nullptr;
}

UpdateStatus WaitForPair(PortSession& session, uint32_t timeoutMs, const Expect& expect) {
  const char* successA = expect.success.first;
  const char* successB = expect.success.second;
  const char* failureA = expect.failure.first;
  const char* failureB = expect.failure.second;
  if (!Given(successA)) return UPD_BAD_ARGUMENT;

  // Where in the stream of bytes this call took a text was first seen: the
  // stream position just past its last byte; kUnseen until then. A text that
  // is not looked for counts as seen from the start (position 0).
  constexpr uint64_t kUnseen = UINT64_MAX;
  struct Text {
    const char* text;
    size_t length;
    uint64_t seenEnd;
  };
  // Without failure text A the failure pair can never complete, and failure
  // text B alone is not looked for.
  const bool failureLookedFor = Given(failureA);
  Text texts[4] = {
      {successA, std::strlen(successA), kUnseen},
      {successB, Given(successB) ? std::strlen(successB) : 0, Given(successB) ? kUnseen : 0},
      {failureA, failureLookedFor ? std::strlen(failureA) : 0, failureLookedFor ? kUnseen : 0},
      {failureB, failureLookedFor && Given(failureB) ? std::strlen(failureB) : 0,
       failureLookedFor && Given(failureB) ? kUnseen : 0},
  };
  size_t longest = 0;
  for (const Text& t : texts) longest = std::max(longest, t.length);
  // Bytes kept in front of the next read: enough for a text cut between two
  // reads to be found whole, however the bytes were cut.
  const size_t keep = std::min(longest - 1, kWindowBytes / 2);

  uint8_t window[kWindowBytes];
  size_t held = 0;
  // Stream position of window[0]: bytes this call took before it.
  uint64_t base = 0;

  // A pair is complete once both its texts have been seen: at the later of
  // their two positions.
  const auto completes = [&](const Text& a, const Text& b) { return std::max(a.seenEnd, b.seenEnd); };
  // Looks for each text not yet seen among the places that end in the bytes
  // just taken (from fresh on); every earlier place has been looked at before.
  // Then decides by which pair was complete first in the stream, whatever
  // the reads cut it into; a pair completed by the same byte as the other
  // goes to success. UPD_TIMEOUT means: neither pair is complete yet.
  const auto examine = [&](size_t fresh) -> UpdateStatus {
    for (Text& t : texts) {
      if (t.seenEnd != kUnseen || t.length > held) continue;
      const size_t from = fresh >= t.length - 1 ? fresh - (t.length - 1) : 0;
      if (const uint8_t* at = FindBytes(window + from, held - from, t.text)) {
        t.seenEnd = base + static_cast<uint64_t>(at - window) + t.length;
      }
    }
    const uint64_t success = completes(texts[0], texts[1]);
    const uint64_t failure = failureLookedFor ? completes(texts[2], texts[3]) : kUnseen;
    // A text that came with the banner of a loader that restarted is no
    // answer to this step.
    if (success != kUnseen && success <= failure) return StepLineMoved(session) ? UPD_LINK_DOWN : UPD_OK;
    if (failure != kUnseen) return UPD_FAIL_MATCH;
    return UPD_TIMEOUT;
  };

  for (;;) {
    unsigned count = 0;
    session.m_rxBuffer.Read(nullptr, count);
    if (count == 0) {
      if (LineFailed(session)) return UPD_LINK_DOWN;
      const int waited = WaitForData(session, timeoutMs);
      session.m_rxBuffer.Read(nullptr, count);
      // Bytes that arrived with the exit event or just at the time-out are
      // still examined; only an empty ring lets the wait's result decide.
      // Every byte taken before has been examined as it came, so a prompt
      // that did arrive is never reported as "No response".
      if (count == 0 && LineFailed(session)) return UPD_LINK_DOWN;
      if (count == 0 && waited != 0) return WaitResultToStatus(waited);
    }

    // Keep the tail that a text cut between reads may begin in.
    if (held > keep) {
      std::memmove(window, window + (held - keep), keep);
      base += held - keep;
      held = keep;
    }
    const size_t fresh = held;
    unsigned take = static_cast<unsigned>(kWindowBytes - held);
    session.m_rxBuffer.Read(window + held, take);
    held += take;

    if (take > 0) {
      const UpdateStatus found = examine(fresh);
      if (found != UPD_TIMEOUT) return found;
    }
    ResetDataEvent(session);
  }
}

UpdateStatus WaitBetween(PortSession& session, uint32_t timeoutMs, uint8_t* out, size_t capacity,
                         const char* startText, const char* endText, size_t* copied) {
  return WaitBetweenWhileLinesHold(session, timeoutMs, out, capacity, startText, endText, copied,
                                   nullptr);
}

UpdateStatus WaitBetweenWhileLinesHold(PortSession& session, uint32_t timeoutMs, uint8_t* out,
                                       size_t capacity, const char* startText,
                                       const char* endText, size_t* copied,
                                       const std::function<bool()>& lineDropped) {
  if (copied != nullptr) *copied = 0;
  if (!Given(startText) || !Given(endText)) return UPD_BAD_ARGUMENT;
  if (out == nullptr) capacity = 0;

  const size_t startLength = std::strlen(startText);
  const size_t endLength = std::strlen(endText);
  const size_t keep = std::min(std::max(startLength, endLength), kWindowBytes / 2);

  uint8_t window[kWindowBytes];
  size_t held = 0;
  bool startFound = false;
  size_t contentBegin = 0;

  for (;;) {
    unsigned count = 0;
    session.m_rxBuffer.Read(nullptr, count);
    if (count == 0) {
      if (LineFailed(session)) return UPD_LINK_DOWN;
      const int waited = lineDropped ? WaitForDataUnlessDropped(session, timeoutMs, lineDropped)
                                     : WaitForData(session, timeoutMs);
      if (waited != 0) return WaitResultToStatus(waited);
    }

    // One byte at a time, so what follows the end text stays in the ring for
    // the next wait.
    const int byte = session.m_rxBuffer.GetByte();
    if (byte >= 0) window[held++] = static_cast<uint8_t>(byte);

    const uint8_t* endAt = nullptr;
    if (!startFound) {
      if (const uint8_t* at = FindBytes(window, held, startText)) {
        startFound = true;
        contentBegin = static_cast<size_t>(at - window) + startLength;
        endAt = FindBytes(window + contentBegin, held - contentBegin, endText);
      } else if (held > keep) {
        std::memmove(window, window + (held - keep), keep);
        held = keep;
      }
    } else if (byte >= 0) {
      // Earlier places were searched before; only an end text completed by
      // the new byte can be new.
      const size_t from = std::max(contentBegin, held >= endLength ? held - endLength : 0);
      endAt = FindBytes(window + from, held - from, endText);
    }

    if (endAt != nullptr) {
      const size_t length = static_cast<size_t>(endAt - (window + contentBegin));
      // A text longer than the caller's buffer is cut to its capacity.
      const size_t n = std::min(length, capacity);
      if (n > 0) std::memcpy(out, window + contentBegin, n);
      if (copied != nullptr) *copied = n;
      return StepLineMoved(session) ? UPD_LINK_DOWN : UPD_OK;
    }

    if (startFound && held == kWindowBytes) {
      // A whole window after the start text without the end text: this was
      // no reply we are waiting for. Look for the start text anew in what
      // follows, keeping the tail in case a new start text is cut there.
      startFound = false;
      std::memmove(window, window + (held - keep), keep);
      held = keep;
    }
    ResetDataEvent(session);
  }
}

UpdateStatus SettleBeforeKey(PortSession& session) {
  const uint32_t began = platform::GetTickCount();
  const uint32_t limit = platform::ScaleMs(kKeySettleLimitMs);
  for (;;) {
    // The event is reset before the ring is emptied: whatever the receiver
    // stores after this sets it again, so no delivery goes unnoticed.
    ResetDataEvent(session);
    DrainRing(session);
    if (session.m_bAbort.load() || (session.m_hExitEvent && session.m_hExitEvent->IsSet())) {
      return UPD_ABORTED;
    }
    if (LineFailed(session)) return UPD_LINK_DOWN;
    // Still talking at the limit: no key goes into a message under way.
    if (platform::GetTickCount() - began >= limit) return UPD_LINE_NOT_QUIET;
    if (InputOnItsWay(session) > 0) {
      // Received and not yet stored: the receiver has it in hand. Wait for it
      // rather than for a quiet line, which it would only seem to be.
      if (WaitForData(session, kOnItsWayPollMs) == 1) return UPD_ABORTED;
      continue;
    }
    const int waited = WaitForData(session, kKeyQuietMs);
    if (waited == 1) return UPD_ABORTED;
    if (waited == 0) continue;  // more came: the message goes on
    // Quiet for the whole gap. Anything stored or received at its very end
    // belongs to the message too: look once more before the key goes.
    unsigned count = 0;
    session.m_rxBuffer.Read(nullptr, count);
    if (count == 0 && InputOnItsWay(session) == 0) return UPD_OK;
  }
}
