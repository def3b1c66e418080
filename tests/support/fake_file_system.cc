// The fake file system's calls: POSIX rules over inodes in memory, asked by folder and leaf.
#include "fake_file_system.h"

#include <algorithm>
#include <cstring>

#include "io/memory_file.h"

namespace kv2pelmo::test {
namespace {

using Reason = FailureReason;
using Kind = FileError::Kind;

OpenResult Refused(Reason reason, Lookup found = {}) { return {nullptr, reason, found}; }

// An open file of the fake: a position over its inode's bytes, and a lock.
class FakeHeld final : public HeldFile {
 public:
  FakeHeld(FakeFileSystem& fs, int inode, std::string path, bool writable, bool copy)
      : HeldFile(writable), fs_(fs), inode_(inode), path_(std::move(path)), copy_(copy) {}
  ~FakeHeld() override { Release(); }

  std::size_t ReadSome(void* data, std::size_t n) override {
    const std::vector<std::uint8_t>& bytes = Node().bytes;
    n = position_ < bytes.size() ? std::min<std::size_t>(n, bytes.size() - position_) : 0;
    if (n > 0) std::memcpy(data, bytes.data() + position_, n);
    position_ += n;
    return n;
  }
  void WriteAll(const void* data, std::size_t n) override {
    if (!Writable() || (copy_ && fs_.fail_copies)) throw FileError(Kind::kWrite, path_);
    if (fs_.write_limit && position_ + n > *fs_.write_limit) {
      throw FileError(Kind::kWrite, path_, Reason::kFull);
    }
    MemoryFile file(Node().bytes);
    file.Seek(position_);
    file.WriteAll(data, n);
    position_ += n;
  }
  void Seek(std::uint64_t offset) override { position_ = offset; }
  std::uint64_t Size() override { return Node().bytes.size(); }
  void Close() override {
    if (std::exchange(closed_, true)) return;
    Release();
    if (fs_.fail_close) throw FileError(Kind::kWrite, path_);
  }

  Lookup Facts() override { return {Lookup::State::kFound, fs_.FactsOf(inode_)}; }
  void Truncate() override { Node().bytes.clear(); }
  void Sync() override { fs_.log.push_back(copy_ ? "sync copy" : "sync " + path_); }
  // Windows renames the held file itself; POSIX links it through its descriptor, or renames it by
  // its name where there are no links.
  Naming NameAs(Folder& folder, const std::string& leaf, const std::string& spare) override {
    const std::string to = folder.PathOf(leaf);
    const FakeFileSystem::Directory& there = fs_.directories[folder.PathOf("")];
    if (there.volume != Node().volume) return Naming::kOtherVolume;
    if (fs_.fail_naming || !there.writable || (there.busy_open && !closed_)) {
      const Reason why = there.busy_open ? Reason::kHeld : Reason::kFolderDenied;
      throw FileError(Kind::kRename, path_, to, fs_.fail_naming.value_or(why));
    }
    if (fs_.Has(folder.PathOf(spare))) throw FileError(Kind::kRename, path_, to, Reason::kExists);
    const bool by_name = fs_.exclusive_opens || !there.links || closed_;
    if (by_name && (closed_ || fs_.Facts(path_).Is(fs_.FactsOf(inode_).id))) fs_.Unlink(path_);
    fs_.Link(inode_, to);
    fs_.log.push_back("name " + to);
    fs_.log.push_back("sync directory " + folder.PathOf(""));
    return Naming::kNamed;
  }
  // Where the folder is sticky, only the file's owner may remove it.
  bool RemoveName(Folder& folder, const std::string& leaf, Why* why) override {
    const std::string path = folder.PathOf(leaf);
    if (!fs_.Facts(path).Is(fs_.FactsOf(inode_).id)) return true;
    const FakeFileSystem::Directory& there = fs_.directories[folder.PathOf("")];
    if (!there.writable || (there.sticky && fs_.NodeOf(path).owner != FakeFileSystem::kUser) ||
        (there.busy_open && !closed_)) {
      *why = there.busy_open ? Reason::kHeld : Reason::kFolderDenied;
      return false;
    }
    fs_.log.push_back("remove " + path);
    fs_.Unlink(path);
    return true;
  }

 private:
  FakeFileSystem::Inode& Node() { return fs_.inodes.at(inode_); }
  void Release() {
    if (Node().lock == this) Node().lock = nullptr;
  }

