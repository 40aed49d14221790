#pragma once
// Small file-system steps shared by the writers of files.
#include <string>

// The folder of a path: "." for a bare name, "/" for a name at the root.
std::string FolderOf(const std::string& path);
// Syncs the folder of `path`, so that a name just made there survives a power cut.
void SyncFolder(const std::string& path);
