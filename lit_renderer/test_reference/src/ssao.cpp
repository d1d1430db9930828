/*
 * Computes screen-space ambient occlusion on the CPU in three passes that run in order.
 * ssao_preprocess_depth builds a five-level depth chain, ssao_occlusion marches that chain to get
 * noisy visibility plus packed edge weights, and ssao_spatial_denoise blurs the visibility without
 * crossing those edges. Image values written by the passes go through store, which mimics the
 * precision of the storage format. Neighbour reads rely on clamped addressing, so border pixels
 * need no special case.
 */
#include "kelvo/lit_renderer/reference/ssao.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "fw/image_io/texel_packing.hpp"
#include "kelvo/render/shader_reference/functions.hpp"

namespace kelvo::lit_renderer::reference {

namespace {

namespace sr = render::shader_reference;

constexpr float PI = 3.141592653589793f;
constexpr float HALF_PI = 1.57079632679f;

Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(Vec3 a) { return std::sqrt(dot(a, a)); }
// The vector must not have zero length, as its reciprocal is taken.
Vec3 normalize(Vec3 a) { return a * (1.0f / length(a)); }
float saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }
float fract(float v) { return v - std::floor(v); }
float sign(float v) { return v > 0.0f ? 1.0f : v < 0.0f ? -1.0f : 0.0f; }

// Rounds v as a half-float texture would, or returns it unchanged when half_float is off.
float store(float v, const SsaoStorageRounding& r) {
  if (!r.half_float) return v;
  std::uint16_t h = fw::f32_to_f16(v);
  // One step back toward zero where nearest-even rounded away from it.
  if (r.toward_zero && std::fabs(fw::f16_to_f32(h)) > std::fabs(v)) --h;
  return fw::f16_to_f32(h);
}

// Sizes halve rounding down but never reach 0: a width of 5 gives 5, 2, 1, 1, 1.
std::uint32_t mip_size(std::uint32_t s, std::uint32_t level) { return std::max(1u, s >> level); }

// The 2 x 2 footprint of a gather at uv (texel corner convention): texels
// floor(uv * size - 0.5) + offset and the next; (x, y, z, w) = left-bottom,
// right-bottom, right-top, left-top.
template <class F>
auto gather(F at, std::uint32_t w, std::uint32_t h, Vec2 uv, int ox, int oy) {
  const auto i0 = static_cast<std::int64_t>(std::floor(uv.x * float(w) - 0.5f)) + ox;
  const auto j0 = static_cast<std::int64_t>(std::floor(uv.y * float(h) - 0.5f)) + oy;
  struct G {
    // Takes the accessor's return type, so one gather serves both packed edges and float
    // visibility.
    decltype(at(0, 0)) x, y, z, w;
  };
  return G{at(i0, j0 + 1), at(i0 + 1, j0 + 1), at(i0 + 1, j0), at(i0, j0)};
}

// Bilinear sample of one mip with clamp-to-edge addressing.
float bilinear(const SsaoImage& m, Vec2 uv) {
  const float u = uv.x * float(m.width) - 0.5f, v = uv.y * float(m.height) - 0.5f;
  const float fu = std::floor(u), fv = std::floor(v);
  const float a = u - fu, b = v - fv;
  const auto i = static_cast<std::int64_t>(fu), j = static_cast<std::int64_t>(fv);
  const float top = m.at(i, j) * (1.0f - a) + m.at(i + 1, j) * a;
  const float bottom = m.at(i, j + 1) * (1.0f - a) + m.at(i + 1, j + 1) * a;
  return top * (1.0f - b) + bottom * b;
}
// uv = 1 lands one past the last texel and relies on the clamp in at.
float nearest(const SsaoImage& m, Vec2 uv) {
  return m.at(static_cast<std::int64_t>(std::floor(uv.x * float(m.width))),
              static_cast<std::int64_t>(std::floor(uv.y * float(m.height))));
}

// Turns uv into clip coordinates, with y flipped because uv grows downwards, then undoes the
// projection. The division by w is needed to get a view-space position.
Vec3 reconstruct(const SsaoView& view, float depth, Vec2 uv) {
  const Vec4 t = sr::mat4_mul(view.view_from_clip, {uv.x * 2.0f - 1.0f, 1.0f - 2.0f * uv.y, depth, 1.0f});
  return {t.x / t.w, t.y / t.w, t.z / t.w};
}

}  // namespace

float ssao_store(float v, const SsaoStorageRounding& rounding) { return store(v, rounding); }

