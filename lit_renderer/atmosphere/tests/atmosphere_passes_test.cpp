// The atmosphere's passes as recorded: the four table steps with their
// workgroups and offsets, nothing for a view without atmosphere, nothing at
// all while one table pipeline is missing, and a sky pass only with a ready
// render pipeline.

#include "kelvo/lit_renderer/atmosphere/atmosphere_passes.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "fw/ecs/schedule.hpp"
#include "fw/image_io/texel_packing.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"
#include "kelvo/render/texture/texture_cache.hpp"

namespace kelvo::lit_renderer {
namespace {

using render::testing::PipelineTestGpu;

// Sizes are divided by 16 and rounded up, so 17 texels need 2 groups, 33 need 3, and a size of 0
// stays 0. Multiple scattering gets one group per texel, hence 32 x 31 unchanged. The aerial
// view's depth of 64 does not enter the dispatch, whose z stays 1.
TEST(AtmosphereLutWorkgroups, sixteen_texel_tiles_except_multiple_scattering_and_z_is_always_one) {
  GpuAtmosphereSettings s;
  s.transmittance_lut_size = {256, 64};
  s.multiscattering_lut_size = {32, 31};
  s.sky_view_lut_size = {17, 0};
  s.aerial_view_lut_size = {33, 16, 64};
  const auto w = atmosphere_lut_workgroups(s);
  EXPECT_EQ(w[0], (fw::UVec3{16, 4, 1}));
  EXPECT_EQ(w[1], (fw::UVec3{32, 31, 1}));
  EXPECT_EQ(w[2], (fw::UVec3{2, 0, 1}));
  EXPECT_EQ(w[3], (fw::UVec3{3, 1, 1}));
}

// Compute shader of the test's table pipelines: the layouts carry the
// dynamic uniforms; the body does nothing.
const char* const TABLE_SHADER = R"(
@compute @workgroup_size(1)
fn main() {}
)";

// Stand-in for the render-sky shader: a fullscreen triangle of one colour.
const char* const SKY_SHADER = R"(
@vertex
fn vertex(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
    let uv = vec2<f32>(f32((index << 1u) & 2u), f32(index & 2u));
    return vec4<f32>(uv * 2.0 - 1.0, 0.0, 1.0);
}

@fragment
fn fragment() -> @location(0) vec4<f32> {
    return vec4<f32>(0.25, 0.5, 1.0, 1.0);
}
)";

// A world with the resources and pipelines that the two pass systems read. A test spawns its view,
// inserts the pipeline ids, calls with_cache(), then run(), and submit() if the commands should
// execute. Views have to be spawned before with_cache(), because group() still takes its layouts
// from gpu.cache.
struct AtmosphereWorld {
  PipelineTestGpu gpu{"atmosphere passes"};
  fw::World world;
  render::TextureCache textures;
  std::optional<render::Buffer> uniforms;
  std::array<render::CachedComputePipelineId, 4> table_ids{};
  render::CachedRenderPipelineId sky_id;
  std::array<render::BindGroupLayoutDescriptor, 5> layouts;

