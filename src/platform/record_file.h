// Appending one line to a shared record file (results.csv): the file may sit
// in a log folder that other people and other stations write to, and the
// desktop station and a vantorel-cli may append to it at the same moment.
//
// Reading one back takes the same care: the results uploader reads results.csv
// and its pending state from folders others write to, and a link, a FIFO or a
// folder in their place must give a clear error, never a read that waits for
// ever or a size that is none.
//
// Called by the result record (app/result_log) and the results database
// (app/results_db). Backends: posix/ (O_APPEND, O_NOFOLLOW, fstat, flock) and
// win32/ (FILE_APPEND_DATA, a reparse-point and file-type check, LockFileEx).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Appends text to the regular file at path, creating it when missing, and
// puts header before it when the file is empty. The file is opened without
// following a symbolic link and only if it is a regular file; it is locked
// against other processes from the look at its size to the end of the write,
// so two of them starting a new file write one header; and the bytes go in
// one write, so a process ended in the middle of it never leaves half a line
// for the next one to join. A write the disk does not take whole is cut back
// to the size before it, and a file that ends in half a line (a crash, a
// power loss) gets a line end before the new line. False with the reason in
// error.
bool AppendToRecordFile(const std::string& path, const std::string& header,
                        const std::string& text, std::string& error);

// What a record file held when it was read, from an offset on.
struct RecordFileText {
  bool exists = false;  // false: nothing at the path (no run recorded yet)
  // Which file it was: the device and inode (on Windows the volume's serial
  // number and the file index). A file renamed away and replaced by a new one
  // under the same name has another identity.
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;  // its size when it was read
  std::string text;   // its bytes from the offset to size (none past the end)
};

// Reads the regular file at path from offset to its end, without following
// a symbolic link and without waiting for a FIFO's writer. A missing file is
// no error (exists false). False with the reason in error otherwise: "it is
// a symbolic link", "it is not a regular file", or the system's text.
bool ReadRecordFile(const std::string& path, uint64_t offset, RecordFileText& out,
                    std::string& error);

}  // namespace platform