// Coordinates are signed so that -1 clamps to 0 instead of wrapping. The image must be at least 1
// x 1.
float SsaoImage::at(std::int64_t x, std::int64_t y) const {
  x = std::clamp<std::int64_t>(x, 0, std::int64_t{width} - 1);
  y = std::clamp<std::int64_t>(y, 0, std::int64_t{height} - 1);
  return texels[std::size_t(y) * width + std::size_t(x)];
}

// Averages four depths, dropping those far above the smallest. Weight is 1 up to a gap of about
// 0.21 and 0 from about 0.546, so 0.1, 0.1, 0.1 and 0.9 average to 0.1. The smallest depth has
// weight 1, so the divisor can't be zero.
float ssao_weighted_average(float d0, float d1, float d2, float d3) {
  const float effect_radius = 0.75f * 0.5f * 1.457f;
  const float falloff_range = 0.615f * effect_radius;
  const float falloff_from = effect_radius * (1.0f - 0.615f);
  const float falloff_mul = -1.0f / falloff_range;
  const float falloff_add = falloff_from / falloff_range + 1.0f;
  const float m = std::min(std::min(d0, d1), std::min(d2, d3));
  const float w0 = saturate((d0 - m) * falloff_mul + falloff_add);
  const float w1 = saturate((d1 - m) * falloff_mul + falloff_add);
  const float w2 = saturate((d2 - m) * falloff_mul + falloff_add);
  const float w3 = saturate((d3 - m) * falloff_mul + falloff_add);
  return ((w0 * d0) + (w1 * d1) + (w2 * d2) + (w3 * d3)) / (w0 + w1 + w2 + w3);
}

// Returns how strongly the pixel connects to its left, right, top and bottom neighbours, from 0
// for an edge to 1 for none.
Vec4 ssao_edge_weights(float c, float left, float right, float top, float bottom) {
  float e[4] = {left - c, right - c, top - c, bottom - c};
  const float slope_lr = (e[1] - e[0]) * 0.5f;
  const float slope_tb = (e[3] - e[2]) * 0.5f;
  // Takes out the local slope so that a tilted plane isn't seen as an edge. With c = 0.5, left 0.4
  // and right 0.6, both adjusted differences are 0 and both weights 1.
  const float adjusted[4] = {e[0] + slope_lr, e[1] - slope_lr, e[2] + slope_tb, e[3] - slope_tb};
  // The tolerance is relative to the centre depth. Weights stay 1 up to 0.25 * scale and reach 0
  // at 1.25 * scale.
  const float scale = c * 0.011f;
  for (int i = 0; i < 4; ++i) e[i] = saturate((1.0f + 0.25f) - std::min(std::fabs(e[i]), std::fabs(adjusted[i])) / scale);
  return {e[0], e[1], e[2], e[3]};
}

// Stores left in the lowest byte, then right, top and bottom; ssao_unpack_edges depends on this
// order. 0 and 1 survive the round trip exactly, while 0.5 becomes 128 and returns as about 0.502.
std::uint32_t ssao_pack_edges(Vec4 e) {
  auto byte = [](float v) { return static_cast<std::uint32_t>(std::floor(0.5f + 255.0f * saturate(v))); };
  return byte(e.x) | (byte(e.y) << 8) | (byte(e.z) << 16) | (byte(e.w) << 24);
}

Vec4 ssao_unpack_edges(std::uint32_t p) {
  auto f = [&](int s) { return float((p >> s) & 0xFFu) / 255.0f; };
  return {f(0), f(8), f(16), f(24)};
}

// Two values in 0..1 for slice rotation and sample offset. Index 1 gives about 0.255 and 0.070.
// Temporal jitter shifts the index per frame and repeats after 64 frames.
Vec2 ssao_noise(std::uint32_t index, bool temporal_jitter, std::uint32_t frame_count) {
  if (temporal_jitter) index += 288u * (frame_count % 64u);
  const float i = float(index);
  return {fract(0.5f + i * 0.75487766624669276005f), fract(0.5f + i * 0.5698402909980532659114f)};
}

// Sets the bits of the sectors between two horizons given as fractions of the half circle. With 8
// sectors, 0.25 to 0.5 starts at bit 2 and sets two bits, 0b1100, as long as the tolerance is
// small. The tolerance stops rounding error from making ceil add a sector.
std::uint32_t ssao_update_sectors(float min_horizon, float max_horizon, float sectors, std::uint32_t mask) {
  const auto first = static_cast<std::uint32_t>(min_horizon * sectors);
  const auto count = static_cast<std::uint32_t>(
      std::ceil(std::max(max_horizon - min_horizon - SSAO_HORIZON_TOLERANCE, 0.0f) * sectors));
  // insertBits: offset and count clamped to the word.
  const std::uint32_t o = std::min(first, 32u);
  const std::uint32_t c = std::min(count, 32u - o);
  // When o is 32, c is 0, so this return also prevents a shift by the full word width, which is
  // undefined. The c == 32 case below is there for the same reason.
  if (c == 0) return mask;
  const std::uint32_t bits = c == 32 ? 0xFFFFFFFFu : ((1u << c) - 1u) << o;
  return mask | bits;
}

