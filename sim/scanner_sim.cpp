// The scanner loader simulator: one thread per simulated scanner reads what
// the program sends, runs the loader's state machine and writes its answers.
#include "scanner_sim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "loader_texts.h"
#include "scanner_transport.h"
#include "srecord_check.h"

namespace scanner {
namespace {

using Clock = std::chrono::steady_clock;

// Stands for "no pending 0xFF" in lastFf. It is the largest size_t, so it can never equal a real
// index into transferBytes.
constexpr size_t kNoFf = static_cast<size_t>(-1);
// The longest dump the loader shows at once.
constexpr uint32_t kMaxDumpBytes = 4096;

// The serial text fills the front of the 64-byte block; if it is longer than 64 bytes it is cut
// there, and no terminator is added. Every byte after it gets 0xA0 plus its index. For example,
// "SN QZ600-006311" takes 15 bytes, so bytes 15 to 63 hold 0xAF up to 0xDF. The cast cannot wrap,
// because i stays below 64.
std::array<uint8_t, 64> MakeSpecialBlock(const char* serial) {
  std::array<uint8_t, 64> block{};
  const size_t n = std::min(std::strlen(serial), block.size());
  std::memcpy(block.data(), serial, n);
  for (size_t i = n; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0xA0 + i);
  return block;
}

// Accepts upper and lower case, so AddressKey takes dump addresses typed either way.
bool IsHexDigit(uint8_t b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f');
}

// Truncates to whole milliseconds. The result is negative when `to` comes before `from`; Run's
// clamp turns that into a zero wait.
int64_t MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

// The "?" fallback is only reached for a value outside the listed enumerators; the same holds in
// the two name functions below.
const char* ComponentName(Component component) {
  switch (component) {
    case Component::kCpld: return "CPLD";
    case Component::kFpga: return "FPGA";
    case Component::kDsp: return "DSP";
    case Component::kUim: return "UIM";
    case Component::kRcp: return "RCP";
    case Component::kVtc: return "VTC";
    case Component::kLdr: return "LDR";
  }
  return "?";
}

const char* LineFaultKindName(LineFaultKind kind) {
  switch (kind) {
    case LineFaultKind::kNone: return "none";
    case LineFaultKind::kUnplug: return "unplug";
    case LineFaultKind::kSilence: return "silence";
    case LineFaultKind::kGarbage: return "garbage";
    case LineFaultKind::kRestart: return "restart";
  }
  return "?";
}

const char* LoaderStateName(LoaderState state) {
  switch (state) {
    case LoaderState::kOff: return "off";
    case LoaderState::kBooting: return "booting";
    case LoaderState::kAwaitingWakeUp: return "awaiting wake-up";
    case LoaderState::kMenu: return "menu";
    case LoaderState::kCpldMenu: return "CPLD menu";
    case LoaderState::kDspQuestion: return "DSP question";
    case LoaderState::kStoreQuestion: return "store question";
    case LoaderState::kDumpStartAddress: return "dump start address";
    case LoaderState::kDumpEndAddress: return "dump end address";
    case LoaderState::kReceiving: return "receiving";
    case LoaderState::kWritingFlash: return "writing flash";
    case LoaderState::kRestarting: return "restarting";
    case LoaderState::kAwaitingPowerCycle: return "awaiting power cycle";
    case LoaderState::kUnplugged: return "unplugged";
  }
  return "?";
}

// Packs the version as major*10000 + minor*100 + patch and compares it with 10101, which is
// version 1.1.1. Versions below that dump with '4', all others with '7'. For QZ500 1.4.2 the
// packed value is 10402, so the key is '7'. Operator precedence gives + before < before ?:, so no
// parentheses are needed.
char ScannerConfig::DumpKey() const {
  return major * 10000 + minor * 100 + patch < 10101 ? '4' : '7';
}

ScannerConfig ScannerConfig::QZ500() {
  ScannerConfig config;
  config.familyDigit = '5';
  config.major = 1;
  config.minor = 4;
  config.patch = 2;
  config.specialBlock = MakeSpecialBlock("SN QZ500-004217");
  return config;
}

// The QZ600 and MV2 presets both carry family digit '6'. They differ in version, board text and
// serial.
ScannerConfig ScannerConfig::QZ600() {
  ScannerConfig config;
  config.familyDigit = '6';
  config.major = 2;
  config.minor = 3;
  config.patch = 4;
  config.specialBlock = MakeSpecialBlock("SN QZ600-006311");
  return config;
}

// Only this preset turns on boardText. BannerText appends the board version 4.9 after the banner
// when IsMv2 also holds.
ScannerConfig ScannerConfig::MV2() {
  ScannerConfig config;
  config.familyDigit = '6';
  config.major = 3;
  config.minor = 1;
  config.patch = 0;
  config.boardText = true;
  config.boardMajor = 4;
  config.boardMinor = 9;
  config.specialBlock = MakeSpecialBlock("SN MV2-017702");
  return config;
}

// Holds every piece of simulator state behind the pimpl. The loader runs on its own thread, while
// the public ScannerSim methods reach in from other threads under the same two mutexes.
struct ScannerSim::Impl {
  // Copies the counters that the loader changes out of config, so that SetFaults can reset
  // shortDumpsLeft later. The thread starts last, after every field is set, because Run reads them
  // at once.
  Impl(std::unique_ptr<ScannerTransport> transportIn, ScannerConfig configIn)
      : transport(std::move(transportIn)), config(std::move(configIn)) {
    specialBlock = config.specialBlock;
    storeHasData = config.imageStoreHasData;
    shortDumpsLeft = config.faults.shortDumps;
    lastTraffic = Clock::now();
    // Switched off to begin with. A pseudo-terminal has no lines to lower,
    // and closing it now would end it before it served anything.
    if (transport->HasModemLines()) transport->SetPower(false);
    thread = std::thread([this] { Run(); });
  }

