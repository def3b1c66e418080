// Scoped temporary directories and file helpers for tests.
#include "temp_dir.h"

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "byte_files.h"

namespace kv2pelmo::test {

std::filesystem::path TestRoot() {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / KV2PELMO_TEST_ROOT_NAME;
  // Other users' runs in the tests must reach their folders in it, whatever the umask.
  if (std::filesystem::create_directories(root)) {
    std::filesystem::permissions(root, std::filesystem::perms(0755));
  }
  return root;
}

ScopedTempDir::ScopedTempDir() {
  // Shared by every ScopedTempDir in the process and atomic, so constructors running at the same
  // time still get distinct numbers.
  static std::atomic<unsigned> counter{0};
  // Taken once; on a retry only the counter changes the name.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::filesystem::path base = TestRoot();
  for (;;) {
    path_ = base / ("kv2pelmo-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    // create_directory returns false when the name already exists, so the loop tries the next
    // counter; other failures throw std::filesystem::error.
    if (std::filesystem::create_directory(path_)) break;
  }
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  // Gives the owner back full rights first, so a test that removed them from this directory does
  // not stop its entries being deleted; errors are dropped because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  // Turns SaveBytes' false result into an exception.
  if (!SaveBytes(path, bytes)) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::optional<std::vector<std::uint8_t>> bytes = LoadBytes(path);
  if (!bytes) throw std::runtime_error("cannot read " + path.string());
  return *bytes;
}

}  // namespace kv2pelmo::test
