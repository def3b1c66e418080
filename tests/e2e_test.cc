// The program end to end: exact console text, exit status and image bytes.
#include "e2e_fixture.h"

namespace kv2pelmo::test {
namespace {

using Outcome = EndToEndTest;

TEST_F(Outcome, MissingFilesAreRefusedBeforeAnyIsCreated) {
  // A directory that has an input's name counts as a missing input, as the second run below shows.
  std::filesystem::create_directory(dir_ / "dir.480");
  Write("fw.480", Record(0x200000, {1}).Build());
  const std::string input_missing = kBanner + "Error: Input file does not exist.\n\n";
  ExpectRun({"none.480"}, input_missing, 1);
  ExpectRun({"dir.480"}, input_missing, 1);
  ExpectRun({"fw.480", "fw.48g"}, kBanner + "Error: Alignator file does not exist.\n\n", 1);
  // Neither refusal creates the temporary file, because each comes before any file is made.
  EXPECT_FALSE(Exists("tempdct3.tmp"));
}

TEST_F(Outcome, GapsAreZeroAndAnExactUnitGetsNoFill) {
  // Each 16-byte run sits in the unit from 0x10000 to 0x20000, with a 16-byte gap after the first
  // one. The last record ends exactly at 0x20000, so the image is 48 + (65536 - 64) + 16 = 65536
  // bytes, with zeros in the gaps and no 0xFF tail.
  Write("fw.480", BlockFile({Record(0x10000, Counting(16)), Record(0x10020, Counting(16)),
                             Record(0x20000 - 16, Counting(16, 0x80))}));
  ExpectRun({"fw.480"}, Written("fw_MCU_00010000.fls"), 0);
  EXPECT_EQ(Read("fw_MCU_00010000.fls"), Join({Counting(16), Repeat(16, 0), Counting(16),
                                               Repeat(65536 - 64, 0), Counting(16, 0x80)}));
}

TEST_F(Outcome, PpmFileIsNamedWithItsVariant) {
  const Bytes data = WithPpmMark(Counting(64, 0x20), 'G');
  Write("npm5nx03.48g", Record(0x3A0000, data).Build());
  ExpectRun({"npm5nx03.48g"}, Written("npm5nx03_PPM_G_003A0000.fls"), 0);
  // Past the 64 data bytes, the image is filled with 0xFF up to one whole 64 KiB unit.
  EXPECT_EQ(Read("npm5nx03_PPM_G_003A0000.fls"), Join({data, Repeat(65536 - 64, 0xFF)}));
}

TEST_F(Outcome, McuImageIsExtendedToThePpmStart) {
  Write("npm5nx03.480", Record(0x200000, Counting(100)).Build());
  // The PPM record starts 0x20100 bytes after the MCU start. The MCU image therefore runs to
  // 131072 + 256 bytes, with 0xFF after its 100 data bytes, and is not rounded to a 64 KiB unit.
  Write("npm5nx03.48g", Record(0x200000 + 65536 + 65536 + 256, {'P', 'P', 'M'}).Build());
  ExpectRun({"npm5nx03.480", "npm5nx03.48g"}, Written("npm5nx03_MCU_00200000.fls"), 0);
  EXPECT_EQ(Read("npm5nx03_MCU_00200000.fls"),
            Join({Counting(100), Repeat(131072 + 256 - 100, 0xFF)}));
}

TEST_F(Outcome, InvalidBlocksAreReportedWithTheirOffset) {
  // A record with 2 data bytes builds to 11 bytes, so a record has 9 bytes of overhead and the bad
  // second block is reported at 0x00000B.
  const Bytes good = Record(0x200000, {7, 7}).Build();  // 11 bytes
  const Bytes example_bad_header = {0x0B, 0x20, 0x00, 0x00, 0xF6, 0x00, 0x00,
                                    0x04, 0xE4, 1,    2,    3,    4};
  const struct {
    Bytes second;
    std::string message;
  } cases[] = {
      {Record(0x200010, {1}).WithId(0x0A).Build(), "Error: Invalid block ID at 0x00000B.\n\n"},
      {example_bad_header,
       "Error: Invalid block header checksum at 0x00000B,\n"
       "       calculated = 0xE5, read = 0xE4.\n\n"},
      {Record(0x200010, {1, 2, 3, 4}).WithDataChecksum(0x0A).Build(),
       "Error: Invalid flash block checksum at 0x00000B,\n"
       "       calculated = 0xF6, read = 0x0A.\n\n"},
  };
  for (const auto& c : cases) {
    // The bad block sits between two good ones, so the third block is never reached.
    Write("fw.480", Join({good, c.second, good}));
    ExpectRun({"fw.480"}, kBanner + c.message, 1);
    // Only the first block's data reaches the temporary file, and no image is named.
    EXPECT_EQ(Read("tempdct3.tmp"), Bytes({7, 7}));  // the blocks before it, unpadded
    EXPECT_FALSE(Exists("fw_MCU_00200000.fls"));
  }
}

TEST_F(Outcome, OffsetsPastSixteenMebibytesPrintInFull) {
  Bytes file;
  // Each record is 9 + 65527 = 65536 bytes, so the invalid block starts at 256 * 65536 =
  // 0x1000000. That needs seven hex digits, and the message prints all of them.
  for (std::uint32_t i = 0; i < 256; ++i) {  // 256 records of exactly 64 KiB each
    Record(i * 65536, Repeat(65536 - 9, 0x55)).AppendTo(file);
  }
  Record(0, {}).WithId(0x0C).AppendTo(file);
  Write("fw.480", file);
  ExpectRun({"fw.480"}, kBanner + "Error: Invalid block ID at 0x1000000.\n\n", 1);
}

TEST_F(Outcome, BlockBelowTheImageStartIsRefused) {
  // The first record is 9 + 1 = 10 bytes, so the second starts at offset 0x00000A. Its address,
  // 0x1FFFF0, lies below the first record's 0x200000.
  Write("fw.480", BlockFile({Record(0x200000, {1}), Record(0x1FFFF0, {2, 3})}));
  ExpectRun({"fw.480"},
            kBanner +
                "Error: Block address below image start at 0x00000A,\n"
                "       address = 0x1FFFF0, image start = 0x200000.\n\n",
            1);
  EXPECT_EQ(Read("tempdct3.tmp"), Bytes({1}));
}

// Nothing of the flash in the image, nothing to flash from it: refused.
TEST_F(Outcome, FileWithoutRecordsOrDataIsRefused) {
  Write("empty.480", {});
  ExpectRun({"empty.480"}, kBanner + "Error: Input file holds no blocks.\n\n", 1);
  // The records are valid but hold no data, so this is refused with its own message, and no image
  // is written under the first record's address.
  Write("zero.480", BlockFile({Record(0x123456, {}), Record(0x200000, {})}));
  ExpectRun({"zero.480"},
            kBanner + "Error: Input file holds no data: every record in it is empty.\n\n", 1);
  EXPECT_FALSE(Exists("zero_MCU_00123456.fls"));
}

// An empty block's offset counts as reached: 0x00 up to it, the fill after.
TEST_F(Outcome, EmptyBlockPastTheDataExtendsTheImage) {
  const Bytes data = Counting(0x1530);
  // The empty block at 0x1630 is reached after 0x1530 data bytes, so 0x100 zero bytes fill the
  // gap. After that, 0xFF fills to 65536.
  Write("a.480", BlockFile({Record(0, data), Record(0x1630, {})}));
  ExpectRun({"a.480"}, Written("a_MCU_00000000.fls"), 0);
  EXPECT_EQ(Read("a_MCU_00000000.fls"),
            Join({data, Repeat(0x100, 0), Repeat(65536 - 0x1630, 0xFF)}));
  // The empty record at 0x10073 lies past the first unit, so the image grows to two units.
  Write("b.480", BlockFile({Record(0, Counting(0x73)), Record(0x10073, {})}));
  ExpectRun({"b.480"}, Written("b_MCU_00000000.fls"), 0);
  EXPECT_EQ(Read("b_MCU_00000000.fls").size(), 131072u);
  // The records take 10 and 9 bytes, so the third, with its invalid ID 0, starts at 0x13. Zeros
  // reach the empty block's address 0x10, with no 0xFF fill.
  Write("c.480", BlockFile({Record(0, {1}), Record(0x10, {}), Record(0x20, {}).WithId(0)}));
  ExpectRun({"c.480"}, kBanner + "Error: Invalid block ID at 0x000013.\n\n", 1);
  EXPECT_EQ(Read("tempdct3.tmp"), Join({{1}, Repeat(15, 0)}));
}

// Windows takes a backslash for the separator too, and the output keeps it.
TEST_F(Outcome, OutputLandsBesideTheInput) {
#ifdef _WIN32
  const std::vector<std::string> separators = {"/", "\\"};
#else
  const std::vector<std::string> separators = {"/"};
#endif
  for (const std::string& slash : separators) {
    std::filesystem::create_directories(dir_ / "dir.old" / "sub");
    Write("dir.old/sub/fw.480", Record(0x10, {1}).Build());
    Write("dir.old/file", Record(0x20, {2}).Build());
    const std::string sub = "dir.old" + slash + "sub" + slash, dir = "dir.old" + slash;
    // The printed output path keeps the separator that the input was given with.
    ExpectRun({sub + "fw.480"}, Written(sub + "fw_MCU_00000010.fls"), 0);
    ExpectRun({dir + "file"}, Written(dir + "file_MCU_00000020.fls"), 0);
    EXPECT_EQ(Read("dir.old/sub/fw_MCU_00000010.fls").size(), 65536u);
    EXPECT_EQ(Read("dir.old/file_MCU_00000020.fls").size(), 65536u);
    EXPECT_FALSE(Exists("tempdct3.tmp"));
    // Removing the directory lets the next separator's round start from the same empty state.
    std::filesystem::remove_all(dir_ / "dir.old");
  }
}

// --verify finds the image the program wrote, refuses a folder, and makes nothing.
TEST_F(Outcome, VerifyMatchesTheImageWrittenAndMakesNothing) {
  Write("fw.480", Record(0x200000, {1}).Build());
  ExpectRun({"fw.480"}, Written("fw_MCU_00200000.fls"), 0);
  // A folder that has an image's name is not taken as an image.
  std::filesystem::create_directory(dir_ / "folder.fls");
  ExpectRun({"--verify", "fw_MCU_00200000.fls", "fw.480"},
            kBanner + "Image matches: fw_MCU_00200000.fls, 65536 bytes compared.\n\n", 0);
  ExpectRun({"--verify", "folder.fls", "fw.480"}, kBanner + "Error: Image file does not exist.\n\n",
            1);
  // Only fw.480, the image and the folder remain, so --verify created nothing and no temporary
  // file was left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}), 3);
}

}  // namespace
}  // namespace kv2pelmo::test
