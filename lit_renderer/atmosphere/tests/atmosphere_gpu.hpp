/*
 * Runs the atmosphere's table shaders on a device and gives tests both the results and the
 * matching inputs for the reference port, so the two can be compared. AtmosphereGpu compiles
 * pipelines and makes buffers and textures; AtmosphereScene keeps the CPU records and owns the GPU
 * objects made from them. Construct a scene, call upload(), then compute_tables() with a depth
 * view, then read() a table and turn it into the port's form with table_of(). Records changed
 * after upload() reach the device only through another upload().
 */
#pragma once
// The atmosphere on the test device: the shader libraries the atmosphere
// programs import, uniform records and tables uploaded as the renderer
// would, and a scene of one camera 10 m above an earth-like planet under one
// sun whose four tables are computed with the renderer's own layouts, bind
// group entries and workgroup counts, ready for the sky pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fw/image_io/png_writer.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_bind_groups.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_luts.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_plugin.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_passes.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_prepare.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_settings.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_shaders.hpp"
#include "kelvo/lit_renderer/lights/gpu_light_records.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/medium/scattering_lut_texel.hpp"
#include "kelvo/lit_renderer/medium/scattering_medium.hpp"
#include "kelvo/lit_renderer/reference/atmosphere.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/mesh/mesh_shader_library.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::lit_renderer::testing {

namespace ref = reference::atmosphere;
using render_passes::testing::HalfTexel;

inline constexpr gpu_core::TextureFormat HALF = gpu_core::TextureFormat::Rgba16Float;
// About 2^-14, the smallest normal half float. Below it halves lose relative precision, so
// expect_close() adds it as an absolute allowance.
inline constexpr float HALF_MIN_NORMAL = 6.104e-5f;
// Metres. Floats of this size are 0.5 apart, so the camera's distance from the centre, 6,360,010,
// is still exact.
inline constexpr float INNER_RADIUS = 6'360'000.0f;
inline constexpr float OUTER_RADIUS = 6'460'000.0f;
inline constexpr float CAMERA_HEIGHT = 10.0f;
// These sizes both generate the medium's texels and describe their textures: 256 x 2 for density
// and 256 x 64 for scattering. Changing them in one place only would make the byte counts
// disagree.
inline constexpr std::uint32_t MEDIUM_FALLOFF = 256, MEDIUM_PHASE = 64;

class AtmosphereGpu : public render_passes::testing::PostProcessGpu {
public:
  AtmosphereGpu() {
    add_shaders(render::globals_shader_library());
    add_shaders(render::mesh_shader_library());
    add_shaders(pbr_shader_library());
    add_shaders(atmosphere_shader_library());
    gpu_core::shader::ShaderDefs limits;
    configure_light_shader_limits(limits);
    cache.add_base_shader_defs(limits);
  }
  // The renderer gives every shader the light limits as it takes the shader
  // in; modules added straight to this cache get them through the pipelines,
  // after the pipeline's own definitions (replacing those would compile
  // another variant than the one asked for: the sky pass without its second
  // blend source under a dual-source blend state reads that source as 0).
  // The cache's records move as it grows: look pipelines up after the last
  // one is compiled.
  static void add_light_limits(gpu_core::shader::ShaderDefs& defs) {
    gpu_core::shader::ShaderDefs limits;
    configure_light_shader_limits(limits);
    defs.insert(defs.end(), limits.begin(), limits.end());
  }
  // The descriptor is taken by value, so the added limits stay out of the caller's copy. A compile
  // error is recorded as a test failure but the id is still returned, so callers must check the
  // pipeline they look up with it.
  render::CachedComputePipelineId compiled(render::ComputePipelineDescriptor d) {
    add_light_limits(d.stage.shader_defs);
    const render::CachedComputePipelineId id = cache.queue_compute_pipeline(d);
    cache.process_queue();
    if (const auto* err = std::get_if<render::pipeline_state::Err>(&cache.pipeline(id.id)->state))
      ADD_FAILURE() << err->display();
    return id;
  }
  render::CachedRenderPipelineId compiled(render::RenderPipelineDescriptor d) {
    // The fragment stage is optional, and it is the only stage given the limits here.
    if (d.fragment) add_light_limits(d.fragment->stage.shader_defs);
    const render::CachedRenderPipelineId id = cache.queue_render_pipeline(d);
    cache.process_queue();
    if (const auto* err = std::get_if<render::pipeline_state::Err>(&cache.pipeline(id.id)->state))
      ADD_FAILURE() << err->display();
    return id;
  }
  template <class R>
  render::Buffer uniform(const R& record) const {
    // Sized by the GPU layout instead of sizeof(R), since uniform layout rules can pad fields
    // differently from C++. The vector starts zeroed, so bytes the writer leaves alone upload as
    // 0.
    std::vector<std::byte> bytes(render::gpu_size<R>());
    record.write_gpu(gpu_core::layout::RecordWriter(bytes));
    return device.create_buffer_with_data("atmosphere test record", bytes,
                                          gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::COPY_DST);
  }
  render::Texture float_table(const std::string& label, std::uint32_t w, std::uint32_t h, const std::vector<fw::Vec4>& t) {
    const render::Texture tex = texture(label, {w, h, 1}, gpu_core::TextureFormat::Rgba32Float,
                                        gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::COPY_DST);
    // 16 bytes are four 32-bit floats. The table must hold exactly w * h texels in row order:
    // density is 512 texels, 8192 bytes, in two rows of 4096.
    std::vector<std::byte> bytes(t.size() * 16);
    std::memcpy(bytes.data(), t.data(), bytes.size());
    write(tex, bytes, w * 16, {w, h, 1});
    return tex;
  }
  render::Texture half_table(const std::string& label, std::uint32_t w, std::uint32_t h) const {
    using namespace gpu_core::texture_usage;
    // STORAGE_BINDING lets a compute shader write the table and COPY_SRC lets the test read it
    // back.
    return texture(label, {w, h, 1}, HALF, TEXTURE_BINDING | STORAGE_BINDING | COPY_SRC);
  }
};

