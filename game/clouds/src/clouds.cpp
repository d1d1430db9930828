/*
 * Builds one tiling noise volume and uses it twice: as the texture of a sphere that follows the
 * game camera, and as the field through which sunlight is marched to the ground. At startup the
 * bytes become a mipmapped image and a CPU copy in CloudNoiseVolume. Afterwards one system moves
 * the dome and rewrites its material when its inputs change, while another marches part of the
 * shadow grid, eases the published grid towards the result and derives the SceneSunlight
 * statistics. Both take their coverage threshold from DOME_ROWS, so sky and shadows agree on cloud
 * cover. The grid's centre, targets and cursor persist in CloudShadowState, and a resample must
 * precede the march that overwrites its targets.
 */
#include "kelvo/game/clouds/clouds.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/core/fatal.hpp"
#include "kelvo/game/scenery/cloud_noise.hpp"

namespace kelvo::game::clouds {
namespace {

namespace attr = fw::mesh_attributes;
using Transmission = lit_renderer::PrimaryDirectionalTransmission;

// Multiplying by an odd constant and xoring with the shifted value are both invertible, so
// distinct inputs keep distinct 32-bit hashes. Unsigned overflow wraps by definition, which makes
// the noise the same on every platform.
std::uint32_t lattice_hash(std::uint32_t v) noexcept {
  v *= 0x045D9F3Bu;
  v ^= v >> 16;
  v *= 0x045D9F3Bu;
  v ^= v >> 16;
  return v;
}

// Gives n³ values in 0..1, in steps of 1/255. A value depends on its index and the salt alone, so
// the same arguments reproduce the same lattice.
std::vector<float> lattice(std::uint32_t n, std::uint32_t salt) {
  std::vector<float> out(static_cast<std::size_t>(n) * n * n);
  for (std::uint32_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>(lattice_hash(i ^ salt) & 255u) / 255.0f;
  return out;
}

// smoothstep01's formula (NaN counts as 0), inline here: the march calls it
// four times a sample and a call into another unit cost a twentieth of the
// frame.
inline float smooth(float x) {
  // The comparison is written so that NaN fails it and becomes 0; std::clamp would let NaN
  // through.
  x = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
  return x * x * (3.0f - 2.0f * x);
}

// One weather's look: brightness and light go to the dome's material, while coverage is also the
// threshold of the shadow march. A lower coverage value means more cloud, because noise has to
// exceed it.
struct DomeRow {
  float brightness, light, coverage;
};
// Indexed by the numeric value of Weather, so the row order must follow the enumerators.
constexpr std::array<DomeRow, 7> DOME_ROWS{{{1.0f, 1.08f, 0.578f},
                                            {0.98f, 1.0f, 0.6f},
                                            {1.06f, 1.12f, 0.61f},
                                            {0.89f, 0.52f, 0.46f},
                                            {0.085f, 0.55f, 0.54f},
                                            {0.94f, 0.84f, 0.5f},
                                            {0.48f, 0.39f, 0.36f}}};

// With a clock, night borrows row 0 and cloud_dome_parameters darkens it by the daylight amount
// instead. Values past the table use the last row.
const DomeRow& dome_row(Weather weather, bool clock_set) {
  if (weather == Weather::Night && clock_set) return DOME_ROWS[0];
  return DOME_ROWS[std::min<std::size_t>(static_cast<std::size_t>(weather), 6)];
}

// Bilinear resample of the old grid at the new one's cells.
void resample(const CloudShadowInputs& in, fw::Vec2 origin, CloudShadowState& state, Transmission& t) {
  // The copy is needed because t is overwritten cell by cell while later cells still read the old
  // values.
  const Transmission old = t;
  // Placement holds the old grid's origin in x and y and the reciprocal of its extent in z. A z of
  // 0 marks a grid without a valid position, and then every new cell starts at 1, full sun.
  const float o = old.placement.x, p = old.placement.y, s = old.placement.z;
  for (std::size_t r = 0; r < Transmission::SIDE; ++r) {
    for (std::size_t c = 0; c < Transmission::SIDE; ++c) {
      const float x = origin.x + SHADOW_SPACING * static_cast<float>(c);
      const float z = origin.y + SHADOW_SPACING * static_cast<float>(r);
      const float u = (x - o) * s, v = (z - p) * s;
      float value = 1.0f;
      // The strict bounds keep i and j at 14 or less, so the reads at i + 1 and j + 1 stay inside
      // the 16 cells. After a shift of 96 units in x, column 0 has u = 96 / 540 = 0.178 and fu =
      // 2.67, so it mixes old columns 2 and 3; columns 13 to 15 fall outside and get 1.
      if (s > 0.0f && std::min(u, v) > 0.0f && std::max(u, v) < 1.0f) {
        const float fv = 15.0f * v, fu = 15.0f * u;
        const std::size_t i = static_cast<std::size_t>(fv), j = static_cast<std::size_t>(fu);
        const float wy = smooth(fv - static_cast<float>(i)), wx = smooth(fu - static_cast<float>(j));
        const float top = old.cell(i, j) + (old.cell(i, j + 1) - old.cell(i, j)) * wx;
        const float bottom = old.cell(i + 1, j) + (old.cell(i + 1, j + 1) - old.cell(i + 1, j)) * wx;
        const float blend = top + (bottom - top) * wy;
        // Fades to 1 over the outer 7% of the old grid, about 38 world units, so that no hard edge
        // appears between carried-over cells and new ones.
        const float e = smooth(std::clamp(std::min(std::min(u, v), 1.0f - std::max(u, v)) / 0.07f, 0.0f, 1.0f));
        value = e * blend + (1.0f - e);
      }
      t.cell(r, c) = value;
    }
  }
  // The targets must move with the grid: left as they were, cells not yet marched again would be
  // drawn towards values that belong to other ground positions.
  state.target = t.grid;
  t.placement = {origin.x, origin.y, 1.0f / SHADOW_EXTENT, 0.0f};
  // Storing the weather also ends the reset state, which is the value 255.
  state.preset = static_cast<std::uint8_t>(in.weather);
}

}  // namespace

// ---------------------------------------------------------------- the noise

std::vector<std::uint8_t> generate_noise_volume() {
  // The salts differ because a value depends on index and salt alone: with one salt, the smaller
  // lattice would repeat the first values of the larger.
  const std::vector<float> a = lattice(scenery::CLOUD_LATTICE_1, 0x4B1Bu);
  const std::vector<float> b = lattice(scenery::CLOUD_LATTICE_2, 0xC50Fu);
  std::vector<std::uint8_t> out(scenery::CLOUD_TEXELS);
  for (std::uint32_t i = 0; i < scenery::CLOUD_TEXELS; ++i) out[i] = scenery::noise_texel(i, a, b);
  return out;
}

// Expects 128³ bytes. Seven halvings follow level 0, giving the 8 levels of NOISE_MIPS and 2396745
// bytes in all.
std::vector<std::uint8_t> noise_mip_chain(std::span<const std::uint8_t> level0) {
  std::vector<std::uint8_t> out(level0.begin(), level0.end());
  // Start of the level being read; each new level is appended behind it in the same vector. Texels
  // are reached by index because the resize can move the storage.
  std::size_t offset = 0;
  for (std::uint32_t n = NOISE_SIDE; n > 1; n /= 2) {
    const std::uint32_t m = n / 2;
    const std::size_t next = out.size();
    out.resize(next + static_cast<std::size_t>(m) * m * m);
    for (std::uint32_t z = 0; z < m; ++z)
      for (std::uint32_t y = 0; y < m; ++y)
        for (std::uint32_t x = 0; x < m; ++x) {
          // Starting at 4 rounds to nearest: a block summing to 85 gives 89 / 8 = 11, where plain
          // division would give 10. The largest sum, 2044, still gives 255.
          std::uint32_t sum = 4;
          for (std::uint32_t k = 0; k < 8; ++k) {
            // The three bits of k select the near or far texel on x, y and z.
            const std::uint32_t sx = 2 * x + (k & 1u), sy = 2 * y + ((k >> 1) & 1u), sz = 2 * z + (k >> 2);
            sum += out[offset + sx + n * (sy + static_cast<std::size_t>(n) * sz)];
          }
          out[next + x + m * (y + static_cast<std::size_t>(m) * z)] = static_cast<std::uint8_t>(sum / 8);
        }
    offset = next;
  }
  return out;
}

// The volume must hold 128³ bytes and the coordinates must be finite, as neither is checked here.
float sample_volume(std::span<const std::uint8_t> volume, float x, float y, float z) noexcept {
  // Texel centres lie at half-integers, hence the shift by 0.5. At x = 0, px is -0.5, so texels -1
  // and 0 are mixed equally, and -1 wraps to 127.
  const float px = 128.0f * x - 0.5f, py = 128.0f * y - 0.5f, pz = 128.0f * z - 0.5f;
  // Floor, not truncation, keeps the weights in 0..1 for negative coordinates too, which the
  // drifting clouds produce.
  const float fx = std::floor(px), fy = std::floor(py), fz = std::floor(pz);
  const float wx = px - fx, wy = py - fy, wz = pz - fz;
  const std::int64_t ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy),
                     iz = static_cast<std::int64_t>(fz);
  auto at = [&](std::int64_t a, std::int64_t b, std::int64_t c) {
    // Masking with 127 wraps negative indices as well, but works only because the side is a power
    // of two.
    const std::size_t i = static_cast<std::size_t>(a & 127) + 128 * static_cast<std::size_t>(b & 127) +
                          16384 * static_cast<std::size_t>(c & 127);
    return static_cast<float>(volume[i]);
  };
  float layer[2];
  // Blends x and then y within two neighbouring z slices; the return value blends the slices and
  // scales bytes to 0..1.
  for (int k = 0; k < 2; ++k) {
    const float c00 = at(ix, iy, iz + k), c10 = at(ix + 1, iy, iz + k);
    const float c01 = at(ix, iy + 1, iz + k), c11 = at(ix + 1, iy + 1, iz + k);
    const float lo = c00 + (c10 - c00) * wx, hi = c01 + (c11 - c01) * wx;
    layer[k] = lo + (hi - lo) * wy;
  }
  return (layer[0] + (layer[1] - layer[0]) * wz) / 255.0f;
}

// Builds 25 rings of 37 vertices from the top pole down. The last column repeats the positions of
// the first so that the texture coordinate can reach 1 instead of jumping back to 0.
fw::Mesh cloud_dome_mesh() {
  std::vector<fw::Vec3> positions, normals;
  std::vector<fw::Vec2> uvs;
  std::vector<std::uint32_t> indices;
  const float pi = std::numbers::pi_v<float>;
  for (std::uint32_t i = 0; i <= DOME_STACKS; ++i) {
    const float phi = pi / 2.0f - pi * static_cast<float>(i) / static_cast<float>(DOME_STACKS);
    for (std::uint32_t j = 0; j <= DOME_SECTORS; ++j) {
      const float theta = 2.0f * pi * static_cast<float>(j) / static_cast<float>(DOME_SECTORS);
      const fw::Vec3 n{std::cos(phi) * std::cos(theta), std::sin(phi), std::cos(phi) * std::sin(theta)};
      positions.push_back(n * DOME_RADIUS);
      normals.push_back(n);
      uvs.push_back({static_cast<float>(j) / DOME_SECTORS, static_cast<float>(i) / DOME_STACKS});
    }
  }
  for (std::uint32_t i = 0; i < DOME_STACKS; ++i) {
    for (std::uint32_t j = 0; j < DOME_SECTORS; ++j) {
      // k1 is on the upper ring and k2 directly below it, 37 vertices on. At each pole one
      // triangle of the quad has no area, because a whole ring sits on one point, so the two
      // conditions leave it out.
      const std::uint32_t k1 = i * (DOME_SECTORS + 1) + j, k2 = k1 + DOME_SECTORS + 1;
      // Outward-facing (counter-clockwise seen from outside) before the inversion.
      if (i != 0) indices.insert(indices.end(), {k1, k1 + 1, k2});
      if (i != DOME_STACKS - 1) indices.insert(indices.end(), {k1 + 1, k2 + 1, k2});
    }
  }
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList, fw::RenderAssetUsages::all());
  mesh.insert_attribute(attr::POSITION, fw::VertexAttributeValues::float32x3(std::move(positions)));
  mesh.insert_attribute(attr::NORMAL, fw::VertexAttributeValues::float32x3(std::move(normals)));
  mesh.insert_attribute(attr::UV_0, fw::VertexAttributeValues::float32x2(std::move(uvs)));
  mesh.insert_indices(fw::Indices::u32(std::move(indices)));
  // The camera is inside the sphere, so the front faces have to point inwards.
  if (!mesh.invert_winding()) fw::fatal("Invalid Kelvo cloud dome");
  return mesh;
}

