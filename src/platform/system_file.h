// A raw file over a handle of the platform's: the transfers, written once over its calls.
#ifndef KV2PELMO_PLATFORM_SYSTEM_FILE_H_
#define KV2PELMO_PLATFORM_SYSTEM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "io/raw_file.h"

namespace kv2pelmo {

/// A raw file over a handle it owns. Calls is the platform's: its Handle type, the kNone handle,
/// Read, Write, Seek, Size and Close, false where they fail (Read and Write tell how much they
/// moved), LastWhy, the last failure's why, and NextData, where data lies. Base is RawFile or a
/// class derived from it, such as HeldFile; Args are passed on to it.
template <typename Base, typename Calls>
class SystemFile : public Base {
 public:
  using Handle = typename Calls::Handle;

  /// Takes ownership of handle. error_kind is the kind of every error but a read's.
  template <typename... Args>
  SystemFile(Handle handle, std::string path, FileError::Kind error_kind, Args... args)
      : Base(args...), handle_(handle), path_(std::move(path)), error_kind_(error_kind) {}
  ~SystemFile() override {
    if (handle_ != Calls::kNone) static_cast<void>(Calls::Close(handle_));
  }
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;

  std::size_t ReadSome(void* data, std::size_t n) override {
    std::size_t got = 0;
    if (!Calls::Read(handle_, data, n, got)) Fail(FileError::Kind::kRead);
    return got;
  }

  void WriteAll(const void* data, std::size_t n) override {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (n > 0) {
      std::size_t put = 0;
      if (!Calls::Write(handle_, bytes, n, put)) Fail(FileError::Kind::kWrite);
      if (put == 0) throw FileError(FileError::Kind::kWrite, path_);  // and the system said nothing
      bytes += put;
      n -= put;
    }
  }

  void Seek(std::uint64_t offset) override {
    if (!Calls::Seek(handle_, offset)) Fail(error_kind_);
  }

  std::uint64_t Size() override {
    std::uint64_t size = 0;
    if (!Calls::Size(handle_, size)) Fail(error_kind_);
    return size;
  }

  Extent NextData(std::uint64_t offset) override {
    Extent data{offset, 0};
    if (!Calls::NextData(handle_, data)) data = {offset, this->Size()};
    return data;
  }

  void Close() override {
    if (handle_ == Calls::kNone) return;
    if (!Calls::Close(std::exchange(handle_, Calls::kNone))) Fail(error_kind_);
  }

 protected:
  /// Throws kind's failure, with why the last call failed.
  [[noreturn]] void Fail(FileError::Kind kind) const {
    throw FileError(kind, path_, Calls::LastWhy(handle_));
  }

  Handle handle_;
  std::string path_;
  FileError::Kind error_kind_;
};

}  // namespace kv2pelmo

#endif  // KV2PELMO_PLATFORM_SYSTEM_FILE_H_
