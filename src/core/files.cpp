/*
 * Provides POSIX file-system helpers: path splitting, folder syncs, whole-file replacement, a
 * single-instance lock file, folder creation, and name shaping for save dialogs and reports.
 * ReplaceFileText builds on FolderOf and SyncFolder. HoldLockFile hands its descriptor to the
 * caller, whose lock lasts while it stays open, and LockStillAt checks that descriptor against the
 * path. Failures come back as errno values.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

void SyncFolder(const std::string& path) {
    const int dir = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is not synced, and no error is reported.
    if (dir < 0) return;
    fsync(dir);
    close(dir);
}

int ReplaceFileText(const std::string& path, const std::string& text) {
    // The temporary sits in the same folder, so rename stays on one file system and swaps the name
    // in one step.
    const std::string temporary = path + ".new";
    // O_NOFOLLOW makes open fail if the temporary name is a symbolic link. O_TRUNC drops anything
    // an earlier run left there.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    int error = 0;
    // A short write counts as a failure; EIO is used when errno holds nothing.
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || fsync(fd) != 0)
        error = errno != 0 ? errno : EIO;
    if (fd >= 0) close(fd);
    // The rename happens only after everything was written and synced, so any failure leaves the
    // old file as it was.
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    SyncFolder(path);
    return 0;
}

int HoldLockFile(const std::string& path, long& holder, int* error) {
    holder = 0;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        if (error != nullptr) *error = errno;
        return kLockUnusable;
    }
    // LOCK_NB fails at once with EWOULDBLOCK when another process holds the lock, instead of
    // waiting.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int failure = errno;
        char text[24] = {};
        // The holder's pid is read as decimal text; an empty file leaves holder at 0.
        if (failure == EWOULDBLOCK && read(fd, text, sizeof text - 1) > 0) holder = std::strtol(text, nullptr, 10);
        close(fd);
        if (error != nullptr) *error = failure;
        return failure == EWOULDBLOCK ? kLockHeld : kLockUnusable;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    // Truncating first keeps a longer earlier pid from leaving trailing digits.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // Held all the same; only the pid is missing for whoever asks.
    }
    // The descriptor stays open, since closing it would release the lock.
    return fd;
}

bool LockStillAt(int fd, const std::string& path) {
    struct stat here {}, held {};
    // Compares device and inode. lstat keeps a symbolic link at path from counting as the held
    // file.
    return fstat(fd, &held) == 0 && lstat(path.c_str(), &here) == 0 && here.st_dev == held.st_dev &&
           here.st_ino == held.st_ino;
}

std::string WithFilterExtension(const std::string& path, const std::string& filter) {
    const std::size_t star = filter.find("*.");
    if (path.empty() || path.back() == '/' || star == std::string::npos) return path;
    const std::size_t end = filter.find_first_of(" )", star);
    // The extension runs from the dot after '*' to the next space or ')': "Documento PDF (*.pdf)"
    // gives ".pdf". A lone "." or "*.*" leaves the path as it is.
    const std::string extension = filter.substr(star + 1, end == std::string::npos ? end : end - star - 1);
    if (extension.size() < 2 || extension.find('*') != std::string::npos) return path;
    const std::size_t slash = path.rfind('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // ".bashrc" is a name without an extension, as file dialogs take it.
    if (name.find('.', 1) != std::string::npos) return path;
    return path + extension;
}

std::string FileNameOf(const std::string& title) {
    std::string name;
    for (const char c : title) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes are checked one by one, so UTF-8 bytes of 0x80 and above pass through. Only a dot
        // as the first byte is replaced.
        name += (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || (name.empty() && c == '.')) ? '_' : c;
    }
    // Trailing spaces and underscores are trimmed; a name made only of them becomes empty.
    const auto ends = name.find_last_not_of(" _");
    name.erase(ends == std::string::npos ? 0 : ends + 1);
    if (name.size() > 80) {
        // Starts at byte 80 and moves back past UTF-8 continuation bytes (10xxxxxx), so the cut
        // falls on a character's first byte.
        std::size_t cut = 80;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
        name.erase(cut);
    }
    // Even after the cut, a name of only spaces and underscores gives "".
    return name.find_first_not_of(" _") == std::string::npos ? std::string() : name;
}

int MakeFolders(const std::string& path, unsigned mode) {
    if (path.empty()) return ENOENT;
    // Makes each prefix ending before a '/' and then the whole path: "a/b/c" makes "a", "a/b",
    // "a/b/c". Starting at 1 skips a leading '/'.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        const std::string folder = path.substr(0, at);
        // Only the last folder gets mode, and so does a prefix followed by nothing but slashes
        // ("a/b/" makes "a/b" with mode). The folders above get 0755.
        if (mkdir(folder.c_str(), at == path.size() || path.find_first_not_of('/', at) == std::string::npos
                                      ? static_cast<mode_t>(mode)
                                      : 0755) != 0 &&
            errno != EEXIST)
            return errno;
    }
    struct stat st {};
    // EEXIST was let through, so the final stat checks that path really is a folder.
    if (stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

std::string ProcessName(long pid) {
    if (pid <= 0) return {};
    // A process that does not exist makes open fail and gives "". The trailing newline of comm is
    // stripped below.
    const int fd = open(("/proc/" + std::to_string(pid) + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char name[64] = {};
    const ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    std::string text(name, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}
