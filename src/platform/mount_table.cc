// Reading a mount's line in mountinfo, and telling from its type and source whether it is shared.
#include "platform/mount_table.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <sstream>

namespace kv2pelmo {
namespace {

// Network file systems other than NFS. Whether their locks reach every client depends on the
// server and the mount, which the line does not show: they count as shared.
constexpr const char* kNetworkTypes[] = {"cifs", "smb3", "smbfs",    "9p",    "afs",
                                         "ceph", "coda", "virtiofs", "ncpfs", "lustre"};

// FUSE drivers of disk formats, which work on a local device or image file whatever their
// source says (fusefat's is its own name).
constexpr const char* kFuseDiskDrivers[] = {"fuse.fusefat"};

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

bool Among(const std::string& word, const char* const* first, const char* const* last) {
  return std::find(first, last, word) != last;
}

// Whether a comma-separated option list holds option exactly.
bool HasOption(const std::string& options, const std::string& option) {
  std::istringstream list(options);
  for (std::string each; std::getline(list, each, ',');) {
    if (each == option) return true;
  }
  return false;
}

// NFS hands flock to the server, unless mounted to keep it local.
bool NfsKeepsLocksLocal(const std::string& options) {
  return HasOption(options, "local_lock=flock") || HasOption(options, "local_lock=all");
}

// A FUSE file system is placed on this machine only by what it is mounted from: a device named
// as its source (fuseblk's always is: the kernel opened it), or a disk format's driver. Any
// other may serve files from anywhere.
bool FuseIsLocal(const Mount& mount) {
  return StartsWith(mount.source, "/dev/") ||
         Among(mount.type, std::begin(kFuseDiskDrivers), std::end(kFuseDiskDrivers));
}

}  // namespace

std::string MountIdIn(std::istream& fdinfo) {
  for (std::string line; std::getline(fdinfo, line);) {
    std::istringstream fields(line);
    std::string key, id;
    if (fields >> key >> id && key == "mnt_id:") return id;
  }
  return std::string();
}

std::optional<Mount> FindMount(std::istream& mountinfo, const std::string& id) {
  for (std::string line; std::getline(mountinfo, line);) {
    std::istringstream fields(line);
    std::string mount_id, parent, device;
    fields >> mount_id >> parent >> device;
    // Spaces in paths are escaped: the first " - " ends the optional fields.
    const std::size_t dash = line.find(" - ");
    if (mount_id != id || dash == std::string::npos) continue;
    Mount mount;
    char* end = nullptr;
    const unsigned long major_number = std::strtoul(device.c_str(), &end, 10);
    if (*end != ':') return std::nullopt;
    mount.device = makedev(major_number, std::strtoul(end + 1, &end, 10));
    if (*end != '\0') return std::nullopt;
    std::istringstream(line.substr(dash + 3)) >> mount.type >> mount.source >> mount.options;
    return mount;
  }
  return std::nullopt;
}

bool IsShared(const Mount& mount) {
  if (mount.type == "nfs" || mount.type == "nfs4") return NfsKeepsLocksLocal(mount.options);
  const bool fuse =
      mount.type == "fuse" || StartsWith(mount.type, "fuse.") || StartsWith(mount.type, "fuseblk");
  if (fuse) return !FuseIsLocal(mount);
  return Among(mount.type, std::begin(kNetworkTypes), std::end(kNetworkTypes));
}

}  // namespace kv2pelmo
