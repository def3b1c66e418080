// Runs a command on a fresh FUSE mount, a FAT32 stick or an SFTP share, that goes when it ends.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mounted_file_system.h"
#include "shared_folder.h"

namespace {

// The status that says nothing could be mounted here: the command did not run.
constexpr int kCannotMount = 77;

// Runs command (a null-ended argv) with folder appended, and returns its exit status.
int RunIn(char** command, const std::filesystem::path& folder) {
  std::vector<char*> args;
  for (char** arg = command; *arg != nullptr; ++arg) args.push_back(*arg);
  std::string folder_text = folder.string();
  args.push_back(folder_text.data());
  args.push_back(nullptr);
  // A Ctrl-C ends the command; this process stays to unmount and stop the daemons.
  ::signal(SIGINT, SIG_IGN);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGINT, SIG_DFL);
    ::execvp(args[0], args.data());
    std::fprintf(stderr, "run_mounted: cannot run %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

template <typename Mount>
int RunOn(const Mount& mount, char** command) {
  if (!mount.Mounted()) {
    std::printf("%s\n", mount.Why().c_str());
    return kCannotMount;
  }
  return RunIn(command, mount.Path());
}

}  // namespace

int main(int argc, char** argv) {
  using kv2pelmo::test::MountedFileSystem;
  using kv2pelmo::test::SharedFolder;
  const std::string kind = argc >= 3 ? argv[1] : "";
  if (kind == "fat32" || kind == "sftp") {
    // Asked first: an ordinary user may not be allowed to make the mount's scratch folder.
    const std::string why = SharedFolder::CannotMountHere();
    if (!why.empty()) {
      std::printf("%s\n", why.c_str());
      return kCannotMount;
    }
    if (kind == "fat32") return RunOn(MountedFileSystem(MountedFileSystem::Kind::kFat32), argv + 2);
    return RunOn(SharedFolder(SharedFolder::Kind::kSftp), argv + 2);
  }
  std::fprintf(stderr,
               "usage: run_mounted fat32|sftp COMMAND [ARG...]\n"
               "Mounts a fresh FAT32 image with fusefat, or a folder that an sshd of its own\n"
               "serves on 127.0.0.1 with sshfs, in a mount namespace of its own; runs COMMAND\n"
               "with the mounted folder as its last argument; unmounts, and ends with its\n"
               "status. Where nothing can be mounted, prints why and ends with status %d.\n",
               kCannotMount);
  return 2;
}
