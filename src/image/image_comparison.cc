// Each write compared where the image file holds its bytes, and the differences kept as bits.
#include "image/image_comparison.h"

#include <algorithm>
#include <bitset>
#include <cassert>
#include <cstring>
#include <limits>

namespace kv2pelmo {

namespace {

constexpr std::uint64_t kWordBytes = 64;  // the bytes one word of bits stands for

// Returns a bit for each byte of word that is not zero, the byte at the lowest address as bit 0
// (words are read little-endian, as on every target built for).
unsigned NonzeroBytes(std::uint64_t word) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const std::uint64_t high = (((word & kLow7) + kLow7) | word) & ~kLow7;
  // Gathers the eight high bits into the top byte.
  return static_cast<unsigned>(((high >> 7) * 0x0102040810204080ull) >> 56);
}

// Returns a bit for each of the n bytes (at most 64) where found and expected differ;
// expected null stands for zeros.
std::uint64_t DifferingBytes(const std::uint8_t* found, const std::uint8_t* expected,
                             std::size_t n) {
  std::uint64_t differs = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, found + i, 8);
    if (expected != nullptr) std::memcpy(&b, expected + i, 8);
    differs |= std::uint64_t{NonzeroBytes(a ^ b)} << i;
  }
  for (; i < n; ++i) {
    differs |= std::uint64_t{found[i] != (expected != nullptr ? expected[i] : 0)} << i;
  }
  return differs;
}

bool AllZero(const std::uint8_t* bytes, std::size_t n) {
  static const std::array<std::uint8_t, 4096> kZeros{};
  for (std::size_t take; n > 0; bytes += take, n -= take) {
    take = std::min(n, kZeros.size());
    if (std::memcmp(bytes, kZeros.data(), take) != 0) return false;
  }
  return true;
}

std::size_t Bounded(std::uint64_t n) {
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(n, std::numeric_limits<std::size_t>::max()));
}

}  // namespace

void ComparingFile::WriteAll(const void* data, std::size_t n) {
  const auto* expected = static_cast<const std::uint8_t*>(data);
  const std::uint64_t at = position_;
  position_ += n;
  size_ = std::max(size_, position_);
  if (went_back_) return;
  const std::uint64_t again = std::min(position_, compared_);
  if (at < again) CompareAgain(at, expected, again);
  if (position_ <= compared_) return;
  const std::uint64_t onward = std::max(at, compared_);
  CompareOnward(nullptr, at);  // what no write reached up to here: zeros, for now
  CompareOnward(expected + (onward - at), position_);
}

// Compares the file from compared_ up to end, in order; past its end there is nothing to compare.
void ComparingFile::CompareOnward(const std::uint8_t* expected, std::uint64_t end) {
  if (compared_ >= end) return;
  if (!file_end_) {
    if (!seekable_) {
      file_.ReadNoFurtherThan(end);
    } else if (file_at_ != compared_) {
      file_.Seek(compared_);
      file_at_ = compared_;
    }
  }
  while (!file_end_ && compared_ < end) {
    std::size_t got = 0;
    const std::uint8_t* found = file_.ReadSomeInPlace(Bounded(end - compared_), got);
    if (got == 0) {
      file_end_ = compared_;
      break;
    }
    if (compared_ < head_.size()) {
      std::copy_n(found, std::min<std::uint64_t>(got, head_.size() - compared_),
                  head_.begin() + static_cast<std::ptrdiff_t>(compared_));
    }
    Note(compared_, found, expected, got, true);
    compared_ += got;
    file_at_ += got;
    if (expected != nullptr) expected += got;
  }
  compared_ = end;
}

// Compares the file again from at up to end, below compared_, where a later write replaced
// bytes: only a file that can seek is read there again.
void ComparingFile::CompareAgain(std::uint64_t at, const std::uint8_t* expected,
                                 std::uint64_t end) {
  if (file_end_) end = std::min(end, *file_end_);
  if (at >= end) return;
  if (!seekable_) {
    went_back_ = true;
    return;
  }
  if (file_at_ != at) file_.Seek(at);
  file_at_ = at;
  while (file_at_ < end) {
    std::size_t got = 0;
    const std::uint8_t* found = file_.ReadSomeInPlace(Bounded(end - file_at_), got);
    if (got == 0) {  // cut short meanwhile: it ends here now
      file_end_ = file_at_;
      return;
    }
    Note(file_at_, found, expected, got, false);
    file_at_ += got;
    expected += got;
  }
}

