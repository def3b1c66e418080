// Taking the turn on the temporary image that runs share.
#ifndef KV2PELMO_HANDOVER_TURNS_H_
#define KV2PELMO_HANDOVER_TURNS_H_

#include <memory>
#include <string>

#include "handover/file_system.h"
#include "handover/protected_files.h"
#include "handover/waiting.h"

namespace kv2pelmo {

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

/// Returns whether leaf in folder still denotes file: a name can come to mean another file. Throws
/// FileError(kind) for path and target, with the system's reason, where it cannot tell.
bool StillNamed(Folder& folder, const std::string& leaf, HeldFile& file, FileError::Kind kind,
                const std::string& target = std::string());

}  // namespace kv2pelmo

#endif  // KV2PELMO_HANDOVER_TURNS_H_
