/*
 * Reads asset files below a root folder and hands them out as in-memory streams. FileSourceReader
 * loads a whole file before it returns, so disk errors show up when the file is opened, not while
 * the stream is consumed. Paths are checked against the root before the disk is touched, and
 * errors carry the relative path.
 */
#include "kelvo/game/asset_cache/source_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "fw/asset/reader.hpp"

namespace kelvo::game::asset_cache {

std::size_t MemoryReader::read(std::span<std::byte> dst) {
  // at_ never passes the size, so the subtraction cannot wrap. Ten bytes read through a buffer of
  // 4 give 4, 4, 2 and then 0, which marks the end.
  const std::size_t n = std::min(dst.size(), bytes_.size() - at_);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, dst.begin());
  at_ += n;
  return n;
}

void MemoryReader::read_to_end(std::vector<std::byte>& out) {
  // Appends only what earlier reads left over and keeps what out already holds.
  out.insert(out.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at_), bytes_.end());
  at_ = bytes_.size();
}

ReadResult<std::vector<std::byte>> SourceReader::read_meta_bytes(const std::filesystem::path& path) {
  auto reader = read_meta(path);
  if (!reader) return fw::unexpected(std::move(reader).error());
  std::vector<std::byte> out;
  (*reader)->read_to_end(out);
  return out;
}

ReadResult<std::unique_ptr<ByteReader>> FileSourceReader::read_file(const std::filesystem::path& full,
                                                                    const std::filesystem::path& path) {
  // As the framework's file reader: a path that leaves the root, or a name
  // that is no regular file (a folder, a FIFO that would block), is not found.
  if (!fw::stays_below_root(path)) return fw::unexpected(ReadError::not_found(path));
  std::error_code ec;
  // With an error code passed in, a failed query gives false instead of throwing, and so also ends
  // as not found.
  if (!std::filesystem::is_regular_file(full, ec)) return fw::unexpected(ReadError::not_found(path));
  std::ifstream in(full, std::ios::binary);
  if (!in) {
    const int err = errno;
    // The file may have vanished since the check above, which still counts as not found and not as
    // an I/O error.
    if (err == ENOENT || err == ENOTDIR) return fw::unexpected(ReadError::not_found(path));
    return fw::unexpected(ReadError::io(path, std::strerror(err)));
  }
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fw::unexpected(ReadError::io(path, "read failed"));
  Bytes bytes(chars.size());
  std::memcpy(bytes.data(), chars.data(), chars.size());
  return std::unique_ptr<ByteReader>(std::make_unique<MemoryReader>(std::move(bytes)));
}

ReadResult<std::unique_ptr<ByteReader>> FileSourceReader::read(const std::filesystem::path& path) {
  return read_file(root_ / path, path);
}

ReadResult<std::unique_ptr<ByteReader>> FileSourceReader::read_meta(const std::filesystem::path& path) {
  std::filesystem::path meta = path;
  // Appends to the whole name and does not replace the extension: "a.png" becomes "a.png.meta",
  // and errors name that path.
  meta += ".meta";
  return read_file(root_ / meta, meta);
}

ReadResult<std::vector<std::filesystem::path>> FileSourceReader::read_directory(const std::filesystem::path& path) {
  if (!fw::stays_below_root(path)) return fw::unexpected(ReadError::not_found(path));
  std::error_code ec;
  std::filesystem::directory_iterator it(root_ / path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return fw::unexpected(ReadError::not_found(path));
    return fw::unexpected(ReadError::io(path, ec.message()));
  }
  std::vector<std::filesystem::path> out;
  // Entries are rebuilt on the requested path, so that they can be passed back to read: listing
  // "ui" gives "ui/a.png", without the root.
  for (const auto& entry : it) out.push_back(path / entry.path().filename());
  // Directory iteration has no fixed order; sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

ReadResult<bool> FileSourceReader::is_directory(const std::filesystem::path& path) {
  if (!fw::stays_below_root(path)) return fw::unexpected(ReadError::not_found(path));
  std::error_code ec;
  const auto st = std::filesystem::status(root_ / path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return fw::unexpected(ReadError::not_found(path));
    return fw::unexpected(ReadError::io(path, ec.message()));
  }
  // An existing file gives false, while a missing path has already left as a not-found error.
  return std::filesystem::is_directory(st);
}

}  // namespace kelvo::game::asset_cache
