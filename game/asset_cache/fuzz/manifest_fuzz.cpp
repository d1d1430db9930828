// libFuzzer over the asset manifest reader and the cache's name rules. The
// input is read as a manifest; every name in it, and the raw input itself,
// goes through the name rule. A name the rule accepts must keep the cache's
// record and blob paths below the cache root.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fw/testing/fuzz_seed.hpp"
#include "kelvo/game/asset_cache/cache_reader.hpp"
#include "kelvo/game/asset_cache/manifest.hpp"
#include "kelvo/game/asset_cache/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvo::game::asset_cache;

[[noreturn]] void violated(const char* what, std::string_view name) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(name.size()), name.data());
  std::abort();
}

bool below(const fs::path& inner, const fs::path& root) {
  const fs::path rel = inner.lexically_normal().lexically_relative(root.lexically_normal());
  return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
}

void check_name(std::string_view raw) {
  const std::optional<std::string> name = asset_name_of(fs::path(std::string(raw)));
  if (!name) return;
  if (name->empty() || name->front() == '/' || name->find('\\') != std::string::npos)
    violated("accepted name is empty, absolute or keeps a backslash", *name);
  const fs::path root = "/cache";
  if (!below(record_path(root, *name), root / "records")) violated("record path leaves the cache", *name);
  if (!below(blob_path(root, *name, std::string(64, 'a')), root / "blobs")) violated("blob path leaves the cache", *name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fw::testing::write_seed_and_exit_if_asked(builtin_manifest_text());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_name(text);
  auto manifest = parse_manifest(text);
  if (!manifest) {
    if (manifest.error().message.empty()) violated("manifest error without a message", text);
    return 0;
  }
  for (const auto& [name, digest] : manifest->digests) {
    check_name(name);
    if (!manifest->contains(name)) violated("manifest lost a name", name);
  }
  return 0;
}
