// The kernel's table of mounts, as /proc/self/mountinfo shows it: one mount found by its id.
#ifndef KV2PELMO_PLATFORM_MOUNT_TABLE_H_
#define KV2PELMO_PLATFORM_MOUNT_TABLE_H_

#include <sys/types.h>

#include <istream>
#include <optional>
#include <string>

namespace kv2pelmo {

/// A mount's line in mountinfo: "47 28 0:41 / /mnt rw - btrfs /dev/loop0 rw,subvol=/".
struct Mount {
  /// The device the kernel numbers the mount's files by ("0:41" there).
  dev_t device = 0;
  /// The file system's type: "btrfs", "fuseblk", "fuse.sshfs".
  std::string type;
  /// What it was mounted from, as mountinfo escapes it: "/dev/loop0", "user@host:/srv".
  std::string source;
  /// The file system's own options, the line's last field: "rw,subvol=/".
  std::string options;
};

/// Returns the id of the mount an fdinfo's "mnt_id:" line names; empty where none does.
std::string MountIdIn(std::istream& fdinfo);

/// Returns the mount whose id is id in mountinfo; nothing where no line has that id, or the
/// line cannot be read.
std::optional<Mount> FindMount(std::istream& mountinfo, const std::string& id);

/// Returns true where a lock taken on the mount's files may not reach every machine that reaches
/// them: a network share whose client keeps its locks to itself, or a file system through FUSE
/// that cannot be placed on a local disk. False for disks, tmpfs, an overlay, and NFS that hands
/// its locks to the server.
bool IsShared(const Mount& mount);

}  // namespace kv2pelmo

#endif  // KV2PELMO_PLATFORM_MOUNT_TABLE_H_
