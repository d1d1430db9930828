/*
 * Builds a fixed six-piece outfit from simple parametric surfaces, each garment in its own mesh
 * builder. The specs come first, then the outfit context derived from them, because the torso
 * layers, trouser fit and backpack position depend on what the other garments measure. The helpers
 * sample the body's sections, push the points clear of the body and record welds and seams as they
 * go. A last loop applies those records once the garments are complete.
 */
#include "kelvo/digitaltwin/garments/foundation_preview.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/garment_data.hpp"
#include "kelvo/digitaltwin/garments/layering.hpp"
#include "kelvo/digitaltwin/garments/surface_colour.hpp"
#include "kelvo/digitaltwin/garments/trouser_leg_fit.hpp"

namespace kelvo::garments {

namespace {

constexpr float TWO_PI = 6.2831855f;

// Converts the row's 8-bit sRGB base colour to linear light, so that later multiplications such as
// the 0.65 accent act on linear values. Bytes 0 to 10 take the straight-line branch; 128 becomes
// about 0.216.
fw::Vec3 srgb_row_colour(std::uint32_t row) {
  const auto c = garment_data_row(row).base_color();
  const auto lin = [](std::uint8_t v) {
    const float s = static_cast<float>(v) / 255.0f;
    return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
  };
  return {lin(c[0]), lin(c[1]), lin(c[2])};
}

GarmentSpec preview_spec(std::uint8_t slot, std::uint8_t kind, const char* id, const char* features,
                         const GarmentNumbers& numbers) {
  GarmentSpec s;
  s.identifier = id;
  s.slot = slot;
  s.kind = kind;
  s.numbers = numbers;
  s.features = features;
  // Picks the second row of the slot's block. It has to be set before the colour, which is read
  // from that row.
  s.row_index = static_cast<std::uint16_t>(slot * ROWS_PER_SLOT + 1);
  s.color = srgb_row_colour(s.row_index);
  s.accent = s.color * 0.65f;
  return s;
}

// Closed torso shell from the hem up to 1.40 m, offset by `layer`.
GarmentPart torso_shell(GarmentMeshBuilder& b, const FitBody& body, const MeshDetail& d, const GarmentSpec& spec,
                        const GarmentSpec& trousers, float hem, float layer) {
  // Columns turn around the body and rows climb from the hem, so u is the turn and v the height.
  const std::uint32_t seg = d.segments, bands = d.rings;
  const GarmentPart part = b.add_grid_patch(seg, bands, true, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t c) {
    const float u = static_cast<float>(c) / static_cast<float>(seg);
    const float v = static_cast<float>(r) / static_cast<float>(bands);
    const float h = hem + (1.40f - hem) * v;
    BodyOutline o = fit::body_outline_at(body, h);
    o = patterns::clear_trouser_waist(o, body, trousers, h, layer);
    // Angle 0 points to the front, because the cosine drives z. The first and last columns
    // therefore meet at the front middle.
    const float a = TWO_PI * u;
    const float s = std::sin(a), co = std::cos(a);
    // The outline's depth is not centred on z = 0, so the ellipse gets its own centre: back -0.073
    // and front 0.139 give centre 0.033 and half depth 0.106.
    const float zc = (o.back_z + o.front_z) * 0.5f, hz = (o.front_z - o.back_z) * 0.5f;
    fw::Vec3 p{s * (o.half_width + layer), h, zc + co * (hz + layer)};
    // The clearance steps work on the finished point, after the layer offset, and each takes the
    // result of the one before.
    p = fit::clear_torso(body, p, h, a, 1.0f);
    p = fit::clear_back(body, p, 0.01f);
    // Sway falls from 0.08 at the hem to 0.02 at the top, so the free lower edge moves more.
    return GarmentVertex{.position = p,
                         .color = patterns::surface_colour(spec, u, v, d.smooth),
                         .sway = 0.02f + 0.06f * (1.0f - v),
                         .uv = {u * 4.0f, (1.0f - v) * 3.5f}};
  });
  // The closing column is a seam: both copies share one normal.
  for (std::uint32_t r = 0; r <= bands; ++r) {
    // Each ring holds seg + 1 vertices, the last repeating the first. With 8 segments, ring 2
    // pairs vertices 18 and 26 of the part.
    const auto first = static_cast<std::uint32_t>(part.first_vertex) + r * (seg + 1);
    b.seams.push_back({first, first + seg});
  }
  return part;
}

void sleeves(GarmentMeshBuilder& b, const FitBody& body, const MeshDetail& d, const GarmentSpec& spec, float ease) {
  // Sleeves use half the torso's columns but at least 8, so 12 segments still give 8 and not 6.
  const std::uint32_t seg = std::max(d.segments / 2, 8u), bands = d.rings;
  for (float side : {-1.0f, 1.0f}) {
    b.add_grid_patch(seg, bands, true, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t c) {
      const float u = static_cast<float>(c) / static_cast<float>(seg);
      const float v = static_cast<float>(r) / static_cast<float>(bands);
      // Rings run from the cuff (v = 0) up to the shoulder.
      const ArmSection s = fit::arm_section_at(body, 0.9f * (1.0f - v), side);
      // Same turning sense on both arms keeps the grid rule's normals outward.
      const float a = TWO_PI * u;
      // Each ring lies flat at the section's centre height although the arm slants, so one height
      // serves the whole ring, here and in the clearance call.
      fw::Vec3 p{s.centre_x + std::sin(a) * (s.radius_a + ease), s.centre_y, s.centre_z + std::cos(a) * (s.radius_b + ease)};
      p = fit::clear_arm(body, p, s.centre_y, 1.0f);
      return GarmentVertex{.position = p,
                           .color = patterns::surface_colour(spec, u, v, d.smooth),
                           .sway = 0.01f,
                           .sway_aux = 1.0f,
                           .uv = {u * 2.0f, (1.0f - v) * 3.0f}};
    });
  }
}

