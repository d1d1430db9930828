/*
 * Runs the GPU side of environment-map generation in the render world. Extraction copies each
 * map's three prepared images onto its render entity; later steps add a working cube texture and
 * then the bind groups. The passes copy the source into the working texture's mip 0, downsample it
 * into the lower mips, and filter that chain into the specular levels and the diffuse map.
 * Start-up only queues pipelines, so a stage is skipped until its pipelines are ready. Pipelines
 * and bind groups must share one choice between combined and split downsampling, which is kept as
 * a resource.
 */
#include "kelvo/lit_renderer/light_probe/generate/generator_passes.hpp"

#include <algorithm>

#include "fw/asset/asset_server.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/light_probe.hpp"
#include "kelvo/lit_renderer/light_probe/generate/environment_map_generation.hpp"
#include "kelvo/lit_renderer/light_probe/generate/generator_resources.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render_passes/mip_generation/mip_generation.hpp"

namespace kelvo::lit_renderer::generate {

namespace {

// The working texture and both generated maps are viewed in this format, so it has to match the
// format `cube_image` gives the targets.
constexpr gpu_core::TextureFormat HALF = gpu_core::TextureFormat::Rgba16Float;

render_passes::MipGenerationPipelineKey downsampling_key(bool combined, bool second) {
  return {HALF, true, combined, second};
}

// Fills bindings that have no real texture behind them: storage slots past the last mip, and the
// filters' noise input. A bind group must supply every entry of its layout, so these cannot be
// left out. Both usages are set because the view serves in both roles.
render::TextureView placeholder_view(const render::RenderDevice& device) {
  gpu_api::TextureDescriptor d;
  d.label = "lightprobe_placeholder";
  d.size = {1, 1, 6};
  d.format = HALF;
  d.usage = gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::STORAGE_BINDING;
  return create_array_view(device.create_texture(d), HALF);
}

// The entry holds a pointer into `view`, which must therefore stay alive until the bind group has
// been created.
gpu_api::BindGroupEntry view_entry(std::uint32_t binding, const render::TextureView& view) {
  return gpu_api::BindGroupEntry{binding, {&view.object}};
}

}  // namespace

// The level count comes from the same plan the passes use: 512 gives 10 levels, of which the copy
// pass fills the first and downsampling the other nine.
gpu_api::TextureDescriptor intermediate_texture_descriptor(std::uint32_t size) {
  gpu_api::TextureDescriptor d;
  d.label = "intermediate_environment_map";
  d.size = {size, size, 6};
  d.mip_level_count = generator_plan(size).mip_levels;
  d.format = HALF;
  d.usage = gpu_core::texture_usage::COPY_DST | gpu_core::texture_usage::TEXTURE_BINDING |
            gpu_core::texture_usage::STORAGE_BINDING;
  return d;
}

// Without an asset server no generator resource is inserted, and the bind-group and pass systems
// then return early each frame.
void init_generator_resources(fw::World& w) {
  const auto* server = w.get_resource<fw::AssetServer>();
  if (!server) return;
  auto shader = [&](std::string_view path) {
    return server->load<render::Shader>(fw::AssetPath("embedded://" + std::string(path)));
  };
  init_generator_resources_with(w, shader(ENVIRONMENT_FILTER_SHADER_PATH), shader(COPY_SHADER_PATH));
}

void init_generator_resources_with(fw::World& w, fw::Handle<render::Shader> filter, fw::Handle<render::Shader> copy) {
  const auto* device = w.get_resource<render::RenderDevice>();
  const auto* cache = w.get_resource<render::PipelineCache>();
  if (!device || !cache) return;
  const auto* adapter = w.get_resource<render::RenderAdapter>();
  // Without an adapter the split layout is chosen. The result is stored below, because later
  // specialization and every bind group layout must use the same value.
  const bool combined = adapter && render_passes::can_combine_mip_generation_bind_groups(*adapter, *device);
  // Queueing returns ids at once; `run_generator_passes` asks the cache for the finished pipelines
  // each frame. The two downsampling ids stay empty if the mip generation resources do not exist
  // yet.
  GeneratorPipelines p{std::nullopt, std::nullopt, cache->queue_compute_pipeline(copy_pipeline_descriptor(copy)),
                       cache->queue_compute_pipeline(radiance_pipeline_descriptor(filter)),
                       cache->queue_compute_pipeline(irradiance_pipeline_descriptor(filter))};
  const auto* mip = w.get_resource<render_passes::MipGenerationPipeline>();
  if (mip && w.contains_resource<render_passes::MipGenerationPipelines>()) {
    auto& specialized = w.resource_mut<render_passes::MipGenerationPipelines>().bypass_change_detection();
    p.downsampling_first = specialized.specialize(*cache, *mip, downsampling_key(combined, false));
    p.downsampling_second = specialized.specialize(*cache, *mip, downsampling_key(combined, true));
  }
  w.insert_resource(GeneratorSampler{device->create_sampler(generator_sampler_descriptor())});
  w.insert_resource(GeneratorCombinedDownsampling{combined});
  w.insert_resource(std::move(p));
}

// A map is taken only when its source, diffuse and specular images are all prepared for the GPU;
// otherwise it is passed over this frame and looked at again on the next.
void extract_generated_environment_maps(fw::World& render) {
  const auto* main_world = render.get_resource<fw::MainWorld>();
  const auto* images = render.get_resource<render::RenderAssets<render::GpuImage>>();
  if (!main_world || !images) return;
  fw::World& main = main_world->get();
  auto state = main.query<std::tuple<const fw::GeneratedEnvironmentMapLight&, const fw::EnvironmentMapLight&,
                                     fw::Option<const fw::SubEntity&>>>();
  fw::Query<std::tuple<const fw::GeneratedEnvironmentMapLight&, const fw::EnvironmentMapLight&,
                       fw::Option<const fw::SubEntity&>>>
      maps(main, state, {}, main.change_tick());
  // Results are collected first, so the render world is not changed while its prepared images are
  // still being read.
  std::vector<std::pair<fw::Entity, RenderEnvironmentMap>> out;
  for (auto [generated, light, link] : maps) {
    const render::GpuImage* source = images->get(generated.environment_map.id());
    const render::GpuImage* diffuse = images->get(light.diffuse_map.id());
    const render::GpuImage* specular = images->get(light.specular_map.id());
    if (!source || !diffuse || !specular) continue;
    // The link comes from the sync plugin added in `build`. A map without one has no render entity
    // to receive its data, so this counts as a broken setup, not as something to wait for.
    if (!link) fw::fatal("Entity not synced to render world");
    out.emplace_back(link->entity, RenderEnvironmentMap{*source, *diffuse, *specular});
  }
  // The linked render entity may already be gone; its data is then dropped.
  for (auto& [e, m] : out)
    if (render.is_alive(e)) render.insert(e, std::move(m));
}

void prepare_intermediate_textures(fw::World& w) {
  const auto* device = w.get_resource<render::RenderDevice>();
  if (!device || !w.contains_resource<render::TextureCache>()) return;
  auto state = w.query<std::tuple<fw::Entity, const RenderEnvironmentMap&>>();
  fw::Query<std::tuple<fw::Entity, const RenderEnvironmentMap&>> maps(w, state, {}, w.change_tick());
  // Sizes are gathered before any insert, because adding a component during the query could move
  // the entities being iterated.
  std::vector<std::pair<fw::Entity, std::uint32_t>> sizes;
  for (auto [e, m] : maps) sizes.emplace_back(e, m.source_map.texture_descriptor.size.width);
  auto& cache = w.resource_mut<render::TextureCache>().bypass_change_detection();
  for (auto [e, size] : sizes)
    w.insert(e, IntermediateTextures{cache.get(*device, intermediate_texture_descriptor(size))});
}

void prepare_generator_bind_groups(fw::World& w) {
  // The downsampler's pipeline resource may come after this plugin's
  // start-up: take its pipelines once it exists.
  if (auto* p = w.get_resource<GeneratorPipelines>(); p && !p->downsampling_first) {
    const auto* mip = w.get_resource<render_passes::MipGenerationPipeline>();
    const auto* cache = w.get_resource<render::PipelineCache>();
    const auto* combined = w.get_resource<GeneratorCombinedDownsampling>();
    if (mip && cache && combined && w.contains_resource<render_passes::MipGenerationPipelines>()) {
      // Uses the combined choice stored at start-up, not a new query of the adapter, so these
      // pipelines match the layouts requested below.
      auto& specialized = w.resource_mut<render_passes::MipGenerationPipelines>().bypass_change_detection();
      const auto first = specialized.specialize(*cache, *mip, downsampling_key(combined->combined, false));
      const auto second = specialized.specialize(*cache, *mip, downsampling_key(combined->combined, true));
      // Both ids are set together, so testing the first one above is enough to know whether this
      // step is still due.
      auto& pipelines = w.resource_mut<GeneratorPipelines>().bypass_change_detection();
      pipelines.downsampling_first = first;
      pipelines.downsampling_second = second;
    }
  }
  const auto* device = w.get_resource<render::RenderDevice>();
  const auto* cache = w.get_resource<render::PipelineCache>();
  const auto* sampler = w.get_resource<GeneratorSampler>();
  const auto* combined = w.get_resource<GeneratorCombinedDownsampling>();
  if (!device || !cache || !sampler || !combined) return;
  auto state = w.query<std::tuple<fw::Entity, const RenderEnvironmentMap&, const IntermediateTextures&>>();
  fw::Query<std::tuple<fw::Entity, const RenderEnvironmentMap&, const IntermediateTextures&>> maps(w, state, {},
                                                                                                   w.change_tick());
  // Groups are rebuilt for every map on each run and inserted after the loop, since inserting
  // would change the entities the query walks.
  std::vector<std::pair<fw::Entity, GeneratorBindGroups>> made;
  for (auto [e, m, intermediate] : maps) {
    const std::uint32_t size = m.source_map.texture_descriptor.size.width;
    const GeneratorPlan plan = generator_plan(size);
    const render::Texture& working = intermediate.environment_map.texture;
    const render::TextureView source = create_array_view(m.source_map.texture, m.source_map.texture_format);
    // The count passed is the number of levels to generate, without level 0, which the copy pass
    // writes: 9 for a source of 512.
    const render::Buffer constants = device->create_buffer_with_data(
        "", render_passes::mip_generation_constants(plan.mip_levels - 1, {size, size, 6}),
        gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::COPY_DST);
    // Slot i holds mip i + 1. For 512, slots 0 to 8 are real levels and the rest are placeholders.
    std::vector<render::TextureView> slots;
    for (std::uint32_t k = 1; k <= MIP_SLOTS; ++k)
      slots.push_back(plan.real_slots[k - 1] ? create_mip_storage_view(working, HALF, k) : placeholder_view(*device));
    // `second` selects the layout, while `first` and `count` select the output slots. Bindings 0
    // to 2 are sampler, constants and input, and outputs start at 3: with `first` 6, binding 3 is
    // mip 7. The layout key must equal the one its pipeline was specialized with, or the group
    // will not fit.
    auto downsampling = [&](const char* label, bool second, const render::TextureView& input, std::uint32_t first,
                            std::uint32_t count) {
      const render::BindGroupLayout layout = cache->get_bind_group_layout(
          render_passes::create_mip_generation_bind_group_layout(downsampling_key(combined->combined, second)));
      gpu_api::BindGroupDescriptor d;
      d.label = label;
      d.layout = &layout.object;
      d.entries.push_back({0, {&sampler->sampler.object}});
      d.entries.push_back({1, {gpu_api::BufferBinding{&constants.object, 0, std::nullopt}}});
      d.entries.push_back(view_entry(2, input));
      for (std::uint32_t i = 0; i < count; ++i) d.entries.push_back(view_entry(3 + i, slots[first + i]));
      return device->create_bind_group(d);
    };
    GeneratorBindGroups g;
    if (combined->combined) {
      g.downsampling_first = downsampling("downsampling_bind_group_combined_first", false, source, 0, 12);
      // In combined mode the one group already carries all twelve outputs, so both passes bind it.
      g.downsampling_second = g.downsampling_first;
    } else {
      g.downsampling_first = downsampling("downsampling_first_bind_group", false, source, 0, 6);
      // The view covers this single level. WebGPU forbids sampling a texture level that the same
      // dispatch writes as storage, and the outputs here begin at mip 7. For a source of 16 the
      // input is mip 4 and all six outputs are placeholders.
      const render::TextureView input = create_array_view(working, HALF, plan.second_pass_input_mip, 1);
      g.downsampling_second = downsampling("downsampling_second_bind_group", true, input, 6, 6);
    }
    const render::TextureView noise = placeholder_view(*device);
    // Covers the whole mip chain, so the filters depend on the copy and both downsampling passes
    // having written it first.
    const render::TextureView working_view = create_array_view(working, HALF);
    for (const RadianceLevel& level : plan.radiance) {
      // Each specular level has its own constants and a storage view of that level alone. For a
      // source of 512, level 0 uses roughness 0 with 32 samples and level 9 uses roughness 1 with
      // 512.
      g.radiance.push_back(filter_bind_group(*device, *cache, "radiance_bind_group_mip_" + std::to_string(level.mip),
                                             working_view, sampler->sampler,
                                             create_mip_storage_view(m.specular_map.texture, HALF, level.mip),
                                             {float(level.mip), level.sample_count, level.roughness, {0, 0}}, noise));
    }
    // One group is enough, as the diffuse map is written at a single level; roughness is fixed at
    // 1.
    g.irradiance = filter_bind_group(*device, *cache, "irradiance_bind_group", working_view, sampler->sampler,
                                     create_array_view(m.diffuse_map.texture, HALF), {0.0f, IRRADIANCE_SAMPLE_COUNT, 1.0f, {0, 0}},
                                     noise);
    const render::BindGroupLayout copy_layout = cache->get_bind_group_layout(copy_layout_descriptor());
    // The source is read in its own format and written as half floats by a shader. A plain texture
    // copy would require compatible formats on both sides.
    const render::TextureView copy_source = create_array_view(m.source_map.texture, m.source_map.texture_format);
    const render::TextureView copy_target = create_mip_storage_view(working, HALF, 0);
    gpu_api::BindGroupDescriptor copy;
    copy.label = "copy_bind_group";
    copy.layout = &copy_layout.object;
    copy.entries = {view_entry(0, copy_source), view_entry(1, copy_target)};
    g.copy = device->create_bind_group(copy);
    made.emplace_back(e, std::move(g));
  }
  for (auto& [e, g] : made) w.insert(e, std::move(g));
}

// Records up to five compute passes per map into one encoder. A pipeline that is not ready comes
// back as null, and its whole stage is left out for this frame.
void run_generator_passes(fw::World& w) {
  const auto* cache = w.get_resource<render::PipelineCache>();
  const auto* pipelines = w.get_resource<GeneratorPipelines>();
  const auto* device = w.get_resource<render::RenderDevice>();
  const auto* queue = w.get_resource<render::RenderQueue>();
  if (!cache || !pipelines || !device || !queue) return;
  auto get = [&](const std::optional<render::CachedComputePipelineId>& id) {
    return id ? cache->get_compute_pipeline(*id) : nullptr;
  };
  const render::ComputePipeline* copy = cache->get_compute_pipeline(pipelines->copy);
  const render::ComputePipeline* first = get(pipelines->downsampling_first);
  const render::ComputePipeline* second = get(pipelines->downsampling_second);
  const render::ComputePipeline* radiance = cache->get_compute_pipeline(pipelines->radiance);
  const render::ComputePipeline* irradiance = cache->get_compute_pipeline(pipelines->irradiance);
  auto state = w.query<std::tuple<const GeneratorBindGroups&, const RenderEnvironmentMap&>>();
  fw::Query<std::tuple<const GeneratorBindGroups&, const RenderEnvironmentMap&>> maps(w, state, {}, w.change_tick());
  std::optional<gpu_api::CommandEncoder> encoder;
  auto pass = [&](const char* label) {
    // The encoder is made on first use, so a frame with no maps or no ready pipelines submits
    // nothing.
    if (!encoder) encoder = device->device.create_command_encoder("environment map generation");
    return encoder->begin_compute_pass(gpu_api::ComputePassDescriptor{label, std::nullopt});
  };
  // Copy and downsampling of every map, then the filters of every map.
  if (copy && first && second) {
    // The bind-group component is inserted only after all its groups are made, so the optionals
    // dereferenced below hold values.
    for (auto [g, m] : maps) {
      const GeneratorPlan plan = generator_plan(m.source_map.texture_descriptor.size.width);
      const fw::UVec3 c = plan.copy_workgroups, f = plan.first_downsample_workgroups,
                      s = plan.second_downsample_workgroups;
      {
        // The braces end each pass before the next begins, which the encoder requires. The order
        // matters too: the second downsampling continues from mips the first one wrote.
        gpu_api::ComputePass p = pass("lightprobe_copy");
        p.set_pipeline(copy->object);
        p.set_bind_group(0, &g.copy->object, {});
        p.dispatch_workgroups(c.x, c.y, c.z);
      }
      {
        gpu_api::ComputePass p = pass("lightprobe_downsampling_first_pass");
        p.set_pipeline(first->object);
        p.set_bind_group(0, &g.downsampling_first->object, {});
        p.dispatch_workgroups(f.x, f.y, f.z);
      }
      {
        gpu_api::ComputePass p = pass("lightprobe_downsampling_second_pass");
        p.set_pipeline(second->object);
        p.set_bind_group(0, &g.downsampling_second->object, {});
        p.dispatch_workgroups(s.x, s.y, s.z);
      }
    }
  }
  if (radiance && irradiance) {
    for (auto [g, m] : maps) {
      // Planned from the specular map, not the source, because the dispatch sizes must cover the
      // image being written.
      const GeneratorPlan plan = generator_plan(m.specular_map.texture_descriptor.size.width);
      {
        gpu_api::ComputePass p = pass("lightprobe_radiance_map");
        p.set_pipeline(radiance->object);
        // Bind groups were counted from the source and the plan from the specular map, so the loop
        // stops at the shorter. A 256 source with a 512 specular map gives 9 groups against 10
        // levels, and level 9 is not dispatched.
        for (std::size_t i = 0; i < g.radiance.size() && i < plan.radiance.size(); ++i) {
          p.set_bind_group(0, &g.radiance[i].object, {});
          p.dispatch_workgroups(plan.radiance[i].workgroups, plan.radiance[i].workgroups, 6);
        }
      }
      {
        gpu_api::ComputePass p = pass("lightprobe_irradiance_map");
        p.set_pipeline(irradiance->object);
        p.set_bind_group(0, &g.irradiance->object, {});
        // `generator_plan` does not set this count from the source size, since the diffuse map is
        // `DIFFUSE_SIZE` per side whatever the source.
        p.dispatch_workgroups(plan.irradiance_workgroups.x, plan.irradiance_workgroups.y, plan.irradiance_workgroups.z);
      }
    }
  }
  // Submitted now, so it reaches the GPU before the frame's view passes.
  if (encoder) (void)queue->queue.submit(std::move(*encoder).finish());
}

}  // namespace kelvo::lit_renderer::generate
