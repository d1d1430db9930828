// The generated scan bodies against the body surface the garment tables
// measure (BODY_SURFACE): at the eco tier every torso loop lies on an even
// surface ring and every loop point at a measured direction is that ring's
// radius; the feet reach the foot fields' top heights row by row; the
// hanging arm meets the torso instead of running into it, and is closed at
// the shoulder.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <utility>

#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/generated_body_shape.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"
#include "kelvo/tools/scan_asset_writer.hpp"

namespace kelvo::digitaltwin::scan_character {
namespace {

constexpr float MM = 0.001f;

std::vector<fw::Vec3> positions(const ScanGeometryFile& file) {
  std::vector<fw::Vec3> out;
  for (const ScanVertexRecord& v : file.vertices)
    out.push_back(file.origin + fw::Vec3(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)) /
                                    65535.0f * file.extent);
  return out;
}

float nearest(const std::vector<fw::Vec3>& points, fw::Vec3 p) {
  float best = std::numeric_limits<float>::infinity();
  for (const fw::Vec3& q : points) best = std::min(best, (q - p).length());
  return best;
}

TEST(ScanBody, eco_torso_loops_lie_on_the_body_surface_rings_of_both_sexes) {
  for (BodySex sex : {BodySex::Male, BodySex::Female}) {
    SCOPED_TRACE(sex == BodySex::Male ? "male" : "female");
    const ScanGeometryFile file = tools::scan_body_file(sex, QualityTier::Eco, {});
    const std::vector<fw::Vec3> points = positions(file);
    const auto table = garments::body_surface(sex == BodySex::Female);
    const float scale = sex == BodySex::Male ? 1.0f : FEMALE_HEIGHT_SCALE;
    // Half a quantisation step of the largest extent, and float slack.
    const float tolerance = 0.5f * std::max({file.extent.x, file.extent.y, file.extent.z}) / 65535.0f * 1.8f + 1e-5f;
    std::size_t checked = 0, far = 0;
    for (std::size_t r = 0; r < garments::SURFACE_TORSO_RINGS; r += 2) {
      const std::size_t at = r * garments::SURFACE_RING_STRIDE;
      const float cx = static_cast<float>(table[at]) * MM, cz = static_cast<float>(table[at + 1]) * MM;
      const float y = (0.83f + 0.015f * static_cast<float>(r)) * scale;
      // Eco loops go round in 24 points: every second of the 48 radii.
      for (std::size_t k = 0; k < 48; k += 2) {
        const std::int16_t radius = table[at + 2 + k];
        if (radius <= 0) continue;  // not measured: bridged, not checked
        const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(k) / 48.0f;
        const float d = static_cast<float>(radius) * MM;
        const fw::Vec3 p(cx + d * std::sin(a), y, cz + d * std::cos(a));
        ++checked;
        if (nearest(points, p) > tolerance && far++ < 5)
          ADD_FAILURE() << "ring " << r << " radius " << k << ": no body vertex within " << tolerance << " m";
      }
    }
    EXPECT_GT(checked, 400u);
    EXPECT_EQ(far, 0u);
  }
}

// Below the armpit the cloth of the sleeve and the coat's side lies between
// the hanging arm and the torso: every arm vertex there (inside the arm
// sections' tube, off the torso's surface) lies the armpit gap outside the
// torso's rings, at every tier.
TEST(ScanBody, the_hanging_arm_lies_the_armpit_gap_clear_of_the_torso_below_the_armpit) {
  for (BodySex sex : {BodySex::Male, BodySex::Female}) {
    const garments::FitBody body = garments::fit::fit_body(sex == BodySex::Female ? 1 : 0);
    const float scale = sex == BodySex::Male ? 1.0f : FEMALE_HEIGHT_SCALE;
    for (QualityTier tier : {QualityTier::Eco, QualityTier::Balanced, QualityTier::Ultra}) {
      SCOPED_TRACE(std::string(sex_word(sex)) + " " + tier_name(tier));
      const ScanGeometryFile file = tools::scan_body_file(sex, tier, {});
      std::size_t arm = 0, into = 0;
      for (const fw::Vec3& p : positions(file)) {
        const float h = p.y / scale;
        if (h < 1.0f || h > 1.26f) continue;
        const garments::fit::ArmOffset o = garments::fit::arm_offset(body, p, p.x < 0.0f ? -1.0f : 1.0f, 0.64f);
        const garments::fit::TorsoSurfaceAt t = garments::fit::torso_surface_at(body, p, h);
        if (o.distance > o.radius + 0.002f || !t.in_rings || std::abs(t.distance - t.radius) < 0.0015f) continue;
        ++arm;
        const float clear = t.distance - t.radius;
        if (clear < garments::fit::armpit_gap(h) - 0.002f && into++ < 5)
          ADD_FAILURE() << "arm vertex " << p.x << ", " << p.y << ", " << p.z << " only " << clear << " m outside the torso";
      }
      EXPECT_GT(arm, 20u);
      EXPECT_EQ(into, 0u);
    }
  }
}

// The arm's shoulder end stands half out of the torso: no edge of the body
// above the hips, away from the middle, is open.
TEST(ScanBody, the_arm_is_closed_at_the_shoulder) {
  for (BodySex sex : {BodySex::Male, BodySex::Female}) {
    SCOPED_TRACE(sex_word(sex));
    const ScanGeometryFile file = tools::scan_body_file(sex, QualityTier::Balanced, {});
    const std::vector<fw::Vec3> points = positions(file);
    // The texture seams repeat a vertex: edges join positions, not indices.
    std::map<std::array<std::uint16_t, 3>, std::uint32_t> first_at;
    std::vector<std::uint32_t> welded(points.size());
    for (std::size_t v = 0; v < points.size(); ++v) {
      const ScanVertexRecord& r = file.vertices[v];
      welded[v] = first_at.try_emplace({r.x, r.y, r.z}, static_cast<std::uint32_t>(v)).first->second;
    }
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
    for (std::size_t t = 0; t + 2 < file.indices.size(); t += 3)
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t a = welded[file.indices[t + k]], b = welded[file.indices[t + (k + 1) % 3]];
        if (a != b) ++edges[{std::min(a, b), std::max(a, b)}];
      }
    std::size_t open = 0;
    for (const auto& [edge, count] : edges) {
      const fw::Vec3 p = points[edge.first];
      if (count == 1 && p.y > 1.0f && std::abs(p.x) > 0.18f && open++ < 5)
        ADD_FAILURE() << "open edge at " << p.x << ", " << p.y << ", " << p.z;
    }
    EXPECT_EQ(open, 0u);
  }
}

