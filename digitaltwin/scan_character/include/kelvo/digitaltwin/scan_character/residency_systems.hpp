#pragma once
// The small systems around the character system in ScanMeshUpdate:
// residency set-up, first-person occluders, the eyelid blink and the
// clean-up of entities that stopped being scanned characters.
//
// Each writes a value only when it changes, so characters that stand still
// mark nothing changed (the blink clock is private and written unmarked).

#include <cstdint>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/time/time.hpp"
#include "kelvo/digitaltwin/scan_character/character_residency.hpp"

namespace kelvo::digitaltwin::scan_character {

void attach_residency(fw::Commands commands,
                      fw::Query<fw::Entity, fw::With<ScanCharacter>, fw::Without<CharacterResidency>> characters);

void update_view_occluders(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, const ScanViewOccluder&, fw::Option<const fw::RenderLayers&>,
                         fw::Option<const SavedViewLayers&>>>
        occluders,
    fw::Query<fw::Entity, fw::With<ScanFirstPerson>> first_person);

// The blink's weight goes to each part's MorphWeights (what the character's
// code reads) and to its MeshMorphWeights (what the renderer draws with: the
// parts are their own primitives, with no node above them to copy from).
void animate_blink(fw::Res<fw::Time<>> time,
                   fw::Query<std::tuple<fw::Entity, const fw::Visibility&, fw::Mut<CharacterResidency>,
                                        fw::Mut<CharacterAssetStatus>>>
                       characters,
                   fw::Query<fw::Mut<fw::MorphWeights>> weights, fw::Query<fw::Mut<fw::MeshMorphWeights>> drawn);

void release_orphaned_residency(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, const CharacterResidency&>, fw::Without<ScanCharacter>> orphans);

// The blink rule in pieces, for the system and its tests.
// lowbias32 integer hash.
std::uint32_t blink_hash(std::uint32_t x) noexcept;
// H(x) / 2^32 in [0, 1).
float blink_unit(std::uint32_t x) noexcept;
// The seed of an entity: its low 32 bits xor 2654435769.
std::uint32_t blink_seed(fw::Entity entity) noexcept;
// Advances `state` by `dt_secs` (set up first when its seed differs) and
// returns the eyelid closure 0 (open) .. 1 (closed).
float step_blink(BlinkState& state, std::uint32_t seed, float dt_secs) noexcept;
// Closure from the timer: closing 75 ms, closed 50 ms, opening 105 ms.
float eyelid_closure(float timer) noexcept;

}  // namespace kelvo::digitaltwin::scan_character
