#pragma once
// A headless app with HumanHairPlugin and digital humans that the built-in
// hair fits (supported rig, neutral skin, the male ultra body's digest), a
// root bone at the origin and a head bone at the reference head point, so
// the hair root sits on the head bone without offset.

#include <cstdint>
#include <string>
#include <vector>

#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/query.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/time/time.hpp"
#include "fw/time/time_plugin.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/digitaltwin/human_hair/hair_cards.hpp"
#include "kelvo/digitaltwin/human_hair/human_hair_plugin.hpp"
#include "kelvo/digitaltwin/human_hair/skin_digests.hpp"

namespace kelvo::digitaltwin::hair::testing {

using hair_physics::HairAttachment;
using scan_character::DigitalHuman;
using scan_character::DigitalHumanBone;
using scan_character::DigitalHumanSource;
using scan_character::HumanBone;

inline DigitalHuman supported_human(std::string head_name = "head") {
  DigitalHuman h;
  h.description = 1;
  h.rig_asset_id = std::string(SUPPORTED_RIG);
  h.skin_asset_id = std::string(NEUTRAL_SKIN);
  h.sources = {DigitalHumanSource{"male-ultra.drmesh", std::string(neutral_skin_digest())}};
  h.bones = {DigitalHumanBone{"root", std::nullopt}, DigitalHumanBone{std::move(head_name), 0}};
  h.bones[1].rest_translation = REFERENCE_HEAD_POINT;
  h.hair_color = {0.2f, 0.1f, 0.05f};
  h.index_bone_names();
  return h;
}

struct HairApp {
  fw::App app;

  HairApp() {
    fw::testing::init_task_pools();
    app.add_plugins(fw::MinimalPlugins{});
    fw::AssetPlugin assets;
    assets.server_settings.inline_tasks = true;
    app.add_plugins(std::move(assets));
    fw::init_asset<fw::Mesh>(app);
    fw::init_asset<fw::Image>(app);
    app.add_plugins(HumanHairPlugin{});
    step(0.0);
  }

  fw::World& world() { return app.world(); }

  // One update that moves the clock by `seconds`.
  void step(double seconds) {
    world().insert_resource(
        fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualDuration{fw::Duration::from_secs_f64(seconds)}});
    app.update();
  }

  // A character at `at` with the given description and request; its head
  // bone entity (index 1) is spawned when `with_bones`.
  fw::Entity character(DigitalHuman human, HairAttachment request = {}, bool with_bones = true,
                       fw::Vec3 at = fw::Vec3(0.0f, 0.0f, 0.0f)) {
    const fw::Entity c = world()
                             .spawn(std::move(human), request, fw::Transform::from_translation(at),
                                    fw::GlobalTransform::from_translation(at))
                             .id();
    if (with_bones) spawn_head(c);
    return c;
  }

  fw::Entity spawn_head(fw::Entity c) {
    return world()
        .spawn(HumanBone{1, c}, fw::Transform::from_translation(REFERENCE_HEAD_POINT),
               fw::GlobalTransform::from_translation(REFERENCE_HEAD_POINT), fw::ChildOf{c})
        .id();
  }

  template <class T>
  std::vector<fw::Entity> with() {
    auto q = world().query<fw::Entity, fw::With<T>>();
    std::vector<fw::Entity> out;
    for (fw::TableId tid : q.matched_tables()) {
      const auto& table = world().table(tid);
      out.insert(out.end(), table.entities.begin(), table.entities.end());
    }
    return out;
  }

  // The hair mesh entities of `owner`.
  std::vector<fw::Entity> visuals(fw::Entity owner) {
    std::vector<fw::Entity> out;
    for (fw::Entity e : with<HairVisual>()) {
      if (world().get<HairVisual>(e)->owner == owner) out.push_back(e);
    }
    return out;
  }

  std::size_t mesh_count() { return world().resource<fw::Assets<fw::Mesh>>().len(); }
  std::size_t material_count() { return world().resource<fw::Assets<HairMaterial>>().len(); }
};

}  // namespace kelvo::digitaltwin::hair::testing