  // Run checks stop once per turn, and each turn waits at most 10 ms for input. The join therefore
  // returns after about one turn plus any write under way.
  ~Impl() {
    stop = true;
    thread.join();
  }

  // ---- the simulator thread ----

  void Run() {
    // A read can fill up to 4096 bytes, but capacity may shrink below that to honour an unplug
    // budget.
    std::vector<uint8_t> buffer(4096);
    while (!stop) {
      // The wait starts at 10 ms. It is shortened to the nearest deadline or due answer, so timers
      // and replies are not late by more than the read timeout.
      uint32_t waitMs = 10;
      size_t capacity = buffer.size();
      bool unplugged = false;
      {
        std::lock_guard<std::mutex> lock(mutex);
        const auto now = Clock::now();
        // Clamps to the range 0..waitMs. A deadline 3 ms away gives waitMs 3; a deadline already
        // past gives 0.
        auto until = [&](Clock::time_point when) {
          const int64_t ms = MsBetween(now, when);
          waitMs = static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, waitMs));
        };
        if (deadlineSet) until(deadline);
        if (!outbox.empty()) until(outbox.front().due);
        // A negative unplugAfterBytes disables the budget. Otherwise the read asks only for the
        // bytes still allowed, so the unplug lands on the exact byte. For example, a budget of 100
        // with 97 received caps capacity at 3.
        const int64_t budget = config.faults.unplugAfterBytes;
        if (budget >= 0) capacity = static_cast<size_t>(std::clamp<int64_t>(budget - receivedTotal, 0, capacity));
        // The state is read under the lock, and the read itself runs without the mutex. Outside
        // calls such as PowerOff or State are therefore not blocked for the length of a read.
        unplugged = state == LoaderState::kUnplugged;
      }
      size_t got = 0;
      // An unplugged line or a spent budget means sleep instead of read, so no byte beyond the
      // budget is consumed.
      if (unplugged || capacity == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
      } else {
        got = transport->Read(buffer.data(), capacity, waitMs);
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Every byte of this batch, and the timers after it, share one timestamp in now.
        now = Clock::now();
        for (size_t i = 0; i < got; ++i) HandleByte(buffer[i]);
        const int64_t budget = config.faults.unplugAfterBytes;
        // The unplug happens here once the budget's last byte has been handled, and never twice.
        if (budget >= 0 && receivedTotal >= budget && state != LoaderState::kUnplugged) UnplugLocked();
        // The line itself was pulled out (a fault placed on it at a byte).
        if (got == 0 && state != LoaderState::kUnplugged && !transport->IsPluggedIn()) {
          struck = true;
          UnplugLocked();
        }
        // Timers run after the bytes, so a transfer that just received its end byte is judged on
        // this turn's data.
        HandleTimers();
      }
      // Flushing happens outside mutex, because FlushOutbox must take writeMutex first; writeMutex
      // is taken before mutex everywhere.
      FlushOutbox();
    }
  }

