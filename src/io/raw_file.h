// The small interface over an open file that each platform implements.
#ifndef KV2PELMO_IO_RAW_FILE_H_
#define KV2PELMO_IO_RAW_FILE_H_

#include <cstddef>
#include <cstdint>

#include "io/file_error.h"

namespace kv2pelmo {

/// A stretch of a file's bytes, from begin up to end.
struct Extent {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

/// An open file, unbuffered: one system call per call.
///
/// Abstract so that the buffered stream over it runs on real files or on
/// bytes in memory alike. Every failure throws FileError: kRead for a file
/// opened for reading, kWrite for the image.
class RawFile {
 public:
  virtual ~RawFile() = default;

  /// Reads up to n bytes at the position; returns how many, 0 only at the end.
  virtual std::size_t ReadSome(void* data, std::size_t n) = 0;
  /// Writes all n bytes at the position, extending the file as needed.
  virtual void WriteAll(const void* data, std::size_t n) = 0;
  /// Moves to offset from the start; bytes skipped by a later write read as zero.
  virtual void Seek(std::uint64_t offset) = 0;
  /// Returns the size in bytes.
  virtual std::uint64_t Size() = 0;
  /// Closes; a failure surfacing here throws. Calling it twice is harmless.
  virtual void Close() = 0;
  /// Returns where the next stretch of data at or after offset begins and
  /// ends, where the file system tells of holes (a hole reads as zeros and
  /// takes no space); without holes, offset and the size.
  virtual Extent NextData(std::uint64_t offset) { return {offset, Size()}; }
};

/// Copies the whole of from onto to, which is empty; its holes stay holes
/// where from tells of them. Throws FileError, with kSizeDiffers when to ends
/// up another size than from (a file system that lost bytes).
void CopyWhole(RawFile& from, RawFile& to);

}  // namespace kv2pelmo

#endif  // KV2PELMO_IO_RAW_FILE_H_
