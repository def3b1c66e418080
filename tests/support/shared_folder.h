// A folder shared over the network from 127.0.0.1, for end-to-end tests on shares.
#ifndef KV2PELMO_TESTS_SUPPORT_SHARED_FOLDER_H_
#define KV2PELMO_TESTS_SUPPORT_SHARED_FOLDER_H_

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace kv2pelmo::test {

/// A fresh folder that a server of the test's own serves on 127.0.0.1 only,
/// mounted through a FUSE client as a workshop's machines mount a share:
/// kSftp is an sshd with its own config and keys, mounted twice with sshfs
/// (two machines); kSmb is samba's smbd, mounted with smbnetfs. Everyone
/// may write in it. POSIX builds only; needs root and /dev/fuse.
///
/// The mounts live in the test process's own mount namespace, and the
/// server and clients die with the thread that made it, as
/// MountedFileSystem's do: make it on the test's main thread. The server
/// runs in a PID namespace of its own, so that its sessions and helpers die
/// with it.
class SharedFolder {
 public:
  enum class Kind { kSftp, kSmb };

  /// Returns why no share can be mounted on this machine at all (not root, no
  /// /dev/fuse); "" where one can.
  static std::string CannotMountHere();

  /// Serves and mounts the folder, on a tmpfs of kib KiB where that is not 0
  /// (a small share, to fill up). Where that fails, Mounted() is false and
  /// Why() says what stood in the way.
  explicit SharedFolder(Kind kind, std::uint64_t kib = 0);
  /// Unmounts it and stops its server.
  ~SharedFolder();
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;

  bool Mounted() const { return why_.empty(); }
  const std::string& Why() const { return why_; }
  /// Returns the folder as machine (0, or 1 for kSftp's second mount) sees it.
  const std::filesystem::path& Path(int machine = 0) const { return paths_.at(machine); }
  /// Returns the folder as the server keeps it, beyond any client's cache.
  const std::filesystem::path& Served() const { return served_; }

 private:
  bool ServeSftp();
  bool ServeSmb();
  // Starts a server with the config that config(port) writes, on a free port; returns it or 0.
  template <typename Config>
  int StartServer(const std::string& command, Config config);
  // Mounts the share at where with a FUSE client's command (where is appended).
  bool MountClient(const std::string& command, const std::filesystem::path& where);
  // Says why the share could not be set up, with the log of what failed; returns false.
  bool Failed(const std::string& what, const std::filesystem::path& log);

  ScopedTempDir scratch_;
  std::filesystem::path served_;
  std::vector<std::filesystem::path> paths_;
  bool on_tmpfs_ = false;
  std::vector<std::filesystem::path> mounted_;  // the clients' mounts
  pid_t server_ = -1;                           // the shell over the server, or -1
  std::vector<pid_t> clients_;                  // the shells over the clients
  std::string why_;
};

}  // namespace kv2pelmo::test

#endif  // KV2PELMO_TESTS_SUPPORT_SHARED_FOLDER_H_
