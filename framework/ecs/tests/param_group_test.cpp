/*
 * Runs systems whose parameters are bundled in structs, to check that a group is fetched field by
 * field and that a failure names the field within the group.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fw/ecs.hpp"
#include "fw/testing/fatal.hpp"

namespace {

struct Hp {
  int v = 0;
};
struct Out {
  std::vector<int> v;
};

}  // namespace

namespace groups {
struct Keys {
  int pressed = 0;
};
struct Device {};
struct InputParams {
  fw::Res<Keys> keys;
  fw::Query<const Hp&> hps;
};
struct RenderParams {
  fw::Res<Keys> keys;
  fw::Res<Device> render_device;
};
}  // namespace groups

FW_SYSTEM_PARAM_GROUP(groups::InputParams, keys, hps)
FW_SYSTEM_PARAM_GROUP(groups::RenderParams, keys, render_device)

namespace {

void uses_group(groups::InputParams in, fw::ResMut<Out> out) {
  out.write().v.push_back(in.keys->pressed + static_cast<int>(in.hps.count()));
}
void uses_render(groups::RenderParams) {}

TEST(ParamGroups, fetch_and_field_path_in_errors) {
  fw::World w;
  w.insert_resource(Out{});
  w.insert_resource(groups::Keys{3});
  w.spawn(Hp{});
  fw::run_system_once(w, fw::sys<uses_group>);
  // 3 from Keys plus the one Hp entity gives 4, so both fields of the group were filled.
  EXPECT_EQ(w.resource<Out>().v, (std::vector<int>{4}));
  // Keys exists and Device was never inserted, so the path must end at render_device.
  EXPECT_FATAL(fw::run_system_once(w, fw::sys<uses_render>),
               "System {anonymous}::uses_render: parameter groups::RenderParams::render_device: Resource does not exist");
}

}  // namespace
