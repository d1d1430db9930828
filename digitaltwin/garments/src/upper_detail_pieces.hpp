#pragma once
// The detail pass of tops and coats split into its groups. The pass decides
// the values every group shares once (the front opening, colours, the neck
// word) and hands them to the groups in a fixed order; each group only
// appends parts to the builder.

#include <string_view>

#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"
#include "kelvo/digitaltwin/garments/upper_surfaces.hpp"
#include "surface_math.hpp"

namespace kelvo::garments::apparel::detail {

// Shrug tie, zip pull, toggles and the buttons of double-breasted rows.
inline constexpr fw::Vec3 HARDWARE_BROWN{0.35f, 0.28f, 0.19f};

// The front fastening's layout, decided once per row: the fastening line,
// the strip, the button count and columns.
struct FrontFastening {
  // The row has "zip", "buttons", "double" or "toggles".
  bool applies = false;
  bool zip = false;
  // Fraction of the front from the neck down the line covers.
  float length = 1.0f;
  // A half placket at fixed heights (polo, "halfplacket").
  bool half = false;
  std::uint32_t count = 0;
  // "double": buttons in the columns -0.054 and +0.054 of a turn.
  bool double_columns = false;
  bool slanted = false;
  bool hidden = false;

  static FrontFastening of(const GarmentSpec& spec, std::string_view neck) noexcept;
  // Zip rows get no buttons.
  std::uint32_t count_buttons() const noexcept { return zip ? 0 : count; }
  // 0 when no strip is built.
  float strip_width(bool open_front) const noexcept;
  // (turn, height) of the line at x from its bottom (0) to its top (1).
  fw::Vec2 line(float x) const noexcept;
  std::size_t vertex_count(const GarmentSpec& spec, const MeshDetail& detail, bool open_front) const noexcept;
};

// The words of the raised line set, each a whole-word test: they combine
// into one set of lines.
struct LineSet {
  bool pleat = false, embroidery = false, twist = false, slit = false, vent = false;

  static LineSet of(const GarmentSpec& spec) noexcept;
  bool any() const noexcept { return pleat || embroidery || twist || slit || vent; }
  std::uint32_t count() const noexcept { return pleat ? 5 : 2; }
};

// Which groups a row builds, decided once from its words, neck word, hem
// number and tier. The pass and the builder's list sizing read the same
// record, so the sizing cannot drift from what is built.
struct DetailGroups {
  // Shrug, unfastened, or a hem at 0.74 or below on a coat or a row that
  // buttons, zips or is slit. A hem that is not a number opens nothing.
  bool open_front = false;
  bool shrug = false, yoke = false, boxpleat = false, cable = false, binding = false;
  bool lapel = false, stand = false, collar = false, hood = false;
  FrontFastening fastening;
  bool storm_flap = false, back_shield = false, belt = false, pockets = false;
  // "pockets": two; else "pocket": one.
  std::uint32_t pocket_count = 0;
  bool drawstrings = false;
  // Built when lines.any() and the tier is smooth.
  LineSet lines;
  bool feature_lines = false;
  bool hem_stitching = false;

  static DetailGroups of(const GarmentSpec& spec, const MeshDetail& detail, std::string_view neck,
                         float hem_height) noexcept;
};

struct DetailPass {
  GarmentMeshBuilder& builder;
  const FitBody& body;
  const MeshDetail& detail;
  const GarmentSpec& spec;
  const TopOrCoatParams& params;
  const patterns::TorsoSampleContext& torso;
  const patterns::NecklineContext& neckline;
  DetailGroups groups;
  bool double_tailored = false;
  fw::Vec3 colour{};
  fw::Vec3 accent{};
  // 0.62 of the garment colour.
  fw::Vec3 stitch{};
  std::string_view neck;

  bool has(std::string_view word) const noexcept { return spec.has_feature(word); }
  patterns::SurfaceSample sample(float u, float v) const { return patterns::torso_sample(torso, u, v); }
};

DetailPass make_detail_pass(GarmentMeshBuilder& builder, const FitBody& body, const MeshDetail& detail,
                            const GarmentSpec& spec, const TopOrCoatParams& params,
                            const patterns::TorsoSampleContext& torso, const patterns::NecklineContext& neckline);

// Grid indices as fractions' numerators.
inline float to_float(std::uint32_t n) noexcept { return static_cast<float>(n); }

// Moves p outward by d at turn fraction u.
inline fw::Vec3 radial_offset(fw::Vec3 p, float d, float u) noexcept {
  const float a = garments::detail::TWO_PI * u;
  return {p.x + d * std::sin(a), p.y, p.z + d * std::cos(a)};
}

// Groups 1 to 4: they lie on the body and do not exclude each other.
void add_shrug_tie(DetailPass& pass);
void add_back_yoke(DetailPass& pass);
void add_box_pleats(DetailPass& pass);
void add_cable_ribs(DetailPass& pass);
// Group 5: the binding of plain neck openings.
bool neckline_binding_applies(const GarmentSpec& spec, std::string_view neck) noexcept;
void add_neckline_binding(DetailPass& pass);

// Groups 6 to 9, selected by the neck word: lapels, the collar stand (with
// the lapel collar on lapel necks), the shirt collar leaves, the hood.
void add_lapels(DetailPass& pass);
void add_collar_stand(DetailPass& pass);
void add_collar_leaves(DetailPass& pass);
void add_folded_hood(DetailPass& pass);
// Group 10: placket strip, then zip pull and teeth, or buttons and toggles.
void add_front_fastening(DetailPass& pass);
// Groups 11 to 13.
void add_storm_flap(DetailPass& pass);
void add_back_shield(DetailPass& pass);
void add_belt(DetailPass& pass);
void add_pockets(DetailPass& pass);
// Height fraction of belt row t (0 lower edge, 1 upper) for a hem number.
float belt_height(float hem, float t) noexcept;
// Groups 14 to 16.
void add_drawstring_cords(DetailPass& pass);
void add_feature_lines(DetailPass& pass);
void add_hem_stitching(DetailPass& pass);

// Where a collar stand at turn e ends up at ring fraction d: the neckline
// point raised by the band's rise and leaned towards the neck axis.
fw::Vec3 neck_band_point(const NeckBandSpan& band, float e, float d);

}  // namespace kelvo::garments::apparel::detail
