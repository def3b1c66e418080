// The Win32 file: transfers, facts, flush, renaming through the handle, and why calls failed.
#include "platform/win32_file.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace kv2pelmo {
namespace {

using Kind = FileError::Kind;
using Reason = FailureReason;

constexpr DWORD kQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED, not in every SDK's headers

// Every sharing mode: an open for attributes only, or for a probe, stands in no one's way.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The system's words for error, without the line end they come with.
std::string SystemText(DWORD error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string said = length > 0 && text != nullptr ? std::string(text, length) : std::string();
  if (text != nullptr) ::LocalFree(text);
  said.erase(said.find_last_not_of("\r\n .") + 1);  // all of them: npos + 1 is 0
  return said.empty() ? "error " + std::to_string(error) : said;
}

// Some handles tell their id but not the rest, as wine's for a shell's redirections: volume 0.
Lookup IdOf(HANDLE handle) {
  FILE_ID_INFO id{};
  if (!::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    return {Lookup::State::kUnknown, {}, WhyOf(::GetLastError())};
  }
  Lookup found{Lookup::State::kFound, {{}, FileFacts::Type::kRegular}};
  std::memcpy(&found.facts.id.index, id.FileId.Identifier, sizeof found.facts.id.index);
  found.facts.id.volume = id.VolumeSerialNumber != 0 ? id.VolumeSerialNumber : FileId::kAnyVolume;
  return found;
}

// The full NT form of path, as a rename through a handle wants it: \\?\ and
// \\.\ paths are that form already, \\server\share is UNC.
std::wstring NtPath(const std::string& path) {
  const std::wstring full = FullPath(path);
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) {
    return L"\\??\\" + full.substr(4);
  }
  if (full.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

// Why a call on path was denied; replacing, where it would replace the file there. A removed file
// that another program still has open stays until closed, and Windows denies every open of it,
// even for its attributes, which a permission rarely does. Replacing a file that any program has
// open fails as a permission would: an open of it for removal, sharing everything, tells apart.
Reason WhyDenied(const std::string& path, bool replacing) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD why = ::GetLastError();
    if (why == ERROR_ACCESS_DENIED) return Reason::kHeld;  // its removal is pending
    const bool missing = why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND;
    return replacing && missing ? Reason::kFolderDenied : Reason::kDenied;
  }
  if (replacing && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return Reason::kInTheWay;
  if (!replacing || (attributes & FILE_ATTRIBUTE_READONLY)) return Reason::kDenied;
  HANDLE probe = OpenPath(path, DELETE, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT);
  if (probe == INVALID_HANDLE_VALUE) {
    return ::GetLastError() == ERROR_SHARING_VIOLATION ? Reason::kHeld : Reason::kDenied;
  }
  ::CloseHandle(probe);
  return Reason::kHeld;  // it could be removed, not replaced: a program has it open
}

// A file open as a handle. A held one shares nothing: no other program opens it, so the handle is
// the lock. A transfer asks for at most 1 GiB, which a DWORD holds.
class Win32File final : public HeldFile {
 public:
  Win32File(HANDLE handle, std::string path, Kind kind, bool writable)
      : HeldFile(writable), handle_(handle), path_(std::move(path)), kind_(kind) {}
  ~Win32File() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }

  std::size_t ReadSome(void* data, std::size_t n) override {
    DWORD got = 0;
    if (!::ReadFile(handle_, data, Piece(n), &got, nullptr)) Fail(Kind::kRead);
    return got;
  }

  void WriteAll(const void* data, std::size_t n) override {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (DWORD put = 0; n > 0; bytes += put, n -= put) {
      if (!::WriteFile(handle_, bytes, Piece(n), &put, nullptr)) Fail(Kind::kWrite);
      if (put == 0) throw FileError(Kind::kWrite, path_);  // and the system said nothing
    }
  }

  void Seek(std::uint64_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (offset > 0x7FFFFFFFFFFFFFFFull || !::SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) {
      Fail(kind_);
    }
  }

