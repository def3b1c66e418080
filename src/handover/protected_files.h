// The files a run must never write over or remove, and the one check of whether a file is one.
#ifndef KV2PELMO_HANDOVER_PROTECTED_FILES_H_
#define KV2PELMO_HANDOVER_PROTECTED_FILES_H_

#include <optional>
#include <string>

#include "handover/file_system.h"

namespace kv2pelmo {

/// The files the user gave a run, which it must never write over or remove.
struct ProtectedFiles {
  std::string input;
  std::optional<std::string> alignator;
};

/// Which of the files never to touch a file is; kCannotTell, never taken for kNone, where unknown.
enum class Protected { kNone, kInput, kAlignator, kStandardStream, kCannotTell };

/// What the file is checked for. kWriting (the temporary image, a dead copy's removal): every
/// standard stream counts, and one the system cannot look at may be any file. kNaming (the image
/// over it): the standard input is but read, and a stream that cannot be looked at is no bar.
enum class CheckedFor { kWriting, kNaming };

/// Returns which of protect's files, or of the standard streams, the file id is. A name the user
/// gave is protected as what it leads to and, where it is a link, as the link itself.
Protected WhichProtected(FileSystem& files, const FileId& id, const ProtectedFiles& protect,
                         CheckedFor use);

}  // namespace kv2pelmo

#endif  // KV2PELMO_HANDOVER_PROTECTED_FILES_H_
