/*
 * Checks that preprocessing keys become the right compute pipeline descriptors and bind group
 * layouts, and that specializing for a mode fills the right pipeline slots. The first three tests
 * create no test GPU: they call the specialize functions, or create the pipelines from empty
 * shader handles, and compare labels, shader definitions, immediates and binding sizes. The other
 * tests go through PipelineWorld, which keeps one pipeline cache and seven specialization caches,
 * so ids handed out by one specialize call are still there for the next. A slot gets its id when
 * it is specialized, but its pipeline is ready only after the cache's queue has been processed.
 */
#include "kelvo/lit_renderer/gpu_preprocess/preprocess_pipelines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/render/core/occlusion_culling.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"

namespace kelvo::lit_renderer {
namespace {

using MK = MeshPreprocessKey;
using BK = IndirectParametersBuildKey;

// Collects the definition names in descriptor order, so callers that compare the result check the
// order as well as the content. A definition that is not boolean true is reported but still
// collected, since EXPECT_TRUE lets the loop go on.
std::vector<std::string> defs(const render::ComputePipelineDescriptor& d) {
  std::vector<std::string> out;
  for (const auto& def : d.stage.shader_defs) {
    EXPECT_TRUE(def.value.kind == render::ShaderDefValue::Kind::Bool && def.value.b) << def.name;
    out.push_back(def.name);
  }
  return out;
}

TEST(PreprocessPipelines, mesh_preprocessing_keys_give_labels_definitions_and_immediates) {
  // A default slot will do, since nothing compared below comes from the slot's shader or layout.
  const PreprocessPipelineSlot slot;
  struct Case {
    std::uint8_t key;
    const char* label;
    std::vector<std::string> defs;
    std::uint32_t immediates;
  };
  // No late bit appears in these keys: occlusion culling without EARLY_PHASE is what gives
  // LATE_PHASE. The four bytes of immediates go with OCCLUSION_CULLING, so frustum culling alone
  // expects 0 and both occlusion phases expect 4.
  const std::vector<Case> cases = {
      {0, "mesh preprocessing (direct)", {"WRITE_INDIRECT_PARAMETERS_METADATA"}, 0},
      {MK::FRUSTUM_CULLING, "mesh preprocessing (GPU frustum culling)",
       {"WRITE_INDIRECT_PARAMETERS_METADATA", "INDIRECT", "FRUSTUM_CULLING"}, 0},
      {MK::FRUSTUM_CULLING | MK::OCCLUSION_CULLING | MK::EARLY_PHASE, "mesh preprocessing (early GPU occlusion culling)",
       {"WRITE_INDIRECT_PARAMETERS_METADATA", "INDIRECT", "FRUSTUM_CULLING", "OCCLUSION_CULLING", "EARLY_PHASE"}, 4},
      {MK::FRUSTUM_CULLING | MK::OCCLUSION_CULLING, "mesh preprocessing (late GPU occlusion culling)",
       {"WRITE_INDIRECT_PARAMETERS_METADATA", "INDIRECT", "FRUSTUM_CULLING", "OCCLUSION_CULLING", "LATE_PHASE"}, 4},
      // Never requested: occlusion alone has no INDIRECT; EARLY_PHASE alone is direct.
      {MK::OCCLUSION_CULLING, "mesh preprocessing (late GPU occlusion culling)",
       {"WRITE_INDIRECT_PARAMETERS_METADATA", "OCCLUSION_CULLING", "LATE_PHASE"}, 4},
      {MK::EARLY_PHASE, "mesh preprocessing (direct)", {"WRITE_INDIRECT_PARAMETERS_METADATA"}, 0},
  };
  for (const Case& c : cases) {
    const render::ComputePipelineDescriptor d = specialize_mesh_preprocess(slot, MK{c.key});
    EXPECT_EQ(d.label, c.label);
    EXPECT_EQ(defs(d), c.defs) << c.label;
    EXPECT_EQ(d.immediate_size, c.immediates) << c.label;
    EXPECT_FALSE(d.stage.entry_point.has_value());
    EXPECT_FALSE(d.zero_initialize_workgroup_memory);
  }
}

// Unlike the mesh keys, these carry a bit for each phase. Names must come out in one fixed order
// however the key was put together: the third case ORs the multi-draw bit in last but expects its
// name second.
TEST(PreprocessPipelines, build_keys_give_phase_labels_and_definitions_in_bit_order) {
  const PreprocessPipelineSlot slot;
  struct Case {
    std::uint8_t key;
    const char* label;
    std::vector<std::string> defs;
  };
  const std::vector<Case> cases = {
      {BK::INDEXED, "frustum culling build indexed indirect parameters", {"INDEXED"}},
      {BK::MULTI_DRAW_INDIRECT_COUNT_SUPPORTED, "frustum culling build non-indexed indirect parameters",
       {"MULTI_DRAW_INDIRECT_COUNT_SUPPORTED"}},
      {BK::INDEXED | BK::OCCLUSION_CULLING | BK::EARLY_PHASE | BK::MULTI_DRAW_INDIRECT_COUNT_SUPPORTED,
       "early occlusion culling build indexed indirect parameters",
       {"INDEXED", "MULTI_DRAW_INDIRECT_COUNT_SUPPORTED", "OCCLUSION_CULLING", "EARLY_PHASE"}},
      {BK::OCCLUSION_CULLING | BK::LATE_PHASE, "late occlusion culling build non-indexed indirect parameters",
       {"OCCLUSION_CULLING", "LATE_PHASE"}},
      {BK::OCCLUSION_CULLING | BK::MAIN_PHASE, "main occlusion culling build non-indexed indirect parameters",
       {"OCCLUSION_CULLING", "MAIN_PHASE"}},
      // Occlusion without a phase flag: the main phase's name, no phase defined.
      {BK::INDEXED | BK::OCCLUSION_CULLING, "main occlusion culling build indexed indirect parameters",
       {"INDEXED", "OCCLUSION_CULLING"}},
  };
  for (const Case& c : cases) {
    const render::ComputePipelineDescriptor d = specialize_indirect_parameters_build(slot, BK{c.key});
    EXPECT_EQ(d.label, c.label);
    EXPECT_EQ(defs(d), c.defs) << c.label;
    EXPECT_EQ(d.immediate_size, 0u);
  }
  // The passes that take no key. Each expected pair is the label and the entry point, where null
  // means that the descriptor must leave the entry point unset. The three allocation passes are
  // told apart by entry point.
  const std::pair<render::ComputePipelineDescriptor, std::pair<const char*, const char*>> fixed[] = {
      {specialize_reset(slot), {"reset indirect batch sets", nullptr}},
      {specialize_bin_unpacking(slot), {"bin unpacking", nullptr}},
      {specialize_allocate_local_scan(slot), {"uniform allocation, local scan", "allocate_local_scan"}},
      {specialize_allocate_global_scan(slot), {"uniform allocation, global scan", "allocate_global_scan"}},
      {specialize_allocate_fan(slot), {"uniform allocation, fan", "allocate_fan"}}};
  for (const auto& [d, want] : fixed) {
    EXPECT_EQ(d.label, want.first);
    EXPECT_EQ(d.stage.entry_point.has_value(), want.second != nullptr) << want.first;
    if (want.second) {
      EXPECT_EQ(*d.stage.entry_point, want.second);
    }
    EXPECT_TRUE(d.stage.shader_defs.empty());
  }
}

TEST(PreprocessPipelines, layouts_have_their_labels_bindings_and_minimum_sizes) {
  const MeshPreprocessPipelines p = MeshPreprocessPipelines::create({});
  // Reduces a layout to (binding, minimum size) pairs in declaration order and checks on the way
  // that each entry is visible to compute alone. An entry without a minimum, such as the pyramid
  // texture at 11, becomes 0.
  auto bindings = [](const render::BindGroupLayoutDescriptor& d) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
    for (const auto& e : d.entries) {
      EXPECT_EQ(e.visibility, render::shader_stage::COMPUTE);
      out.emplace_back(e.binding, e.min_binding_size.value_or(0));
    }
    return out;
  };
  using B = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
  EXPECT_EQ(p.direct.layout.label, "build mesh uniforms direct bind group layout");
  // The sizes are those of single records. The shader tests pack the same ones by hand: 28 words
  // of 4 bytes make the 112 of a mesh input, 44 words the 176 of an output Mesh record.
  EXPECT_EQ(bindings(p.direct.layout), (B{{0, 784}, {3, 112}, {4, 48}, {5, 8}, {6, 176}}));
  EXPECT_EQ(bindings(p.frustum_culling.layout), (B{{0, 784}, {3, 112}, {4, 48}, {5, 8}, {6, 176}, {7, 20}, {9, 32}, {10, 16}}));
  EXPECT_EQ(bindings(p.early_occlusion_culling.layout),
            (B{{0, 784}, {3, 112}, {4, 48}, {5, 8}, {6, 176}, {7, 20}, {9, 32}, {10, 16}, {2, 384}, {11, 0}, {12, 8}, {13, 32}}));
  // The early pass fills in the late dispatch records, so its last binding must be writable, while
  // the late pass only reads its last one.
  EXPECT_EQ(p.late_occlusion_culling.layout.entries.back().kind, gpu_core::BindingKind::ReadOnlyStorageBuffer);
  EXPECT_EQ(p.early_occlusion_culling.layout.entries.back().kind, gpu_core::BindingKind::StorageBuffer);
  EXPECT_TRUE(p.direct.layout.entries[0].has_dynamic_offset);
  // Entries are indexed by position, not by binding number: entries[8] is binding 2, the first one
  // after the eight that the frustum culling layout already has.
  EXPECT_FALSE(p.early_occlusion_culling.layout.entries[8].has_dynamic_offset);
  // Binding 5 holds draw arguments: four words, so 16 bytes, for a non-indexed draw here and five
  // words, so 20 bytes, for an indexed one below.
  EXPECT_EQ(bindings(p.main_phase.build_non_indexed.layout), (B{{0, 112}, {1, 20}, {3, 8}, {4, 256}, {5, 16}}));
  EXPECT_EQ(bindings(p.frustum_culling_build_indexed.layout), (B{{0, 112}, {1, 20}, {3, 8}, {4, 256}, {5, 20}}));
  EXPECT_EQ(bindings(p.bin_unpacking.layout), (B{{0, 256}, {1, 8}, {2, 8}, {3, 12}, {4, 4}}));
  EXPECT_EQ(bindings(p.allocate_fan.layout), (B{{0, 256}, {1, 12}, {2, 20}, {3, 4}}));
  EXPECT_EQ(p.early_phase.reset.layout.label, "reset indirect batch sets bind group layout");
}

struct PipelineWorld {
  render::testing::PipelineTestGpu gpu{"preprocess pipelines"};
  MeshPreprocessPipelineCache mesh;
  ResetIndirectBatchSetsPipelineCache reset;
  BuildIndirectParametersPipelineCache build;
  BinUnpackingPipelineCache unpack;
  AllocateLocalScanPipelineCache local;
  AllocateGlobalScanPipelineCache global;
  AllocateFanPipelineCache fan;
  MeshPreprocessPipelines pipelines;

