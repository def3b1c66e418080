// Waiting for a file another run or program holds: polled, told after a second, bounded.
#ifndef KV2PELMO_HANDOVER_WAITING_H_
#define KV2PELMO_HANDOVER_WAITING_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "handover/file_system.h"
#include "handover/naming_error.h"
#include "io/input_stream.h"

namespace kv2pelmo {

/// How long a run waits before it says so.
constexpr int kLongWaitMilliseconds = 1000;
/// How long a run waits for a file that another program (a scanner, a preview) holds a moment.
constexpr int kHoldBoundMilliseconds = 3000;
/// How long a run waits for another user's file whose lock it cannot see: it may be a live run's.
constexpr int kUnseenLockBoundMilliseconds = 15000;

/// Called once a wait for the file at the path given has lasted about a second.
using OnLongWait = std::function<void(const std::string& path)>;

/// The waits of a run for one file, in polls: told once when they add up to a second, and bounded.
class Waiter {
 public:
  /// Waits for the file at path; notice is told of it once.
  Waiter(FileSystem& files, std::string path, const OnLongWait& notice)
      : files_(files), path_(std::move(path)), notice_(notice) {}

  /// Waits a poll's time.
  void Wait() {
    if (waited_ >= kLongWaitMilliseconds && !std::exchange(told_, true)) notice_(path_);
    retries_ = 0;
    files_.Sleep(kPollMilliseconds);
    waited_ += kPollMilliseconds;
  }

  /// Waits a poll's time and returns true, or false once the waits made through it add up to
  /// bound_milliseconds: a wait for a file that is surely held counts nothing against the bound.
  bool WaitWithin(int bound_milliseconds) {
    if (bounded_ >= bound_milliseconds) return false;
    bounded_ += kPollMilliseconds;
    Wait();
    return true;
  }

  /// Waits a poll's time and returns true, for a fifth of a second in all, then false: a leftover
  /// that looks dead and cannot be removed may be a run's that has just made it, not locked it.
  bool RetryWithinGrace() {
    if (grace_used_ >= kGraceMilliseconds) return false;
    grace_used_ += kPollMilliseconds;
    Wait();
    return true;
  }

  /// Counts a try that is no wait: a file system that always says "again" fails the run rather
  /// than spinning. Throws NamingError(kCreate, kKeepsChanging) after too many in a row.
  void CountRetry() {
    if (++retries_ > kMostRetries) {
      throw NamingError(FileError::Kind::kCreate, path_, "", NamingError::Cause::kKeepsChanging);
    }
  }

  /// Returns what attempt returns, trying it again while it throws kHeld (another program holds
  /// the file a moment), up to kHoldBoundMilliseconds; then rethrows.
  template <typename Attempt>
  auto WhileHeld(Attempt attempt) {
    for (;;) {
      try {
        return attempt();
      } catch (const FileError& error) {
        if (error.reason() != FailureReason::kHeld || !WaitWithin(kHoldBoundMilliseconds)) throw;
      }
    }
  }

 private:
  static constexpr int kPollMilliseconds = 20;
  static_assert(kLongWaitMilliseconds % kPollMilliseconds == 0);
  static constexpr int kGraceMilliseconds = 200;
  static constexpr int kMostRetries = 1000;
  FileSystem& files_;
  std::string path_;
  const OnLongWait& notice_;
  int waited_ = 0;
  int bounded_ = 0;
  int grace_used_ = 0;
  int retries_ = 0;
  bool told_ = false;
};

/// Opens leaf in folder for reading as Folder::OpenForReading does, waiting while another program
/// holds it. Throws FileError(kOpen): kHeld when it is still held after kHoldBoundMilliseconds.
inline std::unique_ptr<InputStream> OpenWhenReleased(FileSystem& files, Folder& folder,
                                                     const std::string& leaf,
                                                     const OnLongWait& notice, Lookup* opened) {
  Waiter waiter(files, folder.PathOf(leaf), notice);
  return waiter.WhileHeld([&] { return folder.OpenForReading(leaf, opened); });
}

}  // namespace kv2pelmo

#endif  // KV2PELMO_HANDOVER_WAITING_H_
