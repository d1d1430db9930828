// libFuzzer over the WGSL translator. One input is one WGSL module; it is
// parsed, validated (against a device with every feature and against the
// smallest one), reflected and written as SPIR-V. Every step must end in a
// result or a diagnostic, never in a crash or a hang, and translating the
// same text twice must give the same result.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "kelvo/gpu_core/wgsl/spirv.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"

namespace {

using namespace kelvo::gpu_core::wgsl;

DeviceCaps everything() {
  DeviceCaps c;
  c.shader_f16 = true;
  c.subgroups = true;
  c.binding_arrays = true;
  c.dual_source_blending = true;
  c.storage_image_read_without_format = true;
  c.uniform_buffer_standard_layout = true;
  c.texture_formats_tier1 = true;
  c.max_bind_groups = 8;
  return c;
}

std::string outcome(std::string_view text, const DeviceCaps& caps) {
  auto m = translate(text, caps);
  if (!m) return "error " + std::to_string(m.error().line) + ":" + std::to_string(m.error().column) + " " + m.error().message;
  const Reflection r = reflect(*m);
  auto words = to_spirv(*m, SpirvOptions{});
  std::string out = "ok " + std::to_string(r.entry_points.size()) + " " + std::to_string(r.bindings.size());
  out += words ? " spirv " + std::to_string(words->size()) : " generation " + words.error().message;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string first = outcome(text, everything());
  if (first != outcome(text, everything())) {
    std::fprintf(stderr, "translating the same text twice gave different results\n");
    std::abort();
  }
  (void)outcome(text, DeviceCaps{});
  return 0;
}
