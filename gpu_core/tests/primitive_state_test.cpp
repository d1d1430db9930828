// Primitive state at pipeline creation: unclipped depth is a device
// feature (DEPTH_CLIP_CONTROL); a device made without it refuses the
// pipeline, one made with it takes it (on the Vulkan run through the
// device, with validation on).

#include <optional>
#include <string>

#include "core_fixture.hpp"

namespace kelvo::gpu_core::testing {
namespace {

class PrimitiveStates : public CoreTest {
protected:
  std::optional<std::string> make(DeviceId on, bool unclipped_depth) {
    auto m = core->device_create_shader_module(on, ShaderModuleDescriptor{"m", R"(
      @vertex fn vs() -> @builtin(position) vec4f { return vec4f(); }
      @fragment fn fs() -> @location(0) vec4f { return vec4f(0.5); }
    )", {}});
    EXPECT_FALSE(m.error);
    RenderPipelineDescriptor pd;
    pd.vertex.module = m.id;
    pd.fragment = ProgrammableStage{m.id};
    pd.targets.push_back(ColorTargetState{});
    pd.unclipped_depth = unclipped_depth;
    auto p = core->device_create_render_pipeline(on, pd);
    core->shader_module_drop(m.id);
    if (p.error) return p.error->message;
    core->render_pipeline_drop(p.id);
    return std::nullopt;
  }
};

TEST_F(PrimitiveStates, unclipped_depth_needs_depth_clip_control_on_the_device) {
  Features without = core->adapter_features(adapter);
  const bool adapter_has = (without.webgpu & feature::DEPTH_CLIP_CONTROL) != 0;
  without.webgpu &= ~feature::DEPTH_CLIP_CONTROL;
  auto dq = core->adapter_request_device(adapter, DeviceDescriptor{"no clip control", without, core->adapter_limits(adapter)});
  ASSERT_TRUE(dq.has_value());
  const DeviceId plain = dq->first;
  EXPECT_EQ(make(plain, true), "Unclipped depth needs the DEPTH_CLIP_CONTROL feature");
  EXPECT_EQ(make(plain, false), std::nullopt);
  if (adapter_has) {
    EXPECT_EQ(make(device, true), std::nullopt);
  }
}

}  // namespace
}  // namespace kelvo::gpu_core::testing
