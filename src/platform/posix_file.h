// The POSIX platform: why a call failed, facts, the folder and the file over descriptors, and
// names as the disk spells them.
#ifndef KV2PELMO_PLATFORM_POSIX_FILE_H_
#define KV2PELMO_PLATFORM_POSIX_FILE_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handover/file_system.h"

namespace kv2pelmo {

/// Returns why a call failed with error; in_folder (it adds or removes a name): a permission is the
/// folder's.
Why WhyOf(int error, bool in_folder);

/// Returns what stat found, or why it found nothing.
Lookup FactsOf(int status, const struct stat& st);

/// True when a and b are of one file.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Returns the facts of what fd is open on; where each spelling of a name shows its own identity,
/// those of the disk's spelling of it.
Lookup FactsOfOpen(int fd);

/// Notes that a folder of the run lies on device, of FUSE: only there may each spelling of a name
/// show an identity of its own (FAT and exFAT), and only there are names respelled.
void NoteFuseDevice(dev_t device);

/// False where device is known to keep one identity for every spelling: no FUSE folder's of the
/// run, or one found to keep them.
bool MaySpell(dev_t device);

/// Returns leaf as the folder dirfd, on device, lists it where each spelling has its own identity
/// (leaf itself where it is missing or has one spelling); nothing where it lists no entry, or
/// several, that may be a spelling of it.
std::optional<std::string> ListedLeaf(int dirfd, dev_t device, const std::string& leaf);

/// Returns the path of what fd (whose stat is held) is open on as the disk spells it: the kernel's
/// name for it, each part below its mount's root as listed. Nothing where the kernel has no name
/// that leads back to it (a tree unmounted under the run, past PATH_MAX) or a folder cannot tell.
std::optional<std::string> SpelledPathOf(int fd, const struct stat& held);

/// Returns the leaves the folder open as dirfd lists, or none where it cannot be listed; anew,
/// from a descriptor of its own.
std::vector<std::string> ListFolder(int dirfd, bool anew = true);

/// A folder open as a descriptor: for reading where this user may list it, else (a drop folder)
/// only to be searched and written in (O_PATH). Where each spelling of a name shows its own
/// identity, it is opened, and its leaves taken, as the disk spells them.
class PosixFolder final : public Folder {
 public:
  /// Opens path; where that fails, or its spelling cannot be told, every call but a read says why.
  explicit PosixFolder(const std::string& path);
  ~PosixFolder() override;

  /// Returns the folder's descriptor.
  int Descriptor() const { return fd_; }
  /// True on FUSE, which may lose bytes written past a file's end.
  bool Fuse() const { return fuse_; }
  /// Returns leaf as the disk spells it here ("." for ""), or nothing: LeafFailure says why.
  std::optional<std::string> Leaf(const std::string& leaf) const;
  /// Returns why Leaf found nothing.
  Why LeafFailure() const {
    return failed_.reason != FailureReason::kNone ? failed_ : Why(FailureReason::kNameUnclear);
  }
  /// Brings the folder's names to the disk, where it can be opened for that.
  void Sync() const;

  Lookup Look(const std::string& leaf, bool follow_links) override;
  std::unique_ptr<InputStream> OpenForReading(const std::string& leaf, Lookup* opened) override;
  OpenResult Create(const std::string& leaf, bool nameless) override;
  OpenResult OpenExisting(const std::string& leaf) override;
  std::vector<std::string> List() override;
  Why Remove(const std::string& leaf) override;

 private:
  OpenResult Held(int fd, const std::string& leaf, const std::string& name, bool writable);
  OpenResult Seen(const std::string& name, Why why, int fd);
  Lookup OpenedFacts(int fd, const std::string& name) const;

  int fd_ = -1;
  bool readable_ = true;
  bool fuse_ = false;
  dev_t device_ = 0;
  Why failed_;
};

/// Returns the file open as fd, which it takes over: name in folder as the disk spells it ("" for
/// none), path for the user; kind is every failure's but a read's or a write's.
std::unique_ptr<HeldFile> FileOver(int fd, PosixFolder& folder, const std::string& name,
                                   const std::string& path, FileError::Kind kind, bool writable);

}  // namespace kv2pelmo

#endif  // KV2PELMO_PLATFORM_POSIX_FILE_H_
