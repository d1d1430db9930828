/*
 * Implements the byte readers and the asset source that reads from a directory on disk. An asset
 * source turns a relative path into a Reader, which the caller then drains with read or
 * read_to_end. Paths given to the disk source are checked against leaving the root before they
 * touch the file system. Failures come back as AssetReaderError values, with the path as the
 * caller gave it.
 */
#include "fw/asset/reader.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

namespace fw {

void fw_display(std::string& out, const AssetReaderError& e) {
  switch (e.kind) {
    case AssetReaderError::Kind::NotFound:
      out += "Path not found: ";
      out += e.path.generic_string();
      return;
    case AssetReaderError::Kind::Io:
      out += e.message;
      return;
    case AssetReaderError::Kind::Http:
      fmt::format_to(std::back_inserter(out), "Encountered HTTP status {} when loading asset", e.http_status);
      return;
  }
}

// Appends to out and returns the number of bytes added by this call, not the size of out. If a
// read fails midway, the chunks read before it stay in out.
Expected<std::size_t, AssetReaderError> Reader::read_to_end(std::vector<std::byte>& out) {
  std::size_t total = 0;
  std::byte chunk[16384];
  for (;;) {
    auto n = read(std::span<std::byte>(chunk, sizeof chunk));
    if (!n) return unexpected(std::move(n).error());
    // A read of zero bytes marks the end, so an implementation of read must not return 0 while
    // data remains.
    if (*n == 0) return total;
    out.insert(out.end(), chunk, chunk + *n);
    total += *n;
  }
}

namespace {
// Relies on pos never passing src.size(), or the unsigned subtraction would wrap. With 10 bytes,
// pos 8 and room for 4, it copies 2 and moves pos to 10; the next call returns 0.
std::size_t copy_out(std::span<const std::byte> src, std::size_t& pos, std::span<std::byte> dst) {
  const std::size_t n = std::min(dst.size(), src.size() - pos);
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (n > 0) std::memcpy(dst.data(), src.data() + pos, n);
  pos += n;
  return n;
}
// Takes only what earlier reads left over and moves pos to the end, so a second call adds nothing.
std::size_t append_rest(std::span<const std::byte> src, std::size_t& pos, std::vector<std::byte>& out) {
  const std::size_t n = src.size() - pos;
  out.insert(out.end(), src.begin() + static_cast<std::ptrdiff_t>(pos), src.end());
  pos = src.size();
  return n;
}
}  // namespace

Expected<std::size_t, AssetReaderError> VecReader::read(std::span<std::byte> buf) { return copy_out(bytes_, pos_, buf); }
Expected<std::size_t, AssetReaderError> VecReader::read_to_end(std::vector<std::byte>& out) {
  return append_rest(bytes_, pos_, out);
}
Expected<std::size_t, AssetReaderError> SliceReader::read(std::span<std::byte> buf) {
  return copy_out(bytes_, pos_, buf);
}
Expected<std::size_t, AssetReaderError> SliceReader::read_to_end(std::vector<std::byte>& out) {
  return append_rest(bytes_, pos_, out);
}

Expected<std::vector<std::byte>, AssetReaderError> AssetReader::read_meta_bytes(const std::filesystem::path& path) {
  auto r = read_meta(path);
  if (!r) return unexpected(std::move(r).error());
  std::vector<std::byte> out;
  auto n = (*r)->read_to_end(out);
  if (!n) return unexpected(std::move(n).error());
  return out;
}

// Decides from the text of the path alone. "a/../b" normalises to "b" and passes; "a/../../b"
// normalises to "../b", takes the depth to -1 and is refused.
bool stays_below_root(const std::filesystem::path& p) {
  // Joining an absolute path to the root would discard the root, so such paths are refused first.
  if (p.is_absolute() || p.has_root_name()) return false;
  int depth = 0;
  for (const auto& part : p.lexically_normal()) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

namespace {

class FileReader final : public Reader {
public:
  explicit FileReader(std::ifstream in, std::filesystem::path path) : in_(std::move(in)), path_(std::move(path)) {}
  Expected<std::size_t, AssetReaderError> read(std::span<std::byte> buf) override {
    in_.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
    // Reaching the end of the file sets the eof and fail bits but not the bad bit, so a short last
    // read is no error. Later reads then report 0 bytes, which ends read_to_end.
    if (in_.bad()) return unexpected(AssetReaderError::io(path_, fmt::format("failed to read {}", path_.generic_string())));
    return static_cast<std::size_t>(in_.gcount());
  }

private:
  std::ifstream in_;
  std::filesystem::path path_;
};

Expected<std::unique_ptr<Reader>, AssetReaderError> open_file(const std::filesystem::path& root,
                                                              const std::filesystem::path& path) {
  if (!stays_below_root(path)) return unexpected(AssetReaderError::not_found(path));
  const auto full = root / path;
  std::error_code ec;
  // With an error code the check does not throw; a missing file and a directory both end up as not
  // found. A file that exists but cannot be opened gives an Io error below.
  if (!std::filesystem::is_regular_file(full, ec)) return unexpected(AssetReaderError::not_found(path));
  std::ifstream in(full, std::ios::binary);
  if (!in) return unexpected(AssetReaderError::io(path, fmt::format("failed to open {}", full.generic_string())));
  return std::unique_ptr<Reader>(std::make_unique<FileReader>(std::move(in), path));
}

}  // namespace

Expected<std::unique_ptr<Reader>, AssetReaderError> FileAssetReader::read(const std::filesystem::path& path) {
  return open_file(root_, path);
}

Expected<std::unique_ptr<Reader>, AssetReaderError> FileAssetReader::read_meta(const std::filesystem::path& path) {
  std::filesystem::path meta = path;
  // Appends to the full name instead of replacing the extension: "a.png" becomes "a.png.meta".
  meta += ".meta";
  return open_file(root_, meta);
}

Expected<std::vector<std::filesystem::path>, AssetReaderError> FileAssetReader::read_directory(
    const std::filesystem::path& path) {
  if (!stays_below_root(path)) return unexpected(AssetReaderError::not_found(path));
  std::error_code ec;
  std::filesystem::directory_iterator it(root_ / path, ec);
  // A path that is missing or names a file fails here as not found, while an empty directory gives
  // an empty list.
  if (ec) return unexpected(AssetReaderError::not_found(path));
  std::vector<std::filesystem::path> out;
  for (const auto& entry : it) {
    // Meta files belong to their asset, not to the listing.
    if (entry.path().extension() == ".meta") continue;
    // Entries come with the root in front, so the result is rebuilt from the requested path: with
    // root "assets" and path "ui", "assets/ui/a.png" is listed as "ui/a.png".
    out.push_back(path / entry.path().filename());
  }
  // The iteration order of a directory is unspecified; sorting makes the listing repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

Expected<bool, AssetReaderError> FileAssetReader::is_directory(const std::filesystem::path& path) {
  if (!stays_below_root(path)) return unexpected(AssetReaderError::not_found(path));
  std::error_code ec;
  const auto st = std::filesystem::status(root_ / path, ec);
  // A missing path is an error, so false means that something exists there but is not a directory.
  if (ec || !std::filesystem::exists(st)) return unexpected(AssetReaderError::not_found(path));
  return std::filesystem::is_directory(st);
}

}  // namespace fw
