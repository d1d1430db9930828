/*
 * Translates between guide motion and the flat 32-bit word buffers of the compute pass, storing
 * floats by their bit patterns. input_words packs settings, spheres and points; readback_is_finite
 * and copy_output check and unpack the answer, and plan_gpu_steps decides how many steps a frame
 * is worth. The offsets form a contract with the shader and must change on both sides together.
 */
#include "kelvo/digitaltwin/hair_physics/gpu/guide_words.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kelvo::digitaltwin::hair::hair_physics::gpu {
namespace {

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
float value(std::uint32_t w) { return std::bit_cast<float>(w); }

void put(std::vector<std::uint32_t>& w, std::size_t at, fw::Vec3 p) {
  w[at] = bits(p.x);
  w[at + 1] = bits(p.y);
  w[at + 2] = bits(p.z);
}

fw::Vec3 get(std::span<const std::uint32_t> w, std::size_t at) { return {value(w[at]), value(w[at + 1]), value(w[at + 2])}; }

}  // namespace

std::vector<std::uint32_t> input_words(const HairGuideMotion& motion, const HairGuideRest& rest,
                                       std::uint64_t guide_count, const HairPhysicsSettings& s,
                                       const Spheres& spheres, const fw::Mat4& head, std::uint32_t steps) {
  const std::size_t n = static_cast<std::size_t>(guide_count);
  // Zero filled, so a guide missing from the rest data keeps a point count of 0.
  std::vector<std::uint32_t> w(INPUT_HEADER_WORDS + INPUT_GUIDE_WORDS * n, 0u);
  w[0] = bits(SOLVER_STEP_S);
  w[1] = bits(s.gravity_scale);
  w[2] = bits(s.damping);
  w[3] = bits(s.stretch_stiffness);
  w[4] = bits(s.bend_stiffness);
  put(w, 5, s.wind);
  for (std::size_t k = 0; k < SPHERE_COUNT; ++k) {
    // Four words per sphere, centre then radius: sphere 0 takes words 8 to 11 and sphere 5 takes
    // 28 to 31, just before word 32.
    put(w, 8 + 4 * k, fw::Vec3(spheres[k].x, spheres[k].y, spheres[k].z));
    w[8 + 4 * k + 3] = bits(spheres[k].w);
  }
  w[32] = 0;
  w[33] = std::min<std::uint32_t>(steps, MAX_STEPS_PER_UPDATE);
  for (std::size_t g = 0; g < n && g < rest.guides.size(); ++g) {
    // A guide block is a point count followed by three runs of 48 words: positions from 1,
    // previous positions from 49, posed rest targets from 97. Point 2 therefore starts at words 7,
    // 55 and 103 of its block.
    const std::size_t base = INPUT_HEADER_WORDS + INPUT_GUIDE_WORDS * g;
    const std::size_t p = std::min(rest.guides[g].size(), MAX_GUIDE_POINTS);
    w[base] = static_cast<std::uint32_t>(p);
    for (std::size_t j = 0; j < p; ++j) {
      if (g < motion.positions.size() && j < motion.positions[g].size()) put(w, base + 1 + 3 * j, motion.positions[g][j]);
      if (g < motion.previous.size() && j < motion.previous[g].size()) put(w, base + 49 + 3 * j, motion.previous[g][j]);
      // The targets use one head pose for the whole job, unlike the CPU path, which blends the
      // pose for each step.
      put(w, base + 97 + 3 * j, head.transform_point3(rest.guides[g][j]));
    }
  }
  return w;
}

StepPlan plan_gpu_steps(float accumulator, float dt) {
  const float a = std::min(accumulator + dt, MAX_ACCUMULATED_S);
  // Counts whole sixtieths of a second and returns the rest: 0.010 s banked plus a 0.030 s frame
  // is 2.4 steps, so 2 are run and about 0.0067 s is kept, provided the sum is under the cap.
  const auto steps = static_cast<std::uint32_t>(std::max(std::floor(a * 60.0f), 0.0f));
  if (steps == 0) return {0, a};
  return {steps, std::max(a - static_cast<float>(steps) / 60.0f, 0.0f)};  // never a rounding step below 0
}

// Checks guides from first up to but not including end. A guide absent from the rest data or a
// buffer that is too short counts as failure, as does any NaN or infinity.
bool readback_is_finite(std::span<const std::uint32_t> words, const HairGuideRest& rest, std::uint64_t first,
                        std::uint64_t end) {
  for (std::uint64_t g = first; g < end; ++g) {
    if (g >= rest.guides.size()) return false;
    const std::size_t n = rest.guides[static_cast<std::size_t>(g)].size();
    // The 1 skips the tag word at the front of the output.
    const std::size_t base = 1 + OUTPUT_GUIDE_WORDS * static_cast<std::size_t>(g);
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t block : {std::size_t{0}, BLOCK_WORDS}) {
        const std::size_t at = base + block + 3 * j;
        if (at + 2 >= words.size()) return false;
        for (std::size_t c = 0; c < 3; ++c) {
          if (!std::isfinite(value(words[at + c]))) return false;
        }
      }
    }
  }
  return true;
}

// Indexes without bounds tests: readback_is_finite must have accepted the same words and guide
// count, and the motion's lists must already have the shape of the rest guides.
void copy_output(HairGuideMotion& m, const HairGuideRest& rest, std::span<const std::uint32_t> words,
                 std::uint64_t guide_count) {
  // Uses the motion's present head pose rather than the job's, so the guides fit the head as it is
  // now.
  const fw::Mat4 to_head = m.head_pose.inverse();
  for (std::size_t g = 0; g < guide_count; ++g) {
    const std::vector<fw::Vec3>& r = rest.guides[g];
    const std::size_t base = 1 + OUTPUT_GUIDE_WORDS * g;
    for (std::size_t j = 0; j < r.size(); ++j) {
      const fw::Vec3 current = get(words, base + 3 * j);
      m.positions[g][j] = current;
      m.previous[g][j] = get(words, base + BLOCK_WORDS + 3 * j);
      m.guides[g][j] = to_head.transform_point3(current);
    }
    if (r.empty()) continue;
    // The root returned by the GPU belongs to the job's head pose, so it is pinned again to the
    // present one, with equal current and previous positions to give it no velocity.
    m.positions[g][0] = m.previous[g][0] = m.head_pose.transform_point3(r[0]);
    m.guides[g][0] = r[0];
  }
}

}  // namespace kelvo::digitaltwin::hair::hair_physics::gpu
