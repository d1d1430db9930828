#pragma once
// Hair card refresh and hat conforming, in PostUpdate after the hair
// simulation and before transforms propagate: the fibre mesh follows moved
// guides at the level's rate and detail, and a hat that covers hair presses
// the fibres and the scalp coverage onto the scalp, or lets them spring back
// when it comes off.
//
// Cost: a character with unmoved guides costs one comparison of its guide
// points against the snapshot (stopping at the first moved point) and
// allocates nothing; meshes are touched only when something changed.

#include <cstdint>

#include "fw/asset/assets.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/time/time.hpp"
#include "kelvo/digitaltwin/apparel/catalog/wardrobe_outfit.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_records.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/wardrobe_instance.hpp"

namespace kelvo::digitaltwin::hair::wardrobe_hair {

// Presses a mesh's positions (metres from the chart's pivot) onto the scalp:
// points more than 7.3 cm below the pivot stay, points above blend over a
// 5.7 cm band towards a radius no larger than the scalp less 3 mm; points
// already inside keep their radius. A mesh without three-float positions is
// left unchanged.
void conform_to_scalp(fw::Mesh& mesh, const ScalpFit& chart);

// What one refresh rewrote.
struct CardRefresh {
  bool fibres = false;
  bool scalp = false;
};

// One character's refresh at elapsed time `now_s` with the hat flag of its
// outfit; `motion` may be null. Visibility is the caller's test.
CardRefresh refresh_character(WardrobeInstance& instance, const WardrobePerfStatus& perf,
                              const hair_physics::HairGuideMotion* motion, bool hat, double now_s,
                              fw::Assets<fw::Mesh>& meshes);

using RefreshQuery =
    fw::Query<std::tuple<fw::Mut<WardrobeInstance>, const WardrobePerfStatus&,
                         fw::Option<const hair_physics::HairGuideMotion&>, fw::Option<const fw::InheritedVisibility&>,
                         fw::Option<const apparel::WardrobeOutfit&>>>;

// The system. The hat flag is the outfit's `hat_covers_hair` (false without
// an outfit): hair under such a hat is pressed to the scalp.
void refresh_cards(fw::Res<fw::Time<>> time, fw::ResMut<fw::Assets<fw::Mesh>> meshes, RefreshQuery characters);

}  // namespace kelvo::digitaltwin::hair::wardrobe_hair