void hem_details(GarmentMeshBuilder& b, const MeshDetail& d, const BodyOutline& o, float hem, float layer,
                 fw::Vec3 colour) {
  const auto hem_curve = [&](float q) {
    // Covers the turn from 0.05 to 0.95, which leaves a gap of 36 degrees centred on the front
    // middle, where the buttons sit.
    const float a = TWO_PI * (0.05f + 0.9f * q);
    // The extra 2 mm holds the trim just outside the shell's layer, so the two surfaces do not
    // coincide.
    return fw::Vec3{std::sin(a) * (o.half_width + layer + 0.002f), hem + 0.012f,
                    (o.back_z + o.front_z) * 0.5f + std::cos(a) * ((o.front_z - o.back_z) * 0.5f + layer + 0.002f)};
  };
  std::vector<float> rows(d.rings + 1);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<float>(i) / static_cast<float>(d.rings);
  // The ribbon has to be the first thing added here: the coat's welds find it by counting from the
  // vertex count taken just before this call.
  b.add_ribbon(hem_curve, rows, 0.01f, colour * 0.8f, 1.0f, 0.05f);
  if (d.finest)
    for (std::uint32_t k = 0; k < 36; ++k) b.add_stitch_dash(hem_curve, k, 36, 0.0015f, colour * 0.6f, 1.0f, 0.05f);
  const std::uint32_t button_segments = d.smooth ? 12 : 6;
  // Five buttons, 7 cm apart, from 8 cm to 36 cm above the hem.
  for (int i = 0; i < 5; ++i)
    b.add_ellipsoid({0.0f, hem + 0.08f + 0.07f * static_cast<float>(i), o.front_z + layer + 0.006f},
                    {0.007f, 0.007f, 0.003f}, colour * 0.5f, button_segments, 0.02f);
}

void trouser_legs(GarmentMeshBuilder& b, const FitBody& body, const MeshDetail& d, const GarmentSpec& trs,
                  const TrousersParams& params) {
  const std::uint32_t seg = d.segments, bands = d.rings;
  for (float side : {-1.0f, 1.0f}) {
    const GarmentPart part = b.add_grid_patch(seg, bands, true, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t c) {
      const float u = static_cast<float>(c) / static_cast<float>(seg);
      const float v = static_cast<float>(r) / static_cast<float>(bands);
      // h is the height used for the section and both clearance calls; the vertex height itself
      // comes from the section's centre_y.
      const float h = params.hem_height_m + (0.80f - params.hem_height_m) * v;
      const TrouserLegSection s = apparel::trouser_leg_section(body, trs, params, h, side);
      const float a = TWO_PI * u;
      fw::Vec3 p{s.centre_x + std::sin(a) * s.radius_x, s.centre_y, s.centre_z + std::cos(a) * s.radius_z};
      p = fit::clear_leg(body, p, h, side);
      // Takes the point already cleared of the leg, so the boot shaft is tested against the final
      // leg surface.
      p = fit::clear_boot_shaft(body, p, h, side, params.outfit.boot_top, false);
      return GarmentVertex{.position = p,
                           .color = patterns::surface_colour(trs, u, v, d.smooth),
                           .sway = 0.015f * (1.0f - v),
                           .uv = {u * 3.0f, (1.0f - v) * 5.0f}};
    });
    for (std::uint32_t r = 0; r <= bands; ++r) {
      const auto first = static_cast<std::uint32_t>(part.first_vertex) + r * (seg + 1);
      b.seams.push_back({first, first + seg});
    }
  }
  // Drawstring cords hanging from the waist.
  for (float side : {-1.0f, 1.0f}) {
    // Each cord starts 3 cm to its side at height 1.0, drops 12 cm and drifts 1 cm forward.
    const auto line = [side](float t) { return fw::Vec3{side * 0.03f, 1.0f - 0.12f * t, 0.14f + 0.01f * t}; };
    b.add_cord_tube(line, 8, 6, 0.003f, [&](std::uint32_t, std::uint32_t j) {
      return CordVertexStyle{.color = trs.accent, .sway = 0.2f, .uv = {static_cast<float>(j) / 6.0f, 0.0f}};
    });
  }
  // The cords' tips follow the first ring's sway.
  const std::uint32_t n = b.vertex_count();
  b.welds.push_back({n - 1, n - 7});
  b.welds.push_back({n - 2, n - 1});
}

