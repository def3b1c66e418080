// End to end on shares the tests serve themselves: two machines in one SFTP folder, a marker that
// no run here holds, a full share, and samba, which will not rename or remove an open file.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>

#include "e2e_fixture.h"
#include "mounted_file_system.h"
#include "shared_folder.h"

namespace kv2pelmo::test {
namespace {

using Kind = SharedFolder::Kind;

// How long a run waits for a marker that a run on another machine may hold, and its refusal then.
constexpr long kBoundMs = 15000;
const std::string kMarkerRefused = kBanner +
                                   "Error: Cannot create file tempdct3.tmp.\n"
                                   "       A run on another machine may be using it. If no run\n"
                                   "       is going there, remove it and run again.\n\n";

// An MCU file of four records in a row, whose image counts up from first: no two runs' images
// share a byte where they start at other numbers.
constexpr std::size_t kRecord = 60000;
constexpr std::size_t kData = 4 * kRecord;
Bytes InputFrom(std::uint8_t first) {
  const Bytes data = Counting(kData, first);
  Bytes input;
  for (std::size_t at = 0; at < kData; at += kRecord) {
    const auto begin = data.begin() + static_cast<std::ptrdiff_t>(at);
    Record(static_cast<std::uint32_t>(0x200000 + at), Bytes(begin, begin + kRecord))
        .AppendTo(input);
  }
  return input;
}
Bytes ImageFrom(std::uint8_t first) {
  return Join({Counting(kData, first), Repeat(0x40000 - kData, 0xFF)});
}

// Returns the bytes of a file, or none where it is missing.
Bytes BytesOf(const std::filesystem::path& path) {
  return std::filesystem::exists(path) ? ReadFile(path) : Bytes{};
}

class Shares : public EndToEndTest {
 protected:
  void SetUp() override {
    const std::string why = SharedFolder::CannotMountHere();
    if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
  }
  // Serves a share; one that cannot be set up fails the test, which says why.
  bool Serve(Kind kind, std::uint64_t kib = 0) {
    share_.emplace(kind, kib);
    return share_->Mounted();
  }
  // Returns the folder as the server keeps it.
  std::filesystem::path Served(const std::string& name = "") const {
    return share_->Served() / name;
  }

  std::optional<SharedFolder> share_;
};

// Each machine starts four runs at once in the same folder, for a few rounds.
TEST_F(Shares, RunsFromTwoMachinesInOneFolderEachNameTheirOwnImage) {
  ASSERT_TRUE(Serve(Kind::kSftp)) << share_->Why();
  constexpr int kRuns = 8;
  // The inputs are all there before any run lists the folder: a listing caches what it shows.
  for (int first = 0; first < 3 * kRuns; ++first) {
    WriteFile(Served(std::to_string(first) + ".480"), InputFrom(static_cast<std::uint8_t>(first)));
  }
  for (int round = 0; round < 3; ++round) {
    std::vector<std::shared_ptr<internal::Started>> started;
    for (int run = 0; run < kRuns; ++run) {
      const std::string input = std::to_string(round * kRuns + run) + ".480";
      started.push_back(internal::Start(share_->Path(run % 2), {input}, RunLimits{}));
    }
    for (int run = 0; run < kRuns; ++run) {
      const auto first = static_cast<std::uint8_t>(round * kRuns + run);
      const std::string image = std::to_string(first) + "_MCU_00200000.fls";
      const ProgramResult result = internal::Finish(*started[run]);
      EXPECT_EQ(result.out, Written(image));
      EXPECT_EQ(result.status, 0) << image;
      EXPECT_TRUE(BytesOf(Served(image)) == ImageFrom(first)) << image << " is not its run's";
    }
  }
}

// A tempdct3.tmp that no run on this machine holds may be a live run's on another: it is never
// opened, written or removed, and after the bound the run refuses and says what to do. The
// server shows a hard link as a file of its own, and no lock of the killed run's.
TEST_F(Shares, AMarkerNoRunHereHoldsIsKeptAndRefusedAfterTheBound) {
  ASSERT_TRUE(Serve(Kind::kSftp)) << share_->Why();
  for (const std::string folder : {"linked", "killed"}) {
    const std::filesystem::path there = share_->Path(0) / folder;
    std::filesystem::create_directory(there);
    WriteFile(there / "fw.480", InputFrom(1));
    const std::string kept = folder == "linked" ? "mine.480" : "tempdct3.tmp";
    if (folder == "linked") {
      WriteFile(there / kept, Counting(11366, 7));
      ASSERT_EQ(::link((there / kept).c_str(), (there / "tempdct3.tmp").c_str()), 0);
    } else {
      const RunLimits killed =
          Traced({"-o", "/dev/null", "-e", "inject=fdatasync:signal=SIGKILL:when=1"});
      ASSERT_EQ(RunProgram(share_->Path(1) / folder, {"fw.480"}, killed).status, -1);
    }
    const Bytes bytes = BytesOf(Served(folder) / kept);
    const auto start = std::chrono::steady_clock::now();
    ExpectProgram(there, {"fw.480"}, kMarkerRefused, 2);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), kBoundMs)
        << folder;
    EXPECT_TRUE(BytesOf(Served(folder) / kept) == bytes) << folder << ": " << kept << " changed";
  }
}

