// motion_clip_gen OUT: writes the built-in motion data of the pose system,
// three gait cycles (walk, run, sprint) and then the five pose clips (idle,
// standing_flight, standing_landing, running_flight, running_landing; 104
// keys), as little-endian f32 one record after the other.
//
// The gait tracks are the procedural gait sampled at 32 phases at the speed
// of each cycle's knot (1.35, 3.1 and 5.8 m/s), so the clip path and the
// procedure agree; the walk then takes its authored first body key and the
// authored range of its stance pitch. The pose clips are smooth authored
// curves between a few key poses.

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/gait.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/keyframe_poses.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/smoothstep.hpp"
#include "kelvo/platform/atomic_file.hpp"

namespace sc = kelvo::digitaltwin::scan_character;

static_assert(std::endian::native == std::endian::little, "the motion data is written as little-endian f32");

namespace {

struct CycleScalars {
  float speed;  // the knot the tracks are sampled at
  float frequency, duty, forward_base, lateral_base;
};
constexpr std::array<CycleScalars, 3> CYCLES{{{1.35f, 0.99919f, 0.57937f, 0.22859f, 0.072f},
                                              {3.1f, 1.42167f, 0.27249f, 0.08442f, 0.072f},
                                              {5.8f, 1.9932f, 0.24219f, 0.08101f, 0.072f}}};

constexpr std::array<float, 8> WALK_FIRST_BODY_KEY{-0.00765f, 0.00371f, 0.03941f, 0.04322f,
                                                   0.02749f,  -0.09028f, 0.00852f, 0.00677f};
constexpr float WALK_STANCE_FIRST = -0.3308f;
constexpr float WALK_STANCE_LAST = 0.64268f;

sc::GaitCycleRecord make_cycle(const sc::BodyProxies& male, std::size_t index) {
  const CycleScalars& c = CYCLES[index];
  sc::GaitCycleRecord r{};
  r.frequency = c.frequency;
  r.duty = c.duty;
  r.forward_base = c.forward_base;
  r.lateral_base = c.lateral_base;
  const float lateral = sc::procedural_lateral(male, c.speed);
  for (std::size_t k = 0; k < 32; ++k) {
    const float phase = static_cast<float>(k) / 32.0f;
    r.body[k] = sc::procedural_body_values(c.speed, phase, c.duty);
    // The swing keys in strides, relative to the forward base, so that the
    // track meets the stance at both ends (F - d at s = 0, F at s = 1).
    const float s = static_cast<float>(k) / 31.0f;
    const std::array<float, 4> swing = sc::procedural_swing_values(c.speed, s, c.duty, lateral);
    r.swing[k] = {swing[0] - c.duty / 2.0f, swing[1], swing[2], swing[3] - c.lateral_base};
    // The left arm at leg phase k / 32: its leg runs half a cycle after the
    // gait phase.
    const sc::Pose pose =
        sc::gait_pose(male, {c.speed, sc::fraction(phase + 0.5f), c.frequency, c.duty, 0.0f}, nullptr);
    const sc::LimbJoints& left = sc::LIMB_JOINTS[1];
    const fw::Vec3 upper = (pose[left.elbow].translation - pose[left.shoulder].translation).normalize();
    const fw::Vec3 fore = (pose[left.wrist].translation - pose[left.elbow].translation).normalize();
    r.arm[k] = {upper.x, upper.y, upper.z, fore.x, fore.y, fore.z};
  }
  for (std::size_t i = 0; i < 17; ++i) r.stance[i] = sc::procedural_stance_pitch(c.speed, static_cast<float>(i) / 16.0f);
  if (index == 0) {
    r.body[0] = WALK_FIRST_BODY_KEY;
    const float a = r.stance[0], b = r.stance[16];
    for (float& p : r.stance) p = WALK_STANCE_FIRST + (p - a) * (WALK_STANCE_LAST - WALK_STANCE_FIRST) / (b - a);
  }
  return r;
}

using Key = sc::PoseKey;

constexpr Key IDLE_FIRST{0.0f,      0.0f,     0.0f,     -0.00313f, 0.05532f, -0.09469f, 0.01787f,
                         0.00784f,  -0.02714f, 0.00121f, 0.02634f,  -0.02692f, 0.00015f, -0.00062f,
                         0.00109f,  0.02387f, -0.08239f, -0.99329f, 0.0812f,   0.097f,    -0.98886f,
                         0.11289f,  0.30736f, -0.94805f, -0.08205f, 0.06272f,  -0.99756f, 0.03062f};
constexpr Key RUNNING_FLIGHT_FIRST{0.0f,     0.0f,      0.0f,     0.27842f,  0.0816f,   -0.01002f, 0.19792f,
                                   -0.08768f, -0.06f,   0.208f,   -0.32654f, 0.85f,     0.05385f,  0.14198f,
                                   -0.00031f, 0.59531f, -0.24061f, 0.35089f, 0.90498f,  0.63772f,  0.59776f,
                                   0.4858f,   0.32885f, 0.39413f, 0.85821f,  -0.43644f, 0.5776f,   0.68985f};

// A neutral standing key: arms hanging a little out, feet at rest.
constexpr Key STAND{0.0f, 0.0f, 0.0f, 0.02f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                    0.0f, 0.0f, -0.1f, -0.99f, 0.05f, 0.05f, -0.99f, 0.12f, 0.1f, -0.99f, 0.05f, -0.05f, -0.99f, 0.12f};

Key mix(const Key& a, const Key& b, float w) { return sc::lerp_pose_keys(a, b, w); }

// Writes consecutive values of a key from `first` on.
void set(Key& key, std::size_t first, std::initializer_list<float> values) {
  for (float v : values) key[first++] = v;
}

// Keys through the given poses, eased between neighbours.
void through(std::vector<Key>& out, std::size_t count, std::initializer_list<Key> poses) {
  const std::vector<Key> p(poses);
  const float spans = static_cast<float>(p.size() - 1);
  for (std::size_t i = 0; i < count; ++i) {
    const float x = static_cast<float>(i) / static_cast<float>(count - 1) * spans;
    const std::size_t k = std::min(static_cast<std::size_t>(x), p.size() - 2);
    out.push_back(mix(p[k], p[k + 1], sc::smooth01(x - static_cast<float>(k))));
  }
}

std::vector<Key> make_pose_keys() {
  std::vector<Key> keys;
  // Idle: a slow weight shift and look-around that loops over its 32 keys.
  for (std::size_t i = 0; i < 32; ++i) {
    const float a = sc::TAU * static_cast<float>(i) / 32.0f;
    Key k = IDLE_FIRST;
    k[0] += 0.006f * std::sin(a);
    k[1] += -0.002f * (1.0f - std::cos(a));
    k[3] += 0.01f * std::sin(2.0f * a);
    k[4] += 0.035f * std::sin(a);
    k[5] += 0.02f * std::sin(a);
    k[7] += 0.05f * std::sin(a);
    for (std::size_t arm : {18u, 21u, 24u, 27u}) k[arm] += 0.025f * std::sin(a);
    keys.push_back(k);
  }
  // Standing jump: push off with heels up and arms thrown forward, tuck,
  // reach the feet down for the landing.
  Key push = STAND;
  push[3] = 0.3f;
  push[11] = push[15] = 0.35f;
  set(push, 16, {-0.2f, 0.45f, 0.85f, -0.1f, 0.7f, 0.7f});
  set(push, 22, {0.2f, 0.45f, 0.85f, 0.1f, 0.7f, 0.7f});
  Key tuck = push;
  tuck[3] = 0.2f;
  tuck[9] = tuck[13] = 0.16f;
  tuck[10] = tuck[14] = 0.05f;
  tuck[11] = tuck[15] = 0.15f;
  Key reach = STAND;
  reach[3] = 0.12f;
  reach[9] = reach[13] = 0.04f;
  reach[10] = reach[14] = 0.06f;
  reach[11] = reach[15] = -0.1f;
  set(reach, 16, {-0.3f, -0.5f, 0.8f});
  set(reach, 22, {0.3f, -0.5f, 0.8f});
  through(keys, 24, {push, tuck, reach});
  // Standing landing: absorb in a crouch, rise back to standing.
  Key crouch = reach;
  crouch[3] = 0.35f;
  crouch[9] = crouch[13] = 0.14f;
  crouch[10] = crouch[14] = 0.02f;
  crouch[11] = crouch[15] = 0.0f;
  through(keys, 12, {reach, crouch, STAND});
  // Running jump: from the authored first key the legs swap in the air and
  // the leading foot reaches forward.
  Key swap = RUNNING_FLIGHT_FIRST;
  std::swap(swap[8], swap[12]);
  std::swap(swap[9], swap[13]);
  std::swap(swap[10], swap[14]);
  std::swap(swap[11], swap[15]);
  for (std::size_t i = 16; i < 22; ++i) std::swap(swap[i], swap[i + 6]);
  for (std::size_t x : {8u, 12u, 16u, 19u, 22u, 25u}) swap[x] = -swap[x];
  Key stride = swap;
  stride[3] = 0.2f;
  stride[10] = 0.25f;
  stride[9] = 0.05f;
  stride[11] = -0.15f;
  through(keys, 24, {RUNNING_FLIGHT_FIRST, swap, stride});
  // Running landing: a deeper, forward-leaning absorb into a neutral key.
  Key absorb = stride;
  absorb[3] = 0.45f;
  absorb[9] = absorb[13] = 0.12f;
  absorb[11] = absorb[15] = 0.0f;
  through(keys, 12, {stride, absorb, STAND});
  return keys;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: motion_clip_gen OUT\n");
    return 2;
  }
  const sc::BodyProxies male = sc::body_contact_proxies(sc::BodySex::Male);
  std::vector<std::byte> bytes;
  const auto append = [&](const void* data, std::size_t size) {
    const auto* p = static_cast<const std::byte*>(data);
    bytes.insert(bytes.end(), p, p + size);
  };
  for (std::size_t i = 0; i < CYCLES.size(); ++i) {
    const sc::GaitCycleRecord r = make_cycle(male, i);
    append(&r, sizeof r);
  }
  const std::vector<Key> keys = make_pose_keys();
  if (keys.size() != 104) {
    std::fprintf(stderr, "motion_clip_gen: %zu pose keys, want 104\n", keys.size());
    return 1;
  }
  append(keys.data(), keys.size() * sizeof(Key));
  if (const auto error = kelvo::platform::write_atomic(argv[1], bytes)) {
    std::fprintf(stderr, "motion_clip_gen: %s: %s\n", argv[1], error->message.c_str());
    return 1;
  }
  return 0;
}
