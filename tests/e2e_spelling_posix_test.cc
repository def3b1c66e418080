// End to end where each spelling of a name shows its own identity (FAT and exFAT through FUSE):
// one file is one file, whichever case the folder, a link or a descriptor spells it in.
#include <chrono>
#include <future>
#include <thread>

#include "e2e_fixture.h"
#include "mounted_file_system.h"

namespace kv2pelmo::test {
namespace {

using Kind = MountedFileSystem::Kind;

const Bytes kInput = Record(0x200000, Counting(3000)).Build();
const std::string kOutput = "fw_MCU_00200000.fls";

class SpelledApart : public EndToEndTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    if (!fs_.Mounted()) GTEST_SKIP() << "skipped: " << fs_.Why();
  }
  std::filesystem::path There(const std::string& name) const { return fs_.Path() / name; }

  MountedFileSystem fs_{GetParam()};
};

// A run changed into SUB waits before it names its image while another,
// changed into sub, starts: the second waits its turn, and each output
// holds its own input's image.
TEST_P(SpelledApart, RunsInOneFolderSpelledTwoWaysTakeTurns) {
  std::filesystem::create_directory(There("sub"));
  WriteFile(There("fa.480"), kInput);
  WriteFile(There("fb.480"), Record(0x200000, Repeat(5000, 0x5A)).Build());
  const RunLimits slow = Traced({"-o", "/dev/null", "-e", "inject=fdatasync:delay_enter=3000000"});
  auto first =
      std::async(std::launch::async, [&] { return RunProgram(There("SUB"), {"../fa.480"}, slow); });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ExpectProgram(There("sub"), {"../fb.480"}, Written("../fb_MCU_00200000.fls"), 0);
  const ProgramResult slowed = first.get();
  EXPECT_EQ(slowed.out, Written("../fa_MCU_00200000.fls"));
  EXPECT_EQ(slowed.status, 0);
  EXPECT_EQ(ReadFile(There("fa_MCU_00200000.fls")),
            Join({Counting(3000), Repeat(0x10000 - 3000, 0xFF)}));
  EXPECT_EQ(ReadFile(There("fb_MCU_00200000.fls")),
            Join({Repeat(5000, 0x5A), Repeat(0x10000 - 5000, 0xFF)}));
  EXPECT_EQ(Listing(fs_.Path()), "fa.480 fa_MCU_00200000.fls fb.480 fb_MCU_00200000.fls sub");
}

// The alignator through a link or /dev/fd/3 that spells it in capitals is
// still the alignator, and tempdct3.tmp through such a link still the input.
TEST_P(SpelledApart, ProtectedFilesSpelledInAnotherCaseAreRefused) {
  const Bytes alignator = Record(0x230000, {1}).Build();
  WriteFile(There("fw.480"), kInput);
  WriteFile(There(kOutput), alignator);
  std::filesystem::create_symlink(There("FW_MCU_00200000.FLS"), dir_ / "cur.48g");
  const std::string refused = Written(kOutput) + "Error: Cannot rename tempdct3.tmp to " + kOutput +
                              ".\n       " + kOutput +
                              " is the alignator file, which is never written over.\n\n";
  ExpectProgram(fs_.Path(), {"fw.480", (dir_ / "cur.48g").string()}, refused, 2);
  RunLimits descriptor;
  descriptor.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" 3<FW_MCU_00200000.FLS"};
  ExpectProgram(fs_.Path(), {"fw.480", "/dev/fd/3"}, refused, 2, descriptor);
  EXPECT_EQ(ReadFile(There(kOutput)), alignator);

  std::filesystem::remove(There("tempdct3.tmp"));  // fusefat keeps bytes past a new end
  WriteFile(There("tempdct3.tmp"), kInput);
  std::filesystem::create_symlink(There("TEMPDCT3.TMP"), dir_ / "ln.480");
  ExpectProgram(fs_.Path(), {(dir_ / "ln.480").string()},
                kBanner +
                    "Error: Cannot create file tempdct3.tmp.\n"
                    "       tempdct3.tmp is the input file, which is never written over.\n\n",
                2);
  EXPECT_EQ(ReadFile(There("tempdct3.tmp")), kInput);
}

// Where the kernel cannot name the folder (its stick unmounted lazily under the run), nothing tells
// which file a name is: the run refuses, and the input, another spelling of tempdct3.tmp, stays.
TEST_P(SpelledApart, AFolderTheKernelCannotNameIsRefused) {
  std::filesystem::create_directory(There("LZ"));
  WriteFile(There("LZ/TEMPDCT3.TMP"), kInput);
  RunLimits detached;
  detached.wrapper = {
      "sh", "-c",
      "cd LZ && umount -l \"$1\" && shift && \"$0\" \"$@\"; s=$?; cp TEMPDCT3.TMP \"" +
          (dir_ / "kept").string() + "\"; exit $s"};
  ExpectProgram(
      fs_.Path(), {fs_.Path().string(), "TEMPDCT3.TMP"},
      kBanner +
          "Error: Cannot create file tempdct3.tmp.\n"
          "       Nothing tells which file tempdct3.tmp is on its file system: names that\n"
          "       differ only in case or accents, or a folder that cannot be read or\n"
          "       was unmounted, hide it. Rename them apart, or convert elsewhere.\n\n",
      2, detached);
  EXPECT_EQ(ReadFile(dir_ / "kept"), kInput);
}

INSTANTIATE_TEST_SUITE_P(FatAndExfat, SpelledApart, ::testing::Values(Kind::kFat32, Kind::kExfat));

}  // namespace
}  // namespace kv2pelmo::test
