/*
 * Stores a driver's pipeline cache on disk as a SHA-256 digest followed by the payload, and reads
 * it back only when the digest still matches. The file name depends on the adapter and its driver,
 * so another driver looks for another file. DriverCacheSaveCycle decides when to write: at most
 * once a period, and only if its changed flag has been set since the last attempt.
 */
#include "kelvo/render/render_resource/driver_cache_file.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "fw/core/log.hpp"
#include "kelvo/platform/sha256.hpp"

namespace kelvo::render {
namespace {

constexpr const char* TARGET = "kelvo_render::driver_cache";

}  // namespace

std::optional<std::filesystem::path> driver_cache_path(const std::filesystem::path& root,
                                                       const gpu_api::AdapterInfo& adapter) {
  const std::optional<std::string> key = gpu_api::util::pipeline_cache_key(adapter);
  if (!key) return std::nullopt;
  // Driver texts can hold characters unfit for a file name. The hash turns them into hex digits of
  // fixed length, and a change in any of the three parts gives a new name.
  const std::string identity = adapter.driver + ":" + adapter.driver_info + ":" + adapter.name;
  return root / "pipelines" / (*key + "-" + platform::sha256_hex(identity) + ".bin");
}

std::filesystem::path driver_cache_temp_path(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp.replace_extension("tmp");
  return temp;
}

std::optional<std::vector<std::uint8_t>> load_driver_cache(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte past the largest valid file is enough to know it is too long,
  // without reading a huge foreign file whole.
  constexpr std::size_t limit = DRIVER_CACHE_DIGEST_SIZE + DRIVER_CACHE_MAX_PAYLOAD + 1;
  std::vector<std::uint8_t> bytes;
  constexpr std::size_t chunk = 1u << 20;
  while (bytes.size() < limit && in) {
    const std::size_t old = bytes.size();
    // The vector grows by at most 1 MiB at a time and is then cut back to the bytes really read. A
    // short read puts the stream into a failed state, which ends the loop.
    bytes.resize(old + std::min(chunk, limit - old));
    in.read(reinterpret_cast<char*>(bytes.data() + old), static_cast<std::streamsize>(bytes.size() - old));
    bytes.resize(old + static_cast<std::size_t>(in.gcount()));
  }
  // Has to come before the next check, whose unsigned subtraction would wrap around for a file
  // shorter than the digest.
  if (bytes.size() < DRIVER_CACHE_DIGEST_SIZE) return std::nullopt;
  if (bytes.size() - DRIVER_CACHE_DIGEST_SIZE > DRIVER_CACHE_MAX_PAYLOAD) return std::nullopt;
  const auto payload = std::span(bytes).subspan(DRIVER_CACHE_DIGEST_SIZE);
  const platform::Sha256Digest digest = platform::sha256(std::as_bytes(payload));
  if (std::memcmp(digest.data(), bytes.data(), DRIVER_CACHE_DIGEST_SIZE) != 0) return std::nullopt;
  return std::vector<std::uint8_t>(payload.begin(), payload.end());
}

std::optional<platform::IoError> write_driver_cache(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> payload,
                                                    const platform::AtomicWriteProbe& probe) {
  const platform::Sha256Digest digest = platform::sha256(std::as_bytes(payload));
  std::vector<std::byte> file(DRIVER_CACHE_DIGEST_SIZE + payload.size());
  std::memcpy(file.data(), digest.data(), DRIVER_CACHE_DIGEST_SIZE);
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!payload.empty()) std::memcpy(file.data() + DRIVER_CACHE_DIGEST_SIZE, payload.data(), payload.size());
  const std::filesystem::path temp = driver_cache_temp_path(path);
  std::optional<platform::IoError> error = platform::write_atomic(path, temp, file, probe);
  if (error) {
    // Removal of the leftover is best effort: its own error is dropped so that the caller gets the
    // write error.
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
  }
  return error;
}

DriverCacheSaveCycle::DriverCacheSaveCycle(std::filesystem::path path, Clock clock)
    : path_(std::move(path)), clock_(std::move(clock)), cycle_start_(clock_()) {}

bool DriverCacheSaveCycle::poll(const DriverCacheData& data) {
  const auto now = clock_();
  if (now - cycle_start_ < DRIVER_CACHE_SAVE_PERIOD) return false;
  // The period starts over even when nothing is saved, so a failed save is tried again a full
  // period later.
  cycle_start_ = now;
  // The flag is cleared before the data is read. A change marked during the read or the write sets
  // it again and is saved next time, whereas clearing it afterwards would lose that mark.
  if (!changed_.exchange(false, std::memory_order_acq_rel)) return false;
  const std::optional<std::vector<std::uint8_t>> bytes = data();
  // No data, or none worth keeping: nothing new to save until the next creation.
  if (!bytes || bytes->empty() || bytes->size() > DRIVER_CACHE_MAX_PAYLOAD) return false;
  if (const std::optional<platform::IoError> error = write_driver_cache(path_, *bytes)) {
    changed_.store(true, std::memory_order_release);
    if (!std::exchange(warned_, true)) {
      FW_WARN(TARGET, "could not save the driver pipeline cache to {}: {} (retrying every {} s)", path_.string(),
              error->message, DRIVER_CACHE_SAVE_PERIOD.count());
    }
    return false;
  }
  return true;
}

}  // namespace kelvo::render
