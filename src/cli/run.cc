// The run sequence: options, checks, conversion, --info and the hand-over.
#include "cli/run.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <ostream>

#include "blockfile/block_reader.h"
#include "cli/format.h"
#include "cli/messages.h"
#include "cli/output_namer.h"
#include "cli/run_steps.h"
#include "cli/verify.h"
#include "handover/file_system.h"
#include "handover/temporary_image.h"
#include "handover/waiting.h"
#include "image/image_writer.h"
#include "io/memory_file.h"

namespace kv2pelmo {
namespace {

std::optional<ReadResult> ReadAlignatorHeader(FileSystem& files,
                                              const std::optional<GivenName>& alignator_name,
                                              const OnLongWait& notice) {
  if (!alignator_name) return std::nullopt;
  std::unique_ptr<InputStream> alignator =
      OpenWhenReleased(files, *alignator_name->folder, alignator_name->leaf, notice, nullptr);
  const ReadResult header = ReadFirstHeader(*alignator);
  alignator->Close();
  return header;
}

}  // namespace

// Places the blocks, then reads the alignator's first header and aligns to
// it: the alignator is read only once every block has passed.
std::variant<ImageFacts, Refusal> Convert(FileSystem& files, InputStream& input, ImageStream& image,
                                          const std::optional<GivenName>& alignator,
                                          const OnLongWait& notice, BlockMap* map) {
  Conversion conversion(input, image);
  if (std::optional<Refusal> refusal = conversion.PlaceBlocksAndRound(map)) return *refusal;
  return conversion.AlignAndRelease(ReadAlignatorHeader(files, alignator, notice));
}

// Waits are told on standard error, so that the output of a run that waited
// stays the same.
OnLongWait NoticesTo(std::ostream& err) {
  return [&err](const std::string& path) { err << WaitNotice(path) << std::flush; };
}

namespace {

// A name that is missing is refused before anything is opened; so is a device, which Windows
// reads as no file (a name such as NUL or COM1, or a path that leads to one). What the lookup
// found goes to lookup, where asked.
std::optional<std::string> PathRefusal(const GivenName& name, Argument which,
                                       Lookup* lookup = nullptr) {
  using Type = FileFacts::Type;
  const Lookup found = name.folder->Look(name.leaf, true);
  if (lookup != nullptr) *lookup = found;
  if (found.Found() &&
      (found.facts.type == Type::kDevice || found.facts.type == Type::kReservedName)) {
    return DeviceMessage(which, found.facts.type == Type::kReservedName);
  }
  if (!MayExist(found)) return MissingMessage(which);
  return std::nullopt;
}

// Returns the finished image and its name, or nothing after printing why it
// was refused. A swapped pair is no refusal, but it is said.
std::optional<std::pair<ImageFacts, std::string>> OutputNameOrRefusal(
    RunFolders& folders, const std::string& input_path,
    const std::optional<std::string>& alignator_path,
    const std::variant<ImageFacts, Refusal>& converted, std::ostream& out, std::ostream& err) {
  if (const auto* refusal = std::get_if<Refusal>(&converted)) {
    out << RefusalMessage(*refusal);
    return std::nullopt;
  }
  const auto& image = std::get<ImageFacts>(converted);
  if (image.alignator_below_end) err << AlignatorBelowEndNotice(*alignator_path);
  std::string name =
      OutputNamer::MakeOutputName(input_path, image.base_address, image.kind, image.variant_letter);
  // An output name too long for its file system would fail only at the very end; only a PPM
  // tag is longer than checked at first.
  if (const GivenName output = folders.Of(name); !output.folder->Fits(output.leaf)) {
    out << NameTooLongMessage();
    return std::nullopt;
  }
  return std::pair(image, std::move(name));
}

// Converts and names the image; nothing is left open when it returns or
// throws. The image stays held until it has its final name.
int ConvertAndHandOver(FileSystem& files, RunFolders& folders, const std::string& input_path,
                       const std::optional<std::string>& alignator_path, std::ostream& out,
                       std::ostream& err) {
  const OnLongWait notice = NoticesTo(err);
  ProtectedFiles protect{folders.Of(input_path), {}, std::nullopt, {}};
  if (alignator_path) protect.alignator = folders.Of(*alignator_path);
  Folder& here = *folders.Of(kTemporaryImageName).folder;
  std::unique_ptr<InputStream> input = OpenWhenReleased(
      files, *protect.input.folder, protect.input.leaf, notice, &protect.input_opened);
  protect.streams = files.StandardStreams();
  std::unique_ptr<TemporaryImage> image =
      TemporaryImage::Create(files, here, kTemporaryImageName, *protect.input.folder, protect,
                             notice);
  const std::variant<ImageFacts, Refusal> converted =
      Convert(files, *input, image->Stream(), protect.alignator, notice);
  const auto finished =
      OutputNameOrRefusal(folders, input_path, alignator_path, converted, out, err);
  if (!finished) return kExitRefused;
  const GivenName output = folders.Of(finished->second);
  OutputNamer(out).HandOver(*image, *output.folder, output.leaf);
  return kExitSuccess;
}

// Reads and checks as a conversion does, into an image that keeps nothing.
int DescribeImage(FileSystem& files, RunFolders& folders, const std::string& input_path,
                  const std::optional<std::string>& alignator_path, std::ostream& out,
                  std::ostream& err) {
  const OnLongWait notice = NoticesTo(err);
  const GivenName input_name = folders.Of(input_path);
  std::unique_ptr<InputStream> input =
      OpenWhenReleased(files, *input_name.folder, input_name.leaf, notice, nullptr);
  ImageStream image(std::make_unique<DiscardingFile>(), kTemporaryImageName);
  BlockMap map;
  std::optional<GivenName> alignator;
  if (alignator_path) alignator = folders.Of(*alignator_path);
  const std::variant<ImageFacts, Refusal> converted =
      Convert(files, *input, image, alignator, notice, &map);
  const auto finished =
      OutputNameOrRefusal(folders, input_path, alignator_path, converted, out, err);
  if (!finished) return kExitRefused;
  PrintImageDescription(finished->first, finished->second, map, image.Size(), out);
  return kExitSuccess;
}

}  // namespace

bool WaitBeforeClosing(const ConsoleFacts& facts) {
  return facts.processes == 1 && facts.input_is_console && facts.output_is_console;
}

namespace {

// What the command line asks for, once --help and --version are answered.
struct CommandLine {
  enum class Mode { kConvert, kInfo, kVerify };
  Mode mode = Mode::kConvert;
  std::vector<std::string> paths;

