// The file system as the naming policy sees it: folders a run opened once, the facts of the files
// in them, and the few steps it takes.
#ifndef KV2PELMO_HANDOVER_FILE_SYSTEM_H_
#define KV2PELMO_HANDOVER_FILE_SYSTEM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/file_error.h"
#include "io/input_stream.h"
#include "io/raw_file.h"

namespace kv2pelmo {

/// Which file a name or an open file denotes: equal ids, the same file.
struct FileId {
  /// An unread volume matches every one: "cannot tell" never counts as "not the same".
  static constexpr std::uint64_t kAnyVolume = ~std::uint64_t{0};
  std::uint64_t volume = kAnyVolume;
  std::uint64_t index = 0;
  bool operator==(const FileId& other) const {
    return index == other.index &&
           (volume == other.volume || volume == kAnyVolume || other.volume == kAnyVolume);
  }
};

/// Whether some program holds a file open and locked, as far as the system shows.
enum class InUse { kNo, kYes, kUnknown };

/// What the platform tells of a file.
struct FileFacts {
  /// kDevice: a device not read as a file (NUL, COM1); kReservedName: such a name, any extension.
  enum class Type { kRegular, kDirectory, kLink, kDevice, kReservedName, kOther };
  FileId id;
  Type type = Type::kOther;
  std::uint64_t links = 1;
  std::uint64_t size = 0;
  /// This user's, with a new file's permissions: the image may become it without lending another's.
  bool default_owner_and_mode = true;
  /// Known to be this user's: false where the platform reads no owners (Windows).
  bool own = false;
  /// Told only of a file this user may not open, or one found taken on a shared folder.
  InUse in_use = InUse::kUnknown;
  /// How long ago its bytes last changed.
  std::uint64_t seconds_since_change = 0;
};

/// What asking after a name or an open file found; why, where it could not tell.
struct Lookup {
  enum class State { kFound, kMissing, kUnknown };
  State state = State::kUnknown;
  FileFacts facts = {};
  Why why = {};
  bool Found() const { return state == State::kFound; }
  /// True when it was found and is the file id.
  bool Is(const FileId& id) const { return Found() && facts.id == id; }
};

class Folder;

/// What came of naming a held file: named, or nothing done, for what the platform found there.
enum class Naming { kNamed, kOtherVolume, kOtherGroup };

/// A file this process holds open, and locked against other runs: an image or a copy of one.
class HeldFile : public RawFile {
 public:
  explicit HeldFile(bool writable) : writable_(writable) {}
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  /// False when it was opened without write access.
  bool Writable() const { return writable_; }
  /// Returns this file's facts, found or unknown.
  virtual Lookup Facts() = 0;
  /// Cuts the file to nothing. Throws FileError(kCreate).
  virtual void Truncate() = 0;
  /// Brings the file's bytes to the disk. Throws FileError(kWrite).
  virtual void Sync() = 0;
  /// Gives this file the name leaf in folder over any file of that name, and brings the name to
  /// the disk; kOtherGroup: it would keep another group than a file made there, and may not take
  /// that one. spare is a free leaf there, for a platform that names it on the way (empty: renamed
  /// by name); one that renames by name does so only while its own name denotes it; once closed,
  /// by the name it was
  /// made under, whatever it denotes (for a name no other program knows). Throws FileError(kRename):
  /// kHeld where a program holds the file there (or, on a server that will not rename an open
  /// file, this one), kReplaced where its own name no longer denotes it.
  virtual Naming NameAs(Folder& folder, const std::string& leaf, const std::string& spare) = 0;
  /// Removes leaf from folder where it still denotes this file, or once closed, whatever it denotes
  /// (for a name no other program knows); false, with why, where the system refused or could not
  /// tell.
  virtual bool RemoveName(Folder& folder, const std::string& leaf, Why* why) = 0;

