// The files a run must never write over or remove, and the one check of whether a file is one.
#ifndef KV2PELMO_HANDOVER_PROTECTED_FILES_H_
#define KV2PELMO_HANDOVER_PROTECTED_FILES_H_

#include <optional>
#include <string>
#include <vector>

#include "handover/file_system.h"
#include "handover/naming_error.h"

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

}  // namespace kv2pelmo

#endif  // KV2PELMO_HANDOVER_PROTECTED_FILES_H_