  // The files each mode takes: one or two block files, after the image file for --verify.
  bool Valid() const {
    const std::size_t least = mode == Mode::kVerify ? 2 : 1;
    return paths.size() >= least && paths.size() <= least + 1;
  }
};

// A "--" first, or right after --info or --verify, ends the options, as
// command-line programs take it, so that a file named "--info" can be given.
// Anywhere else it is a file name, as it always was.
CommandLine ReadCommandLine(const std::vector<std::string>& args) {
  using Mode = CommandLine::Mode;
  auto next = args.begin();
  Mode mode = Mode::kConvert;
  if (next != args.end() && (*next == "--info" || *next == "--verify")) {
    mode = *next == "--info" ? Mode::kInfo : Mode::kVerify;
    ++next;
  }
  if (next != args.end() && *next == "--") ++next;
  return {mode, std::vector<std::string>(next, args.end())};
}

// --help, -h or --version anywhere before a "--" is answered as if alone, as most command-line
// programs do; so is "/?" where it asks a console program for help (Windows). Returns the status,
// nothing when none was asked for.
std::optional<int> AnswerHelpOrVersion(const std::vector<std::string>& args, std::ostream& out) {
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--version") {
      out << kVersionLine;
      return kExitSuccess;
    }
    if (arg == "--help" || arg == "-h" || (arg == "/?" && SlashQuestionAsksForHelp())) {
      out << kBanner << kHelpUsage << kOptions;
      return kExitSuccess;
    }
  }
  return std::nullopt;
}

int RunUnguarded(const std::vector<std::string>& args, FileSystem& files, std::ostream& out,
                 std::ostream& err) {
  if (const std::optional<int> answered = AnswerHelpOrVersion(args, out)) return *answered;
  out << kBanner;
  const CommandLine line = ReadCommandLine(args);
  if (!line.Valid()) {
    out << kUsage;
    return kExitRefused;
  }
  // The block files follow the image file of --verify.
  const std::vector<std::string>& paths = line.paths;
  const bool verify = line.mode == CommandLine::Mode::kVerify;
  const std::size_t blocks = verify ? 1 : 0;
  const std::string& input_path = paths[blocks];
  std::optional<std::string> alignator_path;
  if (paths.size() == blocks + 2) alignator_path = paths[blocks + 1];

  RunFolders folders(files);
  NamedFile image_file{verify ? folders.Of(paths[0]) : GivenName{}, {}};
  NamedFile input{folders.Of(input_path), {}};
  std::optional<std::string> refusal;
  if (verify) refusal = PathRefusal(image_file.name, Argument::kImage, &image_file.found);
  if (!refusal) refusal = PathRefusal(input.name, Argument::kInput, &input.found);
  if (!refusal && alignator_path) {
    refusal = PathRefusal(folders.Of(*alignator_path), Argument::kAlignator);
  }
  if (refusal) {
    out << *refusal;
    return kExitRefused;
  }
  if (verify) {
    std::optional<GivenName> alignator;
    if (alignator_path) alignator = folders.Of(*alignator_path);
    return VerifyImage(files, image_file, input, alignator, out, err);
  }
  // The shortest name a conversion could give: an MCU image's.
  const GivenName shortest =
      folders.Of(OutputNamer::MakeOutputName(input_path, 0, ImageKind::kMcu, 0));
  if (!shortest.folder->Fits(shortest.leaf)) {
    out << NameTooLongMessage();
    return kExitRefused;
  }
  if (line.mode == CommandLine::Mode::kInfo) {
    return DescribeImage(files, folders, input_path, alignator_path, out, err);
  }
  return ConvertAndHandOver(files, folders, input_path, alignator_path, out, err);
}

}  // namespace

int RefuseLossyArgument(std::size_t index, std::ostream& out) {
  out << kBanner << LossyArgumentMessage(index);
  return kExitRefused;
}

int Run(const std::vector<std::string>& args, FileSystem& files, std::ostream& out,
        std::ostream& err) {
  try {
    return RunUnguarded(args, files, out, err);
  } catch (const NamingError& error) {
    out << FileErrorMessage(error);
  } catch (const RecordCutShort& error) {
    out << FileErrorMessage(error);
  } catch (const FileError& error) {
    out << FileErrorMessage(error);
  } catch (const std::bad_alloc&) {
    out << kOutOfMemoryMessage;
  } catch (const ReportNotWritten&) {
    // Nothing was named; out is broken, which the caller sees.
  }
  return kExitFileError;
}

}  // namespace kv2pelmo
