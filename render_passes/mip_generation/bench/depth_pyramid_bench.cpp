// The depth pyramid of a 1920 × 1080 depth texture built by the pyramid's
// own early pass (its two dispatches, through early_downsample_depth)
// against a chain of eleven one-level minimum dispatches written here, one
// per level, each reading the level above (the first the depth texture, by
// the same gathers over the same virtual source). Alternating frame by
// frame, each submitted and waited for, medians of 60 frames and their
// ratio (goal: at most 1.0). Both pyramids are read back once and compared
// ("levels_equal" is 1 when every texel of every level agrees). Run on the
// Vulkan back end: KELVO_GPU_TEST_BACKEND=vulkan (lavapipe where no GPU is
// present); the software core grants too few storage textures per stage for
// the pyramid and the benchmark reports that and stops.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "../tests/depth_world.hpp"
#include "kelvo/render/core/render_context.hpp"

namespace kelvo::render_passes {
namespace {

using testing::DepthWorld;

constexpr std::uint32_t W = 1920, H = 1080;
constexpr int FRAMES = 60;

constexpr const char* CHAIN_SHADER = "bench/depth_pyramid_chain.wesl";
// One level per dispatch, 8 × 8 texels a workgroup. Level 0 takes, like the
// pyramid's first dispatch, the minimum of four gathers over a virtual
// source of twice its size; every later level the minimum of the 2 × 2 texels
// above it (clamped to that level).
constexpr const char* CHAIN_SOURCE = R"(
@group(0) @binding(0) var source: texture_depth_2d;
@group(0) @binding(1) var samplr: sampler;
@group(0) @binding(2) var above: texture_2d<f32>;
@group(0) @binding(3) var level: texture_storage_2d<r32float, write>;

@compute @workgroup_size(8, 8, 1)
fn first_level(@builtin(global_invocation_id) id: vec3u) {
    let size = textureDimensions(level);
    if (id.x >= size.x || id.y >= size.y) { return; }
    let virtual_size = vec2f(size * 2u);
    var depth = 1.0e38;
    for (var k = 0u; k < 4u; k++) {
        let t = id.xy * 2u + vec2u(k & 1u, k >> 1u);
        let g = textureGather(source, samplr, (vec2f(t) + 0.5) / virtual_size);
        depth = min(depth, min(min(g.x, g.y), min(g.z, g.w)));
    }
    textureStore(level, id.xy, vec4f(depth, 0.0, 0.0, 0.0));
}

@compute @workgroup_size(8, 8, 1)
fn next_level(@builtin(global_invocation_id) id: vec3u) {
    let size = textureDimensions(level);
    if (id.x >= size.x || id.y >= size.y) { return; }
    let last = textureDimensions(above) - 1u;
    let t = id.xy * 2u;
    let depth = min(min(textureLoad(above, min(t, last), 0).x, textureLoad(above, min(t + vec2u(1u, 0u), last), 0).x),
                    min(textureLoad(above, min(t + vec2u(0u, 1u), last), 0).x, textureLoad(above, min(t + 1u, last), 0).x));
    textureStore(level, id.xy, vec4f(depth, 0.0, 0.0, 0.0));
}
)";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// The chain: its pipelines, its own pyramid texture and one bind group per
// level.
struct Chain {
  const render::ComputePipeline* first = nullptr;
  const render::ComputePipeline* next = nullptr;
  std::optional<render::Texture> pyramid;
  std::vector<render::TextureView> views;  // one per level
  std::vector<render::BindGroup> groups;   // one per level
  std::vector<fw::UVec2> sizes;
};

render::BindGroupLayoutDescriptor chain_layout(bool first) {
  using Kind = gpu_core::BindingKind;
  constexpr std::uint32_t COMPUTE = render::shader_stage::COMPUTE;
  std::vector<render::BindGroupLayoutEntry> e;
  if (first) {
    render::BindGroupLayoutEntry source = render::layout_entry(0, COMPUTE, Kind::Texture);
    source.sample_type = render::TextureSampleType::Depth;
    e.push_back(source);
    render::BindGroupLayoutEntry sampler = render::layout_entry(1, COMPUTE, Kind::Sampler);
    sampler.sampler_type = render::SamplerBindingType::NonFiltering;
    e.push_back(sampler);
  } else {
    render::BindGroupLayoutEntry above = render::layout_entry(2, COMPUTE, Kind::Texture);
    above.sample_type = render::TextureSampleType::FloatUnfilterable;
    e.push_back(above);
  }
  e.push_back(render::layout_entry(3, COMPUTE, Kind::StorageTexture));
  return {first ? "depth chain first level layout" : "depth chain next level layout", std::move(e)};
}

void depth_pyramid_against_a_chain_of_one_level_dispatches(benchmark::State& state) {
  DepthWorld d(GPU_PREPROCESSING_WITH_CULLING, {{CHAIN_SHADER, CHAIN_SOURCE}});
  if (d.gpu.device.device.limits().max_storage_textures_per_shader_stage < DEPTH_PYRAMID_MIP_COUNT) {
    state.SkipWithError("the device binds fewer than 12 storage textures per stage (run with KELVO_GPU_TEST_BACKEND=vulkan)");
    return;
  }
  const fw::Entity view = d.view({W, H});
  // Read afresh after each change of the view's components: they move.
  auto depth_of = [&]() -> const render::CachedTexture& { return d.world.get<render::ViewDepthStencilTexture>(view)->texture; };
  // The source: cleared to a depth, so both pyramids have something to agree on.
  {
    auto encoder = d.gpu.device.device.create_command_encoder("depth pyramid bench clear");
    gpu_api::RenderPassDescriptor pass;
    pass.label = "depth pyramid bench clear";
    gpu_api::RenderPassDepthStencilAttachment attachment;
    attachment.view = &depth_of().default_view.object;
    attachment.depth_ops = gpu_api::Operations<float>{gpu_core::LoadOpKind::Clear, 0.375f, gpu_core::StoreOp::Store};
    pass.depth_stencil_attachment = attachment;
    { (void)encoder.begin_render_pass(pass); }
    d.gpu.submit(std::move(encoder));
  }
  d.prepare();

  // The chain's pipelines and bind groups.
  Chain chain;
  const fw::UVec2 size = depth_pyramid_size({W, H});
  const std::uint32_t levels = depth_pyramid_mip_count(size);
  auto queue = [&](bool first) {
    render::ComputePipelineDescriptor p;
    p.label = first ? "depth chain first level" : "depth chain next level";
    p.layout = {chain_layout(first)};
    p.stage.shader = d.gpu.shader(CHAIN_SHADER);
    p.stage.entry_point = first ? "first_level" : "next_level";
    return d.cache().queue_compute_pipeline(std::move(p));
  };
  const auto first_id = queue(true), next_id = queue(false);
  d.cache().process_queue();
  chain.first = d.cache().get_compute_pipeline(first_id);
  chain.next = d.cache().get_compute_pipeline(next_id);
  const DownsampleDepthPipelines* pipelines = d.world.get_resource<DownsampleDepthPipelines>();
  const ViewDownsampleDepthBindGroup* pyramid_group = d.world.get<ViewDownsampleDepthBindGroup>(view);
  if (!chain.first || !chain.next || !pipelines || !pyramid_group ||
      !d.cache().get_compute_pipeline(*pipelines->first_phase.pipeline_id) ||
      !d.cache().get_compute_pipeline(*pipelines->second_phase.pipeline_id)) {
    state.SkipWithError("a pipeline or the pyramid's bind group was not made");
    return;
  }
  chain.pyramid = d.gpu.device.create_texture(depth_pyramid_texture_descriptor(size, "depth chain pyramid"));
  const render::BindGroupLayout first_layout = d.cache().get_bind_group_layout(chain_layout(true));
  const render::BindGroupLayout next_layout = d.cache().get_bind_group_layout(chain_layout(false));
  const render::Sampler sampler = d.gpu.device.create_sampler(depth_pyramid_sampler_descriptor());
  const render::TextureView* source = &depth_of().default_view;
  for (std::uint32_t l = 0; l < levels; ++l) {
    gpu_api::TextureViewDescriptor v;
    v.label = "depth chain level";
    v.base_mip_level = l;
    v.mip_level_count = 1;
    chain.views.push_back(render::create_view(*chain.pyramid, v));
    chain.sizes.push_back({std::max(size.x >> l, 1u), std::max(size.y >> l, 1u)});
  }
  for (std::uint32_t l = 0; l < levels; ++l) {
    gpu_api::BindGroupDescriptor g;
    g.label = "depth chain level";
    if (l == 0) {
      g.layout = &first_layout.object;
      g.entries = {{0, {&source->object}}, {1, {&sampler.object}}, {3, {&chain.views[0].object}}};
    } else {
      g.layout = &next_layout.object;
      g.entries = {{2, {&chain.views[l - 1].object}}, {3, {&chain.views[l].object}}};
    }
    chain.groups.push_back(d.gpu.device.create_bind_group(g));
  }

  // The pyramid's frame: its own early pass, recorded by the system.
  fw::Schedule early(fw::Label::intern("depth pyramid bench"));
  early.add_systems(fw::system("early", &early_downsample_depth));
  d.world.insert_resource(render::CurrentView{view});
  auto pyramid_frame = [&] {
    early.run(d.world);
    std::vector<gpu_api::CommandBuffer> buffers = render::finish_queued_command_buffers(
        d.world.resource_mut<render::PendingCommandBuffers>().bypass_change_detection());
    (void)d.gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
    d.gpu.flush();
  };
  auto chain_frame = [&] {
    auto encoder = d.gpu.device.device.create_command_encoder("depth chain");
    {
      gpu_api::ComputePass pass = encoder.begin_compute_pass({"depth chain", std::nullopt});
      for (std::uint32_t l = 0; l < levels; ++l) {
        pass.set_pipeline((l == 0 ? chain.first : chain.next)->object);
        pass.set_bind_group(0, &chain.groups[l].object, {});
        pass.dispatch_workgroups((chain.sizes[l].x + 7) / 8, (chain.sizes[l].y + 7) / 8, 1);
      }
    }
    d.gpu.submit(std::move(encoder));
  };

  using Clock = std::chrono::steady_clock;
  std::vector<double> pyramid_us, chain_us;
  pyramid_frame();
  chain_frame();
  for (auto _ : state) {
    pyramid_us.clear();
    chain_us.clear();
    for (int i = 0; i < FRAMES; ++i) {
      const auto t0 = Clock::now();
      pyramid_frame();
      const auto t1 = Clock::now();
      chain_frame();
      const auto t2 = Clock::now();
      pyramid_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      chain_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
  }

  // Both pyramids, level by level.
  bool equal = true;
  const auto& entries = d.world.resource<render::TextureCache>().entries(
      depth_pyramid_texture_descriptor(size, "view depth pyramid texture"));
  if (entries.size() != 1) equal = false;
  for (std::uint32_t l = 0; equal && l < levels; ++l)
    equal = d.gpu.core().debug_read_texture(entries.front().texture.texture.object.id(), l) ==
            d.gpu.core().debug_read_texture(chain.pyramid->object.id(), l);
  const double p = median(pyramid_us), c = median(chain_us);
  state.counters["pyramid_us"] = p;
  state.counters["chain_us"] = c;
  state.counters["ratio"] = p / c;
  state.counters["levels_equal"] = equal ? 1 : 0;
}
BENCHMARK(depth_pyramid_against_a_chain_of_one_level_dispatches)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::render_passes