  // The pipelines are replaced last, because create takes shader handles that are looked up by
  // path in the libraries added before it.
  PipelineWorld() {
    gpu.add_shaders(render::render_core_shader_library());
    gpu.add_shaders(render::mesh_preprocess_types_library());
    gpu.add_shaders(pbr_shader_library());
    gpu.add_shaders(gpu_preprocess_shader_library());
    pipelines = MeshPreprocessPipelines::create(
        {gpu.shader(MESH_PREPROCESS_SHADER_PATH), gpu.shader(RESET_INDIRECT_BATCH_SETS_SHADER_PATH),
         gpu.shader(BUILD_INDIRECT_PARAMS_SHADER_PATH), gpu.shader(UNPACK_BINS_SHADER_PATH),
         gpu.shader(ALLOCATE_UNIFORMS_SHADER_PATH)});
  }
  // Passes the same seven caches on every call, so a test can count the distinct keys in them and
  // see what a second call changes.
  void specialize(std::uint8_t mode, bool mdic) {
    specialize_preprocess_pipelines(pipelines, gpu.cache, {&mesh, &reset, &build, &unpack, &local, &global, &fan}, mode, mdic);
  }
  // Tests rely on this order by position: 0 to 3 are mesh preprocessing, 4 and 5 the frustum
  // culling builds, 6 to 14 the three phases with the reset first in each, 15 to 18 unpacking and
  // allocation.
  std::vector<const PreprocessPipelineSlot*> slots() const {
    const MeshPreprocessPipelines& p = pipelines;
    return {&p.direct, &p.frustum_culling, &p.early_occlusion_culling, &p.late_occlusion_culling,
            &p.frustum_culling_build_indexed, &p.frustum_culling_build_non_indexed, &p.early_phase.reset,
            &p.early_phase.build_indexed, &p.early_phase.build_non_indexed, &p.late_phase.reset,
            &p.late_phase.build_indexed, &p.late_phase.build_non_indexed, &p.main_phase.reset,
            &p.main_phase.build_indexed, &p.main_phase.build_non_indexed, &p.bin_unpacking,
            &p.allocate_local_scan, &p.allocate_global_scan, &p.allocate_fan};
  }
  // The slot must already have an id. The queue is processed first so that a pipeline queued a
  // moment ago can be looked up, and std::get throws if the entry found is not a compute pipeline.
  const render::ComputePipelineDescriptor& queued(const PreprocessPipelineSlot& slot) {
    gpu.cache.process_queue();
    return *std::get<std::unique_ptr<render::ComputePipelineDescriptor>>(gpu.cache.pipeline(slot.pipeline_id->id)->descriptor);
  }
};

TEST(PreprocessPipelines, preprocessing_only_fills_its_four_slots_and_is_ready_once_they_compile) {
  PipelineWorld w;
  EXPECT_FALSE(preprocess_pipelines_ready(w.pipelines, w.gpu.cache, GPU_PREPROCESSING_ONLY_MODE));
  w.specialize(GPU_PREPROCESSING_NONE_MODE, false);
  for (const auto* s : w.slots()) EXPECT_FALSE(s->pipeline_id.has_value());
  w.specialize(GPU_PREPROCESSING_ONLY_MODE, false);
  const auto slots = w.slots();
  // The condition leaves positions 0, 1, 4 and 5: direct, frustum culling and the two frustum
  // culling builds.
  for (std::size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i]->pipeline_id.has_value(), i < 6 && i != 2 && i != 3) << i;
  EXPECT_FALSE(preprocess_pipelines_ready(w.pipelines, w.gpu.cache, GPU_PREPROCESSING_ONLY_MODE));  // still queued
  w.gpu.cache.process_queue();
  EXPECT_TRUE(preprocess_pipelines_ready(w.pipelines, w.gpu.cache, GPU_PREPROCESSING_ONLY_MODE));
  // Finished pipelines do not make every mode ready: the answer for no preprocessing stays false,
  // and culling still lacks the slots that were not filled.
  EXPECT_FALSE(preprocess_pipelines_ready(w.pipelines, w.gpu.cache, GPU_PREPROCESSING_NONE_MODE));
  EXPECT_FALSE(preprocess_pipelines_ready(w.pipelines, w.gpu.cache, GPU_PREPROCESSING_CULLING_MODE));
  EXPECT_EQ(w.mesh.len(), 2u);
  EXPECT_EQ(w.build.len(), 2u);
  EXPECT_EQ(w.unpack.len(), 0u);
}

