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
    RenderPipelineDescriptor pd = empty_render_pipeline_descriptor(on);
    pd.unclipped_depth = unclipped_depth;
    auto p = core->device_create_render_pipeline(on, pd);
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