// ---------------------------------------------------------------- the dome

float coverage_threshold(Weather weather, bool clock_set) noexcept { return dome_row(weather, clock_set).coverage; }

// Turns weather, quality and clock into the material's vectors; it keeps no state, so equal inputs
// give equal results.
CloudDomeParameters cloud_dome_parameters(Weather weather, std::uint8_t quality, SkyClock clock) {
  constexpr std::array<float, 4> TIERS{0.0f, 1.0f, 2.0f, 3.0f};
  constexpr std::array<float, 4> STEPS{5.0f, 12.0f, 19.0f, 26.0f};
  // A quality outside 1..4 is treated like quality 2: tier 1 and 12 march steps.
  const bool known = quality >= 1 && quality <= 4;
  const float j = known ? TIERS[quality - 1] : 1.0f;
  const float k = known ? STEPS[quality - 1] : 12.0f;
  const DomeRow& row = dome_row(weather, clock.has_value());
  const SkyLight s = sky_light(weather, clock);
  fw::Vec3 light = s.sun_direction;
  // A moon near or below the horizon is lifted to y = 0.035 so that it still lights from above.
  // This comes before the normalisation, which restores unit length. The unlifted direction still
  // goes out in p4.
  if (s.moon_is_key) light = {s.moon_direction.x, std::max(s.moon_direction.y, 0.035f), s.moon_direction.z};
  light = light.normalize();
  // With a clock, brightness slides between the row's value and 0.085: a row of 1.0 at daylight
  // 0.25 gives 0.25 + 0.064 = 0.314. Without one the row already describes the time of day.
  const float brightness = clock ? row.brightness * s.daylight + 0.085f * (1.0f - s.daylight) : row.brightness;
  // The moon appears as its height climbs from 0.01 to 0.09, half visible at 0.05, and daylight
  // washes it out.
  const float moon = smooth(std::clamp((s.moon_direction.y - 0.01f) / 0.08f, 0.0f, 1.0f)) * (1.0f - s.daylight);
  return {.p0 = {j, row.coverage, k, brightness},
          .p1 = {light.x, light.y, light.z, row.light},
          .p2 = {s.twilight, 1.0f - s.daylight, s.night, quality == 4 ? 1.0f : 0.0f},
          .p3 = {s.sun_direction.x, s.sun_direction.y, s.sun_direction.z, 0.0f},
          .p4 = {s.moon_direction.x, s.moon_direction.y, s.moon_direction.z, moon}};
}

