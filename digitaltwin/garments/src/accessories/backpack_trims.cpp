// The trims laid over the pack after its carrying parts: the zip with its
// pullers and teeth, row 01's front ribbon and loop, the drawstring, the
// cord lacing, and the piping seams.

#include <cmath>
#include <vector>

#include "../surface_math.hpp"
#include "backpack_pieces.hpp"
#include "kelvo/digitaltwin/garments/accessory_rules.hpp"

namespace kelvo::garments::accessories {

using garments::detail::frac;
using garments::detail::PI;
using garments::detail::TWO_PI;

namespace {

// The sample moved outward from the outer face (towards -z) by out.
fw::Vec3 off_face(const BackpackFrame& fr, float a, float v, float out) {
  return fr.sample(a, v) - fw::Vec3{0.0f, 0.0f, out};
}

}  // namespace

std::vector<float> zip_puller_stations(std::string_view number) {
  // Row 01's two pullers meet in the middle of its zip.
  return number == "01" ? std::vector<float>{0.47f, 0.52f} : std::vector<float>{0.78f};
}

void build_zip(GarmentMeshBuilder& builder, const BackpackFrame& fr) {
  if (!fr.spec->has_feature("zip") && fr.number != "14") return;
  const auto zip = [&](float t) { return backpack_zip_point(fr.number, *fr.surface, t); };
  accessory_ribbon(builder, zip, fr.detail.segments / 2, 0.005f, fr.spec->accent, 0.1f);
  if (fr.detail.smooth)
    for (const float t : zip_puller_stations(fr.number))
      builder.add_ellipsoid(zip(t), {0.006f, 0.007f, 0.003f}, {0.35f, 0.35f, 0.35f}, 7, 0.1f);
  if (!fr.detail.finest) return;
  constexpr std::uint32_t TEETH = 29;
  for (std::uint32_t k = 0; k < TEETH; ++k) {
    const auto fk = static_cast<float>(k);
    const std::vector<float> stations{fk / 29.0f, (fk + 0.62f) / 29.0f};
    builder.add_ribbon(zip, stations, 0.002f, 0.02f, [](std::uint32_t e, std::uint32_t edge) {
      return GarmentVertex{.color = {0.23f, 0.23f, 0.23f},
                           .sway = 0.09f,
                           .uv = {3.5f * static_cast<float>(edge), 3.5f * (1.0f - static_cast<float>(e))}};
    });
  }
}

void build_front_trims(GarmentMeshBuilder& builder, const BackpackFrame& fr) {
  if (fr.number == "01") {
    accessory_ribbon(builder, [&](float t) { return off_face(fr, 0.52f, 0.27f + 0.43f * t, 0.008f); },
                     fr.detail.rings, 0.006f, fr.spec->accent * 0.69f, 0.08f);
    accessory_tube(
        builder,
        [&](float t) {
          return off_face(fr, 0.52f, 0.27f + 0.43f * (0.88f - 0.13f * t), 0.008f + 0.005f * std::sin(PI * t));
        },
        4, 5, 0.0022f, {0.48f, 0.2f, 0.085f}, 0.08f);
  }
  if (fr.spec->has_feature("draw")) {
    // The first and last stations coincide: the cord closes on itself.
    accessory_tube(
        builder,
        [&](float t) {
          return fr.sample(t, 0.992f) + fw::Vec3{std::sin(TWO_PI * t), 0.0f, std::cos(TWO_PI * t)} * 0.004f;
        },
        fr.detail.segments / 2, 5, 0.0026f, fr.spec->accent, 0.51f);
  }
  const bool shock_cord = row_is(fr.number, {"13", "14"});
  if (!shock_cord && !row_is(fr.number, {"05", "30"})) return;
  for (const float w : {-1.0f, 1.0f}) {
    accessory_tube(
        builder,
        [&](float t) {
          // A zig-zag up the outer face, or the two hanging ends of the
          // draw cord.
          if (shock_cord)
            return off_face(fr, 0.5f + w * (0.1f + 0.075f * std::cos(TWO_PI * frac(6.0f * t))), 0.2f + 0.58f * t,
                            0.012f);
          return off_face(fr, 0.5f + w * (0.025f + 0.03f * t), 0.97f - 0.38f * t, 0.015f);
        },
        8, 5, 0.0025f, fr.spec->accent, 0.37f);
  }
}

void build_piping(GarmentMeshBuilder& builder, const BackpackFrame& fr) {
  if (!fr.detail.smooth || !row_is(fr.number, {"40", "44", "49"})) return;
  for (const float c : {0.33f, 0.67f}) {
    // Both seams start and end at the middle of the outer face and bow out
    // to c at mid height, outlining the front panel.
    accessory_tube(
        builder,
        [&](float t) {
          const float s = std::pow(std::max(std::sin(PI * t), 0.0f), 0.6f);
          return off_face(fr, c * s + 0.5f * (1.0f - s), 0.14f + 0.82f * t, 0.005f);
        },
        14, 5, 0.0021f, fr.spec->accent, 0.06f);
  }
}

}  // namespace kelvo::garments::accessories