  // Writes the answers that are due, in order. A power change from outside
  // waits for the write under way, so a scanner switched off says no more.
  void FlushOutbox() {
    // Each pass moves a single answer and drops both locks before the next, so a power change can
    // get in between answers.
    for (;;) {
      // Held through the Write below, so PowerOff, Unplug and Strike wait until this answer has
      // fully left.
      std::lock_guard<std::mutex> writeLock(writeMutex);
      Pending item;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // An answer not yet due stays at the front. Later ones wait too, which keeps the order
        // that Emit set up.
        if (outbox.empty() || outbox.front().due > Clock::now()) return;
        item = std::move(outbox.front());
        outbox.pop_front();
        // Answers made before the last power change, unplug or restart, or while the lines are
        // down, are dropped. `continue` releases both locks before the next try.
        if (item.generation != generation || !LinesUp()) continue;
      }
      // The write runs without mutex, so queries such as State still answer while it is under way.
      transport->Write(item.bytes.data(), item.bytes.size());
      std::lock_guard<std::mutex> lock(mutex);
      // output records only bytes that were actually written, not dropped ones.
      output += item.bytes;
      lastTraffic = Clock::now();
    }
  }

  // ---- the loader (caller holds mutex) ----

  bool LinesUp() const {
    // These are the states in which the scanner says nothing: off, still booting, restarting or
    // unplugged.
    return state != LoaderState::kOff && state != LoaderState::kBooting &&
           state != LoaderState::kRestarting && state != LoaderState::kUnplugged;
  }

  // A silent fault or empty text queues nothing. Garbage mode replaces the text with noise. Every
  // answer is tagged with the current generation, so FlushOutbox can drop it after a power change.
  void Emit(const std::string& text, int delayMs = 0) {
    if (config.faults.silent || text.empty()) return;
    auto due = now + std::chrono::milliseconds(delayMs);
    // For example, an answer made with a 200 ms delay followed by one with no delay: the second is
    // pushed back to the first's due time.
    if (due < lastDue) due = lastDue;  // answers leave in the order they were made
    lastDue = due;
    outbox.push_back({due, config.faults.garbage ? texts::Garbage(text, noiseSeed) : text, generation});
  }
  // The answer to a key, late when the menu is slow.
  void Answer(const std::string& text) { Emit(text, config.faults.menuDelayMs); }
  std::string Menu() const { return texts::Menu(config.IsMv2(), config.DumpKey()); }

  // A negative delay counts as zero. One deadline serves booting, restarting and flash writing,
  // which never overlap, so setting it replaces any earlier one.
  void SetDeadline(int ms) {
    deadline = now + std::chrono::milliseconds(std::max(ms, 0));
    deadlineSet = true;
  }

  // Every byte is counted and logged, even in states that ignore it. receivedTotal drives the
  // unplug budget, and Received and WaitForReceived see the whole history.
  void HandleByte(uint8_t b) {
    ++receivedTotal;
    received.push_back(b);
    lastTraffic = now;
    switch (state) {
      case LoaderState::kOff:
      case LoaderState::kBooting:
      case LoaderState::kRestarting:
      case LoaderState::kAwaitingPowerCycle:
      case LoaderState::kUnplugged:
      case LoaderState::kWritingFlash:
        return;
      case LoaderState::kReceiving:
        Receive(b);
        return;
      default:
        break;
    }
    // Reached only in the wake-up, menu, question and dump-address states. In each of them a '*'
    // is a wake-up attempt rather than a key.
    if (b == '*') {
      // Only an unplug or a restart strike makes StrikeLocked return true; silence or garbage lets
      // the wake-up go on as usual.
      if (StrikesAt(FaultPoint::kWakeUp) && StrikeLocked(config.faults.strike.kind)) {
        // The rest of the program's burst of four belongs to the wake-up the
        // restart cut short; the fresh loader has greeted already.
        starsToSwallow = 3;
        return;
      }
      // Set only after a restart strike, so the stars left in that burst draw no second banner.
      if (starsToSwallow > 0) {
        --starsToSwallow;
        return;
      }
      WakeUp();
      return;
    }
    // Only non-star keys outside a transfer are recorded in keys.
    keys.push_back(static_cast<char>(b));
    switch (state) {
      case LoaderState::kMenu:
        MenuKey(b);
        break;
      case LoaderState::kCpldMenu:
        // Only '1' confirms the CPLD download; any other key answers with the menu and returns to
        // it.
        if (b == '1') {
          Answer(texts::kCpldExecute);
          StartTransfer(Component::kCpld, false);
        } else {
          Answer(Menu());
          state = LoaderState::kMenu;
        }
        break;
      case LoaderState::kDspQuestion:
        // Any answer other than 'y' cancels. A 'y' still fails when the DSP RAM fault is
        // configured.
        if (b != 'y') {
          Answer(texts::kDspCancelled + Menu());
          state = LoaderState::kMenu;
        } else if (config.faults.dspRamError) {
          Answer(texts::kDspRamError + Menu());
          state = LoaderState::kMenu;
        } else {
          Answer(texts::kDspReady);
          StartTransfer(Component::kDsp, false);
        }
        break;
      case LoaderState::kStoreQuestion:
        // 'y' erases the store before the image transfer starts, so the next '1' goes straight to
        // the transfer unless askStoreEveryBlock is set.
        if (b == 'y') {
          storeHasData = false;
          Answer(texts::kStoreErased + std::string(texts::kImagePrompt));
          StartTransfer(Component::kRcp, true);
        } else if (b == 'n') {
          Answer(texts::kDownloadAborted + Menu());
          state = LoaderState::kMenu;
        }
        break;  // anything else: the question stands
      case LoaderState::kDumpStartAddress:
      case LoaderState::kDumpEndAddress:
        AddressKey(b);
        break;
      default:  // awaiting the wake-up: only "*" counts
        break;
    }
  }

  // One banner per burst of wake-up characters: the program types "****",
  // 32 ms apart, and takes the first banner; more would linger in its receive
  // buffer. A "*" after a pause, or after three swallowed ones, is a new
  // wake-up.
  void WakeUp() {
    // Answers when the loader has just started listening, when the last star is older than
    // wakeHoldoffMs, or after three swallowed stars. With stars 32 ms apart and a holdoff above 32
    // ms, "****" gives one banner: the first star answers and the other three set starsSwallowed
    // to 1, 2 and 3. A fifth star would then answer again.
    const bool answer = wakeFresh || MsBetween(lastStar, now) > config.timing.wakeHoldoffMs ||
                        starsSwallowed >= 3;
    lastStar = now;
    wakeFresh = false;
    if (!answer) {
      ++starsSwallowed;
      return;
    }
    starsSwallowed = 0;
    ++banners;
    const std::string text = BannerText();
    // Only the first banner after a CPLD restart checks this. A scanner that needs a power cycle
    // shows the new-logic notice and then ignores all bytes until PowerOff and PowerOn.
    if (afterCpldRestart) {
      afterCpldRestart = false;
      if (config.cpldNeedsPowerCycle) {
        Emit(text + texts::kNewLogicActive);
        state = LoaderState::kAwaitingPowerCycle;
        return;
      }
    }
    Emit(text + Menu());
    state = LoaderState::kMenu;
  }

  // The banner, and on MV2 the board text after it.
  std::string BannerText() const {
    std::string text = texts::Banner(config.familyDigit, config.major, config.minor, config.patch,
                                     config.build);
    if (config.IsMv2() && config.boardText) {
      text += texts::BoardText(config.boardMajor, config.boardMinor, !config.faults.boardTextWithoutVersion);
    }
    return text;
  }

  // Keys that do not apply to this family, such as '8' on a QZ600 or '9' on an MV2, break out of
  // the switch and get the unknown-key answer.
  void MenuKey(uint8_t key) {
    const bool mv2 = config.IsMv2();
    switch (key) {
      case '1':
        // The store question comes first when the image store holds data, or when the
        // configuration asks before every block.
        if (storeHasData || config.askStoreEveryBlock) {
          Answer(texts::kStoreQuestion);
          state = LoaderState::kStoreQuestion;
        } else {
          Answer(texts::kImagePrompt);
          StartTransfer(Component::kRcp, true);
        }
        return;
      case '3':
        if (mv2) {
          Answer(texts::kFpgaPrompt);
          StartTransfer(Component::kFpga, false);
        } else {
          Answer(texts::kCpldMenu);
          state = LoaderState::kCpldMenu;
        }
        return;
      case '8':
        if (!mv2) break;
        Answer(texts::kUimPrompt);
        StartTransfer(Component::kUim, false);
        return;
      case '9':
        if (mv2) break;
        Answer(texts::kDspQuestion);
        state = LoaderState::kDspQuestion;
        return;
      case 'a':
        Answer(texts::kLoaderPrompt);
        StartTransfer(Component::kLdr, false);
        return;
      // wakeFresh makes the next '*' answer at once, without waiting out the holdoff.
      case 'x':
        Answer(texts::kExit);
        state = LoaderState::kAwaitingWakeUp;
        wakeFresh = true;
        return;
      // Line ends and spaces are ignored with no reply at all.
      case '\r':
      case '\n':
      case ' ':
        return;
      default:
        // The dump key is checked here rather than as a case label, because it depends on the
        // version.
        if (key == static_cast<uint8_t>(config.DumpKey())) {
          Answer(texts::kDumpPrompt);
          address.clear();
          state = LoaderState::kDumpStartAddress;
          return;
        }
        break;
    }
    Answer(texts::kUnknownKey);
  }

  // Hex digits are echoed up to eight; a ninth is ignored without echo. ESC returns to the menu,
  // carriage return ends the address, and anything else is ignored.
  void AddressKey(uint8_t b) {
    if (IsHexDigit(b)) {
      if (address.size() < 8) {
        address.push_back(static_cast<char>(b));
        Emit(std::string(1, static_cast<char>(b)));  // the loader echoes what is typed
      }
      return;
    }
    if (b == 0x1B) {  // ESC leaves the dump
      Answer(Menu());
      state = LoaderState::kMenu;
      return;
    }
    if (b != '\r') return;
    const bool isStart = state == LoaderState::kDumpStartAddress;
    // Eight hex digits always fit the 32-bit value. An empty entry reads as 0 but is flagged
    // separately, so 0 itself remains a valid start address.
    const uint32_t value = address.empty() ? 0 : static_cast<uint32_t>(std::stoul(address, nullptr, 16));
    const bool empty = address.empty();
    address.clear();
    if (isStart) {
      if (empty) {
        Answer(texts::kBadAddress + Menu());
        state = LoaderState::kMenu;
        return;
      }
      dumpStart = value;
      Answer(texts::kEndAddressPrompt);
      state = LoaderState::kDumpEndAddress;
      return;
    }
    // The end address must be greater than the start and no more than 4096 bytes past it. Start
    // 0x1000 with end 0x2000 dumps 4096 bytes; with end 0x2001 the request is refused and the menu
    // is shown again.
    if (empty || value <= dumpStart || value - dumpStart > kMaxDumpBytes) {
      Answer(texts::kBadAddress + Menu());
      state = LoaderState::kMenu;
      return;
    }
    ShowDump(dumpStart, value);
  }

  // Addresses outside the 64-byte special block read as 0xFF, so a dump shows the serial block
  // within otherwise erased flash.
  void ShowDump(uint32_t start, uint32_t end) {
    ++dumps;
    // dumps counts from 1, and the strike hits only the dump whose number matches. An unplug or
    // restart strike leaves that dump unanswered.
    if (StrikesAt(FaultPoint::kDump) && dumps == config.faults.strike.dump &&
        StrikeLocked(config.faults.strike.kind)) {
      return;
    }
    const uint32_t base = config.SpecialBlockAddress();
    std::vector<uint8_t> bytes(end - start);
    for (uint32_t i = 0; i < bytes.size(); ++i) {
      const uint32_t at = start + i;
      // `at >= base` is tested first, so `at - base` never wraps around.
      bytes[i] = at >= base && at - base < specialBlock.size() ? specialBlock[at - base] : 0xFF;
    }
    // A short dump drops its tail down to shortDumpBytes, with a negative setting treated as zero.
    // The end address passed to DumpText stays the requested one.
    if (shortDumpsLeft > 0) {
      --shortDumpsLeft;
      bytes.resize(std::min<size_t>(bytes.size(), static_cast<size_t>(std::max(config.faults.shortDumpBytes, 0))));
    }
    Answer("\r\n" + texts::DumpText(start, bytes, end) + Menu());
    state = LoaderState::kMenu;
  }

  // Each call counts as one transfer. That number, starting at 1, is what strike.transfer and
  // StrikeAtEndByte compare against.
  void StartTransfer(Component component, bool image) {
    ++transfersStarted;
    // A fault inside this transfer is placed on the line itself, at its
    // exact byte: the program must not get further than a real line would
    // let it before the fault shows.
    const StrikeAt& strike = config.faults.strike;
    // Unplug and restart strikes inside a stream are handed to the transport at an absolute byte
    // count: the bytes received so far plus afterBytes. Silence and garbage strikes are left to
    // Receive.
    if (!struck && strike.point == FaultPoint::kStream && strike.transfer == transfersStarted &&
        (strike.kind == LineFaultKind::kUnplug || strike.kind == LineFaultKind::kRestart)) {
      transport->CutAtProgramByte(static_cast<uint64_t>(receivedTotal + strike.afterBytes),
                                  strike.kind == LineFaultKind::kUnplug);
    }
    state = LoaderState::kReceiving;
    transferComponent = component;
    transferIsImage = image;
    transferBytes.clear();
    // A new transfer forgets any 0xFF candidate left over from the last one.
    lastFf = kNoFf;
    starsAfterFf = 0;
    lastByte = now;
  }

  void Receive(uint8_t b) {
    transferBytes.push_back(b);
    lastByte = now;
    // afterBytes counts bytes of this transfer only, the 0xFF end byte included.
    if (StrikesAt(FaultPoint::kStream) && transfersStarted == config.faults.strike.transfer &&
        static_cast<int64_t>(transferBytes.size()) == config.faults.strike.afterBytes &&
        StrikeLocked(config.faults.strike.kind)) {
      return;
    }
    // S-record text cannot hold 0xFF: in an image block or a loader image
    // the first one is the end byte.
    const bool text = transferIsImage || (transferComponent == Component::kLdr && transferBytes[0] == 'S');
    if (b == 0xFF) {
      // For text, or when raw quiet is disabled, the first 0xFF ends the transfer and is not kept.
      if (text || config.timing.rawQuietMs <= 0) {
        transferBytes.pop_back();
        EndTransfer();
        return;
      }
      // Raw data may hold 0xFF bytes, so this one is only a candidate end. Four stars or a quiet
      // spell confirm it.
      lastFf = transferBytes.size() - 1;
      starsAfterFf = 0;
      return;
    }
    // A byte other than '*' after the candidate means the 0xFF was data. For example, FF * * * *
    // ends the transfer, and the resize drops the FF and all four stars.
    if (lastFf == kNoFf) return;
    if (b != '*') {
      lastFf = kNoFf;
    } else if (++starsAfterFf == 4) {
      // The program is waking the scanner: the 0xFF before was the end.
      transferBytes.resize(lastFf);
      EndTransfer();
    }
  }

  // Image blocks and loader images are checked as S-records and written into that component's
  // memory. Every transfer's raw bytes are then kept, and the loader moves on to a restart or a
  // flash write.
  void EndTransfer() {
    std::vector<uint8_t> bytes = std::move(transferBytes);
    transferBytes.clear();
    Component component = transferComponent;
    if (transferIsImage || component == Component::kLdr) {
      SparseMemory blockMemory;
      std::vector<std::string> faults;
      std::string header;
      // A loader image that does not start with 'S' is logged as a fault and writes no memory, but
      // its bytes are still kept below.
      if (component == Component::kLdr && (bytes.empty() || bytes[0] != 'S')) {
        faults.push_back("the loader image is not S-record text");
      } else {
        const SRecordBlock block = CheckSRecords(bytes.data(), bytes.size(), blockMemory);
        faults = block.errors;
        header = block.header;
      }
      if (transferIsImage) {
        // An image block is a VTC block only when its header contains a non-empty vtcHeaderMark;
        // otherwise it is RCP.
        component = header.find(config.vtcHeaderMark) != std::string::npos && !config.vtcHeaderMark.empty()
                        ? Component::kVtc
                        : Component::kRcp;
      }
      SparseMemory& memory = memories[component];
      // A new loader image replaces all earlier loader memory rather than adding to it.
      if (component == Component::kLdr) memory.Clear();  // a loader image is whole
      for (const auto& [first, end] : blockMemory.Ranges()) {
        const std::vector<uint8_t> data = blockMemory.Read(static_cast<uint32_t>(first), end - first);
        // For each range in the block, the count that SparseMemory::Write returns is added into
        // rewritten.
        rewritten[component] += memory.Write(static_cast<uint32_t>(first), data.data(), data.size());
      }
      headers[component].push_back(header);
      // Block numbers start at 1 and are taken before this transfer is pushed. The third RCP block
      // reports its faults as block 3.
      const int blockNumber = static_cast<int>(transfers[component].size()) + 1;
      for (auto& fault : faults) errors.push_back({component, blockNumber, std::move(fault)});
    }
    transfers[component].push_back(std::move(bytes));

    // Later dumps show the special block exactly as the new loader image wrote it.
    if (component == Component::kLdr) {
      // The new loader's flash now holds whatever the image put there.
      const std::vector<uint8_t> block =
          memories[Component::kLdr].Read(config.SpecialBlockAddress(), specialBlock.size());
      std::copy(block.begin(), block.end(), specialBlock.begin());
    }
    // A CPLD download needs no flash write. The scanner restarts for restartMs, and when it
    // returns, the first banner goes through the afterCpldRestart path in WakeUp.
    if (component == Component::kCpld) {
      // The new logic restarts the scanner: the lines drop for a moment.
      state = LoaderState::kRestarting;
      ++restarts;
      releaseRestart = false;
      SetDeadline(config.timing.restartMs);
      if (transport->HasModemLines()) transport->SetPower(false);
      StrikeAtEndByte();
      return;
    }
    // Every other component stays in writing-flash state for flashWriteMs. Bytes that arrive
    // during that time are ignored, and then Complete replies.
    state = LoaderState::kWritingFlash;
    flashing = component;
    releaseWrite = false;
    SetDeadline(config.timing.flashWriteMs);
    StrikeAtEndByte();
  }

  void StrikeAtEndByte() {
    if (StrikesAt(FaultPoint::kEndByte) && transfersStarted == config.faults.strike.transfer) {
      StrikeLocked(config.faults.strike.kind);
    }
  }

  // The configured strike is due at this point and has not happened yet.
  bool StrikesAt(FaultPoint point) const {
    return !struck && config.faults.strike.kind != LineFaultKind::kNone &&
           config.faults.strike.point == point;
  }

  // Lets the fault strike now. True when the loader does nothing more with
  // what it was handling (the line or the loader is gone).
  bool StrikeLocked(LineFaultKind kind) {
    struck = true;
    switch (kind) {
      case LineFaultKind::kNone:
        return false;
      case LineFaultKind::kUnplug:
        UnplugLocked();
        return true;
      case LineFaultKind::kSilence:
        // silent makes Emit drop every later answer; the answers already queued are cleared as
        // well.
        config.faults.silent = true;
        outbox.clear();
        return false;
      case LineFaultKind::kGarbage: {
        // The noise is pushed straight onto the outbox with due time now, rather than through
        // Emit, and it carries the current generation.
        const std::string noise = texts::Garbage(std::string(240, '.') + "\r\n", noiseSeed);
        outbox.push_back({now, noise, generation});
        return false;
      }
      case LineFaultKind::kRestart:
        // Already restarting (the logic device's own restart): nothing changes.
        if (state == LoaderState::kRestarting) return true;
        // A fault restart drops the transfer under way and every queued answer. When the restart
        // ends, the loader greets with a banner on its own, without waiting for a wake-up.
        CutTransfer("transfer cut off by the restart");
        state = LoaderState::kRestarting;
        ++restarts;
        ++generation;
        outbox.clear();
        afterCpldRestart = false;
        announceAfterRestart = true;
        SetDeadline(config.timing.restartMs);
        if (transport->HasModemLines()) transport->SetPower(false);
        return true;
    }
    return false;
  }

  // The component in flashing picks the reply, and the fault flags turn it into a failure text.
  // The state returns to the menu in every case, even when noUimMenu leaves the menu text out.
  void Complete() {
    const ScannerFaults& faults = config.faults;
    switch (flashing) {
      case Component::kFpga:
        Emit((faults.noFpgaDone ? texts::kFpgaFailed : texts::kFpgaDone) + Menu());
        break;
      case Component::kDsp:
        Emit((faults.noDspDone ? texts::kDspFailed : texts::kDspDone) + Menu());
        break;
      case Component::kUim:
        Emit(texts::kUimStored + (faults.noUimMenu ? std::string() : Menu()));
        break;
      default:
        Emit((faults.noWriteFlashComplete ? texts::kFlashFailed : texts::kFlashComplete) + Menu());
        break;
    }
    state = LoaderState::kMenu;
  }

  void HandleTimers() {
    // The end byte followed by quiet, or by a few wake-up characters and then
    // quiet (a program that began waking the scanner and stopped), ends it.
    if (state == LoaderState::kReceiving && lastFf != kNoFf &&
        lastFf + 1 + starsAfterFf == transferBytes.size() &&
        config.timing.rawQuietMs > 0 && MsBetween(lastByte, now) >= config.timing.rawQuietMs) {
      transferBytes.resize(lastFf);
      EndTransfer();
    }
    // The deadline fires once. The case handling it may set a new one.
    if (!deadlineSet || now < deadline) return;
    deadlineSet = false;
    switch (state) {
      // The lines come up only now, after bootMs, and the first '*' is then answered at once.
      case LoaderState::kBooting:
        transport->SetPower(true);
        state = LoaderState::kAwaitingWakeUp;
        wakeFresh = true;
        break;
      case LoaderState::kRestarting:
        // The logic device's restart lasts while a test holds it, or for
        // good when the scanner never comes back; ReleaseRestart sets the
        // deadline again.
        if (!announceAfterRestart &&
            (config.faults.neverBackAfterCpld || (holdRestart && !releaseRestart))) {
          break;
        }
        releaseRestart = false;
        ++backs;
        // Only a transport with modem lines is switched; a transport without them was never
        // lowered.
        if (transport->HasModemLines()) transport->SetPower(true);
        state = LoaderState::kAwaitingWakeUp;
        wakeFresh = true;
        if (announceAfterRestart) {
          // Restarted by a fault: the fresh loader greets with its banner
          // and takes what follows as menu keys.
          announceAfterRestart = false;
          ++banners;
          Emit(BannerText() + Menu());
          state = LoaderState::kMenu;
        } else {
          afterCpldRestart = true;
        }
        break;
      case LoaderState::kWritingFlash:
        // A held write stays on without a deadline; ReleaseFlashWrite sets
        // it again.
        if (holdFlash && *holdFlash == flashing && !releaseWrite) break;
        releaseWrite = false;
        Complete();
        break;
      default:
        break;
    }
  }

  // Does nothing outside a transfer. The error takes the number of the block being received, and
  // the bytes are dropped without being added to transfers, so the next complete block gets that
  // same number.
  void CutTransfer(const char* why) {
    if (state != LoaderState::kReceiving) return;
    const Component component = transferComponent;
    errors.push_back({component, static_cast<int>(transfers[component].size()) + 1, why});
    transferBytes.clear();
  }

  // Callers check that the state is not already unplugged, so generation moves on only once per
  // unplug.
  void UnplugLocked() {
    CutTransfer("transfer cut off by the unplug");
    state = LoaderState::kUnplugged;
    ++generation;
    outbox.clear();
    deadlineSet = false;
    transport->Unplug();
  }

  // An answer waiting in the outbox: the text to write, when it may leave, and the generation it
  // was made in.
  struct Pending {
    Clock::time_point due;
    std::string bytes;
    uint64_t generation = 0;
  };

  const std::unique_ptr<ScannerTransport> transport;
  std::thread thread;
  // Atomic so that Run can read it each turn without the mutex while the destructor sets it.
  std::atomic<bool> stop{false};

  // Held across each write to the transport, and by power changes from
  // outside, so that no answer leaves after the scanner was switched off.
  // Taken before mutex.
  std::mutex writeMutex;

  mutable std::mutex mutex;  // guards every member below
  ScannerConfig config;
  LoaderState state = LoaderState::kOff;
  // The time the loader treats as the present. Run sets it once per turn, and outside calls set it
  // before they schedule anything.
  Clock::time_point now;
  uint64_t generation = 0;  // counts power changes; answers made before one are dropped
  std::deque<Pending> outbox;
  // The due time of the last answer queued, which Emit uses to keep answers in order.
  Clock::time_point lastDue;
  bool deadlineSet = false;
  Clock::time_point deadline;
  Clock::time_point lastTraffic;
  // Handed to every texts::Garbage call.
  uint32_t noiseSeed = 0x5EED;

  // True when the next '*' should get a banner at once: after boot, after a restart and after 'x'.
  bool wakeFresh = true;
  Clock::time_point lastStar;
  int starsSwallowed = 0;
  bool afterCpldRestart = false;
  bool announceAfterRestart = false;
  // The stars left over from a burst cut short by a restart strike; HandleByte ignores them.
  int starsToSwallow = 0;
  bool struck = false;
  // Counts the transfers started so far; the first transfer is 1.
  int transfersStarted = 0;

  bool storeHasData = false;
  std::string address;
  uint32_t dumpStart = 0;
  int shortDumpsLeft = 0;
  std::array<uint8_t, 64> specialBlock{};

  Component transferComponent = Component::kRcp;
  bool transferIsImage = false;
  std::vector<uint8_t> transferBytes;
  // The index in transferBytes of the 0xFF that may end a raw transfer, or kNoFf.
  size_t lastFf = kNoFf;
  int starsAfterFf = 0;
  Clock::time_point lastByte;
  // The component whose flash write is under way; Complete and the hold checks read it.
  Component flashing = Component::kRcp;
  // The component whose flash writes last until the test releases them.
  std::optional<Component> holdFlash;
  bool releaseWrite = false;    // the write held now ends; the next is held again
  bool holdRestart = false;     // restarts after the CPLD last until released
  bool releaseRestart = false;  // the restart held now ends; the next is held again
  // restarts counts CPLD restarts and fault restarts; backs counts how many of them have ended.
  int restarts = 0;
  int backs = 0;

  // Every byte read, in every state; compared with unplugAfterBytes.
  int64_t receivedTotal = 0;
  std::vector<uint8_t> received;
  std::string keys;
  std::string output;
  int banners = 0;
  int dumps = 0;
  // The raw bytes of each completed transfer, in the order they arrived.
  std::map<Component, std::vector<std::vector<uint8_t>>> transfers;
  std::map<Component, std::vector<std::string>> headers;
  std::map<Component, SparseMemory> memories;
  std::map<Component, size_t> rewritten;
  std::vector<RecordError> errors;
};

