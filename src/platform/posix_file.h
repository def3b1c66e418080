// The POSIX files: why a call failed, the folder and the file over descriptors.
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
#include "platform/system_file.h"

namespace kv2pelmo {

/// Returns why a call failed with error; in_folder: it adds or removes a name, so that a
/// permission refused is the folder's.
Why WhyOf(int error, bool in_folder);

/// Returns what stat found, or why it found nothing.
Lookup FactsOf(int status, const struct stat& st);

/// Returns the facts of what fd is open on; where each spelling of a name shows its own identity,
/// those of the disk's spelling of it.
Lookup FactsOfOpen(int fd);

/// The descriptor calls a system file makes; an interrupted transfer is tried again.
struct PosixCalls {
  using Handle = int;
  static constexpr int kNone = -1;
  static bool Read(int fd, void* data, std::size_t n, std::size_t& got);
  static bool Write(int fd, const void* data, std::size_t n, std::size_t& put);
  static bool Seek(int fd, std::uint64_t offset);
  static bool Size(int fd, std::uint64_t& size);
  static bool NextData(int fd, Extent& data);
  static bool Close(int fd);
  static Why LastWhy(int fd);
};

/// A raw file over a descriptor.
using PosixFile = SystemFile<RawFile, PosixCalls>;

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
  /// Returns leaf as the disk spells it here ("." for ""), or nothing and why.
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

/// A file a run holds open and locked: an image, a copy of one, or a leftover it looks at.
class PosixHeldFile final : public SystemFile<HeldFile, PosixCalls> {
 public:
  /// Takes over fd, named name in folder as the disk spells it ("" for a file made without a
  /// name); path names it for the user.
  PosixHeldFile(int fd, PosixFolder& folder, std::string name, const std::string& path,
                bool writable)
      : SystemFile(fd, path, FileError::Kind::kWrite, writable),
        folder_(&folder),
        name_(std::move(name)) {}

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
  // Where the next transfer starts, and the file's end once asked: kept for FUSE.
  std::uint64_t position_ = 0;
  std::optional<std::uint64_t> end_;
};

}  // namespace kv2pelmo

#endif  // KV2PELMO_PLATFORM_POSIX_FILE_H_