// sshfs turns the server's "no space" into an I/O error.
TEST_F(Shares, AFullSftpShareSaysItIsFull) {
  ASSERT_TRUE(Serve(Kind::kSftp, 1024)) << share_->Why();
  WriteFile(Served("fw.480"), Record(0x200000, {1}).Build());
  WriteFile(Served("fw.48g"), Record(0x600000, {1}).Build());  // an image of 4 MiB
  ExpectProgram(share_->Path(0), {"fw.480", "fw.48g"},
                kBanner +
                    "Error: Stream write error.\n"
                    "       The volume of the current directory is full, or your quota there is:\n"
                    "       free space there, then run again.\n\n",
                2);
}

// Samba will not rename or remove a file that is open. Two runs in a row still name their images
// and leave nothing else: with the current directory on the share, and with only the input there.
TEST_F(Shares, OnSambaRunsInARowNameTheirImagesAndLeaveNoCopy) {
  ASSERT_TRUE(Serve(Kind::kSmb)) << share_->Why();
  for (const bool here : {true, false}) {
    const std::string folder = here ? "here" : "there";
    std::filesystem::create_directory(Served(folder));
    const std::filesystem::path in = share_->Path() / folder;
    for (const std::string name : {"a", "b"}) {
      WriteFile(Served(folder) / (name + ".480"), InputFrom(static_cast<std::uint8_t>(name[0])));
      const std::filesystem::path input = (here ? "" : in) / (name + ".480");
      const std::filesystem::path image = input.parent_path() / (name + "_MCU_00200000.fls");
      ExpectProgram(here ? in : dir_.Path(), {input.string()}, Written(image.string()), 0);
      EXPECT_TRUE(BytesOf(Served(folder) / image.filename()) ==
                  ImageFrom(static_cast<std::uint8_t>(name[0])))
          << image << " is not its run's image";
    }
    EXPECT_EQ(Listing(Served(folder)), "a.480 a_MCU_00200000.fls b.480 b_MCU_00200000.fls");
  }
  EXPECT_EQ(Listing(dir_.Path()), "");
  // An image another program holds there past the wait is not replaced, and no copy is left.
  RunLimits holding;
  holding.wrapper = {"sh", "-c", "exec 3<a_MCU_00200000.fls; \"$0\" \"$@\""};
  EXPECT_EQ(RunProgram(share_->Path() / "here", {"a.480"}, holding).status, 2);
  EXPECT_EQ(Listing(Served("here")), "a.480 a_MCU_00200000.fls b.480 b_MCU_00200000.fls");
}

}  // namespace
}  // namespace kv2pelmo::test