// The new inputs are stored before the caller has used them, so a caller that then fails must put
// the old cache back, as update_cloud_dome does.
bool cloud_dome_unchanged(CloudDomeCache& cache, Weather weather, std::uint8_t quality, SkyClock clock) noexcept {
  const auto preset = static_cast<std::uint8_t>(weather);
  // The initial 0xFFFF makes the first call report a change. Minutes are compared only when both
  // old and new states have a clock.
  if (cache.clock_flag != 0xFFFF && cache.preset == preset && cache.quality == quality &&
      ((cache.clock_flag == 1 && clock && cache.minutes == *clock) || (cache.clock_flag == 0 && !clock)))
    return true;
  cache = {.preset = preset,
           .quality = quality,
           .clock_flag = static_cast<std::uint16_t>(clock ? 1 : 0),
           .minutes = clock.value_or(0)};
  return false;
}

// ---------------------------------------------------------------- the shadows

float cloud_layer_density(float s1, float s2, float hn, float m) noexcept {
  // smooth clamps (NaN as 0). A ramp at 0 makes the product +0 whatever the
  // top ramp, so the division-heavy top is left out then: the same value,
  // cheaper in clear sky and under the layer's floor.
  const float a = m - 0.035f;
  // Detail noise moves the base by at most 0.14 either way; march_cell's early skip relies on that
  // bound.
  const float dn = s1 + 0.28f * (s2 - 0.5f);
  // Rises from 0 to 1 over 0.18 of noise. With m = 0.578, s1 = 0.6 and s2 = 0.5, the ramp's input
  // is 0.087 / 0.18 = 0.48 and coverage is about 0.47.
  const float coverage = smooth((dn + 0.03f - a) / 0.18f);
  if (coverage == 0.0f) return 0.0f;
  // Detail noise lifts the cloud base to a height between 0.035 and 0.135, which makes the
  // underside uneven.
  const float e = 0.1f * s2 + 0.035f;
  const float bottom_ramp = smooth((hn - e) / 0.18f);
  if (bottom_ramp == 0.0f) return 0.0f;
  // Denser base noise makes taller clouds, with top between 0.44 and 0.99, so the division below
  // never meets 0. At s1 = 0.6 top is about 0.72, and density fades out from height 0.41 to 0.72.
  const float top = 0.44f + 0.55f * smooth((s1 - 0.36f) / 0.47f);
  const float top_ramp = smooth((hn - 0.56f * top) / (0.44f * top));
  return coverage * bottom_ramp * (1.0f - top_ramp);
}

