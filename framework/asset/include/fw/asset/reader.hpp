#pragma once
// Readers. An AssetReader serves one asset source; the server calls it on IO
// pool threads, several loads at a time, so implementations must be safe to
// call concurrently. Every call is synchronous and may block (disk, network).
// A Reader is the byte stream of one opened asset.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fw/core/expected.hpp"
#include "fw/core/text.hpp"

namespace fw {

struct AssetReaderError {
  enum class Kind : std::uint8_t {
    NotFound,  // no such asset in this source
    Io,        // the source failed; `message` says how
    Http,      // a remote source answered with `http_status`
  };
  Kind kind = Kind::Io;
  std::filesystem::path path;
  std::string message;
  std::uint16_t http_status = 0;

  static AssetReaderError not_found(std::filesystem::path p) { return {Kind::NotFound, std::move(p), {}, 0}; }
  static AssetReaderError io(std::filesystem::path p, std::string message) {
    return {Kind::Io, std::move(p), std::move(message), 0};
  }
  friend bool operator==(const AssetReaderError&, const AssetReaderError&) = default;
};
FW_ENUM_NAMES(AssetReaderError::Kind, NotFound, Io, Http)

// NotFound: "Path not found: {path}"; Io: the message as given (a source's
// own failure text reaches the load state unchanged); Http: "Encountered HTTP
// status {status} when loading asset".
void fw_display(std::string& out, const AssetReaderError& e);

class Reader {
public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes; 0 means the end.
  virtual Expected<std::size_t, AssetReaderError> read(std::span<std::byte> buf) = 0;
  // Appends everything left; returns the number of bytes appended.
  virtual Expected<std::size_t, AssetReaderError> read_to_end(std::vector<std::byte>& out);
};

// Owns its bytes.
class VecReader final : public Reader {
public:
  explicit VecReader(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}
  Expected<std::size_t, AssetReaderError> read(std::span<std::byte> buf) override;
  Expected<std::size_t, AssetReaderError> read_to_end(std::vector<std::byte>& out) override;

private:
  std::vector<std::byte> bytes_;
  std::size_t pos_ = 0;
};

// Borrows bytes that outlive the reader (embedded data, a shared blob).
class SliceReader final : public Reader {
public:
  explicit SliceReader(std::span<const std::byte> bytes) : bytes_(bytes) {}
  Expected<std::size_t, AssetReaderError> read(std::span<std::byte> buf) override;
  Expected<std::size_t, AssetReaderError> read_to_end(std::vector<std::byte>& out) override;

private:
  std::span<const std::byte> bytes_;
  std::size_t pos_ = 0;
};

class AssetReader {
public:
  virtual ~AssetReader() = default;
  virtual Expected<std::unique_ptr<Reader>, AssetReaderError> read(const std::filesystem::path& path) = 0;
  virtual Expected<std::unique_ptr<Reader>, AssetReaderError> read_meta(const std::filesystem::path& path) = 0;
  virtual Expected<std::vector<std::filesystem::path>, AssetReaderError> read_directory(
      const std::filesystem::path& path) = 0;
  virtual Expected<bool, AssetReaderError> is_directory(const std::filesystem::path& path) = 0;
  // read_meta, then that reader to its end.
  Expected<std::vector<std::byte>, AssetReaderError> read_meta_bytes(const std::filesystem::path& path);
};

// True for a relative path that never climbs above where it starts: no
// root, no drive, and no ".." that leaves the folder (lexically; links on
// disk are not looked at). Readers over a root folder refuse the rest.
bool stays_below_root(const std::filesystem::path& path);

// Files below a root folder. Meta files are "{path}.meta". Paths that climb
// out of the root ("..") are refused as not found: asset paths may come from
// data files, and a data file must not reach outside the asset root.
class FileAssetReader final : public AssetReader {
public:
  explicit FileAssetReader(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }

  Expected<std::unique_ptr<Reader>, AssetReaderError> read(const std::filesystem::path& path) override;
  Expected<std::unique_ptr<Reader>, AssetReaderError> read_meta(const std::filesystem::path& path) override;
  Expected<std::vector<std::filesystem::path>, AssetReaderError> read_directory(
      const std::filesystem::path& path) override;
  Expected<bool, AssetReaderError> is_directory(const std::filesystem::path& path) override;

private:
  std::filesystem::path root_;
};

}  // namespace fw
