// Replacing a small file whole: the settings file is written this way, so
// that a full disk, a crash or a power loss in the middle of a save leaves
// the old file as it was, and a reader that opens it meanwhile sees either
// the old file or the new one, never half of each.
//
// Called by the INI store (app/ini_file) when it saves, and by the station's
// start (app/programmer_dlg) to look at the file's rights. Backends: posix/
// (a temporary file, fsync, rename) and win32/ (a temporary file,
// FlushFileBuffers, MoveFileEx with MOVEFILE_REPLACE_EXISTING).
#pragma once

#include <string>

namespace platform {

// Writes content to a temporary file in path's folder, flushes it to the
// disk and puts it in path's place in one step. A file already at path keeps
// its permissions. A symbolic link at path is followed: the file it leads to
// is replaced, in its own folder, and the link stays. False, with the
// system's description of what failed in
// error, when any step fails; the file at path is then untouched and the
// temporary file is gone.
bool ReplaceFileContents(const std::string& path, const std::string& content,
                         std::string& error);

// Whether users other than the file's owner (and its group) may read the
// file at path: the settings file that holds the results database's password
// should not be. False when the system does not tell simply (Windows keeps
// a file's rights in an access list, which is left to the administrator).
bool OthersMayRead(const std::string& path);

}  // namespace platform
