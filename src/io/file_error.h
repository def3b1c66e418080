// The one failure of the file layer: what failed, on which file, and why where that is known.
#ifndef KV2PELMO_IO_FILE_ERROR_H_
#define KV2PELMO_IO_FILE_ERROR_H_

#include <exception>
#include <string>
#include <utility>

namespace kv2pelmo {

/// Why an operation on a file failed, in the program's words for it. The
/// platform chooses one from what the system said and, where one code means
/// several things, from what it finds at the place.
enum class FailureReason {
  /// Nothing more is known.
  kNone,
  /// The file ends before the bytes asked for.
  kEndOfFile,
  /// Another program has the file open, and keeps this run out of it.
  kHeld,
  /// This user may not read, or replace, the file itself.
  kDenied,
  /// This user may not write in the folder, or may not enter one above it.
  kFolderDenied,
  /// The medium is read-only.
  kReadOnly,
  /// The volume is full, or this user's quota is.
  kFull,
  /// The file would grow past the largest this user or file system allows.
  kTooLarge,
  /// A folder or another thing that is no file has the name.
  kInTheWay,
  /// The name, or the path, is too long for the file system or the system.
  kNameTooLong,
  /// The medium went away, or its driver stopped.
  kGone,
  /// The device reported an input/output error.
  kDeviceError,
  /// The file's size on the disk is not the size written: bytes were lost.
  kSizeDiffers,
  /// The name no longer denotes the file the run holds: something moved
  /// it away or put another file in its place.
  kReplaced,
  /// The file system folds names in a way that leaves it unclear which file
  /// the name is (several differ from it only in case or accents).
  kNameUnclear,
  /// A file of that name exists.
  kExists,
  /// No file of that name exists.
  kMissing,
  /// Another failure: the system's own text says which.
  kOther,
};

/// A failure's reason, and the system's own words for it where it gave some.
struct Why {
  // Implicit: a reason alone is a Why without the system's words.
  // cppcheck-suppress noExplicitConstructor
  Why(FailureReason why = FailureReason::kNone, std::string text = std::string())  // NOLINT
      : reason(why), system_text(std::move(text)) {}
  FailureReason reason;
  std::string system_text;
};

/// A failure of the file layer. It carries no text for the user but the
/// system's: the program words it from the kind, the path and the reason.
class FileError : public std::exception {
 public:
  /// What was being done when it failed.
  enum class Kind { kOpen, kCreate, kRead, kWrite, kRename };

  /// path is the file the operation was on; for kRename, target is the new name.
  FileError(Kind kind, std::string path, std::string target = std::string(), Why why = Why())
      : kind_(kind), path_(std::move(path)), target_(std::move(target)), why_(std::move(why)) {}
  FileError(Kind kind, std::string path, Why why)
      : FileError(kind, std::move(path), std::string(), std::move(why)) {}

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  const std::string& target() const { return target_; }
  FailureReason reason() const { return why_.reason; }
  const Why& why() const { return why_; }
  /// The path, for a debugger or an unexpected handler; never shown as is.
  const char* what() const noexcept override { return path_.c_str(); }

 private:
  Kind kind_;
  std::string path_;
  std::string target_;
  Why why_;
};

}  // namespace kv2pelmo

#endif  // KV2PELMO_IO_FILE_ERROR_H_
