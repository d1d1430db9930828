/*
 * Decides when environment maps can be generated, what images they need and how much work each GPU
 * pass does. A main-world system waits for a source cube map to load, allocates a diffuse and a
 * specular target for it, and keeps the size made or refused in a state component so that the work
 * is not repeated. The same logarithm sizes the specular mip chain and the pass plan, so the two
 * agree on level counts. The plugin checks the device in `finish` and then registers the
 * main-world and render-world systems together or not at all.
 */
#include "kelvo/lit_renderer/light_probe/generate/environment_map_generation.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/core/log.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/lit_renderer/light_probe/generate/generator_passes.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::lit_renderer::generate {

namespace {

constexpr const char* LOG_TARGET = "volmar_pbr::light_probe::generate";

// The zero case keeps 31 - 32 from wrapping to a huge unsigned value. 512 gives 9, and so does
// 1023.
std::uint32_t floor_log2(std::uint32_t v) { return v == 0 ? 0 : 31u - static_cast<std::uint32_t>(std::countl_zero(v)); }
// Rounds up, so an image smaller than one workgroup still gets one: 4 texels at 8 per group give
// (4 + 7) / 8 = 1.
std::uint32_t groups(std::uint32_t size, std::uint32_t per_group) { return (size + per_group - 1) / per_group; }

template <class T>
void put(std::span<std::byte> out, std::size_t at, T v) {
  std::memcpy(out.data() + at, &v, sizeof v);
}

fw::Image cube_image(std::uint32_t size, std::uint32_t mips, bool zero_filled) {
  static constexpr std::uint8_t ZERO_PIXEL[8] = {};
  fw::Image image = fw::Image::new_fill({size, size, 6}, fw::TextureDimension::D2, ZERO_PIXEL,
                                        fw::TextureFormat::Rgba16Float,
                                        fw::RenderAssetUsages::MAIN_WORLD | fw::RenderAssetUsages::RENDER_WORLD);
  // With its data dropped, the image describes a texture without initial pixels; the compute
  // passes fill it through the storage usage set below.
  if (!zero_filled) image.data.reset();
  image.texture_descriptor.mip_level_count = mips;
  image.texture_descriptor.usage = fw::texture_usages::TEXTURE_BINDING | fw::texture_usages::STORAGE_BINDING;
  // An explicit view is needed because a six-layer 2D texture is viewed as a 2D array by default,
  // and cube sampling needs a cube view.
  fw::TextureViewDescriptor view;
  view.dimension = fw::TextureViewDimension::Cube;
  view.mip_level_count = mips;
  image.texture_view_descriptor = view;
  return image;
}

}  // namespace

std::optional<std::string> source_refusal(std::uint32_t width, std::uint32_t height) {
  // Zero is refused as well, since it has no set bit. A power of two makes every mip exactly half
  // the one above it, down to 1 x 1.
  if (width == height && std::has_single_bit(width) && width <= MAX_SOURCE_SIZE) return std::nullopt;
  return "GeneratedEnvironmentMapLight: the source cube map must be square, a power of two and at most " +
         std::to_string(MAX_SOURCE_SIZE) + " per side; it is " + std::to_string(width) + "×" + std::to_string(height) +
         ", so no environment map is generated from it";
}

// Starts at 32 and doubles with each full quarter of roughness: 0.5 gives shift 2 and 128 samples,
// 1.0 gives shift 4 and 512. The guard avoids shifting a 32-bit value by 32 or more, which is
// undefined.
std::uint32_t radiance_sample_count(float roughness) {
  const auto shift = static_cast<std::uint32_t>(4.0f * roughness);
  return shift > 31 ? 0u : 32u << shift;
}

// For a size of 512, levels is 9, so there are 10 mips and slots 1 to 9 are real. Copying takes 64
// x 64 groups per face, the first downsampling 8 x 8 and the second 2 x 2. Radiance level 5 has
// roughness 5/9, so 128 samples, and its 16-texel side takes 2 groups.
GeneratorPlan generator_plan(std::uint32_t size) {
  GeneratorPlan plan;
  plan.size = size;
  const std::uint32_t levels = floor_log2(size);
  plan.mip_levels = levels + 1;
  for (std::uint32_t k = 1; k <= MIP_SLOTS; ++k) plan.real_slots[k - 1] = k <= levels;
  // The clamp keeps the second pass's input on a level that exists: a source of 16 ends at mip 4,
  // so 4 is used instead of 6.
  plan.second_pass_input_mip = std::min(6u, levels);
  for (std::uint32_t m = 0; m < plan.mip_levels; ++m) {
    // A 1 x 1 source has one level: m / (N - 1) would be 0 / 0.
    const float r = levels == 0 ? 0.0f : static_cast<float>(m) / static_cast<float>(levels);
    plan.radiance.push_back({m, r, radiance_sample_count(r), groups(std::max(1u, size >> m), 8)});
  }
  plan.copy_workgroups = {groups(size, 8), groups(size, 8), 6};
  plan.first_downsample_workgroups = {groups(size, 64), groups(size, 64), 6};
  plan.second_downsample_workgroups = {groups(size, 256), groups(size, 256), 6};
  return plan;
}

// `out` must hold at least 24 bytes; nothing here checks it. The noise size starts at 16, not 12,
// because a two-component integer vector is aligned to 8 bytes in a uniform. Bytes 12 to 15 are
// left as the caller had them.
void write_filtering_constants(std::span<std::byte> out, const FilteringConstants& c) {
  put<float>(out, 0, c.mip_level);
  put<std::uint32_t>(out, 4, c.sample_count);
  put<float>(out, 8, c.roughness);
  put<std::uint32_t>(out, 16, c.noise_size_bits[0]);
  put<std::uint32_t>(out, 20, c.noise_size_bits[1]);
}

