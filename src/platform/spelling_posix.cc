// Paths respelled as directories list their names, where each spelling shows its own identity.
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

#include "handover/file_system.h"

namespace kv2pelmo {
namespace {

// name with its ASCII letters lowered, or with swap in the other case; with drop_wide, without the
// bytes past ASCII. By hand: the C library's would follow the locale.
std::string Cased(const std::string& name, bool swap, bool drop_wide = false) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 && drop_wide) continue;
    const bool letter = (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z';
    out += static_cast<char>(!letter ? byte : swap ? byte ^ 0x20 : byte | 0x20);
  }
  return out;
}

bool Wide(const std::string& name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return (c & 0x80) != 0; });
}

// True when a and b may be spellings of one name on a file system that folds case: equal but for
// ASCII case, or differing only past ASCII, whose folding is the file system's.
bool MayFold(const std::string& a, const std::string& b) {
  return Cased(a, false) == Cased(b, false) ||
         (Wide(a) && Wide(b) && Cased(a, false, true) == Cased(b, false, true));
}

// Looks name up afresh in directory, not following a last link: FUSE answers from a cache for a
// moment, also for a name whose file was just removed under another spelling. False where missing.
bool LookFresh(const std::string& directory, const std::string& name, dev_t& device, ino_t& inode) {
  struct statx found {};
  const std::string path = directory + "/" + name;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_INO,
              &found) != 0) {
    return false;
  }
  device = makedev(found.stx_dev_major, found.stx_dev_minor);
  inode = found.stx_ino;
  return true;
}

// Whether directory's file system (of device) gives each spelling its own identity, found once per
// device: name's other case is another file, not listed beside it. Nothing without an ASCII letter.
std::optional<bool> SpellsIdentities(const std::string& directory, dev_t device,
                                     const std::string& name, ino_t inode) {
  static std::map<dev_t, bool> known;  // the program has one thread
  if (const auto found = known.find(device); found != known.end()) return found->second;
  const std::string other = Cased(name, true);
  if (other == name) return std::nullopt;
  dev_t other_device = 0;
  ino_t other_inode = 0;
  bool spells = LookFresh(directory, other, other_device, other_inode) &&
                (other_device != device || other_inode != inode);
  if (spells) {  // or a file system that keeps cases apart, and has both
    const std::vector<std::string> listed = ListDirectory(directory);
    spells = std::find(listed.begin(), listed.end(), name) == listed.end() ||
             std::find(listed.begin(), listed.end(), other) == listed.end();
  }
  return known[device] = spells;
}

// The one name directory lists that name may be a spelling of (name itself where listed), or none.
std::optional<std::string> ListedSpelling(const std::string& directory, const std::string& name) {
  const std::vector<std::string> listed = ListDirectory(directory);
  if (std::find(listed.begin(), listed.end(), name) != listed.end()) return name;
  std::optional<std::string> spelling;
  for (const std::string& entry : listed) {
    if (!MayFold(entry, name)) continue;
    if (spelling) return std::nullopt;
    spelling = entry;
  }
  return spelling;
}

// The kernel's name for path: absolute, links followed (the last with follow_last), ".." resolved
// physically; a last part that does not exist yet is added to its directory's name. kNoPath where
// the kernel has none to give (a pipe's "pipe:[...]", a removed file's "... (deleted)") or cannot
// reach path (the system will say why); kUnclear where the name it gives is cut short (past
// PATH_MAX) or leads to another file (a mount detached meanwhile).
struct KernelName {
  enum class Kind { kName, kNoPath, kUnclear } kind;
  std::string name;
};

KernelName NameOf(const std::string& path, bool follow_last) {
  std::string last;
  int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW));
  if (fd < 0 && errno == ENOENT) {
    const std::string directory = DirectoryOf(path);
    last = path.substr(directory.size());
    fd = ::open(DirectoryName(directory), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return {KernelName::Kind::kNoPath, ""};
  char text[PATH_MAX];
  const ssize_t length =
      ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), text, sizeof text);
  const std::string name(text, length > 0 ? static_cast<std::size_t>(length) : 0);
  const std::string deleted = " (deleted)";
  const bool whole = length > 0 && static_cast<std::size_t>(length) < sizeof text;
  const bool no_path = whole && (name[0] != '/' || (name.size() > deleted.size() &&
                                                    name.compare(name.size() - deleted.size(),
                                                                 deleted.size(), deleted) == 0));
  // The name leads back to the file; or, where another run renamed or replaced that file
  // meanwhile, at least to its folder, on its device. A tree unmounted under the run leads to
  // neither.
  struct stat held {
  }, named{};
  const bool found = whole && !no_path && ::fstat(fd, &held) == 0;
  const bool same = found && ::lstat(name.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                    held.st_ino == named.st_ino;
  const std::string folder = name.substr(0, std::max<std::size_t>(name.rfind('/'), 1));
  const bool near = found && last.empty() && ::stat(folder.c_str(), &named) == 0 &&
                    S_ISDIR(named.st_mode) && named.st_dev == held.st_dev;
  ::close(fd);
  if (no_path) return {KernelName::Kind::kNoPath, ""};
  if (!same && !near) return {KernelName::Kind::kUnclear, ""};
  return {KernelName::Kind::kName, last.empty() ? name : (name == "/" ? "/" : name + "/") + last};
}

}  // namespace

const char* DirectoryName(const std::string& directory) {
  return directory.empty() ? "." : directory.c_str();
}

std::vector<std::string> ListDirectory(const std::string& directory) {
  std::vector<std::string> names;
  DIR* stream = ::opendir(DirectoryName(directory));
  if (stream == nullptr) return names;
  // The stream is this call's own, and the program has one thread.
  while (const dirent* entry = ::readdir(stream)) {  // NOLINT(concurrency-mt-unsafe)
    names.emplace_back(entry->d_name);
  }
  ::closedir(stream);
  return names;
}

std::optional<std::string> SpelledOnDisk(const std::string& path, bool follow_last) {
  const KernelName kernel = NameOf(path, follow_last);
  if (kernel.kind == KernelName::Kind::kNoPath) return path;
  if (kernel.kind == KernelName::Kind::kUnclear) return std::nullopt;
  const std::string* name = &kernel.name;
  static const dev_t root = [] {
    struct stat st {};
    return ::stat("/", &st) == 0 ? st.st_dev : 0;
  }();
  std::string spelled;
  dev_t device = root;
  bool respelled = false;
  for (std::size_t at = 1, end; at < name->size(); at = end + 1) {
    end = std::min(name->find('/', at), name->size());
    std::string part = name->substr(at, end - at);
    const std::string directory = spelled.empty() ? "/" : spelled;
    dev_t part_device = 0;
    ino_t inode = 0;
    // A name about to be made, and what follows it, stays as given. A name without letters has one
    // spelling; one with letters past ASCII only is listed until the device is known.
    if (!part.empty() && LookFresh(directory, part, part_device, inode) &&
        SpellsIdentities(directory, device, part, inode).value_or(Wide(part))) {
      std::optional<std::string> listed = ListedSpelling(directory, part);
      // One found but not listed may have been removed meanwhile: it is looked up once more.
      if (!listed && LookFresh(directory, part, part_device, inode)) {
        const std::optional<std::string> again = ListedSpelling(directory, part);
        if (!again) return std::nullopt;
        listed = again;
      }
      respelled = respelled || (listed && *listed != part);
      part = listed.value_or(part);
    }
    spelled += "/" + part;
    device = part_device;
  }
  return respelled ? spelled : path;
}

}  // namespace kv2pelmo