ScannerSim::ScannerSim(std::shared_ptr<platform::sim::SimLine> line, ScannerConfig config)
    : ScannerSim(MakeSimLineTransport(std::move(line)), std::move(config)) {}

ScannerSim::ScannerSim(std::unique_ptr<ScannerTransport> transport, ScannerConfig config)
    : impl_(std::make_unique<Impl>(std::move(transport), std::move(config))) {}

ScannerSim::~ScannerSim() = default;

// Only a scanner that is off can boot; an unplugged one stays unplugged. Both locks are taken in
// the usual order so that no earlier answer can leave after this call.
void ScannerSim::PowerOn() {
  std::lock_guard<std::mutex> writeLock(impl_->writeMutex);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->state != LoaderState::kOff) return;
  impl_->now = Clock::now();
  ++impl_->generation;
  impl_->lastTraffic = impl_->now;
  if (impl_->transport->HasModemLines()) {
    impl_->state = LoaderState::kBooting;
    impl_->SetDeadline(impl_->config.timing.bootMs);
  } else {
    // No CTS to hold the program's wake-up back while the scanner boots:
    // the loader listens at once.
    impl_->state = LoaderState::kAwaitingWakeUp;
    impl_->wakeFresh = true;
  }
}

// The transfer under way is logged as cut, queued answers are dropped, and any boot, restart or
// flash-write timer is cancelled.
void ScannerSim::PowerOff() {
  std::lock_guard<std::mutex> writeLock(impl_->writeMutex);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->state == LoaderState::kOff || impl_->state == LoaderState::kUnplugged) return;
  impl_->CutTransfer("transfer cut off by power loss");
  impl_->state = LoaderState::kOff;
  ++impl_->generation;
  impl_->outbox.clear();
  impl_->deadlineSet = false;
  impl_->afterCpldRestart = false;
  impl_->announceAfterRestart = false;
  impl_->transport->SetPower(false);
}