// Diffuse comes first. The specular map gets one mip per radiance level of `generator_plan`, since
// each level is written through its own storage view.
std::pair<fw::Image, fw::Image> environment_map_images(std::uint32_t size) {
  return {cube_image(DIFFUSE_SIZE, 1, true), cube_image(size, floor_log2(size) + 1, false)};
}

void create_environment_map_images(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, const fw::GeneratedEnvironmentMapLight&, fw::Option<const fw::EnvironmentMapLight&>,
                         fw::Option<const GeneratedEnvironmentMapState&>>>
        maps,
    fw::ResMut<fw::Assets<fw::Image>> images) {
  for (auto [entity, generated, light, state] : maps) {
    const fw::Image* source = images->get(generated.environment_map.id());
    if (!source) continue;  // still loading: tried again next frame
    GeneratedEnvironmentMapState next = state ? *state : GeneratedEnvironmentMapState{};
    // An entity that came with its own environment-map light keeps it: its
    // images are the destinations.
    if (light && !state) continue;
    // Both sides are copied out here, so `source` is not read again once new images are added to
    // the store.
    const std::uint32_t width = source->width(), height = source->height();
    // Images already made for this size are kept. A source that changes to another accepted size
    // gets a new pair.
    if (next.made_for == width && width == height) continue;
    if (const std::optional<std::string> refusal = source_refusal(width, height)) {
      if (next.refused) continue;  // said once per entity
      FW_WARN(LOG_TARGET, "{}", *refusal);
      // Storing the refusal also puts the state component on the entity, which silences later
      // frames. A later accepted size clears it.
      next.refused = std::pair{width, height};
      commands.entity(entity).insert(next);
      continue;
    }
    auto [diffuse, specular] = environment_map_images(width);
    fw::Assets<fw::Image>& store = images.write();
    fw::EnvironmentMapLight made;
    made.diffuse_map = store.add(std::move(diffuse));
    made.specular_map = store.add(std::move(specular));
    made.intensity = generated.intensity;
    made.rotation = generated.rotation;
    made.affects_lightmapped_mesh_diffuse = generated.affects_lightmapped_mesh_diffuse;
    next.made_for = width;
    next.refused.reset();
    commands.entity(entity).insert(std::move(made), next);
  }
}

// Six is the number of storage textures the split downsampling binds in one pass. A platform
// without compute may report zero workgroup limits, so those are tested beside the capability
// flag.
bool environment_map_generation_supported(std::uint32_t storage_textures_per_stage,
                                          std::uint32_t workgroup_storage_size, std::uint32_t workgroup_size_x,
                                          bool compute_shaders) {
  return storage_textures_per_stage >= 6 && workgroup_storage_size > 0 && workgroup_size_x > 0 && compute_shaders;
}

void EnvironmentMapGenerationPlugin::finish(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  const auto* device = sub->world().get_resource<render::RenderDevice>();
  const auto* adapter = sub->world().get_resource<render::RenderAdapter>();
  bool supported = false;
  // A missing device or adapter counts as unsupported, so none of the systems below is registered
  // then.
  if (device && adapter) {
    const gpu_core::Limits limits = device->device.limits();
    supported = environment_map_generation_supported(
        limits.max_storage_textures_per_shader_stage, limits.max_compute_workgroup_storage_size,
        limits.max_compute_workgroup_size_x,
        (adapter->adapter.get_downlevel_capabilities().flags & gpu_core::downlevel::COMPUTE_SHADERS) != 0);
  }
  if (!supported) {
    FW_INFO(LOG_TARGET,
            "Disabling EnvironmentMapGenerationPlugin because compute is not supported on this platform. This is safe "
            "to ignore if you are not using EnvironmentMapGenerationPlugin.");
    return;
  }
  app.add_systems(fw::Update{}, fw::system("volmar_pbr::light_probe::generate::create_environment_map_images",
                                           &create_environment_map_images));
  const std::string prefix = "volmar_pbr::light_probe::generate::";
  sub->add_systems(render::RenderStartup{}, fw::system(prefix + "init_generator_resources", &init_generator_resources));
  sub->add_systems(fw::ExtractSchedule{},
                   fw::system(prefix + "extract_generated_environment_maps", &extract_generated_environment_maps));
  // Each render step uses components the previous one inserted: extraction gives the maps, this
  // step their working textures, the next the bind groups, and the passes run last, ahead of the
  // frame's rendering.
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system(prefix + "prepare_intermediate_textures", &prepare_intermediate_textures))
                       .in_set(render::RenderSystems::PrepareResources));
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system(prefix + "prepare_generator_bind_groups", &prepare_generator_bind_groups))
                       .in_set(render::RenderSystems::PrepareBindGroups));
  sub->add_systems(render::Render{}, fw::SystemConfigs(fw::system(prefix + "run_generator_passes", &run_generator_passes))
                                         .after(render::RenderSystems::PrepareBindGroups)
                                         .before(render::RenderSystems::Render));
}

void EnvironmentMapGenerationPlugin::build(fw::App& app) {
  // Generated maps get render-world counterparts (here rather than in
  // finish: plugins are added while the app builds).
  app.add_plugins(fw::SyncComponentPlugin<fw::GeneratedEnvironmentMapLight>{});
}

}  // namespace kelvo::lit_renderer::generate