std::vector<SsaoImage> ssao_preprocess_depth(const SsaoImage& depth, const SsaoStorageRounding& half) {
  const std::uint32_t w = depth.width, h = depth.height;
  // Every invocation of the dispatch computes its values, even where its
  // stores fall outside; mips 2 to 4 read those through workgroup memory.
  const std::uint32_t gx = (w + 15) / 16 * 8, gy = (h + 15) / 16 * 8;
  std::vector<SsaoImage> mips;
  for (std::uint32_t l = 0; l < 5; ++l)
    mips.push_back({mip_size(w, l), mip_size(h, l), std::vector<float>(std::size_t(mip_size(w, l)) * mip_size(h, l))});
  // Drops texels outside the mip, which the rounded-up grid produces, and applies storage rounding
  // to the rest.
  auto put = [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, float v) {
    if (x < mips[l].width && y < mips[l].height) mips[l].texels[std::size_t(y) * mips[l].width + x] = store(v, half);
  };
  std::vector<float> level(std::size_t(gx) * gy);
  for (std::uint32_t y = 0; y < gy; ++y) {
    for (std::uint32_t x = 0; x < gx; ++x) {
      const float lt = depth.at(2 * x, 2 * y), rt = depth.at(2 * x + 1, 2 * y);
      const float lb = depth.at(2 * x, 2 * y + 1), rb = depth.at(2 * x + 1, 2 * y + 1);
      put(0, 2 * x, 2 * y, lt);
      put(0, 2 * x + 1, 2 * y, rt);
      put(0, 2 * x, 2 * y + 1, lb);
      put(0, 2 * x + 1, 2 * y + 1, rb);
      const float m1 = ssao_weighted_average(lt, rt, lb, rb);
      put(1, x, y, m1);
      level[std::size_t(y) * gx + x] = m1;
    }
  }
  // The workgroup memory holds unrounded values.
  for (std::uint32_t l = 2, step = 2; l < 5; ++l, step *= 2) {
    const std::uint32_t half_step = step / 2;
    for (std::uint32_t y = 0; y < gy; y += step) {
      for (std::uint32_t x = 0; x < gx; x += step) {
        auto v = [&](std::uint32_t dx, std::uint32_t dy) { return level[std::size_t(y + dy) * gx + x + dx]; };
        const float m = ssao_weighted_average(v(0, 0), v(half_step, 0), v(0, half_step), v(half_step, half_step));
        put(l, x / step, y / step, m);
        level[std::size_t(y) * gx + x] = m;
      }
    }
  }
  return mips;
}

