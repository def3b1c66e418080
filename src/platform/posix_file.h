// The POSIX files: why a call failed, the system file over a descriptor, and the held file.
#ifndef KV2PELMO_PLATFORM_POSIX_FILE_H_
#define KV2PELMO_PLATFORM_POSIX_FILE_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>

#include "handover/file_system.h"
#include "platform/spelling_posix.h"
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

/// A file a run holds open and locked: an image, a copy of one, or a leftover it looks at.
class PosixHeldFile final : public SystemFile<HeldFile, PosixCalls> {
 public:
  /// name: as the policy gave it, for messages; on_disk: as spelled on the disk, empty for a file
  /// made without a name; restore_mode: the mode to give back on letting go of it, or -1.
  PosixHeldFile(int fd, const std::string& name, std::string on_disk, bool writable,
                int restore_mode);
  ~PosixHeldFile() override;

  void WriteAll(const void* data, std::size_t n) override;
  Lookup Facts() override;
  void Truncate() override;
  void Sync() override;
  bool NameAs(const std::string& to, const std::string& spare) override;
  bool RemoveName(const std::string& name, Why* why) override;

 private:
  void FillGap();
  bool TakeGroupOf(const std::string& to);
  bool RenameByName(const std::string& to, const std::string& to_disk);
  [[noreturn]] void FailNaming(const std::string& to, const std::string& to_disk, int error) const;

  std::string on_disk_;
  bool fills_gaps_ = false;
  int restore_mode_;
};

}  // namespace kv2pelmo

#endif  // KV2PELMO_PLATFORM_POSIX_FILE_H_
