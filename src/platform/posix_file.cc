// The POSIX file: transfers, facts, sync, naming through the descriptor, and why calls failed.
#include "platform/posix_file.h"

#include <fcntl.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>

namespace kv2pelmo {
namespace {

using Kind = FileError::Kind;
using Reason = FailureReason;

// A file open as a descriptor. On FUSE, fusefat refuses, and is damaged by, a write that starts
// past the end: zeros fill the gap, from the position kept and the end asked once.
class PosixFile final : public HeldFile {
 public:
  PosixFile(int fd, PosixFolder& folder, const std::string& name, const std::string& path,
            Kind kind, bool writable)
      : HeldFile(writable), fd_(fd), folder_(&folder), name_(name), path_(path), kind_(kind) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::size_t ReadSome(void* data, std::size_t n) override {
    const std::size_t got = Transfer(Kind::kRead, [&] { return ::read(fd_, data, n); });
    position_ += got;
    return got;
  }

  void WriteAll(const void* data, std::size_t n) override {
    if (folder_->Fuse()) FillGap();
    Write(data, n);
    if (end_) end_ = std::max(*end_, position_);
  }

  void Seek(std::uint64_t offset) override {
    errno = EFBIG;  // what an offset past off_t's range amounts to
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
      Fail(kind_);
    }
    position_ = offset;
  }

