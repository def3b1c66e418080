// The POSIX file: transfers, facts, sync, naming through the descriptor, and why calls failed.
#include "platform/posix_file.h"

#include <fcntl.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/spelling_posix.h"

namespace kv2pelmo {
namespace {

using Kind = FileError::Kind;
using Reason = FailureReason;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A transfer's outcome, tried again where a signal interrupted it.
template <typename Call>
bool Transferred(Call call, std::size_t& moved) {
  ssize_t done;
  while ((done = call()) < 0 && errno == EINTR) {
  }
  moved = done > 0 ? static_cast<std::size_t>(done) : 0;
  return done >= 0;
}

}  // namespace

Why WhyOf(int error, bool in_folder) {
  // clang-format off
  static const std::pair<int, Reason> kReasons[] = {
      {EROFS, Reason::kReadOnly}, {ENOSPC, Reason::kFull}, {EDQUOT, Reason::kFull},
      {EFBIG, Reason::kTooLarge}, {EISDIR, Reason::kInTheWay}, {ENOTDIR, Reason::kInTheWay},
      {ENAMETOOLONG, Reason::kNameTooLong}, {EIO, Reason::kDeviceError}, {ENODEV, Reason::kGone},
      {ENOMEDIUM, Reason::kGone}, {ESTALE, Reason::kGone}, {EEXIST, Reason::kExists},
      {ENOTCONN, Reason::kGone}, {ECONNABORTED, Reason::kGone},  // a FUSE driver that died
      {ENOENT, Reason::kMissing}, {EWOULDBLOCK, Reason::kHeld}, {ETXTBSY, Reason::kHeld}};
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
  Lookup found{Lookup::State::kFound, {}, {}};
  found.facts.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  found.facts.type = S_ISREG(st.st_mode)   ? Type::kRegular
                     : S_ISDIR(st.st_mode) ? Type::kDirectory
                     : S_ISLNK(st.st_mode) ? Type::kLink
                                           : Type::kOther;
  found.facts.links = static_cast<std::uint64_t>(st.st_nlink);
  found.facts.size = static_cast<std::uint64_t>(st.st_size);
  found.facts.own = st.st_uid == kUser;
  found.facts.default_owner_and_mode = found.facts.own && (st.st_mode & 07777) == kNewMode;
  return found;
}

Lookup FactsOfOpen(int fd) {
  struct stat st {};
  const Lookup found = FactsOf(::fstat(fd, &st), st);
  if (!found.Found() || !MaySpell(st.st_dev) || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    return found;
  }
  const std::optional<std::string> spelled = SpelledPathOf(fd);
  if (!spelled) return Lookup{Lookup::State::kUnknown, {}, Reason::kNameUnclear};
  return FactsOf(::lstat(spelled->c_str(), &st), st);
}

bool PosixCalls::Read(int fd, void* data, std::size_t n, std::size_t& got) {
  return Transferred([&] { return ::read(fd, data, n); }, got);
}

bool PosixCalls::Write(int fd, const void* data, std::size_t n, std::size_t& put) {
  return Transferred([&] { return ::write(fd, data, n); }, put);
}

bool PosixCalls::Seek(int fd, std::uint64_t offset) {
  errno = EFBIG;  // what an offset past off_t's range amounts to
  return offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
         ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool PosixCalls::Size(int fd, std::uint64_t& size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// Past the last data, SEEK_DATA says ENXIO: data begins at the end.
bool PosixCalls::NextData(int fd, Extent& data) {
  const off_t begin = ::lseek(fd, static_cast<off_t>(data.begin), SEEK_DATA);
  if (begin < 0) {
    data.end = data.begin;
    return errno == ENXIO && Size(fd, data.begin) && Size(fd, data.end);
  }
  const off_t end = ::lseek(fd, begin, SEEK_HOLE);
  data = {static_cast<std::uint64_t>(begin), static_cast<std::uint64_t>(end)};
  return end >= 0;
}

// The descriptor is gone even when close reports EINTR: never closed twice.
bool PosixCalls::Close(int fd) { return ::close(fd) == 0 || errno == EINTR; }

// Some drivers refuse a write to a full volume as a permission (fusefat says EPERM).
Why PosixCalls::LastWhy(int fd) {
  Why why = WhyOf(errno, false);
  struct statvfs volume {};
  if (why.reason == Reason::kDenied && ::fstatvfs(fd, &volume) == 0 && volume.f_bavail == 0) {
    why.reason = Reason::kFull;
  }
  return why;
}

std::size_t PosixHeldFile::ReadSome(void* data, std::size_t n) {
  const std::size_t got = SystemFile::ReadSome(data, n);
  position_ += got;
  return got;
}

// fusefat refuses, and is damaged by, a write that starts past the end: zeros fill the gap.
void PosixHeldFile::WriteAll(const void* data, std::size_t n) {
  if (folder_->Fuse()) FillGap();
  SystemFile::WriteAll(data, n);
  position_ += n;
  if (end_) end_ = std::max(*end_, position_);
}

void PosixHeldFile::Seek(std::uint64_t offset) {
  SystemFile::Seek(offset);
  position_ = offset;
}

// The end is asked of the system once; the file's own writes move it from there.
void PosixHeldFile::FillGap() {
  if (!end_) end_ = Size();
  const std::uint64_t at = position_;
  if (at <= *end_) return;
  const std::vector<unsigned char> zeros(std::size_t{1} << 16, 0);
  for (Seek(*end_); position_ < at; position_ += zeros.size()) {
    SystemFile::WriteAll(zeros.data(), std::min<std::uint64_t>(zeros.size(), at - position_));
  }
  Seek(at);
  end_ = at;
}

Lookup PosixHeldFile::Facts() {
  struct stat st {};
  return FactsOf(::fstat(handle_, &st), st);
}

void PosixHeldFile::Truncate() {
  if (::ftruncate(handle_, 0) != 0) throw FileError(Kind::kCreate, path_, WhyOf(errno, false));
  end_.reset();
}

// A file system that cannot sync at all says so (EINVAL, ENOSYS, EOPNOTSUPP), and loses nothing.
void PosixHeldFile::Sync() {
  while (::fdatasync(handle_) != 0) {
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return;
    if (errno != EINTR) throw FileError(Kind::kWrite, path_, WhyOf(errno, false));
  }
}

// A link made through the descriptor under spare, renamed over the name: it is always this file's.
Naming PosixHeldFile::NameAs(Folder& folder, const std::string& leaf, const std::string& spare) {
  auto& to = static_cast<PosixFolder&>(folder);  // the platform's folders are all its own
  const std::string target = to.PathOf(leaf);
  Why why;
  const std::optional<std::string> name = to.Leaf(leaf, &why);
  if (!name) throw FileError(Kind::kRename, path_, target, why);
  if (!TakeGroupOf(to)) return Naming::kOtherGroup;
  const std::string self = "/proc/self/fd/" + std::to_string(handle_);
  if (::linkat(AT_FDCWD, self.c_str(), to.Descriptor(), spare.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    if (::renameat(to.Descriptor(), spare.c_str(), to.Descriptor(), name->c_str()) != 0) {
      const int error = errno;
      ::unlinkat(to.Descriptor(), spare.c_str(), 0);
      FailNaming(to, *name, target, error);
    }
  } else if (errno == EXDEV) {
    return Naming::kOtherVolume;
  } else if (!name_.empty() && (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK ||
                                errno == ENOENT || errno == EEXIST)) {
    // No hard links (EPERM on FAT and exFAT, EOPNOTSUPP, EMLINK), no /proc, or spare taken.
    const Naming named = RenameByName(to, *name, target);
    if (named != Naming::kNamed) return named;
  } else {
    FailNaming(to, *name, target, errno);
  }
  to.Sync();
  return Naming::kNamed;
}

// Renaming by name gives whatever file has that name the new one: only while it is this file still.
Naming PosixHeldFile::RenameByName(PosixFolder& to, const std::string& name,
                                   const std::string& target) {
  struct stat named {
  }, held{};
  if (::fstatat(folder_->Descriptor(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstat(handle_, &held) != 0) {
    throw FileError(Kind::kRename, path_, target,
                    errno == ENOENT ? Why(Reason::kReplaced) : WhyOf(errno, false));
  }
  if (!SameFile(named, held)) throw FileError(Kind::kRename, path_, target, Reason::kReplaced);
  if (::renameat(folder_->Descriptor(), name_.c_str(), to.Descriptor(), name.c_str()) == 0) {
    folder_ = &to;
    name_ = name;
    return Naming::kNamed;
  }
  if (errno == EXDEV) return Naming::kOtherVolume;
  FailNaming(to, name, target, errno);
}

// One refusal may mean the folder or the file of that name: a folder that lets this user write in
// it refused for another user's file, where only owners remove theirs (the sticky bit).
void PosixHeldFile::FailNaming(const PosixFolder& to, const std::string& name,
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

// A name that now means another file, or none, needs nothing.
bool PosixHeldFile::RemoveName(Folder& folder, const std::string& leaf, Why* why) {
  const auto& in = static_cast<PosixFolder&>(folder);
  const std::optional<std::string> name = in.Leaf(leaf, why);
  if (!name) return false;
  struct stat named {
  }, held{};
  const int looked = ::fstatat(in.Descriptor(), name->c_str(), &named, AT_SYMLINK_NOFOLLOW);
  if ((looked != 0 && errno != ENOENT) || ::fstat(handle_, &held) != 0) {
    *why = WhyOf(errno, true);
    return false;
  }
  if (looked != 0 || !SameFile(named, held) || ::unlinkat(in.Descriptor(), name->c_str(), 0) == 0 ||
      errno == ENOENT) {
    return true;
  }
  *why = WhyOf(errno, true);
  return false;
}

// A file made in to gets to's group where that has the set-group-ID bit, else the user's. False
// where the held file cannot take a shared folder's group (the user is no member); elsewhere a
// failure changes nothing (FAT).
bool PosixHeldFile::TakeGroupOf(const PosixFolder& to) {
  struct stat there {
  }, held{};
  if (::fstat(to.Descriptor(), &there) != 0 || ::fstat(handle_, &held) != 0) return true;
  const bool shared = (there.st_mode & S_ISGID) != 0;
  const gid_t group = shared ? there.st_gid : ::getegid();
  return held.st_gid == group || ::fchown(handle_, static_cast<uid_t>(-1), group) == 0 || !shared;
}

}  // namespace kv2pelmo