// For each pixel, marches several screen directions through the depth chain and marks blocked
// sectors of the half circle in a bit mask. Normals come encoded in 0..1, one per pixel, and
// hilbert needs 64 * 64 entries. The mask has 32 bits, so samples_per_slice_side should not exceed
// 16.
SsaoOcclusion ssao_occlusion(const std::vector<SsaoImage>& mips, const std::vector<Vec3>& normals,
                             const std::vector<std::uint16_t>& hilbert, const SsaoView& view, const SsaoParams& p) {
  const std::uint32_t w = view.width, h = view.height;
  const float fw_ = float(w), fh = float(h);
  SsaoOcclusion out{{w, h, std::vector<float>(std::size_t(w) * h)}, std::vector<std::uint32_t>(std::size_t(w) * h)};
  const SsaoImage& mip0 = mips[0];
  const float slice_count = float(p.slices), samples_side = float(p.samples_per_slice_side);
  const float sectors = samples_side * 2.0f;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Vec2 uv{(float(x) + 0.5f) / fw_, (float(y) + 0.5f) / fh};
      const Vec2 uv0{float(x) / fw_, float(y) / fh};
      auto at = [&](std::int64_t i, std::int64_t j) { return mip0.at(i, j); };
      // The two footprints share the centre pixel. The first supplies centre, left and top, the
      // second right (b.z) and bottom (b.x).
      const auto a = gather(at, mip0.width, mip0.height, uv0, 0, 0);
      const auto b = gather(at, mip0.width, mip0.height, uv0, 1, 1);
      const float centre = a.y;
      out.depth_differences[std::size_t(y) * w + x] = ssao_pack_edges(ssao_edge_weights(centre, a.x, b.z, a.z, b.x));

      // Only the centre depth gets this nudge; the marched samples use their depth as stored.
      const float depth = centre + 0.00001f;
      const Vec3 P = reconstruct(view, depth, uv);
      const Vec3 n_rgb = normals[std::size_t(y) * w + x];
      const Vec3 nw{n_rgb.x * 2.0f - 1.0f, n_rgb.y * 2.0f - 1.0f, n_rgb.z * 2.0f - 1.0f};
      const Mat4& m = view.view_from_world;
      // Uses only the upper 3 x 3 part, as a normal must not pick up the camera translation.
      const Vec3 normal{m.c[0].x * nw.x + m.c[1].x * nw.y + m.c[2].x * nw.z,
                        m.c[0].y * nw.x + m.c[1].y * nw.y + m.c[2].y * nw.z,
                        m.c[0].z * nw.x + m.c[1].z * nw.y + m.c[2].z * nw.z};
      const Vec3 V = normalize(Vec3{-P.x, -P.y, -P.z});
      const Vec2 noise = ssao_noise(hilbert[std::size_t(y % 64) * 64 + x % 64], p.temporal_jitter, p.frame_count);
      // Turns the world radius into a UV distance. View z is negative in front of the camera,
      // which makes the result positive: radius 0.5, projection term 1 and z = -5 give 0.05.
      const float sample_scale = (-0.5f * std::max(p.radius, 0.0001f) * view.clip_from_view.c[0].x) / P.z;
      const float aspect = view.clip_from_view.c[1].y / view.clip_from_view.c[0].x;

      float occluded = 0.0f;
      for (float slice_t = 0.0f; slice_t < slice_count; slice_t += 1.0f) {
        // Angles cover half a turn only, because each slice is marched both ways.
        const float phi = (PI / slice_count) * (slice_t + noise.x);
        const Vec2 omega{std::cos(phi), std::sin(phi)};
        const Vec3 D{omega.x, omega.y, 0.0f};
        const Vec3 ortho = D - V * dot(D, V);
        const Vec3 axis = normalize(cross(D, V));
        // Projects the normal into the slice plane, so that angles inside the slice can be
        // measured against V.
        const Vec3 projected = normal - axis * dot(normal, axis);
        const float len = length(projected);
        const float sign_n = sign(dot(ortho, projected));
        const float cos_n = saturate(dot(projected, V) / len);
        // Angle of the projected normal, scaled by 1 / PI. A normal facing the camera gives 0.5,
        // so the visible half circle is centred.
        const float n = (HALF_PI - sign_n * std::acos(cos_n)) * (1.0f / PI);
        std::uint32_t mask = 0;
        for (float sample_t = 0.0f; sample_t < samples_side; sample_t += 1.0f) {
          // Each sample stays within its own step along the ray, with a jittered position. The
          // squaring that follows crowds samples near the pixel: 0.5 becomes 0.25.
          float s = (sample_t + fract(noise.y + (slice_t + sample_t * samples_side) * 0.6180339887498948482f)) /
                    samples_side;
          s = s * s;
          const Vec2 o{omega.x * sample_scale * s, -omega.y * aspect * sample_scale * s};
          // Far samples read coarser mips. An offset of 64 pixels gives 6 - 3.3 = 2.7, and floor
          // selects mip 2. A zero offset makes log2 return minus infinity, which clamps to 0.
          const float lod = std::clamp(std::log2(std::sqrt((o.x * fw_) * (o.x * fw_) + (o.y * fh) * (o.y * fh))) - 3.3f,
                                       0.0f, 5.0f);
          // Nearest mip filter: round half down, within the chain.
          const auto level = static_cast<std::size_t>(
              std::min<float>(std::floor(lod), float(mips.size() - 1)));
          auto sample = [&](Vec2 suv) {
            const float d = p.linear_depth_samples ? bilinear(mips[level], suv) : nearest(mips[level], suv);
            return reconstruct(view, d, suv);
          };
          const Vec3 P1 = sample({uv.x + o.x, uv.y + o.y});
          const Vec3 P2 = sample({uv.x - o.x, uv.y - o.y});
          // Marks the sectors covered by one sample, treated as a slab that extends by thickness
          // away from the camera. hx belongs to its front and hy to its back.
          auto process = [&](Vec3 delta, float d) {
            const Vec3 back = delta - V * p.thickness;
            float hx = std::acos(std::clamp(dot(normalize(delta), V), -1.0f, 1.0f));
            float hy = std::acos(std::clamp(dot(normalize(back), V), -1.0f, 1.0f));
            hx = saturate(d * (-hx / PI) + n);
            hy = saturate(d * (-hy / PI) + n);
            // On the positive side a larger angle maps to a smaller fraction, so the back ends up
            // below the front. The swap restores the ascending order that ssao_update_sectors
            // needs, otherwise the count would be 0.
            if (d >= 0.0f) std::swap(hx, hy);
            mask = ssao_update_sectors(hx, hy, sectors, mask);
          };
          process(P1 - P, -1.0f);
          process(P2 - P, 1.0f);
        }
        occluded += float(std::popcount(mask));
      }
      // Share of sectors left open. With 3 slices of 6 sectors, 9 blocked ones give 0.5. The lower
      // bound keeps pixels from going fully black.
      const float visibility = std::clamp(1.0f - occluded / (slice_count * sectors), 0.03f, 1.0f);
      out.noisy.texels[std::size_t(y) * w + x] = store(visibility, p.storage);
    }
  }
  return out;
}

