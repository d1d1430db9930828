/*
 * Checks one asset against the server and brings its record and blob on disk up to date.
 * fetch_asset verifies the held blob, sends a request that is conditional only if that blob is
 * intact, and lets AnswerSink judge the head and collect the body. A new body must match the
 * digest in its ETag before anything is stored. The result tells whether the asset changed, and a
 * failure leaves through FetchError before the check time is recorded.
 */
#include "kelvo/game/asset_cache/fetch.hpp"

#include <chrono>
#include <optional>
#include <system_error>

#include "gzip.hpp"
#include "kelvo/game/asset_cache/store.hpp"
#include "kelvo/platform/sha256.hpp"

namespace kelvo::game::asset_cache {

namespace {

fw::Unexpected<FetchError> fail(std::string_view message) { return fw::unexpected(FetchError{std::string(message)}); }

// Collects one answer. It stops the transfer as soon as the head shows that
// no body is wanted, and one byte past the size limit.
class AnswerSink final : public platform::HttpResponseSink {
public:
  explicit AnswerSink(bool is_ksp) : is_ksp_(is_ksp) {}

  bool on_head(const platform::HttpResponseHead& head) override {
    head_ = head;
    const int s = head.status;
    if (s == 404 || s == 410 || s == 304 || (s >= 400 && s <= 599)) return false;
    // The asset itself: the checks that need no body come first.
    const std::string* etag = head.header("ETag");
    // 66 characters are the 64 of the digest and two quotes, so a weak tag, which starts with W/,
    // fails here.
    if (etag == nullptr || etag->size() != 66 || etag->front() != '"' || etag->back() != '"' ||
        !is_digest(std::string_view(*etag).substr(1, 64))) {
      early_ = MISSING_DIGEST;
      return false;
    }
    tag_digest_ = etag->substr(1, 64);
    if (is_ksp_) {
      const std::string* enc = head.header("Content-Encoding");
      if (enc == nullptr || *enc != "gzip") {
        early_ = CELL_REPRESENTATION_CHANGED;
        return false;
      }
    }
    if (head.content_length && *head.content_length >= MAX_ASSET_BYTES + 1) {
      early_ = OVERSIZED_ASSET;
      return false;
    }
    if (head.content_length) body_.reserve(static_cast<std::size_t>(*head.content_length));
    return true;
  }

  bool on_body(std::span<const std::byte> chunk) override {
    // Keeps at most one byte past the limit, which is enough to prove the excess. With 100663290
    // bytes held and a chunk of 16384, room is 7: the body ends at 100663297 bytes and the
    // transfer stops.
    const std::uint64_t room = MAX_ASSET_BYTES + 1 - body_.size();
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, chunk.size()));
    body_.insert(body_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
    return body_.size() <= MAX_ASSET_BYTES;
  }

  const platform::HttpResponseHead& head() const { return head_; }
  std::optional<std::string_view> early_error() const { return early_; }
  const std::string& tag_digest() const { return tag_digest_; }
  Bytes& body() { return body_; }

private:
  bool is_ksp_;
  platform::HttpResponseHead head_;
  std::optional<std::string_view> early_;
  std::string tag_digest_;
  Bytes body_;
};

}  // namespace

std::uint64_t system_unix_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned value.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

bool is_ksp_name(std::string_view name) { return name.size() >= 4 && name.ends_with(".ksp"); }

fw::Expected<bool, FetchError> fetch_asset(platform::HttpClient& client, std::string_view base_url,
                                           const std::filesystem::path& cache_root, std::string_view name,
                                           const UnixClock& clock) {
  // 1-3: what is held, and a reset when the named blob is not intact.
  Record record = load_record(cache_root, name);
  // Kept apart from the record, which may lose its blob below: the end of the function needs the
  // old digest to decide on a removal.
  const std::optional<std::string> old_blob = record.blob;
  const bool have_valid_blob =
      record.blob && is_digest(*record.blob) && file_matches_digest(blob_path(cache_root, name, *record.blob), *record.blob);
  if (record.blob && !have_valid_blob) {
    record.blob.reset();
    record.checked = 0;
    record.etag.clear();
    // Saved before the request, so that the disk stops naming the damaged blob even if the request
    // fails. With checked at 0 the record counts as never checked.
    if (auto saved = save_record(cache_root, name, record); !saved) return fail(saved.error().message);
  }

  // 4-5: the request.
  const bool is_ksp = is_ksp_name(name);
  std::string url(base_url);
  url += ASSET_PATH;
  url += name;
  std::vector<platform::HttpHeader> headers{{"Accept-Encoding", is_ksp ? "gzip" : "identity"}};
  // A 304 brings no body, so it is only asked for when an intact blob is there to keep.
  if (have_valid_blob && is_digest(record.etag)) headers.push_back({"If-None-Match", "\"" + record.etag + "\""});
  AnswerSink sink(is_ksp);
  if (auto err = client.get(url, headers, sink)) return fail(err->message);

  bool changed = false;
  const int status = sink.head().status;
  if (status == 404 || status == 410) {
    // 6: withdrawn.
    record.blob.reset();
    record.etag.clear();
    record.revoked = true;
    changed = old_blob.has_value();
  } else if (status == 304) {
    // 7: still current.
    if (!have_valid_blob) return fail(UNCONDITIONAL_304);
  } else if (status >= 400 && status <= 599) {
    return fail(platform::status_error(status, url).message);
  } else {
    // 8: the asset itself.
    if (auto early = sink.early_error()) return fail(*early);
    Bytes& body = sink.body();
    if (body.size() > MAX_ASSET_BYTES || platform::sha256_hex(body) != sink.tag_digest()) return fail(CHECKSUM_MISMATCH);
    Bytes stored;
    if (is_ksp) {
      GunzipResult inflated = gunzip_capped(body, MAX_ASSET_BYTES);
      switch (inflated.status) {
        case GunzipStatus::Ok:
          break;
        case GunzipStatus::TooLarge:
          return fail(OVERSIZED_CELL);
        case GunzipStatus::Corrupt:
          return fail(inflated.message);
      }
      stored = std::move(inflated.bytes);
      Bytes().swap(body);
    } else {
      stored = std::move(body);
    }
    const std::string new_digest = platform::sha256_hex(stored);
    if (have_valid_blob && record.blob == new_digest) {
      changed = false;
    } else {
      // The blob goes to disk before the record that names it. If the program stops in between, an
      // unnamed file is left over, not a record pointing at nothing.
      if (auto w = write_atomic(blob_path(cache_root, name, new_digest), stored); !w) return fail(w.error().message);
      changed = true;
    }
    record.blob = new_digest;
    record.revoked = false;
    // For a .ksp asset this is the hash of the gzip body, while the blob is named by the hash of
    // the inflated bytes. The next If-None-Match needs the former.
    record.etag = sink.tag_digest();
  }

  // 9: the check is recorded, then a blob the record stopped naming goes.
  record.checked = clock();
  if (auto saved = save_record(cache_root, name, record); !saved) return fail(saved.error().message);
  // A damaged blob that was fetched again under the same digest equals old_blob and must stay, as
  // it was just rewritten. The is_digest test keeps a malformed string from the record out of the
  // path to remove.
  if (old_blob && is_digest(*old_blob) && record.blob != old_blob) {
    std::error_code ignored;
    std::filesystem::remove(blob_path(cache_root, name, *old_blob), ignored);
  }
  return changed;
}

}  // namespace kelvo::game::asset_cache