  AtmosphereWorld() {
    gpu.add_shader("atmosphere_test/table.wgsl", TABLE_SHADER);
    gpu.add_shader("atmosphere_test/sky.wgsl", SKY_SHADER);
    // The number of dynamic uniforms in each layout: four tables, then the sky. A bind group has
    // to be set with exactly as many dynamic offsets as its layout declares, so these counts must
    // follow what the passes supply. Changing one side alone gives a validation error.
    const std::size_t counts[] = {2, 2, 5, 4, 5};
    for (std::size_t i = 0; i < 5; ++i) {
      layouts[i].label = "atmosphere test layout " + std::to_string(i);
      for (std::uint32_t b = 0; b < counts[i]; ++b) {
        // Index 4 is the sky layout, read by the fragment stage. The others belong to compute
        // pipelines.
        render::BindGroupLayoutEntry e = render::layout_entry(
            b, i == 4 ? render::shader_stage::FRAGMENT : render::shader_stage::COMPUTE, gpu_core::BindingKind::UniformBuffer);
        e.has_dynamic_offset = true;
        layouts[i].entries.push_back(e);
      }
    }
    const char* labels[] = {"transmittance_lut", "multiscattering_lut", "sky_view_lut", "aerial_view_lut"};
    for (std::size_t i = 0; i < 4; ++i) {
      render::ComputePipelineDescriptor d;
      d.label = labels[i];
      d.layout = {layouts[i]};
      d.stage.shader = gpu.shader("atmosphere_test/table.wgsl");
      d.stage.entry_point = "main";
      // Queueing only hands out an id. The pipelines are worked on in process_queue() below, after
      // all five have been queued.
      table_ids[i] = gpu.cache.queue_compute_pipeline(d);
    }
    render::RenderPipelineDescriptor sky;
    sky.label = "render_sky_pipeline";
    sky.layout = {layouts[4]};
    sky.vertex.stage.shader = gpu.shader("atmosphere_test/sky.wgsl");
    sky.vertex.stage.entry_point = "vertex";
    // The target format has to equal that of the texture made in give_target, or the pipeline
    // could not be used in a pass on that view. The write mask 0xF lets all four channels through,
    // and without a blend state the shader's colour lands unchanged.
    sky.fragment = render::FragmentStateDescriptor{
        {gpu.shader("atmosphere_test/sky.wgsl"), "fragment", {}, {}},
        {gpu_core::ColorTargetState{gpu_core::TextureFormat::Rgba16Float, 0xF, std::nullopt}}};
    sky_id = gpu.cache.queue_render_pipeline(sky);
    gpu.cache.process_queue();
    // Waits for the sky pipeline, so a test that draws never finds it still compiling.
    gpu.cache.block_on_render_pipeline(sky_id);
    // Each binding covers 256 bytes and the largest offset given to a view is 1280, so the
    // furthest byte used ends at 1536, inside the 2048.
    uniforms = gpu.device.create_buffer(gpu_api::BufferDescriptor{
        "atmosphere test uniforms", 2048, gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::COPY_DST, false});
    world.insert_resource(render::RenderDevice{gpu.device});
    world.insert_resource(render::RenderQueue{gpu.queue});
    world.insert_resource(render::PendingCommandBuffers{});
  }
  // Moves the cache out of the fixture and into the world, where the systems look for it. Call it
  // once, and after the last use of gpu.cache.
  void with_cache() { world.insert_resource(std::move(gpu.cache)); }
  // Binds the one uniform buffer to every entry of the chosen layout. The entries differ only
  // through the dynamic offsets given when the group is set.
  render::BindGroup group(std::size_t layout) {
    const render::BindGroupLayout l = gpu.cache.get_bind_group_layout(layouts[layout]);
    gpu_api::BindGroupDescriptor d;
    d.layout = &l.object;
    for (const auto& e : layouts[layout].entries)
      d.entries.push_back({e.binding, gpu_api::BindingResource{gpu_api::BufferBinding{&uniforms->object, 0, 256}}});
    return gpu.device.create_bind_group(d);
  }
  // Spawns a view with the components of an atmosphere camera. The five offsets are distinct, and
  // they are multiples of 256, the default alignment WebGPU asks of dynamic uniform offsets.
  fw::Entity atmosphere_view(GpuAtmosphereSettings settings) {
    AtmosphereBindGroups groups{group(0), group(1), group(2), group(3), group(4)};
    return world
        .spawn(settings, std::move(groups), render::DynamicUniformIndex<GpuAtmosphere>{256},
               render::DynamicUniformIndex<GpuAtmosphereSettings>{512}, AtmosphereTransformsOffset{768},
               render::ViewUniformOffset{1024}, ViewLightsUniformOffset{1280})
        .id();
  }
  // Makes the given entity the current view and runs the chosen systems in a fresh schedule, so
  // one test can call this repeatedly with different views or components.
  void run(fw::Entity current, bool luts, bool sky) {
    world.insert_resource(render::CurrentView{current});
    fw::Schedule s(fw::Label::intern("atmosphere pass test"));
    if (luts) s.add_systems(fw::system("luts", &atmosphere_luts));
    if (sky) s.add_systems(fw::system("sky", &render_sky));
    s.run(world);
  }
  // Counts what the passes have queued so far. Nothing reaches the GPU queue until submit(), so a
  // count of 0 means that no pass recorded work.
  std::size_t queued() { return world.resource<render::PendingCommandBuffers>().entries.size(); }
  // Turns the queued entries into command buffers, submits them and waits for the device. The
  // tests that compare "exec" log lines or read texels call this first.
  void submit() {
    auto buffers = render::finish_queued_command_buffers(world.resource_mut<render::PendingCommandBuffers>().bypass_change_detection());
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
    (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  }
};

TEST(AtmospherePasses, the_table_pass_records_four_steps_in_order) {
  AtmosphereWorld a;
  GpuAtmosphereSettings settings;
  settings.transmittance_lut_size = {256, 64};
  settings.multiscattering_lut_size = {4, 3};
  settings.sky_view_lut_size = {200, 100};
  settings.aerial_view_lut_size = {32, 48, 32};
  const fw::Entity view = a.atmosphere_view(settings);
  a.world.insert_resource(AtmosphereLutPipelineIds{a.table_ids[0], a.table_ids[1], a.table_ids[2], a.table_ids[3]});
  a.with_cache();
  // Drops the calls logged during set-up, so that only the pass's own lines are compared.
  a.gpu.core().clear_call_log();
  a.run(view, true, false);
  ASSERT_EQ(a.queued(), 1u);
  a.submit();
  // The sizes above become these groups: 256 x 64 gives 16 x 4, 4 x 3 stays one group per texel,
  // 200 x 100 rounds up from 12.5 and 6.25 to 13 x 7, and 32 x 48 gives 2 x 3. One begin and one
  // end line show that the steps share a single pass.
  EXPECT_EQ(a.gpu.log_lines({"exec begin_compute_pass", "dispatch", "exec end_compute_pass"}),
            (std::vector<std::string>{"exec begin_compute_pass 'atmosphere_luts'", "dispatch 16x4x1", "dispatch 4x3x1",
                                      "dispatch 13x7x1", "dispatch 2x3x1", "exec end_compute_pass 'atmosphere_luts'"}));
  PipelineTestGpu::expect_no_validation_errors();
}

TEST(AtmospherePasses, one_missing_table_pipeline_records_no_step) {
  AtmosphereWorld a;
  const fw::Entity view = a.atmosphere_view(GpuAtmosphereSettings{});
  // The first three ids are the fixture's own. 999 lies far beyond the few pipelines queued, so
  // the cache has nothing under it.
  a.world.insert_resource(
      AtmosphereLutPipelineIds{a.table_ids[0], a.table_ids[1], a.table_ids[2], render::CachedComputePipelineId{999}});
  a.with_cache();
  a.run(view, true, false);
  EXPECT_EQ(a.queued(), 0u);
}

TEST(AtmospherePasses, a_view_without_atmosphere_is_not_visited) {
  AtmosphereWorld a;
  a.world.insert_resource(AtmosphereLutPipelineIds{a.table_ids[0], a.table_ids[1], a.table_ids[2], a.table_ids[3]});
  a.with_cache();
  // This entity has a camera and a view offset but no atmosphere settings, bind groups or sky
  // pipeline id. Both systems run on it, and neither may queue anything.
  const fw::Entity camera = a.world.spawn(render::ViewUniformOffset{0}, render::ExtractedCamera{}).id();
  a.run(camera, true, true);
  EXPECT_EQ(a.queued(), 0u);
}

// A view target of 8 x 4 Rgba16Float texels on the atmosphere view.
void give_target(AtmosphereWorld& a, fw::Entity view) {
  gpu_api::TextureDescriptor d;
  d.label = "sky target";
  d.size = {8, 4, 1};
  d.format = gpu_core::TextureFormat::Rgba16Float;
  d.usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::TEXTURE_BINDING |
            gpu_core::texture_usage::COPY_SRC;
  // The clear colour differs from the sky shader's in red, green and blue, so a texel the triangle
  // missed would show up in the read-back.
  const gpu_core::Color clear{0, 0, 0, 1};
  a.world.insert(view, render::ExtractedCamera{},
                 render::ViewTarget(render::ColorAttachment(a.textures.get(a.gpu.device, d), {}, {}, clear),
                                    render::ColorAttachment(a.textures.get(a.gpu.device, d), {}, {}, clear)));
}

TEST(AtmospherePasses, the_sky_pass_needs_a_ready_render_pipeline) {
  AtmosphereWorld a;
  const fw::Entity view = a.atmosphere_view(GpuAtmosphereSettings{});
  give_target(a, view);
  // A compute pipeline's id and one never queued: neither draws the sky.
  for (const std::size_t id : {a.table_ids[0].id, std::size_t{999}}) {
    // Inserting again replaces the id from the previous round, so the same view is tried with both
    // ids.
    a.world.insert(view, RenderSkyPipelineId{render::CachedRenderPipelineId{id}});
    // The cache can be moved into the world only once. The second round must keep the resource
    // already there and not overwrite it with the moved-from one.
    if (!a.world.get_resource<render::PipelineCache>()) a.with_cache();
    a.run(view, false, true);
    EXPECT_EQ(a.queued(), 0u) << id;
  }
}

TEST(AtmospherePasses, the_sky_pass_draws_a_fullscreen_triangle_into_the_view_target) {
  AtmosphereWorld a;
  const fw::Entity view = a.atmosphere_view(GpuAtmosphereSettings{});
  give_target(a, view);
  a.world.insert(view, RenderSkyPipelineId{a.sky_id});
  a.with_cache();
  a.gpu.core().clear_call_log();
  a.run(view, false, true);
  ASSERT_EQ(a.queued(), 1u);
  a.submit();
  // The shader turns vertices 0, 1 and 2 into (-1, -1), (3, -1) and (-1, 3), a triangle that
  // covers the whole clip square. Three vertices without a vertex buffer are therefore enough.
  EXPECT_EQ(a.gpu.log_lines({"exec begin_render_pass", "draw ", "exec end_render_pass"}),
            (std::vector<std::string>{"exec begin_render_pass 'render_sky'", "draw vertices=3 instances=1 first_vertex=0 first_instance=0",
                                      "exec end_render_pass 'render_sky'"}));
  // The call log is compared on every back end, but texels exist to compare only where the device
  // really draws.
  if (PipelineTestGpu::drawing()) {
    const std::vector<std::byte> bytes =
        a.gpu.core().debug_read_texture(a.world.get<render::ViewTarget>(view)->main_texture().object.id());
    // 8 x 4 texels of four 16-bit halves make 256 bytes with no padding between rows. The loop
    // copies 8 bytes per texel on that assumption.
    ASSERT_EQ(bytes.size(), 8u * 4u * 8u);
    for (std::size_t i = 0; i < 32; ++i) {
      std::uint16_t h[4];
      std::memcpy(h, bytes.data() + 8 * i, 8);
      // Half precision holds 0.25, 0.5 and 1 exactly, so the comparison needs no tolerance.
      EXPECT_EQ(fw::f16_to_f32(h[0]), 0.25f);
      EXPECT_EQ(fw::f16_to_f32(h[1]), 0.5f);
      EXPECT_EQ(fw::f16_to_f32(h[2]), 1.0f);
    }
  }
  PipelineTestGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer
