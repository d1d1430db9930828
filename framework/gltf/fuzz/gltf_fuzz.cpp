// libFuzzer over the glTF loader. An input starting with the binary magic
// is loaded as ".glb", anything else as ".gltf". The load must end loaded
// or failed within one update (tasks run inline), never crash. Each input
// gets a fresh app so no state carries over between runs.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/core/log.hpp"
#include "fw/gltf/gltf_loader.hpp"

// Every refused input is logged as an error; writing those lines would cost
// more than the loads themselves.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fw::set_log_to_stderr(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool binary = size >= 4 && std::memcmp(data, "glTF", 4) == 0;
  std::vector<std::byte> bytes(size);
  if (size != 0) std::memcpy(bytes.data(), data, size);
  fw::App app;
  fw::AssetPlugin plugin;
  plugin.server_settings.inline_tasks = true;
  app.add_plugins(std::move(plugin), fw::GltfPlugin{});
  const char* name = binary ? "input.glb" : "input.gltf";
  fw::embedded_asset(app, "fuzz", name, std::move(bytes));
  const auto handle = app.world().resource<fw::AssetServer>().load<fw::Gltf>(std::string("embedded://fuzz/") + name);
  app.update();
  const fw::LoadState state = app.world().resource<fw::AssetServer>().get_load_state(handle.id());
  if (!state.is_loaded() && !state.is_failed()) {
    std::fprintf(stderr, "glTF load neither finished nor failed after an update\n");
    std::abort();
  }
  return 0;
}
