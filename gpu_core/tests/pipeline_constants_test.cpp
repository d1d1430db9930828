// Pipeline constants at pipeline creation: every override the entry point
// reads needs a value, from its initialiser or from the pipeline; overrides
// only other entry points read need none.

#include <string>
#include <vector>

#include "core_fixture.hpp"

namespace kelvo::gpu_core::testing {
namespace {

// `direct` reads an override without initialiser; `through_init` reads one
// whose initialiser needs it; `sized` has a workgroup size and `tiled` a
// workgroup array from such overrides; `free` reads none.
constexpr const char* OVERRIDES_WGSL = R"(
override gain: u32;
override base: u32;
override derived = base * 2u;
override width: u32;
override tile_len: u32;
var<workgroup> tile: array<u32, tile_len>;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
fn scaled(x: u32) -> u32 { return x * gain; }
@compute @workgroup_size(1) fn direct() { out[0] = scaled(3u); }
@compute @workgroup_size(1) fn through_init() { out[0] = derived; }
@compute @workgroup_size(width) fn sized() { out[0] = 1u; }
@compute @workgroup_size(1) fn tiled() { tile[0] = 1u; out[0] = tile[0]; }
@compute @workgroup_size(1) fn free() { out[0] = 7u; }
@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(f32(gain)); }
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(f32(derived)); }
)";

class PipelineConstants : public CoreTest {};

TEST_F(PipelineConstants, an_override_the_entry_point_reads_without_a_value_refuses_the_pipeline) {
  auto module = core->device_create_shader_module(device, ShaderModuleDescriptor{"", OVERRIDES_WGSL});
  ASSERT_FALSE(module.error) << module.error->message;
  struct Row {
    const char* entry;
    std::vector<std::pair<std::string, double>> constants;
    const char* missing;  // null: the pipeline is made
  };
  const std::vector<Row> rows{
      {"direct", {}, "gain"},
      {"direct", {{"gain", 2}}, nullptr},
      {"direct", {{"base", 2}}, "gain"},
      {"through_init", {}, "base"},
      {"through_init", {{"base", 5}}, nullptr},
      {"through_init", {{"derived", 5}}, nullptr},
      {"sized", {}, "width"},
      {"sized", {{"width", 8}}, nullptr},
      {"tiled", {}, "tile_len"},
      {"tiled", {{"tile_len", 16}}, nullptr},
      {"free", {}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.entry) + " with " + std::to_string(row.constants.size()) + " constants");
    auto p = core->device_create_compute_pipeline(
        device, ComputePipelineDescriptor{"", std::nullopt, ProgrammableStage{module.id, row.entry, row.constants}});
    if (row.missing == nullptr) {
      EXPECT_FALSE(p.error) << p.error->message;
      continue;
    }
    ASSERT_TRUE(p.error);
    EXPECT_EQ(p.error->kind, ErrorKind::Validation);
    EXPECT_EQ(p.error->message, "Invalid pipeline constants: override '" + std::string(row.missing) +
                                    "' has no value: it has no initialiser and the pipeline gives none (entry point '" +
                                    row.entry + "')");
    EXPECT_FALSE(core->is_valid(ObjectKind::ComputePipeline, p.id.raw));
  }
}

TEST_F(PipelineConstants, each_render_stage_needs_the_values_of_its_own_overrides) {
  auto module = core->device_create_shader_module(device, ShaderModuleDescriptor{"", OVERRIDES_WGSL});
  ASSERT_FALSE(module.error) << module.error->message;
  struct Row {
    std::vector<std::pair<std::string, double>> vertex, fragment;
    const char* error;  // null: the pipeline is made
  };
  const std::vector<Row> rows{
      {{}, {{"base", 1}}, "override 'gain' has no value"},
      {{{"gain", 1}}, {}, "override 'base' has no value"},
      {{{"gain", 1}}, {{"gain", 1}}, "override 'base' has no value"},  // each stage has its own constants
      {{{"gain", 1}}, {{"base", 1}}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error ? row.error : "made");
    RenderPipelineDescriptor rp;
    rp.vertex = ProgrammableStage{module.id, "vs", row.vertex};
    rp.fragment = ProgrammableStage{module.id, "fs", row.fragment};
    rp.targets.push_back(ColorTargetState{TextureFormat::Rgba8Unorm});
    expect_validation(core->device_create_render_pipeline(device, rp).error, row.error);
  }
}

}  // namespace
}  // namespace kelvo::gpu_core::testing
