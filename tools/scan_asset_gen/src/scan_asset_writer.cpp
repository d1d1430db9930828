#include "kelvo/tools/scan_asset_writer.hpp"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <optional>
#include <span>

#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/generated_body_shape.hpp"
#include "kelvo/digitaltwin/hair/eye_closing.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"

namespace kelvo::tools {

namespace sc = digitaltwin::scan_character;

namespace {

constexpr float PI = std::numbers::pi_v<float>;

// One cross-section of a tube: centre, the two half sizes along the section's
// own x and depth directions.
struct Ring {
  fw::Vec3 centre;
  float half_a;
  float half_b;
};

struct MeshBuild {
  std::vector<fw::Vec3> positions;
  std::vector<fw::Vec3> normals;
  std::vector<fw::Vec2> uvs;
  std::vector<std::uint32_t> indices;

  // A tube through `rings` with `segments` vertices around; the ring plane is
  // spanned by `side` (the section's width direction) and the vector
  // perpendicular to it and to the tube's direction. `v0`, `v1` place the
  // part in the texture's v range.
  void tube(const std::vector<Ring>& rings, std::size_t segments, fw::Vec3 side, float v0, float v1) {
    const auto first = static_cast<std::uint32_t>(positions.size());
    for (std::size_t r = 0; r < rings.size(); ++r) {
      const fw::Vec3 ahead = rings[std::min(r + 1, rings.size() - 1)].centre;
      const fw::Vec3 behind = rings[r == 0 ? 0 : r - 1].centre;
      fw::Vec3 dir = ahead - behind;
      if (dir.length() <= 1e-6f) dir = {0.0f, 1.0f, 0.0f};
      dir = dir.normalize();
      fw::Vec3 u = side - dir * side.dot(dir);
      if (u.length() <= 1e-6f) u = fw::Vec3{0.0f, 0.0f, 1.0f}.cross(dir);
      u = u.normalize();
      const fw::Vec3 w = dir.cross(u).normalize();
      for (std::size_t s = 0; s <= segments; ++s) {
        const float angle = 2.0f * PI * static_cast<float>(s) / static_cast<float>(segments);
        const fw::Vec3 radial = u * std::cos(angle) * rings[r].half_a + w * std::sin(angle) * rings[r].half_b;
        positions.push_back(rings[r].centre + radial);
        normals.push_back((u * std::cos(angle) * rings[r].half_b + w * std::sin(angle) * rings[r].half_a).normalize());
        uvs.push_back({static_cast<float>(s) / static_cast<float>(segments),
                       v0 + (v1 - v0) * static_cast<float>(r) / static_cast<float>(rings.size() - 1)});
      }
    }
    const auto stride = static_cast<std::uint32_t>(segments + 1);
    for (std::uint32_t r = 0; r + 1 < rings.size(); ++r) {
      for (std::uint32_t s = 0; s < segments; ++s) {
        const std::uint32_t a = first + r * stride + s;
        const std::uint32_t b = a + stride;
        quad(a, a + 1, b, b + 1);
      }
    }
  }

