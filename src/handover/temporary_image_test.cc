// The naming policy over the fake file system: turns, leftovers, refusals, sweeps and copies.
#include "handover/temporary_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>

#include "fake_file_system.h"

namespace kv2pelmo {
namespace {

using test::FakeFileSystem;
using Bytes = std::vector<std::uint8_t>;
using Reason = NamingError::Cause;
// Which step failed, and why where the naming policy knows.
using Failed = std::pair<FileError::Kind, std::optional<Reason>>;
constexpr char kTemp[] = "tempdct3.tmp";
const Bytes kImage = {1, 2, 3};

struct Policy {
  FakeFileSystem fs;
  std::map<std::string, std::unique_ptr<Folder>> folders;
  ProtectedFiles protect;
  int notices = 0;

  // here: the current directory, with the input in it.
  explicit Policy(FakeFileSystem::Directory here = {}) {
    fs.directories[""] = here;
    fs.Put("fw.480", {9});
    protect = {Given("fw.480"), fs.Facts("fw.480"), std::nullopt, fs.standard};
  }
  // The folder of path, opened once, and path's leaf in it.
  GivenName Given(const std::string& path) {
    const auto [folder, leaf] = FakeFileSystem::Split(path);
    std::unique_ptr<Folder>& open = folders[folder];
    if (!open) open = fs.OpenFolder(folder);
    return {open.get(), leaf};
  }
  std::unique_ptr<TemporaryImage> Take() {
    protect.streams = fs.standard;
    return TemporaryImage::Create(fs, *Given(kTemp).folder, kTemp, *protect.input.folder, protect,
                                  [this](const std::string&) { ++notices; });
  }
  // Writes the image and names it to, as a run does.
  void Convert(const std::string& to) {
    std::unique_ptr<TemporaryImage> image = Take();
    image->Stream().WriteExactly(kImage.data(), kImage.size());
    image->Sync();
    const GivenName output = Given(to);
    image->MoveTo(*output.folder, output.leaf);
  }
  // Returns how converting failed.
  Failed Failure(const std::string& to = "fw.fls") {
    try {
      Convert(to);
    } catch (const NamingError& error) {
      return {error.kind(), error.cause()};
    } catch (const FileError& error) {
      return {error.kind(), std::nullopt};
    }
    ADD_FAILURE() << "converted";
    return {};
  }
  // The output is whole, this user's, with a new file's mode, and alone.
  void ExpectOutput(const std::string& to = "fw.fls") {
    EXPECT_EQ(fs.Bytes(to), kImage);
    EXPECT_TRUE(fs.Facts(to).facts.default_owner_and_mode);
    EXPECT_FALSE(fs.Has(kTemp));
  }
};

// A leftover no run holds is made anew when it cannot be taken over: one
// with another name, another user's, or one this user may not write.
TEST(TemporaryImageTest, LeftoversThatCannotBeTakenOverAreMadeAnew) {
  for (const auto& [owner, mode] : {std::pair{0, 0644u}, {1000, 0444u}, {1000, 0666u}}) {
    Policy p;
    p.fs.Put(kTemp, {7, 7}, owner, mode);
    p.Convert("fw.fls");
    p.ExpectOutput();
  }
  Policy linked;
  const int precious = linked.fs.Put("precious", {5});
  linked.fs.Link(precious, kTemp);
  linked.Convert("fw.fls");
  linked.ExpectOutput();
  EXPECT_EQ(linked.fs.Bytes("precious"), Bytes{5});
}

// A file that some program holds may be a live run's, whoever's it is: it
// is waited for, with one notice after a second, and never removed.
TEST(TemporaryImageTest, AFileInUseIsWaitedForWhoeverHoldsIt) {
  for (const unsigned mode : {0664u, 0600u}) {
    for (const bool exclusive : {false, true}) {
      Policy p;
      p.fs.exclusive_opens = exclusive;
      const int live = p.fs.Put(kTemp, {7}, FakeFileSystem::kOther, mode);
      p.fs.inodes[live].lock = FakeFileSystem::kElsewhere;
      p.fs.after_waiting.emplace_back(1500, [&p, live] {
        p.fs.Move(kTemp, "theirs.fls");  // that run names its image and lets go
        p.fs.inodes[live].lock = nullptr;
      });
      p.Convert("fw.fls");
      p.ExpectOutput();
      EXPECT_EQ(p.fs.Bytes("theirs.fls"), Bytes{7});
      EXPECT_EQ(p.notices, 1);
      EXPECT_GE(p.fs.waited, 1500);
    }
  }
  // Where no lock can be seen (another PID namespace, an overlay), one that
  // cannot be opened is waited for too, within a bound.
  Policy unseen;
  unseen.fs.locks_unknown = true;
  unseen.fs.Put(kTemp, {7}, FakeFileSystem::kOther, 0600);
  unseen.fs.after_waiting.emplace_back(1500, [&unseen] { unseen.fs.Move(kTemp, "theirs.fls"); });
  unseen.Convert("fw.fls");
  unseen.ExpectOutput();
  EXPECT_EQ(unseen.notices, 1);
  // Just made by another run that has not yet locked it, in a sticky
  // directory where this run may not remove it: still waited for.
  Policy p;
  p.fs.directories[""].sticky = true;
  const int born = p.fs.Put(kTemp, {}, FakeFileSystem::kOther, 0644);
  p.fs.after_waiting.emplace_back(
      40, [&p, born] { p.fs.inodes[born].lock = FakeFileSystem::kElsewhere; });
  p.fs.after_waiting.emplace_back(500, [&p, born] {
    p.fs.Unlink(kTemp);
    p.fs.inodes[born].lock = nullptr;
  });
  p.Convert("fw.fls");
  p.ExpectOutput();
}

TEST(TemporaryImageTest, RefusalsLeaveTheLeftoverAndSayWhy) {
  using Kind = FileError::Kind;
  const auto refused = [](const std::function<void(Policy&)>& arrange) {
    Policy p;
    p.fs.Put(kTemp, {7}, FakeFileSystem::kOther, 0644);
    arrange(p);
    const auto failure = p.Failure();
    EXPECT_EQ(p.fs.Bytes(kTemp), Bytes{7});
    EXPECT_FALSE(p.fs.Has("fw.fls"));
    return failure;
  };
  const Failed not_removable{Kind::kCreate, Reason::kNotRemovable};
  EXPECT_EQ(refused([](Policy& p) { p.fs.directories[""].sticky = true; }), not_removable);
  EXPECT_EQ(refused([](Policy& p) { p.fs.directories[""].writable = false; }), not_removable);
  // Another user's that this user may not open is never removed: its owner
  // could be taking it over meanwhile.
  EXPECT_EQ(refused([](Policy& p) { p.fs.NodeOf(kTemp).mode = 0600; }),
            Failed(Kind::kCreate, Reason::kOthersLeftover));
  EXPECT_EQ(refused([](Policy& p) {
              p.fs.NodeOf(kTemp).mode = 0600;
              p.fs.locks_unknown = true;
            }),
            Failed(Kind::kCreate, Reason::kInUseUnknown));
  EXPECT_EQ(refused([](Policy& p) {
              p.fs.NodeOf(kTemp).owner = FakeFileSystem::kUser;
              p.fs.NodeOf(kTemp).mode = 0;
            }),
            Failed(Kind::kCreate, Reason::kOwnUnopenable));
  EXPECT_EQ(refused([](Policy& p) { p.fs.standard[1] = Lookup{}; }),
            Failed(Kind::kCreate, Reason::kMaybeProtected));
  EXPECT_EQ(refused([](Policy& p) { p.fs.standard[1] = p.fs.Facts(kTemp); }),
            Failed(Kind::kCreate, Reason::kIsStandardStream));
  EXPECT_EQ(refused([](Policy& p) { p.protect.alignator = p.Given(kTemp); }),
            Failed(Kind::kCreate, Reason::kIsAlignator));
  EXPECT_EQ(refused([](Policy& p) { p.fs.NodeOf(kTemp).link_to = "fw.480"; }),
            Failed(Kind::kCreate, std::nullopt));
}

// A run refused after it made tempdct3.tmp leaves nothing it made: here, where nothing tells
// whether it is the file the messages go to.
TEST(TemporaryImageTest, ARunRefusedAfterItMadeTheImageRemovesIt) {
  Policy p;
  p.fs.standard[1] = Lookup{};
  EXPECT_EQ(p.Failure(), Failed(FileError::Kind::kCreate, Reason::kMaybeProtected));
  EXPECT_FALSE(p.fs.Has(kTemp));
}

// Nor over the name of a link given as the alignator, nor over the file
// that the messages go to.
TEST(TemporaryImageTest, NeverNamedOverTheInputOrTheAlignator) {
  Policy p;
  p.protect.alignator = p.Given("link.fls");
  p.fs.Put("fw.48g", {8});
  p.fs.inodes[p.fs.Put("link.fls", {})].link_to = "fw.48g";
  p.fs.Link(p.fs.names[{"", "fw.480"}], "input.fls");
  p.fs.standard[1] = p.fs.Facts("fw.48g");  // kv2pelmo fw.480 > fw.48g
  EXPECT_EQ(p.Failure("link.fls"), Failed(FileError::Kind::kRename, Reason::kIsAlignator));
  EXPECT_EQ(p.Failure("input.fls"), Failed(FileError::Kind::kRename, Reason::kIsInput));
  p.protect.alignator.reset();
  EXPECT_EQ(p.Failure("fw.48g"), Failed(FileError::Kind::kRename, Reason::kIsStandardStream));
  EXPECT_EQ(p.fs.Bytes("fw.48g"), Bytes{8});
  EXPECT_EQ(p.fs.Bytes("input.fls"), Bytes{9});
}

// Only a regular file under a hidden name, which no user's file has but by
// chance, is swept, and only when no run holds it, whatever its size: the
// input, a user's file of a like name and a live run's copy stay.
TEST(TemporaryImageTest, SweepRemovesOnlyDeadCopiesOfItsOwn) {
  Policy p;
  const std::string live = "out/" + HiddenName(101), input = "out/" + HiddenName(102),
                    dead = "out/" + HiddenName(103), empty = "out/" + HiddenName(104);
  const std::vector<std::string> kept = {live, input, "out/.kv2pelmo-backup",
                                         "out/.kv2pelmo-000000000000000a.tmp"};
  for (const std::string& name : kept) p.fs.Put(name, {4});
  p.fs.NodeOf(live).lock = FakeFileSystem::kElsewhere;
  p.protect.input = p.Given(input);
  p.protect.input_opened = p.fs.Facts(input);
  p.fs.Put(dead, {4});
  p.fs.Put(empty, {});
  p.Convert("out/fw.fls");
  p.ExpectOutput("out/fw.fls");
  for (const std::string& name : kept) EXPECT_TRUE(p.fs.Has(name)) << name;
  EXPECT_FALSE(p.fs.Has(dead));
  EXPECT_FALSE(p.fs.Has(empty));
}

// Across volumes, with nameless files, with hidden names only (FAT), and as
// Windows does it: the copy is whole and synced before it has the name. One whose name went
// to another file before it was checked is made anew.
TEST(TemporaryImageTest, CopiesAcrossVolumesAreNamedWholeAndSynced) {
  for (const auto& [links, exclusive] : {std::pair{true, false}, {false, false}, {true, true}}) {
    Policy p;
    p.fs.exclusive_opens = exclusive;
    p.fs.directories["out/"] = {true, false, 1, links, 255};
    p.fs.Put("out/fw.fls", {6});
    p.fs.fail_copies = true;  // the old output stays
    EXPECT_EQ(p.Failure("out/fw.fls").first, FileError::Kind::kRename);
    EXPECT_EQ(p.fs.Bytes("out/fw.fls"), Bytes{6});
    p.fs.fail_copies = false;
    p.fs.log.clear();
    int created = 0;  // another program moves the first copy away before it is checked
    p.fs.after_create = [&](const std::string& path) {
      if (path.rfind("out/", 0) == 0 && created++ == 0) p.fs.Move(path, "moved");
    };
    p.Convert("out/fw.fls");
    p.ExpectOutput("out/fw.fls");
    EXPECT_EQ(p.fs.Listing("out/"), std::vector<std::string>{"fw.fls"});
    std::vector<std::string> steps;
    std::copy_if(p.fs.log.begin(), p.fs.log.end(), std::back_inserter(steps),
                 [](const std::string& entry) {
                   return entry.rfind("sync", 0) == 0 || entry == "name out/fw.fls";
                 });
    EXPECT_EQ(steps, (std::vector<std::string>{"sync tempdct3.tmp", "sync copy", "name out/fw.fls",
                                               "sync directory out/"}));
  }
}

// Once named, a failing close (as NFS reports late) fails nothing; a name
// swapped before the naming fails it, and nothing is named.
TEST(TemporaryImageTest, WhatComesAfterTheNameFailsNothing) {
  Policy p;
  p.fs.fail_close = true;
  p.Convert("fw.fls");
  EXPECT_EQ(p.fs.Bytes("fw.fls"), kImage);
  Policy swapped;
  std::unique_ptr<TemporaryImage> image = swapped.Take();
  swapped.fs.Move(kTemp, "aside");
  swapped.fs.Put(kTemp, {5});
  EXPECT_THROW(image->MoveTo(*swapped.Given("fw.fls").folder, "fw.fls"), FileError);
  EXPECT_FALSE(swapped.fs.Has("fw.fls"));
}

// An image that another program cuts while it is copied across volumes says so, and blames no
// medium; nothing is named.
TEST(TemporaryImageTest, AnImageChangedWhileCopiedSaysSo) {
  Policy p;
  p.fs.directories["out/"] = {true, false, 1, true, 255};
  std::unique_ptr<TemporaryImage> image = p.Take();
  image->Stream().WriteExactly(kImage.data(), kImage.size());
  image->Sync();
  p.fs.NodeOf(kTemp).bytes.resize(1);
  try {
    image->MoveTo(*p.Given("out/fw.fls").folder, "fw.fls");
    ADD_FAILURE() << "named";
  } catch (const FileError& error) {
    EXPECT_EQ(error.reason(), FailureReason::kReplaced);
  }
  EXPECT_FALSE(p.fs.Has("out/fw.fls"));
}

// On a shared folder tempdct3.tmp only marks the turn: the image is a file of the run's own
// beside the output, and the marker goes. A marker a run here holds is waited for as long as it
// takes; one no run here holds (another machine's, a user's file under that name) is never
// written, and refused after the bound. The sweep there takes only copies an hour older than the
// run's own image, by the server's clock, however far this machine's is off.
TEST(TemporaryImageTest, OnASharedFolderTheImageIsTheRunsOwn) {
  FakeFileSystem::Directory share;
  share.shared = true;
  const std::string old = HiddenName(1), fresh = HiddenName(2);
  for (const std::uint64_t behind : {0, 7200}) {
    Policy p(share);
    p.fs.Put(old, {4});
    p.fs.NodeOf(old).age = behind + 3601;
    p.fs.Put(fresh, {4});
    p.fs.NodeOf(fresh).age = behind + 60;
    p.fs.after_create = [&p, behind](const std::string& path) { p.fs.NodeOf(path).age = behind; };
    p.Convert("fw.fls");
    p.ExpectOutput();
    EXPECT_EQ(p.fs.Listing(""), (std::vector<std::string>{fresh, "fw.480", "fw.fls"})) << behind;
  }
  // A marker gone between the create that found it and the look at it: tried again at once.
  Policy gone(share);
  gone.fs.Put(kTemp, {});
  gone.fs.after_create = [&gone](const std::string& path) {
    if (!gone.fs.NodeOf(path).lock) gone.fs.Unlink(path);
  };
  gone.Convert("fw.fls");
  gone.ExpectOutput();
  EXPECT_EQ(gone.fs.waited, 0);
  Policy held(share);
  held.fs.Put(kTemp, {});
  held.fs.NodeOf(kTemp).lock = FakeFileSystem::kElsewhere;
  // Let go past the bound, as samba's runs do before they remove it: then still waited for.
  held.fs.after_waiting.emplace_back(20000, [&held] { held.fs.NodeOf(kTemp).lock = nullptr; });
  held.fs.after_waiting.emplace_back(20100, [&held] { held.fs.Unlink(kTemp); });
  held.Convert("fw.fls");
  held.ExpectOutput();
  Policy refused(share);
  refused.fs.Put(kTemp, {5});
  EXPECT_EQ(refused.Failure(), Failed(FileError::Kind::kCreate, Reason::kOtherMachine));
  EXPECT_GE(refused.fs.waited, kUnseenLockBoundMilliseconds);
  EXPECT_EQ(refused.fs.Listing(""), (std::vector<std::string>{"fw.480", kTemp}));
  EXPECT_EQ(refused.fs.Bytes(kTemp), Bytes{5});
}

// Where the server will not rename or remove an open file (samba), the run's own files are closed,
// then named or removed by their names: with the current directory there, and with only the
// output there, where the copy goes. No failure leaves a copy.
TEST(TemporaryImageTest, WhereOpenFilesKeepTheirNamesTheRunsOwnAreClosedFirst) {
  FakeFileSystem::Directory samba;
  samba.shared = samba.busy_open = true;
  samba.links = false;  // smbnetfs makes no links
  Policy here(samba);
  for (int run = 0; run < 2; ++run) here.Convert("fw.fls");
  here.ExpectOutput();
  EXPECT_EQ(here.fs.Listing(""), (std::vector<std::string>{"fw.480", "fw.fls"}));
  Policy there;
  samba.volume = 1;
  there.fs.directories["in/"] = samba;
  there.Convert("in/fw.fls");
  there.ExpectOutput("in/fw.fls");
  there.fs.fail_copies = true;
  EXPECT_EQ(there.Failure("in/fw.fls").first, FileError::Kind::kRename);
  EXPECT_EQ(there.fs.Listing("in/"), std::vector<std::string>{"fw.fls"});
}

}  // namespace
}  // namespace kv2pelmo
