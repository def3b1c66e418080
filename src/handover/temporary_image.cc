// Naming the temporary image: the protected names, the sweep, the copy across volumes.
#include "handover/temporary_image.h"

#include <utility>

namespace kv2pelmo {

using Kind = FileError::Kind;
using Reason = FailureReason;

constexpr int kCopyTries = 5;

std::unique_ptr<TemporaryImage> TemporaryImage::Create(FileSystem& files, Folder& folder,
                                                       const std::string& leaf,
                                                       const ProtectedFiles& protect,
                                                       const OnLongWait& on_long_wait) {
  Waiter waiter(files, folder.PathOf(leaf), on_long_wait);
  Claimed claimed = ClaimTemporaryImage(folder, leaf, protect, waiter);
  return std::unique_ptr<TemporaryImage>(
      new TemporaryImage(files, folder, leaf, protect, std::move(claimed), on_long_wait));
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

// A run refused before it wrote a byte leaves nothing it made; after that, what was written stays.
TemporaryImage::~TemporaryImage() {
  Why ignored;
  if (created_ && !named_ && stream_.Size() == 0) {
    static_cast<void>(file_->RemoveName(folder_, leaf_, &ignored));
  }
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
  if (NameWhenReleased(*file_, folder, leaf) != Naming::kNamed) CopyBeside(folder, leaf);
  named_ = true;
  // The temporary name goes, unless it now means another file. The image is named and on the
  // disk: a late failure here or of the close (NFS, CIFS report some there) changes nothing.
  Why ignored;
  static_cast<void>(file_->RemoveName(folder_, leaf_, &ignored));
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
void TemporaryImage::RemoveDeadCopies(Folder& folder) {
  for (const std::string& name : folder.List()) {
    if (!IsHiddenName(name)) continue;
    OpenResult opened = folder.OpenExisting(name);
    if (!opened.file) continue;
    const Lookup found = opened.file->Facts();
    Why ignored;
    if (found.Found() && found.facts.type == FileFacts::Type::kRegular &&
        !WhichProtected(found.facts.id, protect_, CheckedFor::kChanging)) {
      static_cast<void>(opened.file->RemoveName(folder, name, &ignored));
    }
  }
}

// NameAs, waiting while another program holds the name: a scanner or a preview holds it a moment.
Naming TemporaryImage::NameWhenReleased(HeldFile& file, Folder& folder, const std::string& leaf) {
  Waiter waiter(files_, folder.PathOf(leaf), on_long_wait_);
  return waiter.WhileHeld(
      [&] { return file.NameAs(folder, leaf, HiddenName(files_.UniqueNumber())); });
}

// Across volumes, or where the image could not take the group of a file made there: a copy beside
// the output, held and locked while it is made and named, so that a sweep takes only a dead run's;
// named once whole and synced, and only at the image's own size.
void TemporaryImage::CopyBeside(Folder& folder, const std::string& leaf) {
  const std::string to = folder.PathOf(leaf);
  std::string name;
  std::unique_ptr<HeldFile> copy = CreateCopyBeside(folder, to, name);
  Why ignored;
  try {
    CopyWhole(*file_, *copy);
    copy->Sync();
    if (copy->Size() != stream_.Size()) {
      throw FileError(Kind::kWrite, folder.PathOf(name), Reason::kSizeDiffers);
    }
    // Made in that very folder, a copy that still cannot be named there found its medium gone.
    if (NameWhenReleased(*copy, folder, leaf) != Naming::kNamed) {
      throw FileError(Kind::kRename, path_, to, Reason::kGone);
    }
  } catch (const FileError& error) {
    static_cast<void>(copy->RemoveName(folder, name, &ignored));
    // An image that another program cut or grew meanwhile is no fault of the copy's medium.
    const bool changed = file_->Size() != stream_.Size();
    throw FileError(Kind::kRename, path_, to, changed ? Why(Reason::kReplaced) : error.why());
  }
  // Where the copy was linked under its final name, its own name goes too.
  static_cast<void>(copy->RemoveName(folder, name, &ignored));
}

// Under a name nothing has, or none where the system can make a file without one. One that another
// run's sweep took for a dead copy's before this run locked it is made anew.
std::unique_ptr<HeldFile> TemporaryImage::CreateCopyBeside(Folder& folder,
                                                           const std::string& target,
                                                           std::string& name) {
  OpenResult made;
  for (int tries = 0; tries < kCopyTries; ++tries) {
    name = HiddenName(files_.UniqueNumber());
    made = folder.Create(name, true);
    const bool nameless = made.file && made.file->Facts().facts.links == 0;
    if (made.file && (nameless || StillNamed(folder, name, *made.file, Kind::kRename, target))) {
      return std::move(made.file);
    }
    if (made.file) made.why = Reason::kExists;  // the name went to a sweep: try another
    if (made.why.reason != Reason::kExists && made.why.reason != Reason::kHeld) break;
  }
  throw FileError(Kind::kRename, path_, target, made.why);
}

}  // namespace kv2pelmo
