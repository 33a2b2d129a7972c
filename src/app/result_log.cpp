#include "app/result_log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <random>

#include "station/scanner_family.h"
#include "platform/format.h"
#include "platform/host_info.h"
#include "platform/message_box.h"
#include "platform/record_file.h"
#include "station/update_status.h"
#include "platform/path_text.h"

namespace {

// Guards every append to a result file of this process (one line goes out
// whole, header included, before the next run's line) and the held lines.
std::mutex g_resultFileMutex;
// Lines a result file did not take (a full disk), by the file's path, oldest
// first: they go out whole, before the next run's line, once it takes them.
// Never destroyed: a results sender left inside a call at exit (a database
// that does not answer) may still write them while the process ends.
std::map<std::string, std::string>& HeldLines() {
  static auto* lines = new std::map<std::string, std::string>;
  return *lines;
}

// Appends the held lines of path and text after them; what the file does not
// take stays held. Called under g_resultFileMutex.
bool AppendHeldLocked(const std::string& path, const std::string& text, std::string& reason) {
  std::string& held = HeldLines()[path];
  const std::string all = held + text;
  if (all.empty()) return true;
  if (platform::AppendToRecordFile(path, std::string(kResultHeader) + "\r\n", all, reason)) {
    held.clear();
    return true;
  }
  held = all;
  return false;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace

std::string FamilyText(ScannerFamily family) {
  const ScannerFamilyRow& row = FamilyRow(family);
  // The row of no family names none; a code no row has stays a number.
  if (row.family == family) return row.name;
  return std::to_string(static_cast<int>(family));
}

std::string CsvField(const std::string& text) {
  const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return text;
  std::string field = "\"";
  for (char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  return field + "\"";
}

std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::string NewRunId() {
  // One generator per thread, seeded from the system's entropy: ids made on
  // two ports at once, or by two stations, never share a sequence.
  thread_local std::mt19937_64 generator([] {
    std::random_device entropy;
    return (static_cast<uint64_t>(entropy()) << 32) ^ entropy();
  }());
  uint64_t high = generator();
  uint64_t low = generator();
  high = (high & ~0xF000ull) | 0x4000ull;                   // version 4
  low = (low & ~(0xC0ull << 56)) | (0x80ull << 56);         // RFC 4122 variant
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx",
                static_cast<unsigned>(high >> 32), static_cast<unsigned>((high >> 16) & 0xFFFF),
                static_cast<unsigned>(high & 0xFFFF), static_cast<unsigned>(low >> 48),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
  return text;
}

std::string UtcOffsetText() {
  const int minutes = platform::UtcOffsetMinutes();
  const int magnitude = minutes < 0 ? -minutes : minutes;
  return Format("%c%02d:%02d", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

std::string ResultLine(const RunRecord& r, const RunStamp& stamp) {
  const platform::LocalTime& t = r.start;
  std::string components;
  for (const RunComponent& c : r.components) {
    if (!components.empty()) components += "; ";
    components += c.name + "=" + c.file + " (" + std::to_string(c.size) + " bytes, " +
                  ComponentOutcomeText(c.outcome);
    if (!c.sha256.empty()) components += ", sha256 " + c.sha256;
    components += ")";
  }
  const std::string fields[] = {
      Format("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second),
      r.port,
      FamilyText(r.family),
      r.loaderVersion == 0 ? std::string()
                           : Format("%d.%d.%d", r.loaderVersion / 10000, r.loaderVersion / 100 % 100,
                                    r.loaderVersion % 100),
      FamilyRow(r.family).secondGeneration && r.boardVersion != 0
          ? Format("%d.%d", r.boardVersion / 10, r.boardVersion % 10)
          : std::string(),
      Hex(r.specialBlock),
      components,
      std::to_string(r.result),
      r.outcome,
      Format("%.1f", r.durationMs / 1000.0),
      stamp.station,
      stamp.utcOffset,
      stamp.runId,
  };
  std::string line;
  for (size_t i = 0; i < std::size(fields); ++i) {
    if (i > 0) line += ',';
    line += CsvField(fields[i]);
  }
  return line;
}

bool AppendResult(const std::string& folder, const RunRecord& record, const RunStamp& stamp) {
  const std::string path = platform::TextFromPath(platform::PathFromText(folder) / kResultFileName);
  const std::string line = ResultLine(record, stamp) + "\r\n";
  std::string reason;
  {
    // The process's lock keeps its ports apart; the file's own lock keeps
    // other processes out.
    std::lock_guard<std::mutex> lock(g_resultFileMutex);
    if (AppendHeldLocked(path, line, reason)) return true;
  }
  // Outside the lock: the box waits for the operator, other ports' lines must not.
  ShowError(record.port.c_str(), "Cannot write the result record " + path + ": " + reason +
                                     ". The run's line is kept and written with the next one.");
  return false;
}

bool WriteHeldResults(const std::string& folder) {
  const std::string path = platform::TextFromPath(platform::PathFromText(folder) / kResultFileName);
  std::string reason;
  std::lock_guard<std::mutex> lock(g_resultFileMutex);
  return AppendHeldLocked(path, "", reason);
}

std::string FileNamePart(const std::string& station) {
  std::string part;
  for (char c : station) {
    part += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
  }
  return part.empty() ? "station" : part;
}

// ---- runs in flight ----

namespace {

std::string JournalPrefix(const std::string& station) {
  return "results." + FileNamePart(station) + ".";
}

std::string JournalPath(const std::string& folder, const std::string& station, uint64_t process) {
  return platform::TextFromPath(platform::PathFromText(folder) /
                                (JournalPrefix(station) + std::to_string(process) + ".journal"));
}

constexpr const char* kJournalHeader = "# runs begun by one station process, struck off as recorded\r\n";

std::string JoinedFields(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += CsvField(fields[i]);
  }
  return line + "\r\n";
}

}  // namespace

bool JournalRunBegins(const std::string& folder, const RunRecord& record, const RunStamp& stamp) {
  const platform::LocalTime& t = record.start;
  const std::string line = JoinedFields(
      {"begin", stamp.runId, record.port,
       Format("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second),
       std::to_string(static_cast<int>(record.family)), std::to_string(record.loaderVersion),
       std::to_string(record.boardVersion), stamp.utcOffset});
  std::string reason;
  return platform::AppendToRecordFile(
      JournalPath(folder, stamp.station, platform::CurrentProcessId()), kJournalHeader, line,
      reason);
}

void JournalRunEnded(const std::string& folder, const RunStamp& stamp) {
  std::string reason;
  platform::AppendToRecordFile(JournalPath(folder, stamp.station, platform::CurrentProcessId()),
                               kJournalHeader, JoinedFields({"end", stamp.runId}), reason);
}

int RecoverRunsInFlight(const std::string& folder, const std::string& station) {
  const std::string prefix = JournalPrefix(station);
  const uint64_t self = platform::CurrentProcessId();
  std::error_code ec;
  std::vector<std::string> journals;
  for (std::filesystem::directory_iterator it(platform::PathFromText(folder), ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = platform::TextFromPath(it->path().filename());
    const std::string suffix = ".journal";
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 19) continue;
    const uint64_t process = std::stoull(digits);
    // A journal of this process's id is one an ended process left (the id
    // came round again): this station has begun no run yet.
    if (process != self && platform::ProcessRuns(process)) continue;
    journals.push_back(platform::TextFromPath(it->path()));
  }
  int recovered = 0;
  for (const std::string& path : journals) {
    platform::RecordFileText file;
    std::string reason;
    if (!platform::ReadRecordFile(path, 0, file, reason) || !file.exists) continue;
    // The runs begun, in order, less those struck off.
    std::vector<std::vector<std::string>> open;
    size_t pos = 0;
    while (pos < file.text.size()) {
      size_t end = file.text.find('\n', pos);
      if (end == std::string::npos) break;  // half a line: the process died writing it
      std::string line = file.text.substr(pos, end - pos);
      pos = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::vector<std::string> f = CsvFields(line);
      if (f.size() == 8 && f[0] == "begin") open.push_back(f);
      if (f.size() == 2 && f[0] == "end") {
        std::erase_if(open, [&](const std::vector<std::string>& b) { return b[1] == f[1]; });
      }
    }
    bool allWritten = true;
    for (const std::vector<std::string>& b : open) {
      RunRecord record;
      std::sscanf(b[3].c_str(), "%d-%d-%d %d:%d:%d", &record.start.year, &record.start.month,
                  &record.start.day, &record.start.hour, &record.start.minute,
                  &record.start.second);
      record.port = b[2];
      record.family = static_cast<ScannerFamily>(std::atoi(b[4].c_str()));
      record.loaderVersion = std::atoi(b[5].c_str());
      record.boardVersion = std::atoi(b[6].c_str());
      record.result = UPD_ABORTED;
      record.outcome = kEndedDuringRun;
      // The record's own line; a station that cannot write it shows its box
      // and keeps the journal for the next start.
      if (AppendResult(folder, record, {station, b[7], b[1]})) {
        ++recovered;
      } else {
        allWritten = false;
      }
    }
    if (allWritten) std::filesystem::remove(platform::PathFromText(path), ec);
  }
  return recovered;
}