// Follows the sun ray from the ground cell through a layer 1150 to 1880 units up, over ground
// curved with radius R. The caller must pass a d that points above the horizon.
float march_cell(std::span<const std::uint8_t> volume, float x, float z, fw::Vec3 d, float m, float t) noexcept {
  constexpr float R = 650000.0f;
  // Altitude along the ray is h0 + b·ts + (k / 4)·ts², where h0 is the curvature's share at the
  // cell itself.
  const float h0 = (x * x + z * z) / (2.0f * R);
  const float b = d.y + (d.x * x + d.z * z) / R;
  const float k = 2.0f * (d.x * d.x + d.z * d.z) / R;
  const float lo = std::max(1150.0f - h0, 0.0f), hi = std::max(1880.0f - h0, 0.0f);
  // The quadratic's root in the form that does not divide by k, which is 0 for a sun straight
  // overhead. At x = z = 0 with d.y = 1 this gives t_in = 1150, t_out = 1880 and a length of 730.
  const float t_in = 2.0f * lo / std::max(std::sqrt(k * lo + b * b) + b, 0.00001f);
  const float t_out = 2.0f * hi / std::max(std::sqrt(k * hi + b * b) + b, 0.00001f);
  const float length = t_out - t_in;
  const float a = m - 0.035f;  // as cloud_layer_density shifts the threshold
  float sum = 0.0f;
  for (int j = 0; j < 16; ++j) {
    // Samples the middle of each of 16 equal slices.
    const float ts = t_in + (static_cast<float>(j) + 0.5f) * length / 16.0f;
    const float px = x + d.x * ts, pz = z + d.z * ts;
    const float altitude = d.y * ts + (px * px + pz * pz) / (2.0f * R);
    const float hn = (altitude - 1150.0f) / 730.0f;
    // The lookups are most of the march's cost, so samples whose density is
    // 0 whatever the noise still to be read skip them; the sum is the same
    // to the bit. The bottom ramp is 0 up to the detail offset, which is at
    // least 0.035 (the first of the 16 samples sits at about 0.03).
    if (hn <= 0.035f) continue;
    // Rotates the ground plane by a 0.8 / 0.6 matrix, so that repeats do not line up with the
    // world axes, and scales it so that the noise repeats every 12500 units.
    const float u = (0.8f * px + 0.6f * pz) * 0.00008f, v = (0.8f * pz - 0.6f * px) * 0.00008f;
    const float w = hn * 0.0925f + 0.0425f;
    // Over the wrapped hour t runs from 0 to 1, which shifts the tiling volume by exactly one
    // period, so the clouds do not jump when the clock wraps. The factors on t must stay whole
    // numbers for this to hold.
    const float s1 = sample_volume(volume, t + u, v - t, w);
    // The coverage ramp is still 0 with the detail noise at its largest
    // (s2 = 1 adds 0.14): clear sky needs no detail lookup.
    if (s1 + 0.28f * 0.5f + 0.03f - a <= 0.0f) continue;
    // Detail is read 2.7 times finer, turned a quarter and drifting three periods an hour, so it
    // does not move in step with the base.
    const float s2 = sample_volume(volume, 3.0f * t - 2.7f * v + 0.1025f, 2.7f * u + 3.0f * t + 0.1025f,
                                   1.8f * w + 0.1025f);
    sum += cloud_layer_density(s1, s2, hn, m);
  }
  // Exponential absorption over slices of length / 16. With length 730 and sum 4 the exponent is
  // -0.73, the transmission 0.48 and the result 0.14 + 0.86 × 0.48 = 0.55.
  const float transmission = std::exp(-0.004f * sum * length / 16.0f);
  return SHADOW_FLOOR + (1.0f - SHADOW_FLOOR) * transmission;
}

