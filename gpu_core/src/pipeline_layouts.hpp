#pragma once
// Pipeline layouts against the shaders that use them: the layouts a pipeline
// without an explicit layout derives from its entry points' bindings, the
// check of an explicit layout against those bindings, and the test that a
// bind group fits the slot a pipeline layout gives it.
//
// Failure: validation errors naming the group, binding and entry point.
// Cost: linear in the bindings of the modules involved; runs once per
// pipeline (derivation and check) and once per draw or dispatch per group
// (compatibility, usually one pointer comparison).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fw/core/expected.hpp"
#include "global_state.hpp"

namespace kelvo::gpu_core {

// One programmable stage of a pipeline: the module's reflection and the
// entry point the pipeline runs.
struct StageUse {
  const ShaderModuleInfo* info = nullptr;
  std::string entry_point;
  ShaderStage stage = ShaderStage::Compute;
};

// The group layouts the stages need, one slot per group up to the highest
// group any of them uses; slots no stage uses are empty. A binding used by
// several stages is visible to all of them; two stages declaring one binding
// with different kinds or array sizes are refused.
fw::Expected<std::vector<std::optional<BindGroupLayoutDescriptor>>, CoreError> derive_group_layouts(
    std::span<const StageUse> stages, const Limits& limits);

// Every binding the stages use must be in the layout: its group's slot
// holds a layout with an entry of that number, visible to the stage, of a
// kind the shader's declaration accepts, and an array exactly when the
// shader declares one (of at least the shader's length).
std::optional<CoreError> check_layout_against_stages(const PipelineLayoutObj& layout, std::span<const StageUse> stages);

// The layout of a pipeline being made: an explicit one (`layout` set) is
// checked against the stages; without one the derived layout is made (its
// group layouts and their device objects) and put into `layout`.
std::optional<CoreError> settle_pipeline_layout(Global& g, DeviceObj& dev, std::shared_ptr<PipelineLayoutObj>& layout,
                                                std::span<const StageUse> stages);

// A bind group made with `group` may sit in a slot laid out as `slot`: the
// same layout, or one with exactly the same entries (a device binds both
// the same way).
bool group_layouts_compatible(const BindGroupLayoutObj& group, const BindGroupLayoutObj& slot);

}  // namespace kelvo::gpu_core
