// A path as the disk spells it, where a file system gives each spelling of a name its own identity.
#ifndef KV2PELMO_PLATFORM_SPELLING_POSIX_H_
#define KV2PELMO_PLATFORM_SPELLING_POSIX_H_

#include <optional>
#include <string>
#include <vector>

namespace kv2pelmo {

/// Returns path as the disk spells it where a file system gives each spelling of a name its own
/// identity (FAT and exFAT through FUSE), so that one file has one name: absolute, ".." resolved
/// physically, links followed (the last one with follow_last), and each existing component replaced
/// by the one entry its directory lists that may fold with it; a missing one and what follows stay
/// as given. Returns path unchanged, listing nothing, where no component lies on such a file
/// system, or where the system has no path to give. Nothing: cannot tell (no listed entry or
/// several for a name that exists).
std::optional<std::string> SpelledOnDisk(const std::string& path, bool follow_last);

/// Returns the names directory lists ("" is the current one).
std::vector<std::string> ListDirectory(const std::string& directory);

}  // namespace kv2pelmo

#endif  // KV2PELMO_PLATFORM_SPELLING_POSIX_H_
