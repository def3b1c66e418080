// The file system on Linux: descriptors locked with flock, O_TMPFILE, the table of locks.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "handover/file_system.h"
#include "platform/lock_table.h"
#include "platform/posix_file.h"
#include "platform/process.h"

namespace kv2pelmo {
namespace {

using Kind = FileError::Kind;
using Reason = FailureReason;

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

OpenResult Refused(Why why) { return OpenResult{nullptr, std::move(why)}; }

// Why an open that follows no link failed: there, ELOOP is a link in the way.
OpenResult RefusedUnfollowed(bool in_folder) {
  return Refused(errno == ELOOP ? Why(Reason::kInTheWay) : WhyOf(errno, in_folder));
}

// The held file over fd, locked: a run holds its image locked until it is named.
OpenResult Held(int fd, const std::string& name, const std::string& on_disk, bool writable,
                int restore_mode = -1) {
  auto file = std::make_unique<PosixHeldFile>(fd, name, on_disk, writable, restore_mode);
  // What is no regular file is refused unlocked: no run ever locks a folder, nor waits for one.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) return OpenResult{std::move(file), {}};
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return Refused(WhyOf(errno, false));
  }
  return OpenResult{std::move(file), {}};
}

// This user's own file that it may not open (made under umask 0777, say) is opened through a
// handle on that very file, made readable for a moment, so that its real lock decides; it gets its
// mode back later. Anyone else's stays unopened: the table of locks says whether it is held.
OpenResult OpenUnopenable(const std::string& name, const std::string& on_disk) {
  const int file = ::open(on_disk.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (file < 0 || ::fstat(file, &st) != 0) {
    const Why why = WhyOf(errno, false);
    if (file >= 0) ::close(file);
    return Refused(why);
  }
  const InUse in_use = S_ISREG(st.st_mode) ? LockTableSays(file, st) : InUse::kUnknown;
  int fd = -1;
  const std::string self = "/proc/self/fd/" + std::to_string(file);
  // One the table shows held is left alone; elsewhere its lock, once it is open, tells the truth,
  // where the table may not see (another PID namespace, an overlay).
  if (in_use != InUse::kYes && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      ::chmod(self.c_str(), 0600) == 0) {
    fd = ::open(self.c_str(), O_RDWR | (kOpenFlags & ~O_NOFOLLOW));  // the file itself
    if (fd < 0) static_cast<void>(::chmod(self.c_str(), st.st_mode & 07777));
  }
  ::close(file);
  if (fd < 0) {
    return Refused(in_use == InUse::kYes  ? Reason::kHeld
                   : in_use == InUse::kNo ? Reason::kDenied
                                          : Reason::kDeniedMaybeHeld);
  }
  // Not to be written: the run makes it anew, and it gets its mode back.
  return Held(fd, name, on_disk, false, static_cast<int>(st.st_mode & 07777));
}

class PosixFileSystem final : public FileSystem {
 public:
  Lookup Look(const std::string& path, bool follow_links) override {
    const std::optional<std::string> on_disk = SpelledOnDisk(path, follow_links);
    if (!on_disk) return Lookup{Lookup::State::kUnknown, {}, Reason::kNameUnclear};
    struct stat st {};
    return FactsOf(follow_links ? ::stat(on_disk->c_str(), &st) : ::lstat(on_disk->c_str(), &st),
                   st);
  }

  // A named pipe is opened as any reader opens it: waiting for its writer, whose data would
  // otherwise look like an empty file. A device is read as a file: /dev/zero, an endless one.
  std::unique_ptr<InputStream> OpenForReading(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError(Kind::kOpen, path, WhyOf(errno, false));
    return std::make_unique<InputStream>(std::make_unique<PosixFile>(fd, path, Kind::kRead), path);
  }

  OpenResult Create(const std::string& path, bool nameless) override {
    const std::optional<std::string> on_disk = SpelledOnDisk(path, false);
    if (!on_disk) return Refused({Reason::kNameUnclear, ""});
    if (nameless) {
      const std::string directory = DirectoryOf(*on_disk);
      const int fd = ::open(DirectoryName(directory), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
      if (fd >= 0) return Held(fd, path, "", true);
      // Kernels before O_TMPFILE take it for O_DIRECTORY: EISDIR.
      if (errno != EOPNOTSUPP && errno != EISDIR) return Refused(WhyOf(errno, true));
    }
    const int fd = ::open(on_disk->c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0666);
    return fd >= 0 ? Held(fd, path, *on_disk, true) : RefusedUnfollowed(true);
  }

  // A special file is opened without waiting or becoming the terminal, to be refused unread.
  OpenResult OpenExisting(const std::string& path) override {
    const std::optional<std::string> on_disk = SpelledOnDisk(path, false);
    if (!on_disk) return Refused({Reason::kNameUnclear, ""});
    int fd = ::open(on_disk->c_str(), O_RDWR | kOpenFlags);
    if (fd >= 0) return Held(fd, path, *on_disk, true);
    if (errno == EACCES || errno == EPERM || errno == EROFS || errno == EISDIR) {
      fd = ::open(on_disk->c_str(), O_RDONLY | kOpenFlags);
      if (fd >= 0) return Held(fd, path, *on_disk, false);
      if (errno == EACCES) return OpenUnopenable(path, *on_disk);
    }
    return RefusedUnfollowed(false);
  }

  std::vector<std::string> List(const std::string& directory) override {
    const std::optional<std::string> on_disk = SpelledOnDisk(DirectoryName(directory), true);
    return on_disk ? ListDirectory(*on_disk) : std::vector<std::string>();
  }

  bool NameFits(const std::string& directory, const std::string& name) override {
    const long longest = ::pathconf(DirectoryName(directory), _PC_NAME_MAX);
    return longest < 0 || name.size() <= static_cast<std::size_t>(longest);
  }

  // A stream that is a file is the file of the name it was opened under, spelled as on the disk.
  std::vector<Lookup> StandardStreams() override {
    std::vector<Lookup> streams;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
      struct stat st {};
      Lookup stream = FactsOf(::fstat(fd, &st), st);
      if (stream.Found() && S_ISREG(st.st_mode)) {
        const Lookup named = Look("/proc/self/fd/" + std::to_string(fd), true);
        if (!named.Found() || named.facts.type == FileFacts::Type::kRegular) stream = named;
      }
      streams.push_back(stream);
    }
    return streams;
  }

  void Sleep(int milliseconds) override { ::usleep(static_cast<useconds_t>(milliseconds) * 1000); }

  std::uint64_t UniqueNumber() override {
    static std::atomic<std::uint64_t> counter{0};
    const auto stamp =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return stamp ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^ (counter++ << 20);
  }
};

}  // namespace

FileSystem& PlatformFileSystem() {
  static PosixFileSystem files;
  return files;
}

bool PrepareProcess() {
  // A file-size limit must fail the write, as a full disk does, and a closed pipe the report, not
  // end the process without a word. (These fail only for a signal number that does not exist.)
  static_cast<void>(::signal(SIGXFSZ, SIG_IGN));
  static_cast<void>(::signal(SIGPIPE, SIG_IGN));
  bool output_open = true;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) output_open = false;
    // The lowest free number is this one: no file of the run may take it and get the messages.
    const int null_fd = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_fd != fd) return false;
  }
  return output_open;
}

const char* PathSeparators() { return "/"; }

std::string WithoutTrailingDotsAndSpaces(const std::string& path) { return path; }

}  // namespace kv2pelmo