  std::uint64_t Size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) Fail(kind_);
    return static_cast<std::uint64_t>(st.st_size);
  }

  // Past the last data, SEEK_DATA says ENXIO: data begins at the end.
  Extent NextData(std::uint64_t offset) override {
    const off_t begin = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    const off_t end = begin < 0 ? -1 : ::lseek(fd_, begin, SEEK_HOLE);
    if (end >= 0) return {static_cast<std::uint64_t>(begin), static_cast<std::uint64_t>(end)};
    if (begin < 0 && errno == ENXIO) offset = Size();
    return {offset, Size()};
  }

  // The descriptor is gone even when close reports EINTR: never closed twice.
  void Close() override {
    if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) Fail(kind_);
  }

  Lookup Facts() override {
    struct stat st {};
    return FactsOf(::fstat(fd_, &st), st);
  }

  void Truncate() override {
    if (::ftruncate(fd_, 0) != 0) throw FileError(Kind::kCreate, path_, WhyOf(errno, false));
    end_.reset();
  }

  // A file system that cannot sync at all says so (EINVAL, ENOSYS, EOPNOTSUPP), and loses nothing.
  // A share's client may fail only here what it wrote ahead: the whole file is what was needed.
  void Sync() override {
    while (::fdatasync(fd_) != 0) {
      if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return;
      if (errno == EINTR) continue;
      const int error = errno;
      const std::uint64_t size = Size();
      errno = error;
      Fail(Kind::kWrite, size);
    }
  }

  // A link made through the descriptor under spare, renamed over the name, is always this file.
  // Without links (EPERM on FAT and exFAT, EOPNOTSUPP, EMLINK), /proc (ENOENT) or a free spare,
  // its own name is renamed instead.
  Naming NameAs(Folder& folder, const std::string& leaf, const std::string& spare) override {
    auto& to = static_cast<PosixFolder&>(folder);  // the platform's folders are all its own
    const std::string target = to.PathOf(leaf);
    const std::optional<std::string> name = to.Leaf(leaf);
    if (!name) throw FileError(Kind::kRename, path_, target, to.LeafFailure());
    if (fd_ >= 0 && !TakeGroupOf(to)) return Naming::kOtherGroup;
    const int dir = to.Descriptor();
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    const bool by_name = fd_ < 0 || spare.empty();
    if (by_name || ::linkat(AT_FDCWD, self.c_str(), dir, spare.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      errno = by_name ? ENOENT : errno;
      if (errno == EXDEV) return Naming::kOtherVolume;
      const bool no_link = errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK ||
                           errno == ENOENT || errno == EEXIST;
      if (name_.empty() || !no_link) FailNaming(to, *name, target, errno);
      if (const Naming named = RenameByName(to, *name, target); named != Naming::kNamed) {
        return named;
      }
    } else if (::renameat(dir, spare.c_str(), dir, name->c_str()) != 0) {
      const int error = errno;
      ::unlinkat(dir, spare.c_str(), 0);
      FailNaming(to, *name, target, error);
    }
    to.Sync();
    return Naming::kNamed;
  }

  // A name that now means another file, or none, needs nothing; once closed, the name goes.
  bool RemoveName(Folder& folder, const std::string& leaf, Why* why) override {
    if (fd_ < 0) return (*why = folder.Remove(leaf)).reason == Reason::kNone;
    const auto& in = static_cast<PosixFolder&>(folder);
    const std::optional<std::string> name = in.Leaf(leaf);
    const std::optional<bool> named = name ? IsNamed(in, *name) : std::nullopt;
    if (named &&
        (!*named || ::unlinkat(in.Descriptor(), name->c_str(), 0) == 0 || errno == ENOENT)) {
      return true;
    }
    *why = name ? WhyOf(errno, true) : in.LeafFailure();
    return false;
  }

 private:
  // How much a read or a write moved, tried again where a signal interrupted it.
  template <typename Call>
  std::size_t Transfer(Kind kind, Call call, std::uint64_t needed = 0) {
    ssize_t done;
    while ((done = call()) < 0 && errno == EINTR) {
    }
    if (done < 0) Fail(kind, needed);
    return static_cast<std::size_t>(done);
  }

  void Write(const void* data, std::size_t n) {
    for (const auto* bytes = static_cast<const unsigned char*>(data); n > 0;) {
      const std::size_t put = Transfer(
          Kind::kWrite, [&] { return ::write(fd_, bytes, n); }, n);
      if (put == 0) throw FileError(Kind::kWrite, path_);  // and the system said nothing
      bytes += put;
      n -= put;
      position_ += put;
    }
  }

  // The end is asked of the system once; the file's own writes move it from there.
  void FillGap() {
    if (!end_) end_ = Size();
    const std::uint64_t at = position_;
    if (at <= *end_) return;
    const std::vector<unsigned char> zeros(std::size_t{1} << 16, 0);
    for (Seek(*end_); position_ < at;) {
      Write(zeros.data(), std::min<std::uint64_t>(zeros.size(), at - position_));
    }
    end_ = at;
  }

  // Some drivers refuse a write to a full volume as a permission (fusefat says EPERM), and a
  // share's client a write to a full share as an I/O error (sshfs), as it does a server gone: the
  // volume's free space, or a statfs that fails too, tells which: needed is what the failed write
  // or sync needed there, nothing for any other call.
  [[noreturn]] void Fail(Kind kind, std::uint64_t needed = 0) const {
    Why why = WhyOf(errno, false);
    struct statvfs volume {};
    const bool looked = ::fstatvfs(fd_, &volume) == 0;
    const std::uint64_t free = looked ? volume.f_bavail * volume.f_frsize : 0;
    if (why.reason == Reason::kDenied && looked && volume.f_bavail == 0) why.reason = Reason::kFull;
    if (why.reason == Reason::kDeviceError && !looked) why.reason = Reason::kGone;
    if (why.reason == Reason::kDeviceError && volume.f_blocks > 0 && free < needed) {
      why.reason = Reason::kFull;
    }
    throw FileError(kind, path_, why);
  }

  // Whether name in folder is this file (false where missing); nothing, with errno, where a look
  // failed.
  std::optional<bool> IsNamed(const PosixFolder& in, const std::string& name) const {
    struct stat named {};
    struct stat held {};
    if (::fstatat(in.Descriptor(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? std::optional(false) : std::nullopt;
    }
    if (::fstat(fd_, &held) != 0) return std::nullopt;
    return SameFile(named, held);
  }

  // Renaming by name renames whatever file has the name: only while it is this file, but once it
  // is closed, when the name is one only this run knows.
  Naming RenameByName(PosixFolder& to, const std::string& name, const std::string& target) {
    const std::optional<bool> named = fd_ < 0 ? std::optional(true) : IsNamed(*folder_, name_);
    if (!named || !*named) {
      throw FileError(Kind::kRename, path_, target,
                      named ? Why(Reason::kReplaced) : WhyOf(errno, false));
    }
    if (::renameat(folder_->Descriptor(), name_.c_str(), to.Descriptor(), name.c_str()) == 0) {
      folder_ = &to;
      name_ = name;
      return Naming::kNamed;
    }
    if (errno == EXDEV) return Naming::kOtherVolume;
    FailNaming(to, name, target, errno);
  }

  // One refusal may mean the folder or the file of that name: a folder that lets this user write
  // in it refused for another user's file, where only owners remove theirs (the sticky bit).
  [[noreturn]] void FailNaming(const PosixFolder& to, const std::string& name,
                               const std::string& target, int error) const {
    Why why = WhyOf(error, true);
    if ((error == EACCES || error == EPERM) &&
        ::faccessat(to.Descriptor(), ".", W_OK | X_OK, AT_EACCESS) == 0) {
      why.reason = Reason::kDenied;
    }
    struct stat there {};
    if (::fstatat(to.Descriptor(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(there.st_mode)) {
      why.reason = Reason::kInTheWay;
    }
    throw FileError(Kind::kRename, path_, target, why);
  }

  // A file made in to gets to's group where that has the set-group-ID bit, else the user's. False
  // where this file cannot take a shared folder's group (the user is no member); elsewhere a
  // failure changes nothing (FAT).
  bool TakeGroupOf(const PosixFolder& to) {
    struct stat there {};
    struct stat held {};
    if (::fstat(to.Descriptor(), &there) != 0 || ::fstat(fd_, &held) != 0) return true;
    const bool shared = (there.st_mode & S_ISGID) != 0;
    const gid_t group = shared ? there.st_gid : ::getegid();
    return held.st_gid == group || ::fchown(fd_, static_cast<uid_t>(-1), group) == 0 || !shared;
  }

  int fd_;
  PosixFolder* folder_;
  std::string name_;
  std::string path_;
  Kind kind_;
  std::uint64_t position_ = 0;
  std::optional<std::uint64_t> end_;
};

}  // namespace

Why WhyOf(int error, bool in_folder) {
  // clang-format off
  static const std::pair<int, Reason> kReasons[] = {
      {EROFS, Reason::kReadOnly}, {ENOSPC, Reason::kFull}, {EDQUOT, Reason::kFull},
      {EFBIG, Reason::kTooLarge}, {EISDIR, Reason::kInTheWay}, {ENOTDIR, Reason::kInTheWay},
      {ENAMETOOLONG, Reason::kNameTooLong}, {EIO, Reason::kDeviceError}, {ENODEV, Reason::kGone},
      {ENOMEDIUM, Reason::kGone}, {ESTALE, Reason::kGone}, {EEXIST, Reason::kExists},
      {ENOTCONN, Reason::kGone}, {ECONNABORTED, Reason::kGone},  // a FUSE driver that died
      {ENOENT, Reason::kMissing}, {EWOULDBLOCK, Reason::kHeld}, {ETXTBSY, Reason::kHeld},
      {EBUSY, Reason::kHeld}};  // a server that will not rename or remove an open file
  // clang-format on
  Reason reason = error == EACCES || error == EPERM
                      ? (in_folder ? Reason::kFolderDenied : Reason::kDenied)
                      : Reason::kOther;
  for (const auto& [code, meant] : kReasons) {
    if (code == error) reason = meant;
  }
  char text[256] = {};
  return {reason, ::strerror_r(error, text, sizeof text)};
}

Lookup FactsOf(int status, const struct stat& st) {
  if (status != 0) {
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    return {missing ? Lookup::State::kMissing : Lookup::State::kUnknown, {}, WhyOf(errno, false)};
  }
  static const uid_t kUser = ::geteuid();
  static const mode_t kNewMode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
  }();
  using Type = FileFacts::Type;
  Lookup found{Lookup::State::kFound};
  found.facts.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  found.facts.type = S_ISREG(st.st_mode)   ? Type::kRegular
                     : S_ISDIR(st.st_mode) ? Type::kDirectory
                     : S_ISLNK(st.st_mode) ? Type::kLink
                                           : Type::kOther;
  found.facts.links = static_cast<std::uint64_t>(st.st_nlink);
  found.facts.size = static_cast<std::uint64_t>(st.st_size);
  found.facts.own = st.st_uid == kUser;
  found.facts.default_owner_and_mode = found.facts.own && (st.st_mode & 07777) == kNewMode;
  const std::time_t now = std::time(nullptr);
  found.facts.seconds_since_change =
      now > st.st_mtime ? static_cast<std::uint64_t>(now - st.st_mtime) : 0;
  return found;
}

std::unique_ptr<HeldFile> FileOver(int fd, PosixFolder& folder, const std::string& name,
                                   const std::string& path, FileError::Kind kind, bool writable) {
  return std::make_unique<PosixFile>(fd, folder, name, path, kind, writable);
}

}  // namespace kv2pelmo
