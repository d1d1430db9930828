/*
 * Reacts when a spawned scene instance is ready: for a root that carries the prop marker it turns
 * off shadow casting on the meshes, checks that the attachment names exist and measures the model.
 * The results go to the shared weapon assets, either as the detail entity or as bounds and a ready
 * flag.
 */
#include "kelvo/game/scene_look/reference_prop.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "fw/core/log.hpp"
#include "fw/ecs/hierarchy_query.hpp"
#include "fw/scene/light.hpp"
#include "kelvo/game/scene_look/hierarchy_bounds.hpp"

namespace kelvo::game {

void mount_reference_prop(fw::On<fw::SceneInstanceReady> ready, fw::Commands commands, PropNames names,
                          PropParents parents, PropChildren children, PropBoxes boxes, PropMarkers props,
                          PropTransforms transforms, PropMeshes meshes, fw::Option<fw::ResMut<WeaponAssets>> assets) {
  const fw::Entity root = ready.event().entity;
  auto marker = props.get(root);
  if (!marker) return;
  const ReferenceProp prop = marker->get();
  // Every descendant, depth first; meshes stop casting shadows, names tick
  // off the attachments.
  std::array<bool, PROP_ATTACHMENTS.size()> found{};
  for (const fw::Entity e : fw::descendants(children, root)) {
    if (meshes.contains(e)) commands.entity(e).insert(fw::NotShadowCaster{});
    if (auto name = names.get(e)) {
      // Results accumulate, so a repeated name does no harm and one absent name leaves its slot
      // false.
      for (std::size_t k = 0; k < PROP_ATTACHMENTS.size(); ++k) found[k] = found[k] || name->get().as_str() == PROP_ATTACHMENTS[k];
    }
  }
  const auto box = hierarchy_bounds(root, true, children, boxes, parents, transforms);
  if (!box) return;
  const std::string_view id = prop.weapon < WEAPON_COUNT ? ROSTER_IDS[prop.weapon] : std::string_view("unknown");
  for (const bool f : found) {
    if (!f) {
      FW_WARN("kelvo::weapons", "Kelvo reference prop {} is missing its scene attachments", id);
      return;
    }
  }
  if (!assets || prop.weapon >= WEAPON_COUNT) return;
  WeaponAssets& a = (*assets).write();
  if (prop.detail) {
    a.detail_entity = root;
    return;
  }
  // Depth is the box's z extent, raised to LEAST_PROP_DEPTH when the model is flatter than that.
  // The ready flag follows the bounds, and detail props never reach it.
  a.bounds[prop.weapon] = ModelBounds{(box->min + box->max) * 0.5f, std::max(box->max.z - box->min.z, LEAST_PROP_DEPTH)};
  a.ready[prop.weapon] = true;
  FW_INFO("kelvo::weapons", "Kelvo mounted referenced prop {}", id);
}

}  // namespace kelvo::game
