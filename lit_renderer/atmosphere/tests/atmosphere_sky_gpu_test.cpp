// The sky on the device: the four tables of an earth-like planet computed
// with the renderer's layouts, groups and workgroups, then the sky pass
// drawn over a cleared image. The sky-view table equals the C++ port; sky
// pixels equal the port's lookups of the device's tables; the zenith is
// bluer than the horizon and the horizon redder at a low sun; the table
// mode stays within 3 % (mean) of the per-pixel march; a wall 10 m away
// gets 10/43.75 of the first aerial slice; a sky probe of one texel per
// face (drawn, as the workgroups round up) holds the sky-view table's light
// along each axis. The sky pipelines of 1 and 4
// samples, with the second blend source where the device has it, compile.
// The aerial-view volume equals the port slice by slice; the sky drawn
// with 4 samples resolves to the single-sampled one.
// PNGs under the build tree. On the software back end the pipelines are
// compiled only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "atmosphere_gpu.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_plugin.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_probe.hpp"

namespace kelvo::lit_renderer {
namespace {

using namespace testing;

constexpr float PI = 3.14159265358979f;
constexpr std::uint32_t W = 33, H = 33;

struct SkyImage {
  std::vector<HalfTexel> texels;
  const HalfTexel& at(std::uint32_t x, std::uint32_t y) const { return texels[std::size_t{y} * W + x]; }
};

// The sky pass over a W x H image cleared to `background`, with the depth
// buffer cleared to `depth` (0: sky everywhere). With 4 samples the target
// and depth are multisampled (the sky pipeline reads the multisampled
// depth) and the target resolves into the image read back.
SkyImage draw_sky(AtmosphereGpu& gpu, AtmosphereScene& scene, float depth, gpu_core::Color background,
                  bool dual_source, std::uint32_t samples = 1) {
  using namespace gpu_core::texture_usage;
  auto made = [&](const char* label, gpu_core::TextureFormat format, std::uint32_t usage, std::uint32_t count) {
    gpu_api::TextureDescriptor d = AtmosphereGpu::descriptor(label, {W, H, 1}, format, usage);
    d.sample_count = count;
    return gpu.device.create_texture(d);
  };
  const render::Texture color = made("sky target", HALF, RENDER_ATTACHMENT | COPY_SRC, samples);
  const render::Texture resolved = made("sky resolved", HALF, RENDER_ATTACHMENT | COPY_SRC, 1);
  const render::Texture depth_texture =
      made("sky depth", gpu_core::TextureFormat::Depth32Float, RENDER_ATTACHMENT | TEXTURE_BINDING, samples);
  // The tables read no depth; their groups take a single-sampled one.
  const render::Texture table_depth = made("table depth", gpu_core::TextureFormat::Depth32Float, RENDER_ATTACHMENT | TEXTURE_BINDING, 1);
  const render::TextureView color_view = render::create_view(color);
  const render::TextureView resolved_view = render::create_view(resolved);
  const render::TextureView depth_view = render::create_view(depth_texture);
  const render::TextureView table_depth_view = render::create_view(table_depth);
  scene.compute_tables(table_depth_view);

  RenderSkyLayouts layouts;
  layouts.vertex_shader = gpu.fullscreen().shader;
  layouts.sky_shader = gpu.shader(RENDER_SKY_SHADER);
  const render::CachedRenderPipelineId id = gpu.compiled(layouts.specialize({samples, dual_source}));
  const render::RenderPipeline* pipeline = gpu.cache.get_render_pipeline(id);
  EXPECT_NE(pipeline, nullptr);
  if (!pipeline) return {};
  const render::BindGroupLayout layout =
      gpu.cache.get_bind_group_layout(samples > 1 ? layouts.multisampled_layout : layouts.single_sample_layout);
  const render::BindGroup group =
      gpu.device.create_bind_group(gpu_api::BindGroupDescriptor{"render_sky_bind_group", &layout.object, scene.entries(depth_view)[4]});

  gpu_api::CommandEncoder encoder = gpu.device.device.create_command_encoder("sky");
  {
    gpu_api::RenderPassDescriptor clear;
    clear.label = "sky test clear";
    gpu_api::RenderPassColorAttachment c;
    c.view = &color_view.object;
    c.load = gpu_core::LoadOpKind::Clear;
    c.clear_value = background;
    clear.color_attachments.push_back(c);
    gpu_api::RenderPassDepthStencilAttachment d;
    d.view = &depth_view.object;
    d.depth_ops = gpu_api::Operations<float>{gpu_core::LoadOpKind::Clear, depth, gpu_core::StoreOp::Store};
    clear.depth_stencil_attachment = d;
    (void)encoder.begin_render_pass(clear);
  }
  {
    gpu_api::RenderPassDescriptor sky;
    sky.label = RENDER_SKY_PASS_LABEL;
    gpu_api::RenderPassColorAttachment c;
    c.view = &color_view.object;
    if (samples > 1) c.resolve_target = &resolved_view.object;
    sky.color_attachments.push_back(c);
    gpu_api::RenderPass pass = encoder.begin_render_pass(sky);
    pass.set_pipeline(pipeline->object);
    const std::array<std::uint32_t, 5> offsets{};
    pass.set_bind_group(0, &group.object, offsets);
    pass.draw(0, 3, 0, 1);
  }
  gpu.submit(std::move(encoder));
  return {render_passes::testing::from_half_bytes(gpu.read(samples > 1 ? resolved : color))};
}

struct Port {
  ref::Table2D density, scattering, transmittance, multiscattering, sky_view;
  std::vector<ref::DirectionalLight> lights;
  ref::Inputs in;
  Port(AtmosphereScene& scene)
      : density(scene.density_table()),
        scattering(scene.scattering_table()),
        transmittance(table_of(scene.settings.transmittance_lut_size.x, scene.settings.transmittance_lut_size.y,
                               scene.read(scene.luts->transmittance_lut))),
        multiscattering(table_of(scene.settings.multiscattering_lut_size.x, scene.settings.multiscattering_lut_size.y,
                                 scene.read(scene.luts->multiscattering_lut))),
        sky_view(table_of(scene.settings.sky_view_lut_size.x, scene.settings.sky_view_lut_size.y,
                          scene.read(scene.luts->sky_view_lut))),
        lights(scene.ref_lights()) {
    in.atmosphere = {{0.3f, 0.3f, 0.3f}, INNER_RADIUS, OUTER_RADIUS};
    in.medium_density = &density;
    in.medium_scattering = &scattering;
    in.transmittance = &transmittance;
    in.multiscattering = &multiscattering;
    in.multiscattering_size = {float(scene.settings.multiscattering_lut_size.x), float(scene.settings.multiscattering_lut_size.y)};
    in.sky_view_size = {float(scene.settings.sky_view_lut_size.x), float(scene.settings.sky_view_lut_size.y)};
    in.lights = lights;
  }
};

// The world direction through pixel (x, y), as the shader un-projects it.
fw::Vec3 pixel_direction(const AtmosphereScene& scene, std::uint32_t x, std::uint32_t y) {
  const float u = (float(x) + 0.5f) / float(W), v = (float(y) + 0.5f) / float(H);
  const fw::Vec4 p = scene.view.view_from_clip.mul_vec4({2.0f * u - 1.0f, 1.0f - 2.0f * v, 1.0f, 1.0f});
  const fw::Vec3 d = xyz(scene.view.world_from_view.mul_vec4({p.x / p.w, p.y / p.w, p.z / p.w, 0.0f}));
  return d.normalize();
}

// The port of a sky pixel in table mode: the device's sky-view table at the
// pixel's direction and the transmittance towards space (no sun disk).
struct SkyPixel {
  ref::Vec3 inscattering, transmittance;
};
SkyPixel port_sky_pixel(const AtmosphereScene& scene, const Port& port, std::uint32_t x, std::uint32_t y) {
  const fw::Vec3 dir = pixel_direction(scene, x, y);
  const ref::Vec3 cam = scene.camera_as();
  const float r = std::sqrt(cam.x * cam.x + cam.y * cam.y + cam.z * cam.z);
  const float mu = (dir.x * cam.x + dir.y * cam.y + dir.z * cam.z) / r;
  const fw::Vec3 dir_as = xyz(scene.transforms.atmosphere_from_world.mul_vec4({dir.x, dir.y, dir.z, 0.0f}));
  const ref::Vec2 uv = ref::sky_view_lut_r_mu_azimuth_to_uv(port.in.atmosphere, port.in.sky_view_size, r, dir_as.y,
                                                            ref::ray_dir_azimuth(to_ref(dir_as)));
  const ref::Vec4 s = port.sky_view.sample(uv);
  return {{s.x, s.y, s.z}, ref::sample_transmittance_lut(port.in, r, mu)};
}

TEST(AtmosphereSkyGpu, the_sky_view_table_equals_the_port) {
  AtmosphereGpu gpu;
  AtmosphereScene scene(gpu, 30.0f * PI / 180.0f, {0.0f, 0.0f, -1.0f}, PI / 2.0f, 1.0f);
  if (!AtmosphereGpu::drawing()) GTEST_SKIP() << "the tables are computed on the Vulkan back end";
  scene.upload();
  const render::Texture depth = gpu.texture("depth", {W, H, 1}, gpu_core::TextureFormat::Depth32Float,
                                            gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::RENDER_ATTACHMENT);
  const render::TextureView depth_view = render::create_view(depth);
  scene.compute_tables(depth_view);
  const Port port(scene);
  const std::uint32_t SW = scene.settings.sky_view_lut_size.x, SH = scene.settings.sky_view_lut_size.y;
  write_png("sky_view_lut.png", SW, SH, scene.read(scene.luts->sky_view_lut), 20.0f);
  write_png("transmittance_lut_game.png", scene.settings.transmittance_lut_size.x, scene.settings.transmittance_lut_size.y,
            scene.read(scene.luts->transmittance_lut), 1.0f);

  const fw::Vec3 fx = xyz(scene.transforms.world_from_atmosphere.col(0));
  const fw::Vec3 fy = xyz(scene.transforms.world_from_atmosphere.col(1));
  const fw::Vec3 fz = xyz(scene.transforms.world_from_atmosphere.col(2));
  for (std::uint32_t k = 0; k < 64; ++k) {
    const std::uint32_t i = (k * 37u + 11u) % SW, j = (k * 29u + 3u) % SH;
    const ref::Vec3 want = ref::sky_view_texel(port.in, port.in.sky_view_size, scene.settings.sky_view_lut_samples,
                                               scene.camera_as(), to_ref(fx), to_ref(fy), to_ref(fz), i, j);
    const ref::Vec4 got = port.sky_view.texels[std::size_t{j} * SW + i];
    const std::string where = "sky view " + std::to_string(i) + "," + std::to_string(j);
    // Half precision stores 11 significant bits; the march adds up to 24
    // steps of filtered reads.
    expect_close(got.x, want.x, 2e-3f, where);
    expect_close(got.y, want.y, 2e-3f, where);
    expect_close(got.z, want.z, 2e-3f, where);
    EXPECT_EQ(got.w, 1.0f) << where;
  }
  AtmosphereGpu::expect_no_validation_errors();
}

// The aerial-view volume, read back slice by slice: 64 texels spread over
// the screen and the depth equal the port's column through the same screen
// position (the logarithm of the in-scattered light to the slice's end).
TEST(AtmosphereSkyGpu, the_aerial_view_table_equals_the_port) {
  AtmosphereGpu gpu;
  AtmosphereScene scene(gpu, 30.0f * PI / 180.0f, {1.0f, 0.0f, 0.0f}, PI / 2.0f, 1.0f);
  if (!AtmosphereGpu::drawing()) GTEST_SKIP() << "the tables are computed on the Vulkan back end";
  scene.upload();
  const render::Texture depth = gpu.texture("depth", {W, H, 1}, gpu_core::TextureFormat::Depth32Float,
                                            gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::RENDER_ATTACHMENT);
  const render::TextureView depth_view = render::create_view(depth);
  scene.compute_tables(depth_view);
  const Port port(scene);
  const std::uint32_t AX = scene.settings.aerial_view_lut_size.x, AY = scene.settings.aerial_view_lut_size.y;
  const std::uint32_t AZ = scene.settings.aerial_view_lut_size.z;
  std::vector<std::vector<HalfTexel>> slices;
  for (std::uint32_t z = 0; z < AZ; ++z) {
    slices.push_back(render_passes::testing::from_half_bytes(
        gpu.core().debug_read_texture(scene.luts->aerial_view_lut.texture.object.id(), 0, z)));
    ASSERT_EQ(slices.back().size(), std::size_t{AX} * AY) << z;
  }
  // The last slice's light, exponentiated, as a picture of the volume's end.
  std::vector<HalfTexel> last = slices.back();
  for (HalfTexel& t : last) t = {std::exp(t.r), std::exp(t.g), std::exp(t.b), 1.0f};
  write_png("aerial_view_lut_last_slice.png", AX, AY, last, 50.0f);

  for (std::uint32_t k = 0; k < 64; ++k) {
    const std::uint32_t i = (k * 37u + 5u) % AX, j = (k * 13u + 3u) % AY, z = (k * 11u + k / 8u) % AZ;
    // The shader's ray through the texel's centre, from the view's matrices.
    const float u = (float(i) + 0.5f) / float(AX), v = (float(j) + 0.5f) / float(AY);
    const fw::Vec4 p = scene.view.view_from_clip.mul_vec4({2.0f * u - 1.0f, 1.0f - 2.0f * v, 1.0f, 1.0f});
    const fw::Vec3 dir = xyz(scene.view.world_from_view.mul_vec4({p.x / p.w, p.y / p.w, p.z / p.w, 0.0f})).normalize();
    const std::vector<ref::Vec3> column = ref::aerial_view_column(
        port.in, AZ, scene.settings.aerial_view_lut_samples, scene.settings.aerial_view_lut_max_distance,
        scene.camera_as(), to_ref(dir));
    ASSERT_EQ(column.size(), AZ);
    const HalfTexel& got = slices[z][std::size_t{j} * AX + i];
    const std::string where = "aerial view " + std::to_string(i) + "," + std::to_string(j) + "," + std::to_string(z);
    expect_close(got.r, column[z].x, 1e-3f, where);
    expect_close(got.g, column[z].y, 1e-3f, where);
    expect_close(got.b, column[z].z, 1e-3f, where);
  }
  AtmosphereGpu::expect_no_validation_errors();
}

TEST(AtmosphereSkyGpu, the_pipelines_compile_and_sky_pixels_equal_the_port_over_the_image_times_the_transmittance) {
  AtmosphereGpu gpu;
  AtmosphereScene scene(gpu, 30.0f * PI / 180.0f, {1.0f, 0.0f, 0.0f}, PI / 2.0f, 1.0f);
  RenderSkyLayouts layouts;
  layouts.vertex_shader = gpu.fullscreen().shader;
  layouts.sky_shader = gpu.shader(RENDER_SKY_SHADER);
  const bool dual_source = dual_source_blending(gpu.device);
  for (std::uint32_t samples : {1u, 4u})
    for (bool dual : {false, true}) {
      if (dual && !dual_source) continue;
      EXPECT_NE(gpu.cache.get_render_pipeline(gpu.compiled(layouts.specialize({samples, dual}))), nullptr);
    }
  if (!AtmosphereGpu::drawing()) GTEST_SKIP() << "the sky is drawn on the Vulkan back end";
  scene.upload();
  const gpu_core::Color background{0.25, 0.5, 1.0, 1.0};
  // The mean-transmittance blend, and the second blend source's per-channel
  // transmittance where the device has it. Each draw computes the tables
  // first; the port reads the last ones.
  std::vector<std::pair<bool, SkyImage>> images;
  for (bool dual : {false, true}) {
    if (dual && !dual_source) continue;
    images.emplace_back(dual, draw_sky(gpu, scene, 0.0f, background, dual));
  }
  const Port port(scene);
  // A few view directions: up, the horizon, the ground, both sides.
  const std::pair<std::uint32_t, std::uint32_t> pixels[] = {{16, 0}, {16, 15}, {16, 17}, {16, 32}, {0, 8}, {32, 8}, {5, 25}};
  for (const auto& [dual, image] : images) {
    ASSERT_EQ(image.texels.size(), std::size_t{W} * H);
    write_png(dual ? "sky_30_degrees_dual_source.png" : "sky_30_degrees.png", W, H, image.texels, 8.0f);
    for (const auto& [x, y] : pixels) {
      const SkyPixel p = port_sky_pixel(scene, port, x, y);
      const float mean = (p.transmittance.x + p.transmittance.y + p.transmittance.z) / 3.0f;
      const ref::Vec3 t = dual ? p.transmittance : ref::Vec3{mean, mean, mean};
      const HalfTexel& got = image.at(x, y);
      const std::string where = std::string(dual ? "dual-source " : "") + "pixel " + std::to_string(x) + "," + std::to_string(y);
      // The image is half precision; the port filters the same tables.
      expect_close(got.r, p.inscattering.x + 0.25f * t.x, 4e-3f, where);
      expect_close(got.g, p.inscattering.y + 0.5f * t.y, 4e-3f, where);
      expect_close(got.b, p.inscattering.z + 1.0f * t.z, 4e-3f, where);
      EXPECT_EQ(got.a, 1.0f) << where;  // the target's alpha is kept
    }
  }
  AtmosphereGpu::expect_no_validation_errors();
}

// Mean over the image of each channel.
ref::Vec3 mean_of(const std::vector<HalfTexel>& t, std::uint32_t y0, std::uint32_t y1) {
  ref::Vec3 sum{};
  std::size_t n = 0;
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const HalfTexel& v = t[std::size_t{y} * W + x];
      sum = {sum.x + v.r, sum.y + v.g, sum.z + v.b};
      ++n;
    }
  return {sum.x / float(n), sum.y / float(n), sum.z / float(n)};
}

TEST(AtmosphereSkyGpu, the_zenith_is_bluer_than_the_horizon_and_a_low_sun_reddens_the_horizon) {
  AtmosphereGpu gpu;
  if (!AtmosphereGpu::drawing()) GTEST_SKIP() << "the sky is drawn on the Vulkan back end";
  // Looking 45 degrees up, side-on to the sun: the top row is the zenith,
  // the bottom row the horizon.
  const fw::Vec3 up_45 = fw::Vec3{1.0f, 1.0f, 0.0f}.normalize();
  ref::Vec3 zenith[2], horizon[2];
  const float elevations[2] = {30.0f, 5.0f};
  for (int e = 0; e < 2; ++e) {
    AtmosphereScene scene(gpu, elevations[e] * PI / 180.0f, up_45, PI / 2.0f, 1.0f);
    scene.upload();
    const SkyImage image = draw_sky(gpu, scene, 0.0f, {0.0, 0.0, 0.0, 1.0}, false);
    ASSERT_EQ(image.texels.size(), std::size_t{W} * H);
    write_png("sky_up_" + std::to_string(int(elevations[e])) + "_degrees.png", W, H, image.texels, 8.0f);
    zenith[e] = mean_of(image.texels, 0, 2);
    horizon[e] = mean_of(image.texels, H - 2, H);
  }
  for (int e = 0; e < 2; ++e) {
    SCOPED_TRACE("sun elevation " + std::to_string(elevations[e]));
    EXPECT_GT(zenith[e].z / zenith[e].x, horizon[e].z / horizon[e].x);
    EXPECT_GT(zenith[e].z, zenith[e].x);
  }
  // Red over blue at the horizon grows as the sun sinks.
  EXPECT_GT(horizon[1].x / horizon[1].z, horizon[0].x / horizon[0].z);
  AtmosphereGpu::expect_no_validation_errors();
}

// Both with the sky-view table's step budget (24): the difference is then
// the tables' own (resolution and filtering), not the march's step count.
TEST(AtmosphereSkyGpu, table_mode_is_within_three_percent_of_the_per_pixel_march) {
  AtmosphereGpu gpu;
  if (!AtmosphereGpu::drawing()) GTEST_SKIP() << "the sky is drawn on the Vulkan back end";
  for (float elevation : {30.0f, 5.0f}) {
    SCOPED_TRACE("sun elevation " + std::to_string(elevation));
    std::vector<HalfTexel> images[2];
    for (std::uint32_t mode : {0u, 1u}) {
      AtmosphereScene scene(gpu, elevation * PI / 180.0f, fw::Vec3{1.0f, 0.3f, 0.0f}.normalize(), PI / 2.0f, 1.0f);
      scene.settings.rendering_method = mode;
      scene.settings.sky_max_samples = scene.settings.sky_view_lut_samples;
      scene.upload();
      images[mode] = draw_sky(gpu, scene, 0.0f, {0.0, 0.0, 0.0, 1.0}, false).texels;
      ASSERT_EQ(images[mode].size(), std::size_t{W} * H);
    }
    write_png("sky_raymarched_" + std::to_string(int(elevation)) + "_degrees.png", W, H, images[1], 8.0f);
    double difference = 0, total = 0;
    for (std::size_t i = 0; i < images[0].size(); ++i) {
      const HalfTexel &a = images[0][i], &b = images[1][i];
      difference += std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b);
      total += b.r + b.g + b.b;
    }
    EXPECT_LT(difference / total, 0.03) << difference / total;
  }
  AtmosphereGpu::expect_no_validation_errors();
}