  std::uint64_t Size() override {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handle_, &size)) Fail(kind_);
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  void Close() override {
    HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    if (handle != INVALID_HANDLE_VALUE && !::CloseHandle(handle)) Fail(kind_);
  }

  Lookup Facts() override { return FactsOf(handle_); }

  void Truncate() override {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_)) {
      throw FileError(Kind::kCreate, path_, WhyOf(::GetLastError()));
    }
  }

  void Sync() override {
    if (!::FlushFileBuffers(handle_)) throw FileError(Kind::kWrite, path_, WhyOf(::GetLastError()));
  }

  // Renames the held file itself, whatever its old name means by now; the volume's journal records
  // the rename after the flush. No call brings a folder to the disk without administrator rights.
  Naming NameAs(Folder& folder, const std::string& leaf, const std::string& /*spare*/) override {
    const std::string to = folder.PathOf(leaf);
    const std::wstring name = NtPath(to);
    std::vector<unsigned char> bytes(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(WCHAR));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(bytes.data());
    info->ReplaceIfExists = TRUE;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(WCHAR));
    std::copy(name.begin(), name.end(), info->FileName);
    if (::SetFileInformationByHandle(handle_, FileRenameInfo, info,
                                     static_cast<DWORD>(bytes.size()))) {
      return Naming::kNamed;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_NOT_SAME_DEVICE) return Naming::kOtherVolume;
    throw FileError(Kind::kRename, path_, to, WhyAt(error, to, true));
  }

  // The name goes when this handle closes: it shares nothing, so no other program keeps the file.
  // A read-only file is made writable first, which its removal needs.
  bool RemoveName(Folder& folder, const std::string& leaf, Why* why) override {
    const Lookup held = Facts();
    const Lookup named = LookAt(folder.PathOf(leaf), false);
    if (!held.Found() || named.state == Lookup::State::kUnknown) {
      *why = held.Found() ? named.why : held.why;
      return false;
    }
    if (!named.Is(held.facts.id)) return true;
    // A read-only file is removed only without that attribute: it gets it back where it stays.
    FILE_BASIC_INFO basic{};
    const bool read_only =
        ::GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY);
    basic.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (read_only) ::SetFileInformationByHandle(handle_, FileBasicInfo, &basic, sizeof basic);
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (::SetFileInformationByHandle(handle_, FileDispositionInfo, &dispose, sizeof dispose)) {
      return true;
    }
    const DWORD error = ::GetLastError();
    basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    if (read_only) ::SetFileInformationByHandle(handle_, FileBasicInfo, &basic, sizeof basic);
    *why = WhyOf(error);
    if (error == ERROR_ACCESS_DENIED) why->reason = Reason::kFolderDenied;
    return false;
  }

 private:
  static DWORD Piece(std::size_t n) {
    return static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  }
  [[noreturn]] void Fail(Kind kind) const { throw FileError(kind, path_, WhyOf(::GetLastError())); }

  HANDLE handle_;
  std::string path_;
  Kind kind_;
};

}  // namespace

std::wstring Wide(const std::string& text) {
  const int length = ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
  wide.pop_back();
  return wide;
}

