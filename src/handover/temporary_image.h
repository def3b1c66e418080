// The image while it is written: held by one run at a time, then given its final name.
#ifndef KV2PELMO_HANDOVER_TEMPORARY_IMAGE_H_
#define KV2PELMO_HANDOVER_TEMPORARY_IMAGE_H_

#include <memory>
#include <string>

#include "handover/file_system.h"
#include "handover/naming_error.h"
#include "handover/protected_files.h"
#include "handover/turns.h"
#include "handover/waiting.h"
#include "io/image_stream.h"

namespace kv2pelmo {

/// The temporary image of one run, held open, and so locked against other runs, until MoveTo has
/// named it. A run that stops earlier leaves what was written, but one it made and never wrote a
/// byte into goes. Here the rules of naming; in turns.cc, of turns.
class TemporaryImage {
 public:
  /// Creates leaf in folder anew, empty, and holds it, waiting its turn while another run holds a
  /// file of that name (on_long_wait is told of its path once, after about a second); a leftover
  /// it cannot take over is removed once no program holds it. Throws FileError(kCreate), the old
  /// file untouched, where leaf is a link or no regular file, is or may be one of protect's files,
  /// or cannot be replaced.
  static std::unique_ptr<TemporaryImage> Create(FileSystem& files, Folder& folder,
                                                const std::string& leaf,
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
  Naming NameWhenReleased(HeldFile& file, Folder& folder, const std::string& leaf);
  void CopyBeside(Folder& folder, const std::string& leaf);
  std::unique_ptr<HeldFile> CreateCopyBeside(Folder& folder, const std::string& target,
                                             std::string& name);

  FileSystem& files_;
  Folder& folder_;
  std::string leaf_;
  std::string path_;  // leaf_ as the user sees it
  ProtectedFiles protect_;
  HeldFile* file_;  // owned by the stream
  bool created_;
  bool named_ = false;
  OnLongWait on_long_wait_;
  ImageStream stream_;
};

}  // namespace kv2pelmo

#endif  // KV2PELMO_HANDOVER_TEMPORARY_IMAGE_H_
