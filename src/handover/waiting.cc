// The waits of a run: polls, the notice after a second, the bounds.
#include "handover/waiting.h"

#include "handover/naming_error.h"

namespace kv2pelmo {

void Waiter::Wait() {
  // Only the first wait past a second tells notice: std::exchange sets told_, so later waits stay
  // silent.
  if (waited_ >= kLongWaitMilliseconds && !std::exchange(told_, true)) notice_(path_);
  // A real wait ends a run of retries, so only retries with no wait between them count toward
  // kMostRetries.
  retries_ = 0;
  files_.Sleep(kPollMilliseconds);
  waited_ += kPollMilliseconds;
}

bool Waiter::WaitWithin(int bound_milliseconds) {
  // The bound is checked against every wait made through this Waiter; with polls of 20, a bound of
  // 40 allows two.
  if (waited_ >= bound_milliseconds) return false;
  Wait();
  return true;
}

bool Waiter::RetryWithinGrace() {
  // With 200 and polls of 20, ten calls return true and the eleventh false.
  if (grace_used_ >= kGraceMilliseconds) return false;
  grace_used_ += kPollMilliseconds;
  Wait();
  return true;
}

void Waiter::CountRetry(const std::string& path) {
  // The 1001st retry in a row throws.
  if (++retries_ > kMostRetries) {
    throw NamingError(FileError::Kind::kCreate, path, "", NamingError::Cause::kKeepsChanging);
  }
}

std::unique_ptr<InputStream> OpenWhenReleased(FileSystem& files, Folder& folder,
                                              const std::string& leaf, const OnLongWait& notice,
                                              Lookup* opened) {
  Waiter waiter(files, folder.PathOf(leaf), notice);
  return waiter.WhileHeld([&] { return folder.OpenForReading(leaf, opened); });
}

}  // namespace kv2pelmo
