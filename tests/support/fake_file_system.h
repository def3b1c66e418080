// A file system in memory with users, permissions, links, locks and volumes, for in-process tests.
#ifndef KV2PELMO_TESTS_SUPPORT_FAKE_FILE_SYSTEM_H_
#define KV2PELMO_TESTS_SUPPORT_FAKE_FILE_SYSTEM_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "handover/file_system.h"

namespace kv2pelmo::test {

/// Files by folder and leaf, as POSIX keeps them: inodes with an owner, a mode, names and a lock,
/// in folders that may forbid writing, be sticky, lie on another volume, lack links or be shared.
/// The tests name files by path ("out/fw.fls": fw.fls in the folder out/). Failures on demand.
class FakeFileSystem final : public FileSystem {
 public:
  static constexpr int kUser = 1000;  // the user the tests run as
  static constexpr int kOther = 2000;
  static constexpr unsigned kNewMode = 0644;  // under umask 022
  /// The holder of a lock that another program has: an address no open file has.
  static constexpr const void* kElsewhere = &kOther;

  struct Directory {
    bool writable = true;  // by the user running
    bool sticky = false;   // only a file's owner may remove it
    int volume = 0;
    bool links = true;  // else, as on FAT: no hard links, no nameless files
    std::size_t name_max = 255;
    bool shared = false;     // a share: its locks may not reach every machine
    bool busy_open = false;  // a server that will not rename or remove an open file (samba)
  };
  struct Inode {
    std::vector<std::uint8_t> bytes;
    int owner = kUser;
    unsigned mode = kNewMode;
    int volume = 0;
    int names = 0;
    const void* lock = nullptr;  // the holder, or kElsewhere
    std::string link_to;         // a symbolic link's target path
    std::uint64_t age = 0;       // seconds since its bytes changed
  };
  using Name = std::pair<std::string, std::string>;  // folder and leaf

  std::map<std::string, Directory> directories;  // by folder; "" is the current one
  std::map<Name, int> names;
  std::map<int, Inode> inodes;
  int next_inode = 1;
  /// Paths that are pipes, or devices read as files: read once, in order, never sought; what runs
  /// read of each is counted in piped.
  std::set<std::string> pipes;
  std::map<std::string, std::uint64_t> piped;
  /// When set, a write past this many bytes fails, as on a full disk; naming fails with this
  /// reason; closing fails; writing a copy across volumes fails.
  std::optional<std::uint64_t> write_limit;
  std::optional<FailureReason> fail_naming;
  bool fail_close = false, fail_copies = false;
  bool locks_unknown = false;    // no lock is seen of a file this user may not open (overlays)
  bool exclusive_opens = false;  // a held file cannot be opened again (Windows)
  /// What the standard streams are; missing unless a test says.
  std::vector<Lookup> standard = std::vector<Lookup>(3, Lookup{Lookup::State::kMissing});
  /// What happens just after a create under a name, made or found taken, with its path; and once
  /// the run has waited that many milliseconds in all.
  std::function<void(const std::string&)> after_create;
  std::vector<std::pair<int, std::function<void()>>> after_waiting;
  int waited = 0;
  /// The calls that change or open files, in order: "create tempdct3.tmp", "open fw.480",
  /// "sync tempdct3.tmp", "sync copy", "name out.fls", "remove x", ...
  std::vector<std::string> log;

  /// Makes path a file of this user's, or of owner, with the mode given; returns its inode.
  int Put(const std::string& path, std::vector<std::uint8_t> bytes, int owner = kUser,
          unsigned mode = kNewMode);
  /// Bytes of path (none where missing), its inode, what it is unfollowed, a folder's leaves.
  std::vector<std::uint8_t> Bytes(const std::string& path) const {
    return Has(path) ? inodes.at(names.at(Split(path))).bytes : std::vector<std::uint8_t>();
  }
  bool Has(const std::string& path) const { return names.count(Split(path)) > 0; }
  Inode& NodeOf(const std::string& path) { return inodes.at(names.at(Split(path))); }
  Lookup Facts(const std::string& path) const {
    if (!Has(path)) return {Lookup::State::kMissing, {}, FailureReason::kMissing};
    if (pipes.count(path) > 0) return {Lookup::State::kFound, {{}, FileFacts::Type::kOther}};
    return {Lookup::State::kFound, FactsOf(names.at(Split(path)))};
  }
  std::vector<std::string> Listing(const std::string& folder) const {
    std::vector<std::string> found;
    for (const auto& [name, inode] : names) {
      if (name.first == folder) found.push_back(name.second);
    }
    return found;
  }
  /// Gives inode the name path, replacing what it meant; takes a name away; renames, as another
  /// program would.
  void Link(int inode, const std::string& path) {
    if (Has(path)) Unlink(path);
    names[Split(path)] = inode;
    ++inodes.at(inode).names;
  }
  void Unlink(const std::string& path) {
    --NodeOf(path).names;
    names.erase(Split(path));
  }
  void Move(const std::string& from, const std::string& to) {
    Link(names.at(Split(from)), to);
    Unlink(from);
  }
  /// Returns path's folder and leaf.
  static Name Split(const std::string& path) {
    return {DirectoryOf(path), path.substr(DirectoryOf(path).size())};
  }
  /// The inode's facts; whether this user may read (04) or write (02) it.
  FileFacts FactsOf(int inode) const;
  bool May(const Inode& inode, unsigned bits) const {
    return (inode.mode & (inode.owner == kUser ? bits << 6 : bits)) != 0;
  }

  std::unique_ptr<Folder> OpenFolder(const std::string& path) override;
  std::vector<Lookup> StandardStreams() override { return standard; }
  void Sleep(int milliseconds) override;
};

}  // namespace kv2pelmo::test

#endif  // KV2PELMO_TESTS_SUPPORT_FAKE_FILE_SYSTEM_H_
