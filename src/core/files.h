#pragma once
// Small file-system steps shared by the writers of files.
#include <string>

// The folder of a path: "." for a bare name, "/" for a name at the root.
std::string FolderOf(const std::string& path);
// The last name of a path: "log.csv" of "/home/ut/log.csv".
std::string BaseName(const std::string& path);
// Syncs the folder of `path`, so that a name just made there survives a power cut.
void SyncFolder(const std::string& path);
// Puts `text` in place of the file at `path` so that a crash leaves either the
// old file or the new one: written beside it, synced, renamed over it, the
// folder synced. 0, or the errno of the step that failed (nothing replaced).
int ReplaceFileText(const std::string& path, const std::string& text);
// Takes the lock file at `path` for this process (flock, held until exit;
// the pid written in it). The descriptor held; kLockHeld with the holder's
// pid in `holder` (0 if unknown) when another process has it; kLockUnusable
// when the file cannot be made or locked, the reason's errno in `error`.
inline constexpr int kLockHeld = -1, kLockUnusable = -2;
int HoldLockFile(const std::string& path, long& holder, int* error = nullptr);
// Whether `path` still names the file that the descriptor `fd` holds (not
// removed with its folder, nor replaced).
bool LockStillAt(int fd, const std::string& path);
// The folder at `path` and any missing above it, the last with `mode`
// (0700 for a folder of secrets and state): 0, or the errno of the step
// that failed. An existing folder is left as it is.
int MakeFolders(const std::string& path, unsigned mode);
// The name of the live process `pid` ("" for none): its /proc comm.
std::string ProcessName(long pid);
// A name chosen in a save dialog under `filter` ("Documento PDF (*.pdf)"):
// the filter's extension added when the file's name has none, so that what
// is written is what the user chose. A name with an extension stays as it is.
std::string WithFilterExtension(const std::string& path, const std::string& filter);

// A file name made of `title` (a report's): path separators, control
// characters and a leading dot replaced by '_', at most 80 bytes, whole UTF-8
// characters kept; "" when nothing of it is left.
std::string FileNameOf(const std::string& title);
