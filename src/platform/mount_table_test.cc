// Mounts told shared or not from their lines in mountinfo, among them lines read off real mounts.
#include "platform/mount_table.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kv2pelmo {
namespace {

// The end of a mount's line, after " - ": type, source, the file system's options.
struct Row {
  const char* fields;
  bool shared;
};

const Row kRows[] = {
    // Read off real mounts: sshfs, smbnetfs, fusefat, exfat-fuse on a loop device.
    {"fuse.sshfs root@127.0.0.1:/tmp/sx/served rw,user_id=0,group_id=0,allow_other", true},
    {"fuse.smbnetfs smbnetfs rw,user_id=0,group_id=0,allow_other", true},
    {"fuse.fusefat fusefat rw,user_id=0,group_id=0,allow_other", false},
    {"fuseblk /dev/loop0 rw,user_id=0,group_id=0,default_permissions,allow_other,blksize=4096",
     false},
    {"fuse.gvfsd-fuse gvfsd-fuse rw,user_id=1000,group_id=1000", true},
    {"cifs //server/fw rw,vers=3.1.1,cache=strict", true},
    {"nfs4 srv:/fw rw,vers=4.2,local_lock=none,addr=10.0.0.2", false},
    {"nfs4 srv:/fw rw,vers=4.2,local_lock=flock,addr=10.0.0.2", true},
    {"nfs srv:/fw rw,vers=3,local_lock=all,addr=10.0.0.2", true},
    {"fuse.somefs /dev/sdc1 rw,user_id=0,group_id=0", false},
    {"fuse.rclone remote:fw rw,user_id=0,group_id=0", true},
    {"fuse /home/u/vault rw,user_id=0,group_id=0", true},
    {"tmpfs tmpfs rw,size=65536k", false},
    {"overlay overlay rw,lowerdir=/l,upperdir=/u,workdir=/w", false},
};

TEST(MountTableTest, TellsWhetherLocksReachEveryMachineOnTheMount) {
  for (const Row& row : kRows) {
    std::istringstream mounts(
        "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
        "67 28 0:41 / /mnt/s\\040x rw,relatime shared:7 - " +
        std::string(row.fields) + "\n");
    const std::optional<Mount> mount = FindMount(mounts, "67");
    ASSERT_TRUE(mount) << row.fields;
    EXPECT_EQ(IsShared(*mount), row.shared) << row.fields;
  }
}

}  // namespace
}  // namespace kv2pelmo