// Notes which of the n bytes at at differ; fresh where none of them was compared before.
void ComparingFile::Note(std::uint64_t at, const std::uint8_t* found, const std::uint8_t* expected,
                         std::size_t n, bool fresh) {
  const bool same = expected != nullptr ? std::memcmp(found, expected, n) == 0 : AllZero(found, n);
  if (same && fresh) return;
  for (std::size_t done = 0; done < n;) {
    const std::uint64_t offset = at + done;
    const auto bit = static_cast<unsigned>(offset % kWordBytes);
    const std::size_t take = std::min<std::size_t>(n - done, kWordBytes - bit);
    const std::uint64_t differs =
        same ? 0
             : DifferingBytes(found + done, expected != nullptr ? expected + done : nullptr, take);
    const std::uint64_t covered =
        take == kWordBytes ? ~std::uint64_t{0} : (std::uint64_t{1} << take) - 1;
    SetBits(offset - bit, differs << bit, covered << bit);
    NoteFirst(offset, differs, take, found + done, expected != nullptr ? expected + done : nullptr,
              fresh);
    done += take;
  }
}

// Keeps the lowest difference with its bytes, from the take bytes at offset, where differs has
// a bit for each that differs. One that a write makes match again is forgotten: the next lowest
// is then found, without its bytes, once all is written.
void ComparingFile::NoteFirst(std::uint64_t offset, std::uint64_t differs, std::uint64_t take,
                              const std::uint8_t* found, const std::uint8_t* expected, bool fresh) {
  const auto expected_at = [expected](std::uint64_t i) -> std::uint8_t {
    return expected != nullptr ? expected[i] : 0;
  };
  if (!fresh && first_ && first_->offset >= offset && first_->offset < offset + take) {
    const std::uint64_t i = first_->offset - offset;
    if ((differs >> i & 1) == 0) {
      first_.reset();
    } else {
      first_->expected = expected_at(i);
    }
  }
  if (differs == 0) return;
  const auto i = static_cast<std::uint64_t>(__builtin_ctzll(differs));
  if (!first_ || offset + i < first_->offset) {
    first_ = Difference{offset + i, found[i], expected_at(i)};
  }
}

void ComparingFile::SetBits(std::uint64_t word_at, std::uint64_t differs, std::uint64_t covered) {
  const std::uint64_t unit = word_at / PadUnit;
  if (unit >= units_.size()) {
    if (differs == 0) return;
    units_.resize(unit + 1);
  }
  std::unique_ptr<Unit>& bits = units_[unit];
  if (!bits) {
    if (differs == 0) return;
    bits = std::make_unique<Unit>();
  }
  std::uint64_t& word = bits->words[(word_at % PadUnit) / kWordBytes];
  word = (word & ~covered) | differs;
}

Comparison ComparingFile::Finish() {
  Comparison found;
  found.image_size = size_;
  found.went_back = went_back_;
  if (!file_end_ && !went_back_) {
    if (!seekable_) {
      file_.ReadNoFurtherThan(size_ + 1);
    } else if (file_at_ != size_) {
      file_.Seek(size_);
    }
    std::size_t got = 0;
    const std::uint8_t* after = file_.ReadSomeInPlace(1, got);
    if (got == 0) {
      file_end_ = size_;
    } else {
      found.byte_after = *after;
    }
  }
  found.file_size = file_end_;
  for (const std::unique_ptr<Unit>& bits : units_) {
    if (!bits) continue;
    std::uint64_t count = 0;
    for (const std::uint64_t word : bits->words) count += std::bitset<64>(word).count();
    found.differing_bytes += count;
    found.differing_units += count > 0 ? 1 : 0;
  }
  if (const std::optional<std::uint64_t> lowest = LowestDifference()) {
    found.first = first_ && first_->offset == *lowest
                      ? *first_
                      : Difference{*lowest, FileByteAt(*lowest), std::nullopt};
  }
  // A file that begins with a record where the image does not: firmware may begin with bytes
  // that read as one, and an image that holds them is no block file.
  BlockHeader header;
  std::copy(head_.begin(), head_.end(), header.bytes.begin());
  found.begins_with_header =
      (went_back_ || (found.first && found.first->offset < kBlockHeaderSize)) &&
      compared_ >= kBlockHeaderSize && file_end_.value_or(kBlockHeaderSize) >= kBlockHeaderSize &&
      IsValidHeader(header);
  return found;
}

std::optional<std::uint64_t> ComparingFile::LowestDifference() const {
  for (std::size_t unit = 0; unit < units_.size(); ++unit) {
    if (!units_[unit]) continue;
    const auto& words = units_[unit]->words;
    for (std::size_t w = 0; w < words.size(); ++w) {
      if (words[w] != 0) {
        return unit * PadUnit + w * kWordBytes +
               static_cast<std::uint64_t>(__builtin_ctzll(words[w]));
      }
    }
  }
  return std::nullopt;
}

// Only a file that can seek has a difference whose expected byte was hidden, since only there
// can a write replace what was compared.
std::uint8_t ComparingFile::FileByteAt(std::uint64_t offset) {
  assert(seekable_);
  file_.Seek(offset);
  std::size_t got = 0;
  const std::uint8_t* byte = file_.ReadSomeInPlace(1, got);
  file_at_ = offset + got;
  return got != 0 ? *byte : 0;
}

}  // namespace kv2pelmo
