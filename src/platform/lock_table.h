// The kernel's table of file locks, as /proc/locks shows it, read for one open file.
#ifndef KV2PELMO_PLATFORM_LOCK_TABLE_H_
#define KV2PELMO_PLATFORM_LOCK_TABLE_H_

#include <sys/types.h>

#include <cstdint>
#include <istream>

namespace kv2pelmo {

/// Whether any program holds a file's lock, as far as the table shows.
enum class InUse { kNo, kYes, kUnknown };

/// What the system shows of an open file, as text: /proc/self/fdinfo/FD, /proc/self/mountinfo and
/// /proc/locks (lines of "1: FLOCK ADVISORY WRITE pid major:minor:inode start end", open to all);
/// and the device and inode that stat gives.
struct LockTableSources {
  std::istream& fdinfo;
  std::istream& mounts;
  std::istream& table;
  dev_t stat_device;
  std::uint64_t inode;
};

/// Returns what the table tells of the file. The table names a file by the device of the file
/// system it lies on, which the line of its mount (by the id its fdinfo gives) shows, whatever stat
/// says: btrfs gives each subvolume a device of its own. kUnknown where that mount is not found, or
/// is an overlay (whose locks name the file beneath). Where the mount's device is not stat's, files
/// that stat tells apart may share one name in the table (btrfs reuses inode numbers across
/// subvolumes): a lock shown is kUnknown, as it may be another file's, while none shown is a true
/// kNo.
InUse ReadLockTable(const LockTableSources& sources);

/// Returns what the table tells of the file open as fd (an O_PATH descriptor will do), as
/// ReadLockTable says. kUnknown outside the first PID namespace, where the table omits the locks of
/// processes not seen there, and where the system's files cannot be read.
InUse LockTableSays(int fd);

}  // namespace kv2pelmo

#endif  // KV2PELMO_PLATFORM_LOCK_TABLE_H_
