// The image while it is written: held by one run at a time, then given its final name.
#ifndef KV2PELMO_HANDOVER_TEMPORARY_IMAGE_H_
#define KV2PELMO_HANDOVER_TEMPORARY_IMAGE_H_

#include <memory>
#include <string>

#include "handover/file_system.h"
#include "handover/naming_error.h"
#include "handover/protected_files.h"
#include "handover/waiting.h"
#include "io/image_stream.h"

namespace kv2pelmo {

/// The temporary image of one run, held open, and so locked against other runs, until MoveTo has
/// named it; a run that stops earlier leaves it. Here the rules of naming; in turns.h, of turns.
class TemporaryImage {
 public:
  /// Creates path anew, empty, and holds it, waiting its turn while another run holds a file of
  /// that name (on_long_wait is told of path once, after about a second); a leftover it cannot
  /// take over is removed once no program holds it. Throws FileError(kCreate), the old file
  /// untouched, where path is a link or no regular file, is or may be one of protect's files or
  /// a standard stream, or cannot be replaced.
  static std::unique_ptr<TemporaryImage> Create(FileSystem& files, const std::string& path,
                                                const ProtectedFiles& protect,
                                                const OnLongWait& on_long_wait);
  /// Returns the stream to write the image through.
  ImageStream& Stream() { return stream_; }

  /// Writes what is buffered and brings the image to the disk, so that no name is given to bytes
  /// a crash could lose. Throws FileError(kWrite), kSizeDiffers where the disk shows another size.
  void Sync();

  /// After Sync: sweeps what killed runs left beside to, names the held file to (across volumes,
  /// a copy made whole and synced), replacing any file there, and closes it. Throws
  /// FileError(kRename), to untouched, where the temporary name no longer denotes the held file,
  /// to is or links to a protected file or a standard stream, or naming fails: kHeld where another
  /// program holds to past kHoldBoundMilliseconds (on_long_wait is told after a second). A
  /// failure once the image has its name changes nothing of it and is not reported.
  void MoveTo(const std::string& to);

 private:
  TemporaryImage(FileSystem& files, std::string path, ProtectedFiles protect,
                 std::unique_ptr<HeldFile> file, OnLongWait on_long_wait);
  void RefuseProtectedName(const std::string& to);
  void RemoveDeadCopies(const std::string& directory);
  bool NameWhenReleased(HeldFile& file, const std::string& to);
  void CopyBesideOutput(const std::string& to);
  std::unique_ptr<HeldFile> CreateCopyBeside(const std::string& to, std::string& name);

  FileSystem& files_;
  std::string path_;
  ProtectedFiles protect_;
  HeldFile* file_;  // owned by the stream
  OnLongWait on_long_wait_;
  ImageStream stream_;
};

}  // namespace kv2pelmo

#endif  // KV2PELMO_HANDOVER_TEMPORARY_IMAGE_H_
