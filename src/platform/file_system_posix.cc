// The file system on Linux: folders held as descriptors, files locked with flock as they are
// opened, O_TMPFILE, and the table of locks for a file this user may not open.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/vfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <utility>

#include "platform/lock_table.h"
#include "platform/mount_table.h"
#include "platform/posix_file.h"
#include "platform/process.h"

namespace kv2pelmo {
namespace {

using Reason = FailureReason;

constexpr long kFuseMagic = 0x65735546;
// File systems whose files other machines may reach: FUSE, NFS, SMB (three kinds), 9P, Ceph, AFS
// (two kinds), Coda, NCP, Lustre.
constexpr long kMaybeShared[] = {kFuseMagic, 0x6969,     0xFF534D42, 0xFE534D42,
                                 0x517B,     0x01021997, 0x00C36400, 0x5346414F,
                                 0x6B414653, 0x73757245, 0x564C,     0x0BD00BD0};
// A special file is opened without waiting or becoming the terminal, to be refused unread.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Why an open failed, and what was seen of the file; ELOOP, where no link is followed, is a link in
// the way.
OpenResult Refused(Why why, Lookup found = {}) {
  return {nullptr, std::move(why), std::move(found)};
}
OpenResult RefusedUnfollowed(bool in_folder) {
  return Refused(errno == ELOOP ? Why(Reason::kInTheWay) : WhyOf(errno, in_folder));
}

// Opens path as a folder, readable where this user may list it, else only to be searched.
int OpenFolderAt(const char* path, bool& readable) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  readable = fd >= 0;
  return fd >= 0 || errno != EACCES ? fd : ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<Folder> OpenFolder(const std::string& path) override {
    return std::make_unique<PosixFolder>(path);
  }
  std::vector<Lookup> StandardStreams() override {
    return {FactsOfOpen(STDIN_FILENO), FactsOfOpen(STDOUT_FILENO), FactsOfOpen(STDERR_FILENO)};
  }
  void Sleep(int milliseconds) override { ::usleep(static_cast<useconds_t>(milliseconds) * 1000); }
};

// Whether the mount of the folder open as fd is shared: one that cannot be placed counts as one.
// Its mount is found as the lock table finds a file's, which older kernels tell too.
bool OnShare(int fd) {
  std::ifstream fdinfo("/proc/self/fdinfo/" + std::to_string(fd));
  std::ifstream mounts("/proc/self/mountinfo");
  const std::optional<Mount> mount = FindMount(mounts, MountIdIn(fdinfo));
  return !mount || IsShared(*mount);
}

}  // namespace

// On FUSE, where each spelling may show its own identity, the folder is opened again as the disk
// spells it.
PosixFolder::PosixFolder(const std::string& path) : Folder(path) {
  fd_ = OpenFolderAt(path.empty() ? "." : path.c_str(), readable_);
  struct statfs info {};
  struct stat st {};
  if (fd_ < 0) {
    failed_ = errno == ENOENT || errno == ENOTDIR ? Why(Reason::kMissing) : WhyOf(errno, false);
  } else if (::fstatfs(fd_, &info) == 0) {
    longest_name_ = static_cast<std::size_t>(info.f_namelen);
    fuse_ = static_cast<long>(info.f_type) == kFuseMagic && ::fstat(fd_, &st) == 0;
    shared_ = std::find(std::begin(kMaybeShared), std::end(kMaybeShared),
                        static_cast<long>(info.f_type)) != std::end(kMaybeShared) &&
              OnShare(fd_);
  }
  if (!fuse_) return;
  device_ = st.st_dev;
  NoteFuseDevice(device_);
  bool readable = true;
  const std::optional<std::string> spelled = SpelledPathOf(fd_, st);
  const int respelled = spelled ? OpenFolderAt(spelled->c_str(), readable) : -1;
  if (respelled < 0) {
    failed_ = Reason::kNameUnclear;
    return;
  }
  ::close(std::exchange(fd_, respelled));
  readable_ = readable;
}

