// The docs show what the program prints: the README's examples, and every message, checked by
// real runs or by the program's own wording.
#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "cli/messages.h"
#include "e2e_fixture.h"

namespace kv2pelmo::test {
namespace {

using Kind = FileError::Kind;
using Reason = FailureReason;
using Cause = NamingError::Cause;

std::string Source(const std::string& path) {
  std::ifstream in(std::string(KV2PELMO_SOURCE_DIR) + "/" + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns the text of every fenced block between the headings from and to.
std::vector<std::string> Blocks(const std::string& text, const std::string& from = "# ",
                                const std::string& to = "\n## More") {
  std::vector<std::string> blocks;
  const std::size_t end = text.find(to);
  for (std::size_t at = text.find("```\n", text.find(from)); at < end;) {
    const std::size_t close = text.find("\n```", at + 4);
    blocks.push_back(text.substr(at + 4, close - at - 3));
    at = text.find("```\n", close + 4);
  }
  return blocks;
}

// Returns the plain-text guide's messages from the heading from on: each
// "Error:" line (indented up to two spaces) and the lines seven spaces
// further in that go on with it.
std::string GuideMessages(const std::string& text, const std::string& from) {
  std::istringstream lines(text.substr(text.find(from)));
  std::string shown;
  std::optional<std::string> indent;  // of the message being read
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find_first_not_of(' ');
    if (at <= 2 && line.compare(at, 7, "Error: ") == 0) {
      indent = line.substr(0, at);
    } else if (!indent || line.rfind(*indent + "       ", 0) != 0 ||
               line[indent->size() + 7] == ' ') {
      indent.reset();
    }
    if (indent) shown += line.substr(indent->size()) + "\n";
  }
  return shown;
}

// Erases from shown each of printed that stands there as whole lines, the
// longest first (a first line alone begins longer messages); returns those
// not shown. What is left is shown, but printed by no case.
std::vector<std::string> EraseShown(std::string& shown, const std::set<std::string>& printed) {
  std::vector<std::string> longest_first(printed.begin(), printed.end());
  std::stable_sort(longest_first.begin(), longest_first.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::vector<std::string> unshown;
  shown = "\n" + shown;
  for (const std::string& message : longest_first) {
    bool found = false;
    for (std::size_t at; (at = shown.find("\n" + message + "\n")) != std::string::npos;) {
      shown.erase(at + 1, message.size() + 1);
      found = true;
    }
    if (!found) unshown.push_back(message);
  }
  if (shown.find_first_not_of('\n') == std::string::npos) shown.clear();
  return unshown;
}

// The message in what a run printed: without the banner, the report of a
// whole image before it, or the empty line after it.
std::string Message(std::string out) {
  for (const std::string& before : {kBanner, std::string("Output written to: ")}) {
    if (out.rfind(before, 0) == 0) out.erase(0, out.find("\n\n") + 2);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// How many values the enum name in header has: one added later is
// enumerated too, and fails until the docs show it.
int Enumerators(const std::string& header, const std::string& name) {
  const std::string text = Source(header);
  const std::size_t begin = text.find("enum class " + name + " {");
  std::istringstream lines(text.substr(begin, text.find("};", begin) - begin));
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find_first_not_of(' ');
    count += at != std::string::npos && line[at] == 'k' && line.back() == ',';
  }
  return count;
}

// Appends the wording of each failure shown with each of the count values
// of the enum; a value missing from shown, as one added later, fails.
template <typename Value, typename Error>
void AppendWorded(const std::map<Value, std::vector<Error (*)(Value)>>& shown, int count,
                  std::vector<std::string>& printed) {
  for (int value = 0; value < count; ++value) {
    const auto found = shown.find(static_cast<Value>(value));
    if (found == shown.end()) ADD_FAILURE() << "value " << value << " is shown nowhere";
    if (found == shown.end()) continue;
    for (const auto failure : found->second) {
      printed.push_back(FileErrorMessage(failure(found->first)));
    }
  }
}

// The failures the docs show with each reason and cause, as worded, beyond
// those that runs meet.
std::vector<std::string> WordedFailures() {
  using Failure = FileError (*)(Reason);
  const Failure open = [](Reason why) { return FileError(Kind::kOpen, "fw.480", why); };
  const Failure create = [](Reason why) { return FileError(Kind::kCreate, "tempdct3.tmp", why); };
  const Failure read = [](Reason why) { return FileError(Kind::kRead, "fw.480", why); };
  const Failure write = [](Reason why) { return FileError(Kind::kWrite, "tempdct3.tmp", why); };
  const Failure write_shared = [](Reason why) {
    return FileError(Kind::kWrite, ".kv2pelmo-0123456789abcdef.tmp", why);
  };
  const Failure rename = [](Reason why) {
    return FileError(Kind::kRename, "tempdct3.tmp", "fw_MCU_00200000.fls", why);
  };
  const Failure rename_in = [](Reason why) {
    return FileError(Kind::kRename, "tempdct3.tmp", "../in/fw_MCU_00200000.fls", why);
  };
  std::vector<std::string> printed;
  AppendWorded<Reason, FileError>(
      {{Reason::kNone, {create, write, rename}},
       {Reason::kEndOfFile, {}},  // a cut file: runs meet it
       {Reason::kHeld, {open, read, rename}},
       {Reason::kDenied, {open, rename}},
       {Reason::kFolderDenied, {create, rename_in}},
       {Reason::kReadOnly, {create, rename_in}},
       {Reason::kFull, {create, write, write_shared, rename_in}},
       {Reason::kTooLarge, {rename_in}},  // and writing, which a run meets
       {Reason::kInTheWay, {}},           // runs meet it
       {Reason::kNameTooLong, {open, create, rename}},
       {Reason::kGone, {read}},
       {Reason::kDeviceError, {write}},
       {Reason::kSizeDiffers, {write, rename}},
       {Reason::kReplaced, {rename}},
       {Reason::kNameUnclear, {create, rename}},
       {Reason::kExists, {rename}},
       {Reason::kMissing, {open, rename_in}},
       {Reason::kOther, {}}},  // a link that leads to itself: a run meets it
      Enumerators("src/io/file_error.h", "FailureReason"), printed);
  using Refused = NamingError (*)(Cause);
  const Refused create_refused = [](Cause cause) {
    return NamingError(Kind::kCreate, "tempdct3.tmp", "", cause);
  };
  const Refused rename_refused = [](Cause cause) {
    return NamingError(Kind::kRename, "tempdct3.tmp", "fw_MCU_00200000.fls", cause);
  };
  AppendWorded<Cause, NamingError>({{Cause::kNotRemovable, {create_refused}},
                                    {Cause::kInUseUnknown, {create_refused}},
                                    {Cause::kMaybeProtected, {create_refused, rename_refused}},
                                    {Cause::kIsInput, {}},  // these three: runs meet them
                                    {Cause::kIsAlignator, {}},
                                    {Cause::kIsStandardStream, {}},
                                    {Cause::kOthersLeftover, {create_refused}},
                                    {Cause::kOwnUnopenable, {create_refused}},
                                    {Cause::kKeepsChanging, {create_refused}},
                                    {Cause::kOtherMachine, {create_refused}}},
                                   Enumerators("src/handover/naming_error.h", "Cause"), printed);
  return printed;
}

class Docs : public EndToEndTest {
 protected:
  // Runs the program as the README's "$ kv2pelmo ..." line says, beside a copy of the examples.
  ProgramResult RunAsShown(const std::string& command) {
    std::filesystem::create_directories(dir_ / "examples");
    for (const char* name : {"npm5nx03.480", "npm5nx03.48g"}) {
      std::filesystem::copy_file(std::string(KV2PELMO_SOURCE_DIR) + "/examples/" + name,
                                 dir_ / "examples" / name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    std::istringstream words(command.substr(std::string("$ kv2pelmo ").size()));
    std::vector<std::string> args;
    for (std::string word; words >> word;) args.push_back(word);
    return Run(args);
  }
  // Returns what converting input (with alignator, when given) prints.
  std::string Refusal(const Bytes& input, const Bytes& alignator = {}) {
    Write("fw.480", input);
    std::vector<std::string> args = {"fw.480"};
    if (!alignator.empty()) Write("fw.48g", alignator);
    if (!alignator.empty()) args.emplace_back("fw.48g");
    return Run(args).out;
  }
  // Returns what a run printed with its standard output sent to path ("" closes it).
  std::string PrintedTo(const std::string& path, const std::vector<std::string>& args) {
    RunLimits limits;
    limits.stdout_path = path.empty() || path[0] == '/' ? path : (dir_ / path).string();
    if (path.empty() || path[0] == '/') return Run(args, limits).out;
    Write(path, {});
    Run(args, limits);
    const Bytes printed = Read(path);
    std::filesystem::remove(dir_ / path);
    return std::string(printed.begin(), printed.end());
  }
  // Every message the program prints, as printed: by a run that meets its
  // cause where one is quick here, otherwise by the program's own wording.
  std::set<std::string> Printed();
  // The same of --verify.
  std::vector<std::string> VerifyPrinted();
};

std::vector<std::string> Docs::VerifyPrinted() {
  Write("fw.480",
        BlockFile({Record(0x200000, Counting(16)), Record(0x200020, Counting(16, 0x40))}));
  Write("fw.48g", Record(0x220000, {}).Build());
  Run({"fw.480", "fw.48g"});
  const Bytes image = Read("fw_MCU_00200000.fls");
  const std::vector<std::string> verify = {"--verify", "fw_MCU_00200000.fls", "fw.480", "fw.48g"};
  std::vector<std::string> printed = {Run(verify).out,
                                      Run({"--verify", "fw_MCU_00200000.fls", "fw.480"}).out,
                                      Run({"--verify", "fw.480", "fw.480"}).out,
                                      Run({"--verify", "gone.fls", "fw.480"}).out,
                                      DeviceMessage(Argument::kImage, true),
                                      DeviceMessage(Argument::kImage, false),
                                      ImageReadOnceMessage("/dev/stdin", "fw.480")};
  Bytes changed = image;
  changed[0x21] = changed[0x22] = changed[0x10001] = 0;
  Write("fw_MCU_00200000.fls", changed);
  printed.push_back(Run(verify).out);
  Write("fw_MCU_00200000.fls", Bytes(image.begin(), image.end() - 1));
  printed.push_back(Run(verify).out);
  // A pipe's: a later block hid the byte expected; a device goes on past the image.
  const Comparison hidden{131072, 131072, 0, 1, 1, Difference{0x21, 0, std::nullopt}};
  printed.push_back(ImageDiffersMessage("fw_MCU_00200000.fls", 0x200000, hidden, false));
  Comparison going_on;
  going_on.image_size = 131072;
  printed.push_back(ImageDiffersMessage("/dev/sdb", 0x200000, going_on, false));
  return printed;
}

std::set<std::string> Docs::Printed() {
  const Bytes good = Record(0x200000, {7, 7}).Build();
  const Bytes bad_header = {0x0B, 0x20, 0x00, 0x00, 0xF6, 0x00, 0x00, 0x04, 0xE4, 1, 2, 3, 4};
  std::vector<std::string> printed = {
      Run({}).out,
      Refusal(Join({good, Record(0x200010, {1}).WithId(0x0A).Build()})),
      Refusal(Join({good, bad_header})),
      Refusal(Join({good, Record(0x200010, {1, 2, 3, 4}).WithDataChecksum(0x0A).Build()})),
      Refusal(Join({Record(0x200000, Counting(5)).Build(), {0x0B, 0x20}})),
      Refusal(BlockFile({Record(0x200000, {1}), Record(0x1FFFF0, {2, 3})})),
      Refusal({}),
      Refusal(BlockFile({Record(0x200000, {}), Record(0x200010, {})})),
      Refusal(good, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}),
      Refusal(good, Record(0x3A0000, {1, 2}).WithHeaderChecksum(0x12).Build()),
      Refusal(good, {0x0B}),
      Run({"gone.480"}).out,
      Run({"fw.480", "gone.48g"}).out,
      PrintedTo("", {"fw.480"}),
      PrintedTo("/dev/full", {"fw.480"}),
      PrintedTo("tempdct3.tmp", {"fw.480"}),
      PrintedTo("fw_MCU_00200000.fls", {"fw.480"}),
      kOutOfMemoryMessage,  // no input makes it run out any more
      DeviceMessage(Argument::kInput, true),
      DeviceMessage(Argument::kInput, false),
      DeviceMessage(Argument::kAlignator, true),
      DeviceMessage(Argument::kAlignator, false),
      LossyArgumentMessage(0),
      WaitNotice("tempdct3.tmp")};
  Write("fw.48g", Record(0x3A0000, {1, 2}).Build());
  printed.push_back(PrintedTo("/dev/null", {"fw.48g", "fw.480"}));  // swapped
  std::filesystem::create_symlink("loop.480", dir_ / "loop.480");
  printed.push_back(Run({"loop.480"}).out);
  Write("tempdct3.tmp", good);
  printed.push_back(Run({"tempdct3.tmp"}).out);
  printed.push_back(Run({"fw.480", "tempdct3.tmp"}).out);
  std::filesystem::remove(dir_ / "tempdct3.tmp");
  std::filesystem::create_symlink("elsewhere", dir_ / "tempdct3.tmp");
  printed.push_back(Run({"fw.480"}).out);
  std::filesystem::remove(dir_ / "tempdct3.tmp");
  RunLimits small;
  small.max_file_size = 1000;
  Write("fw.480", Record(0x200000, Counting(3000)).Build());
  printed.push_back(Run({"fw.480"}, small).out);
  Write("fw.480", good);
  std::filesystem::create_directory(dir_ / "fw_MCU_00200000.fls");
  printed.push_back(Run({"fw.480"}).out);
  std::filesystem::remove(dir_ / "fw_MCU_00200000.fls");
  std::filesystem::create_hard_link(dir_ / "fw.480", dir_ / "fw_MCU_00200000.fls");
  printed.push_back(Run({"fw.480"}).out);
  std::filesystem::remove(dir_ / "fw_MCU_00200000.fls");
  Write("fw_MCU_00200000.fls", Record(0x3A0000, {1}).Build());
  printed.push_back(Run({"fw.480", "fw_MCU_00200000.fls"}).out);
  Write(std::string(245, 'k') + ".480", good);
  printed.push_back(Run({std::string(245, 'k') + ".480"}).out);

  for (const std::string& worded : WordedFailures()) printed.push_back(worded);
  for (const std::string& verified : VerifyPrinted()) printed.push_back(verified);
  std::set<std::string> messages;
  for (const std::string& out : printed) messages.insert(Message(out));
  return messages;
}

TEST_F(Docs, TheReadmesExamplesPrintWhatItShows) {
  int examples = 0;
  for (const std::string& block : Blocks(Source("README.md"))) {
    if (block.rfind("$ kv2pelmo ", 0) != 0) continue;
    const std::size_t line_end = block.find('\n');
    EXPECT_EQ(RunAsShown(block.substr(0, line_end)).out, block.substr(line_end + 1) + "\n");
    ++examples;
  }
  EXPECT_EQ(examples, 3);
}

// doc/messages.md shows every message, and the README and the Windows guide
// some; each as printed, and none that no case prints.
TEST_F(Docs, EveryMessageIsShownAsPrinted) {
  std::set<std::string> printed = Printed();
  std::string shown;
  for (const std::string& block : Blocks(Source("doc/messages.md"))) shown += block;
  EXPECT_EQ(EraseShown(shown, printed), std::vector<std::string>()) << "not in doc/messages.md";
  EXPECT_EQ(shown, "") << "in doc/messages.md, printed by no case";

  shown.clear();
  for (const std::string& block :
       Blocks(Source("README.md"), "## When something goes wrong", "## What it guarantees")) {
    shown += block;
  }
  EraseShown(shown, printed);
  EXPECT_EQ(shown, "") << "in the README, printed by no case";

  // The guide's folders are Windows': a protected one, and a stick's.
  for (const std::string folder : {"C:/Program Files/Flasher/", "E:/"}) {
    for (const Reason reason : {Reason::kFolderDenied, Reason::kReadOnly, Reason::kFull}) {
      std::string message = Message(FileErrorMessage(
          FileError(Kind::kRename, "tempdct3.tmp", folder + "fw_MCU_00200000.fls", reason)));
      std::replace(message.begin(), message.end(), '/', '\\');
      printed.insert(message);
    }
  }
  shown = GuideMessages(Source("doc/windows-guide.txt"), "PROTECTED FOLDERS");
  EraseShown(shown, printed);
  EXPECT_EQ(shown, "") << "in the Windows guide, printed by no case";
}

}  // namespace
}  // namespace kv2pelmo::test
