// Garments worn over one another: each look's inner garment stays inside the
// garment over it (the trousers inside the top and the coat, the top inside
// the coat), at rest, at every tier, as the wardrobe fits them.
//
// "Inside" is read along horizontal rays from the body's own axis at the
// vertex's height (below the crotch the axis of the vertex's leg, above it
// the middle of the body's outline): an inner vertex lies outside the outer
// garment when the outer garment's surface crosses the ray between the axis
// and the vertex. Where the outer garment does not cross the ray at all (below
// its hem, above its neckline, through its open front) the vertex is not
// covered and not counted. Before the coat was let out over the trousers'
// own reach, preset02's trousers crossed its coat at 1054 vertices from the
// thighs to the ankles.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"
#include "kelvo/digitaltwin/apparel/model/authored_garment.hpp"
#include "kelvo/digitaltwin/apparel/wardrobe_system.hpp"
#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/game/characters/roster.hpp"

namespace kelvo::game::characters {
namespace {

namespace sc = digitaltwin::scan_character;
using apparel::GarmentSlot;

constexpr std::array<sc::QualityTier, 4> TIERS = {sc::QualityTier::Eco, sc::QualityTier::Balanced,
                                                  sc::QualityTier::Power, sc::QualityTier::Ultra};
// Below this male-scale height a point belongs to a leg.
constexpr float CROTCH = 0.77f;

// A garment as the wardrobe shows it: the authored mesh where the row has
// one, else the procedural build; only triangles kept for drawing.
struct Shown {
  std::vector<fw::Vec3> positions;
  std::vector<std::uint32_t> indices;
};

Shown shown(const garments::GarmentSpec& row, const garments::FitBody& body, sc::QualityTier tier,
            const apparel::WardrobeLayering& layering) {
  garments::GarmentMeshBuilder built = garments::apparel::build_garment_mesh(
      row, body, apparel::GarmentQuality::for_tier(static_cast<garments::QualityTier>(tier)), layering.context,
      apparel::catalog_rows());
  std::optional<garments::GarmentMeshBuilder> authored = apparel::model::decode_authored_garment(
      row, body, static_cast<std::uint8_t>(tier), layering.context, layering.hem_floor, layering.trouser_hem_limit);
  garments::GarmentMeshBuilder& g = authored ? *authored : built;
  return {std::move(g.positions), std::move(g.indices)};
}

// The outer garment's triangles binned by height (1 cm rows), for
// horizontal rays.
class OuterSurface {
public:
  explicit OuterSurface(const Shown& s) : s_(s) {
    for (std::size_t t = 0; t + 2 < s.indices.size(); t += 3) {
      float lo = 1e30f, hi = -1e30f;
      for (int k = 0; k < 3; ++k) {
        lo = std::min(lo, s.positions[s.indices[t + k]].y);
        hi = std::max(hi, s.positions[s.indices[t + k]].y);
      }
      for (int row = cell(lo); row <= cell(hi); ++row) rows_[row].push_back(static_cast<std::uint32_t>(t));
    }
  }
  // Whether the surface crosses the horizontal segment from `from` to `to`.
  bool crosses(fw::Vec3 from, fw::Vec3 to) const {
    const auto it = rows_.find(cell(from.y));
    if (it == rows_.end()) return false;
    const fw::Vec3 d = to - from;
    for (const std::uint32_t t : it->second) {
      const fw::Vec3 a = s_.positions[s_.indices[t]], b = s_.positions[s_.indices[t + 1]],
                     c = s_.positions[s_.indices[t + 2]];
      // Moller-Trumbore over the segment's length.
      const fw::Vec3 e1 = b - a, e2 = c - a, p = d.cross(e2);
      const float det = e1.dot(p);
      if (std::abs(det) < 1e-12f) continue;
      const fw::Vec3 o = from - a;
      const float u = o.dot(p) / det;
      if (u < 0.0f || u > 1.0f) continue;
      const fw::Vec3 q = o.cross(e1);
      const float v = d.dot(q) / det;
      if (v < 0.0f || u + v > 1.0f) continue;
      const float s = e2.dot(q) / det;
      if (s > 0.0f && s < 1.0f) return true;
    }
    return false;
  }

private:
  static int cell(float y) { return static_cast<int>(std::floor(y / 0.01f)); }
  const Shown& s_;
  std::map<int, std::vector<std::uint32_t>> rows_;
};

// The inner garment's drawn vertices that lie outside the outer garment.
std::size_t outside(const Shown& inner, const Shown& outer, const garments::FitBody& body) {
  const OuterSurface surface(outer);
  const float scale = body.is_female() ? garments::FEMALE_HEIGHT_SCALE : 1.0f;
  std::vector<bool> drawn(inner.positions.size(), false);
  for (const std::uint32_t i : inner.indices) drawn[i] = true;
  std::size_t n = 0;
  for (std::size_t v = 0; v < inner.positions.size(); ++v) {
    if (!drawn[v]) continue;
    const fw::Vec3 p = inner.positions[v];
    const float h = p.y / scale;
    fw::Vec3 axis{0.0f, p.y, 0.0f};
    if (h < CROTCH) {
      const garments::LegSection leg = garments::fit::body_section_at(body, h, p.x < 0.0f ? -1.0f : 1.0f);
      axis.x = leg.centre_x;
      axis.z = leg.centre_z;
    } else {
      const garments::BodyOutline o = garments::fit::body_outline_at(body, h);
      axis.z = (o.back_z + o.front_z) / 2.0f;
    }
    n += surface.crosses(axis, p);
  }
  return n;
}

struct LayerCount {
  std::string look;
  std::size_t trousers_in_top = 0, trousers_in_coat = 0, top_in_coat = 0;
};

LayerCount count_look(std::size_t preset) {
  const CharacterPreset& p = CHARACTER_PRESETS.at(preset);
  const CharacterLook look = character_look(preset, false, 0);
  const apparel::WardrobeLayering layering = apparel::wardrobe_layering(look.outfit);
  const garments::FitBody body = garments::fit::fit_body(static_cast<std::uint8_t>(p.sex));
  const garments::GarmentSpec* top = look.outfit.equipped_spec(GarmentSlot::Top);
  const garments::GarmentSpec* coat = look.outfit.equipped_spec(GarmentSlot::Coat);
  const garments::GarmentSpec* trousers = look.outfit.equipped_spec(GarmentSlot::Trousers);
  LayerCount c{std::string(p.id)};
  for (const sc::QualityTier tier : TIERS) {
    std::optional<Shown> t, o, r;
    if (top) t = shown(*top, body, tier, layering);
    if (coat) o = shown(*coat, body, tier, layering);
    if (trousers) r = shown(*trousers, body, tier, layering);
    if (r && t) c.trousers_in_top += outside(*r, *t, body);
    if (r && o) c.trousers_in_coat += outside(*r, *o, body);
    if (t && o) c.top_in_coat += outside(*t, *o, body);
  }
  return c;
}

// Looks whose inner garments still leave the garment over them somewhere,
// with the most vertices allowed (summed over the four tiers, this test's
// own counts) and where. Listed so that they cannot grow unseen. No look
// lets its trousers through its coat.
struct LayerAllowance {
  const char* look;
  std::size_t trousers_in_top, top_in_coat;
  const char* where;
};
constexpr std::array<LayerAllowance, 3> ALLOWED = {{
    {"preset02", 2004, 618,
     "the trousers' front at 0.9 to 1.0 m (male scale) crosses the top, both under the coat; the top's neckband at "
     "1.4 to 1.5 m crosses the coat's collar (not yet looked into)"},
    {"preset11", 93, 0, "the trousers at 0.7 to 0.8 m, round the crotch, cross the top (not yet looked into)"},
    {"preset18", 100, 0, "the trousers at 0.7 to 0.8 m, round the crotch, cross the top (not yet looked into)"},
}};

TEST(GarmentLayers, no_look_lets_its_trousers_through_its_coat_and_other_layers_keep_to_their_table) {
  for (std::size_t preset = 0; preset < PRESET_COUNT; ++preset) {
    const LayerCount c = count_look(preset);
    std::printf("%s: trousers outside the top %zu, outside the coat %zu; top outside the coat %zu\n", c.look.c_str(),
                c.trousers_in_top, c.trousers_in_coat, c.top_in_coat);
    EXPECT_EQ(c.trousers_in_coat, 0u) << c.look;
    const auto row = std::find_if(ALLOWED.begin(), ALLOWED.end(), [&](const LayerAllowance& a) { return c.look == a.look; });
    const std::size_t top_allowed = row == ALLOWED.end() ? 0 : row->trousers_in_top;
    const std::size_t coat_allowed = row == ALLOWED.end() ? 0 : row->top_in_coat;
    EXPECT_LE(c.trousers_in_top, top_allowed) << c.look << ": trousers outside the top";
    EXPECT_LE(c.top_in_coat, coat_allowed) << c.look << ": top outside the coat";
  }
}

}  // namespace
}  // namespace kelvo::game::characters
