// The whole-file copy, written once over any two raw files.
#include "io/raw_file.h"

#include <algorithm>
#include <vector>

namespace kv2pelmo {

void CopyWhole(RawFile& from, RawFile& to) {
  std::vector<unsigned char> chunk(std::size_t{1} << 16);
  const std::uint64_t size = from.Size();
  std::uint64_t at = 0;
  std::uint64_t written = 0;  // where the bytes copied end
  for (Extent data = from.NextData(0); std::max(data.begin, at) < size; data = from.NextData(at)) {
    at = std::max(data.begin, at);
    // A file system that tells nonsense gets a plain copy.
    const std::uint64_t end = data.end > at ? std::min(data.end, size) : size;
    from.Seek(at);
    to.Seek(at);
    while (at < end) {
      const std::size_t got = from.ReadSome(
          chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - at)));
      if (got == 0) throw FileError(FileError::Kind::kRead, "", FailureReason::kEndOfFile);
      to.WriteAll(chunk.data(), got);
      at += got;
      written = at;
    }
  }
  // A file that ends in a hole still ends where from does.
  if (written < size) {
    constexpr unsigned char kZero = 0;
    to.Seek(size - 1);
    to.WriteAll(&kZero, 1);
  }
  // A copy of another size than what was written to it has lost bytes (a
  // driver that dropped them): a failure, never a copy to patch up and name.
  if (to.Size() != size) {
    throw FileError(FileError::Kind::kWrite, "", FailureReason::kSizeDiffers);
  }
}

}  // namespace kv2pelmo