inline gpu_api::SamplerDescriptor linear_clamped(const char* label) {
  gpu_api::SamplerDescriptor d;
  d.label = label;
  // Clamping keeps a lookup at one edge of a table from blending in texels of the opposite edge.
  d.address_mode_u = d.address_mode_v = d.address_mode_w = fw::AddressMode::ClampToEdge;
  d.mag_filter = d.min_filter = fw::FilterMode::Linear;
  return d;
}

inline ref::Table2D table_of(std::uint32_t w, std::uint32_t h, const std::vector<fw::Vec4>& texels) {
  ref::Table2D t{w, h, {}};
  for (const fw::Vec4& v : texels) t.texels.push_back({v.x, v.y, v.z, v.w});
  return t;
}
inline ref::Table2D table_of(std::uint32_t w, std::uint32_t h, const std::vector<HalfTexel>& texels) {
  ref::Table2D t{w, h, {}};
  // Stops after w * h texels, so a table with several slices gives only its first. Shorter input
  // gives a shorter table, without padding.
  for (std::size_t i = 0; i < std::size_t{w} * h && i < texels.size(); ++i) {
    const HalfTexel& v = texels[i];
    t.texels.push_back({v.r, v.g, v.b, v.a});
  }
  return t;
}

// With port 0.5 and relative 0.01 the allowance is 0.005 + 0.00006. A port value of 0 still leaves
// the small absolute part, and a NaN on either side fails because the comparison is false.
inline void expect_close(float gpu, float port, float relative, const std::string& where) {
  EXPECT_LE(std::fabs(gpu - port), relative * std::fabs(port) + HALF_MIN_NORMAL)
      << where << ": " << gpu << " vs " << port;
}

inline std::filesystem::path png_dir() {
#ifdef KELVO_TEST_PNG_DIR
  return KELVO_TEST_PNG_DIR;
#else
  return std::filesystem::temp_directory_path() / "kelvo_test_pngs";
#endif
}

// rgb x scale, clamped, as an opaque 8-bit PNG.
inline void write_png(const std::string& name, std::uint32_t w, std::uint32_t h, const std::vector<HalfTexel>& t,
                      float scale) {
  // Works on a copy of the first w * h texels, so the caller's values stay unscaled for later
  // checks.
  std::vector<HalfTexel> scaled(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(t.size(), std::size_t{w} * h)));
  for (HalfTexel& v : scaled) v = {v.r * scale, v.g * scale, v.b * scale, 1.0f};
  render_passes::testing::write_half_texels_png(scaled, w, h, png_dir() / name);
}

inline ref::Vec3 to_ref(fw::Vec3 v) { return {v.x, v.y, v.z}; }
inline fw::Vec3 xyz(fw::Vec4 v) { return {v.x, v.y, v.z}; }

// A camera CAMERA_HEIGHT above the ground of an earth-like planet whose
// centre is straight below the world origin, one white sun at `sun_elevation`
// (radians) towards world -Z, the game's table settings.
struct AtmosphereScene {
  // Held by reference: the AtmosphereGpu must outlive the scene.
  AtmosphereGpu& gpu;
  GpuAtmosphereSettings settings = GpuAtmosphereSettings::from_settings(game_atmosphere_settings());
  // Moving up by INNER_RADIUS puts the world origin on the ground at (0, 6360000, 0) in atmosphere
  // space, where the planet's centre is the origin.
  GpuAtmosphere atmosphere{{0.3f, 0.3f, 0.3f}, INNER_RADIUS, OUTER_RADIUS,
                           fw::Mat4::from_translation({0.0f, INNER_RADIUS, 0.0f})};
  fw::Vec3 camera{0.0f, CAMERA_HEIGHT, 0.0f};
  fw::Vec3 sun_direction;  // towards the sun, unit length
  float near = 0.1f;
  render::ViewUniform view;
  ViewLightsUniform lights;
  AtmosphereTransforms transforms;

