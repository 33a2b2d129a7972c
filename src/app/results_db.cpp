#include "app/results_db.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/ini_file.h"
#include "app/result_log.h"
#include "firmware/sha256.h"
#include "platform/file_replace.h"
#include "platform/host_info.h"
#include "platform/message_box.h"
#include "platform/record_file.h"

namespace fs = std::filesystem;

const char* const kCreateRunsSql =
    "CREATE TABLE runs ("
    "run_id VARCHAR(36) NOT NULL PRIMARY KEY, "
    "station TEXT NOT NULL, "
    "port TEXT NOT NULL, "
    "family TEXT NOT NULL, "
    "loader_version TEXT NOT NULL, "
    "board_version TEXT NOT NULL, "
    "serial_block TEXT NOT NULL, "
    "start_local VARCHAR(19) NOT NULL, "
    "utc_offset VARCHAR(6) NOT NULL, "
    "start_utc VARCHAR(19), "
    "duration_s DOUBLE PRECISION NOT NULL, "
    "result_code INTEGER NOT NULL, "
    "outcome TEXT NOT NULL)";

const char* const kCreateComponentsSql =
    "CREATE TABLE run_components ("
    "run_id VARCHAR(36) NOT NULL REFERENCES runs (run_id), "
    "seq INTEGER NOT NULL, "
    "name TEXT NOT NULL, "
    "path TEXT NOT NULL, "
    "bytes BIGINT NOT NULL, "
    "sha256 TEXT NOT NULL, "
    "outcome TEXT NOT NULL, "
    "PRIMARY KEY (run_id, seq))";

