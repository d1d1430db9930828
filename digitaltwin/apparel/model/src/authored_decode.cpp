// Decoding an authored level block and fitting it to the wearer. One pass
// over the vertex records and one over the indices; the lists are sized
// once from the block's counts.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "fw/color/color.hpp"
#include "fw/core/fatal.hpp"
#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"
#include "kelvo/digitaltwin/apparel/model/authored_garment.hpp"
#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/body_clearance_step.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/digitaltwin/garments/generated_body_shape.hpp"
#include "kelvo/digitaltwin/garments/layering.hpp"
#include "kelvo/digitaltwin/garments/trouser_leg_fit.hpp"

namespace kelvo::apparel::model {

namespace fit = garments::fit;
using garments::GarmentSlot;

namespace {

std::uint32_t u32_at(std::span<const std::uint8_t> d, std::size_t at) noexcept {
  return std::uint32_t{d[at]} | std::uint32_t{d[at + 1]} << 8 | std::uint32_t{d[at + 2]} << 16 |
         std::uint32_t{d[at + 3]} << 24;
}
std::uint16_t u16_at(std::span<const std::uint8_t> d, std::size_t at) noexcept {
  return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8);
}
std::int16_t i16_at(std::span<const std::uint8_t> d, std::size_t at) noexcept {
  return static_cast<std::int16_t>(u16_at(d, at));
}
float s8(std::uint8_t b) noexcept { return static_cast<float>(static_cast<std::int8_t>(b)) / 127.0f; }

float clamp01(float v) noexcept { return std::clamp(v, 0.0f, 1.0f); }
float smooth(float e) noexcept { return e * e * (3.0f - 2.0f * e); }

fw::Vec3 unit_or_zero(fw::Vec3 v) noexcept {
  const float r = 1.0f / v.length();
  return std::isfinite(r) && r > 0.0f ? v * r : fw::Vec3{};
}

fw::Vec3 arm_point(const garments::FitBody& body, float t, float side) {
  const garments::ArmSection s = fit::arm_section_at(body, t, side);
  return {s.centre_x, s.centre_y, s.centre_z};
}

// The trousers' waist section at h: the body outline let out for the worn
// trousers as the upper garments' waist clearance makes it.
garments::BodyOutline trousers_waist(const garments::FitBody& body, const garments::GarmentSpec& trousers, float h) {
  return garments::patterns::clear_trouser_waist(fit::body_outline_at(body, h), body, trousers, h, 0.0f);
}

// Lets a point inside the trousers' waist section (widened by gx, gz; a
// superellipse of exponent 2.4) out onto its outline, by `blend`.
fw::Vec3 let_out_waist(fw::Vec3 p, const garments::BodyOutline& w, float gx, float gz, float blend) noexcept {
  const float zc = (w.back_z + w.front_z) / 2.0f, d = p.z - zc;
  const float a = std::pow(std::abs(p.x) / (w.half_width + gx), 2.4f);
  const float b = std::pow(std::abs(d) / ((w.front_z - w.back_z) / 2.0f + gz), 2.4f);
  const float r = std::pow(a + b, 1.0f / 2.4f);
  if (!(r > 0.001f && r < 1.0f)) return p;
  const float s = 1.0f + (1.0f / r - 1.0f) * blend;
  return {p.x * s, p.y, zc + d * s};
}

// How far the worn trousers reach out from the body's axes, as drawn: per
// 1 cm of height and 5 degrees round the axis, the farthest of their
// triangles' corners, edge middles and centres. Below the crotch the axis
// is each leg's own (a leg's reach is kept per side), above it the middle
// of the body's outline. The coat's skirt is let out over this rather than
// over a model of the trousers: an authored pair is as loose as its
// author made it, and the model's waist clearance stops at the hips, so
// from the thighs down the trousers showed through the coat.
class TrouserReach {
public:
  static constexpr float CROTCH = 0.77f;  // male-scale height: below it a point is on a leg

