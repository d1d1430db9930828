// The lookup tables on the device: all four table pipelines compile; the
// transmittance and multiple-scattering tables of the earth-like medium run
// on this run's GPU and are read back, and 64 spread texels of each equal
// the C++ port (the multiple-scattering port reading the device's
// transmittance table, so each table is checked on its own) within 1e-3
// relative, with half precision's smallest normal as the absolute floor;
// transmittance stays in [0, 1]. PNGs of both tables land under the build
// tree. On the software back end the pipelines are compiled only.

#include <gtest/gtest.h>

#include "atmosphere_gpu.hpp"

// Mesa's CPU device keeps about 11 KB (six blocks inside libvulkan_lvp)
// of the multiple-scattering dispatch past the device's end, on every run;
// the blocks are the driver's, so this binary's leak check skips them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvulkan_lvp.so\n"; }

namespace kelvo::lit_renderer {
namespace {

using namespace testing;

TEST(AtmosphereLutsGpu, all_four_tables_compile_and_transmittance_and_multiscattering_equal_the_port) {
  AtmosphereGpu gpu;
  const AtmosphereLutLayouts layouts = atmosphere_lut_layouts();
  // The descriptors come back in the order of the shaders passed here: transmittance, multiple
  // scattering, sky view, aerial view. The indices 0 to 3 below, and the table number given to
  // group(), rest on that order.
  auto descriptors = atmosphere_lut_pipeline_descriptors(
      layouts, {gpu.shader(TRANSMITTANCE_LUT_SHADER), gpu.shader(MULTISCATTERING_LUT_SHADER),
                gpu.shader(SKY_VIEW_LUT_SHADER), gpu.shader(AERIAL_VIEW_LUT_SHADER)});
  const render::CachedComputePipelineId transmittance_id = gpu.compiled(descriptors[0]);
  const render::CachedComputePipelineId multiscattering_id = gpu.compiled(descriptors[1]);
  const render::CachedComputePipelineId sky_view_id = gpu.compiled(descriptors[2]);
  const render::CachedComputePipelineId aerial_view_id = gpu.compiled(descriptors[3]);
  const render::ComputePipeline* transmittance_pipeline = gpu.cache.get_compute_pipeline(transmittance_id);
  const render::ComputePipeline* multiscattering_pipeline = gpu.cache.get_compute_pipeline(multiscattering_id);
  // The asserts stop the test on a null pipeline. The two stored pointers are dereferenced when
  // the pass is recorded, so a mere expectation here would let the test run on into a null access.
  ASSERT_NE(transmittance_pipeline, nullptr);
  ASSERT_NE(multiscattering_pipeline, nullptr);
  ASSERT_NE(gpu.cache.get_compute_pipeline(sky_view_id), nullptr);
  ASSERT_NE(gpu.cache.get_compute_pipeline(aerial_view_id), nullptr);
  // The skip stands after the four pipeline checks, so a back end that cannot draw still has to
  // compile the tables before it leaves the test.
  if (!AtmosphereGpu::drawing()) GTEST_SKIP() << "the tables are computed on the Vulkan back end";

  // F is both an argument of the medium and the width of its density table, which is uploaded
  // below as F x 2 texels and handed to the port in the same shape. The three uses have to change
  // together.
  constexpr std::uint32_t F = 256, P = 64;
  const ScatteringMediumDescription medium = scattering_medium_description(fw::ScatteringMedium::earthlike(F, P));
  const std::vector<fw::Vec4> density = scattering_medium_density_texels(medium);
  // The radii leave a shell 100,000 units thick. The port reads them back from this struct further
  // down, but the 0.3 triple is written out a second time there, so a change here must be repeated
  // in the port's inputs.
  const GpuAtmosphere atmosphere{{0.3f, 0.3f, 0.3f}, 6'360'000.0f, 6'460'000.0f, fw::Mat4::IDENTITY};
  const GpuAtmosphereSettings settings = GpuAtmosphereSettings::from_settings(game_atmosphere_settings());
  const std::uint32_t TW = settings.transmittance_lut_size.x, TH = settings.transmittance_lut_size.y;
  const std::uint32_t MW = settings.multiscattering_lut_size.x, MH = settings.multiscattering_lut_size.y;

  const render::Buffer atmosphere_buffer = gpu.uniform(atmosphere);
  const render::Buffer settings_buffer = gpu.uniform(settings);
  const render::Texture density_lut = gpu.float_table("density", F, 2, density);
  const render::Texture transmittance = gpu.half_table("transmittance", TW, TH);
  const render::Texture multiscattering = gpu.half_table("multiscattering", MW, MH);
  const render::TextureView density_view = render::create_view(density_lut);
  const render::TextureView transmittance_view = render::create_view(transmittance);
  const render::TextureView multiscattering_view = render::create_view(multiscattering);
  const render::Sampler medium_sampler = gpu.device.create_sampler(linear_clamped("medium"));
  const render::Sampler lut_sampler = gpu.device.create_sampler(linear_clamped("tables"));

  // Builds the bind group of one table, where table indexes layouts.in_order(). The entries must
  // match that layout exactly: table 0 takes bindings 0, 1, 5, 6, 7 and 13, and table 1 takes 8
  // and 12 as well. The lambda captures the buffers, views and samplers by reference, so they have
  // to be declared before it.
  auto group = [&](std::size_t table, const render::TextureView& out) {
    // The descriptor keeps only a pointer to this layout's object, so the layout needs a named
    // local that lives until create_bind_group has been called.
    const render::BindGroupLayout layout = gpu.cache.get_bind_group_layout(*layouts.in_order()[table]);
    gpu_api::BindGroupDescriptor d;
    d.label = "atmosphere test group";
    d.layout = &layout.object;
    d.entries.push_back({0, {gpu_api::BufferBinding{&atmosphere_buffer.object, 0, ATMOSPHERE_SIZE}}});
    d.entries.push_back({1, {gpu_api::BufferBinding{&settings_buffer.object, 0, ATMOSPHERE_SETTINGS_SIZE}}});
    d.entries.push_back({5, {&density_view.object}});
    // Unread by these two shaders; any 2D float table fills the slot.
    d.entries.push_back({6, {&density_view.object}});
    d.entries.push_back({7, {&medium_sampler.object}});
    // Only multiple scattering samples the transmittance table. Table 0 writes that same texture
    // through binding 13, and binding it as an input there too would make one dispatch read and
    // write one texture.
    if (table == 1) {
      d.entries.push_back({8, {&transmittance_view.object}});
      d.entries.push_back({12, {&lut_sampler.object}});
    }
    d.entries.push_back({13, {&out.object}});
    return gpu.device.create_bind_group(d);
  };
  const render::BindGroup transmittance_group = group(0, transmittance_view);
  const render::BindGroup multiscattering_group = group(1, multiscattering_view);
  const auto workgroups = atmosphere_lut_workgroups(settings);
  {
    gpu_api::CommandEncoder encoder = gpu.device.device.create_command_encoder("atmosphere tables");
    // One dynamic offset for each of the two uniform buffers, in binding order. Both are zero
    // because each buffer holds a single value at its start.
    const std::uint32_t offsets[2] = {0, 0};
    {
      // Both dispatches share one pass, and transmittance must come first because the second
      // dispatch samples what the first one wrote. The pass object goes out of scope at the inner
      // brace, which comes before the encoder is moved into submit.
      gpu_api::ComputePass pass = encoder.begin_compute_pass(gpu_api::ComputePassDescriptor{"atmosphere_luts", std::nullopt});
      pass.set_pipeline(transmittance_pipeline->object);
      pass.set_bind_group(0, &transmittance_group.object, offsets);
      pass.dispatch_workgroups(workgroups[0].x, workgroups[0].y, workgroups[0].z);
      pass.set_pipeline(multiscattering_pipeline->object);
      pass.set_bind_group(0, &multiscattering_group.object, offsets);
      pass.dispatch_workgroups(workgroups[1].x, workgroups[1].y, workgroups[1].z);
    }
    gpu.submit(std::move(encoder));
  }
  const std::vector<HalfTexel> t_gpu = render_passes::testing::from_half_bytes(gpu.read(transmittance));
  const std::vector<HalfTexel> m_gpu = render_passes::testing::from_half_bytes(gpu.read(multiscattering));
  // The loops below index these vectors by table coordinates, so a read-back of the wrong size has
  // to end the test here and not run past the end.
  ASSERT_EQ(t_gpu.size(), std::size_t{TW} * TH);
  ASSERT_EQ(m_gpu.size(), std::size_t{MW} * MH);
  write_png("transmittance_lut.png", TW, TH, t_gpu, 1.0f);
  write_png("multiscattering_lut.png", MW, MH, m_gpu, 20.0f);

  const ref::Table2D density_table = table_of(F, 2, density);
  const ref::Table2D transmittance_table = table_of(TW, TH, t_gpu);
  // The inputs hold plain pointers to the two tables above, which therefore have to stay alive
  // through the last port call.
  ref::Inputs in;
  in.atmosphere = {{0.3f, 0.3f, 0.3f}, atmosphere.inner_radius, atmosphere.outer_radius};
  in.medium_density = &density_table;
  in.transmittance = &transmittance_table;
  in.multiscattering_size = {float(MW), float(MH)};

  // This covers every texel, not just the compared ones. A NaN fails as well, since both
  // comparisons are false for it.
  for (const HalfTexel& t : t_gpu)
    for (float c : {t.r, t.g, t.b}) {
      ASSERT_GE(c, 0.0f);
      ASSERT_LE(c, 1.0f);
    }
  for (std::uint32_t k = 0; k < 64; ++k) {
    // The odd strides scatter the samples and the modulo keeps them inside the table whatever its
    // size. In a 256 x 128 table, k = 10 gives i = 375 % 256 = 119 and j = 133 % 128 = 5.
    const std::uint32_t i = (k * 37u + 5u) % TW, j = (k * 13u + 3u) % TH;
    const ref::Vec3 port = ref::transmittance_texel(in, {float(TW), float(TH)}, settings.transmittance_lut_samples, i, j);
    // Texels are stored row by row. Widening j first makes the product a size_t product.
    const HalfTexel& g = t_gpu[std::size_t{j} * TW + i];
    const std::string where = "transmittance " + std::to_string(i) + "," + std::to_string(j);
    expect_close(g.r, port.x, 1e-3f, where);
    expect_close(g.g, port.y, 1e-3f, where);
    expect_close(g.b, port.z, 1e-3f, where);
    // The port returns three components only, so alpha is checked against the constant 1, and
    // exactly, since half precision holds 1 without rounding.
    EXPECT_EQ(g.a, 1.0f);
  }
  for (std::uint32_t k = 0; k < 64; ++k) {
    // In a 32 x 32 table both strides repeat after 32 steps, so k / 32 shifts the second half down
    // one row: k = 0 gives (1, 0), and k = 32 gives i = 225 % 32 = 1 and j = 161 % 32 = 1. All 64
    // samples are then different texels.
    const std::uint32_t i = (k * 7u + 1u) % MW, j = (k * 5u + k / 32u) % MH;
    const ref::Vec3 port = ref::multiscattering_texel(in, {float(MW), float(MH)}, settings.multiscattering_lut_samples, i, j);
    const HalfTexel& g = m_gpu[std::size_t{j} * MW + i];
    const std::string where = "multiscattering " + std::to_string(i) + "," + std::to_string(j);
    expect_close(g.r, port.x, 1e-3f, where);
    expect_close(g.g, port.y, 1e-3f, where);
    expect_close(g.b, port.z, 1e-3f, where);
  }

  AtmosphereGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer
