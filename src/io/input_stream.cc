// Read-ahead over a raw file.
#include "io/input_stream.h"

#include <algorithm>

namespace kv2pelmo {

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

// Refills the read-ahead once it is all consumed; returns false at the end.
bool InputStream::ReadAhead() {
  buffer_offset_ = Position();
  const std::size_t got = raw_->ReadSome(buffer_.Get(), kStreamCapacity);
  read_next_ = buffer_.Peek();
  read_end_ = read_next_ + got;
  return got > 0;
}

}  // namespace kv2pelmo