  TrouserReach(std::span<const fw::Vec3> positions, std::span<const std::uint32_t> indices,
               const garments::FitBody& body)
      : body_(body), scale_(body.is_female() ? garments::FEMALE_HEIGHT_SCALE : 1.0f) {
    float lo = 1e30f, hi = -1e30f;
    for (const std::uint32_t i : indices) lo = std::min(lo, positions[i].y), hi = std::max(hi, positions[i].y);
    if (!(lo <= hi)) return;
    first_row_ = row_of(lo);
    reach_.assign(static_cast<std::size_t>(row_of(hi) - first_row_ + 1) * 3, {});
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
      const fw::Vec3 a = positions[indices[t]], b = positions[indices[t + 1]], c = positions[indices[t + 2]];
      for (const fw::Vec3 q : {a, b, c, (a + b) * 0.5f, (b + c) * 0.5f, (c + a) * 0.5f, (a + b + c) / 3.0f}) {
        const Around at = around(q, q.x < 0.0f ? -1.0f : 1.0f);
        float& r = reach_[cell(row_of(q.y), at.band)][at.sector];
        r = std::max(r, at.radius);
      }
    }
  }

  // Moves p (a coat point) out along its ray from the axis until it lies
  // `clearance` beyond the trousers' farthest reach between the heights
  // `low` and `high` near its turn, plus the sag of an edge of length `edge`
  // round that reach; a point already that far out stays. Below the crotch
  // both legs' reaches apply (the leg of the point's own height).
  fw::Vec3 let_out(fw::Vec3 p, float clearance, float edge, float low, float high) const {
    if (reach_.empty()) return p;
    for (const float side : {-1.0f, 1.0f}) {
      const Around at = around(p, side);
      if (at.band == 2 && side > 0.0f) break;  // the torso's one axis: once
      if (!(at.radius > 1e-4f)) continue;
      // The turns the point's edges sweep, at least one sector either side.
      const float sweep = edge / at.radius * static_cast<float>(SECTORS) / (2.0f * std::numbers::pi_v<float>);
      const std::size_t wide = std::clamp<std::size_t>(static_cast<std::size_t>(std::ceil(sweep)), 1, SECTORS / 4);
      float r = 0.0f;
      for (int row = row_of(low) - 1; row <= row_of(high) + 1; ++row) {
        const int k = row - first_row_;
        if (k < 0 || static_cast<std::size_t>(k) * 3 >= reach_.size()) continue;
        for (std::size_t ds = 0; ds <= 2 * wide; ++ds)
          r = std::max(r, reach_[cell(row, at.band)][(at.sector + SECTORS - wide + ds) % SECTORS]);
      }
      if (r <= 0.0f) continue;
      const float gap = clearance + edge * edge / (8.0f * r);
      if (at.radius >= r + gap) continue;
      const float s = (r + gap) / at.radius;
      p.x = at.axis_x + (p.x - at.axis_x) * s;
      p.z = at.axis_z + (p.z - at.axis_z) * s;
    }
    return p;
  }

private:
  static constexpr std::size_t SECTORS = 72;
  struct Around {
    std::size_t band;  // 0 left leg, 1 right leg, 2 torso
    std::size_t sector;
    float radius, axis_x, axis_z;
  };
  Around around(fw::Vec3 q, float side) const {
    const float h = q.y / scale_;
    Around at{};
    if (h < CROTCH) {
      const garments::LegSection leg = fit::body_section_at(body_, h, side);
      at.band = side < 0.0f ? 0 : 1;
      at.axis_x = leg.centre_x;
      at.axis_z = leg.centre_z;
    } else {
      const garments::BodyOutline o = fit::body_outline_at(body_, h);
      at.band = 2;
      at.axis_z = (o.back_z + o.front_z) / 2.0f;
    }
    const float dx = q.x - at.axis_x, dz = q.z - at.axis_z;
    at.radius = std::sqrt(dx * dx + dz * dz);
    const float turn = (std::atan2(dz, dx) + std::numbers::pi_v<float>) / (2.0f * std::numbers::pi_v<float>);
    at.sector = std::min(static_cast<std::size_t>(turn * SECTORS), SECTORS - 1);
    return at;
  }
  static int row_of(float y) { return static_cast<int>(std::floor(y / 0.01f)); }
  std::size_t cell(int row, std::size_t band) const { return static_cast<std::size_t>(row - first_row_) * 3 + band; }