// Also true while the scanner is booting, restarting or awaiting a power cycle.
bool ScannerSim::IsPoweredOn() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->state != LoaderState::kOff && impl_->state != LoaderState::kUnplugged;
}

void ScannerSim::Unplug() {
  std::lock_guard<std::mutex> writeLock(impl_->writeMutex);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->state != LoaderState::kUnplugged) impl_->UnplugLocked();
}

// Strikes now, whatever the configured point. It sets struck, so the configured strike never fires
// afterwards.
void ScannerSim::Strike(LineFaultKind kind) {
  std::lock_guard<std::mutex> writeLock(impl_->writeMutex);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->state == LoaderState::kUnplugged) return;
  impl_->now = Clock::now();
  impl_->StrikeLocked(kind);
}

bool ScannerSim::Struck() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->struck;
}

// Replaces every fault, the strike included, and refills the short-dump count. struck is left
// alone, so a new strike does not fire if one already has.
void ScannerSim::SetFaults(const ScannerFaults& faults) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->config.faults = faults;
  impl_->shortDumpsLeft = faults.shortDumps;
}

void ScannerSim::HoldFlashWrite(Component component) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->holdFlash = component;
}

// Ends holding for good. A write whose deadline already fired gets a zero deadline so it finishes
// on the next turn; a write still timing finishes at its own deadline.
void ScannerSim::ReleaseFlashWrite() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->holdFlash.reset();
  // A write whose time was up while it was held ends at the simulator's next
  // look, within one turn of its loop.
  if (impl_->state == LoaderState::kWritingFlash && !impl_->deadlineSet) {
    impl_->now = Clock::now();
    impl_->SetDeadline(0);
  }
}

