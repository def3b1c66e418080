// Names respelled as folders list them, where each spelling shows an identity of its own.
#include "platform/spelling_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>

namespace kv2pelmo {
namespace {

// What is known of each FUSE device the run's folders lie on: whether its file system gives each
// spelling of a name an identity of its own, once found out. The program has one thread.
std::map<dev_t, std::optional<bool>>& FuseDevices() {
  static std::map<dev_t, std::optional<bool>> devices;
  return devices;
}

// name with its ASCII letters lowered, or with swap in the other case; with drop_high, without
// the bytes past ASCII. By hand: the C library's would follow the locale.
std::string Cased(const std::string& name, bool swap, bool drop_high = false) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 && drop_high) continue;
    const bool letter = (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z';
    out += static_cast<char>(!letter ? byte : swap ? byte ^ 0x20 : byte | 0x20);
  }
  return out;
}

bool HasBytesPastAscii(const std::string& name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return (c & 0x80) != 0; });
}

// True when a and b may be spellings of one name on a file system that folds case: equal but for
// ASCII case, or differing only past ASCII, whose folding is the file system's.
bool MayFold(const std::string& a, const std::string& b) {
  return Cased(a, false) == Cased(b, false) ||
         (HasBytesPastAscii(a) && HasBytesPastAscii(b) &&
          Cased(a, false, true) == Cased(b, false, true));
}

// Looks name up afresh in the folder dirfd, not following a last link: FUSE answers from a cache
// for a moment, also for a name whose file was just removed under another spelling. False where
// it is missing.
bool LookFresh(int dirfd, const std::string& name, struct statx& found) {
  return ::statx(dirfd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_INO,
                 &found) == 0;
}

// Whether the folder dirfd's file system (of device) gives each spelling its own identity, found
// once per device: name's other case is another file, not listed beside it. Unknown from a name
// without an ASCII letter.
std::optional<bool> SpellsIdentities(int dirfd, dev_t device, const std::string& name,
                                     std::uint64_t inode) {
  std::optional<bool>& known = FuseDevices()[device];
  if (known) return known;
  const std::string other = Cased(name, true);
  if (other == name) return std::nullopt;
  struct statx found {};
  bool spells = LookFresh(dirfd, other, found) && found.stx_ino != inode;
  if (spells) {  // or a file system that keeps cases apart, and has both
    const std::vector<std::string> listed = ListFolder(dirfd);
    spells = std::find(listed.begin(), listed.end(), name) == listed.end() ||
             std::find(listed.begin(), listed.end(), other) == listed.end();
  }
  return known = spells;
}

// The one name listed that name may be a spelling of (name itself where listed), or none.
std::optional<std::string> ListedSpelling(const std::vector<std::string>& listed,
                                          const std::string& name) {
  if (std::find(listed.begin(), listed.end(), name) != listed.end()) return name;
  std::optional<std::string> spelling;
  for (const std::string& entry : listed) {
    if (!MayFold(entry, name)) continue;
    if (spelling) return std::nullopt;
    spelling = entry;
  }
  return spelling;
}

// The kernel's name for what fd is open on, where it leads back there; none for one cut short (past
// PATH_MAX), a removed file's, or one that leads elsewhere (a tree unmounted under the run).
std::optional<std::string> KernelName(int fd, const struct stat& held) {
  char text[PATH_MAX];
  const ssize_t length =
      ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), text, sizeof text);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text || text[0] != '/') {
    return std::nullopt;
  }
  const std::string name(text, static_cast<std::size_t>(length));
  struct stat named {};
  if (::lstat(name.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
      named.st_ino != held.st_ino) {
    return std::nullopt;
  }
  return name;
}

// Where the root of device's mount ends in path: below it, folders of that file system only.
std::size_t MountRootEnd(const std::string& path, dev_t device) {
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t parent = path.rfind('/', end - 1);  // the path starts with one
    struct stat above {};
    if (::stat(parent == 0 ? "/" : path.substr(0, parent).c_str(), &above) != 0 ||
        above.st_dev != device) {
      break;
    }
    end = parent;
  }
  return end;
}

// A descriptor of this file's own, closed when it goes or is replaced.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Reset(-1); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace

void NoteFuseDevice(dev_t device) { FuseDevices().emplace(device, std::nullopt); }

bool MaySpell(dev_t device) {
  const auto found = FuseDevices().find(device);
  return found != FuseDevices().end() && found->second.value_or(true);
}

std::vector<std::string> ListFolder(int dirfd) {
  std::vector<std::string> names;
  if (::lseek(dirfd, 0, SEEK_SET) != 0) return names;  // no folder open for reading
  alignas(dirent64) char buffer[32768];
  for (ssize_t got; (got = ::getdents64(dirfd, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      names.emplace_back(entry->d_name);
      at += entry->d_reclen;
    }
  }
  return names;
}

std::optional<std::string> ListedLeaf(int dirfd, dev_t device, const std::string& leaf) {
  if (!MaySpell(device) || leaf == "." || leaf == "..") return leaf;
  std::vector<std::string> listed = ListFolder(dirfd);
  if (std::find(listed.begin(), listed.end(), leaf) != listed.end()) return leaf;
  struct statx found {};
  // A name about to be made stays as given; so does one without letters, which has one spelling.
  // One with letters past ASCII only is listed until the device is known. One found but not listed
  // may have been removed meanwhile: it is looked up once more.
  for (int tries = 0; tries < 2; ++tries) {
    if (!LookFresh(dirfd, leaf, found) ||
        !SpellsIdentities(dirfd, device, leaf, found.stx_ino).value_or(HasBytesPastAscii(leaf))) {
      return leaf;
    }
    if (std::optional<std::string> spelling = ListedSpelling(listed, leaf)) return spelling;
    listed = ListFolder(dirfd);
  }
  return std::nullopt;
}

std::optional<std::string> SpelledPathOf(int fd) {
  struct stat held {};
  if (::fstat(fd, &held) != 0) return std::nullopt;
  const std::optional<std::string> name = KernelName(fd, held);
  if (!name) return std::nullopt;
  // Above the mount's root, folders of other file systems: they hold no spelling of its files.
  std::size_t at = MountRootEnd(*name, held.st_dev);
  std::string spelled = name->substr(0, at);
  Descriptor folder(::open(at > 0 ? spelled.c_str() : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  while (at < name->size()) {
    if (folder.Get() < 0) return std::nullopt;
    const std::size_t end = std::min(name->find('/', at + 1), name->size());
    const std::optional<std::string> part =
        ListedLeaf(folder.Get(), held.st_dev, name->substr(at + 1, end - at - 1));
    if (!part) return std::nullopt;
    spelled += "/" + *part;
    if (end < name->size()) {
      folder.Reset(::openat(folder.Get(), part->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    at = end;
  }
  return spelled;
}

}  // namespace kv2pelmo