  // A tube through closed loops of points, all of one length (the first
  // point is repeated at the end for the texture seam); normals from the
  // neighbouring points, turned away from each loop's centre.
  void loops(const std::vector<std::vector<fw::Vec3>>& rows, float v0, float v1) {
    const auto first = static_cast<std::uint32_t>(positions.size());
    const std::size_t n = rows.front().size();
    for (std::size_t r = 0; r < rows.size(); ++r) {
      fw::Vec3 centre{0.0f, 0.0f, 0.0f};
      for (std::size_t s = 0; s + 1 < n; ++s) centre = centre + rows[r][s];
      centre = centre * (1.0f / static_cast<float>(n - 1));
      const auto& ahead = rows[std::min(r + 1, rows.size() - 1)];
      const auto& behind = rows[r == 0 ? 0 : r - 1];
      for (std::size_t s = 0; s < n; ++s) {
        const fw::Vec3 p = rows[r][s];
        const fw::Vec3 around = rows[r][s + 1 < n ? s + 1 : 1] - rows[r][s > 0 ? s - 1 : n - 2];
        fw::Vec3 normal = around.cross(ahead[s] - behind[s]);
        if (normal.length() <= 1e-9f) normal = p - centre;
        if (normal.length() <= 1e-9f) normal = {0.0f, 0.0f, 1.0f};
        normal = normal.normalize();
        if (normal.dot(p - centre) < 0.0f) normal = normal * -1.0f;
        positions.push_back(p);
        normals.push_back(normal);
        uvs.push_back({static_cast<float>(s) / static_cast<float>(n - 1),
                       v0 + (v1 - v0) * static_cast<float>(r) / static_cast<float>(rows.size() - 1)});
      }
    }
    const auto stride = static_cast<std::uint32_t>(n);
    for (std::uint32_t r = 0; r + 1 < rows.size(); ++r) {
      for (std::uint32_t s = 0; s + 1 < n; ++s) {
        const std::uint32_t a = first + r * stride + s;
        const std::uint32_t b = a + stride;
        quad(a, a + 1, b, b + 1);
      }
    }
  }

  // Closes the last ring added (`segments` + 1 points, the seam repeated) on
  // a tip point, so the part has no open end.
  void cap(fw::Vec3 tip, std::size_t segments, float v) {
    cap_ring(static_cast<std::uint32_t>(positions.size() - (segments + 1)), tip, segments, v);
  }

  // The same for the ring of `segments` + 1 points starting at `ring`.
  void cap_ring(std::uint32_t ring, fw::Vec3 tip, std::size_t segments, float v) {
    fw::Vec3 centre{0.0f, 0.0f, 0.0f};
    for (std::size_t s = 0; s < segments; ++s) centre = centre + positions[ring + s];
    centre = centre * (1.0f / static_cast<float>(segments));
    const auto apex = static_cast<std::uint32_t>(positions.size());
    positions.push_back(tip);
    normals.push_back((tip - centre).normalize());
    uvs.push_back({0.5f, v});
    for (std::uint32_t s = 0; s < segments; ++s) {
      const std::uint32_t a = ring + s, b = ring + s + 1;
      const fw::Vec3 face = (positions[b] - positions[a]).cross(tip - positions[a]);
      if (face.dot(normals[a] + normals[b] + normals[apex]) < 0.0f) {
        indices.insert(indices.end(), {a, apex, b});
      } else {
        indices.insert(indices.end(), {a, b, apex});
      }
    }
  }

  // Two triangles, turned so that they face along the stored normals.
  void quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    const fw::Vec3 face = (positions[b] - positions[a]).cross(positions[c] - positions[a]);
    const bool flip = face.dot(normals[a] + normals[b] + normals[c]) < 0.0f;
    if (!flip) {
      indices.insert(indices.end(), {a, b, c, b, d, c});
    } else {
      indices.insert(indices.end(), {a, c, b, b, c, d});
    }
  }

  void sphere(fw::Vec3 centre, std::size_t sectors, std::size_t stacks, const auto& radius_of, float v0, float v1) {
    const auto first = static_cast<std::uint32_t>(positions.size());
    for (std::size_t i = 0; i <= stacks; ++i) {
      const float polar = PI * static_cast<float>(i) / static_cast<float>(stacks);
      for (std::size_t j = 0; j <= sectors; ++j) {
        const float azimuth = 2.0f * PI * static_cast<float>(j) / static_cast<float>(sectors);
        const fw::Vec3 dir{std::sin(polar) * std::sin(azimuth), std::cos(polar), std::sin(polar) * std::cos(azimuth)};
        positions.push_back(centre + dir * radius_of(azimuth, polar));
        normals.push_back(dir);
        uvs.push_back({static_cast<float>(j) / static_cast<float>(sectors),
                       v0 + (v1 - v0) * static_cast<float>(i) / static_cast<float>(stacks)});
      }
    }
    const auto stride = static_cast<std::uint32_t>(sectors + 1);
    for (std::uint32_t i = 0; i < stacks; ++i) {
      for (std::uint32_t j = 0; j < sectors; ++j) {
        const std::uint32_t a = first + i * stride + j;
        quad(a, a + 1, a + stride, a + stride + 1);
      }
    }
  }

