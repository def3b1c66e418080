// Serving a folder with sshd or smbd on 127.0.0.1, and mounting it with sshfs or smbnetfs.
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "mounting.h"
#include "shared_folder.h"

namespace kv2pelmo::test {
namespace {

using Kind = SharedFolder::Kind;

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Returns a port on 127.0.0.1 that nobody listens on now, or 0.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  if (fd >= 0) ::close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

bool Listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool reached =
      fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return reached;
}

// Waits up to 10 seconds for done() to hold.
template <typename Done>
bool AwaitThat(Done done) {
  for (int waited = 0; waited < 1000 && !done(); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// sshd as root, with keys of its own and the client's, and nothing from /etc/ssh.
std::string SshdConfig(const std::filesystem::path& dir, int port) {
  return "ListenAddress 127.0.0.1:" + std::to_string(port) + "\nHostKey " +
         (dir / "host_key").string() + "\nAuthorizedKeysFile " +
         (dir / "authorized_keys").string() +
         "\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
         "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\nPidFile none\n"
         "LogLevel ERROR\nSubsystem sftp internal-sftp\n";
}

// A stand-alone smbd whose every file lies under state, serving served to guests as root.
std::string SmbdConfig(const std::filesystem::path& state, const std::filesystem::path& served,
                       int port) {
  std::string config =
      "[global]\nserver role = standalone server\ninterfaces = 127.0.0.1\n"
      "bind interfaces only = yes\ndisable netbios = yes\nsmb ports = " +
      std::to_string(port) + "\n";
  for (const char* folder : {"private dir", "lock directory", "state directory", "cache directory",
                             "pid directory", "ncalrpc dir"}) {
    config += std::string(folder) + " = " + state.string() + "\n";
  }
  return config + "log file = " + (state / "log").string() +
         "\nmap to guest = bad user\nload printers = no\nprintcap name = /dev/null\n"
         "disable spoolss = yes\n[share]\npath = " +
         served.string() + "\nread only = no\nguest ok = yes\nforce user = root\n";
}

}  // namespace

std::string SharedFolder::CannotMountHere() {
  if (::geteuid() != 0) return "mounting needs root";
  return ::access("/dev/fuse", R_OK | W_OK) != 0 ? "no /dev/fuse" : "";
}

SharedFolder::SharedFolder(Kind kind, std::uint64_t kib) : served_(scratch_ / "served") {
  why_ = CannotMountHere();
  if (why_.empty()) why_ = OwnMountNamespace();
  if (why_.empty()) {
    why_ = Missing(kind == Kind::kSftp ? "unshare sshd ssh-keygen sshfs" : "unshare smbd smbnetfs");
  }
  if (!why_.empty()) return;
  std::filesystem::permissions(scratch_.Path(), std::filesystem::perms(0755));
  std::filesystem::create_directory(served_);
  if (kib != 0) {
    bool ok = true;
    const std::string out =
        Shell("mount -t tmpfs -o size=" + std::to_string(kib) + "k tmpfs " + served_.string(), ok);
    if (!ok) {
      why_ = "cannot mount a tmpfs to serve: " + out;
      return;
    }
    on_tmpfs_ = true;
  }
  std::filesystem::permissions(served_, std::filesystem::perms::all);
  if (kind == Kind::kSftp) {
    ServeSftp();
  } else {
    ServeSmb();
  }
}

// The clients go first, then their server, then the tmpfs it served.
SharedFolder::~SharedFolder() {
  for (auto at = mounted_.rbegin(); at != mounted_.rend(); ++at) {
    if (::umount2(at->c_str(), 0) != 0) ::umount2(at->c_str(), MNT_DETACH);
  }
  for (pid_t& client : clients_) StopDaemon(client);
  StopDaemon(server_);
  if (on_tmpfs_) ::umount2(served_.c_str(), MNT_DETACH);
}

bool SharedFolder::ServeSftp() {
  const std::filesystem::path& dir = scratch_.Path();
  bool ok = true;
  const std::string out = Shell("cd " + dir.string() +
                                    " && ssh-keygen -q -t ed25519 -N '' -f host_key"
                                    " && ssh-keygen -q -t ed25519 -N '' -f user_key"
                                    " && cp user_key.pub authorized_keys",
                                ok);
  if (!ok) return Failed("cannot make the keys: " + out, "");
  // Its package makes this folder at boot, and sshd will not start without it.
  std::filesystem::create_directories("/run/sshd");
  const std::filesystem::path config = dir / "sshd_config";
  const int port = StartServer("\"$(command -v sshd)\" -D -e -f " + config.string(),
                               [&](int free) { WriteText(config, SshdConfig(dir, free)); });
  if (port == 0) return false;
  WriteText(dir / "known_hosts",
            "[127.0.0.1]:" + std::to_string(port) + " " + TextOf(dir / "host_key.pub") + "\n");
  for (const char* machine : {"m0", "m1"}) {
    const std::string command =
        "sshfs -f -F /dev/null -o port=" + std::to_string(port) +
        ",IdentityFile=" + (dir / "user_key").string() +
        ",UserKnownHostsFile=" + (dir / "known_hosts").string() +
        ",StrictHostKeyChecking=yes,BatchMode=yes,allow_other root@127.0.0.1:" + served_.string();
    if (!MountClient(command, dir / machine)) return false;
    paths_.push_back(dir / machine);
  }
  return true;
}

bool SharedFolder::ServeSmb() {
  const std::filesystem::path state = scratch_ / "state";
  const std::filesystem::path home = scratch_ / "home";
  std::filesystem::create_directories(state);
  std::filesystem::create_directories(home / ".smb");
  const std::filesystem::path config = scratch_ / "smb.conf";
  const int port =
      StartServer("smbd --foreground --no-process-group --debug-stdout -s " + config.string(),
                  [&](int free) { WriteText(config, SmbdConfig(state, served_, free)); });
  if (port == 0) return false;
  // smbnetfs reads its config and the client's smb.conf from there, and takes auth lines only
  // from a config only its owner may read. Its top folder lists the server, as it lists those
  // it finds on a network.
  const std::string server = "127.0.0.1:" + std::to_string(port);
  WriteText(home / ".smb" / "smb.conf", "[global]\n");
  const std::string client_config = "auth \"guest\" \"\"\nsmb_query_browsers \"false\"\n";
  WriteText(home / ".smb" / "smbnetfs.conf", client_config + "host " + server + " visible=true\n");
  std::filesystem::permissions(home / ".smb" / "smbnetfs.conf", std::filesystem::perms(0600));
  const std::filesystem::path mount = scratch_ / "smb";
  if (!MountClient("HOME=" + home.string() + " smbnetfs -f -o allow_other", mount)) return false;
  // smbnetfs's own layout: a folder for each server, one in it for each share.
  paths_.push_back(mount / server / "share");
  return AwaitThat([&] { return std::filesystem::is_directory(paths_[0]); }) ||
         Failed("smbnetfs does not reach the share", scratch_ / "client0.log");
}

template <typename Config>
int SharedFolder::StartServer(const std::string& command, Config config) {
  const std::filesystem::path log = scratch_ / "server.log";
  // Another program may take the free port first: the server then ends, and another is tried.
  for (int attempt = 0; attempt < 5 && server_ < 0; ++attempt) {
    const int port = FreePort();
    config(port);
    // In a PID namespace of its own, whose every process dies with its first: a server's
    // sessions and helpers (samba's RPC daemons) outlive the server otherwise.
    server_ = StartDaemon("unshare --pid --fork --kill-child " + command, log);
    const bool up = AwaitThat([&] {
      if (::waitpid(server_, nullptr, WNOHANG) != 0) server_ = -1;
      return server_ < 0 || Listening(port);
    });
    if (up && server_ > 0) return port;
  }
  StopDaemon(server_);
  Failed("the server does not listen", log);
  return 0;
}

bool SharedFolder::MountClient(const std::string& command, const std::filesystem::path& where) {
  const std::filesystem::path log =
      scratch_ / ("client" + std::to_string(clients_.size()) + ".log");
  std::filesystem::create_directory(where);
  clients_.push_back(StartDaemon(command + " " + where.string(), log));
  mounted_.push_back(where);
  return AwaitMount(clients_.back(), where) || Failed("cannot mount the share", log);
}

bool SharedFolder::Failed(const std::string& what, const std::filesystem::path& log) {
  const std::string said = log.empty() ? "" : TextOf(log);
  why_ = what + (said.empty() ? "" : ": " + said);
  return false;
}

}  // namespace kv2pelmo::test
