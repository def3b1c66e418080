// The program's texts for refusals and failures.
#include "cli/messages.h"

#include <algorithm>

#include "cli/format.h"
#include "cli/output_namer.h"
#include "cli/version.h"

namespace kv2pelmo {

// String-literal concatenation puts the version macro into the text at compile time, so
// KV2PELMO_VERSION must expand to a string literal; the two newlines leave a blank line after the
// banner.
const char* const kBanner = "Kovrel to Pelmo Converter " KV2PELMO_VERSION " by Quelm\n\n";
// The short usage: only the two conversion forms, without the option forms and the second example
// that kHelpUsage adds. Both end in a blank line.
const char* const kUsage =
    "Usage:   kv2pelmo <kv_mcu_file> [<kv_ppm_file>]\n"
    "         kv2pelmo <kv_ppm_file>\n\n"
    "Example: kv2pelmo npm5nx03.480 npm5nx03.48g\n\n";
const char* const kHelpUsage =
    "Usage:   kv2pelmo <kv_mcu_file> [<kv_ppm_file>]\n"
    "         kv2pelmo <kv_ppm_file>\n"
    "         kv2pelmo --info <kv_file> [<kv_ppm_file>]\n"
    "         kv2pelmo --verify <image_file> <kv_file> [<kv_ppm_file>]\n"
    "         kv2pelmo --help | -h | --version\n\n"
    "Example: kv2pelmo npm5nx03.480 npm5nx03.48g\n"
    "         kv2pelmo --verify npm5nx03_MCU_00200000.fls npm5nx03.480 npm5nx03.48g\n\n";
// It states the argument rules only as text: nothing in this file enforces where --info, --verify
// and -- may stand, or what exit status is used.
const char* const kOptions =
    "Options (--info and --verify first on the command line):\n"
    "  --info <kv_file> [<kv_ppm_file>]  check and describe a block file; writes nothing\n"
    "  --verify <image_file> <kv_file> [<kv_ppm_file>]\n"
    "                                    check that the image file is, byte for byte, the\n"
    "                                    image of the block files; writes nothing; exit\n"
    "                                    status 3 where it is not\n"
    "  --help, -h                        show this text, wherever it is given before --\n"
    "  --version                         show the version, wherever it is given before --\n"
    "  --                                first, or after --info or --verify: the rest are\n"
    "                                    file names\n"
    "A file whose name starts with '-' is given after --, or as ./-name.\n\n";

const char* const kVersionLine = "kv2pelmo " KV2PELMO_VERSION "\n";
const char* const kOutOfMemoryMessage = "Error: Out of memory.\n\n";
// main writes this to standard error when PrepareProcess fails, before anything runs, and then
// ends with kExitFileError.
const char* const kOutputClosedNotice = "kv2pelmo: standard output is closed; nothing was done\n";
// main writes this to standard error when flushing standard output fails after the run; it then
// ends with kExitFileError, whatever status the run had.
const char* const kOutputLostNotice =
    "kv2pelmo: the messages could not be written to standard output\n";
const char* const kPressEnterPrompt = "Press Enter to close this window.";

// Each control byte below 0x20, and DEL, becomes an uppercase \xNN escape; every other byte is
// copied, so bytes of 0x80 and above pass through unchanged. For example, "a\nb" becomes "a\x0Ab".
std::string Printable(const std::string& name) {
  std::string shown;
  for (const char c : name) {
    // The cast to unsigned char matters where char is signed: without it, a byte such as 0xC3
    // would be negative and would be escaped as if it were a control byte.
    const auto byte = static_cast<unsigned char>(c);
    shown += byte < 0x20 || byte == 0x7F ? Format("\\x%02X", byte) : std::string(1, c);
  }
  return shown;
}

// The ID, below-start, no-blocks and no-data kinds each return their own text inside the switch.
// The three checksum kinds break out of it and share the two-line message at the end.
std::string RefusalMessage(const Refusal& refusal) {
  using Kind = Refusal::Kind;
  const auto offset = static_cast<unsigned long long>(refusal.offset);
  // Only the alignator's ID and header-checksum failures add " in alignator file". The other kinds
  // leave where empty.
  const bool alignator =
      refusal.kind == Kind::kAlignatorBadId || refusal.kind == Kind::kAlignatorBadHeaderChecksum;
  const char* where = alignator ? " in alignator file" : "";
  switch (refusal.kind) {
    case Kind::kBadId:
    case Kind::kAlignatorBadId:
      // %06llX pads the offset to at least six hex digits. For example, offset 0x12 prints as
      // 0x000012.
      return Format("Error: Invalid block ID%s at 0x%06llX.\n\n", where, offset);
    case Kind::kBelowImageStart:
      return Format(
          "Error: Block address below image start at 0x%06llX,\n"
          "       address = 0x%06X, image start = 0x%06X.\n\n",
          offset, static_cast<unsigned>(refusal.address),
          static_cast<unsigned>(refusal.base_address));
    case Kind::kNoBlocks:
      return "Error: Input file holds no blocks.\n\n";
    case Kind::kNoData:
      return "Error: Input file holds no data: every record in it is empty.\n\n";
    case Kind::kBadHeaderChecksum:
    case Kind::kBadDataChecksum:
    case Kind::kAlignatorBadHeaderChecksum:
      break;
  }
  // kBadDataChecksum is called a flash block checksum, and both header kinds a block header
  // checksum. For example, a header at 0x000012 that computes 0x3C but stores 0x3D reads "Invalid
  // block header checksum at 0x000012, calculated = 0x3C, read = 0x3D."
  return Format(
      "Error: Invalid %s checksum%s at 0x%06llX,\n"
      "       calculated = 0x%02X, read = 0x%02X.\n\n",
      refusal.kind == Kind::kBadDataChecksum ? "flash block" : "block header", where, offset,
      refusal.calculated, refusal.stored);
}

namespace {

// The message's first line, which says what failed.
std::string FirstLine(const FileError& error) {
  // shown is kept in a named local so that path, its c_str, stays valid for every Format below.
  const std::string shown = Printable(error.path());
  const char* path = shown.c_str();
  // The read and write lines name no file: the reason line that FileErrorMessage appends names it.
  switch (error.kind()) {
    case FileError::Kind::kOpen:
      return Format("Error: Cannot open file %s.\n", path);
    case FileError::Kind::kCreate:
      return Format("Error: Cannot create file %s.\n", path);
    case FileError::Kind::kRead:
      return "Error: Stream read error.\n";
    case FileError::Kind::kWrite:
      return "Error: Stream write error.\n";
    case FileError::Kind::kRename:
      return Format("Error: Cannot rename %s to %s.\n", path, Printable(error.target()).c_str());
  }
  // This is reached only for a kind value outside the cases above.
  return std::string();
}

// The lines for a name that is, or may be, a standard stream of the run, as each step checks it:
// tempdct3.tmp is never written when it is one of the three, the standard input included, from
// which the run may read it; the image is named over the standard input, which is only read, and
// over a stream the system tells nothing of, but never over the output or the error.
std::string StandardStreamLine(NamingError::Cause cause, bool rename, const char* name) {
  // Two causes times rename-or-not give four texts. The rename texts protect only the output and
  // the error, because the image may be named over the standard input.
  if (cause == NamingError::Cause::kIsStandardStream) {
    return rename ? Format(
                        "       %s is the standard output or error of this run: naming\n"
                        "       the image over it would lose what is written there.\n",
                        name)
                  : Format(
                        "       %s is the standard input, output or error of this run:\n"
                        "       writing over it would lose what is read or written there.\n",
                        name);
  }
  // This branch is the kMaybeProtected cause: the system could not tell whether name is one of the
  // protected files.
  return rename ? Format(
                      "       Nothing tells whether %s is the input or the alignator,\n"
                      "       which are never written over.\n",
                      name)
                : Format(
                      "       Nothing tells whether %s is the input, the alignator or the\n"
                      "       standard input, output or error, which are never written over.\n",
                      name);
}

// The continuation lines that say why the naming refused.
std::string CauseLine(const NamingError& error) {
  using Cause = NamingError::Cause;
  // For a rename, the name in the cause line is the target, the new name; otherwise it is the
  // path.
  const bool rename = error.kind() == FileError::Kind::kRename;
  const std::string shown = Printable(rename ? error.target() : error.path());
  const char* name = shown.c_str();
  // kMaybeProtected and kIsStandardStream both go to StandardStreamLine, which tells them apart by
  // the cause it is passed.
  switch (error.cause()) {
    case Cause::kNotRemovable:
      return "       A leftover of an earlier run is in the way, and this directory\n"
             "       does not let you remove it.\n";
    case Cause::kInUseUnknown:
      return "       You may not open it, and it may be in use by another user's run:\n"
             "       try again later, or ask its owner to remove it.\n";
    case Cause::kOwnUnopenable:
      return "       A leftover of yours that you may not open is in the way: once\n"
             "       no run of yours uses it, remove it.\n";
    case Cause::kOtherMachine:
      return "       A run on another machine may be using it. If no run\n"
             "       is going there, remove it and run again.\n";
    case Cause::kKeepsChanging:
      return Format(
          "       %s keeps changing under this run: another program makes,\n"
          "       moves or removes it over and over. Stop it, then run again.\n",
          name);
    case Cause::kMaybeProtected:
      return StandardStreamLine(error.cause(), rename, name);
    case Cause::kIsInput:
      return Format("       %s is the input file, which is never written over.\n", name);
    case Cause::kIsAlignator:
      return Format("       %s is the alignator file, which is never written over.\n", name);
    case Cause::kIsStandardStream:
      return StandardStreamLine(error.cause(), rename, name);
    case Cause::kOthersLeftover:
      return "       Another user's leftover that you may not open is in the way;\n"
             "       its owner can remove it.\n";
  }
  // This is reached only for a cause value outside the cases above.
  return std::string();
}

// Where a file lies, as a reason line names it.
std::string FolderOf(const std::string& path) {
  const std::string folder = DirectoryOf(path);
  // An empty folder part reads as the current directory. Otherwise the folder name is made
  // printable and prefixed with "the folder ".
  return folder.empty() ? "the current directory" : "the folder " + Printable(folder);
}

// The same, to begin a sentence with.
std::string StartingWith(std::string text) {
  // Only an ASCII a to z first letter is raised. "the current directory" becomes "The current
  // directory"; any other first byte is left as it is.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  }
  return text;
}

// What to do once space is freed: after a write, the temporary image keeps
// what was written, as it must, and takes the space until it is removed.
std::string AfterFreeing(const FileError& error) {
  // Only a failed write of kTemporaryImageName gets the advice to remove that file first. Every
  // other failure from the kFull case gets just the advice to free space.
  return error.kind() == FileError::Kind::kWrite && error.path() == kTemporaryImageName
             ? "remove " + Printable(error.path()) +
                   ", which keeps what was written, and free\n"
                   "       space there, then run again.\n"
             : "free space there, then run again.\n";
}

// The continuation lines that say why the file layer failed, where the
// system or the program knows: of the new name, for a rename.
std::string ReasonLine(const FileError& error) {
  using Reason = FailureReason;
  const FileError::Kind kind = error.kind();
  // For a rename, the reason concerns the new name, so name and folder below are both derived from
  // target.
  const std::string& path = kind == FileError::Kind::kRename ? error.target() : error.path();
  const std::string shown = Printable(path);
  const char* name = shown.c_str();
  // here holds when the path has no folder part. The folder-denied and read-only cases then name
  // the current directory instead of a folder.
  const bool here = DirectoryOf(path).empty();
  const std::string folder = FolderOf(path);
  // kNone and kEndOfFile add no line. kOther breaks out of the switch to the system's own text.
  switch (error.reason()) {
    case Reason::kNone:
    case Reason::kEndOfFile:
      return std::string();
    case Reason::kHeld:
      return Format("       Another program has %s open: close it there, then run again.\n", name);
    case Reason::kDenied:
      // The wording follows the kind: open and read failures say read, write failures say write,
      // and create and rename failures say replace.
      if (kind == FileError::Kind::kOpen || kind == FileError::Kind::kRead) {
        return Format("       You may not read %s: check its permissions.\n", name);
      }
      if (kind == FileError::Kind::kWrite) {
        return Format("       You may not write %s: check its permissions.\n", name);
      }
      return Format(
          "       You may not replace %s: check its permissions and its\n"
          "       folder's, and that it is not read-only.\n",
          name);
    case Reason::kFolderDenied:
      if (here) {
        return "       You may not write in the current directory: change to a folder of\n"
               "       your own (your home folder, say) and run again there.\n";
      }
      return Format(
          "       You may not write in %s (or enter a folder above it):\n"
          "       copy the input to a folder of your own and convert it there.\n",
          folder.c_str());
    case Reason::kReadOnly:
      if (here) {
        return "       The current directory is on a read-only medium: run again from a\n"
               "       folder on a medium you may write.\n";
      }
      return Format(
          "       %s is on a read-only medium: convert a copy of the\n"
          "       input on a medium you may write.\n",
          StartingWith(folder).c_str());
    case Reason::kFull:
      // AfterFreeing's text already ends in a newline, so this format adds none after it.
      return Format("       The volume of %s is full, or your quota there is:\n       %s",
                    folder.c_str(), AfterFreeing(error).c_str());
    case Reason::kTooLarge:
      return Format(
          "       %s would grow past the largest file allowed\n"
          "       (a limit such as ulimit -f, or FAT's 4 GiB): raise it, or convert elsewhere.\n",
          name);
    case Reason::kInTheWay:
      return Format(
          "       A folder, a link or another thing that is no file has the name\n"
          "       %s: move it away, then run again.\n",
          name);
    case Reason::kNameTooLong:
      // A create failure for a name that is too long is put down to the current directory's path,
      // not to name.
      if (kind == FileError::Kind::kCreate) {
        return "       The path of the current directory is too long: run again from a\n"
               "       folder with a shorter path.\n";
      }
      return Format(
          "       The name or the path %s is too long: give the input\n"
          "       a shorter name, or move it to a folder with a shorter path.\n",
          name);
    case Reason::kGone:
      return Format(
          "       The medium of %s went away, or its driver stopped:\n"
          "       connect or mount it again, then run again.\n",
          name);
    case Reason::kDeviceError:
      return Format(
          "       The device reported an input/output error on %s:\n"
          "       the medium may be failing. Check it, or use another, then run again.\n",
          name);
    case Reason::kSizeDiffers:
      return Format(
          "       %s came out another size than was written: its file\n"
          "       system lost bytes. Nothing was named: use another medium, or check it.\n",
          name);
    case Reason::kReplaced:
      // This uses error.path(), the run's own image, even for a rename, because it is that file
      // that changed, not the target.
      return Format(
          "       %s is no longer this run's image: another program moved,\n"
          "       replaced or changed it. Nothing was named; run again.\n",
          Printable(error.path()).c_str());
    case Reason::kNameUnclear:
      return Format(
          "       Nothing tells which file %s is on its file system: names that\n"
          "       differ only in case or accents, or a folder that cannot be read or\n"
          "       was unmounted, hide it. Rename them apart, or convert elsewhere.\n",
          name);
    case Reason::kExists:
      return "       No free name was found for the copy beside it: run again.\n";
    case Reason::kMissing:
      // For a rename, the missing thing is told of the target's folder, capitalised. For other
      // kinds, it is the file itself.
      return kind == FileError::Kind::kRename
                 ? Format("       %s does not exist, or no longer does.\n",
                          StartingWith(folder).c_str())
                 : Format("       %s no longer exists: it was moved or removed meanwhile.\n", name);
    case Reason::kOther:
      break;
  }
  // The system's text goes through Printable, as it may hold control bytes.
  return Format("       The system said: %s.\n", Printable(error.why().system_text).c_str());
}

}  // namespace

std::string FileErrorMessage(const FileError& error) {
  // FirstLine says what failed and ReasonLine says why. The extra newline leaves a blank line
  // after the message.
  return FirstLine(error) + ReasonLine(error) + "\n";
}

// A naming refusal gets a cause line instead of a reason line. The first line is the same.
std::string FileErrorMessage(const NamingError& error) {
  return FirstLine(error) + CauseLine(error) + "\n";
}

// No ReasonLine is added here: the cut-short line takes its place and ends the message with its
// own blank line. The offset is that of the record's first header byte.
std::string FileErrorMessage(const RecordCutShort& error) {
  return FirstLine(error) +
         Format("       %s ends inside the record at 0x%06llX: it is cut short.\n\n",
                Printable(error.path()).c_str(),
                static_cast<unsigned long long>(error.record_offset()));
}

namespace {

// Any value other than the input or the alignator is called the image.
const char* Named(Argument which) {
  return which == Argument::kInput       ? "Input"
         : which == Argument::kAlignator ? "Alignator"
                                         : "Image";
}

}  // namespace

std::string MissingMessage(Argument which) {
  return Format("Error: %s file does not exist.\n\n", Named(which));
}

// reserved_name chooses the device-name advice. Otherwise the request is for an image file or, for
// the input and the alignator alike, a block file.
std::string DeviceMessage(Argument which, bool reserved_name) {
  return Format("Error: %s file is a device, not a file.\n", Named(which)) +
         (reserved_name ? "       Windows takes names such as NUL, CON, AUX and COM1 for devices,\n"
                          "       whatever their extension: rename the file.\n\n"
                        : Format("       Give the name of %s file.\n\n",
                                 which == Argument::kImage ? "an image" : "a block"));
}

std::string LossyArgumentMessage(std::size_t index) {
  // index counts from 0, and the message counts from 1. The cast to unsigned matches %u.
  return Format("Error: Argument %u holds characters that this Windows code page\n",
                static_cast<unsigned>(index + 1)) +
         "       cannot hold, so it would reach another name. Rename the file, or run\n"
         "       on Windows 10 version 1903 or later, where every name can be given.\n\n";
}

std::string OutputWrittenMessage(const std::string& output_path) {
  return Format("Output written to: %s\n\n", Printable(output_path).c_str());
}

std::string NameTooLongMessage() {
  return "Error: Output name too long for its file system.\n"
         "       Give the input file a shorter name.\n\n";
}

std::string WaitNotice(const std::string& path) {
  return "kv2pelmo: waiting for another program to release " + Printable(path) + "\n";
}

std::string AlignatorBelowEndNotice(const std::string& alignator) {
  return "kv2pelmo: " + Printable(alignator) +
         " begins below the end of the image, so nothing was added; the MCU file goes first, "
         "then its PPM file\n";
}

std::string ImageMatchesMessage(const std::string& image_path, std::uint64_t size) {
  return Format("Image matches: %s, %llu bytes compared.\n\n", Printable(image_path).c_str(),
                static_cast<unsigned long long>(size));
}

namespace {

// Returns "1 byte" or "2 bytes", say.
std::string Counted(std::uint64_t count, const char* thing) {
  // Only a count of exactly 1 goes without the "s": 0 gives "0 bytes".
  return Format("%llu %s%s", static_cast<unsigned long long>(count), thing, count == 1 ? "" : "s");
}

// The lines on the first difference, how many there are and where.
std::string DifferenceLines(std::int32_t base_address, const Comparison& found) {
  // The caller must check found.first first; ImageDiffersMessage does so before calling this.
  const Difference& first = *found.first;
  const auto base = static_cast<unsigned long long>(base_address);
  const auto offset = static_cast<unsigned long long>(first.offset);
  // The flash address is the image start plus the offset. For example, base 0x200000 with offset
  // 0x10 prints 0x200010 = 0x200000 + 0x000010.
  std::string lines = Format(
      "       First difference at flash address 0x%06llX (image start 0x%06llX + 0x%06llX),\n",
      base + offset, base, offset);
  // expected is empty when the block file cannot be read again, so only the found byte is shown.
  lines += first.expected
               ? Format("       found = 0x%02X, expected = 0x%02X.\n", first.found, *first.expected)
               : Format(
                     "       found = 0x%02X; the byte expected is known only where the block file\n"
                     "       can be read again: give it as a file, not through a pipe.\n",
                     first.found);
  // The verb agrees with the count: "1 byte differs" but "3 bytes differ".
  return lines + Format("       %s differ%s, in %s of 64 KiB counted from the image's start.\n",
                        Counted(found.differing_bytes, "byte").c_str(),
                        found.differing_bytes == 1 ? "s" : "",
                        Counted(found.differing_units, "unit").c_str());
}

}  // namespace

std::string ImageDiffersMessage(const std::string& image_path, std::int32_t base_address,
                                const Comparison& found, bool alignator_fill_after) {
  std::string message = Format("Error: Image differs: %s is not the image of the block files.\n",
                               Printable(image_path).c_str());
  if (found.first) message += DifferenceLines(base_address, found);
  // The size line appears only when the sizes differ. An empty file_size reads as "more than" the
  // image size.
  if (found.file_size != found.image_size) {
    const auto image = static_cast<unsigned long long>(found.image_size);
    const std::string file = found.file_size
                                 ? Format("%llu", static_cast<unsigned long long>(*found.file_size))
                                 : "more than " + Format("%llu", image);
    message +=
        Format("       The file has %s bytes, the image %llu: the first %llu were compared.\n",
               file.c_str(), image,
               static_cast<unsigned long long>(
                   std::min(found.file_size.value_or(image), found.image_size)));
  }
  // This hint is added after the difference lines, whenever the caller sets alignator_fill_after.
  if (alignator_fill_after) {
    message +=
        "       What follows may be the 0xFF fill an alignator adds: give the PPM\n"
        "       file too, after the MCU file.\n";
  }
  return message + "\n";
}

std::string ImageIsBlockFileMessage(const std::string& image_path) {
  return Format(
      "Error: Image file is a block file, not an image.\n"
      "       %s begins with a record: was the image left out? Give the image\n"
      "       file first, then the block files.\n\n",
      Printable(image_path).c_str());
}

std::string ImageReadOnceMessage(const std::string& image_path, const std::string& input_path) {
  return Format(
      "Error: Image file can be read only once, and the blocks go back.\n"
      "       The records of %s go back to bytes already compared, and %s\n"
      "       cannot be read there again: save it to a file, then verify that file.\n\n",
      Printable(input_path).c_str(), Printable(image_path).c_str());
}

// Prints the facts of the image, a line each; the ranges as they are found,
// however many there are.
void PrintImageDescription(const ImageFacts& image, const std::string& output_name, BlockMap& map,
                           std::uint64_t image_size, std::ostream& out) {
  // The lambda turns each signed value into the unsigned long long that %llX and %llu expect.
  const auto as_unsigned = [](std::int64_t value) {
    return static_cast<unsigned long long>(value);
  };
  // Only a PPM image has a variant letter line.
  out << (image.kind == ImageKind::kPpm
              ? Format("Image kind: PPM\nVariant letter: 0x%02X\n", image.variant_letter)
              : "Image kind: MCU\n");
  out << Format("Base address: 0x%06llX\nRecords: %llu\n", as_unsigned(image.base_address),
                static_cast<unsigned long long>(map.Records()));
  // Each range is half-open, from start up to but not including end. So the printed end is end - 1
  // and the size is end - start: 0x200000 to 0x200100 prints "0x200000 to 0x2000FF, 256 bytes".
  map.ForEachRange([&](std::int64_t start, std::int64_t end) {
    out << Format("Range: 0x%06llX to 0x%06llX, %llu bytes\n", as_unsigned(start),
                  as_unsigned(end - 1), as_unsigned(end - start));
  });
  // The output name goes through Printable like every other name, and the description ends with a
  // blank line.
  out << Format("Image size: %llu bytes\n", as_unsigned(static_cast<std::int64_t>(image_size)))
      << "Output name: " << Printable(output_name) << "\n\n";
}

}  // namespace kv2pelmo
