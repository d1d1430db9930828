#pragma once
// The pipeline test device with the shader modules environment-map
// generation links (the render core's and mesh libraries, the lit library,
// the light-probe modules, the downsampler) and the light limits every lit
// pipeline gets; cube maps of Rgba16Float made, filled level by level and
// read back face by face; one compute pass recorded and submitted.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kelvo/lit_renderer/light_probe/light_probe_plugin.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/mesh/mesh_shader_library.hpp"
#include "kelvo/render_passes/mip_generation/mip_generation.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::lit_renderer::testing {

using render_passes::testing::HalfTexel;

inline constexpr gpu_core::TextureFormat HALF = gpu_core::TextureFormat::Rgba16Float;

class LightProbeGpu : public render_passes::testing::PostProcessGpu {
public:
  LightProbeGpu() {
    add_shaders(render::globals_shader_library());
    add_shaders(render::mesh_shader_library());
    add_shaders(pbr_shader_library());
    add_shaders(light_probe_shader_library());
    add_shaders(render_passes::mip_generation_shader_library());
    // The light arrays' lengths, as the lit renderer gives every pipeline.
    gpu_core::shader::ShaderDefs limits;
    configure_light_shader_limits(limits);
    cache.add_base_shader_defs(limits);
  }
  render::Texture cube(std::uint32_t size, std::uint32_t mips, std::string label) {
    using namespace gpu_core::texture_usage;
    gpu_api::TextureDescriptor d;
    d.label = std::move(label);
    d.size = {size, size, 6};
    d.mip_level_count = mips;
    d.format = HALF;
    d.usage = TEXTURE_BINDING | STORAGE_BINDING | COPY_DST | COPY_SRC;
    return device.create_texture(d);
  }
  // Writes all six faces of one level: face f's texels from `texel(f, x, y)`.
  template <class F>
  void fill(const render::Texture& t, std::uint32_t size, std::uint32_t mip, F texel) {
    std::vector<HalfTexel> texels;
    for (std::uint32_t f = 0; f < 6; ++f)
      for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x) texels.push_back(texel(f, x, y));
    const auto bytes = render_passes::testing::to_half_bytes(texels);
    queue.queue.write_texture({&t.object, mip, {0, 0, 0}}, bytes, gpu_core::TexelCopyBufferLayout{0, size * 8, size},
                              {size, size, 6});
  }
  std::vector<HalfTexel> read(const render::Texture& t, std::uint32_t mip, std::uint32_t layer) {
    return render_passes::testing::from_half_bytes(core().debug_read_texture(t.object.id(), mip, layer));
  }
  void run(const std::function<void(gpu_api::ComputePass&)>& record) {
    gpu_api::CommandEncoder encoder = device.device.create_command_encoder("light probe test");
    {
      gpu_api::ComputePass pass =
          encoder.begin_compute_pass(gpu_api::ComputePassDescriptor{"light probe test", std::nullopt});
      record(pass);
    }
    submit(std::move(encoder));
  }
};

inline std::filesystem::path png_dir() {
#ifdef KELVO_TEST_PNG_DIR
  return KELVO_TEST_PNG_DIR;
#else
  return std::filesystem::temp_directory_path() / "kelvo_test_pngs";
#endif
}

}  // namespace kelvo::lit_renderer::testing
