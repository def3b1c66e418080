// The POSIX files: why a call failed, the system file over a descriptor, and the held file.
#ifndef KV2PELMO_PLATFORM_POSIX_FILE_H_
#define KV2PELMO_PLATFORM_POSIX_FILE_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handover/file_system.h"
#include "platform/system_file.h"

namespace kv2pelmo {

/// Returns why a call failed with error. in_folder: the call adds or removes
/// a name, so that a permission refused is the folder's, not the file's.
Why WhyOf(int error, bool in_folder);

/// The descriptor calls a system file makes; an interrupted transfer is tried again.
struct PosixCalls {
  using Handle = int;
  static constexpr int kNone = -1;

  static bool Read(int fd, void* data, std::size_t n, std::size_t& got) {
    ssize_t done;
    while ((done = ::read(fd, data, n)) < 0 && errno == EINTR) {
    }
    got = done > 0 ? static_cast<std::size_t>(done) : 0;
    return done >= 0;
  }
  static bool Write(int fd, const void* data, std::size_t n, std::size_t& put) {
    ssize_t done;
    while ((done = ::write(fd, data, n)) < 0 && errno == EINTR) {
    }
    put = done > 0 ? static_cast<std::size_t>(done) : 0;
    return done >= 0;
  }
  static bool Seek(int fd, std::uint64_t offset) {
    errno = EFBIG;  // what an offset past off_t's range amounts to
    return offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
           ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
  }
  static bool Size(int fd, std::uint64_t& size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
  }
  // Past the last data, SEEK_DATA says ENXIO: data begins at the end.
  static bool NextData(int fd, Extent& data) {
    const off_t begin = ::lseek(fd, static_cast<off_t>(data.begin), SEEK_DATA);
    if (begin < 0) {
      if (errno != ENXIO || !Size(fd, data.begin)) return false;
      data.end = data.begin;
      return true;
    }
    const off_t end = ::lseek(fd, begin, SEEK_HOLE);
    if (end < 0) return false;
    data = {static_cast<std::uint64_t>(begin), static_cast<std::uint64_t>(end)};
    return true;
  }
  // The descriptor is gone even when close reports EINTR: never closed twice.
  static bool Close(int fd) { return ::close(fd) == 0 || errno == EINTR; }
  // Some drivers refuse a write to a full volume as a permission (fusefat says EPERM).
  static Why LastWhy(int fd) {
    Why why = WhyOf(errno, false);
    struct statvfs volume {};
    if (why.reason == FailureReason::kDenied && ::fstatvfs(fd, &volume) == 0 &&
        volume.f_bavail == 0) {
      why.reason = FailureReason::kFull;
    }
    return why;
  }
};

/// A raw file over a descriptor.
using PosixFile = SystemFile<RawFile, PosixCalls>;

/// Returns what stat found, or why it found nothing.
Lookup FactsOf(int status, const struct stat& st);

/// A folder open as a descriptor: for reading where this user may list it, else only to be searched
/// and written in (O_PATH), as a drop folder one may write in but not read. Where each spelling of
/// a name shows its own identity, it is opened, and its leaves taken, as the disk spells them.
class PosixFolder final : public Folder {
 public:
  /// Opens the folder of path; where that fails, or its spelling on the disk cannot be told, every
  /// call but a read answers why.
  explicit PosixFolder(std::string path);
  ~PosixFolder() override;

  /// Returns the folder's descriptor, -1 where it could not be opened.
  int Descriptor() const { return fd_; }
  /// Returns true where its file system is FUSE, which may lose bytes written past the end.
  bool Fuse() const { return fuse_; }
  /// Returns leaf as the disk spells it here ("." for ""), or nothing and why where it cannot tell.
  std::optional<std::string> Leaf(const std::string& leaf, Why* why) const;
  /// Brings the folder's names to the disk, where it can be opened for that.
  void Sync() const;

  Lookup Look(const std::string& leaf, bool follow_links) override;
  std::unique_ptr<InputStream> OpenForReading(const std::string& leaf, Lookup* opened) override;
  OpenResult Create(const std::string& leaf, bool nameless) override;
  OpenResult OpenExisting(const std::string& leaf) override;
  std::vector<std::string> List() override;

 private:
  OpenResult Held(int fd, const std::string& name, const std::string& path, bool writable);
  OpenResult Unopenable(const std::string& name);
  Lookup OpenedFacts(int fd, const std::string& name) const;

  int fd_ = -1;
  bool readable_ = true;
  bool fuse_ = false;
  dev_t device_ = 0;
  Why failed_;
};

/// Returns the facts of what fd is open on; where each spelling of a name shows its own identity,
/// those of the disk's spelling of it.
Lookup FactsOfOpen(int fd);

/// A file a run holds open and locked: an image, a copy of one, or a leftover it looks at.
class PosixHeldFile final : public SystemFile<HeldFile, PosixCalls> {
 public:
  /// Takes over fd, named name in folder as the disk spells it (empty for a file made without a
  /// name); path names it for the user.
  PosixHeldFile(int fd, PosixFolder& folder, std::string name, const std::string& path,
                bool writable);

  std::size_t ReadSome(void* data, std::size_t n) override;
  void WriteAll(const void* data, std::size_t n) override;
  void Seek(std::uint64_t offset) override;
  Lookup Facts() override;
  void Truncate() override;
  void Sync() override;
  Naming NameAs(Folder& folder, const std::string& leaf, const std::string& spare) override;
  bool RemoveName(Folder& folder, const std::string& leaf, Why* why) override;

 private:
  void FillGap();
  bool TakeGroupOf(const PosixFolder& to);
  Naming RenameByName(PosixFolder& to, const std::string& name, const std::string& target);
  [[noreturn]] void FailNaming(const PosixFolder& to, const std::string& name,
                               const std::string& target, int error) const;

  PosixFolder* folder_;
  std::string name_;
  // Where the next transfer starts, and the file's end as far as known: kept on FUSE only.
  std::uint64_t position_ = 0;
  std::optional<std::uint64_t> end_;
};

}  // namespace kv2pelmo

#endif  // KV2PELMO_PLATFORM_POSIX_FILE_H_