// Either resets to full sun or, in this order, places the grid, marches 16 cells, eases the
// visible grid and takes the statistics from it.
CloudShadowOutcome update_cloud_shadows_step(const CloudShadowInputs& in, std::span<const std::uint8_t> volume,
                                             CloudShadowState& state, Transmission& transmission,
                                             SceneSunlight& sunlight, std::optional<float> environment_light) {
  CloudShadowOutcome out;
  // A zero translation becomes a zero direction, which the height test below sends to the reset
  // branch.
  const fw::Vec3 d = in.sun_translation.normalize_or_zero();
  const bool night = sky_light(in.weather, in.clock).moon_is_key;
  if (in.tier == engine::QualityProfile::Eco || d.y <= 0.04f || night) {
    // The reset is written once; later frames return with no change flagged, so nothing is marked
    // changed while shadows are off.
    if (state.preset == 255) return out;
    state.preset = 255;
    transmission.grid = Transmission::filled(1.0f);
    // The zero scale tells the next resample that there is no old grid to carry over. Targets need
    // no clearing, since that resample replaces them.
    transmission.placement = {0.0f, 0.0f, 0.0f, 0.0f};
    sunlight.cloud_transmission = sunlight.cloud_min = sunlight.cloud_max = 1.0f;
    out.transmission_changed = out.sunlight_changed = true;
    // Gives the camera back the undimmed intensity, as the dimming below no longer runs.
    if (environment_light) out.environment_intensity = sunlight.environment_intensity;
    return out;
  }
  // Recentre in whole steps once the camera leaves the box around the centre.
  const float cx = in.camera.x, cz = in.camera.z;
  bool resampled = false;
  if (std::max(std::abs(cx - state.centre.x), std::abs(cz - state.centre.y)) > RECENTRE_BOX) {
    // Rounding leaves the camera at most 48 units from the new centre on each axis, so it must
    // travel at least 140 more before the next move, and pacing at the border causes no repeated
    // resampling. A camera at x = 200 gives 96 × 2 = 192.
    state.centre = {RECENTRE_STEP * std::round(cx / RECENTRE_STEP), RECENTRE_STEP * std::round(cz / RECENTRE_STEP)};
    resampled = true;
  } else if (state.preset == 255) {
    resampled = true;
  } else {
    // A weather change alone keeps the grid; the new threshold reaches the cells as the cursor
    // passes them over 16 frames.
    state.preset = static_cast<std::uint8_t>(in.weather);
  }
  const fw::Vec2 origin{state.centre.x - SHADOW_EXTENT / 2.0f, state.centre.y - SHADOW_EXTENT / 2.0f};
  // Has to run before the march, because it overwrites the targets and the placement they belong
  // to.
  if (resampled) resample(in, origin, state, transmission);

  const float m = coverage_threshold(in.weather, in.clock.has_value());
  const float t = in.wrapped_secs / 3600.0f;
  for (int step = 0; step < 4; ++step) {
    const std::uint32_t n = state.cursor;
    // Each vector holds four neighbouring cells of a row: cursor 13 is row 3, columns 4 to 7.
    const std::uint32_t r = n / 4, c0 = 4 * (n % 4);
    fw::Vec4& cells = state.target[n];
    for (std::uint32_t k = 0; k < 4; ++k) {
      const float x = origin.x + SHADOW_SPACING * static_cast<float>(c0 + k);
      const float z = origin.y + SHADOW_SPACING * static_cast<float>(r);
      cells[static_cast<int>(k)] = march_cell(volume, x, z, d, m, t);
    }
    // The cursor survives between calls, and four vectors a call cover all 64 in 16 calls.
    state.cursor = (n + 1) % 64;
  }
  // The exponential makes the easing speed independent of frame rate: 1/60 s moves about 9.5% of
  // the way, and a dt of 0 moves nothing. All cells ease every frame, including those not marched
  // in this one.
  const float f = 1.0f - std::exp(-6.0f * in.dt);
  for (std::size_t i = 0; i < transmission.grid.size(); ++i)
    transmission.grid[i] = transmission.grid[i] * (1.0f - f) + state.target[i] * f;
  out.transmission_changed = true;

  // Statistics come from the eased grid, not the targets, so they match what the renderer
  // receives. The starting values work because cells stay within 0..1.
  float lo = 1.0f, hi = 0.0f, sum = 0.0f;
  for (const fw::Vec4& v : transmission.grid) {
    for (const float c : {v.x, v.y, v.z, v.w}) {
      lo = std::min(lo, c);
      hi = std::max(hi, c);
      sum += c;
    }
  }
  // The mean of the 256 cells is eased a second time and more slowly, about 4.6% per 1/60 s;
  // minimum and maximum are passed on directly.
  const float g = 1.0f - std::exp(-2.8f * in.dt);
  sunlight.cloud_transmission = sunlight.cloud_transmission * (1.0f - g) + (sum / 256.0f) * g;
  sunlight.cloud_min = lo;
  sunlight.cloud_max = hi;
  out.sunlight_changed = true;
  if (environment_light) {
    // Clouds take at most 24% of the environment light: a transmission of 0.5 leaves a factor of
    // 0.88. Differences up to 0.0001 are not written.
    const float target = sunlight.environment_intensity * (1.0f - 0.24f * (1.0f - sunlight.cloud_transmission));
    if (std::abs(target - *environment_light) > 0.0001f) out.environment_intensity = target;
  }
  return out;
}