namespace {

// How long a SQLite writer waits for another station's run to be written.
constexpr int kSqliteBusyMs = 2000;

// The columns of a result line; the last three came later.
constexpr size_t kOldColumns = 10;
constexpr size_t kColumns = 13;

const char* const kComponentNames[] = {"RCP", "VTC", "FPGA", "UIM", "CPLD", "DSP", "LDR"};
const char* const kOutcomes[] = {"written", "declined", "failed", "not reached"};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsComponentName(const std::string& text) {
  return std::find(std::begin(kComponentNames), std::end(kComponentNames), text) !=
         std::end(kComponentNames);
}

bool AllDigits(const std::string& text, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Matches " (N bytes, OUTCOME[, sha256 HEX])" at at; the position after it.
std::optional<size_t> MatchTail(const std::string& text, size_t at, StoredComponent& c) {
  if (text.compare(at, 2, " (") != 0) return std::nullopt;
  size_t p = at + 2;
  const size_t bytesEnd = text.find(" bytes, ", p);
  if (bytesEnd == std::string::npos || !AllDigits(text, p, bytesEnd) || bytesEnd - p > 19) {
    return std::nullopt;
  }
  c.bytes = std::strtoll(text.c_str() + p, nullptr, 10);
  p = bytesEnd + 8;
  for (const char* outcome : kOutcomes) {
    const std::string o = outcome;
    if (text.compare(p, o.size(), o) != 0) continue;
    size_t q = p + o.size();
    c.outcome = o;
    c.sha256.clear();
    if (text.compare(q, 9, ", sha256 ") == 0) {
      const size_t hexStart = q + 9;
      size_t hexEnd = hexStart;
      while (hexEnd < text.size() && std::isxdigit(static_cast<unsigned char>(text[hexEnd]))) {
        ++hexEnd;
      }
      if (hexEnd == hexStart) continue;
      c.sha256 = text.substr(hexStart, hexEnd - hexStart);
      q = hexEnd;
    }
    if (q < text.size() && text[q] == ')') return q + 1;
  }
  return std::nullopt;
}

// Whether "NAME=" of a component starts at at.
bool ComponentStartsAt(const std::string& text, size_t at) {
  const size_t eq = text.find('=', at);
  return eq != std::string::npos && IsComponentName(text.substr(at, eq - at));
}

// The components column: "NAME=PATH (N bytes, OUTCOME[, sha256 HEX])"
// joined by "; ". A path may hold any of these marks; a component ends at the
// first tail that is followed by the end or by the next "; NAME=".
bool ParseComponents(const std::string& text, std::vector<StoredComponent>& out) {
  out.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t eq = text.find('=', pos);
    if (eq == std::string::npos) return false;
    StoredComponent c;
    c.name = text.substr(pos, eq - pos);
    if (!IsComponentName(c.name)) return false;
    bool found = false;
    for (size_t k = text.find(" (", eq + 1); k != std::string::npos; k = text.find(" (", k + 1)) {
      const std::optional<size_t> end = MatchTail(text, k, c);
      if (!end) continue;
      if (*end == text.size() ||
          (text.compare(*end, 2, "; ") == 0 && ComponentStartsAt(text, *end + 2))) {
        c.path = text.substr(eq + 1, k - eq - 1);
        c.seq = static_cast<int>(out.size()) + 1;
        out.push_back(c);
        pos = *end == text.size() ? *end : *end + 2;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

std::string ComponentsText(const std::vector<StoredComponent>& components) {
  std::string text;
  for (const StoredComponent& c : components) {
    if (!text.empty()) text += "; ";
    text += c.name + "=" + c.path + " (" + std::to_string(c.bytes) + " bytes, " + c.outcome;
    if (!c.sha256.empty()) text += ", sha256 " + c.sha256;
    text += ")";
  }
  return text;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// The local start moved to UTC by the offset; empty when either is malformed.
std::string UtcOf(const std::string& local, const std::string& offset) {
  int y, mo, d, h, mi, s, oh, om;
  char sign;
  if (std::sscanf(local.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6) return "";
  if (offset.size() != 6 || std::sscanf(offset.c_str(), "%c%2d:%2d", &sign, &oh, &om) != 3 ||
      (sign != '+' && sign != '-')) {
    return "";
  }
  const int64_t offsetS = (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  const int64_t t = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offsetS;
  int64_t days = t / 86400;
  int64_t rest = t % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  CivilFromDays(days, y, mo, d);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return text;
}

// A lasting id for a line that has none: a UUID made from the line's digest.
std::string IdFromLine(const std::string& line) {
  const std::string hex = Sha256Hex(line.data(), line.size());
  std::string id = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-5" + hex.substr(13, 3) + "-" +
                   std::string(1, "89ab"[std::strtol(hex.substr(16, 1).c_str(), nullptr, 16) & 3]) +
                   hex.substr(17, 3) + "-" + hex.substr(20, 12);
  return id;
}


// A driver's text for one line of a status bar: its line breaks and TABs
// become blanks.
std::string OneLineText(const std::string& text) {
  std::string line;
  for (char c : text) line += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
  return line;
}

}  // namespace

ResultsDbSettings LoadResultsDbSettings(const std::string& iniPath) {
  CIniFile ini(iniPath);
  ResultsDbSettings settings;
  settings.connection = ini.GetLongString("Results", "Connection", "");
  settings.station = ini.GetString("Results", "StationName", "");
  if (settings.station.empty()) settings.station = platform::ComputerName();
  return settings;
}

std::string MaskPassword(const std::string& text) {
  std::string out;
  const std::string lower = Lower(text);
  size_t i = 0;
  while (i < text.size()) {
    size_t keyEnd = std::string::npos;
    for (const char* key : {"password", "pwd"}) {
      const size_t n = std::char_traits<char>::length(key);
      if (lower.compare(i, n, key) != 0) continue;
      size_t p = i + n;
      while (p < text.size() && text[p] == ' ') ++p;
      if (p < text.size() && text[p] == '=') {
        keyEnd = p + 1;
        break;
      }
    }
    if (keyEnd == std::string::npos) {
      out += text[i++];
      continue;
    }
    out.append(text, i, keyEnd - i);
    size_t p = keyEnd;
    while (p < text.size() && text[p] == ' ') ++p;
    if (p < text.size() && text[p] == '{') {
      // Braced: up to the closing brace; "}}" stands for one brace inside.
      ++p;
      while (p < text.size()) {
        if (text[p] == '}' && p + 1 < text.size() && text[p + 1] == '}') {
          p += 2;
        } else if (text[p] == '}') {
          ++p;
          break;
        } else {
          ++p;
        }
      }
    } else if (p < text.size() && (text[p] == '\'' || text[p] == '"')) {
      const char quote = text[p];
      const size_t close = text.find(quote, p + 1);
      p = close == std::string::npos ? text.size() : close + 1;
    } else {
      // Unbraced, a connection string's value runs to the ';' (blanks
      // included); a message's text may end it with its line.
      while (p < text.size() && text[p] != ';' && text[p] != '\r' && text[p] != '\n') ++p;
    }
    out += "****";
    i = p;
  }
  return out;
}

bool ParseResultLine(const std::string& line, const std::string& defaultStation, StoredRun& run) {
  const std::vector<std::string> f = CsvFields(line);
  if (f.size() != kOldColumns && f.size() != kColumns) return false;
  if (f[0] == "start") return false;  // a header
  run = StoredRun{};
  int y, mo, d, h, mi, s;
  if (f[0].size() != 19 ||
      std::sscanf(f[0].c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6) {
    return false;
  }
  if (!ParseComponents(f[6], run.components)) return false;
  char* end = nullptr;
  run.result = std::strtoll(f[7].c_str(), &end, 10);
  if (f[7].empty() || *end != '\0') return false;
  run.durationS = std::strtod(f[9].c_str(), &end);
  if (f[9].empty() || *end != '\0') return false;
  run.startLocal = f[0];
  run.port = f[1];
  run.family = f[2];
  run.loaderVersion = f[3];
  run.boardVersion = f[4];
  run.serialBlock = f[5];
  run.outcome = f[8];
  if (f.size() == kColumns) {
    run.station = f[10];
    run.utcOffset = f[11];
    run.runId = f[12];
  }
  if (run.station.empty()) run.station = defaultStation;
  if (run.runId.empty()) run.runId = IdFromLine(line);
  run.startUtc = UtcOf(run.startLocal, run.utcOffset);
  return true;
}

std::string StoredRunLine(const StoredRun& run) {
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.1f", run.durationS);
  const std::string fields[] = {run.startLocal,   run.port,        run.family,
                                run.loaderVersion, run.boardVersion, run.serialBlock,
                                ComponentsText(run.components), std::to_string(run.result),
                                run.outcome,       duration,         run.station,
                                run.utcOffset,     run.runId};
  std::string line;
  for (size_t i = 0; i < std::size(fields); ++i) {
    if (i > 0) line += ',';
    line += CsvField(fields[i]);
  }
  return line;
}

std::vector<CsvRecord> SplitResultRecords(const std::string& text, uint64_t base) {
  std::vector<CsvRecord> records;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;  // a doubled quote flips twice
    } else if (c == '\n' && !quoted) {
      size_t lineEnd = i;
      if (lineEnd > start && text[lineEnd - 1] == '\r') --lineEnd;
      records.push_back({text.substr(start, lineEnd - start), base + i + 1});
      start = i + 1;
    }
  }
  return records;  // a last line without its line end is still being written
}

bool IsPermanentRefusal(const DbError& error) {
  const std::string cls = error.state.substr(0, 2);
  // IM: the driver manager found no such data source or driver, or the
  // connection string is not one.
  if (cls == "28" || cls == "42" || cls == "3F" || cls == "44" || cls == "IM") return true;
  // Drivers report a refused login with the connection's state (08001);
  // only the server's text tells it from a server that is not there.
  const std::string text = Lower(error.text);
  for (const char* mark : {"password authentication failed", "authentication failed",
                           "can't open lib", "data source name not found",
                           "permission denied", "no such table", "has no column",
                           "does not exist", "no pg_hba.conf entry", "access denied",
                           "login failed"}) {
    if (text.find(mark) != std::string::npos) return true;
  }
  return false;
}

namespace {

// The keys of the drivers a plant uses (the ODBC standard's, psqlodbc's and
// the SQLite driver's), to tell a typo from a key of another driver.
const char* const kConnectionKeys[] = {
    "Driver", "DSN", "FileDSN", "SaveFile", "Server", "Servername", "Host", "Port", "Database",
    "Uid", "User", "Username", "Pwd", "Password", "SSLmode", "Timeout", "ConnSettings"};

// Edits (a letter more, less or other) from a to b, letter case ignored;
// counts up to 3.
int Distance(const std::string& a, const std::string& b) {
  const std::string x = Lower(a), y = Lower(b);
  std::vector<int> row(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= x.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= y.size(); ++j) {
      const int above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return std::min(row[y.size()], 3);
}

// What is wrong with the connection string where the station can tell
// without a driver: a part that is no key=value, a brace never closed, a key
// one or two letters off a known one. Empty when nothing is.
std::string ConnectionProblem(const std::string& connection) {
  size_t pos = 0;
  while (pos < connection.size()) {
    const size_t eq = connection.find('=', pos);
    const size_t semi = connection.find(';', pos);
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      const std::string part = connection.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
      if (part.find_first_not_of(' ') != std::string::npos) {
        return "the part \"" + MaskPassword(part) + "\" is no KEY=value";
      }
      if (semi == std::string::npos) break;
      pos = semi + 1;
      continue;
    }
    std::string key = connection.substr(pos, eq - pos);
    key.erase(0, key.find_first_not_of(' '));
    key.erase(key.find_last_not_of(' ') + 1);
    size_t end = eq + 1;
    while (end < connection.size() && connection[end] == ' ') ++end;
    if (end < connection.size() && connection[end] == '{') {
      // "}}" stands for one brace inside.
      for (++end;; ++end) {
        if (end >= connection.size()) return "the value of " + key + " opens a { and never closes it";
        if (connection[end] == '}' && end + 1 < connection.size() && connection[end + 1] == '}') {
          ++end;
        } else if (connection[end] == '}') {
          break;
        }
      }
    }
    end = connection.find(';', end);
    bool known = false;
    std::string near;
    for (const char* k : kConnectionKeys) {
      if (EqualsNoCase(key, k)) known = true;
      if (key.size() > 3 && Distance(key, k) <= (std::strlen(k) > 5 ? 2 : 1)) near = k;
    }
    if (!known && !near.empty()) {
      // No "=" after the names: the password mask would take the text for a value.
      return "no driver knows the setting " + key + ": did you mean " + near + "?";
    }
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return "";
}

// The driver manager's refusal with what the operator does about it.
std::string WithFix(const DbError& error) {
  std::string fix;
  const std::string text = Lower(error.text);
  if (text.find("can't open lib") != std::string::npos) {
    // unixODBC names a driver it cannot find or load so, with state 01000.
    fix = "The ODBC driver named in [Results] Connection= of ZANDRIC.INI is not installed "
          "or cannot be loaded: check Driver= (a driver's name as odbcinst -q -d lists it, "
          "or the path of its library).";
  } else if (error.state == "IM002") {
    fix = "No ODBC data source or driver of that name is installed: check DSN= or Driver= "
          "in [Results] Connection= of ZANDRIC.INI (odbcinst -q -s lists the data sources, "
          "odbcinst -q -d the drivers; on Windows the ODBC Data Sources tool).";
  } else if (error.state == "IM003" || error.state.rfind("IM", 0) == 0) {
    fix = "The ODBC driver named in [Results] Connection= of ZANDRIC.INI cannot be loaded: "
          "check Driver= (a driver's name as installed, or the path of its library) and "
          "that the driver is installed.";
  }
  return fix.empty() ? error.text : fix + "\n" + error.text;
}

}  // namespace

std::string RescanNotice(const std::string& resultFile) {
  return resultFile + " is not the file the results database was last sent from (rotated, "
         "edited or cut shorter): every run in it is checked again, and the runs the database "
         "lacks are sent.";
}

bool IsContentRefusal(const DbError& error) {
  const std::string cls = error.state.substr(0, 2);
  return cls == "22" || (cls == "23" && !error.IsUniqueViolation());
}

bool RunFitsColumns(const StoredRun& run, std::string& reason) {
  const struct {
    const char* column;
    const std::string& value;
    size_t width;
  } fixed[] = {{"run_id", run.runId, 36},
               {"start_local", run.startLocal, 19},
               {"utc_offset", run.utcOffset, 6},
               {"start_utc", run.startUtc, 19}};
  for (const auto& f : fixed) {
    if (f.value.size() > f.width) {
      reason = std::string("the ") + f.column + " \"" + f.value.substr(0, 80) + "\" is " +
               std::to_string(f.value.size()) + " characters long, at most " +
               std::to_string(f.width) + " fit";
      return false;
    }
  }
  return true;
}

// ---- CResultsStore ----

CResultsStore::CResultsStore(std::string folder, ResultsDbSettings settings,
                             SessionFactory factory)
    : folder_(std::move(folder)), settings_(std::move(settings)), factory_(std::move(factory)) {}

std::string CResultsStore::ResultFilePath() const {
  return (fs::path(folder_) / kResultFileName).string();
}

std::string CResultsStore::PendingFilePath() const {
  return (fs::path(folder_) / ("results." + FileNamePart(settings_.station) + ".sent")).string();
}

std::string CResultsStore::RejectedFilePath() const {
  return (fs::path(folder_) / ("results." + FileNamePart(settings_.station) + ".rejected"))
      .string();
}

bool CResultsStore::SetAside(const std::string& line, const std::string& reason,
                             std::string& error) {
  // The reason on a line of its own before the run's line, which stays as it
  // was: put right, it can be appended to results.csv again.
  return platform::AppendToRecordFile(
      RejectedFilePath(),
      "# Runs the results database refused for their content, each after its reason.\r\n",
      "# " + OneLineText(MaskPassword(reason)) + "\r\n" + line + "\r\n", error);
}

bool CResultsStore::IsConnected() const { return session_ && session_->IsConnected(); }

void CResultsStore::Disconnect() {
  if (session_) session_->Disconnect();
}

bool CResultsStore::Connect(DbError& error, std::vector<std::string>* created) {
  if (IsConnected()) return true;
  if (settings_.connection.empty()) {
    error = {"HY000", "no results database is configured ([Results] Connection=)"};
    return false;
  }
  if (const std::string problem = ConnectionProblem(settings_.connection); !problem.empty()) {
    error = {"IM000", "[Results] Connection= of ZANDRIC.INI cannot be used: " + problem + "."};
    return false;
  }
  if (!session_) session_ = factory_();
  if (!session_->Connect(settings_.connection, error)) {
    error.text = WithFix(error);
    return false;
  }
  // A SQLite file shared by several stations: a writer waits briefly for
  // another's run (each holds the lock for milliseconds) and otherwise fails
  // this attempt, so the back-off tries again; the driver's own wait is
  // 100 s.
  sqlite_ = session_->ServerProduct().find("SQLite") != std::string::npos;
  if (sqlite_ && !session_->Execute("PRAGMA busy_timeout = " + std::to_string(kSqliteBusyMs), {},
                                    error)) {
    session_->Disconnect();
    return false;
  }
  const std::pair<const char*, const char*> tables[] = {{kRunsTable, kCreateRunsSql},
                                                         {kComponentsTable, kCreateComponentsSql}};
  for (const auto& [name, sql] : tables) {
    bool exists = false;
    if (!session_->TableExists(name, exists, error)) {
      session_->Disconnect();
      return false;
    }
    if (!exists && !session_->Execute(sql, {}, error)) {
      // A station's account may only insert: the tables come from --init-db.
      // --init-db itself shows the server's own words.
      if (created == nullptr) {
        error.text = "the results tables do not exist: run vantorel-cli --init-db with an "
                     "account that may create tables (" + error.text + ")";
        if (error.state.empty()) error.state = "42P01";
      }
      session_->Disconnect();
      return false;
    }
    if (!exists && created != nullptr) created->push_back(name);
  }
  return true;
}

bool CResultsStore::BeginWrite(DbError& error) {
  // SQLite: the write lock at once (BEGIN IMMEDIATE), not at the first
  // insert after the look, where two stations that both looked would wait
  // for each other until the busy time-out ends one of them.
  return sqlite_ ? session_->Execute("BEGIN IMMEDIATE", {}, error) : session_->Begin(error);
}

bool CResultsStore::CommitWrite(DbError& error) {
  return sqlite_ ? session_->Execute("COMMIT", {}, error) : session_->Commit(error);
}

void CResultsStore::RollbackWrite() {
  DbError ignored;
  if (sqlite_) {
    session_->Execute("ROLLBACK", {}, ignored);
  } else {
    session_->Rollback();
  }
}

bool CResultsStore::InsertRun(const StoredRun& run, bool& inserted, DbError& error) {
  inserted = false;
  if (!BeginWrite(error)) return false;
  std::vector<DbRow> rows;
  if (!session_->Execute("SELECT COUNT(*) FROM runs WHERE run_id = ?", {run.runId}, error, &rows)) {
    RollbackWrite();
    return false;
  }
  if (!rows.empty() && !rows[0].empty() && rows[0][0] && *rows[0][0] != "0") {
    RollbackWrite();
    return true;
  }
  const DbValue startUtc = run.startUtc.empty() ? DbValue{} : DbValue{run.startUtc};
  bool ok = session_->Execute(
      "INSERT INTO runs (run_id, station, port, family, loader_version, board_version, "
      "serial_block, start_local, utc_offset, start_utc, duration_s, result_code, outcome) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {run.runId, run.station, run.port, run.family, run.loaderVersion, run.boardVersion,
       run.serialBlock, run.startLocal, run.utcOffset, startUtc, run.durationS, run.result,
       run.outcome},
      error);
  for (size_t i = 0; ok && i < run.components.size(); ++i) {
    const StoredComponent& c = run.components[i];
    ok = session_->Execute(
        "INSERT INTO run_components (run_id, seq, name, path, bytes, sha256, outcome) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {run.runId, static_cast<int64_t>(i + 1), c.name, c.path, c.bytes, c.sha256, c.outcome},
        error);
  }
  if (ok && CommitWrite(error)) {
    inserted = true;
    return true;
  }
  RollbackWrite();
  // Another sender stored the same run between the look and the insert.
  if (error.IsUniqueViolation()) return true;
  return false;
}

bool CResultsStore::LoadRun(const std::string& runId, StoredRun& run, DbError& error) {
  error = {};
  std::vector<DbRow> rows;
  if (!session_ ||
      !session_->Execute("SELECT run_id, station, port, family, loader_version, board_version, "
                         "serial_block, start_local, utc_offset, start_utc, duration_s, "
                         "result_code, outcome FROM runs WHERE run_id = ?",
                         {runId}, error, &rows)) {
    return false;
  }
  if (rows.size() != 1) return false;
  auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string(); };
  const DbRow& r = rows[0];
  run = StoredRun{};
  run.runId = text(r[0]);
  run.station = text(r[1]);
  run.port = text(r[2]);
  run.family = text(r[3]);
  run.loaderVersion = text(r[4]);
  run.boardVersion = text(r[5]);
  run.serialBlock = text(r[6]);
  run.startLocal = text(r[7]);
  run.utcOffset = text(r[8]);
  run.startUtc = text(r[9]);
  run.durationS = std::strtod(text(r[10]).c_str(), nullptr);
  run.result = std::strtoll(text(r[11]).c_str(), nullptr, 10);
  run.outcome = text(r[12]);
  rows.clear();
  if (!session_->Execute("SELECT seq, name, path, bytes, sha256, outcome FROM run_components "
                         "WHERE run_id = ? ORDER BY seq",
                         {runId}, error, &rows)) {
    return false;
  }
  for (const DbRow& c : rows) {
    run.components.push_back({std::atoi(text(c[0]).c_str()), text(c[1]), text(c[2]),
                              std::strtoll(text(c[3]).c_str(), nullptr, 10), text(c[4]),
                              text(c[5])});
  }
  return true;
}

// How far the database has confirmed results.csv. Written whole as
// "key=value" lines; a state of an older station (the offset alone) names no
// file, so the file is read again whole once.
struct CResultsStore::PendingState {
  bool known = false;      // a state file was there
  bool described = false;  // it names the file (identity and last run)
  uint64_t device = 0, inode = 0;
  uint64_t offset = 0;     // the first byte not confirmed
  uint64_t lines = 0;      // line ends before offset
  uint64_t lastStart = 0;  // where the last confirmed run's line begins
  std::string lastRunId;   // empty when no run was confirmed yet
};

// One pending run with where its line lies.
struct PendingRun {
  StoredRun run;
  std::string line;
  uint64_t start = 0, end = 0;  // byte offsets of the line and just after its line end
  uint64_t lines = 0;           // line ends up to end
};

struct CResultsStore::PendingWork {
  bool stateKnown = false, stateDescribed = false;  // of the state file as read
  PendingState start;  // where the confirmed position moves on from
  uint64_t device = 0, inode = 0;  // results.csv's identity as read
  std::vector<PendingRun> runs;
  uint64_t end = 0;       // after the last whole line read
  uint64_t endLines = 0;  // line ends up to end
  bool rescanned = false;
  std::vector<std::string> warnings;
};

bool CResultsStore::ReadState(PendingState& state, std::string& error) {
  state = PendingState{};
  platform::RecordFileText file;
  if (!platform::ReadRecordFile(PendingFilePath(), 0, file, error)) {
    error = "Cannot read " + PendingFilePath() + ": " + error;
    return false;
  }
  if (!file.exists) return true;
  state.known = true;
  std::istringstream in(file.text);
  std::string row;
  bool hasDevice = false, hasInode = false;
  while (std::getline(in, row)) {
    if (!row.empty() && row.back() == '\r') row.pop_back();
    const size_t eq = row.find('=');
    const std::string key = eq == std::string::npos ? "offset" : row.substr(0, eq);
    const std::string value = eq == std::string::npos ? row : row.substr(eq + 1);
    const uint64_t number = std::strtoull(value.c_str(), nullptr, 10);
    if (key == "offset") state.offset = number;
    if (key == "lines") state.lines = number;
    if (key == "device") state.device = number, hasDevice = true;
    if (key == "inode") state.inode = number, hasInode = true;
    if (key == "last_start") state.lastStart = number;
    if (key == "last_run_id") state.lastRunId = value;
  }
  state.described = hasDevice && hasInode;
  return true;
}

bool CResultsStore::WriteState(const PendingState& state, std::string& error) {
  const std::string text = "offset=" + std::to_string(state.offset) +
                           "\nlines=" + std::to_string(state.lines) +
                           "\ndevice=" + std::to_string(state.device) +
                           "\ninode=" + std::to_string(state.inode) +
                           "\nlast_start=" + std::to_string(state.lastStart) +
                           "\nlast_run_id=" + state.lastRunId + "\n";
  return platform::ReplaceFileContents(PendingFilePath(), text, error);
}

namespace {

// Where the record that begins at pos ends: the index of its line end (a
// line end inside quotes belongs to the field), npos when none comes.
size_t RecordEnd(const std::string& text, size_t pos) {
  bool quoted = false;
  for (size_t i = pos; i < text.size(); ++i) {
    if (text[i] == '"') {
      quoted = !quoted;  // a doubled quote flips twice
    } else if (text[i] == '\n' && !quoted) {
      return i;
    }
  }
  return std::string::npos;
}

std::string WithoutCr(const std::string& text, size_t from, size_t to) {
  if (to > from && text[to - 1] == '\r') --to;
  return text.substr(from, to - from);
}

}  // namespace

bool CResultsStore::ReadPending(PendingWork& work, std::string& error) {
  work = PendingWork{};
  PendingState state;
  if (!ReadState(state, error)) return false;
  work.stateKnown = state.known;
  work.stateDescribed = state.described;
  const std::string path = ResultFilePath();
  auto read = [&](uint64_t from, platform::RecordFileText& file) {
    if (platform::ReadRecordFile(path, from, file, error)) return true;
    error = "Cannot read " + path + ": " + error;
    return false;
  };
  // From the last confirmed run's line on: it shows whether the file is
  // still the one the state describes.
  const bool checkLast =
      state.described && !state.lastRunId.empty() && state.lastStart <= state.offset;
  uint64_t base = checkLast ? state.lastStart : state.offset;
  platform::RecordFileText file;
  if (!read(base, file)) return false;
  bool fits = state.described && file.exists && file.device == state.device &&
              file.inode == state.inode && file.size >= state.offset;
  if (fits && checkLast) {
    const size_t end = RecordEnd(file.text, 0);
    StoredRun last;
    fits = end != std::string::npos && base + end + 1 <= state.offset &&
           ParseResultLine(WithoutCr(file.text, 0, end), settings_.station, last) &&
           last.runId == state.lastRunId;
  }
  if (!fits) {
    // Rotated, edited or cut shorter (or no state yet): the whole file is
    // read, and a station that had a state says so.
    work.rescanned = state.known && file.exists;
    state = PendingState{};
    if (base != 0) {
      base = 0;
      if (!read(0, file)) return false;
    }
  }
  work.start = state;
  work.device = file.device;
  work.inode = file.inode;
  const std::string& text = file.text;
  size_t pos = static_cast<size_t>(state.offset - base);
  uint64_t lines = state.lines;
  work.end = state.offset;
  work.endLines = lines;
  while (pos < text.size()) {
    const size_t firstBreak = text.find('\n', pos);
    if (firstBreak == std::string::npos) break;  // a line still being written
    size_t end = RecordEnd(text, pos);
    PendingRun pending;
    bool parsed = end != std::string::npos &&
                  ParseResultLine(WithoutCr(text, pos, end), settings_.station, pending.run);
    if (!parsed && end != firstBreak) {
      // A field that opens a quote and never closes it (half a line left by
      // a crash) must not swallow the lines after it: one line at a time.
      end = firstBreak;
      parsed = ParseResultLine(WithoutCr(text, pos, end), settings_.station, pending.run);
    }
    const auto breaks = static_cast<uint64_t>(
        std::count(text.begin() + static_cast<std::ptrdiff_t>(pos),
                   text.begin() + static_cast<std::ptrdiff_t>(end) + 1, '\n'));
    if (parsed) {
      pending.line = WithoutCr(text, pos, end);
      pending.start = base + pos;
      pending.end = base + end + 1;
      pending.lines = lines + breaks;
      work.runs.push_back(std::move(pending));
    } else {
      // The header passes quietly; anything else is named by its line.
      const std::string line = WithoutCr(text, pos, end);
      if (!line.empty() && line.rfind("start,", 0) != 0) {
        work.warnings.push_back(std::string(kResultFileName) + " line " +
                                std::to_string(lines + 1) + ": not a result line, passed over");
      }
    }
    lines += breaks;
    pos = end + 1;
    work.end = base + pos;
    work.endLines = lines;
  }
  return true;
}

int CResultsStore::CountPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  PendingWork work;
  std::string error;
  if (!ReadPending(work, error)) return 0;
  return static_cast<int>(work.runs.size());
}

CResultsStore::SyncResult CResultsStore::SendPending(SyncProgress* progress) {
  std::lock_guard<std::mutex> lock(mutex_);
  SyncResult result;
  PendingWork work;
  std::string readError;
  if (!ReadPending(work, readError)) {
    // The station's own file is in the way (a folder, a FIFO, a link in its
    // place): waiting does not cure it.
    result.ok = false;
    result.permanent = true;
    result.error = {"HY000", readError};
    return result;
  }
  result.rescanned = work.rescanned;
  result.warnings = work.warnings;
  result.remaining = static_cast<int>(work.runs.size());
  if (progress != nullptr) progress->remaining = result.remaining;
  // Connected also with nothing to send: the station shows the real state,
  // and the tables exist before the first run ends.
  if (!Connect(result.error)) {
    result.ok = false;
    result.permanent = IsPermanentRefusal(result.error);
    return result;
  }
  PendingState confirmed = work.start;
  confirmed.device = work.device;
  confirmed.inode = work.inode;
  // The confirmed position moves past every run the database has taken (or
  // set aside) and the lines between; it stops before the first that failed.
  auto passed = [&](size_t i) {
    const PendingRun& r = work.runs[i];
    confirmed.lastRunId = r.run.runId;
    confirmed.lastStart = r.start;
    const bool last = i + 1 == work.runs.size();
    confirmed.offset = last ? work.end : r.end;
    confirmed.lines = last ? work.endLines : r.lines;
  };
  if (work.runs.empty()) {
    confirmed.offset = work.end;
    confirmed.lines = work.endLines;
  }
  for (size_t i = 0; i < work.runs.size(); ++i) {
    if (progress != nullptr && progress->stop) break;
    const StoredRun& run = work.runs[i].run;
    bool inserted = false;
    std::string refusal;
    DbError error;
    const bool fits = RunFitsColumns(run, refusal);
    const bool stored = fits && InsertRun(run, inserted, error);
    if (!stored && (!fits || IsContentRefusal(error))) {
      // A run the database will never take is set aside with the reason;
      // the runs after it go on.
      if (fits) refusal = error.text;
      std::string why;
      if (!SetAside(work.runs[i].line, refusal, why)) {
        result.ok = false;
        result.error = {"HY000", "Cannot write " + RejectedFilePath() + ": " + why};
        break;
      }
      if (result.rejected++ == 0) result.rejectedReason = OneLineText(MaskPassword(refusal));
    } else if (!stored) {
      result.ok = false;
      result.error = error;
      result.permanent = IsPermanentRefusal(error);
      // A lost connection is made again on the next attempt.
      if (!result.permanent) session_->Disconnect();
      break;
    } else {
      ++result.sent;
      if (inserted) ++result.inserted;
    }
    --result.remaining;
    if (progress != nullptr) {
      progress->sent = result.sent;
      progress->remaining = result.remaining;
    }
    passed(i);
    // The state goes to the disk now and then while a long backlog goes out,
    // and at the end; a crash in between only sends some runs again.
    if ((i + 1) % 200 == 0) {
      std::string reason;
      WriteState(confirmed, reason);
    }
  }
  const PendingState& start = work.start;
  const bool moved = confirmed.offset != start.offset || confirmed.device != start.device ||
                     confirmed.inode != start.inode || confirmed.lastRunId != start.lastRunId ||
                     !work.stateDescribed;
  if (moved && (work.device != 0 || work.inode != 0 || work.stateKnown)) {
    std::string reason;
    if (!WriteState(confirmed, reason) && result.ok) {
      result.ok = false;
      result.error = {"HY000", "Cannot write " + PendingFilePath() + ": " + reason};
    }
  }
  return result;
}

// ---- status ----

std::string ResultsDbStatusText(const ResultsDbStatus& s) {
  if (!s.configured) return "";
  std::string text = "Results database: ";
  text += s.connected ? "connected" : "not connected";
  if (s.pending > 0) {
    text += ", " + std::to_string(s.pending) + (s.pending == 1 ? " run pending" : " runs pending");
  }
  if (!s.lastError.empty()) text += ", last error: " + s.lastError;
  return text;
}

// ---- CResultsUploader ----

std::chrono::milliseconds CResultsUploader::DefaultBackOff(int failures) {
  const int shift = std::min(failures - 1, 8);  // 2 s .. 512 s, held at 5 minutes
  return std::min(std::chrono::milliseconds(2000) * (1 << std::max(shift, 0)),
                  std::chrono::milliseconds(300000));
}

struct CResultsUploader::Shared {
  Shared(std::string folder, ResultsDbSettings settings, SessionFactory factory, BackOff pause)
      : store(std::move(folder), std::move(settings), std::move(factory)),
        backOff(std::move(pause)) {}

  CResultsStore store;  // the sending thread's alone once it runs
  const BackOff backOff;
  // Guards every member below: the requests to the thread and the state the
  // window shows.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stop = false;
  bool finalSync = false;  // one more attempt as the thread ends
  bool ended = false;      // the thread has done its last
  bool abandoned = false;  // Stop left the thread to end with the process
  bool retry = false;
  bool newRun = false;
  int failures = 0;
  uint64_t notified = 0;  // runs recorded so far (Notify)
  bool boxShown = false;
  bool rescanSaid = false;  // the rescan of a replaced results.csv is told once per start
  ResultsDbStatus status;
};

CResultsUploader::CResultsUploader(std::string folder, ResultsDbSettings settings,
                                   SessionFactory factory, BackOff backOff)
    : shared_(std::make_shared<Shared>(std::move(folder), std::move(settings), std::move(factory),
                                       std::move(backOff))) {
  shared_->status.configured = !shared_->store.Settings().connection.empty();
}

CResultsUploader::~CResultsUploader() { Stop(false); }

void CResultsUploader::Start() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (thread_.joinable() || !shared_->status.configured) return;
  shared_->stop = false;
  shared_->ended = false;
  thread_ = std::thread(&CResultsUploader::ThreadProc, shared_);
}

void CResultsUploader::Notify() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->newRun = true;
  ++shared_->notified;
  ++shared_->status.pending;
  shared_->changed.notify_all();
}

void CResultsUploader::RetryNow() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->retry = true;
  shared_->changed.notify_all();
}

void CResultsUploader::Stop(bool finalSync, std::chrono::milliseconds grace) {
  Shared& s = *shared_;
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = true;
    s.finalSync = finalSync;
    s.changed.notify_all();
    worker = std::move(thread_);
  }
  if (!worker.joinable()) return;
  bool ended;
  {
    // A refusal box the thread shows must not hold the station's exit.
    platform::ScopedBoxRelease release({worker.get_id()});
    std::unique_lock<std::mutex> lock(s.mutex);
    ended = s.changed.wait_for(lock, grace, [&] { return s.ended; });
    if (!ended) s.abandoned = true;
  }
  if (ended) {
    worker.join();
  } else {
    // A call the server does not answer (a stopped server, a lock held
    // elsewhere) ends with its time-out or with the process; the run it
    // carried stays pending in results.csv for the next start.
    worker.detach();
  }
}