TEST(AtmosphereSkyGpu, a_wall_10_m_away_gets_10_over_43_75_of_the_first_aerial_slice) {
  AtmosphereGpu gpu;
  if (!AtmosphereGpu::drawing()) GTEST_SKIP() << "the sky is drawn on the Vulkan back end";
  AtmosphereScene scene(gpu, 30.0f * PI / 180.0f, {1.0f, 0.0f, 0.0f}, PI / 2.0f, 1.0f);
  scene.upload();
  // Reverse depth of an infinite projection: ndc depth = near / distance
  // along the view axis, so the centre pixel's ray meets the wall at 10 m.
  const SkyImage image = draw_sky(gpu, scene, scene.near / 10.0f, {0.0, 0.0, 0.0, 1.0}, false);
  ASSERT_EQ(image.texels.size(), std::size_t{W} * H);
  const std::uint32_t AX = scene.settings.aerial_view_lut_size.x, AY = scene.settings.aerial_view_lut_size.y;
  const ref::Table2D first_slice = table_of(AX, AY, scene.read(scene.luts->aerial_view_lut));
  const float slice_depth = scene.settings.aerial_view_lut_max_distance / float(scene.settings.aerial_view_lut_size.z);
  EXPECT_FLOAT_EQ(slice_depth, 43.75f);
  const ref::Vec4 log_light = first_slice.sample({0.5f, 0.5f});
  const HalfTexel& got = image.at(W / 2, H / 2);
  const float fade = 10.0f / 43.75f;
  expect_close(got.r, std::exp(log_light.x) * fade, 4e-3f, "centre red");
  expect_close(got.g, std::exp(log_light.y) * fade, 4e-3f, "centre green");
  expect_close(got.b, std::exp(log_light.z) * fade, 4e-3f, "centre blue");
  EXPECT_GT(got.b, 0.0f);
  AtmosphereGpu::expect_no_validation_errors();
}