  const garments::FitBody& body_;
  float scale_;
  int first_row_ = 0;
  std::vector<std::array<float, SECTORS>> reach_;
};

// The coat's gap over the trousers' reach.
constexpr float COAT_OVER_TROUSERS = 0.007f;

struct Fitted {
  fw::Vec3 p;
  float cloth_weight = 0.0f;
  bool hidden = false;
};

Fitted fit_top(const AuthoredFit& f, const garments::GarmentSpec* trousers, fw::Vec3 p, float h, float w, bool arm) {
  const garments::FitBody& body = f.body;
  p = fit::clear_back(body, p, 0.01f);
  if (arm) {
    p = fit::clear_arm(body, p, h, 0.65f + 0.75f * w);
    const float a = clamp01((0.035f - p.z) / 0.08f);
    const float b = clamp01(std::min((h - 1.07f) / 0.09f, (1.4f - h) / 0.11f));
    p.z -= 0.029f * a * b;
  }
  const float ax = std::abs(p.x);
  if (h > 1.28f && ax >= 0.062f && ax < 0.245f) {
    const float c = collar_depth(body, p, 0.5f);
    p.z += std::min(0.022f, std::max(0.0f, c + 0.008f - p.z)) * clamp01((0.15f - std::abs(p.z)) / 0.055f) *
           clamp01((0.245f - ax) / 0.047f) * clamp01((h - 1.28f) / 0.07f) * clamp01((ax - 0.062f) / 0.036f);
  }
  p = fit::clear_neck_base(body, p, h);
  p = fit::clear_armhole(body, p, arm);
  Fitted out;
  if (f.layering.double_tailored_coat) {
    const float x0 = p.x;
    const float k = (1.0f - w) * clamp01((1.31f - h) / 0.16f);
    p.x *= 1.0f - 0.038f * k;
    p.z *= 1.0f - 0.036f * k;
    out.hidden = w > 0.3f || (arm && std::abs(x0) > 0.16f && h > 1.1f) ||
                 (h >= 1.15f && h < 1.42f && std::abs(p.x) > 0.127f && p.z < 0.085f) || p.z < 0.03f;
  } else {
    if (!arm) p = fit::route_side_under_arm(body, p, h);
    if (trousers != nullptr && h >= 0.77f && h < 1.12f) {
      p = let_out_waist(p, trousers_waist(body, *trousers, h), 0.012f, 0.019f, clamp01((1.12f - h) / 0.12f));
    }
    p = fit::clear_generated_body(body, p, arm);
    if (f.layering.coat_third >= 0.58f)
      out.hidden = w > 0.3f || (arm && std::abs(p.x) > 0.16f && h > 1.1f) ||
                   (h >= 1.15f && h < 1.42f && std::abs(p.x) > 0.096f && p.z < 0.037f);
  }
  const float low = clamp01((1.18f - h) / 0.31f);
  out.cloth_weight = 0.25f * w + 0.46f * (1.0f - w) * low * low;
  out.p = p;
  return out;
}

Fitted fit_coat(const AuthoredFit& f, const garments::GarmentSpec* trousers, fw::Vec3 p, float h, bool arm) {
  const garments::FitBody& body = f.body;
  const float z0 = p.z;
  Fitted out;
  p = fit::clear_neck_base(body, p, h);
  if (arm) {
    float side = p.x < 0.0f ? -1.0f : 1.0f;
    const fw::Vec3 A = arm_point(body, 0.89f, side), B = arm_point(body, 0.49f, side);
    const fw::Vec3 d = unit_or_zero(A - B);
    const float s = (p - A).dot(d);
    if (s > -0.13f) {
      p -= d * (std::max(s, 0.0f) + 0.038f * clamp01((s + 0.13f) / 0.13f));
      side = p.x < 0.0f ? -1.0f : 1.0f;
    }
    const float t = std::min(1.05f, std::max(0.0f, (1.35f - h) / 0.49f));
    const garments::ArmSection C = fit::arm_section_at(body, t, side);
    const float dx = p.x - C.centre_x, dz = p.z - C.centre_z;
    const float L = std::sqrt(dx * dx + dz * dz);
    if (L > 0.0f) {
      const float ux = dx / L, uz = dz / L;
      const float rx = C.radius_a + 0.023f, rz = C.radius_b + 0.023f;
      const float R = 1.0f / std::sqrt(std::max((ux / rx) * (ux / rx) + (uz / rz) * (uz / rz), 1.0f));
      const float pull =
          0.82f * std::max(0.0f, L - R) * clamp01((1.37f - h) / 0.105f) * clamp01((h - 0.85f) / 0.1f);
      p.x -= ux * pull;
      p.z -= uz * pull;
    }
    // The pull above only draws the sleeve in; the sleeve rule clears what
    // it leaves inside the arm and the torso.
    p = fit::clear_coat_sleeve(body, p);
    p = fit::clear_generated_body(body, p, true);
    const float dy = arm_point(body, 0.83f, side).y;
    out.cloth_weight = 0.16f * clamp01((1.26f - h) / 0.38f) * clamp01((p.y - dy) / 0.075f);
  } else {
    if (trousers != nullptr && h >= 0.64f && h < 1.13f) {
      const float blend = smooth(clamp01((1.13f - h) / 0.15f) * clamp01((h - 0.64f) / 0.17f));
      p = let_out_waist(p, trousers_waist(body, *trousers, h), 0.013f, 0.013f, blend);
    }
    p = fit::clear_calf(body, p, h);
    p = fit::route_side_under_arm(body, p, h);
    p = fit::clear_generated_body(body, p, false);
    out.cloth_weight = smooth(clamp01((h - 0.64f) / 0.32f)) *
                       (1.0f - clamp01((z0 - 0.045f) / 0.105f) * clamp01((0.97f - h) / 0.2f));
  }
  out.p = p;
  return out;
}

Fitted fit_trousers(const AuthoredFit& f, fw::Vec3 p, float h) {
  const garments::FitBody& body = f.body;
  const float side = p.x < 0.0f ? -1.0f : 1.0f;
  const float seam_side = p.x * side;
  const garments::LegSection leg = fit::body_section_at(body, h, side);
  auto outward = [&](fw::Vec3 q) {
    return unit_or_zero(fw::Vec3{q.x - leg.centre_x, 0.0f, q.z - leg.centre_z});
  };
  if (h < 0.79f) {
    p = fit::clear_leg(body, p, h, side);
    const fw::Vec3 u = outward(p);
    p += u * (0.014f * clamp01(std::min((h - 0.3f) / 0.14f, (0.79f - h) / 0.13f)) * (0.62f + 0.38f * std::max(u.z, 0.0f)));
  } else {
    const garments::BodyOutline o = fit::body_outline_at(body, h);
    const float zc = (o.back_z + o.front_z) / 2.0f;
    const float a = fit::ring_azimuth(p.x, p.z - zc);
    fw::Vec3 q = fit::clear_torso(body, p, h, a, 1.0f);
    q += unit_or_zero(fw::Vec3{q.x, 0.0f, q.z - zc}) * 0.011f;
    const float blend = clamp01((1.025f - h) / 0.07f) * clamp01((h - 0.79f) / 0.06f);
    p = p + (q - p) * blend;
  }
  const float g = clamp01((f.trouser_hem_limit - h) / 0.075f);
  if (f.layering.boot_top > 0.0f) {
    p = fit::clear_boot_shaft(body, p, h, side, f.layering.boot_top, false);
  } else if (f.hem_floor > 0.0f) {
    p += outward(p) * (0.017f * g);
  }
  // Near the crotch the pushes above (the leg clearance's 9 mm and the
  // 14 mm ease) carry the inner seam across the middle: each leg keeps to
  // its own side.
  p = fit::keep_leg_side(p, side, seam_side);
  Fitted out;
  const float low = clamp01((0.71f - h) / 0.63f);
  out.cloth_weight = (1.0f - 0.44f * g) * 0.49f * low * low;
  out.p = p;
  return out;
}