  FakeFileSystem& fs_;
  int inode_;
  std::string path_;
  bool copy_;  // a copy across volumes, not an image
  std::uint64_t position_ = 0;
  bool closed_ = false;
};

// A pipe, or a device read as a file: read once, in order, counting what was read.
class FakePipe final : public RawFile {
 public:
  FakePipe(std::vector<std::uint8_t>& bytes, std::uint64_t& read) : file_(bytes), read_(read) {}
  std::size_t ReadSome(void* data, std::size_t n) override {
    n = file_.ReadSome(data, n);
    read_ += n;
    return n;
  }
  void WriteAll(const void*, std::size_t) override {}
  void Seek(std::uint64_t) override {
    throw FileError(FileError::Kind::kRead, "pipe", Reason::kOther);
  }
  std::uint64_t Size() override { return 0; }
  void Close() override {}

 private:
  MemoryFile file_;
  std::uint64_t& read_;
};

// A folder of the fake: its path, joined with each leaf.
class FakeFolder final : public Folder {
 public:
  FakeFolder(FakeFileSystem& fs, const std::string& path) : Folder(path), fs_(fs) {
    longest_name_ = fs_.directories[path].name_max;
    shared_ = fs_.directories[path].shared;
  }
  Lookup Look(const std::string& leaf, bool follow_links) override {
    const Lookup found = fs_.Facts(PathOf(leaf));
    if (found.Found() && fs_.pipes.count(PathOf(leaf)) > 0) {
      return Lookup{Lookup::State::kFound, {{}, FileFacts::Type::kOther}, {}};
    }
    const std::string& target = found.Found() ? fs_.NodeOf(PathOf(leaf)).link_to : "";
    if (!follow_links || target.empty()) return found;
    const FakeFileSystem::Name name = FakeFileSystem::Split(target);
    return FakeFolder(fs_, name.first).Look(name.second, true);
  }
  std::unique_ptr<InputStream> OpenForReading(const std::string& leaf, Lookup* opened) override {
    const std::string path = PathOf(leaf);
    fs_.log.push_back("open " + path);
    if (!fs_.Has(path)) throw FileError(Kind::kOpen, path, Reason::kMissing);
    if (!fs_.May(fs_.NodeOf(path), 04)) throw FileError(Kind::kOpen, path, Reason::kDenied);
    if (opened != nullptr) *opened = Look(leaf, true);
    if (fs_.pipes.count(path) > 0) {
      return std::make_unique<InputStream>(
          std::make_unique<FakePipe>(fs_.NodeOf(path).bytes, fs_.piped[path] = 0), path);
    }
    return std::make_unique<InputStream>(std::make_unique<MemoryFile>(fs_.NodeOf(path).bytes),
                                         path);
  }
  OpenResult Create(const std::string& leaf, bool nameless) override {
    const std::string path = PathOf(leaf);
    const FakeFileSystem::Directory& here = fs_.directories[PathOf("")];
    if (fs_.Has(path) && here.shared) {
      Lookup found = Look(leaf, false);
      found.facts.in_use = fs_.NodeOf(path).lock != nullptr ? InUse::kYes : InUse::kNo;
      return Refused(Reason::kExists, found);
    }
    if (fs_.Has(path)) return Refused(Reason::kExists);
    if (!here.writable) return Refused(Reason::kFolderDenied);
    const bool copy = leaf.rfind(".kv2pelmo-", 0) == 0;  // what begins so is a copy's
    if (nameless && here.links && !fs_.exclusive_opens) {
      fs_.log.push_back("create nameless in " + PathOf(""));
      return Hold(fs_.NewInode(here.volume), path, true, copy);
    }
    fs_.log.push_back("create " + path);
    OpenResult made = Hold(fs_.Put(path, {}), path, true, copy);
    if (fs_.after_create) fs_.after_create(path);
    return made;
  }
  // As the platforms do: another user's file that this user may not open is looked at, and its
  // lock is shown, but where the lock cannot be seen.
  OpenResult OpenExisting(const std::string& leaf) override {
    const std::string path = PathOf(leaf);
    if (!fs_.Has(path)) return Refused(Reason::kMissing);
    FakeFileSystem::Inode& node = fs_.NodeOf(path);
    if (!node.link_to.empty()) return Refused(Reason::kInTheWay);  // never followed
    if (fs_.exclusive_opens && node.lock != nullptr)
      return Refused(Reason::kHeld, Look(leaf, false));
    if (!fs_.May(node, 04) && !fs_.May(node, 02)) {
      Lookup found = Look(leaf, false);
      found.facts.in_use = fs_.locks_unknown || fs_.exclusive_opens ? InUse::kUnknown
                           : node.lock != nullptr                   ? InUse::kYes
                                                                    : InUse::kNo;
      return Refused(Reason::kDenied, found);
    }
    fs_.log.push_back("open " + path);
    return Hold(fs_.names.at(FakeFileSystem::Split(path)), path, fs_.May(node, 02), false);
  }
  std::vector<std::string> List() override { return fs_.Listing(PathOf("")); }
  Why Remove(const std::string& leaf) override {
    const std::string path = PathOf(leaf);
    if (!fs_.Has(path)) return {};
    if (fs_.directories[PathOf("")].busy_open && fs_.NodeOf(path).lock != nullptr) {
      return Reason::kHeld;
    }
    fs_.log.push_back("remove " + path);
    fs_.Unlink(path);
    return {};
  }

