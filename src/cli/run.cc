// The run sequence and every message it prints.
#include "cli/run.h"

#include <algorithm>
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
                                              const std::optional<std::string>& alignator_path,
                                              const OnLongWait& notice) {
  if (!alignator_path) return std::nullopt;
  std::unique_ptr<InputStream> alignator = OpenWhenReleased(files, *alignator_path, notice);
  const ReadResult header = ReadFirstHeader(*alignator);
  alignator->Close();
  return header;
}

}  // namespace

// Places the blocks, then reads the alignator's first header and aligns to
// it: the alignator is read only once every block has passed.
std::variant<ImageFacts, Refusal> Convert(FileSystem& files, InputStream& input, ImageStream& image,
                                          const std::optional<std::string>& alignator_path,
                                          const OnLongWait& notice, BlockMap* map) {
  Conversion conversion(input, image);
  if (std::optional<Refusal> refusal = conversion.PlaceBlocksAndRound(map)) return *refusal;
  return conversion.AlignAndRelease(ReadAlignatorHeader(files, alignator_path, notice));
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
std::optional<std::string> PathRefusal(FileSystem& files, const std::string& path, Argument which,
                                       Lookup* lookup = nullptr) {
  using Type = FileFacts::Type;
  const Lookup found = files.Look(path, true);
  if (lookup != nullptr) *lookup = found;
  if (found.Found() &&
      (found.facts.type == Type::kDevice || found.facts.type == Type::kReservedName)) {
    return DeviceMessage(which, found.facts.type == Type::kReservedName);
  }
  if (!MayExist(found)) return MissingMessage(which);
  return std::nullopt;
}

// An output name too long for its file system would fail only at the very end.
bool NameFits(FileSystem& files, const std::string& output) {
  const std::string directory = DirectoryOf(output);
  return files.NameFits(directory, output.substr(directory.size()));
}

// Returns the finished image and its name, or nothing after printing why it
// was refused. A swapped pair is no refusal, but it is said.
std::optional<std::pair<ImageFacts, std::string>> OutputNameOrRefusal(
    FileSystem& files, const std::string& input_path,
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
  if (!NameFits(files, name)) {  // only a PPM tag is longer than checked at first
    out << NameTooLongMessage();
    return std::nullopt;
  }
  return std::pair(image, std::move(name));
}

// Converts and names the image; nothing is left open when it returns or
// throws. The image stays held until it has its final name.
int ConvertAndHandOver(FileSystem& files, const std::string& input_path,
                       const std::optional<std::string>& alignator_path, std::ostream& out,
                       std::ostream& err) {
  const OnLongWait notice = NoticesTo(err);
  std::unique_ptr<InputStream> input = OpenWhenReleased(files, input_path, notice);
  std::unique_ptr<TemporaryImage> image =
      TemporaryImage::Create(files, kTemporaryImageName, {input_path, alignator_path}, notice);
  const std::variant<ImageFacts, Refusal> converted =
      Convert(files, *input, image->Stream(), alignator_path, notice);
  const auto finished = OutputNameOrRefusal(files, input_path, alignator_path, converted, out, err);
  if (!finished) return kExitRefused;
  OutputNamer(out).HandOver(*image, finished->second);
  return kExitSuccess;
}

// Reads and checks as a conversion does, into an image that keeps nothing.
int DescribeImage(FileSystem& files, const std::string& input_path,
                  const std::optional<std::string>& alignator_path, std::ostream& out,
                  std::ostream& err) {
  const OnLongWait notice = NoticesTo(err);
  std::unique_ptr<InputStream> input = OpenWhenReleased(files, input_path, notice);
  ImageStream image(std::make_unique<DiscardingFile>(), kTemporaryImageName);
  BlockMap map;
  const std::variant<ImageFacts, Refusal> converted =
      Convert(files, *input, image, alignator_path, notice, &map);
  const auto finished = OutputNameOrRefusal(files, input_path, alignator_path, converted, out, err);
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

  Lookup image_file, input;
  std::optional<std::string> refusal;
  if (verify) refusal = PathRefusal(files, paths[0], Argument::kImage, &image_file);
  if (!refusal) refusal = PathRefusal(files, input_path, Argument::kInput, &input);
  if (!refusal && alignator_path) {
    refusal = PathRefusal(files, *alignator_path, Argument::kAlignator);
  }
  if (refusal) {
    out << *refusal;
    return kExitRefused;
  }
  if (verify) {
    return VerifyImage(files, {paths[0], image_file}, {input_path, input}, alignator_path, out,
                       err);
  }
  // The shortest name a conversion could give: an MCU image's.
  if (!NameFits(files, OutputNamer::MakeOutputName(input_path, 0, ImageKind::kMcu, 0))) {
    out << NameTooLongMessage();
    return kExitRefused;
  }
  if (line.mode == CommandLine::Mode::kInfo) {
    return DescribeImage(files, input_path, alignator_path, out, err);
  }
  return ConvertAndHandOver(files, input_path, alignator_path, out, err);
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
