// --verify end to end, on both builds: the built program finds the image it wrote, a changed
// byte where it is, refuses a folder, and makes nothing (the rest is tested in-process).
#include "e2e_fixture.h"

namespace kv2pelmo::test {
namespace {

using Verify = EndToEndTest;

TEST_F(Verify, TheImageWrittenMatchesAndAChangedByteIsFound) {
  Write("fw.480",
        BlockFile({Record(0x200000, Counting(16)), Record(0x200020, Counting(16, 0x40))}));
  Write("fw.48g", Record(0x220000, {}).Build());
  ExpectRun({"fw.480", "fw.48g"}, Written("fw_MCU_00200000.fls"), 0);
  Bytes changed = Read("fw_MCU_00200000.fls");
  changed.at(0x21) = 0;
  Write("changed.fls", changed);
  std::filesystem::create_directory(dir_ / "folder.fls");
  const auto names = [this] {
    return std::distance(std::filesystem::directory_iterator(dir_.Path()), {});
  };
  const auto before = names();
  ExpectRun({"--verify", "fw_MCU_00200000.fls", "fw.480", "fw.48g"},
            kBanner + "Image matches: fw_MCU_00200000.fls, 131072 bytes compared.\n\n", 0);
  ExpectRun(
      {"--verify", "changed.fls", "fw.480", "fw.48g"},
      kBanner +
          "Error: Image differs: changed.fls is not the image of the block files.\n"
          "       First difference at flash address 0x200021 (image start 0x200000 + 0x000021),\n"
          "       found = 0x00, expected = 0x41.\n"
          "       1 byte differs, in 1 unit of 64 KiB counted from the image's start.\n\n",
      3);
  ExpectRun({"--verify", "folder.fls", "fw.480"}, kBanner + "Error: Image file does not exist.\n\n",
            1);
  EXPECT_EQ(names(), before);
}

}  // namespace
}  // namespace kv2pelmo::test
