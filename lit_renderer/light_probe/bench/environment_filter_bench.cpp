// Filtering one generated 128 environment map on this run's GPU device
// (KELVO_GPU_TEST_BACKEND=vulkan: lavapipe), against a compute pass taking
// the same number of plain samples. BM_FilterOneMap runs the generation's
// passes (copy, both downsampling passes, every radiance level, the
// irradiance map) and waits for the device; BM_PlainSamples dispatches, over
// the same bind groups and workgroups, one pass per radiance level and one
// for the irradiance map whose texels each read the level's sample count of
// plain level-0 samples around their own direction (no importance sampling,
// no level of detail). Goal: the first at most 1.5 times the second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "kelvo/lit_renderer/light_probe/generate/environment_map_generation.hpp"
#include "kelvo/lit_renderer/light_probe/generate/generator_passes.hpp"
#include "kelvo/lit_renderer/light_probe/generate/generator_resources.hpp"
#include "kelvo/render_passes/mip_generation/mip_generation.hpp"
#include "light_probe_gpu.hpp"

namespace kelvo::lit_renderer::generate {
namespace {

using testing::HalfTexel;
// Times two GPU workloads over identical inputs and outputs. Generation builds the device, the
// world, one source cube map and its destinations, and prepares the bind groups once, outside the
// timed loops. Each benchmark makes its own Generation, gives up if its error string is set, and
// then repeats either the generator's passes or plain_pass, waiting for the device in each
// iteration.
constexpr std::uint32_t S = 128;

constexpr const char* PLAIN_PATH = "lit_bench/plain_samples.wesl";
// The bindings and the constants struct mirror the filter's, so its bind groups fit this shader
// unchanged; the vec2 aligns to 8 bytes, which puts it at offset 16 and makes the struct 24 bytes.
// The size test drops invocations past the edge: a 1 x 1 mip still runs a whole 8 x 8 workgroup.
// The max with 1 keeps the final division defined for a zero count.
constexpr const char* PLAIN_SOURCE = R"(
import volmar_pbr::render::utils::{dir_to_cube_uv, sample_cube_dir};

struct FilteringConstants {
    mip_level: f32,
    sample_count: u32,
    roughness: f32,
    noise_size_bits: vec2<u32>,
}

@group(0) @binding(0) var input_texture: texture_2d_array<f32>;
@group(0) @binding(1) var input_sampler: sampler;
@group(0) @binding(2) var output_texture: texture_storage_2d_array<rgba16float, write>;
@group(0) @binding(3) var<uniform> constants: FilteringConstants;
@group(0) @binding(4) var blue_noise_texture: texture_2d_array<f32>;

@compute @workgroup_size(8, 8, 1)
fn plain_samples(@builtin(global_invocation_id) global_id: vec3<u32>) {
    let size = textureDimensions(output_texture).xy;
    let coords = vec2<u32>(global_id.xy);
    let face = global_id.z;
    if any(coords >= size) {
        return;
    }
    let uv = (vec2<f32>(coords) + 0.5) / vec2<f32>(size);
    let N = sample_cube_dir(uv, face);
    var sum = vec3<f32>(0.0);
    let count = max(constants.sample_count, 1u);
    for (var i = 0u; i < count; i++) {
        let t = f32(i) / f32(count);
        let dir = normalize(N + 0.25 * vec3<f32>(cos(6.2831853 * t), sin(6.2831853 * t), t - 0.5));
        let cube_uv = dir_to_cube_uv(dir);
        sum += textureSampleLevel(input_texture, input_sampler, cube_uv.uv, cube_uv.face, 0.0).rgb;
    }
    textureStore(output_texture, coords, face, vec4<f32>(sum / f32(count), 1.0));
}
)";

// Size and mip count go both to the texture and to the hand-written descriptor, so the two agree;
// the six layers are the cube's faces.
render::GpuImage cube_image(testing::LightProbeGpu& gpu, std::uint32_t size, std::uint32_t mips) {
  render::Texture texture = gpu.cube(size, mips, "bench cube");
  render::TextureView view = render::create_view(texture);
  gpu_api::TextureDescriptor d;
  d.size = {size, size, 6};
  d.mip_level_count = mips;
  d.format = testing::HALF;
  return render::GpuImage{texture, view, testing::HALF, gpu.device.create_sampler({}), d, std::nullopt, true};
}

struct Generation {
  testing::LightProbeGpu gpu;
  fw::World world;
  fw::Entity map;
  render::CachedComputePipelineId plain;
  std::string error;

