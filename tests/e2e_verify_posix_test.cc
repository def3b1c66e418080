// --verify end to end where only Linux can show it: block files and image files read from pipes
// and devices, a folder the user may not write, a read-only medium.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e_fixture.h"
#include "mounted_file_system.h"

namespace kv2pelmo::test {
namespace {

const Bytes kInput = Record(0x200000, Counting(3000)).Build();
const Bytes kImage = Join({Counting(3000), Repeat(65536 - 3000, 0xFF)});
const std::string kMatches = kBanner + "Image matches: img.fls, 65536 bytes compared.\n\n";

// Returns limits that run the program with what command prints on its standard input.
RunLimits Fed(const std::string& command) {
  RunLimits limits;
  limits.wrapper = {"sh", "-c", command + " | \"$0\" \"$@\""};
  return limits;
}

using VerifyPosix = EndToEndTest;

// A pipe is read once; an image file from one, or a device, no further than the image and a
// byte; where the blocks go back over what a pipe gave, that is said, not guessed.
TEST_F(VerifyPosix, PipesAndDevicesAreReadOnce) {
  Write("fw.480", kInput);
  Write("img.fls", kImage);
  Write("hops.480",
        BlockFile({Record(0x200000, {1}), Record(0x300000, {2}), Record(0x400000, {3}),
                   Record(0x500000, {4}), Record(0x600000, {5}), Record(0x200000, {6})}));
  ExpectRun({"--verify", "img.fls", "/dev/stdin"}, kMatches, 0, Fed("cat fw.480"));
  ExpectRun({"--verify", "/dev/stdin", "fw.480"},
            kBanner + "Image matches: /dev/stdin, 65536 bytes compared.\n\n", 0,
            Fed("cat img.fls"));
  ExpectRun(
      {"--verify", "/dev/zero", "fw.480"},
      kBanner +
          "Error: Image differs: /dev/zero is not the image of the block files.\n"
          "       First difference at flash address 0x200001 (image start 0x200000 + 0x000001),\n"
          "       found = 0x00, expected = 0x01.\n"
          "       65524 bytes differ, in 1 unit of 64 KiB counted from the image's start.\n"
          "       The file has more than 65536 bytes, the image 65536: the first 65536 were "
          "compared.\n\n",
      3);
  ExpectRun({"--verify", "/dev/stdin", "hops.480"},
            kBanner +
                "Error: Image file can be read only once, and the blocks go back.\n"
                "       The records of hops.480 go back to bytes already compared, and /dev/stdin\n"
                "       cannot be read there again: save it to a file, then verify that file.\n\n",
            1, Fed("cat /dev/zero"));
}

// Nothing is created: in a folder the user may not write, and on a read-only medium.
TEST_F(VerifyPosix, NothingIsWrittenWhereNothingMayBe) {
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: running as another user needs root";
  const ProgramForOtherUsers program;
  const std::string why = program.Unreachable(dir_.Path());
  if (!why.empty()) GTEST_SKIP() << why;
  Write("fw.480", kInput);
  Write("img.fls", kImage);
  ::chmod(dir_.Path().c_str(), 0555);
  ExpectRun({"--verify", "img.fls", "fw.480"}, kMatches, 0, program.As(1001));
  EXPECT_EQ(Listing(dir_.Path()), "fw.480 img.fls");
  ::chmod(dir_.Path().c_str(), 0755);

  MountedFileSystem medium(MountedFileSystem::Kind::kTmpfs);
  if (!medium.Mounted()) GTEST_SKIP() << medium.Why();
  WriteFile(medium.Path() / "fw.480", kInput);
  WriteFile(medium.Path() / "img.fls", kImage);
  ASSERT_EQ(::mount(nullptr, medium.Path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  ExpectProgram(medium.Path(), {"--verify", "img.fls", "fw.480"}, kMatches, 0);
  EXPECT_EQ(Listing(medium.Path()), "fw.480 img.fls");
}

}  // namespace
}  // namespace kv2pelmo::test
