// Names as the disk spells them, where a file system gives each spelling of a name its own identity.
#ifndef KV2PELMO_PLATFORM_SPELLING_POSIX_H_
#define KV2PELMO_PLATFORM_SPELLING_POSIX_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kv2pelmo {

/// Notes that a folder the run opened lies on device, of a FUSE file system: only there may each
/// spelling of a name show an identity of its own (FAT and exFAT through FUSE), and only there
/// are names respelled.
void NoteFuseDevice(dev_t device);

/// Returns false where device's file system is known to keep one identity for every spelling of a
/// name: any that is no FUSE folder's of the run, and one found to keep them.
bool MaySpell(dev_t device);

/// Returns leaf as the folder open as dirfd, on device, lists it, where its file system gives each
/// spelling its own identity and leaf exists; leaf itself where it does not, has one spelling, or
/// the file system keeps identities; nothing where the folder lists no entry, or several, that
/// may be a spelling of it.
std::optional<std::string> ListedLeaf(int dirfd, dev_t device, const std::string& leaf);

/// Returns the path of what fd is open on, as the disk spells it: the kernel's name for it, checked
/// to lead back to it, with each part below its mount's root as its folder lists it. Nothing where
/// the kernel has no such name (a tree unmounted under the run, a path past PATH_MAX) or a folder
/// cannot tell.
std::optional<std::string> SpelledPathOf(int fd);

/// Returns the leaves the folder open as dirfd lists, or none where it cannot be listed.
std::vector<std::string> ListFolder(int dirfd);

}  // namespace kv2pelmo

#endif  // KV2PELMO_PLATFORM_SPELLING_POSIX_H_
