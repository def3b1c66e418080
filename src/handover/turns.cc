// Taking turns on the temporary image: waiting for other runs, clearing dead leftovers.
#include <utility>

#include "handover/temporary_image.h"

namespace kv2pelmo {
namespace {

using Kind = FileError::Kind;
using Cause = NamingError::Cause;
using Reason = FailureReason;
using Type = FileFacts::Type;

// Only a regular file that is none of the protected ones is waited for, taken over or removed: this
// run may hold a protected one, as its input.
void RefuseUnlessOrdinary(const std::string& path, const ProtectedFiles& protect,
                          const Lookup& found) {
  if (!found.Found()) throw FileError(Kind::kCreate, path, found.why);
  if (found.facts.type != Type::kRegular) throw FileError(Kind::kCreate, path, Reason::kInTheWay);
  RefuseIfProtected(found.facts.id, protect, CheckedFor::kChanging, Kind::kCreate, path);
}

// Waits, or refuses, where the file could not be opened. One that this user may not open is waited
// for while a program may hold it; once none does, it stays: its owner may be taking it over
// meanwhile, and this user's own is theirs to remove.
void WaitOrRefuse(const std::string& path, const ProtectedFiles& protect, const OpenResult& opened,
                  Waiter& waiter) {
  const Lookup& found = opened.found;
  const Reason reason = opened.why.reason;
  if (reason == Reason::kMissing ||
      (reason == Reason::kDenied && found.state == Lookup::State::kMissing)) {
    return waiter.CountRetry();  // gone meanwhile
  }
  if (reason == Reason::kHeld) {
    if (found.Found()) {
      RefuseIfProtected(found.facts.id, protect, CheckedFor::kChanging, Kind::kCreate, path);
    }
    return waiter.Wait();
  }
  if (reason != Reason::kDenied) throw FileError(Kind::kCreate, path, opened.why);
  RefuseUnlessOrdinary(path, protect, found);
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

// Makes file, just opened as leaf, this run's empty image (true), or lets go of it to open it
// again (false): its name moved on or went, or it could not be taken over and is removed.
bool TakeTurn(Folder& folder, const std::string& leaf, const ProtectedFiles& protect, bool created,
              std::unique_ptr<HeldFile>& file, Waiter& waiter) {
  const std::string path = folder.PathOf(leaf);
  Why why;
  bool removed = true;
  try {
    const Lookup opened = file->Facts();
    RefuseUnlessOrdinary(path, protect, opened);
    // While this run waited, the run before may have named or removed the file, or made another.
    // Through another name the truncation would reach another file (a run killed while it named
    // its image leaves one); another user's file, or one with odd permissions, would lend them to
    // the output. A file just created shows the mount's owner and mode where there are none (FAT).
    if (StillNamed(folder, leaf, *file, Kind::kCreate)) {
      if (opened.facts.links <= 1 &&
          (created || (opened.facts.default_owner_and_mode && file->Writable()))) {
        if (opened.facts.size > 0) file->Truncate();
        return true;
      }
      removed = file->RemoveName(folder, leaf, &why);
    }
  } catch (const FileError&) {
    // A refused run leaves nothing it made: the name goes while it is still this file's.
    if (created) static_cast<void>(file->RemoveName(folder, leaf, &why));
    throw;
  }
  // Let go before any wait: a run that has just made the file must be able to lock it meanwhile.
  file.reset();
  if (removed) {
    waiter.CountRetry();
  } else if (!waiter.RetryWithinGrace()) {
    if (why.reason == Reason::kFolderDenied || why.reason == Reason::kDenied) {
      throw NamingError(Kind::kCreate, path, "", Cause::kNotRemovable);
    }
    throw FileError(Kind::kCreate, path, why);
  }
  return false;
}

}  // namespace

bool StillNamed(Folder& folder, const std::string& leaf, HeldFile& file, FileError::Kind kind,
                const std::string& target) {
  const Lookup held = file.Facts();
  const Lookup named = held.Found() ? folder.Look(leaf, false) : held;
  if (named.state == Lookup::State::kUnknown) {
    throw FileError(kind, folder.PathOf(leaf), target, named.why);
  }
  return named.Is(held.facts.id);
}

// Another run's marker, or any file of that name, is never opened, written or removed: a run on
// this machine holds its marker locked, and is waited for as long as it takes; one that no run
// here holds may be another machine's, whose lock does not show here, and is waited for within a
// bound. A name found taken that a moment later is not (a share's client showed it still) is
// tried again at once.
std::unique_ptr<HeldFile> ClaimMarker(Folder& folder, const std::string& leaf,
                                      const ProtectedFiles& protect, Waiter& waiter) {
  const std::string path = folder.PathOf(leaf);
  for (;;) {
    OpenResult made = folder.Create(leaf, false);
    if (made.file) return std::move(made.file);
    if (made.why.reason == Reason::kMissing || made.found.state == Lookup::State::kMissing) {
      waiter.CountRetry();  // gone meanwhile
      continue;
    }
    if (made.why.reason != Reason::kExists) throw FileError(Kind::kCreate, path, made.why);
    RefuseUnlessOrdinary(path, protect, made.found);
    if (made.found.facts.in_use == InUse::kYes) {
      waiter.Wait();
    } else if (!waiter.WaitWithin(kUnseenLockBoundMilliseconds)) {
      throw NamingError(Kind::kCreate, path, "", Cause::kOtherMachine);
    }
  }
}

Claimed ClaimTemporaryImage(Folder& folder, const std::string& leaf, const ProtectedFiles& protect,
                            Waiter& waiter) {
  for (;;) {
    OpenResult opened = folder.Create(leaf, false);
    const bool created = opened.file != nullptr;
    if (opened.why.reason == Reason::kExists) opened = folder.OpenExisting(leaf);
    if (!opened.file) {
      WaitOrRefuse(folder.PathOf(leaf), protect, opened, waiter);
    } else if (TakeTurn(folder, leaf, protect, created, opened.file, waiter)) {
      return {std::move(opened.file), created};
    }
  }
}

}  // namespace kv2pelmo
