// The steps of a run that a conversion, --info and --verify share.
#ifndef KV2PELMO_CLI_RUN_STEPS_H_
#define KV2PELMO_CLI_RUN_STEPS_H_

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "handover/file_system.h"
#include "handover/temporary_image.h"
#include "handover/waiting.h"
#include "image/conversion.h"
#include "io/image_stream.h"
#include "io/input_stream.h"

namespace kv2pelmo {

/// The folders a run names files in, each opened once: a directory part given twice is one folder.
class RunFolders {
 public:
  explicit RunFolders(FileSystem& files) : files_(files) {}
  /// Returns the folder of path and path's leaf in it.
  GivenName Of(const std::string& path) {
    const std::string directory = DirectoryOf(path);
    std::unique_ptr<Folder>& folder = folders_[directory];
    if (!folder) folder = files_.OpenFolder(directory);
    return {folder.get(), path.substr(directory.size())};
  }

 private:
  FileSystem& files_;
  std::map<std::string, std::unique_ptr<Folder>> folders_;
};

/// Places the blocks of input in image, then reads the alignator's first header, when there is
/// one, and aligns to it; with a map, the image is described, not kept. Returns what names the
/// image, or the refusal. Throws FileError when the file layer fails.
std::variant<ImageFacts, Refusal> Convert(FileSystem& files, InputStream& input, ImageStream& image,
                                          const std::optional<GivenName>& alignator,
                                          const OnLongWait& notice, BlockMap* map = nullptr);

/// Returns what tells err of a wait for a file.
OnLongWait NoticesTo(std::ostream& err);

}  // namespace kv2pelmo

#endif  // KV2PELMO_CLI_RUN_STEPS_H_