// ---------------------------------------------------------------- systems

void spawn_cloud_dome(fw::Commands commands, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                      fw::ResMut<fw::Assets<CloudMaterial>> materials, fw::ResMut<fw::Assets<fw::Image>> images) {
  fw::Mesh dome = cloud_dome_mesh();
  // Kept after the mip chain copies it, because the shadow march reads the same bytes as the
  // dome's texture and so throws shadows from matching clouds.
  std::vector<std::uint8_t> level0 = generate_noise_volume();
  fw::Image image = fw::Image::create({NOISE_SIDE, NOISE_SIDE, NOISE_SIDE}, fw::TextureDimension::D3,
                                      noise_mip_chain(level0), fw::TextureFormat::R8Unorm,
                                      fw::RenderAssetUsages::RENDER_WORLD, NOISE_MIPS);
  // Repeat on all three axes matches the wrapping in sample_volume.
  image.sampler = fw::ImageSampler::descriptor(fw::SamplerDescriptor{.label = {},
                                                                     .address_mode_u = fw::AddressMode::Repeat,
                                                                     .address_mode_v = fw::AddressMode::Repeat,
                                                                     .address_mode_w = fw::AddressMode::Repeat,
                                                                     .mag_filter = fw::FilterMode::Linear,
                                                                     .min_filter = fw::FilterMode::Linear,
                                                                     .mipmap_filter = fw::FilterMode::Linear,
                                                                     .lod_min_clamp = 0.0f,
                                                                     .lod_max_clamp = 32.0f,
                                                                     .compare = std::nullopt,
                                                                     .anisotropy_clamp = 1,
                                                                     .border_color = std::nullopt});
  const fw::Handle<fw::Image> noise = images.write().add(std::move(image));
  const fw::Handle<CloudMaterial> material = materials.write().add(CloudMaterial{.noise = noise});
  // The dome surrounds the scene, so as a shadow caster it would block the sun.
  commands.spawn(CloudDome{}, fw::Mesh3d{meshes.write().add(std::move(dome))},
                 lit_renderer::MeshMaterial3d<CloudMaterial>{material}, fw::NotShadowCaster{}, fw::NoFrustumCulling{},
                 fw::Transform{});
  // Moved last, once the image has its own copy. update_cloud_shadows does nothing until this
  // resource exists.
  commands.insert_resource(CloudNoiseVolume{std::move(level0)});
}

