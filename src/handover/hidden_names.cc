// Hidden names: a prefix, 16 hex digits made of a number and a check of it, a suffix.
#include "handover/hidden_names.h"

#include <optional>
#include <string_view>

namespace kv2pelmo {
namespace {

constexpr char kHiddenPrefix[] = ".kv2pelmo-";
constexpr char kHiddenSuffix[] = ".tmp";
constexpr std::size_t kHiddenDigits = 16;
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

// Returns the number a hidden name carries, or nothing where name has not the form of one.
std::optional<std::uint64_t> HiddenNumber(const std::string& name) {
  const std::size_t prefix = sizeof(kHiddenPrefix) - 1;
  if (name.size() != prefix + kHiddenDigits + sizeof(kHiddenSuffix) - 1 ||
      name.rfind(kHiddenPrefix, 0) != 0 ||
      name.compare(prefix + kHiddenDigits, std::string::npos, kHiddenSuffix) != 0) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  for (std::size_t i = prefix; i < prefix + kHiddenDigits; ++i) {
    const std::size_t digit = kHexDigits.find(name[i]);
    if (digit == std::string_view::npos) return std::nullopt;
    number = number << 4 | digit;
  }
  return number;
}

}  // namespace

std::string RandomHiddenName(const std::string& directory, std::uint64_t unique) {
  std::uint64_t number = WithCheck(static_cast<std::uint32_t>(Hash64(unique)));
  std::string digits(kHiddenDigits, '0');
  for (std::size_t i = kHiddenDigits; i-- > 0; number >>= 4) digits[i] = kHexDigits[number & 15];
  return directory + kHiddenPrefix + digits + kHiddenSuffix;
}

bool IsHiddenName(const std::string& name) {
  const std::optional<std::uint64_t> number = HiddenNumber(name);
  return number && WithCheck(static_cast<std::uint32_t>(*number >> 32)) == *number;
}

}  // namespace kv2pelmo