PosixFolder::~PosixFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> PosixFolder::Leaf(const std::string& leaf) const {
  const std::string name = leaf.empty() ? "." : leaf;
  if (failed_.reason != Reason::kNone) return std::nullopt;
  return fuse_ ? ListedLeaf(fd_, device_, name) : name;
}

// The bytes are on the disk already: should this fail, a crash can lose the new name, no more.
void PosixFolder::Sync() const {
  const int fd = readable_ ? fd_ : ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) static_cast<void>(::fsync(fd));
  if (fd >= 0 && fd != fd_) ::close(fd);
}

// A link is followed where it leads, and that taken as the disk spells it.
Lookup PosixFolder::Look(const std::string& leaf, bool follow_links) {
  const std::optional<std::string> name = Leaf(leaf);
  const Lookup::State unknown =
      failed_.reason == Reason::kMissing ? Lookup::State::kMissing : Lookup::State::kUnknown;
  if (!name) {
    Lookup unclear{unknown, {}, LeafFailure()};
    // Which file a leaf is may be unclear, but it lies here; where it leads, anywhere.
    if (fd_ >= 0 && !follow_links) unclear.facts.id.volume = device_;
    return unclear;
  }
  struct stat st {};
  Lookup found = FactsOf(::fstatat(fd_, name->c_str(), &st, AT_SYMLINK_NOFOLLOW), st);
  if (!follow_links || found.facts.type != FileFacts::Type::kLink) return found;
  found = FactsOf(::fstatat(fd_, name->c_str(), &st, 0), st);
  if (!found.Found() || !MaySpell(st.st_dev)) return found;
  const int target = ::openat(fd_, name->c_str(), O_PATH | O_CLOEXEC);
  found = target >= 0 ? FactsOfOpen(target) : FactsOf(-1, st);
  if (target >= 0) ::close(target);
  return found;
}

// A named pipe is opened as any reader opens it, waiting for its writer; a device is read as a
// file. Where the folder's spelling is unclear, the leaf still reads what it names, but what it is
// is unknown.
std::unique_ptr<InputStream> PosixFolder::OpenForReading(const std::string& leaf, Lookup* opened) {
  const std::string path = PathOf(leaf);
  if (fd_ < 0) throw FileError(FileError::Kind::kOpen, path, failed_);
  const std::string name = Leaf(leaf).value_or(leaf);
  const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileError(FileError::Kind::kOpen, path, WhyOf(errno, false));
  if (opened != nullptr) {
    *opened = failed_.reason == Reason::kNone ? OpenedFacts(fd, name) : Lookup{};
  }
  return std::make_unique<InputStream>(
      FileOver(fd, *this, name, path, FileError::Kind::kRead, false), path);
}

// The leaf was taken as the disk spells it: only through a link may the file have another.
Lookup PosixFolder::OpenedFacts(int fd, const std::string& name) const {
  struct stat opened {};
  struct stat named {};
  Lookup found = FactsOf(::fstat(fd, &opened), opened);
  if (!found.Found() || !MaySpell(opened.st_dev)) return found;
  const bool direct =
      ::fstatat(fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, opened);
  return direct ? found : FactsOfOpen(fd);
}

// nameless: O_TMPFILE, where the file system has it (kernels before it take it for O_DIRECTORY:
// EISDIR).
OpenResult PosixFolder::Create(const std::string& leaf, bool nameless) {
  const std::optional<std::string> name = Leaf(leaf);
  if (!name) return Refused(LeafFailure());
  const int fd = nameless ? ::openat(fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666) : -1;
  if (fd >= 0) return Held(fd, leaf, "", true);
  if (nameless && errno != EOPNOTSUPP && errno != EISDIR) return Refused(WhyOf(errno, true));
  const int named = ::openat(fd_, name->c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0666);
  if (named >= 0) return Held(named, leaf, *name, true);
  const int error = errno;
  if (!shared_ || (error != EEXIST && error != EPERM && error != EACCES)) {
    return RefusedUnfollowed(true);
  }
  // A share's client may refuse the exclusive create of a name another machine has just made as a
  // permission, and show one another machine removed for a while yet (sshfs, some 20 s): an open
  // of it, closed unread, asks the server.
  const int seen = ::openat(fd_, name->c_str(), O_RDONLY | kOpenFlags);
  if (seen < 0 && errno == ENOENT) {
    return Refused(error == EEXIST ? Why(Reason::kMissing) : WhyOf(error, true));
  }
  return Seen(*name, Reason::kExists, seen);
}