// The camera query excludes CloudDome so that reading its Transform cannot overlap the dome query,
// which writes one.
void update_cloud_dome(fw::Res<Weather> weather, fw::Res<graphics::SceneGraphics> graphics,
                       fw::Query<const fw::Transform&, fw::With<GameCamera>, fw::Without<CloudDome>> cameras,
                       fw::Query<std::tuple<fw::Mut<fw::Transform>, const lit_renderer::MeshMaterial3d<CloudMaterial>&>,
                                 fw::With<CloudDome>> domes,
                       fw::ResMut<fw::Assets<CloudMaterial>> materials, fw::Local<CloudDomeCache> cache) {
  auto camera = cameras.single();
  auto dome = domes.single();
  if (!camera || !dome) return;
  auto [transform, material] = *dome;
  const fw::Vec3 at = camera->get().translation;
  const fw::Vec3 now = transform->translation;
  // A NaN counts as different.
  if (!(now.x == at.x && now.y == at.y && now.z == at.z)) transform.write().translation = at;
  const SkyClock clock = SKY_CLOCK.get();
  const std::uint8_t quality = graphics->effective.cloud_quality;
  // Saved because the check below already stores the new inputs; restoring it makes a failed
  // material lookup count as still changed.
  CloudDomeCache before = *cache;
  if (cloud_dome_unchanged(*cache, *weather, quality, clock)) return;
  // Asked for mutably only after the check, so an unchanged frame does not touch the material. The
  // position above is updated regardless, as the camera moves independently of these inputs.
  CloudMaterial* m = materials.write().get_mut(material.handle);
  if (!m) {
    *cache = before;  // nothing was written: try again next frame
    return;
  }
  const CloudDomeParameters p = cloud_dome_parameters(*weather, quality, clock);
  m->p0 = p.p0;
  m->p1 = p.p1;
  m->p2 = p.p2;
  m->p3 = p.p3;
  m->p4 = p.p4;
}

