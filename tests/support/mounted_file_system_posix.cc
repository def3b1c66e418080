// Making and mounting file systems with Debian's tools, in a mount namespace of the test's own.
#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "mounted_file_system.h"

namespace kv2pelmo::test {
namespace {

using Kind = MountedFileSystem::Kind;

const std::string kPath = "PATH=$PATH:/usr/sbin:/sbin; ";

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

// Runs a shell command and returns its output; ok says whether it succeeded.
std::string Shell(const std::string& command, bool& ok) {
  std::string out;
  FILE* pipe = ::popen((kPath + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    ok = false;
    return out;
  }
  char chunk[256];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  ok = ::pclose(pipe) == 0;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool OnItsOwnDevice(const std::filesystem::path& dir) {
  struct stat inside {
  }, parent{};
  return ::stat(dir.c_str(), &inside) == 0 && ::stat(dir.parent_path().c_str(), &parent) == 0 &&
         inside.st_dev != parent.st_dev;
}

// Takes this process into a mount namespace of its own, once: its mounts go
// when its last process ends. None propagates to the namespace it leaves.
const std::string& OwnMountNamespace() {
  static const std::string why = []() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("no mount namespace of the test's own: ") + std::strerror(errno);
    }
    return "";
  }();
  return why;
}

// Starts a FUSE daemon in the foreground, under a shell that the kernel
// stops (SIGTERM) when this thread ends: a daemon left running would keep its
// mount alive. The shell then kills the daemon and waits for it to be gone
// before it ends too: a daemon that were the last process in the namespace
// would wait for ever on its own mount's release (exFAT's fuseblk mount).
// Returns the shell's process id; its output and the daemon's go into log.
pid_t StartDaemon(const std::string& command, const std::string& log) {
  const std::string shell =
      kPath + "trap 'kill -9 $d; wait $d; exit' TERM; " + command + " & d=$!; wait $d";
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (::getppid() != parent || fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 ||
      ::dup2(fd, STDERR_FILENO) < 0) {
    ::_exit(127);
  }
  ::execl("/bin/sh", "sh", "-c", shell.c_str(), nullptr);
  ::_exit(127);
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
    Shell("for t in " + std::string(making.tools) + "; do command -v $t || exit 1; done", ok);
    if (!ok) why_ = "missing one of: " + std::string(making.tools);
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
  daemon_ = StartDaemon(command, log.string());
  mounted_.push_back(top_);
  for (int waited = 0; waited < 1000 && !OnItsOwnDevice(top_); ++waited) {
    if (::waitpid(daemon_, nullptr, WNOHANG) != 0) {
      daemon_ = -1;  // it ended without mounting
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (OnItsOwnDevice(top_)) return true;
  std::ostringstream out;
  out << std::ifstream(log).rdbuf();
  return Failed(out.str());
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
