// Read-ahead over a raw file.
#include "io/input_stream.h"

#include <algorithm>

namespace kv2pelmo {

// Copies what is read ahead, refilling each time it runs dry, until n bytes are taken; a refill
// that gets nothing throws.
void InputStream::ReadAll(unsigned char* data, std::size_t n) {
  while (n > 0) {
    if (read_next_ == read_end_ && !ReadAhead()) throw CutShort();
    const std::size_t take = std::min(n, static_cast<std::size_t>(read_end_ - read_next_));
    std::copy_n(read_next_, take, data);
    read_next_ += take;
    data += take;
    n -= take;
  }
}

FileError InputStream::CutShort() const {
  return FileError(FileError::Kind::kRead, path_, FailureReason::kEndOfFile);
}

void InputStream::Seek(std::uint64_t offset) {
  raw_->Seek(offset);
  // Emptying the read-ahead at offset makes Position() equal offset and the next read refill from
  // there.
  buffer_offset_ = offset;
  read_next_ = read_end_ = buffer_.Peek();
}

// Refills the read-ahead once it is all consumed; returns false at the end.
bool InputStream::ReadAhead() {
  // Taken before read_next_ is reset below. With read_limit_ 100 at position 90, want is the
  // lesser of kStreamCapacity and 10.
  buffer_offset_ = Position();
  const std::uint64_t allowed = read_limit_ > buffer_offset_ ? read_limit_ - buffer_offset_ : 0;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(kStreamCapacity, allowed));
  // Past the limit no call is made, so the limit reads as the end.
  const std::size_t got = want == 0 ? 0 : raw_->ReadSome(buffer_.Get(), want);
  read_next_ = buffer_.Peek();
  read_end_ = read_next_ + got;
  return got > 0;
}

}  // namespace kv2pelmo
