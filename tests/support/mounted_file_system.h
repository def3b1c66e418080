// A real file system mounted from an image file, for end-to-end tests on it.
#ifndef KV2PELMO_TESTS_SUPPORT_MOUNTED_FILE_SYSTEM_H_
#define KV2PELMO_TESTS_SUPPORT_MOUNTED_FILE_SYSTEM_H_

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace kv2pelmo::test {

/// A fresh, empty file system mounted as Debian's tools mount it: FAT32 with
/// fusefat, exFAT with exfat-fuse on a loop device (both open to every user),
/// a btrfs subvolume, an overlay, or a tmpfs. POSIX builds only; mounting
/// needs root.
///
/// The first one a test process makes takes the process into a mount
/// namespace of its own, so that whatever it mounts goes when the process
/// ends, however it ends: FUSE daemons die with it, and loop devices detach
/// once their mounts are gone. So make it on the test's main thread: threads
/// started before it stay outside, and a FUSE daemon dies with the thread
/// that started it (the constructor's, or Remount()'s).
class MountedFileSystem {
 public:
  /// kBtrfsSubvolume is a subvolume of a fresh btrfs. kOverlay has its upper
  /// on ext4 and a tmpfs beneath: the lock table names another device than
  /// stat gives (over a tmpfs upper the two agree).
  enum class Kind { kFat32, kExfat, kBtrfsSubvolume, kOverlay, kTmpfs };
  /// Names a kind in the names of the test cases.
  friend void PrintTo(Kind kind, std::ostream* out) { *out << Name(kind); }
  /// Returns the name PrintTo gives kind.
  static const char* Name(Kind kind);

  /// Makes and mounts the file system, of kib KiB where that is not 0 (a
  /// small volume, to fill up); where that cannot be done here, Mounted() is
  /// false and Why() says what stood in the way.
  explicit MountedFileSystem(Kind kind, std::uint64_t kib = 0);
  /// Unmounts it and removes the image.
  ~MountedFileSystem();
  MountedFileSystem(const MountedFileSystem&) = delete;
  MountedFileSystem& operator=(const MountedFileSystem&) = delete;

  bool Mounted() const { return why_.empty(); }
  const std::string& Why() const { return why_; }
  /// Returns the directory the tests work in: the mount point, or the subvolume.
  const std::filesystem::path& Path() const { return path_; }
  /// Unmounts the file system and mounts the same image again, as a replug
  /// would (a tmpfs comes back empty). fusefat and exfat-fuse number files as
  /// they meet them; after a remount they skip a number first, so that files
  /// met in the same order as before all get other numbers. Returns Mounted().
  bool Remount();

 private:
  bool Mount();
  bool MountBy(const std::string& command, const std::filesystem::path& where);
  bool StartFuse(const std::string& command);
  // Says why the mount failed, from the output of what failed; returns false.
  bool Failed(const std::string& out);
  void Unmount();

  Kind kind_;
  std::uint64_t kib_;
  ScopedTempDir scratch_;
  std::filesystem::path image_;
  std::filesystem::path top_;   // the topmost mount point
  std::filesystem::path path_;  // where the tests work
  std::vector<std::filesystem::path> mounted_;
  pid_t daemon_ = -1;  // the shell over a FUSE daemon, or -1
  std::string why_;
};

/// Returns the names in dir, without "." and "..", sorted.
std::string Listing(const std::filesystem::path& dir);

}  // namespace kv2pelmo::test

#endif  // KV2PELMO_TESTS_SUPPORT_MOUNTED_FILE_SYSTEM_H_
