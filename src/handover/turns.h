// Taking the turn on the temporary image that runs share.
#ifndef KV2PELMO_HANDOVER_TURNS_H_
#define KV2PELMO_HANDOVER_TURNS_H_

#include <memory>
#include <string>

#include "handover/file_system.h"
#include "handover/protected_files.h"
#include "handover/waiting.h"

namespace kv2pelmo {

/// Creates path anew, or takes over a leftover of that name, and returns it held, locked and empty,
/// waiting through waiter while another run holds it; throws as TemporaryImage::Create says.
std::unique_ptr<HeldFile> ClaimTemporaryImage(FileSystem& files, const std::string& path,
                                              const ProtectedFiles& protect, Waiter& waiter);

/// Throws the refusal, for a file named path, that which calls for, if any.
void RefuseIfProtected(Protected which, FileError::Kind kind, const std::string& path,
                       const std::string& target);

}  // namespace kv2pelmo

#endif  // KV2PELMO_HANDOVER_TURNS_H_