TEST(PreprocessPipelines, culling_fills_every_slot_once_and_a_filled_slot_keeps_its_id) {
  PipelineWorld w;
  w.specialize(GPU_PREPROCESSING_CULLING_MODE, false);
  std::vector<std::size_t> ids;
  for (const auto* s : w.slots()) {
    ASSERT_TRUE(s->pipeline_id.has_value());
    ids.push_back(s->pipeline_id->id);
  }
  // The three phases' resets share one pipeline; everything else is its own.
  EXPECT_EQ(w.pipelines.early_phase.reset.pipeline_id, w.pipelines.main_phase.reset.pipeline_id);
  EXPECT_EQ(w.mesh.len(), 4u);
  // Two frustum culling builds plus an indexed and a non-indexed build for each of three phases: 2
  // + 3 * 2 = 8.
  EXPECT_EQ(w.build.len(), 8u);
  // A later call with multi-draw-count changes nothing already filled.
  w.specialize(GPU_PREPROCESSING_CULLING_MODE, true);
  std::vector<std::size_t> again;
  for (const auto* s : w.slots()) again.push_back(s->pipeline_id->id);
  EXPECT_EQ(again, ids);
  // The first call ran without multi-draw count, so its absence here shows that the second call
  // did not specialize the slot again.
  EXPECT_EQ(defs(w.queued(w.pipelines.late_phase.build_indexed)),
            (std::vector<std::string>{"INDEXED", "OCCLUSION_CULLING", "LATE_PHASE"}));
}

TEST(PreprocessPipelines, multi_draw_count_follows_the_device_feature_in_every_build_key) {
  for (const bool mdic : {false, true}) {
    // Each feature value needs a new world, because filled slots keep their ids and would hide the
    // second value.
    PipelineWorld w;
    w.specialize(GPU_PREPROCESSING_CULLING_MODE, mdic);
    for (const PreprocessPipelineSlot* s :
         {&w.pipelines.frustum_culling_build_indexed, &w.pipelines.frustum_culling_build_non_indexed,
          &w.pipelines.early_phase.build_indexed, &w.pipelines.main_phase.build_non_indexed}) {
      const auto d = defs(w.queued(*s));
      EXPECT_EQ(std::count(d.begin(), d.end(), "MULTI_DRAW_INDIRECT_COUNT_SUPPORTED"), mdic ? 1 : 0);
    }
    EXPECT_EQ(w.queued(w.pipelines.allocate_global_scan).stage.entry_point, "allocate_global_scan");
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer
