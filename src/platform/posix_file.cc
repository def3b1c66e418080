// The held file on POSIX: facts, sync, naming through the descriptor, and why calls failed.
#include "platform/posix_file.h"

#include <sys/vfs.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace kv2pelmo {
namespace {

using Kind = FileError::Kind;
using Reason = FailureReason;

constexpr long kFuseMagic = 0x65735546;

// A file system that cannot sync at all says so with these, and loses nothing by it.
bool SyncData(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return true;
    if (errno != EINTR) return false;
  }
  return true;
}

// The bytes are on the disk already: should this fail, a crash can lose the new name, no more.
void SyncDirectory(const std::string& directory) {
  const int fd = ::open(DirectoryName(directory), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  static_cast<void>(::fsync(fd));
  ::close(fd);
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
  static const mode_t kNewMode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
  }();
  Lookup found{Lookup::State::kFound, {}, {}};
  found.facts.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  found.facts.type = S_ISREG(st.st_mode)   ? FileFacts::Type::kRegular
                     : S_ISDIR(st.st_mode) ? FileFacts::Type::kDirectory
                     : S_ISLNK(st.st_mode) ? FileFacts::Type::kLink
                                           : FileFacts::Type::kOther;
  found.facts.links = static_cast<std::uint64_t>(st.st_nlink);
  found.facts.size = static_cast<std::uint64_t>(st.st_size);
  found.facts.own = st.st_uid == ::geteuid();
  found.facts.default_owner_and_mode = found.facts.own && (st.st_mode & 07777) == kNewMode;
  return found;
}

PosixHeldFile::PosixHeldFile(int fd, const std::string& name, std::string on_disk, bool writable,
                             int restore_mode)
    : SystemFile(fd, name, Kind::kWrite, writable),
      on_disk_(std::move(on_disk)),
      restore_mode_(restore_mode) {
  // fusefat refuses, and is damaged by, a write that starts past the end: zeros fill the gap.
  struct statfs info {};
  fills_gaps_ = ::fstatfs(fd, &info) == 0 && static_cast<long>(info.f_type) == kFuseMagic;
}

PosixHeldFile::~PosixHeldFile() {
  if (restore_mode_ >= 0) static_cast<void>(::fchmod(handle_, static_cast<mode_t>(restore_mode_)));
}

void PosixHeldFile::WriteAll(const void* data, std::size_t n) {
  if (fills_gaps_) FillGap();
  SystemFile::WriteAll(data, n);
}

void PosixHeldFile::FillGap() {
  const off_t here = ::lseek(handle_, 0, SEEK_CUR);
  if (here < 0) Fail(Kind::kWrite);
  const auto at = static_cast<std::uint64_t>(here);
  std::uint64_t end = Size();
  if (at <= end) return;
  const std::vector<unsigned char> zeros(std::size_t{1} << 16, 0);
  Seek(end);
  for (std::size_t n; end < at; end += n) {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), at - end));
    SystemFile::WriteAll(zeros.data(), n);
  }
}

Lookup PosixHeldFile::Facts() {
  struct stat st {};
  return FactsOf(::fstat(handle_, &st), st);
}

void PosixHeldFile::Truncate() {
  if (::ftruncate(handle_, 0) != 0) throw FileError(Kind::kCreate, path_, WhyOf(errno, false));
}

void PosixHeldFile::Sync() {
  if (!SyncData(handle_)) throw FileError(Kind::kWrite, path_, WhyOf(errno, false));
}

// A link made through the descriptor under spare, renamed over to: the name is always this file's.
bool PosixHeldFile::NameAs(const std::string& to, const std::string& spare) {
  const std::optional<std::string> to_disk = SpelledOnDisk(to, false);
  if (!to_disk) throw FileError(Kind::kRename, path_, to, Reason::kNameUnclear);
  // spare lies beside to, and nothing has it: its folder is to's, as the disk spells it.
  const std::string spare_disk = DirectoryOf(*to_disk) + spare.substr(DirectoryOf(spare).size());
  if (!TakeGroupOf(*to_disk)) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(handle_);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, spare_disk.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    if (::rename(spare_disk.c_str(), to_disk->c_str()) != 0) {
      const int error = errno;
      ::unlink(spare_disk.c_str());
      FailNaming(to, *to_disk, error);
    }
  } else if (errno == EXDEV) {
    return false;
  } else if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOENT ||
             errno == EEXIST) {
    // No hard links (EPERM on FAT and exFAT, EOPNOTSUPP, EMLINK), no /proc or name, or spare taken.
    if (!RenameByName(to, *to_disk)) return false;
  } else {
    FailNaming(to, *to_disk, errno);
  }
  SyncDirectory(DirectoryOf(*to_disk));
  return true;
}

// Renaming by name gives whatever file has that name the new one: only while it is this file still.
bool PosixHeldFile::RenameByName(const std::string& to, const std::string& to_disk) {
  struct stat named {
  }, held{};
  if (on_disk_.empty() || ::lstat(on_disk_.c_str(), &named) != 0 || ::fstat(handle_, &held) != 0 ||
      named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
    throw FileError(Kind::kRename, path_, to, Reason::kReplaced);
  }
  if (::rename(on_disk_.c_str(), to_disk.c_str()) == 0) {
    on_disk_ = to_disk;
    return true;
  }
  if (errno == EXDEV) return false;
  FailNaming(to, to_disk, errno);
}

// One refusal may mean the folder or the file of that name: a folder that lets this user write in
// it refused for another user's file, where only owners remove theirs (the sticky bit).
void PosixHeldFile::FailNaming(const std::string& to, const std::string& to_disk, int error) const {
  Why why = WhyOf(error, true);
  if ((error == EACCES || error == EPERM) &&
      ::faccessat(AT_FDCWD, DirectoryName(DirectoryOf(to_disk)), W_OK | X_OK, AT_EACCESS) == 0) {
    why.reason = Reason::kDenied;
  }
  struct stat target {};
  if (::lstat(to_disk.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
    why.reason = Reason::kInTheWay;
  }
  throw FileError(Kind::kRename, path_, to, why);
}

bool PosixHeldFile::RemoveName(const std::string& name, Why* why) {
  const std::optional<std::string> on_disk = SpelledOnDisk(name, false);
  if (!on_disk) {
    *why = {Reason::kNameUnclear, ""};
    return false;
  }
  struct stat named {
  }, held{};
  const int looked = ::lstat(on_disk->c_str(), &named);
  if ((looked != 0 && errno != ENOENT) || ::fstat(handle_, &held) != 0) {
    *why = WhyOf(errno, true);
    return false;
  }
  // A name that now means another file, or none, needs nothing.
  if (looked != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino ||
      ::unlink(on_disk->c_str()) == 0 || errno == ENOENT) {
    return true;
  }
  *why = WhyOf(errno, true);
  return false;
}

// A file made beside to would have the group of to's directory where that has the set-group-ID
// bit, else the user's. False where the held file cannot take a shared directory's group (the
// user is no member): a copy made there has it. Elsewhere a failure changes nothing (FAT).
bool PosixHeldFile::TakeGroupOf(const std::string& to) {
  struct stat there {
  }, held{};
  if (::stat(DirectoryName(DirectoryOf(to)), &there) != 0 || ::fstat(handle_, &held) != 0) {
    return true;  // naming tells what is wrong
  }
  const bool shared = (there.st_mode & S_ISGID) != 0;
  const gid_t group = shared ? there.st_gid : ::getegid();
  return held.st_gid == group || ::fchown(handle_, static_cast<uid_t>(-1), group) == 0 || !shared;
}

}  // namespace kv2pelmo