// UTF-8 takes neither best-fit flags nor a default character: it fails only on non-UTF-16.
bool Ansi(const wchar_t* wide, std::string& narrow) {
  const UINT code_page = ::GetACP();
  const DWORD flags = code_page == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL lossy = FALSE;
  const int length = ::WideCharToMultiByte(code_page, flags, wide, -1, nullptr, 0, nullptr,
                                           code_page == CP_UTF8 ? nullptr : &lossy);
  if (length <= 0 || lossy) return false;
  narrow.assign(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(code_page, flags, wide, -1, narrow.data(), length, nullptr, nullptr);
  narrow.pop_back();
  return true;
}

HANDLE OpenPath(const std::string& path, DWORD access, DWORD share, DWORD flags,
                DWORD disposition) {
  return ::CreateFileW(Wide(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

HANDLE OpenAttributes(const std::string& path, bool follow_links) {
  return OpenPath(path, FILE_READ_ATTRIBUTES, kShareAll,
                  FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT));
}

Why WhyOf(DWORD error) {
  // clang-format off
  static const std::pair<DWORD, Reason> kReasons[] = {
      {ERROR_SHARING_VIOLATION, Reason::kHeld}, {ERROR_LOCK_VIOLATION, Reason::kHeld},
      {ERROR_ACCESS_DENIED, Reason::kDenied}, {ERROR_WRITE_PROTECT, Reason::kReadOnly},
      {ERROR_DISK_FULL, Reason::kFull}, {ERROR_HANDLE_DISK_FULL, Reason::kFull},
      {kQuotaExceeded, Reason::kFull}, {ERROR_FILE_TOO_LARGE, Reason::kTooLarge},
      {ERROR_DIRECTORY, Reason::kInTheWay}, {ERROR_FILENAME_EXCED_RANGE, Reason::kNameTooLong},
      {ERROR_NOT_READY, Reason::kGone}, {ERROR_DEV_NOT_EXIST, Reason::kGone},
      {ERROR_DEVICE_NOT_CONNECTED, Reason::kGone}, {ERROR_DEVICE_REMOVED, Reason::kGone},
      {ERROR_NO_MEDIA_IN_DRIVE, Reason::kGone}, {ERROR_NETNAME_DELETED, Reason::kGone},
      {ERROR_UNEXP_NET_ERR, Reason::kGone}, {ERROR_CRC, Reason::kDeviceError},
      {ERROR_IO_DEVICE, Reason::kDeviceError}, {ERROR_SECTOR_NOT_FOUND, Reason::kDeviceError},
      {ERROR_READ_FAULT, Reason::kDeviceError}, {ERROR_WRITE_FAULT, Reason::kDeviceError},
      {ERROR_GEN_FAILURE, Reason::kDeviceError}, {ERROR_FILE_EXISTS, Reason::kExists},
      {ERROR_ALREADY_EXISTS, Reason::kExists}, {ERROR_FILE_NOT_FOUND, Reason::kMissing},
      {ERROR_PATH_NOT_FOUND, Reason::kMissing}};
  // clang-format on
  Reason reason = Reason::kOther;
  for (const auto& [code, meant] : kReasons) {
    if (code == error) reason = meant;
  }
  return {reason, SystemText(error)};
}

Why WhyAt(DWORD error, const std::string& path, bool in_folder) {
  Why why = WhyOf(error);
  // A path that Windows refuses for its length where long paths are off.
  if ((error == ERROR_PATH_NOT_FOUND || error == ERROR_FILENAME_EXCED_RANGE ||
       error == ERROR_INVALID_NAME) &&
      path.rfind("\\\\?\\", 0) != 0 && FullPath(path).size() >= MAX_PATH) {
    why.reason = Reason::kNameTooLong;
  } else if (error == ERROR_ACCESS_DENIED) {
    why.reason = WhyDenied(path, in_folder);
  }
  return why;
}

std::wstring FullPath(const std::string& path) {
  const std::wstring wide = Wide(path);
  const DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(length, L'\0');
  full.resize(::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr));
  return full;
}

Lookup FactsOf(HANDLE handle) {
  using Type = FileFacts::Type;
  const DWORD kind = ::GetFileType(handle);
  if (kind == FILE_TYPE_CHAR) return Lookup{Lookup::State::kFound, {{}, Type::kDevice}};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return IdOf(handle);
  Lookup found{Lookup::State::kFound};
  found.facts.id = {info.dwVolumeSerialNumber,
                    (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  found.facts.type = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? Type::kLink
                     : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? Type::kDirectory
                     : kind == FILE_TYPE_DISK                               ? Type::kRegular
                                                                            : Type::kOther;
  found.facts.links = info.nNumberOfLinks;
  found.facts.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return found;  // no owner or mode rule: a new file takes the directory's permissions
}

Lookup LookAt(const std::string& path, bool follow_links) {
  HANDLE handle = OpenAttributes(path, follow_links);
  if (handle == INVALID_HANDLE_VALUE) {
    // A name with '*' or '?' is invalid, never a pattern.
    const DWORD error = ::GetLastError();
    // A name that the system opens only to an invalid handle is a device's that cannot serve this
    // process (the console's, \\?\GLOBALROOT\Device\ConDrv\Console, where none is attached).
    if (error == ERROR_INVALID_HANDLE) {
      return Lookup{Lookup::State::kFound, {{}, FileFacts::Type::kDevice}, {}};
    }
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                         error == ERROR_INVALID_NAME;
    return Lookup{
        missing ? Lookup::State::kMissing : Lookup::State::kUnknown, {}, WhyAt(error, path, false)};
  }
  const Lookup found = FactsOf(handle);
  ::CloseHandle(handle);
  return found;
}

std::unique_ptr<HeldFile> FileOver(HANDLE handle, std::string path, FileError::Kind kind,
                                   bool writable) {
  return std::make_unique<Win32File>(handle, std::move(path), kind, writable);
}

}  // namespace kv2pelmo
