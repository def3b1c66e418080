// Paths respelled as directories list their names, where each spelling shows its own identity.
#include "platform/spelling_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace kv2pelmo {
namespace {

constexpr int kMostLinks = 40;  // as many as the kernel follows
constexpr long kProcMagic = 0x9fa0;

bool Wide(const std::string& name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return (c & 0x80) != 0; });
}

// name with its ASCII letters lowered, or with swap in the other case; with
// drop_wide, without the bytes past ASCII. By hand: the C library's would
// follow the locale.
std::string Cased(const std::string& name, bool swap, bool drop_wide = false) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool letter = (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z';
    if (byte >= 0x80 && drop_wide) continue;
    out += static_cast<char>(!letter ? byte : swap ? byte ^ 0x20 : byte | 0x20);
  }
  return out;
}

// True when a and b may be spellings of one name on a file system that folds
// case: equal but for ASCII case, or, past ASCII, where only the characters
// beyond it differ (how those fold is the file system's).
bool MayFold(const std::string& a, const std::string& b) {
  return Cased(a, false) == Cased(b, false) ||
         (Wide(a) && Wide(b) && Cased(a, false, true) == Cased(b, false, true));
}

std::string Child(const std::string& dir, const std::string& name) {
  return dir == "/" ? dir + name : dir + "/" + name;
}

// Looks up the name path ends in afresh, into st's type, device and inode:
// FUSE answers from a cache for a moment, also for a name whose file was just
// removed under another spelling.
int LookFresh(const std::string& path, struct stat& st) {
  struct statx found {};
  const int status = ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC,
                             STATX_TYPE | STATX_INO, &found);
  st.st_mode = found.stx_mode;
  st.st_dev = makedev(found.stx_dev_major, found.stx_dev_minor);
  st.st_ino = found.stx_ino;
  return status;
}

std::vector<std::string> Listed(const std::string& dir) {
  std::vector<std::string> names;
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return names;
  // The stream is this call's own, and the program has one thread.
  while (const dirent* entry = ::readdir(stream)) {  // NOLINT(concurrency-mt-unsafe)
    names.emplace_back(entry->d_name);
  }
  ::closedir(stream);
  return names;
}

// The one name dir lists that name may be a spelling of: name itself where it is listed.
std::optional<std::string> ListedSpelling(const std::string& dir, const std::string& name) {
  const std::vector<std::string> listed = Listed(dir);
  if (std::find(listed.begin(), listed.end(), name) != listed.end()) return name;
  std::optional<std::string> spelling;
  for (const std::string& entry : listed) {
    if (!MayFold(entry, name)) continue;
    if (spelling) return std::nullopt;
    spelling = entry;
  }
  return spelling;
}

// Whether the file system of dir (device dev) gives each spelling of a name
// its own identity, found out once per device from what it does with name,
// which exists there (st): its other case is another file, and dir does not
// list both. Where asking fails, true for this name only: its directory is
// listed. Nothing where name has no ASCII letter to tell by.
std::optional<bool> SpellsIdentities(const std::string& dir, dev_t dev, const std::string& name,
                                     const struct stat& st) {
  static std::map<dev_t, bool> known;  // the program has one thread
  if (const auto found = known.find(dev); found != known.end()) return found->second;
  const std::string other_name = Cased(name, true);
  if (other_name == name) return std::nullopt;
  struct stat other {};
  const int status = LookFresh(Child(dir, other_name), other);
  if (status != 0 && errno != ENOENT) return true;
  bool spells = status == 0 && (other.st_dev != st.st_dev || other.st_ino != st.st_ino);
  if (spells) {  // or a file system that keeps cases apart, and has both
    const std::vector<std::string> listed = Listed(dir);
    spells = std::count(listed.begin(), listed.end(), name) +
                 std::count(listed.begin(), listed.end(), other_name) <
             2;
  }
  return known[dev] = spells;
}

// A link procfs makes for an open file whose text is no path to it (a
// pipe's "pipe:[...]", a removed file's "... (deleted)"): the system follows
// it to the file itself.
bool LeftToSystem(const std::string& dir, const std::string& text) {
  const std::string deleted = " (deleted)";
  const bool no_path =
      text[0] != '/' || (text.size() > deleted.size() &&
                         text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0);
  struct statfs info {};
  return no_path && ::statfs(dir.c_str(), &info) == 0 &&
         static_cast<long>(info.f_type) == kProcMagic;
}

std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> parts;
  for (std::size_t at = 0, end; at < path.size(); at = end + 1) {
    end = std::min(path.find('/', at), path.size());
    if (end > at) parts.push_back(path.substr(at, end - at));
  }
  return parts;
}