void update_cloud_shadows(fw::Res<fw::Time<>> time, fw::Res<Weather> weather,
                          fw::Res<engine::DynamicQualityController> controller,
                          fw::Option<fw::Res<CloudNoiseVolume>> volume, fw::ResMut<SceneSunlight> sunlight,
                          fw::ResMut<lit_renderer::PrimaryDirectionalTransmission> transmission,
                          fw::Query<std::tuple<const fw::Transform&, fw::Option<fw::Mut<fw::AtmosphereEnvironmentMapLight>>>,
                                    fw::With<GameCamera>>
                              cameras,
                          fw::Query<const fw::Transform&, fw::With<Sun>> suns, fw::Local<CloudShadowState> state) {
  auto camera = cameras.single();
  auto sun = suns.single();
  if (!volume || !camera || !sun) return;
  auto& [camera_transform, sky_light] = *camera;
  // The remainder is taken in double precision before narrowing, so cloud motion stays smooth
  // however long the program has run.
  const CloudShadowInputs in{.wrapped_secs = static_cast<float>(std::fmod(time->elapsed_secs_f64(), 3600.0)),
                             .dt = time->delta_secs(),
                             .weather = *weather,
                             .tier = controller->applied().profile,
                             .camera = camera_transform.translation,
                             .sun_translation = sun->get().translation,
                             .clock = SKY_CLOCK.get()};
  // The clouds dim the atmosphere's sky light of a camera that has one.
  const std::optional<float> environment_light =
      sky_light ? std::optional<float>((**sky_light).intensity) : std::nullopt;
  // Bypassing change detection lets the step work on both resources without marking them; the
  // outcome flags then decide whether they count as changed.
  const CloudShadowOutcome out =
      update_cloud_shadows_step(in, (**volume).texels, *state, transmission.bypass_change_detection(),
                                sunlight.bypass_change_detection(), environment_light);
  if (out.transmission_changed) transmission.set_changed();
  if (out.sunlight_changed) sunlight.set_changed();
  if (sky_light && out.environment_intensity) (*sky_light).write().intensity = *out.environment_intensity;
}

// The asset type and resources are set up before the systems that use them. The two Update systems
// get no order between them, and neither reads what the other writes.
void add_clouds(fw::App& app) {
  fw::init_asset<CloudMaterial>(app);
  app.init_resource<lit_renderer::PrimaryDirectionalTransmission>();
  app.init_resource<SceneSunlight>();
  app.add_systems(fw::Startup{}, fw::system("kelvo::clouds::spawn_cloud_dome", &spawn_cloud_dome));
  app.add_systems(fw::Update{}, fw::system("kelvo::clouds::update_cloud_dome", &update_cloud_dome));
  app.add_systems(fw::Update{}, fw::system("kelvo::clouds::update_cloud_shadows", &update_cloud_shadows));
}

}  // namespace kelvo::game::clouds