  // The order matters: shaders and the plain pipeline go into gpu.cache before it moves into the
  // world, the resources go in before the generator's set-up reads them, and the working texture
  // is made before the bind groups that refer to it.
  Generation() {
    gpu.add_shader(PLAIN_PATH, PLAIN_SOURCE);
    const render::GpuImage source = cube_image(gpu, S, 1);
    // A sky-like source: bright towards +Y, a warm band at the horizon.
    gpu.fill(source.texture, S, 0, [](std::uint32_t f, std::uint32_t x, std::uint32_t y) {
      const float v = (static_cast<float>(x) + 0.5f) / S, w = (static_cast<float>(y) + 0.5f) / S;
      // Face 2 (+Y) is a constant 4 and face 3 (-Y) a constant 0.1. The side faces fade downwards:
      // row 0 gives 1 - 0.5 / 128, about 0.996, and row 127 about 0.004.
      const float up = f == 2 ? 4.0f : f == 3 ? 0.1f : 1.0f - w;
      return HalfTexel{0.3f * up + 0.2f * v, 0.4f * up, 0.6f * up + 0.1f * std::sin(9.0f * v), 1.0f};
    });
    const render::GpuImage diffuse = cube_image(gpu, DIFFUSE_SIZE, 1);
    // For S = 128 the plan has L = 7, so 8 mips from 128 down to 1.
    const render::GpuImage specular = cube_image(gpu, S, generator_plan(S).mip_levels);
    // Starting from the radiance descriptor keeps its bind-group layout; only the shader, label
    // and entry point change.
    render::ComputePipelineDescriptor d = radiance_pipeline_descriptor(gpu.shader(PLAIN_PATH));
    d.label = "plain_samples_pipeline";
    d.stage.entry_point = "plain_samples";
    plain = gpu.cache.queue_compute_pipeline(std::move(d));
    world.insert_resource(render::RenderDevice(gpu.device));
    world.insert_resource(render::RenderQueue(gpu.queue));
    world.insert_resource(render::TextureCache{});
    // Must be present before the generator's set-up below, which makes the downsampling pipelines
    // only when mip generation exists.
    world.insert_resource(render_passes::MipGenerationPipeline{gpu.shader(render_passes::DOWNSAMPLE_SHADER_PATH), false});
    world.insert_resource(render_passes::MipGenerationPipelines{});
    // From here on the cache lives in the world and is reached through cache(); the plain id stays
    // usable because its queued pipeline moves along.
    world.insert_resource(std::move(gpu.cache));
    init_generator_resources_with(world, gpu.shader(ENVIRONMENT_FILTER_SHADER_PATH), gpu.shader(COPY_SHADER_PATH));
    cache().process_queue();
    map = world.spawn(RenderEnvironmentMap{source, diffuse, specular}).id();
    prepare_intermediate_textures(world);
    prepare_generator_bind_groups(world);
    // Preparation skips work that is not ready without a message, so a missing component is the
    // only sign that it failed.
    if (!world.get<GeneratorBindGroups>(map)) error = "no generator bind groups";
    if (!cache().get_compute_pipeline(plain)) error += " the plain-samples pipeline did not compile";
  }
  render::PipelineCache& cache() { return world.resource_mut<render::PipelineCache>().bypass_change_detection(); }
  // The wait makes an iteration's time include the GPU's work, not just recording and submitting
  // it.
  void flush() {
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>{});
    (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  }
  // Needs a Generation whose error is empty: the pipeline and the bind groups are dereferenced
  // unchecked.
  void plain_pass() {
    const render::ComputePipeline* p = cache().get_compute_pipeline(plain);
    const GeneratorBindGroups& g = *world.get<GeneratorBindGroups>(map);
    const GeneratorPlan plan = generator_plan(S);
    gpu_api::CommandEncoder encoder = gpu.device.device.create_command_encoder("plain samples");
    {
      // The inner scope ends the pass before the encoder is finished.
      gpu_api::ComputePass pass = encoder.begin_compute_pass(gpu_api::ComputePassDescriptor{"plain samples", std::nullopt});
      pass.set_pipeline(p->object);
      for (std::size_t i = 0; i < g.radiance.size() && i < plan.radiance.size(); ++i) {
        // Each bind group brings its level's output mip and sample count. With roughness m / 7 the
        // counts for m = 0 to 7 are 32, 32, 64, 64, 128, 128, 256 and 512.
        pass.set_bind_group(0, &g.radiance[i].object, {});
        pass.dispatch_workgroups(plan.radiance[i].workgroups, plan.radiance[i].workgroups, 6);
      }
      // The same pipeline serves the irradiance map: 4 x 4 workgroups of 8 x 8 cover its 32 x 32
      // texels on six faces, at 1024 samples each.
      pass.set_bind_group(0, &g.irradiance->object, {});
      pass.dispatch_workgroups(plan.irradiance_workgroups.x, plan.irradiance_workgroups.y, plan.irradiance_workgroups.z);
    }
    (void)gpu.queue.queue.submit(std::move(encoder).finish());
    flush();
  }
};

void BM_FilterOneMap(benchmark::State& state) {
  Generation g;
  if (!g.error.empty()) return state.SkipWithError(g.error.c_str());
  if (!testing::LightProbeGpu::drawing()) return state.SkipWithError("runs on the Vulkan back end");
  for (auto _ : state) {
    // This submits its own commands but the wait is separate, hence the flush; plain_pass flushes
    // by itself.
    run_generator_passes(g.world);
    g.flush();
  }
}
BENCHMARK(BM_FilterOneMap)->Unit(benchmark::kMillisecond);

void BM_PlainSamples(benchmark::State& state) {
  Generation g;
  if (!g.error.empty()) return state.SkipWithError(g.error.c_str());
  if (!testing::LightProbeGpu::drawing()) return state.SkipWithError("runs on the Vulkan back end");
  for (auto _ : state) g.plain_pass();
}
BENCHMARK(BM_PlainSamples)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::lit_renderer::generate