dev_t RootDevice() {
  static const dev_t root = [] {
    struct stat st {};
    return ::stat("/", &st) == 0 ? st.st_dev : 0;
  }();
  return root;
}

// A path walked so far: its components as the disk spells them, each with
// its device, and whether one lies where identities follow the spelling.
struct Walk {
  std::vector<std::pair<std::string, dev_t>> parts;
  dev_t root = RootDevice();
  bool respelled = false;
  int links = 0;

  std::string Path() const {
    std::string path;
    for (const auto& part : parts) path += "/" + part.first;
    return path.empty() ? "/" : path;
  }
  dev_t Device() const { return parts.empty() ? root : parts.back().second; }
};

enum class Found { kYes, kMissing, kCannotTell };

// Looks name up in dir (st), spelled as dir lists it where that matters. A
// name that cannot be looked at before anything was respelled counts as
// missing: the system will say what is wrong. One found but not listed may
// have been removed meanwhile: it is looked at once more.
Found LookUp(Walk& walk, const std::string& dir, const std::string& name, std::string& spelled,
             struct stat& st) {
  for (int tries = 0; tries < 2; ++tries) {
    spelled = name;
    if (LookFresh(Child(dir, name), st) != 0) {
      const bool missing = errno == ENOENT || errno == ENOTDIR || !walk.respelled;
      return missing ? Found::kMissing : Found::kCannotTell;
    }
    const std::optional<bool> spells = SpellsIdentities(dir, walk.Device(), name, st);
    if (!spells.value_or(Wide(name))) return Found::kYes;  // without letters, one spelling
    if (const std::optional<std::string> listed = ListedSpelling(dir, name)) {
      walk.respelled = walk.respelled || spells.value_or(false) || *listed != name;
      spelled = *listed;
      return Found::kYes;
    }
  }
  return Found::kCannotTell;
}

// Walks path on from walk; false: cannot tell. From a component that is
// missing on, the path stays as given.
bool Resolve(Walk& walk, const std::string& path, bool follow_last) {
  std::deque<std::string> todo = Components(path);
  while (!todo.empty()) {
    const std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == "." || (name == ".." && walk.parts.empty())) continue;
    if (name == "..") {
      walk.parts.pop_back();  // physically: every part before is no link
      continue;
    }
    const std::string dir = walk.Path();
    std::string spelled;
    struct stat st {};
    const Found found = LookUp(walk, dir, name, spelled, st);
    if (found == Found::kCannotTell) return false;
    if (found == Found::kMissing) {
      for (todo.push_front(name); !todo.empty(); todo.pop_front()) {
        walk.parts.emplace_back(todo.front(), 0);
      }
      return true;
    }
    if (S_ISLNK(st.st_mode) && (follow_last || !todo.empty())) {
      char text[PATH_MAX];
      const ssize_t length = ::readlink(Child(dir, name).c_str(), text, sizeof text);
      if (length <= 0 || length == sizeof text || ++walk.links > kMostLinks) return false;
      const std::string target(text, static_cast<std::size_t>(length));
      if (!LeftToSystem(dir, target)) {
        if (target[0] == '/') walk.parts.clear();
        const std::deque<std::string> more = Components(target);
        todo.insert(todo.begin(), more.begin(), more.end());
        continue;
      }
    }
    walk.parts.emplace_back(spelled, st.st_dev);
  }
  return true;
}

// Walks the current directory, named text by getcwd, as any path: once,
// while it keeps that name.
bool WalkCurrentDirectory(const std::string& text, Walk& walk) {
  static std::string walked_text;
  static Walk walked;  // the program has one thread
  if (text != walked_text) {
    Walk fresh;
    if (!Resolve(fresh, text, true)) return false;
    walked = fresh;
    walked_text = text;
  }
  walk = walked;
  return true;
}

}  // namespace

std::optional<std::string> SpelledOnDisk(const std::string& path, bool follow_last) {
  Walk walk;
  if (path.empty() || path[0] != '/') {
    char text[PATH_MAX];
    // A current directory without a path (removed, or outside the root) is
    // left to the system.
    if (::getcwd(text, sizeof text) == nullptr || text[0] != '/') return path;
    if (!WalkCurrentDirectory(text, walk)) return std::nullopt;
  }
  const bool trailing = !path.empty() && path.back() == '/';
  if (!Resolve(walk, path, follow_last || trailing)) return std::nullopt;
  if (!walk.respelled) return path;
  const std::string spelled = walk.Path();
  return trailing && spelled != "/" ? spelled + "/" : spelled;
}

}  // namespace kv2pelmo
