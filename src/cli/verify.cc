// --verify: the image a conversion assembles, compared with the image file as it is written.
#include "cli/verify.h"

#include <memory>
#include <variant>

#include "cli/messages.h"
#include "cli/run.h"
#include "cli/run_steps.h"
#include "image/image_comparison.h"
#include "io/memory_file.h"

namespace kv2pelmo {
namespace {

// A regular file can be read again where it is needed; a pipe or a device cannot, or not safely.
bool IsFile(const Lookup& found) {
  return found.Found() && found.facts.type == FileFacts::Type::kRegular;
}

// The byte the block files give at offset, from a second reading: for a first difference whose
// byte a later block's write hid. Nothing where the input or the alignator cannot be read again
// (a pipe): the second reading would find it empty and blame a good file.
std::optional<std::uint8_t> ImageByteAt(FileSystem& files, const NamedFile& input,
                                        const std::optional<GivenName>& alignator,
                                        std::uint64_t offset, const OnLongWait& notice) {
  if (!IsFile(input.found) ||
      (alignator && !IsFile(alignator->folder->Look(alignator->leaf, true)))) {
    return std::nullopt;
  }
  std::unique_ptr<InputStream> again =
      OpenWhenReleased(files, *input.name.folder, input.name.leaf, notice, nullptr);
  auto watching = std::make_unique<DiscardingFile>(offset);
  const DiscardingFile& watched = *watching;
  ImageStream image(std::move(watching), input.Path());
  if (!std::holds_alternative<ImageFacts>(Convert(files, *again, image, alignator, notice))) {
    return std::nullopt;  // changed meanwhile
  }
  image.Flush();
  return watched.Watched();
}

// Prints what comparing found and returns the status: the same image, a different one, or an
// image file that cannot be one.
int Report(const NamedFile& image_file, const ImageFacts& image, Comparison found,
           bool alignator_given, const std::string& input_path, std::ostream& out) {
  const std::string image_path = image_file.Path();
  if (found.Matches()) {
    out << ImageMatchesMessage(image_path, found.image_size);
    return kExitSuccess;
  }
  if (found.begins_with_header) {
    out << ImageIsBlockFileMessage(image_path);
    return kExitRefused;
  }
  if (found.went_back) {
    out << ImageReadOnceMessage(image_path, input_path);
    return kExitRefused;
  }
  // The size of a longer file is known where it is a file; a device or a pipe is not read on.
  if (!found.file_size && IsFile(image_file.found) &&
      image_file.found.facts.size > found.image_size) {
    found.file_size = image_file.found.facts.size;
  }
  // Only the fill up to an address an alignator's header can hold.
  constexpr std::uint64_t kAddresses = std::uint64_t{1} << 24;
  const bool longer = !found.file_size || *found.file_size > found.image_size;
  const bool alignator_fill_after =
      !alignator_given && longer && found.differing_bytes == 0 && found.byte_after == kFillByte &&
      static_cast<std::uint64_t>(image.base_address) + found.file_size.value_or(0) <= kAddresses;
  out << ImageDiffersMessage(image_path, image.base_address, found, alignator_fill_after);
  return kExitDiffers;
}

}  // namespace

// The image file is only read: a device or a pipe no further than the image's end and a byte.
int VerifyImage(FileSystem& files, const NamedFile& image_file, const NamedFile& input,
                const std::optional<GivenName>& alignator, std::ostream& out, std::ostream& err) {
  const OnLongWait notice = NoticesTo(err);
  std::unique_ptr<InputStream> file =
      OpenWhenReleased(files, *image_file.name.folder, image_file.name.leaf, notice, nullptr);
  std::unique_ptr<InputStream> blocks =
      OpenWhenReleased(files, *input.name.folder, input.name.leaf, notice, nullptr);
  auto comparing = std::make_unique<ComparingFile>(*file, IsFile(image_file.found));
  ComparingFile& compared = *comparing;
  ImageStream image(std::move(comparing), image_file.Path());
  const std::variant<ImageFacts, Refusal> converted =
      Convert(files, *blocks, image, alignator, notice);
  if (const auto* refused = std::get_if<Refusal>(&converted)) {
    out << RefusalMessage(*refused);
    return kExitRefused;
  }
  const auto& facts = std::get<ImageFacts>(converted);
  if (facts.alignator_below_end) {
    err << AlignatorBelowEndNotice(alignator->folder->PathOf(alignator->leaf));
  }
  image.Flush();
  Comparison found = compared.Finish();
  file->Close();
  if (found.first && !found.first->expected && !found.went_back) {
    found.first->expected = ImageByteAt(files, input, alignator, found.first->offset, notice);
  }
  return Report(image_file, facts, found, alignator.has_value(), input.Path(), out);
}

}  // namespace kv2pelmo
