// The program's texts for refusals and failures, and names made safe to print.
#ifndef KV2PELMO_CLI_MESSAGES_H_
#define KV2PELMO_CLI_MESSAGES_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "blockfile/block_reader.h"
#include "handover/naming_error.h"
#include "image/block_map.h"
#include "image/conversion.h"
#include "image/image_comparison.h"
#include "io/file_error.h"

namespace kv2pelmo {

/// The texts a run prints as they stand: the banner, the usage (the short
/// one after a mistake, the long one with the options for --help), the
/// version, and the refusals that need no details.
extern const char* const kBanner;
extern const char* const kUsage;
extern const char* const kHelpUsage;
extern const char* const kOptions;
extern const char* const kVersionLine;
extern const char* const kOutOfMemoryMessage;
/// The notices on standard error when standard output is closed or cannot
/// be written, and the prompt before a window made for the run closes.
extern const char* const kOutputClosedNotice;
extern const char* const kOutputLostNotice;
extern const char* const kPressEnterPrompt;

/// Returns name with every byte below 0x20, and 0x7F, written as \xNN, so
/// that no name can forge a line or send a terminal sequence; other bytes
/// stay as they are.
std::string Printable(const std::string& name);

/// Returns the message for a refusal, for example
/// "Error: Invalid block ID at 0x000000.\n\n".
std::string RefusalMessage(const Refusal& refusal);

/// Returns the message for a failure of the file layer, for example
/// "Error: Stream read error.\n\n"; for a refused name or a file cut short,
/// with a second line that says why.
std::string FileErrorMessage(const FileError& error);
std::string FileErrorMessage(const NamingError& error);
std::string FileErrorMessage(const RecordCutShort& error);

/// Which of the files the command line names a message is about.
enum class Argument { kInput, kAlignator, kImage };

/// Returns the message for a named file that does not exist, or is a folder.
std::string MissingMessage(Argument which);

/// Returns the message for a named file that is a device; reserved_name: a
/// name Windows takes for one whatever its extension.
std::string DeviceMessage(Argument which, bool reserved_name);

/// Returns the message for an argument, at index after the program's name,
/// that is not what the user typed.
std::string LossyArgumentMessage(std::size_t index);

/// Returns the report of the image's name, for example
/// "Output written to: fw_MCU_00200000.fls\n\n".
std::string OutputWrittenMessage(const std::string& output_path);

/// Returns the message for an output name too long for its file system.
std::string NameTooLongMessage();

/// Returns the notice, for standard error, that the run waits for another
/// program to release the file at path.
std::string WaitNotice(const std::string& path);

/// Returns the notice, for standard error, that the alignator begins below
/// the image's end.
std::string AlignatorBelowEndNotice(const std::string& alignator);

/// Returns the line of --verify for an image file that holds the image, all
/// size bytes of it.
std::string ImageMatchesMessage(const std::string& image_path, std::uint64_t size);

/// Returns the report of --verify for an image file that differs from the
/// image, which starts at base_address: where first, with its bytes, how many
/// and in how many units, the sizes where they differ, and whether what
/// follows looks like an alignator's fill.
std::string ImageDiffersMessage(const std::string& image_path, std::int32_t base_address,
                                const Comparison& found, bool alignator_fill_after);

/// Returns the refusal of an image file that begins with a block header:
/// the image was probably left out.
std::string ImageIsBlockFileMessage(const std::string& image_path);

/// Returns the refusal of an image file that can be read only once, where
/// the blocks of input_path go back to bytes already read.
std::string ImageReadOnceMessage(const std::string& image_path, const std::string& input_path);

/// Prints what --info tells of an image, a line each; the ranges as map
/// finds them, however many there are.
void PrintImageDescription(const ImageFacts& image, const std::string& output_name, BlockMap& map,
                           std::uint64_t image_size, std::ostream& out);

}  // namespace kv2pelmo

#endif  // KV2PELMO_CLI_MESSAGES_H_
