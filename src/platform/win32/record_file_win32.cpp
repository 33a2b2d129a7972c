// Appending to the record file on Windows. The handle reads and writes (the
// last byte tells whether the file ends with a whole line, and a short write
// is cut back); each write goes to the end under the lock. FILE_FLAG_OPEN_REPARSE_POINT opens
// a symbolic link or junction itself rather than what it points at, and the
// attribute and file-type checks then refuse it, as they refuse a folder or a
// device; LockFileEx keeps the header check and the write of two processes
// apart.
#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/message_box.h"
#include "platform/record_file.h"
#include "platform/win32/windows_api.h"

namespace platform {
namespace {

// The system's own text for a Win32 code (std::system_category of this C++
// library would look the number up as an errno value).
std::string Reason(DWORD err) { return SystemErrorText(static_cast<int>(err)); }

// Whether the opened handle is a plain file on a disk (not a link or
// junction opened as itself, a folder or a device); info then describes it.
bool IsRegularFile(HANDLE file, BY_HANDLE_FILE_INFORMATION& info, std::string& error) {
  if (!::GetFileInformationByHandle(file, &info)) {
    error = Reason(::GetLastError());
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = "it is a symbolic link";
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      ::GetFileType(file) != FILE_TYPE_DISK) {
    error = "it is not a regular file";
    return false;
  }
  return true;
}

}  // namespace

bool AppendToRecordFile(const std::string& path, const std::string& header,
                        const std::string& text, std::string& error) {
  const HANDLE file =
      ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = Reason(::GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!IsRegularFile(file, info, error)) {
    ::CloseHandle(file);
    return false;
  }
  OVERLAPPED whole{};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    error = Reason(::GetLastError());
    ::CloseHandle(file);
    return false;
  }
  LARGE_INTEGER size{};
  bool ok = ::GetFileSizeEx(file, &size) != FALSE;
  DWORD err = ok ? ERROR_SUCCESS : ::GetLastError();
  bool cutBack = false;
  if (ok) {
    std::string bytes = size.QuadPart == 0 ? header + text : text;
    // Half a line left by a crash or a power loss ends before the new line
    // begins, so that the new line stays a line of its own.
    LARGE_INTEGER lastAt{};
    lastAt.QuadPart = size.QuadPart - 1;
    char last = '\n';
    DWORD got = 0;
    if (size.QuadPart > 0 && ::SetFilePointerEx(file, lastAt, nullptr, FILE_BEGIN) &&
        ::ReadFile(file, &last, 1, &got, nullptr) && got == 1 && last != '\n') {
      bytes.insert(0, "\r\n");
    }
    // The handle writes where its pointer is: at the end, under the lock.
    LARGE_INTEGER none{};
    DWORD written = 0;
    ok = ::SetFilePointerEx(file, none, nullptr, FILE_END) &&
         ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
    if (!ok) {
      err = ::GetLastError() != ERROR_SUCCESS ? ::GetLastError() : ERROR_WRITE_FAULT;
      // A short write (a full disk) is cut back to the size before it: the
      // file never keeps half a line.
      cutBack = ::SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
    }
  }
  OVERLAPPED again{};
  ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &again);
  ::CloseHandle(file);
  if (!ok) error = Reason(err) + (cutBack ? "; the file was cut back to its last whole line" : "");
  return ok;
}

bool ReadRecordFile(const std::string& path, uint64_t offset, RecordFileText& out,
                    std::string& error) {
  out = RecordFileText{};
  const HANDLE file = ::CreateFileA(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return true;
    error = Reason(err);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!IsRegularFile(file, info, error)) {
    ::CloseHandle(file);
    return false;
  }
  out.exists = true;
  out.device = info.dwVolumeSerialNumber;
  out.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  out.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (offset < out.size) out.text.resize(static_cast<size_t>(out.size - offset));
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  size_t done = 0;
  if (!out.text.empty() && !::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
    error = Reason(::GetLastError());
    ::CloseHandle(file);
    return false;
  }
  while (done < out.text.size()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(out.text.size() - done, 1u << 20));
    DWORD got = 0;
    if (!::ReadFile(file, out.text.data() + done, want, &got, nullptr)) {
      error = Reason(::GetLastError());
      ::CloseHandle(file);
      return false;
    }
    if (got == 0) break;  // cut shorter meanwhile: what is there
    done += got;
  }
  out.text.resize(done);
  ::CloseHandle(file);
  return true;
}

}  // namespace platform