ResultsDbStatus CResultsUploader::GetStatus() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->status;
}

bool CResultsUploader::WaitForAttempts(uint64_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->changed.wait_for(lock, limit,
                                   [&] { return shared_->status.attempts >= count; });
}

void CResultsUploader::ThreadProc(const std::shared_ptr<Shared>& shared) {
  // The thread's own reference: it outlives the uploader when Stop leaves it.
  const std::shared_ptr<Shared> keep = shared;
  Shared& s = *keep;
  std::unique_lock<std::mutex> lock(s.mutex);
  bool due = true;  // the first attempt at once: an earlier session may have left runs
  while (!s.stop) {
    if (!due) {
      if (s.failures > 0) {
        // After a failure only the pause's end or a retry request sends again;
        // new runs wait with the others.
        s.changed.wait_for(lock, s.backOff(s.failures), [&] { return s.stop || s.retry; });
      } else {
        s.changed.wait(lock, [&] { return s.stop || s.retry || s.newRun; });
      }
      if (s.stop) break;
    }
    due = false;
    s.retry = false;
    s.newRun = false;
    lock.unlock();
    Attempt(s);
    lock.lock();
  }
  // Only while the server answers: a station that closes while it is away
  // leaves its runs for the next start rather than wait for a time-out.
  if (s.finalSync && s.failures == 0) {
    lock.unlock();
    Attempt(s);
    lock.lock();
  }
  s.ended = true;
  s.changed.notify_all();
}

