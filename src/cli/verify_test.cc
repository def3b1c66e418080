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
using Files = std::vector<std::string>;

const char* const kAlignatorFill =
    "       What follows may be the 0xFF fill an alignator adds: give the PPM\n"
    "       file too, after the MCU file.\n";
const char* const kBadRecord =
    "Error: Invalid flash block checksum at 0x000000,\n"
    "       calculated = 0xFF, read = 0x00.\n";
const char* const kBlockFileGiven =
    "Error: Image file is a block file, not an image.\n"
    "       img.fls begins with a record: was the image left out? Give the image\n"
    "       file first, then the block files.\n";
const char* const kHiddenFromAPipe =
    "found = 0x00; the byte expected is known only where the block file\n"
    "       can be read again: give it as a file, not through a pipe.";
const char* const kReadOnce =
    "Error: Image file can be read only once, and the blocks go back.\n"
    "       The records of pipe.480 go back to bytes already compared, and img.fls\n"
    "       cannot be read there again: save it to a file, then verify that file.\n";

// img.fls holding image, verified against block_files: what it prints after the banner.
struct Case {
  Bytes image;
  Files block_files;
  std::string printed;
  int status = kExitDiffers;
};

// Runs each case, after a "--" that ends the options; none creates anything.
void ExpectCases(test::FakeFileSystem& fs, const std::vector<Case>& cases) {
  fs.log.clear();
  for (const Case& c : cases) {
    fs.Put("img.fls", c.image);
    std::vector<std::string> args = {"--verify", "--", "img.fls"};
    args.insert(args.end(), c.block_files.begin(), c.block_files.end());
    std::ostringstream out, err;
    EXPECT_EQ(Run(args, fs, out, err), c.status) << c.printed;
    EXPECT_EQ(out.str(),
              "Kovrel to Pelmo Converter " KV2PELMO_VERSION " by Quelm\n\n" + c.printed + "\n");
  }
  for (const std::string& call : fs.log) EXPECT_EQ(call.rfind("open ", 0), 0u) << call;
}

// Returns the image that converting args writes, taken away: what --verify must find.
Bytes Converted(test::FakeFileSystem& fs, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  EXPECT_EQ(Run(args, fs, out, err), kExitSuccess) << out.str();
  const std::string name = args[0].substr(0, args[0].find('.')) + "_MCU_00200000.fls";
  Bytes image = fs.Bytes(name);
  fs.Unlink(name);
  return image;
}

Bytes With(Bytes image, const std::vector<std::pair<std::size_t, std::uint8_t>>& changes) {
  for (const auto& [offset, byte] : changes) image.at(offset) = byte;
  return image;
}

std::string Differs(const std::string& lines) {
  return "Error: Image differs: img.fls is not the image of the block files.\n" + lines;
}

// The report of a first difference at offset 0x0000xx of an image that starts at 0x200000.
std::string First(const std::string& xx, const std::string& bytes, const std::string& count) {
  return Differs("       First difference at flash address 0x2000" + xx +
                 " (image start 0x200000 + 0x0000" + xx + "),\n       " + bytes + "\n       " +
                 count + " of 64 KiB counted from the image's start.\n");
}

std::string Sizes(const std::string& file, const std::string& image, const std::string& compared) {
  return Differs("       The file has " + file + " bytes, the image " + image + ": the first " +
                 compared + " were compared.\n");
}

// Every byte, gaps and fill included, as the later of overlapping blocks wrote it, however far
// apart; pipes read once, an image from one no further than its end and a byte; refusals; and
// no bar where nothing may be written or an output name would be too long.
TEST(VerifyTest, TheImageIsComparedAsTheConversionLaysItOut) {
  test::FakeFileSystem fs;
  fs.Put("fw.480", test::BlockFile({Record(0x200000, test::Counting(16)),
                                    Record(0x200020, test::Counting(16, 0x40))}));
  fs.Put("fw.48g", Record(0x220000, test::WithPpmMark(test::Counting(48), 'G')).Build());
  fs.Put("bad.480", Record(0x200000, {1}).WithDataChecksum(0).Build());
  const Bytes hops = test::BlockFile(
      {Record(0x200000, test::Repeat(32, 0x11)), Record(0x300000, {1}), Record(0x400000, {2}),
       Record(0x500000, {3}), Record(0x600000, {4}), Record(0x700000, {5}),
       Record(0x200008, test::Repeat(8, 0x22)), Record(0x280000, {6})});
  fs.Put("hops.480", hops);
  fs.Put("pipe.480", hops);
  fs.pipes.insert("pipe.480");
  fs.Put("pipe.48g", Record(0x710000, test::WithPpmMark(test::Counting(4), 'G')).Build());
  fs.pipes.insert("pipe.48g");
  fs.Put("nested.480",
         Record(0x200000, test::Join({Record(0x123456, {}).Build(), test::Counting(8)})).Build());
  const Bytes image = Converted(fs, {"fw.480", "fw.48g"}), far = Converted(fs, {"hops.480"}),
              nested = Converted(fs, {"nested.480"});
  const Files both = {"fw.480", "fw.48g"}, hop = {"hops.480"}, pipe = {"pipe.480"},
              piped = {"hops.480", "pipe.48g"};
  const std::string one = "1 byte differs, in 1 unit";
  fs.directories[""] = {false, false, 0, true, 6};
  ExpectCases(fs,
              {{image, both, "Image matches: img.fls, 131072 bytes compared.\n", kExitSuccess},
               {With(image, {{5, 0x99}, {0x18, 1}, {0x1FFFF, 0}}), both,
                First("05", "found = 0x99, expected = 0x05.", "3 bytes differ, in 2 units")},
               {Bytes(image.begin(), image.end() - 1), both, Sizes("131071", "131072", "131071")},
               {image, {"fw.480"}, Sizes("131072", "65536", "65536") + kAlignatorFill},
               {image, {"bad.480"}, kBadRecord, kExitRefused},
               {fs.Bytes("fw.480"), {"fw.48g"}, kBlockFileGiven, kExitRefused},
               {With(nested, {{0x10, 0}}),
                {"nested.480"},
                First("10", "found = 0x00, expected = 0x07.", one)},
               {far, pipe, "Image matches: img.fls, 5308416 bytes compared.\n", kExitSuccess},
               {With(far, {{0x10, 0}}), hop, First("10", "found = 0x00, expected = 0x11.", one)},
               {With(far, {{0x10, 0}}), pipe, First("10", kHiddenFromAPipe, one)},
               {With(far, {{0x10, 0}}), piped, First("10", kHiddenFromAPipe, one)}});
  fs.pipes.insert("img.fls");
  ExpectCases(fs, {{far, pipe, kReadOnce, kExitRefused},
                   {With(Bytes(image.begin(), image.begin() + 65538), {{65536, 0}}),
                    {"fw.480"},
                    Sizes("more than 65536", "65536", "65536")}});
  EXPECT_EQ(fs.piped["img.fls"], 65537u);
}

}  // namespace
}  // namespace kv2pelmo
