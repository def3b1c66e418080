// Hidden names: a prefix, 16 hex digits made of a number and a check of it, a suffix.
#include <string_view>

#include "handover/temporary_image.h"

namespace kv2pelmo {
namespace {

constexpr char kHiddenPrefix[] = ".kv2pelmo-";
constexpr std::size_t kPrefixLength = sizeof kHiddenPrefix - 1;
constexpr std::string_view kHexDigits = "0123456789abcdef";

// Spreads the bits of value over all 64 (SplitMix64's finaliser).
std::uint64_t Hash64(std::uint64_t value) {
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

// The 16 digits: a value, then a check made of it.
std::uint64_t WithCheck(std::uint32_t value) {
  return std::uint64_t{value} << 32 | (Hash64(value ^ 0x6B7632ull) & 0xFFFFFFFF);
}

std::string NameWithDigits(std::uint64_t number) {
  std::string digits(16, '0');
  for (std::size_t i = digits.size(); i-- > 0; number >>= 4) digits[i] = kHexDigits[number & 15];
  return kHiddenPrefix + digits + ".tmp";
}

}  // namespace

std::string HiddenName(std::uint64_t unique) {
  return NameWithDigits(WithCheck(static_cast<std::uint32_t>(Hash64(unique))));
}

// A hidden name is the name of the value its first 8 digits spell, with its check.
bool IsHiddenName(const std::string& name) {
  if (name.size() != NameWithDigits(0).size()) return false;
  std::uint32_t value = 0;
  for (std::size_t i = kPrefixLength; i < kPrefixLength + 8; ++i) {
    const std::size_t digit = kHexDigits.find(name[i]);
    if (digit == std::string_view::npos) return false;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return name == NameWithDigits(WithCheck(value));
}

}  // namespace kv2pelmo
