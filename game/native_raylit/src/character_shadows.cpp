/*
 * Keeps a set of stretched spheres lined up with the joints of each rigged character so that
 * traced lighting has a body to hit. Start-up builds one sphere mesh and one material that all
 * proxies share. Each post-update then switches character materials to forward, spawns proxies for
 * new characters, shows, hides and moves them, and despawns those whose character lost its pose
 * joints. ShadowPose links these steps: its absence asks for a spawn, its shown flag records
 * whether the spheres carry the ray mesh, and its removal allows a later respawn.
 */
#include "kelvo/game/native_raylit/character_shadows.hpp"

#include <cmath>

#include "fw/app/main_schedule.hpp"
#include "fw/color/color.hpp"
#include "fw/core/fatal.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "fw/transform/propagation.hpp"
#include "kelvo/game/render_assets/derived_meshes.hpp"
#include "kelvo/game/scene_look/lighting_flags.hpp"
#include "kelvo/render/raylit/raylit.hpp"

namespace kelvo::game::character_shadows {

namespace sc = digitaltwin::scan_character;

fw::Entity slot_joint(const sc::Rig& rig, std::size_t slot) {
  // The slot is not range-checked, so it must be 0 to 17. Slot 10, for example, maps to hip_right,
  // whose enum value is the index into the rig's joints.
  return rig.joints[static_cast<std::size_t>(JOINT_SLOTS[slot])];
}

fw::Transform proxy_transform(fw::Vec3 a, fw::Vec3 b, float radius) {
  const fw::Vec3 d = a - b;
  const float length = d.length();
  // Two joints at the same point give a length of 0 and an infinite inverse, which isnormal
  // rejects below along with NaN, so the rotation never comes from a division by zero.
  const float inverse = 1.0f / length;
  // A zero or degenerate segment stands upright.
  const fw::Vec3 direction =
      std::isnormal(inverse) && inverse > 0.0f ? d * inverse : fw::Vec3{0.0f, 1.0f, 0.0f};
  fw::Transform t;
  t.rotation = fw::Quat::from_rotation_arc(fw::Vec3{0.0f, 1.0f, 0.0f}, direction);
  t.translation = (a + b) * 0.5f;
  // The sphere has radius 1, so each scale component is a half-extent. With a 0.4 long segment and
  // radius 0.05, y is 0.032 + 0.2 = 0.232, which reaches 0.032 past both joints and makes
  // neighbouring spheres overlap there.
  t.scale = fw::Vec3{radius, 0.64f * radius + 0.5f * length, radius};
  return t;
}

// The comparison is exact, with no tolerance, so even a tiny joint movement counts as a change.
bool transform_differs(const fw::Transform& current, const fw::Transform& next) {
  // Plain != is true for NaN, so a NaN always counts as a change.
  const auto differs = [](float x, float y) { return !(x == y); };
  const fw::Quat& q = current.rotation;
  const fw::Quat& r = next.rotation;
  return differs(q.x, r.x) || differs(q.y, r.y) || differs(q.z, r.z) || differs(q.w, r.w) ||
         differs(current.translation.x, next.translation.x) || differs(current.translation.y, next.translation.y) ||
         differs(current.translation.z, next.translation.z) || differs(current.scale.x, next.scale.x) ||
         differs(current.scale.y, next.scale.y) || differs(current.scale.z, next.scale.z);
}

fw::Mesh proxy_sphere() {
  const fw::Mesh sphere = fw::UvSphere{.radius = 1.0f, .sectors = 12, .stacks = 8}.mesh();
  std::optional<fw::Mesh> ray = render_assets::build_ray_mesh(sphere);
  if (!ray) fw::fatal(std::string(SPHERE_FAILURE));
  return std::move(*ray);
}

lit_renderer::StandardMaterial proxy_material() {
  lit_renderer::StandardMaterial m;
  m.base_color = fw::Color::srgba(0.25f, 0.23f, 0.21f, 1.0f);
  m.perceptual_roughness = 0.9f;
  return m;
}

void create_proxy_assets(fw::Commands commands, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                         fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials) {
  fw::Handle<fw::Mesh> mesh = meshes.write().add(proxy_sphere());
  fw::Handle<lit_renderer::StandardMaterial> material = materials.write().add(proxy_material());
  commands.insert_resource(ShadowProxyAssets{std::move(mesh), std::move(material)});
}

void force_forward_materials(
    fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
    fw::Query<std::tuple<fw::Entity, const lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>&>,
              std::tuple<fw::With<fw::Mesh3d>, fw::Or<fw::Changed<lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>>,
                                                      fw::Added<fw::ChildOf>>>>
        fresh,
    fw::Query<std::tuple<fw::Entity, const fw::ChildOf&>> parents,
    fw::Query<fw::Entity, fw::With<sc::ScanCharacter>> characters) {
  // Proxies also hang under a character and hold a standard material, but they have no Mesh3d, so
  // the query passes them over.
  for (auto [entity, material] : fresh) {
    bool under_character = false;
    fw::Entity at = entity;
    // A hierarchy is a tree, so the walk ends; the bound guards a broken one.
    for (int depth = 0; depth < 256 && !under_character; ++depth) {
      // The walk moves to the parent before testing, so the first entity checked is the mesh's own
      // parent.
      auto link = parents.get(at);
      if (!link) break;
      at = std::get<1>(*link).parent;
      under_character = characters.contains(at);
    }
    if (!under_character) continue;
    // Read-only lookup first, so a material that is already forward is not marked modified again.
    // The edit is to the shared asset, so any other mesh using the same material turns forward
    // too.
    const lit_renderer::StandardMaterial* m = materials->get(material.id());
    if (!m || m->opaque_render_method == lit_renderer::OpaqueRendererMethod::Forward) continue;
    // Through the store: the material is marked modified and prepared again.
    materials.write().get_mut(material.id())->opaque_render_method = lit_renderer::OpaqueRendererMethod::Forward;
  }
}

void spawn_proxies(fw::Commands commands, fw::Option<fw::Res<ShadowProxyAssets>> assets,
                   fw::Query<fw::Entity, std::tuple<fw::With<sc::Rig>, fw::With<sc::ScanPoseJoints>, fw::Without<ShadowPose>>>
                       characters) {
  // Characters stay without ShadowPose here, so the query offers them again on the next run.
  if (!assets) return;
  for (fw::Entity character : characters) {
    ShadowPose pose;
    // The proxies start without a ray mesh, matching shown = false; update_proxies adds it on the
    // first visible frame.
    for (std::size_t i = 0; i < PROXY_COUNT; ++i)
      pose.proxies[i] = commands
                            .spawn(CharacterShadow{}, fw::Transform::IDENTITY,
                                   lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{(*assets)->material},
                                   fw::ChildOf{character})
                            .id();
    pose.shown = false;
    commands.entity(character).insert(std::move(pose));
  }
}

void update_proxies(
    fw::Commands commands, fw::Res<graphics::SceneGraphics> scene, fw::Option<fw::Res<ShadowProxyAssets>> assets,
    fw::Query<std::tuple<const sc::Rig&, fw::Option<const fw::InheritedVisibility&>, fw::Mut<ShadowPose>>,
              fw::With<sc::ScanPoseJoints>>
        characters,
    fw::Query<fw::Mut<fw::Transform>> transforms) {
  const bool enabled = scene->ray_traced_reflections && scene->effective.shadows;
  for (auto [rig, visibility, pose] : characters) {
    // A character without InheritedVisibility counts as hidden.
    const bool target = enabled && visibility && visibility->get();
    // 3.
    if (target != (*pose).shown) {
      // Leaves shown false, so the switch is tried again next frame.
      if (target && !assets) continue;
      for (const std::optional<fw::Entity>& proxy : (*pose).proxies) {
        if (!proxy) break;
        if (target) {
          commands.entity(*proxy).try_insert(render::raylit::RaytracingMesh3d{(*assets)->mesh});
        } else {
          commands.entity(*proxy).try_remove<render::raylit::RaytracingMesh3d>();
        }
      }
      pose.write().shown = target;
    }
    // Hidden proxies keep old transforms. That does no harm, because a character that has just
    // become shown falls through to the loop below in the same run.
    if (!(*pose).shown) continue;
    // 4.
    for (std::size_t i = 0; i < PROXY_COUNT; ++i) {
      const std::optional<fw::Entity> proxy = (*pose).proxies[i];
      if (!proxy) continue;
      const ProxySegment& seg = PROXY_SEGMENTS[i];
      auto a = transforms.get(slot_joint(rig, seg.first));
      if (!a) continue;
      // The joint's local translation is used unconverted as a position in the proxy's parent
      // space, so joint transforms have to be relative to the character.
      const fw::Vec3 pa = (**a).translation;
      auto b = transforms.get(slot_joint(rig, seg.second));
      if (!b) continue;
      const fw::Vec3 pb = (**b).translation;
      auto current = transforms.get(*proxy);
      if (!current) continue;
      const fw::Transform next = proxy_transform(pa, pb, seg.radius);
      if (transform_differs(**current, next)) current->write() = next;
    }
  }
}

void remove_orphan_proxies(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, const ShadowPose&>, fw::Without<sc::ScanPoseJoints>> orphans) {
  for (auto [character, pose] : orphans) {
    for (const std::optional<fw::Entity>& proxy : pose.proxies) {
      if (!proxy) break;
      commands.entity(*proxy).try_despawn();
    }
    // Dropping the component ends the match with this query and lets spawn_proxies build a fresh
    // set if the pose joints return.
    commands.entity(character).remove<ShadowPose>();
  }
}

void install(fw::App& app) {
  app.add_systems(fw::Startup{}, fw::SystemConfigs(fw::system("kelvo_game::character_shadows::create_proxy_assets",
                                                              &create_proxy_assets))
                                     .run_if(fw::resource_exists<NativeRaylit>()));
  // Running before propagation lets the new proxy transforms reach the global ones in the same
  // frame; after it, the traced body would trail the character by a frame.
  app.add_systems(fw::PostUpdate{},
                  fw::chain(fw::system("kelvo_game::character_shadows::force_forward_materials", &force_forward_materials),
                            fw::system("kelvo_game::character_shadows::spawn_proxies", &spawn_proxies),
                            fw::system("kelvo_game::character_shadows::update_proxies", &update_proxies),
                            fw::system("kelvo_game::character_shadows::remove_orphan_proxies", &remove_orphan_proxies))
                      .before(fw::TransformSystems::Propagate)
                      .run_if(fw::resource_exists<NativeRaylit>()));
}

}  // namespace kelvo::game::character_shadows
