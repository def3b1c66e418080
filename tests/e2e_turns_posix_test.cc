// End to end, two users' runs taking turns, and unopenable leftovers, where the lock table cannot
// show a lock or tell files apart: a btrfs subvolume, an overlay, and another PID namespace.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "e2e_fixture.h"
#include "mounted_file_system.h"

namespace kv2pelmo::test {
namespace {

const Bytes kInput = Record(0x200000, Counting(3000)).Build();
enum class Where { kBtrfsSubvolume, kOverlay, kPidNamespace };

void PrintTo(Where where, std::ostream* out) {
  *out << (where == Where::kBtrfsSubvolume ? "BtrfsSubvolume"
           : where == Where::kOverlay      ? "Overlay"
                                           : "PidNamespace");
}

class Turns : public EndToEndTest, public ::testing::WithParamInterface<Where> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "skipped: running as other users needs root";
    if (GetParam() == Where::kPidNamespace) {
      const std::string unshare = "unshare --pid --fork --mount-proc true";
      if (std::system((unshare + " >/dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << "skipped: cannot do here: " << unshare;
      }
      work_ = dir_ / "w";
      std::filesystem::create_directory(work_);
    } else {
      fs_.emplace(GetParam() == Where::kOverlay ? MountedFileSystem::Kind::kOverlay
                                                : MountedFileSystem::Kind::kBtrfsSubvolume);
      if (!fs_->Mounted()) GTEST_SKIP() << "skipped: " << fs_->Why();
      work_ = fs_->Path();
    }
    ::chmod(dir_.Path().c_str(), 0755);
    ::chmod(work_.c_str(), 0777);
    const std::string why = program_.Unreachable(work_);
    if (!why.empty()) GTEST_SKIP() << why;
  }
  // Runs as user uid, under umask 077 so that the other cannot open its
  // image, standard error going to err.
  RunLimits As(int uid, const std::string& err, bool other_namespace) const {
    RunLimits limits = program_.As(uid);
    if (other_namespace)
      limits.wrapper.insert(limits.wrapper.begin(), {"unshare", "--pid", "--fork", "--mount-proc"});
    limits.wrapper.insert(limits.wrapper.end(), {"sh", "-c", "exec \"$@\" 2>" + err, "sh"});
    limits.umask = 077;
    return limits;
  }

  std::optional<MountedFileSystem> fs_;
  std::filesystem::path work_;
  ProgramForOtherUsers program_;
};

// The first run's input is a pipe still being written: the second waits,
// says so, and converts once the first has named its image.
TEST_P(Turns, TheSecondUserWaitsSaysSoAndConverts) {
  WriteFile(work_ / "b.480", kInput);
  ::chmod((work_ / "b.480").c_str(), 0644);
  ASSERT_EQ(::mkfifo((work_ / "p.480").c_str(), 0666), 0);
  const std::string err = (work_ / "err").string();  // where user 1002 may write
  auto first = std::async(std::launch::async, [&] {
    return RunProgram(work_, {"p.480"}, As(1001, "/dev/null", false));
  });
  const int pipe = ::open((work_ / "p.480").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_EQ(::write(pipe, kInput.data(), 100), 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto second = std::async(std::launch::async, [&] {
    return RunProgram(work_, {"b.480"}, As(1002, err, GetParam() == Where::kPidNamespace));
  });
  // Long enough for the notice, which counts only the time spent waiting, on a busy machine too.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(2500)), std::future_status::timeout);
  ASSERT_EQ(::write(pipe, kInput.data() + 100, kInput.size() - 100),
            static_cast<ssize_t>(kInput.size() - 100));
  ::close(pipe);
  EXPECT_EQ(first.get().out, Written("p_MCU_00200000.fls"));
  EXPECT_EQ(second.get().out, Written("b_MCU_00200000.fls"));
  EXPECT_EQ(ReadFile(work_ / "b_MCU_00200000.fls"),
            Join({Counting(3000), Repeat(65536 - 3000, 0xFF)}));
  std::ifstream notice(err);
  std::string line;
  std::getline(notice, line);
  EXPECT_EQ(line, "kv2pelmo: waiting for another program to release tempdct3.tmp");
}

// An unopenable leftover that no program holds is refused and left: its owner may be taking it
// over, and the user's own is theirs to remove. Told at once where the table of locks can tell
// (btrfs), after the bound for a live run's where it cannot.
TEST_P(Turns, UnopenableLeftoversThatNoProgramHoldsAreRefusedAndLeft) {
  WriteFile(work_ / "b.480", kInput);
  ::chmod((work_ / "b.480").c_str(), 0644);
  const std::string leftover = (work_ / "tempdct3.tmp").string();
  const bool table_tells = GetParam() == Where::kBtrfsSubvolume;
  for (const uid_t owner : {1001u, 1002u}) {
    if (owner == 1002 && !table_tells) break;
    WriteFile(leftover, {7});
    ::chown(leftover.c_str(), owner, 100);
    ::chmod(leftover.c_str(), owner == 1001 ? 0 : 0600);
    const auto start = std::chrono::steady_clock::now();
    ExpectProgram(work_, {"b.480"},
                  kBanner + "Error: Cannot create file tempdct3.tmp.\n" +
                      (owner == 1001
                           ? "       A leftover of yours that you may not open is in the way: once\n"
                             "       no run of yours uses it, remove it.\n\n"
                           : "       Another user's leftover that you may not open is in the way;\n"
                             "       its owner can remove it.\n\n"),
                  2, As(1001, "/dev/null", GetParam() == Where::kPidNamespace));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    EXPECT_TRUE(table_tells ? took < 1000 : took >= 15000) << took << " ms";
    EXPECT_EQ(ReadFile(leftover), Bytes{7});
  }
}

INSTANTIATE_TEST_SUITE_P(WhereLocksHide, Turns,
                         ::testing::Values(Where::kBtrfsSubvolume, Where::kOverlay,
                                           Where::kPidNamespace));

}  // namespace
}  // namespace kv2pelmo::test