// True only while the write under way belongs to the held component and has not been released.
bool ScannerSim::HoldingFlashWrite() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->state == LoaderState::kWritingFlash && impl_->holdFlash &&
         *impl_->holdFlash == impl_->flashing && !impl_->releaseWrite;
}

// Releases only the write in progress. releaseWrite is cleared when that write completes, so the
// next write of the same component is held again.
void ScannerSim::ReleaseHeldFlashWrite() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl& s = *impl_;
  if (s.state != LoaderState::kWritingFlash || !s.holdFlash || *s.holdFlash != s.flashing) return;
  s.releaseWrite = true;
  if (!s.deadlineSet) {
    s.now = Clock::now();
    s.SetDeadline(0);
  }
}

// The number is the count of transfers to that component. EndTransfer pushes a transfer before
// flashing begins, so this is the number of the block being written.
std::optional<std::pair<Component, int>> ScannerSim::HeldFlashWrite() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const Impl& s = *impl_;
  if (s.state != LoaderState::kWritingFlash || !s.holdFlash || *s.holdFlash != s.flashing ||
      s.releaseWrite) {
    return std::nullopt;
  }
  auto it = s.transfers.find(s.flashing);
  const int number = it != s.transfers.end() ? static_cast<int>(it->second.size()) : 0;
  return std::make_pair(s.flashing, number);
}

