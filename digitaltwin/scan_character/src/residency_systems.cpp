/*
 * Attaches and removes the residency component of scan characters, hides occluders from the view
 * while their owner is in first person, and animates blinking. Blink timing needs no random
 * generator: blink_seed derives a seed from the entity bits, step_blink hashes it with a blink
 * counter, and eyelid_closure turns the running timer into a lid weight. animate_blink then copies
 * that weight to the asset status and to the morph weights of the body and eye parts.
 */
#include "kelvo/digitaltwin/scan_character/residency_systems.hpp"

#include <cmath>
#include <numbers>

namespace kelvo::digitaltwin::scan_character {

std::uint32_t blink_hash(std::uint32_t x) noexcept {
  x ^= x >> 16;
  x *= 2146121005u;
  x ^= x >> 15;
  x *= 2221713035u;
  x ^= x >> 16;
  return x;
}

// Maps the hash to [0, 1). A hash near 2^32, such as 0xFFFFFFFF, rounds up to 1.0 as a float, so
// it is replaced by the largest float below 1.
float blink_unit(std::uint32_t x) noexcept {
  const float u = static_cast<float>(static_cast<double>(blink_hash(x)) * 0x1p-32);
  return u < 1.0f ? u : std::nextafter(1.0f, 0.0f);
}

std::uint32_t blink_seed(fw::Entity entity) noexcept {
  return static_cast<std::uint32_t>(entity.to_bits()) ^ 2654435769u;
}

// The timer counts down through zero: the lid closes until -0.075, stays shut until -0.125 and is
// open again at -0.23. For example, t = -0.0375 and t = -0.1775 are both halfway through a ramp
// and give sin(pi/4), about 0.707.
float eyelid_closure(float t) noexcept {
  constexpr float HALF_PI = std::numbers::pi_v<float> / 2.0f;
  if (t > 0.0f) return 0.0f;
  if (t > -0.075f) return std::sin(t * -HALF_PI / 0.075f);
  if (t >= -0.125f) return 1.0f;
  if (t > -0.23f) return std::sin((t + 0.23f) * HALF_PI / 0.105f);
  return 0.0f;
}

float step_blink(BlinkState& b, std::uint32_t s, float dt) noexcept {
  // A new state or a changed seed restarts the sequence, with the first blink 1 to 2.5 seconds
  // away.
  if (b.started != 1 || b.seed != s) {
    b.started = 1;
    b.seed = s;
    b.count = 0;
    b.timer = 1.0f + 1.5f * blink_unit(s);
  }
  b.timer -= dt;
  // The next wait is drawn only after the lid has fully reopened, so a new timer value never cuts
  // a blink short.
  if (b.timer < -0.23f) {
    const std::uint32_t c = b.count;
    const std::uint32_t k = c * 387276957u;
    // About 14% of blinks are followed by another after 0.25 to 0.45 seconds; the rest wait 2.6 to
    // 5.8 seconds.
    const bool twice = blink_unit(s ^ (k - 626627285u)) < 0.14f;
    const std::uint32_t m = twice ? k - 1640531527u - 626627285u : k - 1640531527u;
    const float a = twice ? 0.2f : 3.2f;
    const float base = twice ? 0.25f : 2.6f;
    b.timer = blink_unit(s ^ m) * a + base;
    b.count = c + 1;
  }
  return eyelid_closure(b.timer);
}

void attach_residency(fw::Commands commands,
                      fw::Query<fw::Entity, fw::With<ScanCharacter>, fw::Without<CharacterResidency>> characters) {
  characters.for_each([&](fw::Entity e) { commands.entity(e).insert(CharacterResidency{}); });
}

void update_view_occluders(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, const ScanViewOccluder&, fw::Option<const fw::RenderLayers&>,
                         fw::Option<const SavedViewLayers&>>>
        occluders,
    fw::Query<fw::Entity, fw::With<ScanFirstPerson>> first_person) {
  occluders.for_each([&](fw::Entity e, const ScanViewOccluder& occluder, fw::Option<const fw::RenderLayers&> layers,
                         fw::Option<const SavedViewLayers&> saved) {
    const bool occluded = first_person.contains(occluder.owner);
    // SavedViewLayers doubles as the "already hidden" mark. Without this test a second run would
    // save the empty layers over the real ones.
    if (occluded && !saved) {
      SavedViewLayers keep;
      // Stays empty when the entity had no RenderLayers, so that restoring removes the component
      // instead of inserting one.
      if (layers) keep.layers = *layers;
      commands.entity(e).insert(std::move(keep), fw::RenderLayers::none());
    } else if (!occluded && saved) {
      fw::EntityCommands entity = commands.entity(e);
      entity.remove<SavedViewLayers>();
      if (saved->layers) {
        entity.insert(fw::RenderLayers(*saved->layers));
      } else {
        entity.remove<fw::RenderLayers>();
      }
    }
  });
}

void animate_blink(fw::Res<fw::Time<>> time,
                   fw::Query<std::tuple<fw::Entity, const fw::Visibility&, fw::Mut<CharacterResidency>,
                                        fw::Mut<CharacterAssetStatus>>>
                       characters,
                   fw::Query<fw::Mut<fw::MorphWeights>> weights, fw::Query<fw::Mut<fw::MeshMorphWeights>> drawn) {
  const float dt = time->delta_secs();
  characters.for_each([&](fw::Entity e, const fw::Visibility& visibility, fw::Mut<CharacterResidency> residency,
                          fw::Mut<CharacterAssetStatus> status) {
    // The blink clock stands still while the character is hidden or not resident, and resumes
    // where it stopped.
    if (visibility == fw::Visibility::Hidden || !residency->resident) return;
    // The clock is this system's own state: advancing it marks nothing.
    CharacterResidency& r = residency.bypass_change_detection();
    const float w = step_blink(r.blink, blink_seed(e), dt);
    // Written only on a real change, so an open eye between blinks does not mark the status as
    // changed every frame.
    if (!(status->eyelid == w)) status.write().eyelid = w;
    for (const std::optional<fw::Entity>& part : {r.body_part, r.eyes_part}) {
      if (!part) continue;
      auto found = weights.get(*part);
      if (!found) continue;
      fw::Mut<fw::MorphWeights> morph = *found;
      if (!morph->weights.empty() && morph->weights[0] != w) morph.write().weights[0] = w;
      if (auto mesh = drawn.get(*part)) {
        fw::Mut<fw::MeshMorphWeights> m = *mesh;
        if (!m->weights.empty() && m->weights[0] != w) m.write().weights[0] = w;
      }
    }
  });
}

void release_orphaned_residency(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, const CharacterResidency&>, fw::Without<ScanCharacter>> orphans) {
  orphans.for_each([&](fw::Entity e, const CharacterResidency& residency) {
    if (residency.resident) {
      if (residency.body_part) commands.entity(*residency.body_part).try_despawn();
      if (residency.eyes_part) commands.entity(*residency.eyes_part).try_despawn();
    }
    commands.entity(e).remove<CharacterResidency>();
  });
}

}  // namespace kelvo::digitaltwin::scan_character
