// Making and mounting file systems with Debian's tools, in a mount namespace of the test's own.
#include <fcntl.h>
#include <linux/loop.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "mounted_file_system.h"
#include "mounting.h"

namespace kv2pelmo::test {
namespace {

using Kind = MountedFileSystem::Kind;

// What each kind is called and needs: its tools, the command that makes its
// image (none for a tmpfs), and its size where the test names none (btrfs
// refuses smaller ones).
struct Making {
  const char* name;
  const char* tools;
  const char* make;
  std::uint64_t kib;
};
const Making& MakingOf(Kind kind) {
  static const Making kMaking[] = {
      {"FAT32", "mkfs.fat fusefat", "mkfs.fat -F 32", 65536},
      {"exFAT", "mkfs.exfat mount.exfat-fuse", "mkfs.exfat", 65536},
      {"BtrfsSubvolume", "mkfs.btrfs btrfs", "mkfs.btrfs -q", 307200},
      {"Overlay", "mkfs.ext4", "mkfs.ext4 -q", 65536},
      {"tmpfs", "true", "", 65536},
  };
  return kMaking[static_cast<int>(kind)];
}

// Attaches image to a free loop device that detaches itself once nobody has
// it open; returns a descriptor of the device, which holds it, or -1.
int AttachLoop(const std::string& image, std::string& device) {
  const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  int loop = -1;
  // Another process may take the free device first: then ask again.
  for (int attempt = 0; attempt < 10 && backing >= 0 && control >= 0 && loop < 0; ++attempt) {
    const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
    device = "/dev/loop" + std::to_string(number);
    loop = number < 0 ? -1 : ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    loop_config config{};
    config.fd = static_cast<std::uint32_t>(backing);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (loop >= 0 && ::ioctl(loop, LOOP_CONFIGURE, &config) != 0) {
      ::close(loop);
      loop = -1;
    }
  }
  for (const int fd : {backing, control}) {
    if (fd >= 0) ::close(fd);
  }
  return loop;
}

}  // namespace

const char* MountedFileSystem::Name(Kind kind) { return MakingOf(kind).name; }

MountedFileSystem::MountedFileSystem(Kind kind, std::uint64_t kib)
    : kind_(kind),
      kib_(kib != 0 ? kib : MakingOf(kind).kib),
      image_(scratch_ / "fs.img"),
      top_(scratch_ / "mnt"),
      path_(kind == Kind::kBtrfsSubvolume ? top_ / "sv" : top_) {
  const Making& making = MakingOf(kind);
  bool ok = true;
  if (::geteuid() != 0) {
    why_ = "mounting needs root";
  } else if (kind <= Kind::kExfat && ::access("/dev/fuse", R_OK | W_OK) != 0) {
    why_ = "no /dev/fuse";
  } else if (why_ = OwnMountNamespace(); why_.empty()) {
    why_ = Missing(making.tools);
  }
  if (!why_.empty()) return;
  std::filesystem::permissions(scratch_.Path(), std::filesystem::perms(0755));
  if (*making.make != '\0') {
    const std::string out = Shell("truncate -s " + std::to_string(kib_) + "K " + image_.string() +
                                      " && " + making.make + " " + image_.string(),
                                  ok);
    if (!ok) why_ = "cannot make " + std::string(Name(kind)) + " here: " + out;
  }
  if (why_.empty()) Mount();
}

MountedFileSystem::~MountedFileSystem() { Unmount(); }

bool MountedFileSystem::Remount() {
  if (!Mounted()) return false;
  Unmount();
  if (!Mount() || daemon_ < 0) return Mounted();
  // A number used up here gives every file another than the one it had.
  const std::filesystem::path skip = top_ / "skip";
  std::ofstream{skip};
  std::filesystem::remove(skip);
  return true;
}

bool MountedFileSystem::Mount() {
  const std::string image = image_.string();
  const std::string top = top_.string();
  switch (kind_) {
    case Kind::kFat32:
      return StartFuse("fusefat -f -o rw+,allow_other " + image + " " + top);
    case Kind::kExfat: {
      std::string device;
      const int loop = AttachLoop(image, device);
      if (loop < 0) return Failed("no loop device");
      const bool up = StartFuse("mount.exfat-fuse -d -o allow_other " + device + " " + top);
      ::close(loop);  // the mount and its daemon hold it now
      return up;
    }
    case Kind::kTmpfs:
      return MountBy("mount -t tmpfs -o size=" + std::to_string(kib_) + "k tmpfs", top_);
    case Kind::kOverlay: {
      const std::filesystem::path disk = scratch_ / "disk";
      if (!MountBy("mount -o loop " + image, disk) || !MountBy("mount -t tmpfs tmpfs", disk / "l"))
        return false;
      std::filesystem::create_directories(disk / "u");
      std::filesystem::create_directories(disk / "w");
      return MountBy("mount -t overlay overlay -o lowerdir=" + (disk / "l").string() +
                         ",upperdir=" + (disk / "u").string() + ",workdir=" + (disk / "w").string(),
                     top_);
    }
    case Kind::kBtrfsSubvolume: {
      if (!MountBy("mount -o loop " + image, top_)) return false;
      if (std::filesystem::exists(path_)) return true;
      bool ok = true;
      const std::string out = Shell("btrfs -q subvolume create " + path_.string(), ok);
      return ok || Failed(out);
    }
  }
  return false;
}

// Runs command with where appended, and counts where as mounted when it succeeds.
bool MountedFileSystem::MountBy(const std::string& command, const std::filesystem::path& where) {
  std::filesystem::create_directories(where);
  bool ok = true;
  const std::string out = Shell(command + " " + where.string(), ok);
  if (!ok) return Failed(out);
  mounted_.push_back(where);
  return true;
}

bool MountedFileSystem::Failed(const std::string& out) {
  why_ = "cannot mount " + std::string(Name(kind_)) + " here: " + out;
  return false;
}

// Starts a FUSE daemon in the foreground and waits until its mount is up.
bool MountedFileSystem::StartFuse(const std::string& command) {
  std::filesystem::create_directories(top_);
  const std::filesystem::path log = scratch_ / "daemon.log";
  daemon_ = StartDaemon(command, log);
  mounted_.push_back(top_);
  return AwaitMount(daemon_, top_) || Failed(TextOf(log));
}

void MountedFileSystem::Unmount() {
  for (auto at = mounted_.rbegin(); at != mounted_.rend(); ++at) {
    if (::umount2(at->c_str(), 0) == 0) continue;
    ::umount2(at->c_str(), MNT_DETACH);
    // Someone still holds it: its daemon would serve them on.
    if (daemon_ > 0) ::kill(daemon_, SIGTERM);
  }
  mounted_.clear();
  // A FUSE daemon writes the image out as it ends.
  if (daemon_ > 0) ::waitpid(daemon_, nullptr, 0);
  daemon_ = -1;
}

std::string Listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string listing;
  for (const std::string& name : names) listing += (listing.empty() ? "" : " ") + name;
  return listing;
}

}  // namespace kv2pelmo::test
