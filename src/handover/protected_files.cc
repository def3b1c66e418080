// Comparing a file with the protected ones, by identity: the platform makes identities hold.
#include "handover/protected_files.h"

#include <vector>

namespace kv2pelmo {

Protected WhichProtected(FileSystem& files, const FileId& id, const ProtectedFiles& protect,
                         CheckedFor use) {
  bool unclear = false;
  const auto given = [&](const std::string& path) {
    for (const bool follow : {true, false}) {
      const Lookup found = files.Look(path, follow);
      if (found.Is(id)) return true;
      unclear |= found.state == Lookup::State::kUnknown;
    }
    return false;
  };
  if (given(protect.input)) return Protected::kInput;
  if (protect.alignator && given(*protect.alignator)) return Protected::kAlignator;
  const std::vector<Lookup> streams = files.StandardStreams();
  for (std::size_t i = use == CheckedFor::kNaming ? 1 : 0; i < streams.size(); ++i) {
    if (streams[i].Is(id)) return Protected::kStandardStream;
    unclear |= use == CheckedFor::kWriting && streams[i].state == Lookup::State::kUnknown;
  }
  return unclear ? Protected::kCannotTell : Protected::kNone;
}

}  // namespace kv2pelmo
