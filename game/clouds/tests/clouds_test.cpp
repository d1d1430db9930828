// The cloud noise and its mips, the dome's parameters and cache, and the
// cloud shadows over frames (reset, recentring, the floor).

#include "kelvo/game/clouds/clouds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "kelvo/game/scenery/cloud_noise.hpp"
#include "kelvo/platform/sha256.hpp"

namespace kelvo::game::clouds {
namespace {

// Pins the volume the dome and the shadows read: a change of it is a
// change of every cloud in the game.
constexpr const char* CLOUD_NOISE_DIGEST = "90ec3819640eafcebe0f1797829c0e83a9937e2c63540544173e3585f97bb84e";

// Generated on the first call and kept for the whole run, so the tests share one copy. They only
// read it; a test that needs other texels fills a vector of its own.
const std::vector<std::uint8_t>& volume() {
  static const std::vector<std::uint8_t> v = generate_noise_volume();
  return v;
}

// The lattice hash written out again here, so the expected texels do not come from the generator
// under test. Unsigned arithmetic wraps at 32 bits, and each step can be undone (odd multiplier,
// xor with a shifted copy), so different inputs give different outputs and 0 stays 0.
std::uint32_t hash(std::uint32_t v) {
  v = v * 0x045D9F3Bu;
  v = v ^ (v >> 16);
  v = v * 0x045D9F3Bu;
  return v ^ (v >> 16);
}

TEST(CloudNoise, volume_is_the_hashed_lattice_noise_and_keeps_its_digest) {
  // Two lattices, 16 and 32 points a side, each filled with the low byte of the hash scaled to
  // 0..1; the different xor constants keep their values unrelated.
  std::vector<float> a(16 * 16 * 16), b(32 * 32 * 32);
  for (std::uint32_t i = 0; i < a.size(); ++i) a[i] = float(hash(i ^ 0x4B1B) & 255) / 255.0f;
  for (std::uint32_t i = 0; i < b.size(); ++i) b[i] = float(hash(i ^ 0xC50F) & 255) / 255.0f;
  const auto& v = volume();
  ASSERT_EQ(v.size(), 128u * 128u * 128u);
  // A stride of 4099 = 32 · 128 + 3 moves on by three in x and 32 rows at a time, so the 512
  // texels compared do not line up in one column. A mismatch here names the texel, which the
  // digest below cannot do.
  for (std::uint32_t i = 0; i < v.size(); i += 4099) ASSERT_EQ(v[i], scenery::noise_texel(i, a, b)) << i;
  EXPECT_EQ(platform::sha256_hex(std::as_bytes(std::span(v))), CLOUD_NOISE_DIGEST);
}

TEST(CloudNoise, each_mip_averages_its_block_rounding_to_nearest) {
  const std::vector<std::uint8_t> chain = noise_mip_chain(volume());
  std::size_t total = 0;
  // 128³ + 64³ + ... + 1³ = 2396745 bytes. The loop ends because 1 / 2 is 0 in integer division.
  for (std::uint32_t n = 128; n >= 1; n /= 2) total += std::size_t(n) * n * n;
  ASSERT_EQ(chain.size(), total);
  // Levels are packed largest first without gaps, so the 64³ level starts right after the 128³
  // bytes of the full volume.
  const std::size_t level1 = 128u * 128u * 128u;
  const auto& v = volume();
  auto l0 = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return unsigned(v[x + 128 * (y + 128 * z)]); };
  // The two 63s are the last index of the 64-wide level and reach source texels 126 and 127, the
  // edge of the volume.
  for (const auto [x, y, z] : {std::array<std::uint32_t, 3>{0, 0, 0}, {63, 5, 17}, {12, 63, 40}}) {
    // Starting at 4, half the divisor, turns the truncating division into rounding to nearest: a
    // block summing to 12 gives 16 / 8 = 2, one summing to 11 gives 15 / 8 = 1.
    unsigned sum = 4;
    // The three bits of k pick the corner of the 2 x 2 x 2 block: k = 5 reads x + 1, y + 0, z + 1.
    for (unsigned k = 0; k < 8; ++k) sum += l0(2 * x + (k & 1), 2 * y + ((k >> 1) & 1), 2 * z + (k >> 2));
    EXPECT_EQ(chain[level1 + x + 64 * (y + 64 * z)], sum / 8);
  }
  // A flat volume stays flat down to the last 1³ level.
  const std::vector<std::uint8_t> flat(128u * 128u * 128u, 200);
  // The last byte has passed through seven reductions, so a bias in the rounding would add up
  // here. With 200 each step gives (1600 + 4) / 8 = 200.
  EXPECT_EQ(noise_mip_chain(flat).back(), 200);
}

TEST(CloudNoise, lookups_wrap_and_blend_linearly) {
  std::vector<std::uint8_t> v(128u * 128u * 128u, 0);
  // With a single lit texel, a lookup returns exactly the weight that texel has in the blend.
  v[0] = 255;
  // Texel centres: (0.5 / 128) reads texel 0 alone; the wrapped image of it too.
  EXPECT_FLOAT_EQ(sample_volume(v, 0.5f / 128, 0.5f / 128, 0.5f / 128), 1.0f);
  // One tile up in x and one tile down in z: negative coordinates have to wrap as well, not just
  // those above 1.
  EXPECT_FLOAT_EQ(sample_volume(v, 1.0f + 0.5f / 128, 0.5f / 128, -1.0f + 0.5f / 128), 1.0f);
  // 1 / 128 lies midway between the centres of texel 0 (0.5 / 128) and texel 1 (1.5 / 128), so the
  // blend is half of 1 and half of 0.
  EXPECT_FLOAT_EQ(sample_volume(v, 1.0f / 128, 0.5f / 128, 0.5f / 128), 0.5f);
}

TEST(CloudDome, mesh_faces_inwards) {
  const fw::Mesh mesh = cloud_dome_mesh();
  const auto* positions = mesh.attribute(fw::mesh_attributes::POSITION);
  ASSERT_NE(positions, nullptr);
  const auto& p = *positions->as<fw::Vec3>();
  const std::vector<std::uint32_t> idx = mesh.indices()->to_u32();
  ASSERT_EQ(idx.size() % 3, 0u);
  int inward = 0;
  for (std::size_t t = 0; t < idx.size(); t += 3) {
    const fw::Vec3 a = p[idx[t]], b = p[idx[t + 1]], c = p[idx[t + 2]];
    // The winding gives the normal, and a + b + c points from the origin to the triangle's
    // centroid (three times as long). A negative dot product means the face looks at the centre; a
    // degenerate triangle gives 0 and fails the count too.
    const fw::Vec3 n = (b - a).cross(c - a);
    inward += n.dot(a + b + c) < 0.0f;
  }
  EXPECT_EQ(std::size_t(inward), idx.size() / 3);
  EXPECT_NEAR(p[0].length(), DOME_RADIUS, 0.01f);
}

TEST(CloudDome, parameters_follow_preset_quality_and_clock) {
  // Night without a clock: its own row; with the clock: the daylight row,
  // brightness falling towards 0.085 with the daylight.
  CloudDomeParameters p = cloud_dome_parameters(Weather::Night, 2, SkyClock{});
  EXPECT_EQ(p.p0.y, 0.54f);
  EXPECT_EQ(p.p0.w, 0.085f);
  EXPECT_EQ(p.p1.w, 0.55f);
  // A clock set to 0 is not the same as no clock: it moves Night off its own row.
  p = cloud_dome_parameters(Weather::Night, 2, SkyClock{0});
  EXPECT_EQ(p.p0.y, 0.578f);
  EXPECT_EQ(p.p1.w, 1.08f);
  EXPECT_NEAR(p.p0.w, 0.085f, 1e-6f);  // midnight: no daylight
  // Quality outside 1..4 acts as 2.
  for (std::uint8_t q : {std::uint8_t{0}, std::uint8_t{5}, std::uint8_t{255}}) {
    p = cloud_dome_parameters(Weather::Daylight, q, SkyClock{});
    EXPECT_EQ(p.p0.x, 1.0f);
    EXPECT_EQ(p.p0.z, 12.0f);
    EXPECT_EQ(p.p2.w, 0.0f);
  }
  p = cloud_dome_parameters(Weather::Daylight, 4, SkyClock{});
  EXPECT_EQ(p.p0.x, 3.0f);
  EXPECT_EQ(p.p0.z, 26.0f);
  EXPECT_EQ(p.p2.w, 1.0f);
  // The cache: a first write, then only changes.
  CloudDomeCache cache;
  // Each call compares with the cache and, on a difference, stores the new values, so these checks
  // depend on their order: the same arguments return false once and then true.
  EXPECT_FALSE(cloud_dome_unchanged(cache, Weather::Daylight, 2, SkyClock{}));
  EXPECT_TRUE(cloud_dome_unchanged(cache, Weather::Daylight, 2, SkyClock{}));
  EXPECT_FALSE(cloud_dome_unchanged(cache, Weather::Daylight, 2, SkyClock{10}));
  EXPECT_TRUE(cloud_dome_unchanged(cache, Weather::Daylight, 2, SkyClock{10}));
  EXPECT_FALSE(cloud_dome_unchanged(cache, Weather::Daylight, 2, SkyClock{11}));
  EXPECT_FALSE(cloud_dome_unchanged(cache, Weather::Rain, 2, SkyClock{11}));
}

// One shadow update with everything it carries from frame to frame. The default inputs keep the
// shadows on; a test changes only the fields it is about. Neither the time nor the camera moves by
// itself between frames.
struct Shadows {
  CloudShadowState state;
  lit_renderer::PrimaryDirectionalTransmission transmission;
  SceneSunlight sunlight;
  CloudShadowInputs in{.wrapped_secs = 100.0f,
                       .dt = 1.0f / 60.0f,
                       .weather = Weather::Rain,
                       .tier = engine::QualityProfile::Power,
                       .camera = {0.0f, 2.0f, 0.0f},
                       .sun_translation = {20.0f, 40.0f, 10.0f},
                       .clock = {}};
  // `env` is the environment light's present intensity; the outcome holds a new one only where it
  // differs. Without a value there is no light to compare with.
  CloudShadowOutcome frame(std::optional<float> env = std::nullopt) {
    return update_cloud_shadows_step(in, volume(), state, transmission, sunlight, env);
  }
};

TEST(CloudShadows, tier_zero_low_sun_or_night_reset_the_grid_once) {
  struct Case {
    const char* name;
    engine::QualityProfile tier;
    fw::Vec3 sun;
    Weather weather;
  };
  // Each row breaks one condition and leaves the other two as they were, so a reset can be put
  // down to that condition alone.
  const Case cases[] = {{"tier 0", engine::QualityProfile::Eco, {20.0f, 40.0f, 10.0f}, Weather::Rain},
                        {"low sun", engine::QualityProfile::Power, {1.0f, 0.04f, 0.0f}, Weather::Rain},
                        {"night", engine::QualityProfile::Power, {20.0f, 40.0f, 10.0f}, Weather::Night}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shadows s;
    // Builds up a grid first; from a fresh state the reset values below would hold without any
    // reset.
    for (int i = 0; i < 20; ++i) s.frame();
    ASSERT_NE(s.transmission.placement.z, 0.0f);
    s.in.tier = c.tier;
    s.in.sun_translation = c.sun;
    s.in.weather = c.weather;
    s.sunlight.environment_intensity = 0.9f;
    CloudShadowOutcome out = s.frame(0.5f);
    EXPECT_TRUE(out.transmission_changed && out.sunlight_changed);
    // With the transmission back at 1 nothing dims the light, so the full 0.9 replaces the 0.5
    // passed in.
    EXPECT_EQ(out.environment_intensity, 0.9f);
    EXPECT_EQ(s.transmission, lit_renderer::PrimaryDirectionalTransmission{});
    EXPECT_EQ(s.sunlight.cloud_transmission, 1.0f);
    EXPECT_EQ(s.sunlight.cloud_min, 1.0f);
    EXPECT_EQ(s.sunlight.cloud_max, 1.0f);
    // The light now has its intensity and the grid is already reset, so a second frame must report
    // nothing to write.
    out = s.frame(0.9f);
    EXPECT_FALSE(out.transmission_changed || out.sunlight_changed || out.environment_intensity);
  }
}

TEST(CloudShadows, the_grid_recentres_by_whole_steps_beyond_188_units) {
  Shadows s;
  s.frame();
  // The grid is 540 units wide: placement holds its low corner, half a width from the centre, and
  // the reciprocal of the width. The centre thus maps to 270 / 540 = 0.5.
  EXPECT_EQ(s.transmission.placement.x, -270.0f);
  EXPECT_EQ(s.transmission.placement.y, -270.0f);
  EXPECT_FLOAT_EQ(s.transmission.placement.z, 1.0f / 540.0f);
  // Exactly 188 on both axes, once negative: the limit itself does not move the grid.
  s.in.camera = {188.0f, 2.0f, -188.0f};
  s.frame();
  EXPECT_EQ(s.state.centre, (fw::Vec2{0.0f, 0.0f}));
  s.in.camera = {189.0f, 2.0f, 0.0f};
  s.frame();
  EXPECT_EQ(s.state.centre, (fw::Vec2{192.0f, 0.0f}));  // 96 · round(189 / 96)
  EXPECT_EQ(s.transmission.placement.x, 192.0f - 270.0f);
}

TEST(CloudShadows, cells_never_fall_below_the_floor_and_the_statistics_follow_the_grid) {
  const std::vector<std::uint8_t> dense(128u * 128u * 128u, 255);
  // A sun close to the horizon makes the path through the layer long; together with a full volume
  // that gives the deepest shade.
  const fw::Vec3 low = fw::Vec3{1.0f, 0.05f, 0.0f}.normalize();
  const float v = march_cell(dense, 100.0f, -50.0f, low, 0.36f, 0.1f);
  EXPECT_GE(v, SHADOW_FLOOR);
  EXPECT_LT(v, 0.2f);
  const std::vector<std::uint8_t> clear(128u * 128u * 128u, 0);
  // No density along the ray leaves exp(0) = 1, hence full light with no tolerance.
  EXPECT_EQ(march_cell(clear, 0.0f, 0.0f, fw::Vec3{0.0f, 1.0f, 0.0f}, 0.578f, 0.0f), 1.0f);
  // Over frames the grid blends towards the marched target: min and max
  // bound the mean, and the mean leaves full light.
  Shadows s;
  // 120 frames of 1 / 60 s give the blend two seconds.
  for (int i = 0; i < 120; ++i) s.frame();
  EXPECT_LE(s.sunlight.cloud_min, s.sunlight.cloud_max);
  EXPECT_GE(s.sunlight.cloud_min, SHADOW_FLOOR);
  EXPECT_LE(s.sunlight.cloud_max, 1.0f);
  EXPECT_LT(s.sunlight.cloud_transmission, 1.0f);
  // The environment light dims with the cover and is written only on change.
  const auto out = s.frame(0.0f);
  ASSERT_TRUE(out.environment_intensity);
  // Cover takes at most 24 % off the environment light: a transmission of 0.5 leaves a factor of
  // 0.88.
  EXPECT_FLOAT_EQ(*out.environment_intensity,
                  s.sunlight.environment_intensity * (1.0f - 0.24f * (1.0f - s.sunlight.cloud_transmission)));
}

// The march as written before it learnt to skip lookups: every sample
// read and shaped.
float march_reading_every_sample(std::span<const std::uint8_t> volume, float x, float z, fw::Vec3 d, float m,
                                 float t) {
  constexpr float R = 650000.0f;
  // The ground's curvature as a parabola: a cell 10000 units out lies about 77 units higher
  // relative to the layer, which brings the layer's base and top closer.
  const float h0 = (x * x + z * z) / (2.0f * R);
  const float b = d.y + (d.x * x + d.z * z) / R;
  const float k = 2.0f * (d.x * d.x + d.z * d.z) / R;
  const float lo = std::max(1150.0f - h0, 0.0f), hi = std::max(1880.0f - h0, 0.0f);
  // The ray's height is a quadratic in the distance, and this form of its root does not divide by
  // k, which is 0 for a sun straight overhead. There, at the origin, it gives t_in = 1150 and
  // t_out = 1880. The lower bound keeps the divisor above zero.
  const float t_in = 2.0f * lo / std::max(std::sqrt(k * lo + b * b) + b, 0.00001f);
  const float t_out = 2.0f * hi / std::max(std::sqrt(k * hi + b * b) + b, 0.00001f);
  const float length = t_out - t_in;
  float sum = 0.0f;
  for (int j = 0; j < 16; ++j) {
    // Samples sit in the middle of 16 equal steps: with a length of 730 the first is 22.8 units
    // past the entry.
    const float ts = t_in + (static_cast<float>(j) + 0.5f) * length / 16.0f;
    const float px = x + d.x * ts, pz = z + d.z * ts;
    const float hn = (d.y * ts + (px * px + pz * pz) / (2.0f * R) - 1150.0f) / 730.0f;
    // 0.8 and 0.6 form a pure rotation, and the scale repeats the noise every 12500 units.
    const float u = (0.8f * px + 0.6f * pz) * 0.00008f, v = (0.8f * pz - 0.6f * px) * 0.00008f;
    const float w = hn * 0.0925f + 0.0425f;
    // Time enters both lookups in whole multiples (1 and 3), so t and t + 1 read the same noise
    // and a wrapping clock shows no jump.
    const float s1 = sample_volume(volume, t + u, v - t, w);
    const float s2 = sample_volume(volume, 3.0f * t - 2.7f * v + 0.1025f, 2.7f * u + 3.0f * t + 0.1025f,
                                   1.8f * w + 0.1025f);
    sum += cloud_layer_density(s1, s2, hn, m);
  }
  // Exponential falloff with mean density times path length, squeezed into the range from the
  // floor to 1.
  return SHADOW_FLOOR + (1.0f - SHADOW_FLOOR) * std::exp(-0.004f * sum * length / 16.0f);
}

TEST(CloudShadows, skipping_lookups_leaves_every_cell_the_same_to_the_bit) {
  // The game's noise, and white noise, which puts the byte range's ends next
  // to each other; every preset's threshold and both ends, steep and low
  // suns, cells across the noise's whole tile, several clocks.
  std::vector<std::uint8_t> white(128u * 128u * 128u);
  for (std::uint32_t i = 0; i < white.size(); ++i) white[i] = static_cast<std::uint8_t>(hash(i * 7919u + 13u) >> 24);
  const std::vector<std::uint8_t>* noises[] = {&volume(), &white};
  const fw::Vec3 suns[] = {{0.0f, 1.0f, 0.0f}, {0.5f, 0.8f, 0.3f}, {-0.9f, 0.06f, 0.2f}};
  int cells = 0, shadowed = 0;
  for (const std::vector<std::uint8_t>* noise : noises)
    for (const float m : {0.0f, 0.36f, 0.46f, 0.5f, 0.54f, 0.578f, 0.6f, 0.61f, 1.0f})
      for (const fw::Vec3 sun : suns)
        for (int i = 0; i < 40; ++i)
          for (const float t : {0.0f, 0.37f, 0.99f}) {
            const fw::Vec3 d = sun.normalize();
            // x runs from -24690 to 23455.5, close to four noise tiles; the i % 7 term keeps the
            // cells off a single line.
            const float x = 1234.5f * static_cast<float>(i - 20), z = 0.5f * x - 90.0f * static_cast<float>(i % 7);
            const float want = march_reading_every_sample(*noise, x, z, d, m, t);
            const float got = march_cell(*noise, x, z, d, m, t);
            // Comparing bits leaves no tolerance, so even a reordered sum in either march can fail
            // here.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
                << "threshold " << m << ", cell " << x << ", " << z << ", time " << t;
            ++cells;
            shadowed += want < 1.0f;
          }
  // Both kinds of cell were marched.
  EXPECT_GT(shadowed, 0);
  EXPECT_LT(shadowed, cells);
}

}  // namespace
}  // namespace kelvo::game::clouds
