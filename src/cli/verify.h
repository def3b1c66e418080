// --verify: whether an image file is exactly the image its block files give.
#ifndef KV2PELMO_CLI_VERIFY_H_
#define KV2PELMO_CLI_VERIFY_H_

#include <optional>
#include <ostream>
#include <string>

#include "handover/file_system.h"
#include "handover/temporary_image.h"

namespace kv2pelmo {

/// A file the command line names, and what looking it up found.
struct NamedFile {
  GivenName name;
  Lookup found;
  /// Returns its path as the user gave it.
  std::string Path() const { return name.folder->PathOf(name.leaf); }
};

/// Compares the image file with the image the block file input (aligned to the alignator, when
/// given) gives, as a conversion assembles it, writing nothing; both are
/// there. Prints the outcome to out and notices to err. Returns kExitSuccess when it is that
/// image, kExitDiffers when not, kExitRefused for a refused block file or an image file that
/// cannot be one. Throws FileError when the file layer fails.
int VerifyImage(FileSystem& files, const NamedFile& image, const NamedFile& input,
                const std::optional<GivenName>& alignator, std::ostream& out, std::ostream& err);

}  // namespace kv2pelmo

#endif  // KV2PELMO_CLI_VERIFY_H_
