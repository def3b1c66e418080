// Taking turns on the temporary image: waiting for other runs, clearing dead leftovers.
#include "handover/turns.h"

#include <utility>

#include "handover/naming_error.h"

namespace kv2pelmo {
namespace {

using Kind = FileError::Kind;
using Cause = NamingError::Cause;
using Reason = FailureReason;
using Type = FileFacts::Type;

// What removing a leftover came to: gone, or to be looked at again.
void RetryOrRefuseRemoval(const Why& why, const std::string& path, Waiter& waiter) {
  if (waiter.RetryWithinGrace()) return;
  if (why.reason == Reason::kFolderDenied || why.reason == Reason::kDenied) {
    throw NamingError(Kind::kCreate, path, "", Cause::kNotRemovable);
  }
  throw FileError(Kind::kCreate, path, why);
}

// A file that is one of the protected ones is never waited for, taken over
// or removed: it may even be held by this run, as its input. One that this
// user may not open must be a regular file to be waited for, and this
// user's own is left to them: the platform opens it where it can, making it
// readable for a moment. Returns false where the file is gone meanwhile.
bool RefuseProtected(FileSystem& files, const std::string& path, const ProtectedFiles& protect,
                     bool unopenable) {
  const Lookup found = files.Look(path, false);
  if (found.state == Lookup::State::kMissing) return false;
  if (!found.Found()) {
    if (unopenable) throw FileError(Kind::kCreate, path, found.why);
    return true;
  }
  if (unopenable && found.facts.type != Type::kRegular) {
    throw FileError(Kind::kCreate, path, Reason::kInTheWay);
  }
  RefuseIfProtected(WhichProtected(files, found.facts.id, protect, CheckedFor::kWriting),
                    Kind::kCreate, path, "");
  if (unopenable && found.facts.own) {
    throw NamingError(Kind::kCreate, path, "", Cause::kOwnUnopenable);
  }
  return true;
}

// Waits for a file that could not be opened, or refuses, as why says.
void WaitOrRefuse(FileSystem& files, const std::string& path, const ProtectedFiles& protect,
                  const Why& why, Waiter& waiter) {
  switch (why.reason) {
    case Reason::kMissing:  // gone meanwhile
      return waiter.CountRetry(path);
    case Reason::kHeld:
      RefuseProtected(files, path, protect, false);
      return waiter.Wait();
    case Reason::kDeniedMaybeHeld:
      // May be a live run's, of a user whose locks cannot be seen.
      if (!RefuseProtected(files, path, protect, true)) return waiter.CountRetry(path);
      if (waiter.WaitWithin(kUnseenLockBoundMilliseconds)) return;
      throw NamingError(Kind::kCreate, path, "", Cause::kInUseUnknown);
    case Reason::kDenied:
      // Another user's that no program holds: never removed, since its
      // owner could be taking it over meanwhile.
      if (!RefuseProtected(files, path, protect, true)) return waiter.CountRetry(path);
      if (waiter.RetryWithinGrace()) return;
      throw NamingError(Kind::kCreate, path, "", Cause::kOthersLeftover);
    default:
      throw FileError(Kind::kCreate, path, why);
  }
}

// What came of a turn at the file just opened as path; for kRemovalRefused, why.
struct Turn {
  enum class Kind { kReady, kNameMovedOn, kRemoved, kRemovalRefused } kind;
  Why why;
};

// Makes the file just opened and locked as path this run's empty image
// (kReady); otherwise says why path is to be opened again.
Turn TakeTurn(FileSystem& files, const std::string& path, const ProtectedFiles& protect,
              bool just_created, HeldFile& file) {
  const Lookup opened = file.Facts();
  if (!opened.Found()) throw FileError(Kind::kCreate, path, opened.why);
  if (opened.facts.type != Type::kRegular) throw FileError(Kind::kCreate, path, Reason::kInTheWay);
  RefuseIfProtected(WhichProtected(files, opened.facts.id, protect, CheckedFor::kWriting),
                    Kind::kCreate, path, "");
  // While this run waited, the one before it may have given the file its
  // final name or removed it; the name may even mean another file by now.
  if (!NameStillRefersTo(files, path, file)) return {Turn::Kind::kNameMovedOn, {}};
  // Through another name the truncation would reach another file (a run
  // killed while it named its image leaves one); another user's file, or
  // one with odd permissions, would lend them to the output. A file just
  // created shows the mount's owner and mode where there are none (FAT).
  if (opened.facts.links > 1 ||
      (!just_created && (!opened.facts.default_owner_and_mode || !file.Writable()))) {
    Why why;
    if (file.RemoveName(path, &why)) return {Turn::Kind::kRemoved, {}};
    return {Turn::Kind::kRemovalRefused, why};
  }
  if (opened.facts.size > 0) file.Truncate();
  return {Turn::Kind::kReady, {}};
}

}  // namespace

void RefuseIfProtected(Protected which, FileError::Kind kind, const std::string& path,
                       const std::string& target) {
  switch (which) {
    case Protected::kInput:
      throw NamingError(kind, path, target, Cause::kIsInput);
    case Protected::kAlignator:
      throw NamingError(kind, path, target, Cause::kIsAlignator);
    case Protected::kStandardStream:
      throw NamingError(kind, path, target, Cause::kIsStandardStream);
    case Protected::kCannotTell:
      throw NamingError(kind, path, target, Cause::kMaybeProtected);
    case Protected::kNone:
      break;
  }
}

std::unique_ptr<HeldFile> ClaimTemporaryImage(FileSystem& files, const std::string& path,
                                              const ProtectedFiles& protect, Waiter& waiter) {
  for (;;) {
    OpenResult opened = files.Create(path, false);
    const bool just_created = opened.file != nullptr;
    if (opened.why.reason == Reason::kExists) opened = files.OpenExisting(path);
    if (!opened.file) {
      WaitOrRefuse(files, path, protect, opened.why, waiter);
      continue;
    }
    const Turn turn = TakeTurn(files, path, protect, just_created, *opened.file);
    if (turn.kind == Turn::Kind::kReady) return std::move(opened.file);
    // Let go before any wait: a run that has just made the file must be
    // able to lock it meanwhile.
    opened.file.reset();
    if (turn.kind == Turn::Kind::kRemovalRefused) {
      RetryOrRefuseRemoval(turn.why, path, waiter);
    } else {
      waiter.CountRetry(path);
    }
  }
}

}  // namespace kv2pelmo
