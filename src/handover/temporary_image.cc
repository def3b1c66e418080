// Naming the temporary image: the protected names, the sweep, the copy across volumes, shares.
#include "handover/temporary_image.h"

#include <utility>

namespace kv2pelmo {
namespace {

using Kind = FileError::Kind;
using Reason = FailureReason;

constexpr int kCopyTries = 5;
// How long a hidden copy on a share lies unchanged before it counts as dead: there no lock shows
// whether another machine's run still writes it.
constexpr std::uint64_t kDeadCopySeconds = 3600;

// A file under a hidden name in folder, made there exclusively, or without a name where nameless
// and the system can. One that another run's sweep took for a dead copy's before this run locked
// it is made anew. Throws FileError(kind) for path and target; for kCreate, the name's path.
std::unique_ptr<HeldFile> CreateHidden(Folder& folder, bool nameless, std::string& name, Kind kind,
                                       const std::string& path, const std::string& target) {
  OpenResult made;
  for (int tries = 0; tries < kCopyTries; ++tries) {
    name = HiddenName(UniqueNumber());
    made = folder.Create(name, nameless);
    const bool unnamed = made.file && made.file->Facts().facts.links == 0;
    if (made.file && (unnamed || StillNamed(folder, name, *made.file, kind, target))) {
      return std::move(made.file);
    }
    if (made.file) made.why = Reason::kExists;  // the name went to a sweep: try another
    if (made.why.reason != Reason::kExists && made.why.reason != Reason::kHeld) break;
  }
  throw FileError(kind, kind == Kind::kCreate ? folder.PathOf(name) : path, target, made.why);
}

// Removes leaf from folder where it still denotes file. A server that will not remove an open
// file (samba) has it closed first and removed by its name, which on a share only this run knows.
// A failure changes nothing the user is told.
void Discard(HeldFile& file, Folder& folder, const std::string& leaf) {
  Why why;
  try {
    if (file.RemoveName(folder, leaf, &why) || why.reason != Reason::kHeld || !folder.Shared()) {
      return;
    }
    file.Close();
    static_cast<void>(folder.Remove(leaf));
  } catch (const FileError&) {
  }
}

}  // namespace

std::unique_ptr<TemporaryImage> TemporaryImage::Create(FileSystem& files, Folder& folder,
                                                       const std::string& leaf, Folder& beside,
                                                       const ProtectedFiles& protect,
                                                       const OnLongWait& on_long_wait) {
  Waiter waiter(files, folder.PathOf(leaf), on_long_wait);
  if (!folder.Shared()) {
    return std::unique_ptr<TemporaryImage>(
        new TemporaryImage(files, folder, leaf, protect,
                           ClaimTemporaryImage(folder, leaf, protect, waiter), on_long_wait));
  }
  // Locks there may not reach every machine, nor may identities hold: another machine's run, or an
  // older program, may write into tempdct3.tmp. It only marks the turn; the image is the run's own.
  std::unique_ptr<HeldFile> marker = ClaimMarker(folder, leaf, protect, waiter);
  std::string name;
  Claimed image;
  try {
    image = {CreateHidden(beside, false, name, Kind::kCreate, "", ""), true};
  } catch (const FileError&) {
    Discard(*marker, folder, leaf);
    throw;
  }
  std::unique_ptr<TemporaryImage> made(
      new TemporaryImage(files, beside, name, protect, std::move(image), on_long_wait));
  made->marker_ = std::move(marker);
  made->marker_name_ = {&folder, leaf};
  return made;
}

TemporaryImage::TemporaryImage(FileSystem& files, Folder& folder, std::string leaf,
                               ProtectedFiles protect, Claimed claimed, OnLongWait on_long_wait)
    : files_(files),
      folder_(folder),
      leaf_(std::move(leaf)),
      path_(folder.PathOf(leaf_)),
      protect_(std::move(protect)),
      file_(claimed.file.get()),
      created_(claimed.created),
      on_long_wait_(std::move(on_long_wait)),
      stream_(std::move(claimed.file), path_) {}

// A run refused before it wrote a byte leaves nothing it made; after that, what was written stays,
// but on a share, where the image is a hidden file, and the marker goes.
TemporaryImage::~TemporaryImage() {
  if (created_ && !named_ && (marker_ || stream_.Size() == 0)) Discard(*file_, folder_, leaf_);
  if (marker_) Discard(*marker_, *marker_name_.folder, marker_name_.leaf);
}

// A file system that lost bytes, and said nothing, shows it in the size it reports after a sync.
void TemporaryImage::Sync() {
  stream_.Flush();
  file_->Sync();
  if (file_->Size() != stream_.Size()) throw FileError(Kind::kWrite, path_, Reason::kSizeDiffers);
}

void TemporaryImage::MoveTo(Folder& folder, const std::string& leaf) {
  const std::string to = folder.PathOf(leaf);
  if (!StillNamed(folder_, leaf_, *file_, Kind::kRename, to)) {
    throw FileError(Kind::kRename, path_, to, Reason::kReplaced);
  }
  RefuseProtectedName(folder, leaf);
  RemoveDeadCopies(folder);
  if (NameWhenReleased(*file_, marker_ != nullptr, folder, leaf) != Naming::kNamed) {
    CopyBeside(folder, leaf);
  }
  named_ = true;
  // The image's own name goes, unless it now means another file, and on a share the marker. The
  // image is named and on the disk: a late failure here or of the close (NFS, CIFS report some
  // there) changes nothing.
  Discard(*file_, folder_, leaf_);
  if (marker_) Discard(*std::exchange(marker_, nullptr), *marker_name_.folder, marker_name_.leaf);
  try {
    stream_.Close();
  } catch (const FileError&) {
  }
}

// Replacing the input or the alignator would destroy a file the user gave (a link to one too: the
// name is the user's), and the file the messages go to would lose them.
void TemporaryImage::RefuseProtectedName(Folder& folder, const std::string& leaf) {
  const Lookup target = folder.Look(leaf, false);
  if (target.state == Lookup::State::kMissing) return;
  const std::string to = folder.PathOf(leaf);
  if (!target.Found()) throw FileError(Kind::kRename, path_, to, target.why);
  RefuseIfProtected(target.facts.id, protect_, CheckedFor::kNamingOver, Kind::kRename, path_, to);
}

// Removes what killed runs left in folder: a regular file under a hidden name that no run holds
// any more (a live run holds its hidden files), so that it opens, and that is no protected file.
// On a share, where no lock of another machine's shows, one unchanged for an hour, unopened. The
// server's clock dates the files there, and this machine's may be hours off: the hour is told
// against the run's own image, written there just now.
void TemporaryImage::RemoveDeadCopies(Folder& folder) {
  const Lookup own = folder.Shared() ? file_->Facts() : Lookup{};
  for (const std::string& name : folder.List()) {
    if (!IsHiddenName(name)) continue;
    OpenResult opened;
    if (!folder.Shared() && !(opened = folder.OpenExisting(name)).file) continue;
    const Lookup found = opened.file ? opened.file->Facts() : folder.Look(name, false);
    if (!found.Found() || found.facts.type != FileFacts::Type::kRegular ||
        WhichProtected(found.facts.id, protect_, CheckedFor::kChanging)) {
      continue;
    }
    Why ignored;
    if (opened.file) static_cast<void>(opened.file->RemoveName(folder, name, &ignored));
    if (own.Found() &&
        found.facts.seconds_since_change > own.facts.seconds_since_change + kDeadCopySeconds) {
      static_cast<void>(folder.Remove(name));
    }
  }
}

// NameAs, waiting while another program holds the name: a scanner or a preview holds it a moment.
// On a share a file of the run's own, unique name is renamed by that name, which no other program
// knows, rather than linked on the way, each step a trip to the server; where the server will not
// rename an open file (samba) it is closed first.
Naming TemporaryImage::NameWhenReleased(HeldFile& file, bool unique, Folder& folder,
                                        const std::string& leaf) {
  Waiter waiter(files_, folder.PathOf(leaf), on_long_wait_);
  const bool by_name = unique && folder.Shared();
  return waiter.WhileHeld([&] {
    try {
      return file.NameAs(folder, leaf, by_name ? "" : HiddenName(UniqueNumber()));
    } catch (const FileError& error) {
      if (error.reason() != Reason::kHeld || !by_name) throw;
      file.Close();
      return file.NameAs(folder, leaf, "");
    }
  });
}

// Across volumes, or where the image could not take the group of a file made there: a copy beside
// the output, held and locked while it is made and named, so that a sweep takes only a dead run's;
// named once whole and synced, and only at the image's own size.
void TemporaryImage::CopyBeside(Folder& folder, const std::string& leaf) {
  const std::string to = folder.PathOf(leaf);
  std::string name;
  std::unique_ptr<HeldFile> copy = CreateHidden(folder, true, name, Kind::kRename, path_, to);
  try {
    CopyWhole(*file_, *copy);
    copy->Sync();
    if (copy->Size() != stream_.Size()) {
      throw FileError(Kind::kWrite, folder.PathOf(name), Reason::kSizeDiffers);
    }
    // Made in that very folder, a copy that still cannot be named there found its medium gone.
    if (NameWhenReleased(*copy, true, folder, leaf) != Naming::kNamed) {
      throw FileError(Kind::kRename, path_, to, Reason::kGone);
    }
  } catch (const FileError& error) {
    Discard(*copy, folder, name);
    // An image that another program cut or grew meanwhile is no fault of the copy's medium.
    const bool changed = file_->Size() != stream_.Size();
    throw FileError(Kind::kRename, path_, to, changed ? Why(Reason::kReplaced) : error.why());
  }
  // Where the copy was linked under its final name, its own name goes too.
  Discard(*copy, folder, name);
}

}  // namespace kv2pelmo
