// The file system as the naming policy sees it: facts about files, and the few steps it takes.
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
  /// An unread volume: it matches every one, so that "cannot tell" never counts as "not the same".
  static constexpr std::uint64_t kAnyVolume = ~std::uint64_t{0};
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId& other) const {
    return index == other.index &&
           (volume == other.volume || volume == kAnyVolume || other.volume == kAnyVolume);
  }
};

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
  /// Known to be this user's: false where the platform does not read owners (Windows).
  bool own = false;
};

/// What asking after a name or an open file found; why, where it could not tell.
struct Lookup {
  enum class State { kFound, kMissing, kUnknown };
  State state = State::kUnknown;
  FileFacts facts;
  Why why;

  bool Found() const { return state == State::kFound; }
  /// True when it was found and is the file id.
  bool Is(const FileId& id) const { return Found() && facts.id == id; }
};

/// A file this process holds open, and locked against other runs, for an image or a copy of one.
class HeldFile : public RawFile {
 public:
  explicit HeldFile(bool writable) : writable_(writable) {}
  /// Returns false when it was opened without write access.
  bool Writable() const { return writable_; }
  /// Returns this file's facts, found or unknown.
  virtual Lookup Facts() = 0;
  /// Cuts the file to nothing. Throws FileError(kCreate).
  virtual void Truncate() = 0;
  /// Brings the file's bytes to the disk. Throws FileError(kWrite).
  virtual void Sync() = 0;
  /// Gives this file the name to, replacing any file of that name, and brings the name to the disk.
  /// spare, a name beside to that nothing has, is for a platform that names it on the way; one
  /// that renames by name takes the name it was opened under, checked to denote it still. False,
  /// changing nothing, where to is on another volume or would get another group than a file made
  /// there: a copy made there is named instead. Throws FileError(kRename), kHeld where to is held.
  virtual bool NameAs(const std::string& to, const std::string& spare) = 0;
  /// Removes name where it still denotes this file; false, with why, where the system refused.
  virtual bool RemoveName(const std::string& name, Why* why) = 0;

 private:
  bool writable_;
};

/// A file opened or created, held and locked; or why not: kExists, kMissing, kHeld (by another
/// run or program), kDenied (and no program holds it), kDeniedMaybeHeld, or another reason.
struct OpenResult {
  std::unique_ptr<HeldFile> file;
  Why why;
};

/// What the naming policy asks of the platform's files (the tests use a fake). A directory is a
/// path's directory part, "" for the current one. Where each spelling of a name shows as a file
/// of its own (FAT and exFAT through FUSE), paths are taken by their spelling on the disk.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// Looks up path, the link itself or, with follow_links, what it leads to.
  virtual Lookup Look(const std::string& path, bool follow_links) = 0;
  /// Opens an existing file for reading, letting others read but not write it. Throws
  /// FileError(kOpen) with the reason: kHeld where another program keeps it out.
  virtual std::unique_ptr<InputStream> OpenForReading(const std::string& path) = 0;
  /// Creates path, which must not exist, for reading and writing, never following a link, and
  /// locks it. With nameless, where the system can make a file without a name in path's
  /// directory, it does: the file gets a name only from NameAs, and a killed run leaves none.
  virtual OpenResult Create(const std::string& path, bool nameless) = 0;
  /// Opens an existing path for reading and writing, or for reading only where writing is denied,
  /// never following a link or waiting on it, and locks it.
  virtual OpenResult OpenExisting(const std::string& path) = 0;
  /// Returns the names in directory.
  virtual std::vector<std::string> List(const std::string& directory) = 0;
  /// Returns false when name is too long for directory's file system; true where it cannot tell.
  virtual bool NameFits(const std::string& directory, const std::string& name) = 0;
  /// Returns what the standard input, output and error are: missing where one is not a file.
  virtual std::vector<Lookup> StandardStreams() = 0;
  /// Waits that long.
  virtual void Sleep(int milliseconds) = 0;
  /// Returns a number this process has not had before and others are unlikely to have now.
  virtual std::uint64_t UniqueNumber() = 0;
};

/// Returns the platform's file system.
FileSystem& PlatformFileSystem();

/// Returns false when the system said, for found, that its path does not exist or is a directory;
/// true otherwise.
bool MayExist(const Lookup& found);

/// Returns true when name still denotes the held file: a name can come to mean another file.
bool NameStillRefersTo(FileSystem& files, const std::string& name, HeldFile& file);

/// Returns the characters that end the directory part of a path on this platform.
const char* PathSeparators();

/// Returns the directory part of path, separator included; empty for a bare name.
std::string DirectoryOf(const std::string& path);

/// Returns path as the system takes it: Windows drops the dots and spaces
/// that end a name ("fw.480." is fw.480), but for a \\?\ path.
std::string WithoutTrailingDotsAndSpaces(const std::string& path);

}  // namespace kv2pelmo

#endif  // KV2PELMO_HANDOVER_FILE_SYSTEM_H_
