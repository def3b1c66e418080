// --verify in-process, over files in memory: every byte of the image compared, the report's
// words and statuses, pipes read once, and nothing created.
#include "cli/verify.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/run.h"
#include "cli/version.h"
#include "fake_file_system.h"
#include "record_builder.h"

namespace kv2pelmo {
namespace {

using test::Bytes;
using test::Record;

const std::string kBanner = "Kovrel to Pelmo Converter " KV2PELMO_VERSION " by Quelm\n\n";

// What one --verify of img.fls prints and returns.
struct Case {
  Bytes image;
  std::vector<std::string> block_files;
  std::string out;
  int status;
};

// Runs args over fs and returns what it printed, checking its status.
std::string Printed(test::FakeFileSystem& fs, const std::vector<std::string>& args, int status) {
  std::ostringstream out, err;
  EXPECT_EQ(Run(args, fs, out, err), status) << out.str();
  return out.str();
}

// Returns the image that converting args writes, under name: what --verify must find.
Bytes Converted(test::FakeFileSystem& fs, const std::vector<std::string>& args,
                const std::string& name) {
  Printed(fs, args, kExitSuccess);
  Bytes image = fs.Bytes(name);
  fs.Unlink(name);
  return image;
}

// Returns image with the bytes at the offsets given changed.
Bytes With(Bytes image, const std::vector<std::pair<std::size_t, std::uint8_t>>& changes) {
  for (const auto& [offset, byte] : changes) image.at(offset) = byte;
  return image;
}

std::string Matches(const std::string& size) {
  return kBanner + "Image matches: img.fls, " + size + " bytes compared.\n\n";
}

std::string Differs(const std::string& lines) {
  return kBanner + "Error: Image differs: img.fls is not the image of the block files.\n" + lines +
         "\n";
}

// The lines on a first difference at offset 0x0000xx of an image that starts at 0x200000.
std::string First(const std::string& xx, const std::string& bytes, const std::string& count) {
  return "       First difference at flash address 0x2000" + xx +
         " (image start 0x200000 + 0x0000" + xx + "),\n       " + bytes + "\n       " + count +
         " of 64 KiB counted from the image's start.\n";
}

// Runs each case over img.fls and checks what it printed and returned; nothing is ever created.
void ExpectCases(test::FakeFileSystem& fs, const std::vector<Case>& cases) {
  const std::size_t names = fs.names.size() + (fs.Has("img.fls") ? 0 : 1);
  for (const Case& c : cases) {
    fs.Put("img.fls", c.image);
    std::vector<std::string> args = {"--verify", "img.fls"};
    args.insert(args.end(), c.block_files.begin(), c.block_files.end());
    EXPECT_EQ(Printed(fs, args, c.status), c.out);
  }
  EXPECT_EQ(fs.names.size(), names);
  for (const std::string& call : fs.log) EXPECT_EQ(call.rfind("open ", 0), 0u) << call;
}

// Data, a gap of zeros between blocks, the fill to whole units and the alignment: every byte.
TEST(VerifyTest, EveryByteOfTheImageIsCompared) {
  test::FakeFileSystem fs;
  fs.Put("fw.480", test::BlockFile({Record(0x200000, test::Counting(16)),
                                    Record(0x200020, test::Counting(16, 0x40))}));
  fs.Put("fw.48g", Record(0x220000, {}).Build());
  const Bytes aligned = Converted(fs, {"fw.480", "fw.48g"}, "fw_MCU_00200000.fls");
  const Bytes alone = Converted(fs, {"fw.480"}, "fw_MCU_00200000.fls");
  const std::vector<std::string> both = {"fw.480", "fw.48g"};
  const Bytes short_by_one(aligned.begin(), aligned.end() - 1);
  fs.log.clear();
  ExpectCases(
      fs, {{aligned, both, Matches("131072"), kExitSuccess},
           {alone, {"fw.480"}, Matches("65536"), kExitSuccess},
           {With(aligned, {{5, 0x99}, {6, 0}}), both,
            Differs(First("05", "found = 0x99, expected = 0x05.", "2 bytes differ, in 1 unit")),
            kExitDiffers},
           {With(aligned, {{0x18, 1}, {0x1FFFF, 0}}), both,
            Differs(First("18", "found = 0x01, expected = 0x00.", "2 bytes differ, in 2 units")),
            kExitDiffers},
           {short_by_one, both,
            Differs("       The file has 131071 bytes, the image 131072: the first 131071 were "
                    "compared.\n"),
            kExitDiffers},
           {test::Join({aligned, {0}}), both,
            Differs("       The file has 131073 bytes, the image 131072: the first 131072 were "
                    "compared.\n"),
            kExitDiffers},
           {aligned,
            {"fw.480"},
            Differs("       The file has 131072 bytes, the image 65536: the first 65536 were "
                    "compared.\n"
                    "       What follows may be the 0xFF fill an alignator adds: give the PPM\n"
                    "       file too, after the MCU file.\n"),
            kExitDiffers}});
}

// A later block replaces what an earlier one wrote, however far apart their writes come; a
// block file from a pipe is read once. A byte whose difference a later block hid is read anew
// from a block file that can be read again.
TEST(VerifyTest, LaterBlocksWinInAnyOrderAndFromAPipe) {
  test::FakeFileSystem fs;
  const Bytes hops = test::BlockFile(
      {Record(0x200000, test::Repeat(32, 0x11)), Record(0x300000, {1}), Record(0x400000, {2}),
       Record(0x500000, {3}), Record(0x600000, {4}), Record(0x700000, {5}),
       Record(0x200008, test::Repeat(8, 0x22)), Record(0x280000, {6})});
  fs.Put("hops.480", hops);
  fs.Put("pipe.480", hops);
  fs.pipes.insert("pipe.480");
  const Bytes image = Converted(fs, {"hops.480"}, "hops_MCU_00200000.fls");
  const Bytes hidden = With(image, {{0x10, 0}});
  fs.log.clear();
  ExpectCases(fs,
              {{image, {"hops.480"}, Matches("5308416"), kExitSuccess},
               {image, {"pipe.480"}, Matches("5308416"), kExitSuccess},
               {With(image, {{0x0C, 0x11}}),
                {"pipe.480"},
                Differs(First("0C", "found = 0x11, expected = 0x22.", "1 byte differs, in 1 unit")),
                kExitDiffers},
               {hidden,
                {"hops.480"},
                Differs(First("10", "found = 0x00, expected = 0x11.", "1 byte differs, in 1 unit")),
                kExitDiffers},
               {hidden,
                {"pipe.480"},
                Differs(First("10",
                              "found = 0x00; the byte expected is known only where the block file\n"
                              "       can be read again: give it as a file, not through a pipe.",
                              "1 byte differs, in 1 unit")),
                kExitDiffers}});
}

// An image file that is a pipe or a device is read in order, to the image's end and a byte at
// most; where the blocks go back it cannot be compared, and says so.
TEST(VerifyTest, ImageFromAPipeIsReadOnceNoFurtherThanNeeded) {
  test::FakeFileSystem fs;
  fs.Put("fw.480", Record(0x200000, {1, 2}).Build());
  fs.Put("hops.480",
         test::BlockFile({Record(0x200000, {1}), Record(0x300000, {2}), Record(0x400000, {3}),
                          Record(0x500000, {4}), Record(0x600000, {5}), Record(0x200001, {6})}));
  const Bytes image = Converted(fs, {"fw.480"}, "fw_MCU_00200000.fls");
  const Bytes going_back = Converted(fs, {"hops.480"}, "hops_MCU_00200000.fls");
  fs.pipes.insert("img.fls");
  fs.log.clear();
  ExpectCases(fs, {{image, {"fw.480"}, Matches("65536"), kExitSuccess}});
  EXPECT_EQ(fs.piped["img.fls"], 65536u);
  ExpectCases(fs, {{test::Join({image, test::Repeat(1 << 20, 0)}),
                    {"fw.480"},
                    Differs("       The file has more than 65536 bytes, the image 65536: the first "
                            "65536 were compared.\n"),
                    kExitDiffers}});
  EXPECT_EQ(fs.piped["img.fls"], 65537u);
  ExpectCases(fs,
              {{going_back,
                {"hops.480"},
                kBanner + "Error: Image file can be read only once, and the blocks go back.\n"
                          "       The records of hops.480 go back to bytes already compared, and "
                          "img.fls\n"
                          "       cannot be read there again: save it to a file, then verify that "
                          "file.\n\n",
                kExitRefused}});
}

// The command line, the files' refusals and the block files' own, before any comparing; a
// folder that may not be written, and a name too long to write, are no bar.
TEST(VerifyTest, RefusalsComeFirstAndNothingIsWritten) {
  test::FakeFileSystem fs;
  fs.Put("fw.480", Record(0x200000, {1}).Build());
  fs.Put("fw.48g", Record(0x3A0000, test::WithPpmMark(test::Counting(48), 'G')).Build());
  fs.Put("bad.480", Record(0x200000, {1}).WithDataChecksum(0).Build());
  const Bytes image = Converted(fs, {"fw.480"}, "fw_MCU_00200000.fls");
  fs.Put("--img", image);
  fs.Put("img.fls", image);
  fs.directories[""].writable = false;
  fs.directories[""].name_max = 6;
  fs.log.clear();
  const std::string usage = kBanner +
                            "Usage:   kv2pelmo <kv_mcu_file> [<kv_ppm_file>]\n"
                            "         kv2pelmo <kv_ppm_file>\n\n"
                            "Example: kv2pelmo npm5nx03.480 npm5nx03.48g\n\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
      {{"--verify", "img.fls"}, usage},
      {{"--verify", "img.fls", "fw.480", "fw.48g", "x"}, usage},
      {{"--verify", "gone.fls", "fw.480"}, kBanner + "Error: Image file does not exist.\n\n"},
      {{"--verify", "img.fls", "gone.480"}, kBanner + "Error: Input file does not exist.\n\n"},
      {{"--verify", "img.fls", "bad.480"},
       kBanner + "Error: Invalid flash block checksum at 0x000000,\n"
                 "       calculated = 0xFF, read = 0x00.\n\n"},
      {{"--verify", "fw.480", "fw.48g"},
       kBanner + "Error: Image file is a block file, not an image.\n"
                 "       fw.480 begins with a record: was the image left out? Give the image\n"
                 "       file first, then the block files.\n\n"}};
  for (const auto& [args, message] : runs) EXPECT_EQ(Printed(fs, args, kExitRefused), message);
  EXPECT_EQ(Printed(fs, {"--verify", "--", "--img", "fw.480"}, kExitSuccess),
            kBanner + "Image matches: --img, 65536 bytes compared.\n\n");
  ExpectCases(fs, {{image, {"fw.480"}, Matches("65536"), kExitSuccess}});
}

}  // namespace
}  // namespace kv2pelmo
