// The station's result record: results.csv in the log folder, one line per
// programming run, so that afterwards it is known which scanner got which
// files and whether it succeeded. Lines are only ever appended, each written
// whole and flushed under one lock, so runs ending at once on two ports never
// interleave. Written by the main window when a run reports its outcome, on
// that run's programming thread.
#pragma once

#include <string>
#include <vector>

#include "update/run_record.h"

// The file name in the log folder.
inline constexpr const char* kResultFileName = "results.csv";

// The first line of a new file.
inline constexpr const char* kResultHeader =
    "start,port,family,loader_version,board_version,serial_block,components,result,outcome,"
    "duration_s,station,utc_offset,run_id";

// What places a run among every station's runs, written as the last columns
// of its line (after the ten columns that older files and their readers
// know): the station's name, the local time zone's offset from UTC when the
// run ended ("+01:00"), and the run's id, a random UUID, unique across
// stations and restarts, by which the plant's results database takes each
// run once however often it is sent. Empty fields when not known.
struct RunStamp {
  std::string station;
  std::string utcOffset;
  std::string runId;
};

// A new random (version 4) UUID in lower-case text.
std::string NewRunId();

// The local time zone's offset from UTC now, as "+HH:MM" or "-HH:MM".
std::string UtcOffsetText();

// The family as the record and the summary name it ("MV2", "QZ500", "QZ600";
// empty for none).
std::string FamilyText(ScannerFamily family);

// One field as RFC 4180 has it: quoted when it holds a comma, a quote, CR or
// LF (or starts or ends with a blank), with quotes doubled inside.
std::string CsvField(const std::string& text);

// The fields of one line as RFC 4180 has them: split at commas outside
// quotes, doubled quotes inside quoted fields made single. What CsvField
// wrote comes back unchanged.
std::vector<std::string> CsvFields(const std::string& line);

// The record's line, without its line end.
std::string ResultLine(const RunRecord& record, const RunStamp& stamp = {});

// Appends the record's line to folder/results.csv (the header first when the
// file is new or empty). When the file cannot be opened or written, shows one
// error box captioned with the record's port and returns false; the run is
// not affected, and its line is kept in memory and written whole before the
// next line (or by WriteHeldResults), once the file takes it.
bool AppendResult(const std::string& folder, const RunRecord& record,
                  const RunStamp& stamp = {});

// Writes the lines folder/results.csv did not take yet; true when none is
// left. The results uploader calls it before each attempt, the station as it
// closes.
bool WriteHeldResults(const std::string& folder);

// A station's name as a part of a file name (results.<station>.sent): any
// other character than a letter, a digit, '-' and '_' becomes '_'.
std::string FileNamePart(const std::string& station);

// ---- runs in flight ----
// A station that dies in the middle of a run (killed, a power loss) writes
// no record for it. So each run is written down as it begins, in a journal
// beside results.csv of this process alone (results.<station>.<process
// id>.journal), and struck off when its record is written. At the next start
// every journal of a process that no longer runs is read: each run in it
// without its record gets one, with the outcome kEndedDuringRun, and the
// journal goes.

// The outcome of a run the station ended during.
inline constexpr const char* kEndedDuringRun = "station ended during the run";

// Called on the run's thread as its programming begins (the record holds the
// start, the port and the scanner as known); stamp names the run. False when
// the journal could not be written (the run is not affected).
bool JournalRunBegins(const std::string& folder, const RunRecord& record, const RunStamp& stamp);
// The run's record is written: its entry is struck off.
void JournalRunEnded(const std::string& folder, const RunStamp& stamp);
// At a station's start, before its first run: records the runs in flight
// that ended processes of this station left, in results.csv; the number of
// runs recorded so.
int RecoverRunsInFlight(const std::string& folder, const std::string& station);
