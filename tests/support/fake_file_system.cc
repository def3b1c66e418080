// The fake file system's calls: POSIX rules over inodes in memory, asked by folder and leaf.
#include "fake_file_system.h"

#include "io/memory_file.h"

namespace kv2pelmo::test {
namespace {

using Reason = FailureReason;
using Kind = FileError::Kind;

OpenResult Refused(Reason reason, Lookup found = {}) { return {nullptr, reason, found}; }

// An open file of the fake: a position over its inode's bytes, and its lock.
class FakeHeld final : public HeldFile {
 public:
  FakeHeld(FakeFileSystem& fs, int inode, std::string path, bool writable)
      : HeldFile(writable), fs_(fs), inode_(inode), path_(std::move(path)) {}
  ~FakeHeld() override { Release(); }

  std::size_t ReadSome(void* data, std::size_t n) override { return bytes_.ReadSome(data, n); }
  void WriteAll(const void* data, std::size_t n) override {
    if (!Writable() || (copy_ && fs_.fail_copies)) throw FileError(Kind::kWrite, path_);
    if (fs_.write_limit && position_ + n > *fs_.write_limit) {
      throw FileError(Kind::kWrite, path_, Reason::kFull);
    }
    bytes_.WriteAll(data, n);
    position_ += n;
  }
  void Seek(std::uint64_t offset) override { bytes_.Seek(position_ = offset); }
  std::uint64_t Size() override { return bytes_.Size(); }
  void Close() override {
    if (std::exchange(closed_, true)) return;
    Release();
    if (fs_.fail_close) throw FileError(Kind::kWrite, path_);
  }
  Lookup Facts() override { return {Lookup::State::kFound, fs_.FactsOf(inode_)}; }
  void Truncate() override { fs_.inodes.at(inode_).bytes.clear(); }
  void Sync() override { fs_.log.push_back(copy_ ? "sync copy" : "sync " + path_); }

  // Windows renames the held file itself; POSIX links it through its descriptor, or renames it by
  // its name where there are no links, and once it is closed.
  Naming NameAs(Folder& folder, const std::string& leaf, const std::string& spare) override {
    const std::string to = folder.PathOf(leaf);
    const auto& there = fs_.directories[folder.PathOf("")];
    if (there.volume != fs_.inodes.at(inode_).volume) return Naming::kOtherVolume;
    const Reason why = there.busy_open && !closed_ ? Reason::kHeld : Reason::kFolderDenied;
    if (fs_.fail_naming || !there.writable || why == Reason::kHeld) {
      throw FileError(Kind::kRename, path_, to, fs_.fail_naming.value_or(why));
    }
    if (fs_.Has(folder.PathOf(spare))) throw FileError(Kind::kRename, path_, to, Reason::kExists);
    if ((fs_.exclusive_opens || !there.links || closed_ || spare.empty()) && Named(path_)) {
      fs_.Unlink(path_);
    }
    fs_.Link(inode_, to);
    fs_.log.push_back("name " + to);
    fs_.log.push_back("sync directory " + folder.PathOf(""));
    return Naming::kNamed;
  }
  // Where the folder is sticky, only the file's owner may remove it.
  bool RemoveName(Folder& folder, const std::string& leaf, Why* why) override {
    const std::string path = folder.PathOf(leaf);
    if (!Named(path)) return true;
    const auto& there = fs_.directories[folder.PathOf("")];
    *why = Reason::kFolderDenied;
    if (!there.writable || (there.sticky && fs_.NodeOf(path).owner != FakeFileSystem::kUser)) {
      return false;
    }
    *why = folder.Remove(leaf);  // where the server keeps an open file's name, it is held
    return why->reason == Reason::kNone;
  }

 private:
  bool Named(const std::string& path) const { return fs_.Facts(path).Is(fs_.FactsOf(inode_).id); }
  void Release() {
    if (fs_.inodes.at(inode_).lock == this) fs_.inodes.at(inode_).lock = nullptr;
  }