 private:
  // Opens inode, and locks it where no other holds it.
  OpenResult Hold(int inode, const std::string& path, bool writable, bool copy) {
    const void*& lock = fs_.inodes.at(inode).lock;
    if (lock != nullptr) return Refused(Reason::kHeld, fs_.Facts(path));
    auto held = std::make_unique<FakeHeld>(fs_, inode, path, writable, copy);
    lock = held.get();
    return {std::move(held)};
  }

  FakeFileSystem& fs_;
};

}  // namespace

FakeFileSystem::Name FakeFileSystem::Split(const std::string& path) {
  const std::string folder = DirectoryOf(path);
  return {folder, path.substr(folder.size())};
}

int FakeFileSystem::Put(const std::string& path, std::vector<std::uint8_t> bytes, int owner,
                        unsigned mode) {
  const int inode = NewInode(directories[Split(path).first].volume);
  inodes[inode].bytes = std::move(bytes);
  inodes[inode].owner = owner;
  inodes[inode].mode = mode;
  Link(inode, path);
  return inode;
}

int FakeFileSystem::NewInode(int volume) {
  inodes[next_inode_].volume = volume;
  return next_inode_++;
}

std::vector<std::uint8_t> FakeFileSystem::Bytes(const std::string& path) const {
  return Has(path) ? inodes.at(names.at(Split(path))).bytes : std::vector<std::uint8_t>();
}

Lookup FakeFileSystem::Facts(const std::string& path) const {
  if (!Has(path)) return {Lookup::State::kMissing, {}, Reason::kMissing};
  return {Lookup::State::kFound, FactsOf(names.at(Split(path)))};
}

std::vector<std::string> FakeFileSystem::Listing(const std::string& folder) const {
  std::vector<std::string> found;
  for (const auto& [name, inode] : names) {
    if (name.first == folder) found.push_back(name.second);
  }
  return found;
}

FileFacts FakeFileSystem::FactsOf(int inode) const {
  const Inode& node = inodes.at(inode);
  FileFacts facts;
  facts.id = {static_cast<std::uint64_t>(node.volume), static_cast<std::uint64_t>(inode)};
  facts.type = node.link_to.empty() ? FileFacts::Type::kRegular : FileFacts::Type::kLink;
  facts.links = static_cast<std::uint64_t>(node.names);
  facts.size = node.bytes.size();
  facts.own = node.owner == kUser;
  facts.default_owner_and_mode = facts.own && node.mode == kNewMode;
  facts.seconds_since_change = node.age;
  return facts;
}

bool FakeFileSystem::May(const Inode& inode, unsigned bits) const {
  return (inode.mode & (inode.owner == kUser ? bits << 6 : bits)) != 0;
}

void FakeFileSystem::Link(int inode, const std::string& path) {
  if (Has(path)) Unlink(path);
  names[Split(path)] = inode;
  ++inodes.at(inode).names;
}

void FakeFileSystem::Unlink(const std::string& path) {
  --NodeOf(path).names;
  names.erase(Split(path));
}

void FakeFileSystem::Move(const std::string& from, const std::string& to) {
  const int inode = names.at(Split(from));
  Unlink(from);
  Link(inode, to);
}

std::unique_ptr<Folder> FakeFileSystem::OpenFolder(const std::string& path) {
  return std::make_unique<FakeFolder>(*this, path);
}

void FakeFileSystem::Sleep(int milliseconds) {
  waited += milliseconds;
  for (auto& [at, event] : after_waiting) {
    if (event && waited >= at) std::exchange(event, nullptr)();
  }
}

}  // namespace kv2pelmo::test
