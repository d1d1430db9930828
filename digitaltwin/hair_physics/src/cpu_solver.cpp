/*
 * Steps hair guides on the CPU at a fixed step and writes the smoothed result in head-bone space.
 * step_guides_cpu shapes the motion's lists, seeds newly active guides, banks the frame time, and
 * calls step_guide once per active guide for each step it can afford. Positions and previous
 * positions are in world space, and a point's velocity is just the difference between them. Rest
 * guides and output guides are in head-bone space, so each result is carried back through the head
 * pose of the step it belongs to.
 */
#include "kelvo/digitaltwin/hair_physics/cpu_solver.hpp"

#include <algorithm>
#include <cmath>

#include "fw/core/fatal.hpp"
#include "kelvo/digitaltwin/hair_physics/head_pose.hpp"

namespace kelvo::digitaltwin::hair::hair_physics {
namespace {

using fw::Vec3;

constexpr float CONTACT_MAX_SPEED_M = 0.018f;   // per step, in contact mode
constexpr float CONTACT_REST_PULL = 50.0f;      // 1/s^2 towards the rest target
constexpr float CONTACT_MAX_DRIFT_M = 0.085f;   // from rest, head-bone space
constexpr float CONTACT_LIFT_M = 0.0025f;       // above the scalp surface
constexpr float MIN_CONSTRAINT_LENGTH = 0.000001f;

Vec3 xyz(fw::Vec4 v) { return {v.x, v.y, v.z}; }

void push_out_of_sphere(Vec3& p, fw::Vec4 sphere) {
  const Vec3 c = xyz(sphere);
  const float r = sphere.w;
  const Vec3 d = p - c;
  const float len = d.length();
  // Written as a negated test so that a NaN distance also leaves the point alone.
  if (!(len < r)) return;
  const float inv = 1.0f / len;
  // A point at the sphere's centre has no direction (1 / 0 is infinite), so it leaves straight up
  // along +Y.
  const Vec3 dir = (std::isnormal(inv) && inv > 0.0f) ? d * inv : Vec3(0.0f, 1.0f, 0.0f);
  p = c + dir * r;
}

// Shapes the motion's lists like the rest guides (only allocates when they
// differ, which a continued motion never does).
void match_shape(std::vector<std::vector<Vec3>>& lists, const HairGuideRest& rest) {
  if (lists.size() != rest.guides.size()) lists.resize(rest.guides.size());
  for (std::size_t g = 0; g < lists.size(); ++g) {
    if (lists[g].size() != rest.guides[g].size()) lists[g].resize(rest.guides[g].size());
  }
}

struct StepContext {
  const HairPhysicsSettings& s;
  fw::Mat4 pose;
  fw::Mat4 pose_inverse;
  const Spheres& spheres;
  Vec3 accel;
  float keep;
  // Leading points of each guide that follow the head rigidly: 1, or 2 in contact mode.
  std::size_t pinned;
  bool contact;
  const ScalpFit* chart;
};

// The guide's points are stepped in arrays on the stack and written back
// once: stepped in place, every store through an element could alias the
// vectors' own data pointers, so each access reloaded them (and was checked
// again under the sanitizers), which made the step about 1.6 times a flat
// loop of the same arithmetic.
void step_guide(std::vector<Vec3>& xs, std::vector<Vec3>& ys, const std::vector<Vec3>& rest, const StepContext& c) {
  // The smallest of the four sizes keeps the stack arrays within bounds; points past
  // MAX_GUIDE_POINTS are not stepped.
  const std::size_t q = std::min({rest.size(), MAX_GUIDE_POINTS, xs.size(), ys.size()});
  std::array<Vec3, MAX_GUIDE_POINTS> x, y, target;
  std::copy_n(xs.begin(), q, x.begin());
  std::copy_n(ys.begin(), q, y.begin());
  for (std::size_t j = 0; j < q; ++j) target[j] = c.pose.transform_point3(rest[j]);
  const std::size_t p0 = std::min(c.pinned, q);
  // Equal current and previous positions give the pinned points zero velocity.
  for (std::size_t j = 0; j < p0; ++j) x[j] = y[j] = target[j];
  constexpr float H2 = SOLVER_STEP_S * SOLVER_STEP_S;
  for (std::size_t j = p0; j < q; ++j) {
    Vec3 v = x[j] - y[j];
    Vec3 a = c.accel;
    if (c.contact) {
      // Caps the carried motion but keeps its direction: a 0.036 m move is halved to 0.018 m.
      if (v.length_squared() > CONTACT_MAX_SPEED_M * CONTACT_MAX_SPEED_M) v = v * (CONTACT_MAX_SPEED_M / v.length());
      a = c.accel + (target[j] - x[j]) * CONTACT_REST_PULL;
    }
    // The old position must be stored before x changes, since it becomes the next step's velocity
    // reference.
    y[j] = x[j];
    x[j] = x[j] + v * c.keep + a * H2;
  }
  std::array<float, MAX_GUIDE_POINTS> seg{};
  std::array<float, MAX_GUIDE_POINTS> span{};
  // Lengths are measured between posed targets, not raw rest points, so a scaled head scales the
  // hair's segments with it.
  for (std::size_t j = std::max<std::size_t>(p0, 1); j < q; ++j) seg[j] = (target[j] - target[j - 1]).length();
  for (std::size_t j = 2; j < q; ++j) span[j] = (target[j] - target[j - 2]).length();
  const float stretch = c.s.stretch_stiffness;
  const float bend = c.s.bend_stiffness;
  for (int it = 0; it < CONSTRAINT_ITERATIONS; ++it) {
    // Sweeps from root to tip and moves only point j, so pinned points stay put and each point
    // builds on its corrected parent. With stretch 0.95, a 0.012 m segment whose length should be
    // 0.010 m moves by 0.0019 m and ends at 0.0101 m.
    for (std::size_t j = std::max<std::size_t>(p0, 1); j < q; ++j) {
      const Vec3 ds = x[j] - x[j - 1];
      const float d = ds.length();
      if (d > MIN_CONSTRAINT_LENGTH) x[j] = x[j] - ds * (stretch * (d - seg[j]) / d);
      if (j == 1) {
        // Point 1 has no point two places back to measure a span from, so bending blends it
        // towards its posed rest position instead.
        x[1] = target[1] * bend + x[1] * (1.0f - bend);
      } else {
        const Vec3 db = x[j] - x[j - 2];
        const float e = db.length();
        if (e > MIN_CONSTRAINT_LENGTH) x[j] = x[j] - db * (bend * (e - span[j]) / e);
      }
      // Collision runs inside the iteration, after the length corrections, so the next point is
      // constrained against a parent already pushed out.
      for (std::size_t k = 0; k < SPHERE_COUNT; ++k) {
        // In contact mode the scalp chart below handles the head instead of its sphere.
        if (c.contact && k == static_cast<std::size_t>(SphereSlot::Head)) continue;
        if (!(c.spheres[k].w > 0.0f)) continue;
        push_out_of_sphere(x[j], c.spheres[k]);
      }
    }
  }
  // The drift cap and the scalp lift work in head-bone space, where the rest points and the chart
  // live. The lift comes last, so its result is the one kept even if it exceeds the drift cap.
  if (c.contact) {
    for (std::size_t j = 2; j < q; ++j) {
      Vec3 u = c.pose_inverse.transform_point3(x[j]);
      Vec3 delta = u - rest[j];
      if (delta.length_squared() > CONTACT_MAX_DRIFT_M * CONTACT_MAX_DRIFT_M) {
        delta = delta * (CONTACT_MAX_DRIFT_M / delta.length());
      }
      u = c.chart->push_outside(rest[j] + delta, CONTACT_LIFT_M);
      x[j] = c.pose.transform_point3(u);
    }
  }
  std::copy_n(x.begin(), q, xs.begin());
  std::copy_n(y.begin(), q, ys.begin());
}

}  // namespace

int step_guides_cpu(HairGuideMotion& m, const HairGuideRest& rest, const CpuStepInput& in) {
  if (in.contact && in.chart == nullptr) fw::fatal("hair contact needs a scalp chart");
  match_shape(m.positions, rest);
  match_shape(m.previous, rest);
  match_shape(m.guides, rest);

  const std::size_t active = std::min<std::size_t>(
      {static_cast<std::size_t>(std::min(in.budget, MAX_CPU_GUIDES)), rest.guides.size()});
  // Copying a GPU result leaves both step poses untouched, so after a GPU status they are reset to
  // the current head before seeding and interpolation use them.
  if (m.status == HairGuideStatus::GpuPending || m.status == HairGuideStatus::GpuApplied) {
    m.step_pose = in.head;
    m.prev_step_pose = in.head;
  }
  // Only guides that were inactive so far are seeded, at rest under the last two step poses so
  // they inherit the head's motion. A guide dropped by a smaller budget is seeded again when it
  // returns.
  for (std::size_t g = static_cast<std::size_t>(m.active_guides); g < active; ++g) {
    for (std::size_t j = 0; j < rest.guides[g].size(); ++j) {
      m.positions[g][j] = m.step_pose.transform_point3(rest.guides[g][j]);
      m.previous[g][j] = m.prev_step_pose.transform_point3(rest.guides[g][j]);
    }
  }
  m.active_guides = active;

  const float frame = std::min(std::max(in.dt, 0.0f), MAX_FRAME_S);
  m.accumulator = std::min(m.accumulator + frame, MAX_ACCUMULATED_S);

  const HeadPose from = HeadPose::from_matrix(m.head_pose);
  const HeadPose to = HeadPose::from_matrix(in.head);
  const HairPhysicsSettings& s = in.settings;
  const Vec3 accel(s.wind.x, s.wind.y - GRAVITY_MPS2 * s.gravity_scale, s.wind.z);
  const std::size_t pinned = in.contact ? 2 : 1;
  Spheres step_spheres = in.spheres;
  int steps = 0;
  while (steps < MAX_STEPS_PER_UPDATE && m.accumulator >= SOLVER_STEP_S) {
    m.accumulator -= SOLVER_STEP_S;
    // How far into this frame's head motion the step ends: with a 0.020 s frame and 0.005 s still
    // banked, t is 0.75. A backlog longer than the frame clamps to 0, the old pose.
    const float t = frame > 0.0f ? std::clamp(1.0f - m.accumulator / frame, 0.0f, 1.0f) : 1.0f;
    const fw::Mat4 pose = blend(from, to, t).to_matrix();
    for (std::size_t k = 0; k < SPHERE_COUNT; ++k) {
      const fw::Vec4 now = in.spheres[k];
      // A sphere is blended only if it had a positive radius both before and now; otherwise it
      // takes its new value at once instead of growing from or shrinking to nothing.
      if (m.proxies && (*m.proxies)[k].w > 0.0f && now.w > 0.0f) {
        const fw::Vec4 was = (*m.proxies)[k];
        step_spheres[k] = was * (1.0f - t) + now * t;
      } else {
        step_spheres[k] = now;
      }
    }
    m.prev_step_pose = m.step_pose;
    m.step_pose = pose;
    const StepContext c{s,     pose,   in.contact ? pose.inverse() : fw::Mat4::IDENTITY,
                        step_spheres, accel, 1.0f - s.damping, pinned, in.contact, in.chart};
    for (std::size_t g = 0; g < active; ++g) step_guide(m.positions[g], m.previous[g], rest.guides[g], c);
    ++steps;
  }

  // The share of a step still banked, used to mix the last two steps: half a step left gives an
  // even mix. This hides the fixed step at the cost of showing hair up to one step late.
  const float alpha = std::clamp(m.accumulator / SOLVER_STEP_S, 0.0f, 1.0f);
  const fw::Mat4 a = m.step_pose.inverse();
  const fw::Mat4 b = m.prev_step_pose.inverse();
  for (std::size_t g = 0; g < m.guides.size(); ++g) {
    std::vector<Vec3>& out = m.guides[g];
    const std::vector<Vec3>& r = rest.guides[g];
    if (g >= active) {
      std::copy(r.begin(), r.end(), out.begin());
      continue;
    }
    const std::size_t n = std::min({out.size(), r.size(), m.positions[g].size(), m.previous[g].size()});
    const std::size_t p0 = std::min(pinned, n);
    for (std::size_t j = 0; j < p0; ++j) out[j] = r[j];
    for (std::size_t j = p0; j < n; ++j) {
      // Each state is undone with its own step's pose, which removes the head's motion before the
      // two are mixed.
      out[j] = a.transform_point3(m.positions[g][j]) * alpha + b.transform_point3(m.previous[g][j]) * (1.0f - alpha);
    }
  }
  // Stored only now because the loop above blends from the previous update's spheres and head pose
  // to the new ones.
  m.proxies = in.spheres;
  m.status = in.status;
  m.head_pose = in.head;
  return steps;
}

}  // namespace kelvo::digitaltwin::hair::hair_physics
