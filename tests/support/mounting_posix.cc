// Running tools and daemons for a test's mounts, which stay in a mount namespace of its own.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "mounting.h"

namespace kv2pelmo::test {
namespace {

const std::string kPath = "PATH=$PATH:/usr/sbin:/sbin; ";

void TrimNewlines(std::string& text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
}

bool OnItsOwnDevice(const std::filesystem::path& dir) {
  struct stat inside {
  }, parent{};
  return ::stat(dir.c_str(), &inside) == 0 && ::stat(dir.parent_path().c_str(), &parent) == 0 &&
         inside.st_dev != parent.st_dev;
}

}  // namespace

std::string Shell(const std::string& command, bool& ok) {
  std::string out;
  FILE* pipe = ::popen((kPath + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    ok = false;
    return out;
  }
  char chunk[256];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  ok = ::pclose(pipe) == 0;
  TrimNewlines(out);
  return out;
}

std::string Missing(const std::string& tools) {
  bool ok = true;
  Shell("for t in " + tools + "; do command -v $t || exit 1; done", ok);
  return ok ? "" : "missing one of: " + tools;
}

// None of its mounts propagates to the namespace it leaves.
const std::string& OwnMountNamespace() {
  static const std::string why = []() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("no mount namespace of the test's own: ") + std::strerror(errno);
    }
    return "";
  }();
  return why;
}

// A daemon left running would keep its mount alive. The shell waits for the
// daemon to be gone before it ends too: a FUSE daemon that were the last
// process in the namespace would wait for ever on its own mount's release
// (exFAT's fuseblk mount).
pid_t StartDaemon(const std::string& command, const std::filesystem::path& log) {
  const std::string shell =
      kPath + "trap 'kill -9 $d; wait $d; exit' TERM; " + command + " & d=$!; wait $d";
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (::getppid() != parent || fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 ||
      ::dup2(fd, STDERR_FILENO) < 0) {
    ::_exit(127);
  }
  ::execl("/bin/sh", "sh", "-c", shell.c_str(), nullptr);
  ::_exit(127);
}

void StopDaemon(pid_t& daemon) {
  if (daemon <= 0) return;
  ::kill(daemon, SIGTERM);
  ::waitpid(daemon, nullptr, 0);
  daemon = -1;
}

bool AwaitMount(pid_t& daemon, const std::filesystem::path& where) {
  for (int waited = 0; waited < 1000 && !OnItsOwnDevice(where); ++waited) {
    if (::waitpid(daemon, nullptr, WNOHANG) != 0) {
      daemon = -1;  // it ended without mounting
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return OnItsOwnDevice(where);
}

std::string TextOf(const std::filesystem::path& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  std::string out = text.str();
  TrimNewlines(out);
  return out;
}

}  // namespace kv2pelmo::test
