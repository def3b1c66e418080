// The fake file system's calls: POSIX rules over inodes in memory.
#include "fake_file_system.h"

#include <algorithm>
#include <cstring>

#include "io/memory_file.h"

namespace kv2pelmo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Reason = FailureReason;
const char kElsewhereMark = 0;

// An open file of the fake: a position over its inode's bytes, and a lock.
class FakeHeld final : public HeldFile {
 public:
  FakeHeld(FakeFileSystem& fs, int inode, std::string name, bool writable, bool copy)
      : HeldFile(writable), fs_(fs), inode_(inode), name_(std::move(name)), copy_(copy) {}
  ~FakeHeld() override { Release(); }
  FakeHeld(const FakeHeld&) = delete;
  FakeHeld& operator=(const FakeHeld&) = delete;

  // Takes the lock; false where another holds it.
  bool Lock() {
    const void*& lock = Node().lock;
    if (lock != nullptr && lock != this) return false;
    lock = this;
    return true;
  }

  std::size_t ReadSome(void* data, std::size_t n) override {
    Bytes& bytes = Node().bytes;
    if (position_ >= bytes.size()) return 0;
    n = std::min<std::size_t>(n, bytes.size() - position_);
    std::memcpy(data, bytes.data() + position_, n);
    position_ += n;
    return n;
  }
  void WriteAll(const void* data, std::size_t n) override {
    if (!Writable() || (copy_ && fs_.fail_copies)) throw FileError(FileError::Kind::kWrite, name_);
    if (fs_.write_limit && position_ + n > *fs_.write_limit) {
      throw FileError(FileError::Kind::kWrite, name_, Reason::kFull);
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
    if (fs_.fail_close) throw FileError(FileError::Kind::kWrite, name_);
  }

  Lookup Facts() override { return Lookup{Lookup::State::kFound, fs_.FactsOf(inode_), {}}; }
  void Truncate() override { Node().bytes.clear(); }
  void Sync() override {
    fs_.log.push_back(copy_ ? "sync copy" : "sync " + name_);
    if (fs_.fail_sync) throw FileError(FileError::Kind::kWrite, name_, Reason::kDeviceError);
  }
  // Windows renames the held file itself; POSIX links it through its
  // descriptor, or renames it by its name where there are no links.
  bool NameAs(const std::string& to, const std::string& spare) override {
    if (fs_.DirectoryOfPath(to).volume != Node().volume) return false;
    if (fs_.fail_naming || !fs_.DirectoryOfPath(to).writable) {
      throw FileError(FileError::Kind::kRename, name_, to,
                      fs_.fail_naming.value_or(Reason::kFolderDenied));
    }
    if (fs_.Has(spare)) throw FileError(FileError::Kind::kRename, name_, to, Reason::kExists);
    const bool by_name = fs_.exclusive_opens || !fs_.DirectoryOfPath(to).links;
    if (by_name && fs_.Look(name_, false).Is(fs_.FactsOf(inode_).id)) fs_.Unlink(name_);
    fs_.Link(inode_, to);
    fs_.log.push_back("name " + to);
    fs_.log.push_back("sync directory " + DirectoryOf(to));
    return true;
  }
  bool RemoveName(const std::string& name, Why* why) override {
    if (!fs_.Look(name, false).Is(fs_.FactsOf(inode_).id)) return true;
    if (!fs_.MayRemove(name)) {
      *why = {Reason::kFolderDenied, ""};
      return false;
    }
    fs_.log.push_back("remove " + name);
    fs_.Unlink(name);
    return true;
  }

 private:
  FakeFileSystem::Inode& Node() { return fs_.inodes.at(inode_); }
  void Release() {
    if (Node().lock == this) Node().lock = nullptr;
  }

  FakeFileSystem& fs_;
  int inode_;
  std::string name_;
  bool copy_;  // a copy across volumes, not an image
  std::uint64_t position_ = 0;
  bool closed_ = false;
};

// A pipe over a file's bytes: read in order, and counted; it cannot seek.
class FakePipe final : public RawFile {
 public:
  FakePipe(Bytes& bytes, std::uint64_t& read) : file_(bytes), read_(read) {}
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

}  // namespace

const void* const FakeFileSystem::kElsewhere = &kElsewhereMark;

int FakeFileSystem::Put(const std::string& path, std::vector<std::uint8_t> bytes, int owner,
                        unsigned mode) {
  const int inode = NewInode(DirectoryOfPath(path).volume, owner, mode);
  inodes[inode].bytes = std::move(bytes);
  Link(inode, path);
  return inode;
}

int FakeFileSystem::NewInode(int volume, int owner, unsigned mode) {
  const int inode = next_inode_++;
  Inode& node = inodes[inode];
  node.owner = owner;
  node.mode = mode;
  node.volume = volume;
  return inode;
}

std::vector<std::uint8_t> FakeFileSystem::Bytes(const std::string& path) const {
  const auto name = names.find(path);
  return name == names.end() ? std::vector<std::uint8_t>() : inodes.at(name->second).bytes;
}

FileFacts FakeFileSystem::FactsOf(int inode) const {
  const Inode& node = inodes.at(inode);
  FileFacts facts;
  facts.id = {static_cast<std::uint64_t>(node.volume), static_cast<std::uint64_t>(inode)};
  facts.type = node.link_to.empty() ? FileFacts::Type::kRegular : FileFacts::Type::kLink;
  facts.links = static_cast<std::uint64_t>(node.names);
  facts.size = node.bytes.size();
  facts.own = node.owner == user;
  facts.default_owner_and_mode = facts.own && node.mode == (0666 & ~umask);
  return facts;
}

bool FakeFileSystem::May(const Inode& inode, unsigned bits) const {
  return user == 0 || (inode.mode & (inode.owner == user ? bits << 6 : bits)) != 0;
}

bool FakeFileSystem::MayRemove(const std::string& path) const {
  const auto directory = directories.find(DirectoryOf(path));
  const Directory there = directory == directories.end() ? Directory{} : directory->second;
  return user == 0 ||
         (there.writable && (!there.sticky || inodes.at(names.at(path)).owner == user));
}

void FakeFileSystem::Link(int inode, const std::string& path) {
  if (Has(path)) Unlink(path);
  names[path] = inode;
  ++inodes.at(inode).names;
}

void FakeFileSystem::Unlink(const std::string& path) {
  --inodes.at(names.at(path)).names;
  names.erase(path);
}

void FakeFileSystem::Move(const std::string& from, const std::string& to) {
  const int inode = names.at(from);
  Unlink(from);
  Link(inode, to);
}

Lookup FakeFileSystem::Look(const std::string& path, bool follow_links) {
  if (devices.count(path) > 0) {
    return Lookup{Lookup::State::kFound, {{}, FileFacts::Type::kReservedName}, {}};
  }
  if (!Has(path)) return Lookup{Lookup::State::kMissing, {}, {Reason::kMissing, ""}};
  if (pipes.count(path) > 0)
    return Lookup{Lookup::State::kFound, {{}, FileFacts::Type::kOther}, {}};
  const Inode& node = inodes.at(names.at(path));
  if (follow_links && !node.link_to.empty()) return Look(node.link_to, true);
  return Lookup{Lookup::State::kFound, FactsOf(names.at(path)), {}};
}

std::unique_ptr<InputStream> FakeFileSystem::OpenForReading(const std::string& path) {
  log.push_back("open " + path);
  if (!Has(path) || !May(inodes.at(names.at(path)), 04)) {
    throw FileError(FileError::Kind::kOpen, path, Has(path) ? Reason::kDenied : Reason::kMissing);
  }
  if (pipes.count(path) > 0) {
    return std::make_unique<InputStream>(
        std::make_unique<FakePipe>(inodes.at(names.at(path)).bytes, piped[path] = 0), path);
  }
  return std::make_unique<InputStream>(
      std::make_unique<MemoryFile>(inodes.at(names.at(path)).bytes), path);
}

OpenResult FakeFileSystem::Hold(int inode, const std::string& path, bool writable, bool copy) {
  auto held = std::make_unique<FakeHeld>(*this, inode, path, writable, copy);
  if (!held->Lock()) return OpenResult{nullptr, {Reason::kHeld, ""}};
  return OpenResult{std::move(held), {}};
}

OpenResult FakeFileSystem::Create(const std::string& path, bool nameless) {
  if (Has(path)) return OpenResult{nullptr, {Reason::kExists, ""}};
  if (user != 0 && !DirectoryOfPath(path).writable) {
    return OpenResult{nullptr, {Reason::kFolderDenied, ""}};
  }
  // What begins with the hidden prefix is a copy's.
  const bool copy = path.substr(DirectoryOf(path).size()).rfind(".kv2pelmo-", 0) == 0;
  if (nameless && DirectoryOfPath(path).links && !exclusive_opens) {
    log.push_back("create nameless in " + DirectoryOf(path));
    return Hold(NewInode(DirectoryOfPath(path).volume, user, 0666 & ~umask), path, true, copy);
  }
  log.push_back("create " + path);
  OpenResult made = Hold(Put(path, {}, user, 0666 & ~umask), path, true, copy);
  if (after_create) after_create(path);
  return made;
}

OpenResult FakeFileSystem::OpenExisting(const std::string& path) {
  if (!Has(path)) return OpenResult{nullptr, {Reason::kMissing, ""}};
  Inode& node = inodes.at(names.at(path));
  if (!node.link_to.empty()) return OpenResult{nullptr, {Reason::kInTheWay, ""}};  // never followed
  if (exclusive_opens && node.lock != nullptr) return OpenResult{nullptr, {Reason::kHeld, ""}};
  // As the platforms do: this user's own file is opened whatever its mode;
  // for another's, the table of locks tells whether a program holds it.
  if (node.owner != user && !May(node, 04) && !May(node, 02)) {
    const Reason seen = node.lock != nullptr ? Reason::kHeld : Reason::kDenied;
    if (after_refusal) after_refusal(path);
    return OpenResult{nullptr,
                      {locks_unknown || exclusive_opens ? Reason::kDeniedMaybeHeld : seen, ""}};
  }
  log.push_back("open " + path);
  return Hold(names.at(path), path, May(node, 02), false);
}

std::vector<std::string> FakeFileSystem::List(const std::string& directory) {
  std::vector<std::string> found;
  for (const auto& [path, inode] : names) {
    if (DirectoryOf(path) == directory) found.push_back(path.substr(directory.size()));
  }
  return found;
}

void FakeFileSystem::Sleep(int milliseconds) {
  waited += milliseconds;
  for (auto& [at, event] : after_waiting) {
    if (event && waited >= at) std::exchange(event, nullptr)();
  }
}

}  // namespace kv2pelmo::test