void ScannerSim::HoldRestart() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->holdRestart = true;
}

// Applies only to a held CPLD restart. A fault restart ends at its own deadline and is never held.
void ScannerSim::ReleaseRestart() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl& s = *impl_;
  if (s.state != LoaderState::kRestarting || !s.holdRestart || s.announceAfterRestart) return;
  s.releaseRestart = true;
  if (!s.deadlineSet) {
    s.now = Clock::now();
    s.SetDeadline(0);
  }
}

// Also true when neverBackAfterCpld keeps the scanner from returning at all.
bool ScannerSim::HoldingRestart() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const Impl& s = *impl_;
  return s.state == LoaderState::kRestarting && !s.announceAfterRestart &&
         (s.config.faults.neverBackAfterCpld || (s.holdRestart && !s.releaseRestart));
}

int ScannerSim::RestartCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->restarts;
}

int ScannerSim::BackCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->backs;
}

LoaderState ScannerSim::State() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->state;
}

std::vector<uint8_t> ScannerSim::Received() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->received;
}

// Searches the whole received history, so bytes that arrived before the call also match. It polls
// every 2 ms through WaitUntil.
bool ScannerSim::WaitForReceived(const std::string& bytes, int timeoutMs) const {
  return WaitUntil(
      [&] {
        const std::vector<uint8_t> got = Received();
        return std::search(got.begin(), got.end(), bytes.begin(), bytes.end(),
                           [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }) != got.end();
      },
      timeoutMs);
}