// The worn trousers as the wardrobe draws them at a level: the authored
// pair where the row has one, else the procedural build of that tier.
garments::GarmentMeshBuilder fitted_trousers(const garments::GarmentSpec& row, std::size_t level,
                                             const AuthoredFit& fit, const garments::GarmentCatalog& rows) {
  if (const auto data = authored_mesh_data(row.identifier, fit.body.is_female()))
    return decode_authored_level(*data, level, GarmentSlot::Trousers, fit);
  return garments::apparel::build_garment_mesh(
      row, fit.body, garments::MeshDetail::for_tier(static_cast<garments::QualityTier>(level)), fit.layering, rows);
}

}  // namespace

SlotTexture slot_texture(GarmentSlot slot) noexcept {
  switch (slot) {
    case GarmentSlot::Coat: return {3.65f, 0.01f};
    case GarmentSlot::Trousers: return {3.94f, 1.0f};
    default: return {3.79f, 0.01f};
  }
}

fw::Vec2 authored_uv(std::int16_t raw_u, std::int16_t raw_v, std::uint8_t region, GarmentSlot slot) noexcept {
  const SlotTexture t = slot_texture(slot);
  const float v = static_cast<float>(raw_v) * t.scale / 4096.0f;
  const float V = static_cast<float>(raw_u) * t.scale / 4096.0f;
  switch (region) {
    case 1: return {(std::clamp(v + 0.006f, 0.006f, 1.994f) + 5.0f) * 0.125f, V};
    case 2: return {0.895f, 0.5f};
    case 3: return {0.9375f, 0.5f};
    case 4: return {0.98f, 0.5f};
    default: return {std::clamp(v + t.fabric_offset, 0.006f, 4.994f) * 0.125f, V};
  }
}

AuthoredLevel authored_level(std::span<const std::uint8_t> data, std::size_t level) {
  std::size_t at = 0;
  for (std::size_t k = 0;; ++k) {
    AuthoredLevel l;
    l.vertex_count = u32_at(data, at);
    l.index_count = u32_at(data, at + 4);
    const std::size_t vbytes = AUTHORED_VERTEX_BYTES * l.vertex_count, ibytes = 2 * std::size_t{l.index_count};
    if (k == level) {
      l.vertices = data.subspan(at + 8, vbytes);
      l.indices = data.subspan(at + 8 + vbytes, ibytes);
      return l;
    }
    at += 8 + vbytes + ibytes;
  }
}

void check_authored_mesh(std::span<const std::uint8_t> data, std::string_view id, bool female) {
  std::size_t at = 0;
  for (std::size_t level = 0; level < AUTHORED_LEVELS; ++level) {
    auto fail = [&](const char* what) {
      fw::fatal("authored garment " + std::string(id) + " (" + (female ? "female" : "male") + ") level " +
                std::to_string(level) + ": " + what);
    };
    if (data.size() < at + 8) fail("header past the data");
    const std::uint32_t vertices = u32_at(data, at), indices = u32_at(data, at + 4);
    const std::uint64_t vbytes = std::uint64_t{AUTHORED_VERTEX_BYTES} * vertices, ibytes = 2 * std::uint64_t{indices};
    if (data.size() - at - 8 < vbytes + ibytes) fail("vertices or indices past the data");
    for (std::uint32_t v = 0; v < vertices; ++v) {
      const std::uint16_t twin = u16_at(data, at + 8 + AUTHORED_VERTEX_BYTES * std::size_t{v} + 24);
      if (twin != NO_TWIN && twin >= vertices) fail("twin past its vertices");
    }
    const std::size_t first_index = at + 8 + vbytes;
    for (std::uint32_t i = 0; i < indices; ++i)
      if (u16_at(data, first_index + 2 * std::size_t{i}) >= vertices) fail("index past its vertices");
    at += 8 + vbytes + ibytes;
  }
}