TEST(ScanBody, the_feet_reach_the_foot_fields_top_row_by_row) {
  for (BodySex sex : {BodySex::Male, BodySex::Female}) {
    SCOPED_TRACE(sex == BodySex::Male ? "male" : "female");
    const ScanGeometryFile file = tools::scan_body_file(sex, QualityTier::Power, {});
    const std::vector<fw::Vec3> points = positions(file);
    const auto table = garments::body_surface(sex == BodySex::Female);
    const float step = file.extent.y / 65535.0f;
    std::size_t rows = 0;
    for (const bool positive : {false, true}) {
      const std::size_t start = positive ? garments::SURFACE_FOOT_POS_START : garments::SURFACE_FOOT_NEG_START;
      for (std::size_t j = 0; j < 41; ++j) {
        float top = 0.0f;
        for (std::size_t i = 0; i < 51; ++i) top = std::max(top, static_cast<float>(table[start + j * 51 + i]) * MM);
        // Rows whose top comes near the leg's lowest ring (0.0705 m for
        // either sex) are left out: the leg's vertices would mix in.
        if (top <= 0.0f || top > 0.068f) continue;
        const float z = 0.015f + 0.005f * static_cast<float>(j);
        // The highest body point of this row's section on this side, below
        // the leg.
        float high = 0.0f;
        for (const fw::Vec3& p : points)
          if (std::abs(p.z - z) < 2.0f * file.extent.z / 65535.0f && (p.x > 0.0f) == positive && p.y < 0.0705f)
            high = std::max(high, p.y);
        ++rows;
        // The section's top follows the field sampled at its columns: never
        // above the row's top and within 4 mm of it.
        EXPECT_LE(high, top + 2.0f * step) << "row " << j;
        EXPECT_GE(high, top - 0.004f) << "row " << j;
      }
    }
    EXPECT_GT(rows, 30u);
  }
}

}  // namespace
}  // namespace kelvo::digitaltwin::scan_character