std::string ScannerSim::KeysTyped() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->keys;
}

int ScannerSim::BannerCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->banners;
}

int ScannerSim::DumpCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->dumps;
}

std::string ScannerSim::Output() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->output;
}

// A component that has received nothing gives an empty list rather than an error.
std::vector<std::vector<uint8_t>> ScannerSim::Transfers(Component component) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->transfers.find(component);
  return it != impl_->transfers.end() ? it->second : std::vector<std::vector<uint8_t>>{};
}

std::vector<std::string> ScannerSim::BlockHeaders(Component component) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->headers.find(component);
  return it != impl_->headers.end() ? it->second : std::vector<std::string>{};
}

SparseMemory ScannerSim::Memory(Component component) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->memories.find(component);
  return it != impl_->memories.end() ? it->second : SparseMemory{};
}

// A component with no memory yet is read as an empty SparseMemory, which reports through complete
// as any empty region would.
std::vector<uint8_t> ScannerSim::ReadMemory(Component component, uint32_t address, size_t length,
                                            bool* complete) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->memories.find(component);
  if (it == impl_->memories.end()) return SparseMemory{}.Read(address, length, complete);
  return it->second.Read(address, length, complete);
}

size_t ScannerSim::RewrittenBytes(Component component) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->rewritten.find(component);
  return it != impl_->rewritten.end() ? it->second : 0;
}

std::vector<RecordError> ScannerSim::RecordErrors() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->errors;
}

// Returns nullopt until the loader images have written all 64 bytes at the special block address.
std::optional<std::array<uint8_t, 64>> ScannerSim::SpecialBlockReceived() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->memories.find(Component::kLdr);
  if (it == impl_->memories.end()) return std::nullopt;
  bool complete = false;
  const std::vector<uint8_t> bytes = it->second.Read(impl_->config.SpecialBlockAddress(), 64, &complete);
  if (!complete) return std::nullopt;
  std::array<uint8_t, 64> block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

// The block that dumps show now: the preset at the start, then whatever the last loader image
// wrote.
std::array<uint8_t, 64> ScannerSim::CurrentSpecialBlock() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->specialBlock;
}

int64_t ScannerSim::MillisecondsSinceTraffic() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return MsBetween(impl_->lastTraffic, Clock::now());
}

// The condition is tested at least once, even with a zero timeout. It is then polled every 2 ms
// until the time runs out.
bool ScannerSim::WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool ScannerSim::WaitForState(LoaderState state, int timeoutMs) const {
  return WaitUntil([&] { return State() == state; }, timeoutMs);
}

}  // namespace scanner
