// The lock table read for one open file: held, waited for, another file's, or not to be told.
#include "platform/lock_table.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <sstream>

namespace kv2pelmo {
namespace {

// Reads the table for inode 4711, which stat shows on device stat_device,
// open on the mount of id mount_id.
InUse Read(const std::string& table, const std::string& mount_id = "51",
           dev_t stat_device = makedev(253, 1)) {
  std::istringstream fdinfo("pos:\t0\nflags:\t012000000\nmnt_id:\t" + mount_id + "\n");
  std::istringstream mounts(
      "47 28 0:41 / /mnt/b rw shared:7 - btrfs /dev/loop0 rw,subvol=/\n"
      "48 28 0:41 /sv /mnt/s\\040v rw - btrfs /dev/loop0 rw,subvol=/sv\n"
      "50 28 0:48 / /mnt/o rw - overlay overlay rw,lowerdir=/l\n"
      "51 1 253:1 / / rw - ext4 /dev/dm-1 rw\n"
      "52 51 253:1 /home/u /mnt/u rw - ext4 /dev/dm-1 rw\n");
  std::istringstream locks(table);
  return ReadLockTable({fdinfo, mounts, locks, stat_device, 4711});
}

TEST(LockTableTest, OnlyAHolderOfThatVeryFileCounts) {
  EXPECT_EQ(Read("1: FLOCK  ADVISORY  WRITE 99 fd:01:4711 0 EOF\n"), InUse::kYes);
  EXPECT_EQ(Read("1: FLOCK  ADVISORY  WRITE 99 fd:01:4712 0 EOF\n"
                 "2: POSIX  ADVISORY  WRITE 98 fd:02:4711 0 EOF\n"
                 "3: FLOCK  ADVISORY  WRITE 97 df:01:4711 0 EOF\n"
                 "4: FLOCK  ADVISORY  WRITE 96 fd:01:47110 0 EOF\n"
                 "4: -> FLOCK  ADVISORY  WRITE 95 fd:01:4711 0 EOF\n"),
            InUse::kNo);
}

// The table names a file by its mount's device: a bind mount's is the file
// system's; btrfs gives each subvolume another for stat, and reuses inode
// numbers across them. An overlay's locks, or a mount not found, tell nothing.
TEST(LockTableTest, AFileIsLookedUpByItsMountsDevice) {
  const std::string held = "1: FLOCK  ADVISORY  WRITE 99 00:29:4711 0 EOF\n";
  EXPECT_EQ(Read("1: FLOCK  ADVISORY  WRITE 99 fd:01:4711 0 EOF\n", "52"), InUse::kYes);
  EXPECT_EQ(Read(held, "48", makedev(0, 43)), InUse::kUnknown);
  EXPECT_EQ(Read("1: FLOCK  ADVISORY  WRITE 99 00:2b:4711 0 EOF\n", "47", makedev(0, 42)),
            InUse::kNo);
  EXPECT_EQ(Read(held, "47", makedev(0, 41)), InUse::kYes);
  EXPECT_EQ(Read("", "50", makedev(0, 48)), InUse::kUnknown);
  EXPECT_EQ(Read("", "49", makedev(0, 48)), InUse::kUnknown);
}

}  // namespace
}  // namespace kv2pelmo
