// Comparing the image a conversion writes with an image file, byte for byte, in bounded memory.
#ifndef KV2PELMO_IMAGE_IMAGE_COMPARISON_H_
#define KV2PELMO_IMAGE_IMAGE_COMPARISON_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "blockfile/block_header.h"
#include "image/image_writer.h"
#include "io/input_stream.h"
#include "io/raw_file.h"

namespace kv2pelmo {

/// The first byte, in the image's order, in which the file differs from the image.
struct Difference {
  /// From the image's start.
  std::uint64_t offset = 0;
  /// The file's byte, and the image's where it is known: a later block's write can hide it.
  std::uint8_t found = 0;
  std::optional<std::uint8_t> expected;
};

/// What comparing an image file with the image found.
struct Comparison {
  /// The image's size.
  std::uint64_t image_size = 0;
  /// The file's size where it ends at or before the image's end; nothing where it goes on.
  std::optional<std::uint64_t> file_size;
  /// Where the file goes on: its byte after the image's end.
  std::uint8_t byte_after = 0;
  /// The bytes that differ, of those both hold, and the units of 64 KiB, counted from the
  /// image's start, that they lie in.
  std::uint64_t differing_bytes = 0;
  std::uint64_t differing_units = 0;
  std::optional<Difference> first;
  /// The file begins with a valid block header, and the image does not.
  bool begins_with_header = false;
  /// The blocks went back to bytes of a file that cannot be read again: nothing is known.
  bool went_back = false;

  /// Returns true when the file holds the image, no more and no less.
  bool Matches() const { return !went_back && differing_bytes == 0 && file_size == image_size; }
};

/// A file that keeps nothing, and compares each write with the bytes an image file holds there,
/// as the image they make is settled: a later write replaces what an earlier one wrote, and
/// bytes no write reaches are 0x00. A file that can seek is read onward and, where a write goes
/// back, read again there; one that cannot (a pipe, a device) is read once, in order, no further
/// than the writes reach. Memory: a bit for each byte that differs, in units of 64 KiB that hold
/// one.
class ComparingFile final : public RawFile {
 public:
  /// Compares with file, read from its start; seekable where it can be read again.
  ComparingFile(InputStream& file, bool seekable) : file_(file), seekable_(seekable) {}
  ComparingFile(const ComparingFile&) = delete;
  ComparingFile& operator=(const ComparingFile&) = delete;

  std::size_t ReadSome(void*, std::size_t) override { return 0; }
  /// Compares data with the file's bytes at the position. Throws FileError(kRead) for the file.
  void WriteAll(const void* data, std::size_t n) override;
  void Seek(std::uint64_t offset) override { position_ = offset; }
  std::uint64_t Size() override { return size_; }
  void Close() override {}

  /// After the last write: reads the file's byte after the image's end, and returns what the
  /// comparison found. Throws FileError(kRead) for the file.
  Comparison Finish();

 private:
  // One bit for each byte of a unit of the image, set where the file differs.
  struct Unit {
    std::array<std::uint64_t, PadUnit / 64> words{};
  };

  void CompareOnward(const std::uint8_t* expected, std::uint64_t end);
  void CompareAgain(std::uint64_t at, const std::uint8_t* expected, std::uint64_t end);
  void Note(std::uint64_t at, const std::uint8_t* found, const std::uint8_t* expected,
            std::size_t n, bool fresh);
  void NoteFirst(std::uint64_t offset, std::uint64_t differs, std::uint64_t take,
                 const std::uint8_t* found, const std::uint8_t* expected, bool fresh);
  void SetBits(std::uint64_t word_at, std::uint64_t differs, std::uint64_t covered);
  std::optional<std::uint64_t> LowestDifference() const;
  std::uint8_t FileByteAt(std::uint64_t offset);

  InputStream& file_;
  bool seekable_;
  std::uint64_t position_ = 0;
  std::uint64_t size_ = 0;
  // Every byte below compared_ has been compared where the file holds it; the file stands at
  // file_at_, and ends at file_end_ once a read found its end.
  std::uint64_t compared_ = 0;
  std::uint64_t file_at_ = 0;
  std::optional<std::uint64_t> file_end_;
  bool went_back_ = false;
  // A bit for each byte that differs, by unit; a unit with none has no bits.
  std::vector<std::unique_ptr<Unit>> units_;
  // The lowest difference with its bytes, while no later write made its byte match.
  std::optional<Difference> first_;
  std::array<std::uint8_t, kBlockHeaderSize> head_{};
};

}  // namespace kv2pelmo

#endif  // KV2PELMO_IMAGE_IMAGE_COMPARISON_H_
