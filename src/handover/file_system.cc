// What the platforms share of the file system: existence and a path's directory part.
#include "handover/file_system.h"

namespace kv2pelmo {

bool MayExist(const Lookup& found) {
  // Only the system's word makes it missing; on any other failure opening it tells what is wrong.
  return found.state == Lookup::State::kUnknown ||
         (found.Found() && found.facts.type != FileFacts::Type::kDirectory);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t end = path.find_last_of(PathSeparators());
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

}  // namespace kv2pelmo
