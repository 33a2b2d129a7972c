// Appending to the record file on POSIX. O_NOFOLLOW refuses a symbolic link
// planted in a shared log folder (the station would otherwise append to
// whatever it points at), fstat refuses anything but a regular file, and
// flock keeps the header check and the write of two processes apart (the
// process's own lock keeps its threads apart before this is reached).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/record_file.h"

namespace platform {
namespace {

std::string Reason(int err) { return std::generic_category().message(err); }

// Why path did not open: what stands in the file's place where that is why
// (a link refused by O_NOFOLLOW, a FIFO without a reader fails with ENXIO, a
// folder with EISDIR), else the system's text for err.
std::string OpenFailure(const std::string& path, int err) {
  struct stat there{};
  if (::lstat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) {
    return S_ISLNK(there.st_mode) ? "it is a symbolic link" : "it is not a regular file";
  }
  return Reason(err);
}

// Writes all of text; a regular file opened for appending takes it in one
// write, the loop only covers an interrupted or short one.
bool WriteAll(int fd, const std::string& text, int& err) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool AppendToRecordFile(const std::string& path, const std::string& header,
                        const std::string& text, std::string& error) {
  // O_NONBLOCK: a FIFO put in the file's place must not hold the run.
  // Read too: the last byte tells whether the file ends with a whole line.
  const int fd = ::open(path.c_str(),
                        O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                            O_NOCTTY,
                        0666);
  if (fd < 0) {
    error = OpenFailure(path, errno);
    return false;
  }
  struct stat info{};
  if (::fstat(fd, &info) != 0) {
    error = Reason(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "it is not a regular file";
    ::close(fd);
    return false;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error = Reason(errno);
    ::close(fd);
    return false;
  }
  int err = 0;
  bool ok = ::fstat(fd, &info) == 0;
  if (!ok) err = errno;
  bool cutBack = false;
  if (ok) {
    std::string bytes = info.st_size == 0 ? header + text : text;
    // Half a line left by a crash or a power loss ends before the new line
    // begins, so that the new line stays a line of its own.
    char last = '\n';
    if (info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n') {
      bytes.insert(0, "\r\n");
    }
    ok = WriteAll(fd, bytes, err);
    // A short write (a full disk, a file size limit) is cut back to the
    // size before it: the file never keeps half a line.
    if (!ok && ::ftruncate(fd, info.st_size) == 0) cutBack = true;
  }
  ::flock(fd, LOCK_UN);
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) error = Reason(err) + (cutBack ? "; the file was cut back to its last whole line" : "");
  return ok;
}

bool ReadRecordFile(const std::string& path, uint64_t offset, RecordFileText& out,
                    std::string& error) {
  out = RecordFileText{};
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = OpenFailure(path, errno);
    return false;
  }
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = S_ISREG(info.st_mode) ? Reason(errno) : "it is not a regular file";
    ::close(fd);
    return false;
  }
  out.exists = true;
  out.device = static_cast<uint64_t>(info.st_dev);
  out.inode = static_cast<uint64_t>(info.st_ino);
  out.size = static_cast<uint64_t>(info.st_size);
  if (offset < out.size) out.text.resize(static_cast<size_t>(out.size - offset));
  size_t done = 0;
  while (done < out.text.size()) {
    const ssize_t n = ::pread(fd, out.text.data() + done, out.text.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = Reason(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;  // cut shorter meanwhile: what is there
    done += static_cast<size_t>(n);
  }
  out.text.resize(done);
  ::close(fd);
  return true;
}

}  // namespace platform
