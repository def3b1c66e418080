// Comparing a file with the protected ones, by identity: the platform makes identities hold.
#include "handover/temporary_image.h"

namespace kv2pelmo {

using Cause = NamingError::Cause;

std::optional<Cause> WhichProtected(const FileId& id, const ProtectedFiles& protect,
                                    CheckedFor use) {
  bool unclear = false;
  // What cannot be told of a file on another volume is no bar: it cannot be this one.
  const auto unknown = [&](const Lookup& found) {
    return found.state == Lookup::State::kUnknown &&
           FileId{found.facts.id.volume, id.index} == id;
  };
  const auto is = [&](const Lookup& found) {
    unclear |= unknown(found);
    return found.Is(id);
  };
  // The input is what its descriptor reads; its name counts too, where it is a link.
  const GivenName& input = protect.input;
  if (is(protect.input_opened) || is(input.folder->Look(input.leaf, false))) {
    return Cause::kIsInput;
  }
  if (const auto& alignator = protect.alignator) {
    const Lookup named = alignator->folder->Look(alignator->leaf, false);
    if (is(named) || (named.facts.type == FileFacts::Type::kLink &&
                      is(alignator->folder->Look(alignator->leaf, true)))) {
      return Cause::kIsAlignator;
    }
  }
  const std::vector<Lookup>& streams = protect.streams;
  for (std::size_t i = use == CheckedFor::kNamingOver ? 1 : 0; i < streams.size(); ++i) {
    if (streams[i].Is(id)) return Cause::kIsStandardStream;
    unclear |= use == CheckedFor::kChanging && unknown(streams[i]);
  }
  return unclear ? std::optional(Cause::kMaybeProtected) : std::nullopt;
}

void RefuseIfProtected(const FileId& id, const ProtectedFiles& protect, CheckedFor use,
                       FileError::Kind kind, const std::string& path, const std::string& target) {
  if (const std::optional<Cause> cause = WhichProtected(id, protect, use)) {
    throw NamingError(kind, path, target, *cause);
  }
}

}  // namespace kv2pelmo