  FakeFileSystem& fs_;
  int inode_;
  std::string path_;
  // A copy across volumes, not an image, is made under a hidden name.
  bool copy_ = FakeFileSystem::Split(path_).second.rfind(".kv2pelmo-", 0) == 0;
  MemoryFile bytes_{fs_.inodes.at(inode_).bytes};
  std::uint64_t position_ = 0;
  bool closed_ = false;
};

// A pipe, or a device read as a file: read once, in order, counting what was read.
struct FakePipe final : RawFile {
  FakePipe(std::vector<std::uint8_t>& bytes, std::uint64_t& read) : bytes(bytes), read(read) {}
  std::size_t ReadSome(void* data, std::size_t n) override {
    n = bytes.ReadSome(data, n);
    read += n;
    return n;
  }
  void WriteAll(const void*, std::size_t) override {}
  void Seek(std::uint64_t) override { throw FileError(Kind::kRead, "pipe", Reason::kOther); }
  std::uint64_t Size() override { return 0; }
  void Close() override {}
  MemoryFile bytes;
  std::uint64_t& read;
};

// A folder of the fake: its path, joined with each leaf.
class FakeFolder final : public Folder {
 public:
  FakeFolder(FakeFileSystem& fs, const std::string& path)
      : Folder(path), fs_(fs), here_(fs.directories[path]) {
    longest_name_ = here_.name_max;
    shared_ = here_.shared;
  }
  Lookup Look(const std::string& leaf, bool follow_links) override {
    const Lookup found = fs_.Facts(PathOf(leaf));
    const std::string& target = found.Found() ? fs_.NodeOf(PathOf(leaf)).link_to : "";
    if (!follow_links || target.empty()) return found;
    const FakeFileSystem::Name name = FakeFileSystem::Split(target);
    return FakeFolder(fs_, name.first).Look(name.second, true);
  }
  std::unique_ptr<InputStream> OpenForReading(const std::string& leaf, Lookup* opened) override {
    const std::string path = PathOf(leaf);
    fs_.log.push_back("open " + path);
    if (!fs_.Has(path)) throw FileError(Kind::kOpen, path, Reason::kMissing);
    std::vector<std::uint8_t>& bytes = fs_.NodeOf(path).bytes;
    if (!fs_.May(fs_.NodeOf(path), 04)) throw FileError(Kind::kOpen, path, Reason::kDenied);
    if (opened != nullptr) *opened = Look(leaf, true);
    std::unique_ptr<RawFile> file = std::make_unique<MemoryFile>(bytes);
    if (fs_.pipes.count(path) > 0) file = std::make_unique<FakePipe>(bytes, fs_.piped[path] = 0);
    return std::make_unique<InputStream>(std::move(file), path);
  }
  // A name found taken on a share shows whether a program holds it, as the platforms tell.
  OpenResult Create(const std::string& leaf, bool nameless) override {
    const std::string path = PathOf(leaf);
    if (fs_.Has(path)) {
      const bool locked = fs_.NodeOf(path).lock != nullptr;
      if (fs_.after_create) fs_.after_create(path);
      Lookup found = here_.shared ? Look(leaf, false) : Lookup{};
      found.facts.in_use = locked ? InUse::kYes : InUse::kNo;
      return Refused(Reason::kExists, found);
    }
    if (!here_.writable) return Refused(Reason::kFolderDenied);
    if (nameless && here_.links && !fs_.exclusive_opens) {
      fs_.log.push_back("create nameless in " + PathOf(""));
      fs_.inodes[fs_.next_inode].volume = here_.volume;
      return Hold(fs_.next_inode++, path, true);
    }
    fs_.log.push_back("create " + path);
    OpenResult made = Hold(fs_.Put(path, {}), path, true);
    if (fs_.after_create) fs_.after_create(path);
    return made;
  }
  // Another user's file that this user may not open is looked at, and its lock is shown, but where
  // the lock cannot be seen.
  OpenResult OpenExisting(const std::string& leaf) override {
    const std::string path = PathOf(leaf);
    if (!fs_.Has(path)) return Refused(Reason::kMissing);
    FakeFileSystem::Inode& node = fs_.NodeOf(path);
    if (!node.link_to.empty()) return Refused(Reason::kInTheWay);  // never followed
    if (fs_.exclusive_opens && node.lock) return Refused(Reason::kHeld, Look(leaf, false));
    if (!fs_.May(node, 04) && !fs_.May(node, 02)) {
      Lookup found = Look(leaf, false);
      found.facts.in_use = node.lock ? InUse::kYes : InUse::kNo;
      if (fs_.locks_unknown || fs_.exclusive_opens) found.facts.in_use = InUse::kUnknown;
      return Refused(Reason::kDenied, found);
    }
    fs_.log.push_back("open " + path);
    return Hold(fs_.names.at(FakeFileSystem::Split(path)), path, fs_.May(node, 02));
  }
  std::vector<std::string> List() override { return fs_.Listing(PathOf("")); }
  Why Remove(const std::string& leaf) override {
    const std::string path = PathOf(leaf);
    if (!fs_.Has(path)) return {};
    if (here_.busy_open && fs_.NodeOf(path).lock) return Reason::kHeld;
    fs_.log.push_back("remove " + path);
    fs_.Unlink(path);
    return {};
  }

 private:
  // Opens inode, and locks it where no other holds it.
  OpenResult Hold(int inode, const std::string& path, bool writable) {
    const void*& lock = fs_.inodes.at(inode).lock;
    if (lock != nullptr) return Refused(Reason::kHeld, fs_.Facts(path));
    auto held = std::make_unique<FakeHeld>(fs_, inode, path, writable);
    lock = held.get();
    return {std::move(held)};
  }

  FakeFileSystem& fs_;
  const FakeFileSystem::Directory& here_;
};

}  // namespace

int FakeFileSystem::Put(const std::string& path, std::vector<std::uint8_t> bytes, int owner,
                        unsigned mode) {
  inodes[next_inode] = {std::move(bytes), owner, mode, directories[Split(path).first].volume, 0,
                        nullptr,          "",    0};
  Link(next_inode, path);
  return next_inode++;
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
