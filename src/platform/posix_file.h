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

/// Returns why a call failed with error; in_folder: it adds or removes a name, so that a
/// permission refused is the folder's.
Why WhyOf(int error, bool in_folder);

/// Returns what stat found, or why it found nothing.
Lookup FactsOf(int status, const struct stat& st);

/// Returns true when a and b are of one file.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Returns the facts of what fd is open on; where each spelling of a name shows its own identity,
/// those of the disk's spelling of it.
Lookup FactsOfOpen(int fd);

/// Notes that a folder the run opened lies on device, of a FUSE file system: only there may each
/// spelling of a name show an identity of its own (FAT and exFAT through FUSE), and only there
/// are names respelled.
void NoteFuseDevice(dev_t device);

/// Returns false where device's file system is known to keep one identity for every spelling of a
/// name: any that is no FUSE folder's of the run, and one found to keep them.
bool MaySpell(dev_t device);

/// Returns leaf as the folder open as dirfd, on device, lists it, where its file system gives each
/// spelling its own identity and leaf exists; leaf itself where it does not, has one spelling, or
/// the file system keeps identities; nothing where the folder lists no entry, or several, that
/// may be a spelling of it.
std::optional<std::string> ListedLeaf(int dirfd, dev_t device, const std::string& leaf);

/// Returns the path of what fd, whose stat is held, is open on, as the disk spells it: the
/// kernel's name for it, checked to lead back to it, with each part below its mount's root as its
/// folder lists it. Nothing where the kernel has no such name (a tree unmounted under the run, a
/// path past PATH_MAX) or a folder cannot tell.
std::optional<std::string> SpelledPathOf(int fd, const struct stat& held);

/// Returns the leaves the folder open as dirfd lists, or none where it cannot be listed.
std::vector<std::string> ListFolder(int dirfd);

/// A folder open as a descriptor: for reading where this user may list it, else only to be
/// searched and written in (O_PATH), as a drop folder. Where each spelling of a name shows its own
/// identity, it is opened, and its leaves taken, as the disk spells them.
class PosixFolder final : public Folder {
 public:
  /// Opens the folder of path; where that fails, or its spelling on the disk cannot be told, every
  /// call but a read answers why.
  explicit PosixFolder(std::string path);
  ~PosixFolder() override;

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

 private:
  OpenResult Held(int fd, const std::string& leaf, const std::string& name, bool writable);
  OpenResult Unopenable(const std::string& name);
  Lookup OpenedFacts(int fd, const std::string& name) const;

  int fd_ = -1;
  bool readable_ = true;
  bool fuse_ = false;
  dev_t device_ = 0;
  Why failed_;
};

/// Returns the file open as fd, which it takes over, named name in folder as the disk spells it
/// ("" for a file made without a name) and path for the user. kind is every failure's kind but a
/// read's or a write's: kRead for a file only read, kWrite for one written.
std::unique_ptr<HeldFile> FileOver(int fd, PosixFolder& folder, std::string name, std::string path,
                                   FileError::Kind kind, bool writable);

}  // namespace kv2pelmo

#endif  // KV2PELMO_PLATFORM_POSIX_FILE_H_
