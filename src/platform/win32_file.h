// The Win32 files: why a call failed, the system file over a handle, and the held file.
#ifndef KV2PELMO_PLATFORM_WIN32_FILE_H_
#define KV2PELMO_PLATFORM_WIN32_FILE_H_

#include <windows.h>

#include <algorithm>
#include <string>

#include "handover/file_system.h"
#include "platform/system_file.h"

namespace kv2pelmo {

/// Returns why a call failed with error, with the system's own text.
Why WhyOf(DWORD error);

/// Returns why a call on path failed with error. One code can mean several things (access denied:
/// a read-only file, a folder in the way, a removal that waits for another program, a permission):
/// what is at path tells them apart. in_folder: the call adds or replaces a name there.
Why WhyAt(DWORD error, const std::string& path, bool in_folder);

/// The handle calls a system file makes; a transfer asks for at most 1 GiB, which a DWORD holds.
struct Win32Calls {
  using Handle = HANDLE;
  static inline const HANDLE kNone = INVALID_HANDLE_VALUE;

  static bool Read(HANDLE handle, void* data, std::size_t n, std::size_t& got) {
    DWORD done = 0;
    const bool read = ::ReadFile(handle, data, Piece(n), &done, nullptr) != 0;
    got = done;
    return read;
  }
  static bool Write(HANDLE handle, const void* data, std::size_t n, std::size_t& put) {
    DWORD done = 0;
    const bool written = ::WriteFile(handle, data, Piece(n), &done, nullptr) != 0;
    put = done;
    return written;
  }
  static bool Seek(HANDLE handle, std::uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return offset <= 0x7FFFFFFFFFFFFFFFull && ::SetFilePointerEx(handle, to, nullptr, FILE_BEGIN);
  }
  static bool Size(HANDLE handle, std::uint64_t& size) {
    LARGE_INTEGER got;
    if (!::GetFileSizeEx(handle, &got)) return false;
    size = static_cast<std::uint64_t>(got.QuadPart);
    return true;
  }
  static bool NextData(HANDLE, Extent&) { return false; }  // a copy across volumes is made whole
  static bool Close(HANDLE handle) { return ::CloseHandle(handle) != 0; }
  static Why LastWhy(HANDLE) { return WhyOf(::GetLastError()); }

 private:
  static DWORD Piece(std::size_t n) {
    return static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  }
};

/// A raw file over a Win32 handle.
using Win32File = SystemFile<RawFile, Win32Calls>;

/// Opens path for its attributes only, which no sharing mode stands in the way of.
HANDLE OpenAttributes(const std::string& path, DWORD access, bool follow_links);

/// Returns the full path, in the form the wide calls take it.
std::wstring FullPath(const std::string& path);

/// Returns what a handle's file is, or that it could not tell.
Lookup FactsOf(HANDLE handle);

/// Looks up path, the link itself or what it leads to.
Lookup LookAt(const std::string& path, bool follow_links);

/// A file a run holds open, sharing nothing: no other program opens it, so the handle is the lock.
class Win32HeldFile final : public SystemFile<HeldFile, Win32Calls> {
 public:
  Win32HeldFile(HANDLE handle, const std::string& path, bool writable)
      : SystemFile(handle, path, FileError::Kind::kWrite, writable) {}

  Lookup Facts() override { return FactsOf(handle_); }
  void Truncate() override;
  void Sync() override;
  Naming NameAs(Folder& folder, const std::string& leaf, const std::string& spare) override;
  bool RemoveName(Folder& folder, const std::string& leaf, Why* why) override;
};

}  // namespace kv2pelmo

#endif  // KV2PELMO_PLATFORM_WIN32_FILE_H_