// The multisampled sky (4 samples, the depth read per sample) resolves to
// the single-sampled image: over open sky and over a wall 10 m away, with
// each blend the device has.
TEST(AtmosphereSkyGpu, the_multisampled_sky_resolves_to_the_single_sampled_one) {
  AtmosphereGpu gpu;
  if (!AtmosphereGpu::drawing()) GTEST_SKIP() << "the sky is drawn on the Vulkan back end";
  AtmosphereScene scene(gpu, 30.0f * PI / 180.0f, {1.0f, 0.0f, 0.0f}, PI / 2.0f, 1.0f);
  scene.upload();
  const bool dual_source = dual_source_blending(gpu.device);
  const gpu_core::Color background{0.25, 0.5, 1.0, 1.0};
  for (float depth : {0.0f, scene.near / 10.0f})
    for (bool dual : {false, true}) {
      if (dual && !dual_source) continue;
      const SkyImage one = draw_sky(gpu, scene, depth, background, dual, 1);
      const SkyImage four = draw_sky(gpu, scene, depth, background, dual, 4);
      ASSERT_EQ(one.texels.size(), std::size_t{W} * H);
      ASSERT_EQ(four.texels.size(), one.texels.size());
      if (depth == 0.0f && !dual) write_png("sky_msaa4_resolved.png", W, H, four.texels, 8.0f);
      for (std::size_t i = 0; i < one.texels.size(); ++i) {
        const std::string where = "pixel " + std::to_string(i) + (dual ? " dual" : " mean") + " depth " + std::to_string(depth);
        // Every sample of a pixel holds the same depth, so each sample's
        // colour equals the single sample's up to half precision.
        expect_close(four.texels[i].r, one.texels[i].r, 2e-3f, where);
        expect_close(four.texels[i].g, one.texels[i].g, 2e-3f, where);
        expect_close(four.texels[i].b, one.texels[i].b, 2e-3f, where);
      }
    }
  AtmosphereGpu::expect_no_validation_errors();
}