// Where writing is denied, the file is opened to read: its facts and its lock still tell.
OpenResult PosixFolder::OpenExisting(const std::string& leaf) {
  const std::optional<std::string> name = Leaf(leaf);
  if (!name) return Refused(LeafFailure());
  int fd = ::openat(fd_, name->c_str(), O_RDWR | kOpenFlags);
  if (fd >= 0) return Held(fd, leaf, *name, true);
  if (errno == EACCES || errno == EPERM || errno == EROFS || errno == EISDIR) {
    fd = ::openat(fd_, name->c_str(), O_RDONLY | kOpenFlags);
    if (fd >= 0) return Held(fd, leaf, *name, false);
    if (errno == EACCES) return Seen(*name, WhyOf(EACCES, false), -1);
  }
  return RefusedUnfollowed(false);
}

std::vector<std::string> PosixFolder::List() {
  return failed_.reason == Reason::kNone ? ListFolder(fd_, fuse_) : std::vector<std::string>();
}

Why PosixFolder::Remove(const std::string& leaf) {
  const std::optional<std::string> name = Leaf(leaf);
  if (!name) return LeafFailure();
  return ::unlinkat(fd_, name->c_str(), 0) == 0 || errno == ENOENT ? Why() : WhyOf(errno, true);
}

// Locked as it is opened: a run holds its image locked until it is named. What is no regular file
// is refused unlocked: no run ever locks a folder, nor waits for one.
OpenResult PosixFolder::Held(int fd, const std::string& leaf, const std::string& name,
                             bool writable) {
  OpenResult held{FileOver(fd, *this, name, PathOf(leaf), FileError::Kind::kWrite, writable)};
  struct stat st {};
  const Lookup found = FactsOf(::fstat(fd, &st), st);
  if (found.Found() && !S_ISREG(st.st_mode)) return held;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return Refused(WhyOf(errno, false), found);
  }
  return held;
}

// Refuses the file name, open as fd or not at all, for why, with what is seen of it. One this user
// may not open, or another machine's, cannot show its lock to an open of it: the table of locks
// says whether a program here holds it, where it can tell.
OpenResult PosixFolder::Seen(const std::string& name, Why why, int fd) {
  if (fd < 0) fd = ::openat(fd_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  Lookup found = FactsOf(fd >= 0 ? ::fstat(fd, &st) : -1, st);
  if (found.Found() && S_ISREG(st.st_mode)) found.facts.in_use = LockTableSays(fd, st);
  if (fd >= 0) ::close(fd);
  return Refused(std::move(why), found);
}

std::uint64_t UniqueNumber() {
  static std::atomic<std::uint64_t> counter{0};
  const auto stamp =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return stamp ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^ (counter++ << 20);
}

FileSystem& PlatformFileSystem() {
  static PosixFileSystem files;
  return files;
}

// A file-size limit must fail the write, as a full disk does, and a closed pipe the report, not
// end the process without a word. (These fail only for a signal number that does not exist.)
bool PrepareProcess() {
  static_cast<void>(::signal(SIGXFSZ, SIG_IGN));
  static_cast<void>(::signal(SIGPIPE, SIG_IGN));
  bool output_open = true;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) output_open = false;
    // The lowest free number is this one: no file of the run may take it and get the messages.
    if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) return false;
  }
  return output_open;
}

const char* PathSeparators() { return "/"; }

std::string WithoutTrailingDotsAndSpaces(const std::string& path) { return path; }

}  // namespace kv2pelmo
