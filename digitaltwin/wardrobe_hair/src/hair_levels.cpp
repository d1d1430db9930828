/*
 * Picks the detail level of each character's hair while it is worn, from quality settings and
 * camera distance, and applies what depends on it: guide budget, scalp shadow, status and fibre
 * sheen. Here 3 is the finest level. The level kept in the status feeds the next decision, and
 * values are written when they differ, so an unchanged character causes no writes.
 */
#include "kelvo/digitaltwin/wardrobe_hair/hair_levels.hpp"

#include <algorithm>
#include <cmath>

#include "fw/scene/light.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/haircut_build.hpp"

namespace kelvo::digitaltwin::hair::wardrobe_hair {

namespace {

bool same(fw::Vec4 a, fw::Vec4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

}  // namespace

std::optional<fw::Vec3> active_camera(CameraQuery& cameras) { return scan_character::reference_view_point(cameras); }

// The thresholds depend on the current level so that hair near a boundary does not flicker. From
// level 0 the distance must fall to 8.5 to reach level 1, but level 1 holds until it exceeds 10.
std::uint8_t distance_level(float d, std::uint8_t current) {
  if (d > (current == 0 ? 8.5f : 10.0f)) return 0;
  if (d > (current < 2 ? 4.25f : 5.0f)) return 1;
  if (d > (current == 3 ? 3.0f : 2.55f)) return 2;
  return 3;
}

void update_levels(fw::Commands commands, CameraQuery cameras, fw::Query<const fw::GlobalTransform&> transforms,
                   fw::Option<fw::Res<engine::DynamicQualityController>> controller,
                   fw::ResMut<fw::Assets<HairMaterial>> materials, LevelQuery characters) {
  const std::optional<fw::Vec3> camera = active_camera(cameras);
  const engine::DynamicQualityController* quality = controller ? &(*controller).get() : nullptr;
  const std::uint64_t cap = quality ? quality->applied().hair_guides : DEFAULT_GUIDE_CAP;
  characters.for_each([&](const WardrobeInstance& instance, const WardrobeHair& hair,
                          fw::Mut<hair_physics::HairGuideBudget> budget, fw::Mut<WardrobePerfStatus> status,
                          fw::Option<const hair_physics::HairAttachment&> attachment,
                          fw::Option<const scan_character::ScanCharacter&> scan,
                          fw::Option<const fw::InheritedVisibility&> visibility) {
    // Without a camera or an anchor transform the distance stays 0, which yields level 3 and
    // leaves the decision to the quality settings.
    float distance = 0.0f;
    if (camera) {
      if (auto anchor = transforms.get(instance.anchor)) distance = (*camera - anchor->get().translation()).length();
    }
    const std::uint8_t current = status->level;
    const std::uint8_t level =
        std::min(hair_level(attachment ? &*attachment : nullptr, quality, scan ? &*scan : nullptr),
                 distance_level(distance, current));
    std::uint64_t guides = std::min(LEVEL_GUIDE_BUDGET[level], cap);
    // Hidden hair gets no guides; a character without the visibility component counts as visible.
    if (visibility && !visibility->get()) guides = 0;
    if (budget->max_guides != guides) budget.write().max_guides = guides;

    // The scalp coverage casts shadows from level 2; commands only when the
    // level moved (or nothing was decided yet), never every frame.
    if (level != current || status->card_stride == 0) {
      if (level >= 2) {
        commands.entity(instance.scalp_entity).try_remove<fw::NotShadowCaster>();
      } else {
        commands.entity(instance.scalp_entity).try_insert(fw::NotShadowCaster{});
      }
    }
    status.set_if_neq(WardrobePerfStatus{.guide_budget = guides,
                                         .card_stride = card_stride_for(level),
                                         .update_rate_hz = update_rate_for(level),
                                         .level = level});

    const fw::Vec4 sheen = fibre_sheen(hair.used_sheen(), level >= 2);
    // Looks the material up read-only first, so that the assets are opened for writing just when
    // the sheen differs.
    const HairMaterial* fibre = materials->get(instance.fibre_material.id());
    if (fibre != nullptr && !same(fibre->extension.sheen, sheen)) {
      materials.write().get_mut(instance.fibre_material.id())->extension.sheen = sheen;
    }
  });
}

}  // namespace kelvo::digitaltwin::hair::wardrobe_hair
