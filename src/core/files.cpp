#include "core/files.h"

#include <fcntl.h>
#include <unistd.h>

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

void SyncFolder(const std::string& path) {
    const int dir = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    fsync(dir);
    close(dir);
}

std::string WithFilterExtension(const std::string& path, const std::string& filter) {
    const std::size_t star = filter.find("*.");
    if (path.empty() || path.back() == '/' || star == std::string::npos) return path;
    const std::size_t end = filter.find_first_of(" )", star);
    const std::string extension = filter.substr(star + 1, end == std::string::npos ? end : end - star - 1);
    if (extension.size() < 2 || extension.find('*') != std::string::npos) return path;
    const std::size_t slash = path.rfind('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // ".bashrc" is a name without an extension, as file dialogs take it.
    if (name.find('.', 1) != std::string::npos) return path;
    return path + extension;
}
