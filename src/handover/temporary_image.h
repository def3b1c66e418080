// The image while it is written, held by one run at a time, then given its final name; and what
// that takes: the files never to touch, the turns, the hidden names.
#ifndef KV2PELMO_HANDOVER_TEMPORARY_IMAGE_H_
#define KV2PELMO_HANDOVER_TEMPORARY_IMAGE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handover/file_system.h"
#include "handover/naming_error.h"
#include "handover/waiting.h"
#include "io/image_stream.h"

namespace kv2pelmo {

/// A name the user gave: a leaf in a folder the run opened.
struct GivenName {
  Folder* folder;
  std::string leaf;
};

/// The files the user gave a run, which it must never write over or remove, and what the
/// standard streams are.
struct ProtectedFiles {
  GivenName input;
  /// What the input's open descriptor is: the file read, whatever its name means by now.
  Lookup input_opened;
  std::optional<GivenName> alignator;
  std::vector<Lookup> streams;
};

/// What the file is checked for. kChanging (the temporary image written, a dead copy removed):
/// every standard stream counts, and one the system cannot look at may be any file. kNamingOver
/// (the image named over it): the standard input is but read, and a stream that cannot be looked
/// at is no bar.
enum class CheckedFor { kChanging, kNamingOver };

/// Returns which of protect's files, or of the standard streams, the file id is, as the cause of a
/// refusal: kMaybeProtected where that is unknown, since "cannot tell" is never "none"; nothing
/// where it is none. A name the user gave counts as what it leads to and, for a link, as itself.
std::optional<NamingError::Cause> WhichProtected(const FileId& id, const ProtectedFiles& protect,
                                                 CheckedFor use);

/// Throws NamingError(kind, path, target) where WhichProtected names a cause.
void RefuseIfProtected(const FileId& id, const ProtectedFiles& protect, CheckedFor use,
                       FileError::Kind kind, const std::string& path,
                       const std::string& target = std::string());

/// Returns the hidden leaf made of the number unique: short, so that output names up to the file
/// system's limit still work, and with digits that check themselves, for the sweep.
std::string HiddenName(std::uint64_t unique);

/// Returns true when the leaf name is a run's hidden name; a user's, by 1 in 2^32.
bool IsHiddenName(const std::string& name);

/// A held file that this run created, or took over from an earlier run.
struct Claimed {
  std::unique_ptr<HeldFile> file;
  bool created = false;
};

/// Creates leaf in folder anew, or takes over a leftover of that name, and returns it held, locked
/// and empty, waiting through waiter while another run holds it; throws as TemporaryImage::Create
/// says. A file it created and then refused is removed again.
Claimed ClaimTemporaryImage(Folder& folder, const std::string& leaf, const ProtectedFiles& protect,
                            Waiter& waiter);

/// On a shared folder, creates leaf in folder to mark this run's turn, empty, waiting through waiter
/// while another run holds it: one on this machine for as long as it takes, one that may be on
/// another for kUnseenLockBoundMilliseconds. Never opens, writes or removes another's.
std::unique_ptr<HeldFile> ClaimMarker(Folder& folder, const std::string& leaf,
                                      const ProtectedFiles& protect, Waiter& waiter);

/// Returns whether leaf in folder still denotes file: a name can come to mean another file. Throws
/// FileError(kind) for path and target, with the system's reason, where it cannot tell.
bool StillNamed(Folder& folder, const std::string& leaf, HeldFile& file, FileError::Kind kind,
                const std::string& target = std::string());

/// The temporary image of one run, held open, and so locked against other runs, until MoveTo has
/// named it. A run that stops earlier leaves what was written, but one it made and never wrote a
/// byte into goes. Where tempdct3.tmp's folder is shared, it only marks the turn, and the image is
/// a file of the run's own under a hidden name beside the output, which no failure leaves. Here
/// the rules of naming; in turns.cc, of turns.
class TemporaryImage {
 public:
  /// Creates leaf in folder anew, empty, and holds it, waiting its turn while another run holds a
  /// file of that name (on_long_wait is told of its path once, after about a second); a leftover
  /// it cannot take over is removed once no program holds it. Throws FileError(kCreate), the old
  /// file untouched, where leaf is a link or no regular file, is or may be one of protect's files,
  /// or cannot be replaced.
  static std::unique_ptr<TemporaryImage> Create(FileSystem& files, Folder& folder,
                                                const std::string& leaf, Folder& beside,
                                                const ProtectedFiles& protect,
                                                const OnLongWait& on_long_wait);
  ~TemporaryImage();
  TemporaryImage(const TemporaryImage&) = delete;
  TemporaryImage& operator=(const TemporaryImage&) = delete;

  /// Returns the stream to write the image through.
  ImageStream& Stream() { return stream_; }

  /// Writes what is buffered and brings the image to the disk, so that no name is given to bytes
  /// a crash could lose. Throws FileError(kWrite), kSizeDiffers where the disk shows another size.
  void Sync();

  /// After Sync: sweeps what killed runs left in folder, names the held file leaf there (across
  /// volumes, a copy made whole and synced), replacing any file of that name, and closes it.
  /// Throws FileError(kRename), the old file untouched, where the temporary name no longer denotes
  /// the held file, the new one is or links to a protected file or a standard stream, or naming
  /// fails: kHeld where another program holds it past kHoldBoundMilliseconds (on_long_wait is told
  /// after a second). A failure once the image has its name changes nothing and is not reported.
  void MoveTo(Folder& folder, const std::string& leaf);

 private:
  TemporaryImage(FileSystem& files, Folder& folder, std::string leaf, ProtectedFiles protect,
                 Claimed claimed, OnLongWait on_long_wait);
  void RefuseProtectedName(Folder& folder, const std::string& leaf);
  void RemoveDeadCopies(Folder& folder);
  Naming NameWhenReleased(HeldFile& file, bool unique, Folder& folder, const std::string& leaf);
  void CopyBeside(Folder& folder, const std::string& leaf);

  FileSystem& files_;
  Folder& folder_;
  std::string leaf_;
  std::string path_;  // leaf_ as the user sees it
  ProtectedFiles protect_;
  HeldFile* file_;  // owned by the stream
  bool created_;
  bool named_ = false;
  std::unique_ptr<HeldFile> marker_;  // on a share: tempdct3.tmp, which marks the turn
  GivenName marker_name_{};
  OnLongWait on_long_wait_;
  ImageStream stream_;
};

}  // namespace kv2pelmo

#endif  // KV2PELMO_HANDOVER_TEMPORARY_IMAGE_H_