TEST(AtmosphereSkyGpu, a_one_texel_sky_probe_holds_the_sky_view_light_along_each_axis) {
  AtmosphereGpu gpu;
  AtmosphereScene scene(gpu, 30.0f * PI / 180.0f, {1.0f, 0.0f, 0.0f}, PI / 2.0f, 1.0f);
  const ProbeEnvironmentLayout layout{probe_environment_layout()};
  const render::CachedComputePipelineId id =
      gpu.compiled(probe_environment_pipeline_descriptor(layout, gpu.shader(ENVIRONMENT_SHADER)));
  ASSERT_NE(gpu.cache.get_compute_pipeline(id), nullptr);
  if (!AtmosphereGpu::drawing()) GTEST_SKIP() << "the probe is drawn on the Vulkan back end";
  scene.upload();
  using namespace gpu_core::texture_usage;
  const render::Texture depth = gpu.texture("depth", {W, H, 1}, gpu_core::TextureFormat::Depth32Float,
                                            TEXTURE_BINDING | RENDER_ATTACHMENT);
  const render::TextureView depth_view = render::create_view(depth);
  scene.compute_tables(depth_view);
  const fw::UVec2 size = atmosphere_environment_map_size({1, 1});
  const render::Texture cube = gpu.texture("probe", {size.x, size.y, 6}, HALF, STORAGE_BINDING | TEXTURE_BINDING | COPY_SRC);
  gpu_api::TextureViewDescriptor array;
  array.dimension = gpu_core::TextureViewDimension::D2Array;
  const render::TextureView cube_view = render::create_view(cube, array);
  const auto shared = scene.shared();
  auto buffer = [](std::uint32_t b, const render::Buffer* buf, std::uint64_t bytes) {
    return gpu_api::BindGroupEntry{b, {gpu_api::BufferBinding{&buf->object, 0, bytes}}};
  };
  auto view = [](std::uint32_t b, const render::TextureView& v) { return gpu_api::BindGroupEntry{b, {&v.object}}; };
  const render::BindGroupLayout group_layout = gpu.cache.get_bind_group_layout(layout.layout);
  const render::BindGroup group = gpu.device.create_bind_group(gpu_api::BindGroupDescriptor{
      "environment_bind_group", &group_layout.object,
      {buffer(0, shared.atmosphere, 96), buffer(1, shared.settings, 80), buffer(2, shared.transforms, 128),
       buffer(3, shared.view, 784), buffer(4, shared.lights, 6656), view(8, scene.luts->transmittance_lut.default_view),
       view(9, scene.luts->multiscattering_lut.default_view), view(10, scene.luts->sky_view_lut.default_view),
       view(11, scene.luts->aerial_view_lut.default_view), gpu_api::BindGroupEntry{12, {&shared.lut_sampler->object}},
       view(13, cube_view)}});
  const fw::UVec3 workgroups = environment_probe_workgroups(size);
  EXPECT_EQ(workgroups, (fw::UVec3{1, 1, 6}));
  {
    gpu_api::CommandEncoder encoder = gpu.device.device.create_command_encoder("probe");
    {
      gpu_api::ComputePass pass = encoder.begin_compute_pass(gpu_api::ComputePassDescriptor{ENVIRONMENT_PASS_LABEL, {}});
      pass.set_pipeline(gpu.cache.get_compute_pipeline(id)->object);
      const std::array<std::uint32_t, 5> offsets{};
      pass.set_bind_group(0, &group.object, offsets);
      pass.dispatch_workgroups(workgroups.x, workgroups.y, workgroups.z);
    }
    gpu.submit(std::move(encoder));
  }
  // Each layer copied out on its own: the read-back takes layer 0 only.
  std::vector<HalfTexel> faces;
  for (std::uint32_t layer = 0; layer < 6; ++layer) {
    const render::Texture face = gpu.texture("face", {1, 1, 1}, HALF, COPY_DST | COPY_SRC);
    gpu_api::CommandEncoder encoder = gpu.device.device.create_command_encoder("face copy");
    gpu_api::TexelCopyTextureInfo from, to;
    from.texture = &cube.object;
    from.origin = {0, 0, layer};
    to.texture = &face.object;
    encoder.copy_texture_to_texture(from, to, {1, 1, 1});
    gpu.submit(std::move(encoder));
    for (const HalfTexel& t : render_passes::testing::from_half_bytes(gpu.read(face))) faces.push_back(t);
  }
  ASSERT_EQ(faces.size(), 6u);
  const Port port(scene);
  // Faces +X, -X, +Y, -Y, +Z, -Z; the cube is left-handed, so the z faces
  // look along world -Z and +Z.
  const fw::Vec3 directions[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 1}};
  const ref::Vec3 cam = scene.camera_as();
  const float r = std::sqrt(cam.x * cam.x + cam.y * cam.y + cam.z * cam.z);
  for (int f = 0; f < 6; ++f) {
    const fw::Vec3 d = directions[f];
    const fw::Vec3 d_as = xyz(scene.transforms.atmosphere_from_world.mul_vec4({d.x, d.y, d.z, 0.0f}));
    // Straight up or down the port's atan2 of (0, 0) has no azimuth; the
    // table's first and last rows reach just past the poles, so their
    // texels differ by azimuth there: 1.5 % at the poles.
    const bool pole = std::fabs(d_as.x) < 1e-6f && std::fabs(d_as.z) < 1e-6f;
    const ref::Vec4 want = port.sky_view.sample(ref::sky_view_lut_r_mu_azimuth_to_uv(
        port.in.atmosphere, port.in.sky_view_size, r, std::clamp(d_as.y, -1.0f, 1.0f),
        pole ? 0.0f : ref::ray_dir_azimuth(to_ref(d_as))));
    const std::string where = "face " + std::to_string(f);
    const float tolerance = pole ? 1.5e-2f : 4e-3f;
    expect_close(faces[f].r, want.x, tolerance, where);
    expect_close(faces[f].g, want.y, tolerance, where);
    expect_close(faces[f].b, want.z, tolerance, where);
    EXPECT_EQ(faces[f].a, 1.0f) << where;
  }
  // Up is blue sky, down the lit ground.
  EXPECT_GT(faces[2].b, faces[2].r);
  EXPECT_GT(faces[3].r, 0.0f);
  AtmosphereGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer
