// Reading the lock table: the file's mount from its fdinfo, that mount's device, then the locks.
#include "platform/lock_table.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/mount_table.h"

namespace kv2pelmo {
namespace {

// True when a "major:minor:inode" field, the numbers of the device in hex, names the file.
bool FieldIs(const std::string& field, dev_t device, std::uint64_t inode) {
  char* end = nullptr;
  const unsigned long major_read = std::strtoul(field.c_str(), &end, 16);
  if (*end != ':') return false;
  const unsigned long minor_read = std::strtoul(end + 1, &end, 16);
  if (*end != ':') return false;
  const unsigned long long inode_read = std::strtoull(end + 1, &end, 10);
  return *end == '\0' && inode_read == inode && makedev(major_read, minor_read) == device;
}

// Whether the table shows a lock held on that device and inode; waiters' lines ("->") hold none.
InUse HeldInLockTable(std::istream& table, dev_t device, std::uint64_t inode) {
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 6 && fields >> field; ++i) {
    }
    if (line.find("->") == std::string::npos && FieldIs(field, device, inode)) return InUse::kYes;
  }
  return InUse::kNo;
}

bool InFirstPidNamespace() {
  constexpr char kFirst[] = "pid:[4026531836]";
  char link[64] = {};
  return ::readlink("/proc/self/ns/pid", link, sizeof link - 1) > 0 && std::string(link) == kFirst;
}

}  // namespace

InUse ReadLockTable(const LockTableSources& sources) {
  const std::optional<Mount> mount = FindMount(sources.mounts, MountIdIn(sources.fdinfo));
  if (!mount || mount->type == "overlay") return InUse::kUnknown;
  const InUse held = HeldInLockTable(sources.table, mount->device, sources.inode);
  return held == InUse::kYes && mount->device != sources.stat_device ? InUse::kUnknown : held;
}

InUse LockTableSays(int fd, const struct stat& st) {
  if (!InFirstPidNamespace()) return InUse::kUnknown;
  std::ifstream fdinfo("/proc/self/fdinfo/" + std::to_string(fd));
  std::ifstream mounts("/proc/self/mountinfo");
  std::ifstream table("/proc/locks");
  if (!fdinfo || !mounts || !table) return InUse::kUnknown;
  return ReadLockTable({fdinfo, mounts, table, st.st_dev, static_cast<std::uint64_t>(st.st_ino)});
}

}  // namespace kv2pelmo
