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
void RefuseProtected(const std::string& path, const ProtectedFiles& protect, const FileId& id) {
  RefuseIfProtected(WhichProtected(id, protect, CheckedFor::kChanging), Kind::kCreate, path, "");
}

// A file this user may not open is waited for while a program may hold it, and only as a regular
// file that is no protected one. Once none does, it stays: its owner may be taking it over
// meanwhile, and this user's own is theirs to remove.
void WaitOrRefuseUnopenable(const std::string& path, const ProtectedFiles& protect,
                            const Lookup& found, Waiter& waiter) {
  if (found.state == Lookup::State::kMissing) return waiter.CountRetry(path);  // gone meanwhile
  if (!found.Found()) throw FileError(Kind::kCreate, path, found.why);
  if (found.facts.type != Type::kRegular) throw FileError(Kind::kCreate, path, Reason::kInTheWay);
  RefuseProtected(path, protect, found.facts.id);
  const Cause left = found.facts.own ? Cause::kOwnUnopenable : Cause::kOthersLeftover;
  switch (found.facts.in_use) {
    case InUse::kYes:
      return waiter.Wait();
    case InUse::kUnknown:  // a live run's, maybe, of a user whose locks cannot be seen
      if (waiter.WaitWithin(kUnseenLockBoundMilliseconds)) return;
      throw NamingError(Kind::kCreate, path, "", found.facts.own ? left : Cause::kInUseUnknown);
    case InUse::kNo:  // or one that a run has just made, and not yet locked
      if (waiter.RetryWithinGrace()) return;
      throw NamingError(Kind::kCreate, path, "", left);
  }
}

void WaitOrRefuse(const std::string& path, const ProtectedFiles& protect, const OpenResult& opened,
                  Waiter& waiter) {
  switch (opened.why.reason) {
    case Reason::kMissing:  // gone meanwhile
      return waiter.CountRetry(path);
    case Reason::kHeld:
      if (opened.found.Found()) RefuseProtected(path, protect, opened.found.facts.id);
      return waiter.Wait();
    case Reason::kDenied:
      return WaitOrRefuseUnopenable(path, protect, opened.found, waiter);
    default:
      throw FileError(Kind::kCreate, path, opened.why);
  }
}

// What came of a turn at the file just opened: ready, to be opened again (its name moved on or
// was removed), or a removal refused, and why.
struct Turn {
  enum class Kind { kReady, kAgain, kRemovalRefused } kind;
  Why why;
};

// Makes the file just opened as leaf this run's empty image (kReady), or says why to open it again.
Turn TakeTurn(Folder& folder, const std::string& leaf, const ProtectedFiles& protect, bool created,
              HeldFile& file) {
  const std::string path = folder.PathOf(leaf);
  const Lookup opened = file.Facts();
  if (!opened.Found()) throw FileError(Kind::kCreate, path, opened.why);
  if (opened.facts.type != Type::kRegular) throw FileError(Kind::kCreate, path, Reason::kInTheWay);
  RefuseProtected(path, protect, opened.facts.id);
  // While this run waited, the run before may have named or removed the file, or made another.
  if (!StillNamed(folder, leaf, file, Kind::kCreate)) return {Turn::Kind::kAgain, {}};
  // Through another name the truncation would reach another file (a run killed while it named its
  // image leaves one); another user's file, or one with odd permissions, would lend them to the
  // output. A file just created shows the mount's owner and mode where there are none (FAT).
  if (opened.facts.links > 1 ||
      (!created && (!opened.facts.default_owner_and_mode || !file.Writable()))) {
    Why why;
    if (file.RemoveName(folder, leaf, &why)) return {Turn::Kind::kAgain, {}};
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

bool StillNamed(Folder& folder, const std::string& leaf, HeldFile& file, FileError::Kind kind,
                const std::string& target) {
  const Lookup held = file.Facts();
  const Lookup named = held.Found() ? folder.Look(leaf, false) : held;
  if (named.state == Lookup::State::kUnknown) {
    throw FileError(kind, folder.PathOf(leaf), target, named.why);
  }
  return named.Is(held.facts.id);
}

Claimed ClaimTemporaryImage(Folder& folder, const std::string& leaf, const ProtectedFiles& protect,
                            Waiter& waiter) {
  const std::string path = folder.PathOf(leaf);
  for (;;) {
    OpenResult opened = folder.Create(leaf, false);
    const bool created = opened.file != nullptr;
    if (opened.why.reason == Reason::kExists) opened = folder.OpenExisting(leaf);
    if (!opened.file) {
      WaitOrRefuse(path, protect, opened, waiter);
      continue;
    }
    Turn turn{Turn::Kind::kAgain, {}};
    try {
      turn = TakeTurn(folder, leaf, protect, created, *opened.file);
    } catch (const FileError&) {
      // A refused run leaves nothing it made: the name goes while it is still this file's.
      Why ignored;
      if (created) static_cast<void>(opened.file->RemoveName(folder, leaf, &ignored));
      throw;
    }
    if (turn.kind == Turn::Kind::kReady) return {std::move(opened.file), created};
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