 private:
  bool writable_;
};

/// A file opened or created, held and locked; or why not (kExists, kMissing, kHeld by another
/// program, kDenied to this user, ...) and what was seen of it: for kDenied, and kExists on a
/// shared folder, whether it is in use.
struct OpenResult {
  std::unique_ptr<HeldFile> file;
  Why why = {};
  Lookup found = {};
};

/// A folder a run opened once: every name a run looks up, gives, takes or removes is a leaf in
/// one, so that no path is walked twice. One that could not be opened answers every call with why.
class Folder {
 public:
  /// path: as the user gave it, with its separator; "" for the current directory.
  explicit Folder(std::string path) : path_(std::move(path)) {}
  virtual ~Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  /// Returns leaf's path as the user gave it, for messages.
  std::string PathOf(const std::string& leaf) const { return path_ + leaf; }
  /// Returns false when leaf is too long for the folder's file system.
  bool Fits(const std::string& leaf) const {
    return longest_name_ == 0 || leaf.size() <= longest_name_;
  }
  /// Looks up leaf: the link itself or, with follow_links, what it leads to.
  virtual Lookup Look(const std::string& leaf, bool follow_links) = 0;
  /// Opens leaf for reading, letting others read but not write it; sets opened to what it is.
  /// Throws FileError(kOpen): kHeld where another program keeps it out.
  virtual std::unique_ptr<InputStream> OpenForReading(const std::string& leaf, Lookup* opened) = 0;
  /// Creates leaf, which must not exist, to read and write, never following a link, and locks it;
  /// nameless: without a name where the system can (NameAs gives one: a killed run leaves none).
  virtual OpenResult Create(const std::string& leaf, bool nameless) = 0;
  /// Opens an existing leaf to read and write, or only to read where writing is denied, never
  /// following a link or waiting on it, and locks it.
  virtual OpenResult OpenExisting(const std::string& leaf) = 0;
  /// Returns the leaves here; none where the folder cannot be listed.
  virtual std::vector<std::string> List() = 0;
  /// Removes leaf, whatever file it denotes by now (for a name no other program knows); kNone
  /// where it went or was gone.
  virtual Why Remove(const std::string& leaf) = 0;
  /// True where a lock taken on files here may not reach every machine that reaches them (a
  /// share), nor may their identities hold.
  bool Shared() const { return shared_; }

 protected:
  /// The longest leaf the folder's file system takes; 0 where the platform cannot tell.
  std::size_t longest_name_ = 0;
  bool shared_ = false;

 private:
  std::string path_;
};

/// What the naming policy asks of the platform (the tests use a fake).
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  /// Opens the folder of path, a directory part as DirectoryOf gives it; where each spelling of a
  /// name is a file of its own (FAT and exFAT through FUSE), as the disk spells it, and its leaves.
  virtual std::unique_ptr<Folder> OpenFolder(const std::string& path) = 0;
  /// Returns what the standard input, output and error are: missing where one is no file.
  virtual std::vector<Lookup> StandardStreams() = 0;
  /// Waits that long.
  virtual void Sleep(int milliseconds) = 0;
};

/// Returns a number this process has not had before and others are unlikely to have now.
std::uint64_t UniqueNumber();

/// Returns the platform's file system.
FileSystem& PlatformFileSystem();

/// False when the system said, for found, that it does not exist or is a directory: only its word
/// makes it missing, and on any other failure opening it tells what is wrong.
inline bool MayExist(const Lookup& found) {
  return found.state == Lookup::State::kUnknown ||
         (found.Found() && found.facts.type != FileFacts::Type::kDirectory);
}

/// Returns the characters that end the directory part of a path on this platform.
const char* PathSeparators();

/// Returns the directory part of path, separator included; empty for a bare name.
inline std::string DirectoryOf(const std::string& path) {
  const std::size_t end = path.find_last_of(PathSeparators());
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

/// Returns path as the system takes it: Windows drops the dots and spaces that end a name
/// ("fw.480." is fw.480), but for a \\?\ path.
std::string WithoutTrailingDotsAndSpaces(const std::string& path);

}  // namespace kv2pelmo

#endif  // KV2PELMO_HANDOVER_FILE_SYSTEM_H_
