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

// A protected file is never waited for, taken over or removed: this run may hold it, as its input.
void RefuseProtected(FileSystem& files, const std::string& path, const ProtectedFiles& protect,
                     const FileId& id) {
  const Protected which = WhichProtected(files, id, protect, CheckedFor::kWriting);
  RefuseIfProtected(which, Kind::kCreate, path, "");
}

// A file this user may not open is waited for only as a regular file. This user's own, which the
// platform could not open even made readable, is left to them; another user's may be in use.
void RefuseUnopenable(FileSystem& files, const std::string& path, const ProtectedFiles& protect) {
  const Lookup found = files.Look(path, false);
  if (found.state == Lookup::State::kMissing) return;
  if (!found.Found()) throw FileError(Kind::kCreate, path, found.why);
  if (found.facts.type != Type::kRegular) throw FileError(Kind::kCreate, path, Reason::kInTheWay);
  RefuseProtected(files, path, protect, found.facts.id);
  if (found.facts.own) throw NamingError(Kind::kCreate, path, "", Cause::kOwnUnopenable);
}

void WaitOrRefuse(FileSystem& files, const std::string& path, const ProtectedFiles& protect,
                  const Why& why, Waiter& waiter) {
  switch (why.reason) {
    case Reason::kMissing:  // gone meanwhile
      return waiter.CountRetry(path);
    case Reason::kHeld:
      if (const Lookup found = files.Look(path, false); found.Found()) {
        RefuseProtected(files, path, protect, found.facts.id);
      }
      return waiter.Wait();
    case Reason::kDeniedMaybeHeld:
      // May be a live run's, of a user whose locks cannot be seen.
      RefuseUnopenable(files, path, protect);
      if (waiter.WaitWithin(kUnseenLockBoundMilliseconds)) return;
      throw NamingError(Kind::kCreate, path, "", Cause::kInUseUnknown);
    case Reason::kDenied:
      // Another user's, that no program holds: never removed, as its owner may be taking it over.
      RefuseUnopenable(files, path, protect);
      if (waiter.RetryWithinGrace()) return;
      throw NamingError(Kind::kCreate, path, "", Cause::kOthersLeftover);
    default:
      throw FileError(Kind::kCreate, path, why);
  }
}

// What came of a turn at the file just opened as path: ready, to be opened again (its name moved on
// or was removed), or a removal refused, and why.
struct Turn {
  enum class Kind { kReady, kAgain, kRemovalRefused } kind;
  Why why;
};

// Makes the file just opened as path this run's empty image (kReady), or says why to open it again.
Turn TakeTurn(FileSystem& files, const std::string& path, const ProtectedFiles& protect,
              bool just_created, HeldFile& file) {
  const Lookup opened = file.Facts();
  if (!opened.Found()) throw FileError(Kind::kCreate, path, opened.why);
  if (opened.facts.type != Type::kRegular) throw FileError(Kind::kCreate, path, Reason::kInTheWay);
  RefuseProtected(files, path, protect, opened.facts.id);
  // While this run waited, the run before may have named or removed the file, or made another.
  if (!NameStillRefersTo(files, path, file)) return {Turn::Kind::kAgain, {}};
  // Through another name the truncation would reach another file (a run killed while it named its
  // image leaves one); another user's file, or one with odd permissions, would lend them to the
  // output. A file just created shows the mount's owner and mode where there are none (FAT).
  if (opened.facts.links > 1 ||
      (!just_created && (!opened.facts.default_owner_and_mode || !file.Writable()))) {
    Why why;
    if (file.RemoveName(path, &why)) return {Turn::Kind::kAgain, {}};
    return {Turn::Kind::kRemovalRefused, why};
  }
  if (opened.facts.size > 0) file.Truncate();
  return {Turn::Kind::kReady, {}};
}

}  // namespace

void RefuseIfProtected(Protected which, FileError::Kind kind, const std::string& path,
                       const std::string& target) {
  if (which == Protected::kNone) return;
  throw NamingError(kind, path, target,
                    which == Protected::kInput            ? Cause::kIsInput
                    : which == Protected::kAlignator      ? Cause::kIsAlignator
                    : which == Protected::kStandardStream ? Cause::kIsStandardStream
                                                          : Cause::kMaybeProtected);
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
    // Let go before any wait: a run that has just made the file must be able to lock it meanwhile.
    opened.file.reset();
    if (turn.kind == Turn::Kind::kAgain) {
      waiter.CountRetry(path);
    } else if (!waiter.RetryWithinGrace()) {
      const Reason why = turn.why.reason;
      if (why == Reason::kFolderDenied || why == Reason::kDenied) {
        throw NamingError(Kind::kCreate, path, "", Cause::kNotRemovable);
      }
      throw FileError(Kind::kCreate, path, turn.why);
    }
  }
}

}  // namespace kv2pelmo
