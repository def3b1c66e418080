// Tools, daemons and mounts that a test starts, in a mount namespace of the test's own.
#ifndef KV2PELMO_TESTS_SUPPORT_MOUNTING_H_
#define KV2PELMO_TESTS_SUPPORT_MOUNTING_H_

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace kv2pelmo::test {

/// Runs command with sh, the system folders on PATH, and returns what it
/// printed on either stream, without the last newlines; ok says whether it
/// succeeded.
std::string Shell(const std::string& command, bool& ok);

/// Returns "missing one of: tools" where one of the commands in tools (a
/// list with spaces) is not found, else "".
std::string Missing(const std::string& tools);

/// Takes this process into a mount namespace of its own, once: its mounts go
/// when its last process ends. Returns why it could not, or "".
const std::string& OwnMountNamespace();

/// Starts command with sh, in the foreground, under a shell that the kernel
/// stops when the calling thread ends; the shell then kills the command. Its
/// output goes into log. Returns the shell's process id.
pid_t StartDaemon(const std::string& command, const std::filesystem::path& log);

/// Stops a daemon StartDaemon started and waits for it; sets daemon to -1.
void StopDaemon(pid_t& daemon);

/// Waits until where is a mount of its own, or daemon (the shell over the
/// FUSE daemon that mounts it) has ended, when daemon is set to -1. Returns
/// whether it is mounted.
bool AwaitMount(pid_t& daemon, const std::filesystem::path& where);

/// Returns the text of a file, without the last newlines; "" where it cannot be read.
std::string TextOf(const std::filesystem::path& path);

}  // namespace kv2pelmo::test

#endif  // KV2PELMO_TESTS_SUPPORT_MOUNTING_H_