  // Members initialise in declaration order, and the two texel vectors below are built from this
  // description, so it must stay above them.
  ScatteringMediumDescription medium = scattering_medium_description(fw::ScatteringMedium::earthlike(MEDIUM_FALLOFF, MEDIUM_PHASE));
  std::vector<fw::Vec4> density = scattering_medium_density_texels(medium);
  std::vector<fw::Vec4> scattering = scattering_medium_scattering_texels(medium, &scattering_lut_texel);

  // Empty until upload() fills them; the methods below dereference them without a check.
  std::optional<render::Buffer> atmosphere_buffer, settings_buffer, transforms_buffer, view_buffer, lights_buffer;
  std::optional<render::Texture> density_lut, scattering_lut;
  std::optional<render::TextureView> density_view, scattering_view;
  std::optional<AtmosphereTextures> luts;
  std::optional<render::Sampler> medium_sampler, lut_sampler;

  // The camera looks along `forward` (world) with a vertical field of view
  // of `fov_y` over a target of aspect `aspect`.
  AtmosphereScene(AtmosphereGpu& g, float sun_elevation, fw::Vec3 forward, float fov_y, float aspect) : gpu(g) {
    // Elevation 0 gives (0, 0, -1) on the horizon and pi/2 gives (0, 1, 0) overhead; sine and
    // cosine keep the length at 1.
    sun_direction = {0.0f, std::sin(sun_elevation), -std::cos(sun_elevation)};
    // Looking almost straight up or down, +Y would be parallel to the view direction and leave
    // look_to_rh no sideways axis, so -Z takes its place.
    const fw::Vec3 up = std::fabs(forward.y) > 0.999f ? fw::Vec3{0.0f, 0.0f, -1.0f} : fw::Vec3{0.0f, 1.0f, 0.0f};
    view.view_from_world = fw::Mat4::look_to_rh(camera, forward, up);
    view.world_from_view = view.view_from_world.inverse();
    // Reversed depth with no far plane: 1 at the near plane, falling towards 0 with distance.
    view.clip_from_view = fw::Mat4::perspective_infinite_reverse_rh(fov_y, aspect, near);
    view.view_from_clip = view.clip_from_view.inverse();
    // Matrices apply right to left: world to view first, then view to clip.
    view.clip_from_world = view.clip_from_view * view.view_from_world;
    view.unjittered_clip_from_world = view.clip_from_world;
    view.world_from_clip = view.clip_from_world.inverse();
    view.world_position = camera;
    view.exposure = 1.0f;
    lights.n_directional_lights = 1;
    lights.directional_lights[0].color = {1.0f, 1.0f, 1.0f, 1.0f};
    lights.directional_lights[0].direction_to_light = sun_direction;
    // Derived once, here. A test that moves the camera or the atmosphere afterwards must recompute
    // this, and the view matrices too for the camera, before upload().
    transforms = atmosphere_transforms(camera, atmosphere.world_to_atmosphere);
  }

  void upload() {
    atmosphere_buffer = gpu.uniform(atmosphere);
    settings_buffer = gpu.uniform(settings);
    transforms_buffer = gpu.uniform(transforms);
    view_buffer = gpu.uniform(view);
    const auto light_bytes = view_lights_bytes(lights);
    lights_buffer = gpu.device.create_buffer_with_data("atmosphere test lights", light_bytes,
                                                       gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::COPY_DST);
    density_lut = gpu.float_table("density", MEDIUM_FALLOFF, 2, density);
    scattering_lut = gpu.float_table("scattering", MEDIUM_FALLOFF, MEDIUM_PHASE, scattering);
    density_view = render::create_view(*density_lut);
    scattering_view = render::create_view(*scattering_lut);
    medium_sampler = gpu.device.create_sampler(linear_clamped("medium"));
    lut_sampler = gpu.device.create_sampler(atmosphere_lut_sampler_descriptor());
    // The renderer's table descriptions, readable for the checks.
    auto d = atmosphere_lut_descriptors(settings);
    // COPY_SRC is added to the renderer's own usage flags because read() copies the texture back.
    // The indices follow the order of the descriptors, which must match the members of
    // AtmosphereTextures.
    auto made = [&](std::size_t i) {
      d[i].usage |= gpu_core::texture_usage::COPY_SRC;
      render::Texture t = gpu.device.create_texture(d[i]);
      // The view is made before the texture is moved into the result.
      render::TextureView v = render::create_view(t);
      return render::CachedTexture{std::move(t), std::move(v)};
    };
    luts = AtmosphereTextures{made(0), made(1), made(2), made(3)};
  }

