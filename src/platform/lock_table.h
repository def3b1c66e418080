// The kernel's table of file locks, as /proc/locks shows it, read for one open file.
#ifndef KV2PELMO_PLATFORM_LOCK_TABLE_H_
#define KV2PELMO_PLATFORM_LOCK_TABLE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <istream>

#include "handover/file_system.h"

namespace kv2pelmo {

/// What the system shows of an open file: /proc/self/fdinfo/FD, /proc/self/mountinfo, /proc/locks
/// (lines "1: FLOCK ADVISORY WRITE pid major:minor:inode start end"); and stat's device and inode.
struct LockTableSources {
  std::istream& fdinfo;
  std::istream& mounts;
  std::istream& table;
  dev_t stat_device;
  std::uint64_t inode;
};

/// Returns what the table tells of the file, which it names by the device of its mount (found by
/// the id its fdinfo gives), whatever stat says (btrfs gives each subvolume a device of its own).
/// kUnknown where that mount is not found or is an overlay (whose locks name the file beneath),
/// and for a lock shown where the mount's device is not stat's: there the table may name other
/// files alike (btrfs reuses inode numbers across subvolumes), while none shown is a true kNo.
InUse ReadLockTable(const LockTableSources& sources);

/// Returns what the table tells of the file open as fd (O_PATH will do), whose stat is st, as
/// ReadLockTable says; kUnknown outside the first PID namespace (whose table alone shows every
/// process's locks) and where /proc cannot be read.
InUse LockTableSays(int fd, const struct stat& st);

}  // namespace kv2pelmo

#endif  // KV2PELMO_PLATFORM_LOCK_TABLE_H_
