// Names respelled as folders list them, where each spelling shows an identity of its own.
#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <climits>
#include <map>

#include "platform/posix_file.h"

namespace kv2pelmo {
namespace {

// What is known of each FUSE device the run's folders lie on: whether its file system gives each
// spelling of a name an identity of its own, once found out. The program has one thread.
std::map<dev_t, std::optional<bool>> g_fuse_devices;

bool Has(const std::vector<std::string>& listed, const std::string& name) {
  return std::find(listed.begin(), listed.end(), name) != listed.end();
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

// Looks name up afresh in the folder dirfd, not following a last link: FUSE answers from a cache
// for a moment, also for a name whose file was just removed under another spelling. False where
// it is missing.
bool LookFresh(int dirfd, const std::string& name, struct statx& found) {
  return ::statx(dirfd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_INO,
                 &found) == 0;
}

// Whether the folder dirfd's file system (of device) gives each spelling its own identity, found
// once per device: name's other case is another file, not listed beside it (else the file system
// keeps cases apart, and has both). Unknown from a name without an ASCII letter.
std::optional<bool> SpellsIdentities(int dirfd, dev_t device, const std::string& name,
                                     std::uint64_t inode) {
  std::optional<bool>& known = g_fuse_devices[device];
  const std::string other = Cased(name, true);
  if (known || other == name) return known;
  struct statx found {};
  if (!LookFresh(dirfd, other, found) || found.stx_ino == inode) return known = false;
  const std::vector<std::string> listed = ListFolder(dirfd);
  return known = !Has(listed, name) || !Has(listed, other);
}

// The one entry listed that name may be a spelling of on a file system that folds case, or none:
// equal but for ASCII case, or differing only past ASCII, whose folding is the file system's.
std::optional<std::string> ListedSpelling(const std::vector<std::string>& listed,
                                          const std::string& name) {
  const auto folds = [&name](const std::string& entry) {
    return Cased(entry, false) == Cased(name, false) ||
           (HasBytesPastAscii(entry) && HasBytesPastAscii(name) &&
            Cased(entry, false, true) == Cased(name, false, true));
  };
  if (std::count_if(listed.begin(), listed.end(), folds) != 1) return std::nullopt;
  return *std::find_if(listed.begin(), listed.end(), folds);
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
  if (::lstat(name.c_str(), &named) != 0 || !SameFile(named, held)) return std::nullopt;
  return name;
}

// Where the root of device's mount ends in path: below it, folders of that file system only.
std::size_t MountRootEnd(const std::string& path, dev_t device) {
  std::size_t end = path.size();
  struct stat above {};
  while (end > 0) {
    const std::size_t parent = path.rfind('/', end - 1);  // the path starts with one
    if (::stat(parent == 0 ? "/" : path.substr(0, parent).c_str(), &above) != 0 ||
        above.st_dev != device) {
      break;
    }
    end = parent;
  }
  return end;
}

}  // namespace

// Above the mount's root, folders of other file systems: they hold no spelling of its files.
std::optional<std::string> SpelledPathOf(int fd, const struct stat& held) {
  const std::optional<std::string> name = KernelName(fd, held);
  if (!name) return std::nullopt;
  std::size_t at = MountRootEnd(*name, held.st_dev);
  std::string spelled = name->substr(0, at);
  int folder = ::open(at > 0 ? spelled.c_str() : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (folder >= 0 && at < name->size()) {
    const std::size_t end = std::min(name->find('/', at + 1), name->size());
    const std::optional<std::string> part =
        ListedLeaf(folder, held.st_dev, name->substr(at + 1, end - at - 1));
    const int next = part && end < name->size()
                         ? ::openat(folder, part->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                         : -1;
    ::close(folder);
    if (!part) return std::nullopt;
    spelled += "/" + *part;
    folder = next;
    at = end;
  }
  if (folder >= 0) ::close(folder);
  return at == name->size() ? std::optional(spelled) : std::nullopt;
}

void NoteFuseDevice(dev_t device) { g_fuse_devices.emplace(device, std::nullopt); }

bool MaySpell(dev_t device) {
  const auto found = g_fuse_devices.find(device);
  return found != g_fuse_devices.end() && found->second.value_or(true);
}

// On FUSE a listing of its own each time: a driver may answer a descriptor read again from the
// start with what it listed when that was opened (smbnetfs).
std::vector<std::string> ListFolder(int dirfd, bool anew) {
  std::vector<std::string> names;
  const int fd = anew ? ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                 : ::lseek(dirfd, 0, SEEK_SET) == 0 ? dirfd
                                                    : -1;
  alignas(dirent64) char buffer[32768];
  for (ssize_t got; fd >= 0 && (got = ::getdents64(fd, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      names.emplace_back(entry->d_name);
      at += entry->d_reclen;
    }
  }
  if (fd >= 0 && anew) ::close(fd);
  return names;
}

// A name about to be made stays as given; so does one without letters, which has one spelling.
// Whether the device gives each spelling its own identity is found from the name itself before
// anything is listed (one with letters past ASCII only is listed until it is known). One found but
// not listed may have been removed meanwhile: it is looked up once more.
std::optional<std::string> ListedLeaf(int dirfd, dev_t device, const std::string& leaf) {
  struct statx found {};
  if (!MaySpell(device) || leaf == "." || leaf == ".." || !LookFresh(dirfd, leaf, found) ||
      !SpellsIdentities(dirfd, device, leaf, found.stx_ino).value_or(HasBytesPastAscii(leaf))) {
    return leaf;
  }
  for (int tries = 0; tries < 2; ++tries) {
    const std::vector<std::string> listed = ListFolder(dirfd);
    if (Has(listed, leaf)) return leaf;
    if (std::optional<std::string> spelling = ListedSpelling(listed, leaf)) return spelling;
    if (!LookFresh(dirfd, leaf, found)) return leaf;
  }
  return std::nullopt;
}

Lookup FactsOfOpen(int fd) {
  struct stat st {};
  Lookup found = FactsOf(::fstat(fd, &st), st);
  if (!found.Found() || !MaySpell(st.st_dev) || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    return found;
  }
  const std::optional<std::string> spelled = SpelledPathOf(fd, st);
  if (!spelled) {  // which of its spellings it is cannot be told, but only on its own volume
    found.state = Lookup::State::kUnknown;
    found.why = FailureReason::kNameUnclear;
    return found;
  }
  return FactsOf(::lstat(spelled->c_str(), &st), st);
}

}  // namespace kv2pelmo
