// A path as the disk spells it, where a file system gives each spelling of a name its own identity.
#ifndef KV2PELMO_PLATFORM_SPELLING_POSIX_H_
#define KV2PELMO_PLATFORM_SPELLING_POSIX_H_

#include <optional>
#include <string>
#include <vector>

namespace kv2pelmo {

/// Returns path as the disk spells it where a file system gives each spelling of a name its own
/// identity (FAT and exFAT through FUSE): absolute, ".." resolved, links followed (the last with
/// follow_last), each existing part as the one entry its directory lists that may fold with it,
/// and from a missing one on as given. Elsewhere, or where the system has no path to give, path
/// unchanged; nothing where it cannot tell (no entry listed, or several, for a name that exists).
std::optional<std::string> SpelledOnDisk(const std::string& path, bool follow_last);

/// Returns the name to give the system for directory: "." for "", the current one.
const char* DirectoryName(const std::string& directory);

/// Returns the names directory lists ("" is the current one).
std::vector<std::string> ListDirectory(const std::string& directory);

}  // namespace kv2pelmo

#endif  // KV2PELMO_PLATFORM_SPELLING_POSIX_H_