void shoes(GarmentMeshBuilder& b, const FitBody& body, const MeshDetail& d, const GarmentSpec& spec) {
  const std::uint32_t seg = d.segments, bands = std::max(d.rings / 2, 3u);
  // Close to the lowest leg centres in the body tables, 0.129 and 0.182, so each shoe sits under
  // its ankle.
  const float foot_x = body.is_female() ? 0.126f : 0.179f;
  for (float side : {-1.0f, 1.0f}) {
    b.add_grid_patch(seg, bands, true, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t c) {
      const float u = static_cast<float>(c) / static_cast<float>(seg);
      const float v = static_cast<float>(r) / static_cast<float>(bands);
      const float a = TWO_PI * u;
      // Stops at 1.5 radians, just short of a quarter turn, so the top ring shrinks to about 7
      // percent of the sole's size without collapsing into a point.
      const float lat = 1.5f * v;
      fw::Vec3 p{side * foot_x + std::sin(a) * 0.05f * std::cos(lat), 0.01f + 0.08f * std::sin(lat),
                 0.02f + std::cos(a) * 0.14f * std::cos(lat)};
      p = fit::clear_foot(body.female, p);
      return GarmentVertex{.position = p, .color = patterns::surface_colour(spec, u, v, d.smooth), .uv = {u, v}};
    });
  }
}

}  // namespace

