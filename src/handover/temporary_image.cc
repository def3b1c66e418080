// Naming the temporary image: the protected names, the sweep, the copy across volumes.
#include "handover/temporary_image.h"

#include <utility>

#include "handover/hidden_names.h"
#include "handover/turns.h"

namespace kv2pelmo {
namespace {

using Kind = FileError::Kind;
using Reason = FailureReason;

constexpr int kCopyTries = 5;

}  // namespace

std::unique_ptr<TemporaryImage> TemporaryImage::Create(FileSystem& files, const std::string& path,
                                                       const ProtectedFiles& protect,
                                                       const OnLongWait& on_long_wait) {
  Waiter waiter(files, path, on_long_wait);
  std::unique_ptr<HeldFile> file = ClaimTemporaryImage(files, path, protect, waiter);
  return std::unique_ptr<TemporaryImage>(
      new TemporaryImage(files, path, protect, std::move(file), on_long_wait));
}

TemporaryImage::TemporaryImage(FileSystem& files, std::string path, ProtectedFiles protect,
                               std::unique_ptr<HeldFile> file, OnLongWait on_long_wait)
    : files_(files),
      path_(std::move(path)),
      protect_(std::move(protect)),
      file_(file.get()),
      on_long_wait_(std::move(on_long_wait)),
      stream_(std::move(file), path_) {}

// A file system that lost bytes, and said nothing, shows it in the size it reports after a sync.
void TemporaryImage::Sync() {
  stream_.Flush();
  file_->Sync();
  if (file_->Size() != stream_.Size()) throw FileError(Kind::kWrite, path_, Reason::kSizeDiffers);
}

void TemporaryImage::MoveTo(const std::string& to) {
  if (!NameStillRefersTo(files_, path_, *file_)) {
    throw FileError(Kind::kRename, path_, to, Reason::kReplaced);
  }
  RefuseProtectedName(to);
  RemoveDeadCopies(DirectoryOf(to));
  if (!NameWhenReleased(*file_, to)) CopyBesideOutput(to);
  // The temporary name goes, unless it now means another file. The image is named and on the
  // disk: a late failure here or of the close (NFS, CIFS report some there) changes nothing.
  Why ignored;
  static_cast<void>(file_->RemoveName(path_, &ignored));
  try {
    stream_.Close();
  } catch (const FileError&) {
  }
}

// Replacing the input or the alignator would destroy a file the user gave (a link to one too: the
// name is the user's), and the file the messages go to would lose them.
void TemporaryImage::RefuseProtectedName(const std::string& to) {
  const Lookup target = files_.Look(to, false);
  if (target.state == Lookup::State::kMissing) return;
  if (!target.Found()) throw FileError(Kind::kRename, path_, to, target.why);
  RefuseIfProtected(WhichProtected(files_, target.facts.id, protect_, CheckedFor::kNaming),
                    Kind::kRename, path_, to);
}

// Removes what killed runs left in directory: a regular file under a hidden name that no run holds
// any more (a live run holds its hidden files), so that it opens, and that is no protected file.
void TemporaryImage::RemoveDeadCopies(const std::string& directory) {
  for (const std::string& name : files_.List(directory)) {
    if (!IsHiddenName(name)) continue;
    const std::string path = directory + name;
    OpenResult opened = files_.OpenExisting(path);
    if (!opened.file) continue;
    const Lookup found = opened.file->Facts();
    Why ignored;
    if (found.Found() && found.facts.type == FileFacts::Type::kRegular &&
        WhichProtected(files_, found.facts.id, protect_, CheckedFor::kWriting) ==
            Protected::kNone) {
      static_cast<void>(opened.file->RemoveName(path, &ignored));
    }
  }
}

// NameAs, waiting while another program holds to: a scanner or a preview holds it a moment.
bool TemporaryImage::NameWhenReleased(HeldFile& file, const std::string& to) {
  Waiter waiter(files_, to, on_long_wait_);
  for (;;) {
    try {
      return file.NameAs(to, RandomHiddenName(DirectoryOf(to), files_.UniqueNumber()));
    } catch (const FileError& error) {
      if (error.reason() != Reason::kHeld || !waiter.WaitWithin(kHoldBoundMilliseconds)) {
        throw FileError(Kind::kRename, path_, to, error.why());
      }
    }
  }
}

// Across volumes: a copy beside to, held and locked while it is made and named, so that a sweep
// takes only a dead run's; named once whole and synced, and only at the image's own size.
void TemporaryImage::CopyBesideOutput(const std::string& to) {
  std::string name;
  std::unique_ptr<HeldFile> copy = CreateCopyBeside(to, name);
  Why ignored;
  try {
    CopyWhole(*file_, *copy);
    copy->Sync();
    if (copy->Size() != stream_.Size()) throw FileError(Kind::kWrite, name, Reason::kSizeDiffers);
    if (!NameWhenReleased(*copy, to)) throw FileError(Kind::kRename, path_, to);
  } catch (const FileError& error) {
    static_cast<void>(copy->RemoveName(name, &ignored));
    // An image that another program cut or grew meanwhile is no fault of the copy's medium.
    const bool changed = file_->Size() != stream_.Size();
    throw FileError(Kind::kRename, path_, to, changed ? Why(Reason::kReplaced) : error.why());
  }
  // Where the copy was linked under its final name, its own name goes too.
  static_cast<void>(copy->RemoveName(name, &ignored));
}

// Under a name nothing has, or none where the system can make a file without one. One that another
// run's sweep took for a dead copy's before this run locked it is made anew.
std::unique_ptr<HeldFile> TemporaryImage::CreateCopyBeside(const std::string& to,
                                                           std::string& name) {
  OpenResult made;
  for (int tries = 0; tries < kCopyTries; ++tries) {
    name = RandomHiddenName(DirectoryOf(to), files_.UniqueNumber());
    made = files_.Create(name, true);
    const bool nameless = made.file && made.file->Facts().facts.links == 0;
    if (made.file && (nameless || NameStillRefersTo(files_, name, *made.file))) {
      return std::move(made.file);
    }
    if (made.file) made.why = Reason::kExists;  // the name went to a sweep: try another
    if (made.why.reason != Reason::kExists && made.why.reason != Reason::kHeld) break;
  }
  throw FileError(Kind::kRename, path_, to, made.why);
}

}  // namespace kv2pelmo