// Averages each pixel with its 3 x 3 neighbourhood, weighted by the packed edges, so occlusion
// doesn't bleed across depth steps.
SsaoImage ssao_spatial_denoise(const SsaoOcclusion& o, const SsaoStorageRounding& half) {
  const std::uint32_t w = o.noisy.width, h = o.noisy.height;
  SsaoImage out{w, h, std::vector<float>(std::size_t(w) * h)};
  auto edges = [&](std::int64_t i, std::int64_t j) {
    i = std::clamp<std::int64_t>(i, 0, std::int64_t{w} - 1);
    j = std::clamp<std::int64_t>(j, 0, std::int64_t{h} - 1);
    return o.depth_differences[std::size_t(j) * w + std::size_t(i)];
  };
  auto vis = [&](std::int64_t i, std::int64_t j) { return o.noisy.at(i, j); };
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Vec2 uv{float(x) / float(w), float(y) / float(h)};
      // The offsets are chosen so the needed neighbours fall on known corners: e0 holds centre,
      // left and top, e1.x is right and e2.w is bottom.
      const auto e0 = gather(edges, w, h, uv, 0, 0);
      const auto e1 = gather(edges, w, h, uv, 2, 0);
      const auto e2 = gather(edges, w, h, uv, 1, 2);
      const auto v0 = gather(vis, w, h, uv, 0, 0);
      const auto v1 = gather(vis, w, h, uv, 2, 0);
      const auto v2 = gather(vis, w, h, uv, 0, 2);
      const auto v3 = gather(vis, w, h, uv, 2, 2);
      const Vec4 le = ssao_unpack_edges(e0.x), re = ssao_unpack_edges(e1.x), te = ssao_unpack_edges(e0.z),
                 be = ssao_unpack_edges(e2.w);
      Vec4 c = ssao_unpack_edges(e0.y);
      // Multiplies each weight by the neighbour's weight pointing back, so two pixels agree on how
      // strongly they connect.
      c = {c.x * le.y, c.y * re.x, c.z * te.w, c.w * be.z};
      // The fixed centre weight keeps the divisor above zero. A pixel cut off on all four sides
      // keeps its own value.
      const float cw = 1.2f, lw = c.x, rw = c.y, tw = c.z, bw = c.w;
      // A diagonal is reached by two paths, here top then left and left then top. With no edges
      // around, its weight is 0.425 * 2 = 0.85.
      const float tlw = 0.425f * (tw * te.x + lw * le.z);
      const float trw = 0.425f * (tw * te.y + rw * re.z);
      const float blw = 0.425f * (bw * be.x + lw * le.w);
      const float brw = 0.425f * (bw * be.y + rw * re.w);
      // Terms are added one by one in a set order, since reordering float additions can change the
      // last bits of the result.
      float sum = v0.y * cw;
      sum += v0.x * lw;
      sum += v1.x * rw;
      sum += v0.z * tw;
      sum += v2.z * bw;
      sum += v0.w * tlw;
      sum += v1.w * trw;
      sum += v2.w * blw;
      sum += v3.w * brw;
      float weight = cw;
      weight += lw;
      weight += rw;
      weight += tw;
      weight += bw;
      weight += tlw;
      weight += trw;
      weight += blw;
      weight += brw;
      out.texels[std::size_t(y) * w + x] = store(sum / weight, half);
    }
  }
  return out;
}

}  // namespace kelvo::lit_renderer::reference
