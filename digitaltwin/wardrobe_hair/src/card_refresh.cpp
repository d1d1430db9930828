#include "kelvo/digitaltwin/wardrobe_hair/card_refresh.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/digitaltwin/wardrobe_hair/fiber_mesh.hpp"

namespace kelvo::digitaltwin::hair::wardrobe_hair {

namespace {

// 0.00055 m squared, as a float.
constexpr float MOVED_SQUARED_M2 = 3.0249998e-7f;

// True when any point of the first `n` guides lies 0.00055 m or more from
// its snapshot point; each guide is compared over the shorter of its two
// point lists. Stops at the first moved point.
bool snapshot_moved(const groom::GuidePoints& snapshot, const groom::GuidePoints& guides, std::size_t n) {
  for (std::size_t g = 0; g < n; ++g) {
    const std::vector<fw::Vec3>& now = guides[g];
    const std::vector<fw::Vec3>& then = snapshot[g];
    const std::size_t points = std::min(now.size(), then.size());
    for (std::size_t i = 0; i < points; ++i) {
      const fw::Vec3 d = now[i] - then[i];
      // A NaN point fails this test and so counts as moved.
      if (!(d.dot(d) < MOVED_SQUARED_M2)) return true;
    }
  }
  return false;
}

}  // namespace

void conform_to_scalp(fw::Mesh& mesh, const ScalpFit& chart) {
  fw::VertexAttributeValues* values = mesh.attribute_mut(fw::mesh_attributes::POSITION);
  if (values == nullptr || values->format() != fw::VertexFormat::Float32x3) return;
  std::vector<fw::Vec3>* points = values->as_mut<fw::Vec3>();
  if (points == nullptr) return;
  for (fw::Vec3& p : *points) {
    const float d = std::clamp((p.y + 0.073f) / 0.057f, 0.0f, 1.0f);
    if (d == 0.0f) continue;
    const float g = p.length();
    const fw::Vec3 u = std::isfinite(1.0f / g) ? fw::Vec3(p.x / g, p.y / g, p.z / g) : fw::Vec3(0.0f, 0.0f, 0.0f);
    const float azimuth = std::atan2(u.x, u.z);
    const float polar = std::acos(std::clamp(u.y, -1.0f, 1.0f));
    float r = std::min(chart.radius_at(azimuth, polar, -0.003f).length(), g);
    if (std::isnan(r)) r = g;
    const float w = d * d * (3.0f - 2.0f * d);
    p = u * (w * r) + p * (1.0f - w);
  }
}

CardRefresh refresh_character(WardrobeInstance& instance, const WardrobePerfStatus& perf,
                              const hair_physics::HairGuideMotion* motion, bool hat, double now_s,
                              fw::Assets<fw::Mesh>& meshes) {
  CardRefresh out;
  if (perf.card_stride == 0) return out;
  // Motion carries the revision of the rest guides it was simulated from,
  // which the build sets to the instance's generation.
  const bool usable = motion != nullptr && motion->revision == instance.generation && perf.guide_budget != 0 &&
                      motion->active_guides != 0;
  std::size_t n = usable ? static_cast<std::size_t>(std::min<std::uint64_t>(motion->guides.size(), motion->active_guides))
                         : 0;
  const bool hat_changed = hat != instance.hat_covered;
  const bool stride_changed = perf.card_stride != instance.card_stride;

  bool moved = true;
  if (usable) {
    if (!hat_changed && !stride_changed && now_s < instance.next_update_s) return out;
    moved = n != instance.guide_snapshot.size() || snapshot_moved(instance.guide_snapshot, motion->guides, n);
  } else if (!stride_changed && !hat_changed && !instance.had_motion) {
    return out;
  }

  // Updates stay on a fixed grid of the period unless something restarted it.
  const double period = 1.0 / static_cast<double>(perf.update_rate_hz == 0 ? 1 : perf.update_rate_hz);
  if (stride_changed || !instance.had_motion || hat_changed) {
    instance.next_update_s = now_s + period;
  } else {
    const double k = std::max(std::floor((now_s - instance.next_update_s) / period), 0.0);
    instance.next_update_s += (k + 1.0) * period;
  }
  if (!stride_changed && !hat_changed && !moved) return out;

  instance.groom.bind_guides(n);
  const groom::GuidePoints* guides = usable ? &motion->guides : nullptr;
  const auto level = static_cast<std::uint32_t>(perf.card_stride);
  const ScalpFit& chart = builtin_fits().by_sex(instance.female);
  if (fw::Mesh* fibres = meshes.get_mut(instance.fibre_mesh.id())) {
    if (stride_changed) {
      *fibres = groom::build_fiber_mesh(instance.groom, guides, n, level, false).into_mesh();
    } else {
      groom::update_fiber_mesh(instance.groom, *fibres, guides, n, level);
    }
    if (hat) conform_to_scalp(*fibres, chart);
    out.fibres = true;
  }
  if (hat_changed) {
    if (fw::Mesh* scalp = meshes.get_mut(instance.scalp_mesh.id())) {
      scalp->insert_attribute(fw::mesh_attributes::POSITION,
                              fw::VertexAttributeValues::float32x3(instance.scalp_rest_positions));
      if (hat) conform_to_scalp(*scalp, chart);
      out.scalp = true;
    }
  }

  instance.hat_covered = hat;
  instance.card_stride = perf.card_stride;
  instance.had_motion = usable;
  if (usable) {
    instance.guide_snapshot.resize(n);
    for (std::size_t g = 0; g < n; ++g) instance.guide_snapshot[g] = motion->guides[g];
  } else {
    instance.guide_snapshot.clear();
  }
  return out;
}

void refresh_cards(fw::Res<fw::Time<>> time, fw::ResMut<fw::Assets<fw::Mesh>> meshes, RefreshQuery characters) {
  const double now = time->elapsed_secs_f64();
  characters.for_each([&](fw::Mut<WardrobeInstance> instance, const WardrobePerfStatus& perf,
                          fw::Option<const hair_physics::HairGuideMotion&> motion,
                          fw::Option<const fw::InheritedVisibility&> visibility,
                          fw::Option<const apparel::WardrobeOutfit&> outfit) {
    if (visibility && !visibility->get()) return;
    const bool hat = outfit && outfit->hat_covers_hair();
    // The refresh state changes every period; only a rewritten mesh makes
    // the instance count as changed. Likewise the mesh store is only marked
    // when a mesh is written.
    const CardRefresh done = refresh_character(instance.bypass_change_detection(), perf, motion ? &*motion : nullptr,
                                               hat, now, meshes.bypass_change_detection());
    if (done.fibres || done.scalp) {
      instance.set_changed();
      meshes.set_changed();
    }
  });
}

}  // namespace kelvo::digitaltwin::hair::wardrobe_hair