  sc::ScanGeometryFile to_file() const {
    fw::Vec3 lo = positions.front(), hi = positions.front();
    for (const fw::Vec3& p : positions) {
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    sc::ScanGeometryFile file;
    file.origin = lo;
    file.extent = {std::max(hi.x - lo.x, 1e-3f), std::max(hi.y - lo.y, 1e-3f), std::max(hi.z - lo.z, 1e-3f)};
    file.vertices.reserve(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i)
      file.vertices.push_back(sc::quantise_scan_vertex(file.origin, file.extent, positions[i], normals[i], uvs[i]));
    file.indices = indices;
    return file;
  }
};

struct Resolution {
  std::size_t segments;
  std::size_t rings;  // along each tube
};

Resolution resolution(sc::QualityTier tier, bool tiny) {
  if (tiny) return {6, 4};
  switch (tier) {
    case sc::QualityTier::Eco: return {12, 10};
    case sc::QualityTier::Balanced: return {20, 18};
    case sc::QualityTier::Power: return {32, 28};
    case sc::QualityTier::Ultra: return {56, 48};
  }
  return {12, 10};
}

float lerp(float a, float b, float t) { return a + (b - a) * t; }

constexpr float MM = 0.001f;
using SurfaceTable = std::span<const std::int16_t, garments::BODY_SURFACE_VALUES>;

// The ring surface between rings r and r + 1 at fraction f, at azimuth a
// (radians): the point at actual height y.
fw::Vec3 ring_point(SurfaceTable table, std::size_t r, float f, float a, float y) {
  const std::size_t r1 = std::min(r + 1, garments::SURFACE_RINGS - 1);
  const auto centre = [&](std::size_t ring, std::size_t i) {
    return static_cast<float>(table[ring * garments::SURFACE_RING_STRIDE + i]) * MM;
  };
  const float cx = lerp(centre(r, 0), centre(r1, 0), f), cz = lerp(centre(r, 1), centre(r1, 1), f);
  const float radius_f = garments::fit::bridged_ring_radius(table, r, f, a);
  return {cx + radius_f * std::sin(a), y, cz + radius_f * std::cos(a)};
}

// One loop of `segments` points (and the seam repeat) around rings r, r + 1
// at fraction f.
std::vector<fw::Vec3> ring_loop(SurfaceTable table, std::size_t r, float f, float y, std::size_t segments) {
  std::vector<fw::Vec3> loop;
  for (std::size_t s = 0; s <= segments; ++s)
    loop.push_back(ring_point(table, r, f, 2.0f * PI * static_cast<float>(s % segments) / static_cast<float>(segments), y));
  return loop;
}

// A loop on an elliptic section (the coarse fit), the same azimuth order.
std::vector<fw::Vec3> section_loop(float cx, float y, float cz, float rx, float rz, std::size_t segments) {
  std::vector<fw::Vec3> loop;
  for (std::size_t s = 0; s <= segments; ++s) {
    const float a = 2.0f * PI * static_cast<float>(s % segments) / static_cast<float>(segments);
    loop.push_back({cx + rx * std::sin(a), y, cz + rz * std::cos(a)});
  }
  return loop;
}

// The foot field's top height (metres) at column i, row j of one side; 0
// off the foot.
float foot_top(SurfaceTable table, std::size_t start, std::size_t i, std::size_t j) {
  return static_cast<float>(table[start + j * 51 + i]) * MM;
}

// The shoulder field's top height (metres) over (x, z): 15 columns of
// 7.5 mm in |x| from 0.065 m (a point nearer the middle reads the first
// column), 37 rows of 7.5 mm in z from -0.115 m. None off the rows or where
// any of the four samples is missing.
std::optional<float> shoulder_top(SurfaceTable table, float x, float z) {
  const float gx = std::max((std::abs(x) - 0.065f) / 0.0075f, 0.0f), gy = (z + 0.115f) / 0.0075f;
  if (!(gx <= 14.0f) || !(gy >= 0.0f && gy <= 36.0f)) return std::nullopt;
  const auto i = std::min(static_cast<std::size_t>(gx), std::size_t{13});
  const auto j = std::min(static_cast<std::size_t>(gy), std::size_t{35});
  const auto at = [&](std::size_t a, std::size_t b) {
    return static_cast<float>(table[garments::SURFACE_SHOULDER_START + b * 15 + a]);
  };
  const float v00 = at(i, j), v10 = at(i + 1, j), v01 = at(i, j + 1), v11 = at(i + 1, j + 1);
  if (v00 <= 0.0f || v10 <= 0.0f || v01 <= 0.0f || v11 <= 0.0f) return std::nullopt;
  const float fx = gx - static_cast<float>(i), fy = gy - static_cast<float>(j);
  return lerp(lerp(v00, v10, fx), lerp(v01, v11, fx), fy) * MM;
}

// Depth (z, metres) of the shoulder field's crest along the middle: halfway
// between the first and last measured rows of its innermost column, where
// the throat and the nape meet the field. The neck rises from there, so
// the collars and necklines fitted round the field's edges stay outside
// it; -0.01 when the column has no sample.
float neck_base_z(SurfaceTable table) {
  std::size_t first = 37, last = 0;
  for (std::size_t j = 0; j < 37; ++j)
    if (table[garments::SURFACE_SHOULDER_START + j * 15] > 0) first = std::min(first, j), last = std::max(last, j);
  if (first > last) return -0.01f;
  return -0.115f + 0.0075f * 0.5f * static_cast<float>(first + last);
}

// Height of the dome closing the arm at the shoulder, as a fraction of the
// shoulder section's radius; the garment fits read the same constant.
constexpr float SHOULDER_DOME = garments::fit::SHOULDER_DOME;

// The arm sections and the torso rings were measured apart, and below the
// shoulder the tube laid along the sections runs up to 3 cm into the
// torso: where the hanging arm lies against the side, the cloth between
// arm and torso would be inside one of them. The arm's inner face is laid
// against the torso instead, pulled in towards each ring's centre until it
// is `ARMPIT_GAP` outside the torso's surface (the gap fading out from the
// armpit up to the shoulder, where the arm rises into the torso), never
// closer to the centre than 0.45 of the section: the arm meets the torso
// rather than passing into it, and the sections' centres and outer faces,
// which the sleeves are fitted to, stay where they are.
void lay_arm_off_torso(MeshBuild& mesh, const garments::FitBody& body, std::uint32_t first,
                       const std::vector<Ring>& arm, const Resolution& res, float height_scale) {
  const std::size_t stride = res.segments + 1;
  for (std::size_t r = 0; r < res.rings; ++r) {
    const fw::Vec3 centre = arm[r].centre;
    const float least = 0.45f * std::min(arm[r].half_a, arm[r].half_b);
    for (std::size_t k = 0; k < stride; ++k) {
      fw::Vec3& p = mesh.positions[first + r * stride + k];
      const fw::Vec3 in = centre - p;
      const float reach = in.length();
      if (reach <= least) continue;
      const fw::Vec3 dir = in * (1.0f / reach);
      float moved = 0.0f;
      for (; reach - moved > least; moved += 0.001f) {
        const fw::Vec3 q = p + dir * moved;
        const float h = q.y / height_scale;
        const float gap = garments::fit::armpit_gap(h);
        const garments::fit::TorsoSurfaceAt t = garments::fit::torso_surface_at(body, q, h);
        if (gap <= 0.0f || !t.in_rings || t.distance >= t.radius + gap) break;
      }
      p = p + dir * std::min(moved, reach - least);
    }
  }
}

}  // namespace

sc::ScanGeometryFile scan_body_file(sc::BodySex sex, sc::QualityTier tier, const ScanAssetOptions& options) {
  const Resolution res = resolution(tier, options.tiny);
  const garments::FitBody body = garments::fit::fit_body(static_cast<std::uint8_t>(sex));
  const float s = sex == sc::BodySex::Male ? 1.0f : sc::FEMALE_HEIGHT_SCALE;
  const digitaltwin::hair::ScalpFit& scalp = digitaltwin::hair::builtin_fits().by_sex(sex != sc::BodySex::Male);
  const sc::BodyProxies proxies = sc::body_contact_proxies(sex);
  MeshBuild mesh;

  // Legs on the body surface's leg rings (ankle to upper thigh, every
  // 0.02 m of male-scale height), closed at the hip line by the coarse
  // section the rings were measured on.
  const SurfaceTable table = garments::body_surface(sex != sc::BodySex::Male);
  constexpr float LEG_LOW = 0.075f, LEG_STEP = 0.02f;
  constexpr std::size_t LEG_RING_COUNT = 35;
  for (float side : {-1.0f, 1.0f}) {
    const std::size_t base = side < 0.0f ? garments::SURFACE_LEG_NEG_RING : garments::SURFACE_LEG_POS_RING;
    std::vector<std::vector<fw::Vec3>> rows;
    const std::size_t count = std::max<std::size_t>(res.rings, 2);
    for (std::size_t r = 0; r < count; ++r) {
      const float steps = static_cast<float>(LEG_RING_COUNT - 1) * static_cast<float>(r) / static_cast<float>(count - 1);
      const auto k = std::min(static_cast<std::size_t>(steps), LEG_RING_COUNT - 2);
      const float h = LEG_LOW + LEG_STEP * steps;
      const float y = garments::fit::body_section_at(body, h, side).height;
      rows.push_back(ring_loop(table, base + k, steps - static_cast<float>(k), y, res.segments));
    }
    const garments::LegSection hip = garments::fit::body_section_at(body, 0.8f, side);
    rows.push_back(section_loop(hip.centre_x, hip.height, hip.centre_z, hip.radius_x, hip.radius_z, res.segments));
    mesh.loops(rows, 0.55f, 0.95f);

    // The foot on its height field: one cross-section per field row, over
    // the top from the inner edge to the outer and back along the sole;
    // the heel closes on the first row's section, pulled in, on the heel's
    // own centre line.
    const std::size_t start = side > 0.0f ? garments::SURFACE_FOOT_POS_START : garments::SURFACE_FOOT_NEG_START;
    const fw::Vec3 heel = side < 0.0f ? proxies.heel_right : proxies.heel_left;
    std::vector<std::vector<fw::Vec3>> foot;
    const std::size_t half = std::max<std::size_t>(res.segments / 2, 3);
    for (std::size_t j = 0; j < 41; ++j) {
      std::size_t lo = 51, hi = 0;
      for (std::size_t i = 0; i < 51; ++i)
        if (foot_top(table, start, i, j) > 0.0f) {
          lo = std::min(lo, i);
          hi = std::max(hi, i);
        }
      if (lo >= hi) continue;
      const float z = 0.015f + 0.005f * static_cast<float>(j);
      std::vector<fw::Vec3> loop;
      for (std::size_t q = 0; q < half; ++q) {
        const float g = lerp(static_cast<float>(lo), static_cast<float>(hi), static_cast<float>(q) / static_cast<float>(half - 1));
        const auto i0 = std::min(static_cast<std::size_t>(g), hi - 1);
        const float top = lerp(foot_top(table, start, i0, j), foot_top(table, start, i0 + 1, j), g - static_cast<float>(i0));
        loop.push_back({side * (0.055f + 0.005f * g), std::max(top, 0.006f), z});
      }
      for (std::size_t q = 0; q < half; ++q) {
        const float g = lerp(static_cast<float>(hi), static_cast<float>(lo), static_cast<float>(q) / static_cast<float>(half - 1));
        loop.push_back({side * (0.055f + 0.005f * g), 0.002f, z});
      }
      loop.push_back(loop.front());
      foot.push_back(std::move(loop));
    }
    if (foot.size() >= 2) {
      std::vector<fw::Vec3> back = foot.front();
      fw::Vec3 mid{0.0f, 0.0f, 0.0f};
      for (std::size_t q = 0; q + 1 < back.size(); ++q) mid = mid + back[q];
      mid = mid * (1.0f / static_cast<float>(back.size() - 1));
      // The heel lies on the foot's own centre line, which turns out less
      // at the heel than at the first row.
      const std::uint8_t female = sex != sc::BodySex::Male ? 1 : 0;
      const float turn = garments::fit::foot_turn_out(female, mid.z) - garments::fit::foot_turn_out(female, heel.z);
      for (fw::Vec3& p : back)
        p = fw::Vec3{mid.x - side * turn, 0.0f, heel.z} + (p - fw::Vec3{mid.x, 0.0f, mid.z}) * 0.8f;
      for (fw::Vec3& p : back) p.z = heel.z;
      foot.insert(foot.begin(), std::move(back));
      mesh.loops(foot, 0.95f, 1.0f);
    }
  }

  // Torso on the body surface's torso rings (every 0.015 m of male-scale
  // height from the hips to the neck base), with the coarse outline below
  // them down to the hip line and above them to the neck.
  std::vector<std::vector<fw::Vec3>> torso;
  const auto outline_loop = [&](float h) {
    const garments::BodyOutline o = garments::fit::body_outline_at(body, h);
    return section_loop(0.0f, h * s, 0.5f * (o.back_z + o.front_z), o.half_width, 0.5f * (o.front_z - o.back_z),
                        res.segments * 2);
  };
  constexpr float TORSO_LOW = 0.83f, TORSO_STEP = 0.015f;
  torso.push_back(outline_loop(0.75f));
  torso.push_back(outline_loop(0.79f));
  const std::size_t torso_count = std::max<std::size_t>(res.rings * 2, 2);
  for (std::size_t r = 0; r < torso_count; ++r) {
    const float steps = static_cast<float>(garments::SURFACE_TORSO_RINGS - 1) * static_cast<float>(r) /
                        static_cast<float>(torso_count - 1);
    const auto k = std::min(static_cast<std::size_t>(steps), garments::SURFACE_TORSO_RINGS - 2);
    const float h = TORSO_LOW + TORSO_STEP * steps;
    torso.push_back(ring_loop(table, k, steps - static_cast<float>(k), h * s, res.segments * 2));
  }
  torso.push_back(outline_loop(1.44f));
  // Above the torso band the body's top is the shoulder field, not the
  // rings: a loop point the field's surface lies below (the neck's base,
  // the collarbones, the slope of the shoulders) is pulled in towards its
  // loop's centre until it is under the field, never closer than 5 cm.
  for (std::vector<fw::Vec3>& loop : torso) {
    if (loop.front().y < 1.35f * s) continue;
    fw::Vec3 centre{0.0f, 0.0f, 0.0f};
    for (std::size_t q = 0; q + 1 < loop.size(); ++q) centre = centre + loop[q];
    centre = centre * (1.0f / static_cast<float>(loop.size() - 1));
    for (fw::Vec3& p : loop) {
      const fw::Vec3 out{p.x - centre.x, 0.0f, p.z - centre.z};
      const float reach = out.length();
      if (reach <= 0.05f) continue;
      const fw::Vec3 dir = out * (1.0f / reach);
      for (float r = reach; r > 0.05f; r -= 0.001f) {
        const fw::Vec3 q{centre.x + dir.x * r, p.y, centre.z + dir.z * r};
        const std::optional<float> top = shoulder_top(table, q.x, q.z);
        if (!top || *top >= p.y) break;
        p = {centre.x + dir.x * std::max(r - 0.001f, 0.05f), p.y, centre.z + dir.z * std::max(r - 0.001f, 0.05f)};
      }
    }
  }
  mesh.loops(torso, 0.25f, 0.55f);

  // Arms from the shoulder to the wrist, then the hand.
  for (float side : {-1.0f, 1.0f}) {
    std::vector<Ring> arm;
    for (std::size_t r = 0; r < res.rings; ++r) {
      const float t = lerp(0.0f, 1.05f, static_cast<float>(r) / static_cast<float>(res.rings - 1));
      const garments::ArmSection a = garments::fit::arm_section_at(body, t, side);
      arm.push_back({{a.centre_x, a.centre_y, a.centre_z}, a.radius_a, a.radius_b});
    }
    const fw::Vec3 wrist = proxies.joints[side < 0.0f ? 9 : 16];
    const fw::Vec3 hand = proxies.joints[side < 0.0f ? 18 : 20];
    const fw::Vec3 fingers = proxies.joints[side < 0.0f ? 19 : 21];
    arm.push_back({wrist, 0.03f, 0.025f});
    arm.push_back({hand, 0.045f, 0.018f});
    arm.push_back({fingers + (fingers - hand) * 0.8f, 0.035f, 0.012f});
    const auto first = static_cast<std::uint32_t>(mesh.positions.size());
    mesh.tube(arm, res.segments, {0.0f, 0.0f, 1.0f}, 0.05f, 0.25f);
    lay_arm_off_torso(mesh, body, first, arm, res, s);
    mesh.cap(arm.back().centre + (arm.back().centre - arm[arm.size() - 2].centre) * 0.1f, res.segments, 0.25f);
    // The shoulder end rises into the torso on its inner half, but its
    // outer half stands clear of it: closed by a low dome, so the arm is a
    // solid and no hole shows over the shoulder.
    const garments::fit::ArmFrame top = garments::fit::arm_frame_at(body, 0.0f, side);
    mesh.cap_ring(first, top.centre - top.direction * (SHOULDER_DOME * top.radius_a), res.segments, 0.05f);
  }

  // Neck (from the shoulder field's crest) and head on the scalp surface (a
  // round chin below the chart).
  const fw::Vec3 pivot = scalp.pivot_m;
  mesh.tube({{{0.0f, 1.40f * s, neck_base_z(table)}, 0.06f, 0.055f},
             {{pivot.x, pivot.y - 0.1f * s, pivot.z - 0.02f}, 0.055f, 0.05f}},
            res.segments, {1.0f, 0.0f, 0.0f}, 0.0f, 0.05f);
  const auto head_radius = [&](float azimuth, float polar) {
    if (polar <= scalp.polar_max) return scalp.radius_at(azimuth, polar, 0.0f).length();
    const float t = std::min((polar - scalp.polar_max) / std::max(PI - scalp.polar_max, 1e-3f), 1.0f);
    const float edge = scalp.radius_at(azimuth, scalp.polar_max, 0.0f).length();
    return lerp(edge, 0.06f, t);
  };
  const std::size_t head_first = mesh.positions.size();
  mesh.sphere(pivot, res.segments * 2, res.segments, head_radius, 0.0f, 0.05f);
  // Eye openings: in an almond round each eye (scan_eyes_file's spheres,
  // 12 mm, their fronts 70 mm before the pivot) the face is pushed back to
  // 62 mm, so the front of each eye shows between the lids. Without them
  // the round head hides the eyes, and closing the lids covers nothing.
  const float eye_y = digitaltwin::hair::eye_line_m(sex != sc::BodySex::Male);
  for (std::size_t i = head_first; i < mesh.positions.size(); ++i) {
    fw::Vec3 e = mesh.positions[i] - pivot;
    for (const float side : {-1.0f, 1.0f}) {
      const float u = (e.x - side * 0.033f) / 0.0125f, v = (e.y - eye_y) / 0.0075f;
      const float inside = 1.0f - (u * u + v * v);
      if (inside <= 0.0f || e.z <= 0.062f) continue;
      const float t = std::min(inside / 0.35f, 1.0f);
      e.z = lerp(e.z, 0.062f, t * t * (3.0f - 2.0f * t));
    }
    mesh.positions[i] = pivot + e;
  }
  return mesh.to_file();
}

sc::ScanGeometryFile scan_eyes_file(sc::BodySex sex, const ScanAssetOptions& options) {
  const std::size_t n = options.tiny ? 6 : 16;
  const fw::Vec3 pivot = digitaltwin::hair::builtin_fits().by_sex(sex != sc::BodySex::Male).pivot_m;
  const float eye_y = digitaltwin::hair::eye_line_m(sex != sc::BodySex::Male);
  MeshBuild mesh;
  for (float side : {-1.0f, 1.0f}) {
    const fw::Vec3 centre = pivot + fw::Vec3{side * 0.033f, eye_y, 0.058f};
    mesh.sphere(centre, n * 2, n, [](float, float) { return 0.012f; }, 0.0f, 1.0f);
  }
  return mesh.to_file();
}

std::vector<std::uint8_t> encode_rgb_jpeg(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                          std::uint32_t height, int quality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t{cinfo.next_scanline} * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

namespace {

std::uint32_t mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

std::vector<std::uint8_t> eye_image(std::uint32_t size) {
  std::vector<std::uint8_t> rgb(std::size_t{size} * size * 3);
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const float dx = (static_cast<float>(x) + 0.5f) / static_cast<float>(size) - 0.5f;
      const float dy = (static_cast<float>(y) + 0.5f) / static_cast<float>(size) - 0.5f;
      const float r = std::sqrt(dx * dx + dy * dy);
      std::uint8_t c[3] = {235, 232, 228};                              // sclera
      if (r < 0.18f) c[0] = 70, c[1] = 110, c[2] = 90;                  // iris
      if (r < 0.07f) c[0] = 12, c[1] = 12, c[2] = 14;                   // pupil
      for (int k = 0; k < 3; ++k) rgb[(std::size_t{y} * size + x) * 3 + k] = c[k];
    }
  }
  return rgb;
}

bool write_file(const std::filesystem::path& path, const void* data, std::size_t size, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::uint8_t> skin_image(sc::BodySex sex, std::uint32_t size) {
  std::vector<std::uint8_t> rgb(std::size_t{size} * size * 3);
  const float base[3] = {sex == sc::BodySex::Male ? 0.78f : 0.82f, 0.60f, 0.50f};
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const float u = static_cast<float>(x) / static_cast<float>(size);
      const float v = static_cast<float>(y) / static_cast<float>(size);
      const float shade = 0.92f + 0.06f * std::sin(u * 2.0f * PI * 3.0f) * std::cos(v * 2.0f * PI * 2.0f);
      const float grain = static_cast<float>(mix(y * 7919u + x) & 15u) / 255.0f;
      for (int c = 0; c < 3; ++c)
        rgb[(std::size_t{y} * size + x) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp((base[c] * shade + grain) * 255.0f, 0.0f, 255.0f));
    }
  }
  return rgb;
}