garments::GarmentMeshBuilder decode_authored_level(std::span<const std::uint8_t> data, std::size_t level,
                                                   GarmentSlot slot, const AuthoredFit& fit) {
  const AuthoredLevel l = authored_level(data, level);
  garments::GarmentMeshBuilder g;
  const std::size_t n = l.vertex_count;
  g.positions.reserve(n);
  g.normals.reserve(n);
  g.sway.reserve(n);
  g.sway_aux.reserve(n);
  g.colors.reserve(n);
  g.uvs.reserve(n);
  g.tangents.reserve(n);
  g.indices.reserve(l.index_count);
  std::vector<bool> hidden(n, false), arms(n, false);
  const float height_scale = fit.body.is_female() ? garments::FEMALE_HEIGHT_SCALE : 1.0f;
  const garments::GarmentCatalog rows = catalog_rows();
  const garments::GarmentSpec* trousers = fit.layering.trousers ? rows.row(*fit.layering.trousers) : nullptr;

  for (std::size_t v = 0; v < n; ++v) {
    const std::span<const std::uint8_t> r = l.vertices.subspan(v * AUTHORED_VERTEX_BYTES, AUTHORED_VERTEX_BYTES);
    const fw::Vec3 p{static_cast<float>(i16_at(r, 0)) * 0.0001f, static_cast<float>(i16_at(r, 2)) * 0.0001f,
                     static_cast<float>(i16_at(r, 4)) * 0.0001f};
    const fw::Vec3 n3 = unit_or_zero({s8(r[6]), s8(r[7]), s8(r[8])});
    const fw::Vec3 t3 = unit_or_zero({s8(r[9]), s8(r[10]), s8(r[11])});
    const float limb = static_cast<float>(r[20]) / 255.0f;
    const bool arm = r[23] != 0;
    arms[v] = arm;
    const float h = p.y / height_scale;
    Fitted fitted;
    switch (slot) {
      case GarmentSlot::Top: fitted = fit_top(fit, trousers, p, h, limb, arm); break;
      case GarmentSlot::Coat: fitted = fit_coat(fit, trousers, p, h, arm); break;
      default: fitted = fit_trousers(fit, p, h); break;
    }
    hidden[v] = fitted.hidden;
    g.positions.push_back(fitted.p);
    g.normals.push_back(n3);
    g.sway.push_back(fitted.hidden ? 0.0f : fitted.cloth_weight);
    g.sway_aux.push_back(limb);
    g.colors.push_back({fw::srgb_to_linear(static_cast<float>(r[17]) / 255.0f),
                        fw::srgb_to_linear(static_cast<float>(r[18]) / 255.0f),
                        fw::srgb_to_linear(static_cast<float>(r[19]) / 255.0f), 1.0f});
    g.uvs.push_back(authored_uv(i16_at(r, 15), i16_at(r, 13), r[22], slot));
    g.tangents.push_back({t3.x, t3.y, t3.z, s8(r[12])});
    const std::uint16_t twin = u16_at(r, 24);
    if (twin != NO_TWIN) g.welds.push_back({static_cast<std::uint32_t>(v), twin});
  }

  if (slot == GarmentSlot::Coat && trousers != nullptr) {
    // The skirt over the trousers as they are drawn at this level.
    const garments::GarmentMeshBuilder worn = fitted_trousers(*trousers, level, fit, rows);
    const TrouserReach reach(worn.positions, worn.indices, fit.body);
    // A coarse level's triangles cut a chord inside the points they join,
    // and a tall one spans trousers that widen between its corners: each
    // point also clears the sag of its longest edge (L^2 / 8R over the
    // reach R it is let out to) and the reach over the heights its
    // triangles span.
    std::vector<float> edge(n, 0.0f), low(n), high(n);
    for (std::size_t v = 0; v < n; ++v) low[v] = high[v] = g.positions[v].y;
    for (std::size_t t = 0; t + 5 < l.indices.size(); t += 6) {
      const std::array<std::uint16_t, 3> c = {u16_at(l.indices, t), u16_at(l.indices, t + 2), u16_at(l.indices, t + 4)};
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint16_t a = c[k], b = c[(k + 1) % 3];
        const fw::Vec3 d = g.positions[a] - g.positions[b];
        const float len = std::sqrt(d.x * d.x + d.z * d.z);
        for (const std::uint16_t e : {a, b}) {
          edge[e] = std::max(edge[e], len);
          low[e] = std::min({low[e], g.positions[a].y, g.positions[b].y});
          high[e] = std::max({high[e], g.positions[a].y, g.positions[b].y});
        }
      }
    }
    std::vector<fw::Vec3> moved(n);
    for (std::size_t v = 0; v < n; ++v)
      moved[v] = arms[v] ? fw::Vec3{} : reach.let_out(g.positions[v], COAT_OVER_TROUSERS, edge[v], low[v], high[v]) -
                                          g.positions[v];
    // The move fades out over the next two rings of points (half, then a
    // quarter of their neighbours' mean), so the cloth eases over the
    // trousers instead of folding where a point moved beside one that kept
    // its place. It only ever adds outward room.
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<fw::Vec3> sum(n);
      std::vector<std::uint32_t> count(n, 0);
      for (std::size_t t = 0; t + 5 < l.indices.size(); t += 6) {
        const std::array<std::uint16_t, 3> c = {u16_at(l.indices, t), u16_at(l.indices, t + 2),
                                                u16_at(l.indices, t + 4)};
        for (std::size_t k = 0; k < 3; ++k)
          for (std::size_t j = 1; j < 3; ++j) {
            sum[c[k]] += moved[c[(k + j) % 3]];
            ++count[c[k]];
          }
      }
      const float share = pass == 0 ? 0.5f : 0.25f;
      for (std::size_t v = 0; v < n; ++v) {
        if (arms[v] || count[v] == 0 || moved[v].length_squared() > 0.0f) continue;
        moved[v] = sum[v] * (share / static_cast<float>(count[v]));
      }
    }
    // Points at one place (the two sides of a seam) all take the place's
    // largest move, so no seam opens into a slit.
    std::map<std::array<float, 3>, fw::Vec3> at_place;
    for (std::size_t v = 0; v < n; ++v) {
      fw::Vec3& most = at_place[{g.positions[v].x, g.positions[v].y, g.positions[v].z}];
      if (moved[v].length_squared() > most.length_squared()) most = moved[v];
    }
    for (std::size_t v = 0; v < n; ++v) moved[v] = at_place[{g.positions[v].x, g.positions[v].y, g.positions[v].z}];
    for (std::size_t v = 0; v < n; ++v) g.positions[v] += moved[v];
  }

  const std::size_t triangles = l.index_count / 3;
  for (std::size_t t = 0; t < triangles; ++t) {
    const std::uint16_t a = u16_at(l.indices, 6 * t), b = u16_at(l.indices, 6 * t + 2), c = u16_at(l.indices, 6 * t + 4);
    if (hidden.at(a) && hidden.at(b) && hidden.at(c)) continue;
    const fw::Vec3 e = (g.positions[b] - g.positions[a]).cross(g.positions[c] - g.positions[a]);
    if (!(e.length_squared() > 1e-18f)) continue;
    g.indices.insert(g.indices.end(), {a, b, c});
  }
  return g;
}

}  // namespace kelvo::apparel::model
