#pragma once
// The reader interface of an asset source as the cache needs it: read bytes
// by path, with not-found and I/O errors, and the metadata and folder
// requests that the cache passes on untouched. It mirrors the framework
// asset system's reader (synchronous, called on loading threads) so that the
// cache reader can be handed to it through a thin adapter.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/game/asset_cache/bytes.hpp"

namespace kelvo::game::asset_cache {

struct ReadError {
  enum class Kind { NotFound, Io };
  Kind kind = Kind::Io;
  std::filesystem::path path;
  std::string message;

  static ReadError not_found(std::filesystem::path p) {
    return ReadError{Kind::NotFound, std::move(p), {}};
  }
  static ReadError io(std::filesystem::path p, std::string message) {
    return ReadError{Kind::Io, std::move(p), std::move(message)};
  }
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

// A byte stream over an asset's contents.
class ByteReader {
public:
  virtual ~ByteReader() = default;
  // Fills up to dst.size() bytes; 0 at the end.
  virtual std::size_t read(std::span<std::byte> dst) = 0;
  virtual void read_to_end(std::vector<std::byte>& out) = 0;
};

// Bytes held in memory, read from the start.
class MemoryReader final : public ByteReader {
public:
  explicit MemoryReader(Bytes bytes) : bytes_(std::move(bytes)) {}
  std::size_t read(std::span<std::byte> dst) override;
  void read_to_end(std::vector<std::byte>& out) override;
  const Bytes& bytes() const { return bytes_; }

private:
  Bytes bytes_;
  std::size_t at_ = 0;
};

template <class T>
using ReadResult = fw::Expected<T, ReadError>;

class SourceReader {
public:
  virtual ~SourceReader() = default;
  virtual ReadResult<std::unique_ptr<ByteReader>> read(const std::filesystem::path& path) = 0;
  virtual ReadResult<std::unique_ptr<ByteReader>> read_meta(const std::filesystem::path& path) = 0;
  virtual ReadResult<std::vector<std::filesystem::path>> read_directory(const std::filesystem::path& path) = 0;
  virtual ReadResult<bool> is_directory(const std::filesystem::path& path) = 0;
  // read_meta, then that reader to its end.
  ReadResult<std::vector<std::byte>> read_meta_bytes(const std::filesystem::path& path);
};

// Files below a root folder; meta files are "{path}.meta". Stands in for
// the framework's file reader until the cache reader is wired to it, and
// refuses what it refuses: a path with a root or one that climbs out with
// "..", and a name that is no regular file, read as not found.
class FileSourceReader final : public SourceReader {
public:
  explicit FileSourceReader(std::filesystem::path root) : root_(std::move(root)) {}
  ReadResult<std::unique_ptr<ByteReader>> read(const std::filesystem::path& path) override;
  ReadResult<std::unique_ptr<ByteReader>> read_meta(const std::filesystem::path& path) override;
  ReadResult<std::vector<std::filesystem::path>> read_directory(const std::filesystem::path& path) override;
  ReadResult<bool> is_directory(const std::filesystem::path& path) override;
  const std::filesystem::path& root() const { return root_; }

private:
  ReadResult<std::unique_ptr<ByteReader>> read_file(const std::filesystem::path& full, const std::filesystem::path& path);
  std::filesystem::path root_;
};

}  // namespace kelvo::game::asset_cache
