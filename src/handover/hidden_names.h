// The hidden names a run gives the copies and links it makes beside an output.
#ifndef KV2PELMO_HANDOVER_HIDDEN_NAMES_H_
#define KV2PELMO_HANDOVER_HIDDEN_NAMES_H_

#include <cstdint>
#include <string>

namespace kv2pelmo {

/// Returns the hidden leaf made of the number unique: short, so that output names up to the file
/// system's limit still work, and with digits that check themselves, for the sweep.
std::string HiddenName(std::uint64_t unique);

/// Returns true when the leaf name is a run's hidden name; a user's, by 1 in 2^32.
bool IsHiddenName(const std::string& name);

}  // namespace kv2pelmo

#endif  // KV2PELMO_HANDOVER_HIDDEN_NAMES_H_