  // These are pointers into the scene's own optionals, so upload() must come first and the scene
  // must outlive the result.
  AtmosphereSharedBindings shared() const {
    return {&*atmosphere_buffer, &*settings_buffer, &*transforms_buffer, &*view_buffer, &*lights_buffer,
            &*medium_sampler, &*lut_sampler};
  }
  std::array<std::vector<gpu_api::BindGroupEntry>, 5> entries(const render::TextureView& depth) const {
    return atmosphere_bind_group_entries(shared(), {&*density_view, &*scattering_view, &*luts, &depth});
  }

  // The four tables, in one compute pass as the renderer records them.
  void compute_tables(const render::TextureView& depth) {
    const AtmosphereLutLayouts layouts = atmosphere_lut_layouts();
    auto descriptors = atmosphere_lut_pipeline_descriptors(
        layouts, {gpu.shader(TRANSMITTANCE_LUT_SHADER), gpu.shader(MULTISCATTERING_LUT_SHADER),
                  gpu.shader(SKY_VIEW_LUT_SHADER), gpu.shader(AERIAL_VIEW_LUT_SHADER)});
    std::array<render::CachedComputePipelineId, 4> ids;
    // All four are compiled before any is looked up, since compiling another can move the cache's
    // records and leave an earlier pointer dangling.
    for (std::size_t i = 0; i < 4; ++i) ids[i] = gpu.compiled(descriptors[i]);
    const auto all = entries(depth);
    std::vector<render::BindGroup> groups;
    for (std::size_t i = 0; i < 4; ++i) {
      const render::BindGroupLayout layout = gpu.cache.get_bind_group_layout(*layouts.in_order()[i]);
      groups.push_back(gpu.device.create_bind_group(gpu_api::BindGroupDescriptor{"atmosphere test group", &layout.object, all[i]}));
    }
    const std::array<std::uint32_t, 5> zeros{};
    // Each dynamic-offset buffer in a group's layout needs one offset, and these counts must match
    // the layouts. The offsets are all 0 because each buffer holds a single record.
    const std::array<std::size_t, 4> offset_counts{2, 2, 5, 4};
    const auto workgroups = atmosphere_lut_workgroups(settings);
    gpu_api::CommandEncoder encoder = gpu.device.device.create_command_encoder("atmosphere tables");
    {
      // The inner block ends the pass before the encoder is submitted.
      gpu_api::ComputePass pass = encoder.begin_compute_pass(gpu_api::ComputePassDescriptor{"atmosphere_luts", std::nullopt});
      // The order matters: later tables read earlier ones, so transmittance is dispatched first.
      for (std::size_t i = 0; i < 4; ++i) {
        const render::ComputePipeline* p = gpu.cache.get_compute_pipeline(ids[i]);
        // ASSERT returns from this function only, before the submit, so the calling test carries
        // on with tables that were never computed.
        ASSERT_NE(p, nullptr);
        pass.set_pipeline(p->object);
        pass.set_bind_group(0, &groups[i].object, std::span<const std::uint32_t>(zeros.data(), offset_counts[i]));
        pass.dispatch_workgroups(workgroups[i].x, workgroups[i].y, workgroups[i].z);
      }
    }
    gpu.submit(std::move(encoder));
  }

  // What the port reads: the medium and the device's own earlier tables.
  ref::Table2D density_table() const { return table_of(MEDIUM_FALLOFF, 2, density); }
  ref::Table2D scattering_table() const { return table_of(MEDIUM_FALLOFF, MEDIUM_PHASE, scattering); }
  std::vector<HalfTexel> read(const render::CachedTexture& t) {
    return render_passes::testing::from_half_bytes(gpu.read(t.texture));
  }
  // Follows sun_direction but has its own fixed white colour; a test that edits `lights` must keep
  // the two in step, or the port and the device light different scenes.
  std::vector<ref::DirectionalLight> ref_lights() const { return {{to_ref(sun_direction), {1.0f, 1.0f, 1.0f}, 0.0f, 0.0f}}; }
  // The camera in atmosphere space, lifted as the shaders lift it.
  ref::Vec3 camera_as() const {
    // The camera at world (0, 10, 0) becomes (0, 6360010, 0) before the clamp.
    return ref::clamp_to_surface({{}, INNER_RADIUS, OUTER_RADIUS},
                                 to_ref(atmosphere.world_to_atmosphere.transform_point3(camera)));
  }
};

}  // namespace kelvo::lit_renderer::testing
