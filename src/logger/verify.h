#pragma once
// ostrel-logger --verify FILE [--key KEY]: whether a recording is as it was
// written. Exit status 0: intact (lines after the last seal of a file still
// being written wait for theirs); 1: altered or not sealed, the first line
// that does not verify named with its time; 2: not a recording (unreadable,
// or not begun with the header).
#include <cstdio>
#include <string>

// `keyGiven`: --key (a file, or the key as the seals write it); "" for this
// machine's key at `ownKey` (or its .pub), else the one beside the file
// (seal.key.pub), else the file's own.
int VerifyCommand(const std::string& path, const std::string& keyGiven, const std::string& ownKey, std::FILE* out);