// Returns the garments in the order top, coat, trousers, shoes, hat, backpack.
std::vector<PreviewGarment> build_foundation_outfit(const FitBody& body, const MeshDetail& d) {
  const GarmentSpec top = preview_spec(0, 0, "TOP-02", "stripe", UpperNumbers{0.92f, 1.05f, 0.8f});
  const GarmentSpec coat = preview_spec(1, 0, "COA-02", "quilt+panel", UpperNumbers{0.72f, 1.15f, 1.0f});
  const GarmentSpec trs = preview_spec(2, 1, "TRS-02", "cargo", TrousersNumbers{1.0f, 0.06f, 1.2f, 1.15f});
  const GarmentSpec shoe = preview_spec(3, 2, "SHO-02", "", ShoeNumbers{0.03f, 0.16f, 1.0f});
  const GarmentSpec hat = preview_spec(4, 3, "HAT-02", "", HatNumbers{0.1f, 0.1f, 1.0f});
  const GarmentSpec pack = preview_spec(5, 4, "BPK-02", "", BackpackNumbers{0.4f, 0.3f, 0.15f});
  OutfitContext outfit;
  outfit.trousers = trs.row_index;
  outfit.top = std::array<float, 3>{top.upper().hem_height, top.upper().ease, top.upper().sleeve_length};
  // An ease of 1.05 gives 0.05 * 0.145 + 0.032 = 0.03925.
  outfit.top_layer = (top.upper().ease - 1.0f) * 0.145f + 0.032f;
  // Stacks on the top's layer, so it must follow it. A coat ease of 1.15 adds 0.02175 for 0.061 in
  // total; an ease below 1 would put the coat inside the top.
  outfit.coat_layer = (coat.upper().ease - 1.0f) * 0.145f + outfit.top_layer;
  outfit.boot_top = shoe.shoes().collar_height + 0.026f;
  // The collar is capped before the margin is added, so this never exceeds 0.141, while boot_top
  // follows the full collar height.
  outfit.shoe_collar = std::min(shoe.shoes().collar_height, 0.126f) + 0.015f;

  std::vector<PreviewGarment> out;
  out.reserve(6);
  {
    // Each garment has its own builder, so the vertex indices in its welds and seams refer to that
    // garment alone.
    GarmentMeshBuilder b;
    torso_shell(b, body, d, top, trs, top.upper().hem_height, outfit.top_layer);
    sleeves(b, body, d, top, 0.012f);
    hem_details(b, d, fit::body_outline_at(body, top.upper().hem_height), top.upper().hem_height, outfit.top_layer, top.color);
    out.push_back({"top", std::move(b)});
  }
  {
    GarmentMeshBuilder b;
    const GarmentPart shell = torso_shell(b, body, d, coat, trs, coat.upper().hem_height, outfit.coat_layer);
    sleeves(b, body, d, coat, 0.03f);
    // Read before hem_details adds anything, so it is the index of the hem ribbon's first vertex.
    // In the welds below the target comes first, and the modulo keeps the source inside the
    // shell's lowest ring when there are more rings than columns.
    const std::uint32_t facing_start = b.vertex_count();
    hem_details(b, d, fit::body_outline_at(body, coat.upper().hem_height), coat.upper().hem_height, outfit.coat_layer, coat.color);
    // The hem ribbon sways with the shell's lowest ring.
    for (std::uint32_t i = 0; i <= d.rings; ++i)
      b.welds.push_back({facing_start + 2 * i, static_cast<std::uint32_t>(shell.first_vertex) + i % (d.segments + 1)});
    b.open_front = true;
    // A hem at 0.74 or lower counts as long: 0.72 sets the flag, 0.75 does not.
    b.long_open_front = coat.upper().hem_height <= 0.74f;
    out.push_back({"coat", std::move(b)});
  }
  {
    GarmentMeshBuilder b;
    // Needs the outfit context filled in above, including the boot top that the legs are cleared
    // against.
    trouser_legs(b, body, d, trs, trousers_params(trs, outfit));
    out.push_back({"trousers", std::move(b)});
  }
  {
    GarmentMeshBuilder b;
    shoes(b, body, d, shoe);
    out.push_back({"shoes", std::move(b)});
  }
  {
    GarmentMeshBuilder b;
    const fw::Vec3 head = body.head_pivot;
    b.add_ellipsoid(head + fw::Vec3{0.0f, 0.06f, 0.0f}, {0.098f, 0.07f, 0.11f}, hat.color, d.segments, 0.0f);
    std::vector<float> rows(d.segments + 1);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<float>(i) / static_cast<float>(d.segments);
    // Unlike the hem trim this ribbon makes a full turn. Its radii are 2 mm larger than the
    // crown's, so it stays outside it.
    b.add_ribbon([&](float s) {
      const float a = TWO_PI * s;
      return head + fw::Vec3{std::sin(a) * 0.1f, 0.02f, std::cos(a) * 0.112f};
    }, rows, 0.02f, hat.accent, 1.0f, 0.0f);
    out.push_back({"hat", std::move(b)});
  }
  {
    GarmentMeshBuilder b;
    const std::uint32_t seg = d.segments, bands = d.rings;
    b.add_grid_patch(seg, bands, true, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t c) {
      const float u = static_cast<float>(c) / static_cast<float>(seg);
      const float v = static_cast<float>(r) / static_cast<float>(bands);
      const float a = TWO_PI * u;
      const float sx = std::sin(a), cz = std::cos(a);
      // The width profile is read at 1 - v, so its position 0 is the pack's top and 1 its bottom.
      const float width = pack.backpack().width * 0.5f * GarmentDataRow::profile_at(garment_data_row(pack.row_index).width_profile(), 1.0f - v);
      // The power 0.6 squares off the ellipse: at 45 degrees 0.707 becomes about 0.812. It is
      // taken of the absolute value, with the sign put back, because a negative base with a
      // fractional exponent gives NaN.
      const float px = std::copysign(std::pow(std::abs(sx), 0.6f), sx) * width;
      const float pz = std::copysign(std::pow(std::abs(cz), 0.6f), cz) * pack.backpack().depth * 0.5f;
      // The coat's layer is subtracted so that a thicker coat moves the pack further back.
      return GarmentVertex{.position = {px, 1.0f + pack.backpack().height * v, -0.2f - outfit.coat_layer + pz},
                           .color = patterns::surface_colour(pack, u, v, d.smooth),
                           .uv = {u * 2.0f, v * 2.0f}};
    });
    for (float side : {-1.0f, 1.0f}) {
      const auto strap = [side](float t) {
        // Half a turn carries the strap from z -0.12 at height 1.15, over a peak of 1.40, to z
        // 0.12 at height 1.15 again.
        const float a = 3.14159265f * t;
        return fw::Vec3{side * 0.1f, 1.15f + 0.25f * std::sin(a), -0.12f + 0.24f * (0.5f - 0.5f * std::cos(a))};
      };
      b.add_cord_tube(strap, d.rings, 8, 0.012f, [&](std::uint32_t, std::uint32_t) { return CordVertexStyle{.color = pack.accent}; });
    }
    out.push_back({"backpack", std::move(b)});
  }
  // Runs after all the garments are built, since both passes need the complete weld and seam
  // lists; welds go before seam normals.
  for (PreviewGarment& g : out) {
    apparel::apply_welds(g.builder);
    apparel::apply_seam_normals(g.builder);
  }
  return out;
}

}  // namespace kelvo::garments
