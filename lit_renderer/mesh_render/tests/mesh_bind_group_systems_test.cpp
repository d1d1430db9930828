// The frame's mesh bind groups under GPU building: one set per phase item
// type whose buffer of Mesh records exists, over that buffer.
#include "kelvo/lit_renderer/mesh_render/mesh_bind_group_systems.hpp"

#include <gtest/gtest.h>

#include "kelvo/lit_renderer/mesh/mesh_commands.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/mesh_view_layout.hpp"
#include "kelvo/render/batching/gpu_preprocessing.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

// Empty tags of which only the TypeId is used: it is the key into buffers.phases and the argument
// of for_phase, so two distinct types give two separate phases.
struct PhaseA {};
struct PhaseB {};

TEST(PrepareMeshBindGroup, gpu_building_gives_each_phase_with_mesh_records_its_own_set) {
  render::testing::SoftwareGpu gpu;
  fw::World render;
  render.insert_resource(render::RenderDevice{gpu.pair.first});
  render.insert_resource(render::RenderQueue{gpu.pair.second});
  render.insert_resource(render::PipelineCache::create(gpu.pair.first, true));
  render.insert_resource(render::RenderAdapter{gpu.adapter});
  const auto& device = render.resource<render::RenderDevice>();
  render.insert_resource(MeshPipeline::create(device, {}, init_mesh_view_layout_params(device, &render.resource<render::RenderAdapter>())));
  render::MeshInstanceBuffers buffers;
  render::PhaseInstanceBuffers& a = buffers.phases[fw::TypeId::of<PhaseA>()];
  (void)a.take_output_slot(4);
  // The slots are taken first because the reserve works from the length reached so far, here four.
  // This step gives PhaseA a buffer to bind; PhaseB skips it.
  a.output_slots.reserve_for_len(device);
  (void)buffers.phases[fw::TypeId::of<PhaseB>()].take_output_slot(2);  // counted, no GPU buffer yet
  render.insert_resource(std::move(buffers));

  // The second pass meets the MeshBindGroups the first one left in the world, so the same results
  // must hold on later frames too.
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    prepare_mesh_bind_group(render);
    const auto* groups = render.get_resource<MeshBindGroups>();
    ASSERT_NE(groups, nullptr);
    EXPECT_TRUE((std::holds_alternative<std::unordered_map<fw::TypeId, MeshBindGroupSet>>(groups->sets)));
    const MeshBindGroupSet* set = groups->for_phase(fw::TypeId::of<PhaseA>());
    ASSERT_NE(set, nullptr);
    // The expected mode is derived from the device limit, so the check holds whatever number of
    // storage buffers the software device reports.
    EXPECT_EQ(set->storage_mode, device.device.limits().max_storage_buffers_per_shader_stage != 0);
    EXPECT_EQ(groups->for_phase(fw::TypeId::of<PhaseB>()), nullptr);
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer
