// The file system on Windows: folders as paths, handles that share nothing, renames through them.
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "handover/file_system.h"
#include "platform/process.h"
#include "platform/win32_file.h"

namespace kv2pelmo {
namespace {

using Kind = FileError::Kind;

// Read, write and remove, sharing nothing: the handle is the lock. A link is opened as itself.
constexpr DWORD kHeldAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
constexpr DWORD kHeldFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

// The file just opened as handle, held; where the open failed (with error), why, and what is
// there where that can be looked at: a file that another program holds, or that this user may not
// open, still tells its attributes.
OpenResult Held(HANDLE handle, const std::string& path, bool writable, bool in_folder,
                DWORD error = ::GetLastError()) {
  if (handle != INVALID_HANDLE_VALUE) {
    return {FileOver(handle, path, Kind::kWrite, writable), {}, {}};
  }
  const Why why = WhyAt(error, path, in_folder);
  const bool seen = why.reason == FailureReason::kHeld || why.reason == FailureReason::kDenied;
  return OpenResult{nullptr, why, seen ? LookAt(path, false) : Lookup{}};
}

// Windows' own rule, which changed between versions: a device's full path is \\.\NAME, no folder.
bool NamesADevice(const std::string& path) {
  const std::wstring full = FullPath(path);
  const bool device_form = full.rfind(L"\\\\.\\", 0) == 0 || full.rfind(L"\\\\?\\", 0) == 0;
  return device_form && full.size() > 4 && full.find(L'\\', 4) == std::wstring::npos;
}

// The longest name the volume of the folder at path takes, in UTF-16 units (255 on NTFS, FAT and
// exFAT); 0 where it cannot tell.
std::size_t LongestName(const std::string& path) {
  HANDLE handle = OpenAttributes(path.empty() ? "." : path, true);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  DWORD longest = 0;
  const bool known = ::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, &longest, nullptr,
                                                     nullptr, 0) != 0;
  ::CloseHandle(handle);
  return known ? longest : 0;
}

// A folder on Windows stays a path: every call joins it with the leaf. Windows keeps one identity
// for every spelling of a name.
class Win32Folder final : public Folder {
 public:
  explicit Win32Folder(const std::string& path) : Folder(path) {
    longest_name_ = LongestName(path);
  }

  // NUL or COM1 is a device whatever its extension, never opened; any path whose handle is one too.
  Lookup Look(const std::string& leaf, bool follow_links) override {
    const std::string path = PathOf(leaf);
    if (NamesADevice(path)) {
      // A path in the device namespace itself (\\.\PhysicalDrive0) is no file's name to change.
      const bool given = path.rfind("\\\\.\\", 0) == 0 || path.rfind("\\\\?\\", 0) == 0;
      using Type = FileFacts::Type;
      return Lookup{Lookup::State::kFound, {{}, given ? Type::kDevice : Type::kReservedName}, {}};
    }
    return LookAt(path, follow_links);
  }

  std::unique_ptr<InputStream> OpenForReading(const std::string& leaf, Lookup* opened) override {
    const std::string path = PathOf(leaf);
    HANDLE handle = OpenPath(path, GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) {
      throw FileError(Kind::kOpen, path, WhyAt(::GetLastError(), path, false));
    }
    if (opened != nullptr) *opened = FactsOf(handle);
    return std::make_unique<InputStream>(FileOver(handle, path, Kind::kRead, false), path);
  }

  // Windows makes no file without a name. A name that a create finds taken, and that an open of
  // the link itself finds missing, twice, is a link that leads nowhere where links are followed
  // all the same (wine's to a Unix one): in the way. Once, it may be a file removed meanwhile.
  OpenResult Create(const std::string& leaf, bool /*nameless*/) override {
    const std::string path = PathOf(leaf);
    for (int tries = 0; tries < 2; ++tries) {
      HANDLE handle = OpenPath(path, kHeldAccess, 0, kHeldFlags, CREATE_NEW);
      const DWORD error = ::GetLastError();
      if (handle != INVALID_HANDLE_VALUE || error != ERROR_FILE_EXISTS ||
          LookAt(path, false).state != Lookup::State::kMissing) {
        return Held(handle, path, true, true, error);
      }
    }
    return {nullptr, FailureReason::kInTheWay, {}};
  }

  // Where writing is denied (a read-only file, say), a handle that can still tell its facts and
  // remove it. One this user may not open at all may be held: Windows tells only an open of it.
  OpenResult OpenExisting(const std::string& leaf) override {
    const std::string path = PathOf(leaf);
    HANDLE handle = OpenPath(path, kHeldAccess, 0, kHeldFlags);
    if (handle != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_ACCESS_DENIED) {
      return Held(handle, path, true, false);
    }
    handle = OpenPath(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    return Held(handle, path, false, false);
  }

  Why Remove(const std::string& leaf) override {
    const std::string path = PathOf(leaf);
    if (::DeleteFileW(Wide(path).c_str())) return {};
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? Why() : WhyAt(error, path, true);
  }

  std::vector<std::string> List() override {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = ::FindFirstFileW((Wide(PathOf("")) + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      std::string name;
      if (Ansi(entry.cFileName, name)) names.push_back(name);
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return names;
  }
};

class Win32FileSystem final : public FileSystem {
 public:
  std::unique_ptr<Folder> OpenFolder(const std::string& path) override {
    return std::make_unique<Win32Folder>(path);
  }

  std::vector<Lookup> StandardStreams() override {
    std::vector<Lookup> streams;
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      const HANDLE standard = ::GetStdHandle(which);
      Lookup found{Lookup::State::kMissing, {}, {}};
      if (standard != nullptr && standard != INVALID_HANDLE_VALUE) {
        // A console or a pipe is no file to write over; a disk file of unread identity may be any.
        ::SetLastError(NO_ERROR);
        const DWORD type = ::GetFileType(standard);
        if (type == FILE_TYPE_DISK) found = FactsOf(standard);
        if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) found = Lookup{};
      }
      streams.push_back(found);
    }
    return streams;
  }

  void Sleep(int milliseconds) override { ::Sleep(static_cast<DWORD>(milliseconds)); }

};

}  // namespace

std::uint64_t UniqueNumber() {
  static std::atomic<std::uint64_t> counter{0};
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  return static_cast<std::uint64_t>(now.QuadPart) ^
         (std::uint64_t{::GetCurrentProcessId()} << 40) ^ (counter++ << 20);
}

FileSystem& PlatformFileSystem() {
  static Win32FileSystem files;
  return files;
}

bool PrepareProcess() {
  // Without a standard output there is no console to report to. A closed one may still show a
  // handle (wine gives one for a closed descriptor): writing nothing to a file or a console tells.
  // Never to a pipe, whose reader could take the empty write for its end.
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return false;
  const DWORD type = ::GetFileType(output);
  DWORD written = 0;
  return (type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR) ||
         ::WriteFile(output, "", 0, &written, nullptr) != 0;
}

const char* PathSeparators() { return "\\/:"; }

std::string WithoutTrailingDotsAndSpaces(const std::string& path) {
  if (path.rfind("\\\\?\\", 0) == 0) return path;
  const std::size_t end = path.find_last_not_of(". ");
  // A name of dots only ("..") is no name with an end to drop.
  if (end == std::string::npos || end < DirectoryOf(path).size()) return path;
  return path.substr(0, end + 1);
}

}  // namespace kv2pelmo