bool write_scan_assets(const std::filesystem::path& dir, const ScanAssetOptions& options, std::string& error) {
  const std::filesystem::path folder = dir / "scan-game";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    error = "cannot create " + folder.string() + ": " + ec.message();
    return false;
  }
  for (sc::BodySex sex : {sc::BodySex::Male, sc::BodySex::Female}) {
    const std::string word = sc::sex_word(sex);
    for (sc::QualityTier tier :
         {sc::QualityTier::Eco, sc::QualityTier::Balanced, sc::QualityTier::Power, sc::QualityTier::Ultra}) {
      const auto bytes = sc::encode_scan_geometry(scan_body_file(sex, tier, options));
      if (!write_file(folder / (word + "-" + sc::tier_name(tier) + ".drscan"), bytes.data(), bytes.size(), error))
        return false;
    }
    const auto eyes = sc::encode_scan_geometry(scan_eyes_file(sex, options));
    if (!write_file(folder / (word + "-eyes.drscan"), eyes.data(), eyes.size(), error)) return false;
    for (std::uint32_t size : {512u, 1024u, 2048u}) {
      const std::uint32_t pixels = options.tiny ? 8u : size;
      const auto jpeg = encode_rgb_jpeg(skin_image(sex, pixels), pixels, pixels, 85);
      if (!write_file(folder / (word + "-skin-" + std::to_string(size) + ".jpg"), jpeg.data(), jpeg.size(), error))
        return false;
    }
  }
  const std::uint32_t eye_size = options.tiny ? 8u : 256u;
  const auto eye = encode_rgb_jpeg(eye_image(eye_size), eye_size, eye_size, 90);
  return write_file(folder / "eye.jpg", eye.data(), eye.size(), error);
}

}  // namespace kelvo::tools