void CResultsUploader::Attempt(Shared& s) {
  uint64_t notifiedBefore;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    notifiedBefore = s.notified;
  }
  CResultsStore::SyncResult result;
  try {
    // Lines a full disk held back go into results.csv first, whole.
    WriteHeldResults(s.store.Folder());
    result = s.store.SendPending();
  } catch (const std::exception& e) {
    // Whatever the sending throws (no memory for a file's text, a driver's
    // surprise) is this attempt's failure, never the station's end.
    result.ok = false;
    result.error = {"HY000", std::string("the results sender failed: ") + e.what()};
  }
  bool showBox = false;
  std::string text;
  std::string setAside;
  std::string notes;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.status.connected = result.ok || s.store.IsConnected();
    // A run recorded while this attempt read the file may not be in its
    // count: it is pending all the same.
    s.status.pending = result.remaining + static_cast<int>(s.notified - notifiedBefore);
    s.status.refused = !result.ok && result.permanent;
    s.status.lastError = result.ok ? "" : OneLineText(MaskPassword(result.error.text));
    if (result.rescanned && !s.rescanSaid && !s.abandoned) {
      s.rescanSaid = true;
      notes = RescanNotice(s.store.ResultFilePath()) + "\n";
    }
    for (const std::string& warning : result.warnings) {
      if (!s.abandoned) notes += warning + "\n";
    }
    if (result.rejected > 0 && !s.abandoned) {
      setAside = std::to_string(result.rejected) +
                 (result.rejected == 1 ? " run was" : " runs were") +
                 " refused by the results database for its content and set aside in " +
                 s.store.RejectedFilePath() + "; the runs after it were sent.\n" +
                 result.rejectedReason;
    }
    if (result.ok) {
      s.failures = 0;
    } else {
      ++s.failures;
      // A station that has left shows no more boxes.
      if (result.permanent && !s.boxShown && !s.abandoned) {
        s.boxShown = true;
        showBox = true;
        text = "The runs of this station cannot be sent to the results database until this "
               "is put right; they stay pending in " + s.store.ResultFilePath() + ".\n" +
               MaskPassword(result.error.text);
      }
    }
  }
  // The box holds only this thread; the count of attempts moves on after it.
  if (!notes.empty()) ShowWarning("Results database", notes.substr(0, notes.size() - 1));
  if (!setAside.empty()) ShowError("Results database", setAside);
  if (showBox) ShowError("Results database", text);
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.status.attempts;
  s.changed.notify_all();
}
