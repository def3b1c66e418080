// The Win32 files: names in the wide calls' UTF-16, why a call failed, facts, and the file.
#ifndef KV2PELMO_PLATFORM_WIN32_FILE_H_
#define KV2PELMO_PLATFORM_WIN32_FILE_H_

#include <windows.h>

#include <memory>
#include <string>

#include "handover/file_system.h"

namespace kv2pelmo {

/// Returns text, in the ANSI code page the program works in, as UTF-16.
std::wstring Wide(const std::string& text);

/// Sets narrow to wide in the ANSI code page; false where that cannot hold it exactly. Never a
/// best fit: that would be another name.
bool Ansi(const wchar_t* wide, std::string& narrow);

/// Returns why a call failed with error, with the system's own text.
Why WhyOf(DWORD error);

/// Returns why a call on path failed with error. One code can mean several things (access denied:
/// a read-only file, a folder in the way, a removal that waits for another program, a permission):
/// what is at path tells them apart. in_folder: the call adds or replaces a name there.
Why WhyAt(DWORD error, const std::string& path, bool in_folder);

/// Opens path as CreateFileW does: an existing file, unless disposition says otherwise.
HANDLE OpenPath(const std::string& path, DWORD access, DWORD share, DWORD flags,
                DWORD disposition = OPEN_EXISTING);

/// Opens path to read its attributes only, which no sharing mode stands in the way of.
HANDLE OpenAttributes(const std::string& path, bool follow_links);

/// Returns the full path, in the form the wide calls take it.
std::wstring FullPath(const std::string& path);

/// Returns what a handle's file is, or that it could not tell.
Lookup FactsOf(HANDLE handle);

/// Looks up path, the link itself or what it leads to.
Lookup LookAt(const std::string& path, bool follow_links);

/// Returns the file open as handle, which it takes over; path names it for the user. kind is every
/// failure's kind but a read's or a write's: kRead for a file only read, kWrite for one written.
std::unique_ptr<HeldFile> FileOver(HANDLE handle, std::string path, FileError::Kind kind,
                                   bool writable);

}  // namespace kv2pelmo

#endif  // KV2PELMO_PLATFORM_WIN32_FILE_H_
