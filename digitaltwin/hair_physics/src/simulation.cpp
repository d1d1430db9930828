/*
 * Advances the hair guides of up to MAX_SIMULATED_CHARACTERS characters per call and stores each
 * result as a HairGuideMotion. simulate_hair_guides first ends a stale GPU job, ranks the
 * characters, then takes each through its budget, bone poses, collision spheres and restart test
 * before try_gpu or step_guides_cpu steps it. GpuState holds a single job for the whole world, so
 * its entity, revision and settings decide whether it still serves a character. Characters that
 * are not stepped get a motion in rest shape whose status tells why.
 */
#include "kelvo/digitaltwin/hair_physics/simulation.hpp"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <string_view>
#include <vector>

#include "fw/asset/assets.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/observer.hpp"
#include "fw/ecs/query.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_rig.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"
#include "kelvo/digitaltwin/hair_physics/gpu/gpu_job.hpp"
#include "kelvo/digitaltwin/hair_physics/gpu/guide_words.hpp"
#include "kelvo/digitaltwin/scan_character/digital_human.hpp"
#include "kelvo/render/core/gpu_readback.hpp"

namespace kelvo::digitaltwin::hair::hair_physics {
namespace {

using fw::Entity;
using fw::Mat4;
using fw::Vec3;
using scan_character::DigitalHuman;
using scan_character::HumanBone;

constexpr int MAX_PARENT_STEPS = 64;
// Added after scaling, so the gap stays 2 mm whatever the size of the head.
constexpr float SPHERE_MARGIN_M = 0.002f;
constexpr float MIN_POINT_SPACING_M = 0.001f;
constexpr float MAX_POINT_SPACING_M = 0.15f;
constexpr float SPACING_SLACK_M = 1e-6f;
// The order is a contract: rig_bones fills its slots in this order, and collision_spheres reads
// slot 0 as head, 1 as chest, 2 as neck, and 3 and 4 as the arms.
constexpr std::array<std::string_view, 5> RIG_BONE_NAMES{"head", "chest", "neck", "upper_arm_left", "upper_arm_right"};

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Returns a copy of the entity list, so callers can insert and remove components while walking it
// without disturbing the walk.
template <class T>
std::vector<Entity> entities_with(fw::World& world) {
  auto q = world.query<Entity, fw::With<T>>();
  std::vector<Entity> out;
  for (fw::TableId tid : q.matched_tables()) {
    const auto& table = world.table(tid);
    out.insert(out.end(), table.entities.begin(), table.entities.end());
  }
  return out;
}

// Used for ranking only. The main loop then rests a hidden character by two routes: its Visibility
// is tested directly, and an invisible attachment gets a budget of 0 from guide_budget.
bool hidden(const fw::World& world, Entity e) {
  const fw::Visibility* v = world.get<fw::Visibility>(e);
  if (v != nullptr && *v == fw::Visibility::Hidden) return true;
  const HairAttachment* a = world.get<HairAttachment>(e);
  return a != nullptr && !a->visible;
}

// The job is released before the early return, so no result is awaited for a resting character.
// The return itself spares a character that stays at rest a rebuild of its motion on every call.
void put_to_rest(fw::World& world, Entity e, const HairGuideRest& rest) {
  gpu::release_gpu_job(world, e);
  const HairGuideMotion* m = world.get<HairGuideMotion>(e);
  if (m != nullptr && m->status == HairGuideStatus::Rest && m->revision == rest.revision &&
      m->guides.size() == rest.guides.size()) {
    return;
  }
  world.insert(e, HairGuideMotion::from_rest(rest, Mat4::IDENTITY, HairGuideStatus::Rest));
}

// An explicit HairPhysicsRig wins over the bones found by name. Without either source the slots
// stay empty, which later ends in NoHeadBone.
RigBones rig_bones(fw::World& world, Entity character) {
  if (const HairPhysicsRig* rig = world.get<HairPhysicsRig>(character)) return rig->entries();
  RigBones out{};
  const DigitalHuman* human = world.get<DigitalHuman>(character);
  if (human == nullptr) return out;
  const auto indices = human->bone_indices(RIG_BONE_NAMES);
  for (Entity b : entities_with<HumanBone>(world)) {
    const HumanBone& bone = *world.get<HumanBone>(b);
    // Bone indices are relative to one human, so without the owner test the bones of another
    // character with the same index would match.
    if (bone.owner != character) continue;
    for (std::size_t i = 0; i < indices.size(); ++i) {
      // The first entity found for a slot keeps it; later ones with the same index are ignored.
      if (!out[i] && indices[i] && *indices[i] == bone.index) out[i] = b;
    }
  }
  return out;
}

std::vector<std::byte> word_bytes(const std::vector<std::uint32_t>& words) {
  std::vector<std::byte> out(words.size() * 4);
  std::memcpy(out.data(), words.data(), out.size());
  return out;
}

// Point counts per guide. try_gpu compares them with those saved in the job, because an equal
// number of guides can still hide a different layout of points.
std::vector<std::uint64_t> guide_lengths(const HairGuideRest& rest) {
  std::vector<std::uint64_t> out;
  out.reserve(rest.guides.size());
  for (const auto& g : rest.guides) out.push_back(g.size());
  return out;
}

// The GPU path of one character: true when the compute pass has (or keeps)
// the character, with the motion updated for storing; false when the CPU
// must step it.
bool try_gpu(fw::World& world, Entity e, HairGuideMotion& motion, const HairGuideRest& rest, std::uint64_t n,
             const HairPhysicsSettings& s, const Mat4& head, const Spheres& spheres, float dt, double now) {
  if (!world.contains_resource<gpu::GpuState>() || !world.contains_resource<fw::Assets<render::ShaderBuffer>>()) {
    return false;
  }
  {
    const gpu::GpuState& state = world.resource<gpu::GpuState>();
    if (state.job) {
      const gpu::GpuJob& job = *state.job;
      // A job past its time limit is dropped whichever character owns it, and retry_after then
      // keeps all characters on the CPU for the length of the pause.
      if (now - job.started > gpu::JOB_TIMEOUT_S) {
        gpu::release_gpu_job(world, job.entity);
        auto written = world.resource_mut<gpu::GpuState>();
        written.write().retry_after = now + gpu::RETRY_PAUSE_S;
        written.write().timeouts += 1;
        return false;
      }
      // The job belongs to another character, so this one is stepped on the CPU meanwhile.
      if (job.entity != e) return false;
      // The job still fits this character, so nothing new is sent. The frame time is banked for
      // the next dispatch, up to MAX_ACCUMULATED_S, so a slow readback cannot build up an
      // unbounded debt of steps.
      if (job.revision == rest.revision && job.guide_count == n && job.guide_lengths == guide_lengths(rest) &&
          job.settings.numbers() == s.numbers() && job.settings.force_cpu == s.force_cpu) {
        motion.accumulator = std::min(motion.accumulator + dt, MAX_ACCUMULATED_S);
        motion.status = HairGuideStatus::GpuPending;
        motion.active_guides = n;
        motion.head_pose = head;
        return true;
      }
      // The guides or settings changed under the character's own job. It is released, and a new
      // one may start below with the current data.
      gpu::release_gpu_job(world, e);
    }
  }
  // The last exit to the CPU. The motion is untouched on every path that returns false, so
  // step_guides_cpu can add dt to the accumulator without counting it twice.
  if (world.resource<gpu::GpuState>().retry_after > now) return false;
  const gpu::StepPlan plan = gpu::plan_gpu_steps(motion.accumulator, dt);
  motion.accumulator = plan.accumulator;
  motion.active_guides = n;
  motion.head_pose = head;
  // Too little time for a whole step: the remainder waits in the accumulator and no buffers are
  // made. The result is still true, since the CPU would otherwise add the same frame time again.
  if (plan.steps == 0) return true;

  const std::vector<std::uint32_t> words =
      gpu::input_words(motion, rest, n, s, spheres, head, std::min<std::uint32_t>(plan.steps, 4));
  fw::Handle<render::ShaderBuffer> input;
  fw::Handle<render::ShaderBuffer> output;
  {
    auto buffers = world.resource_mut<fw::Assets<render::ShaderBuffer>>();
    input = buffers.write().add(render::ShaderBuffer::from_bytes(word_bytes(words), fw::RenderAssetUsages::all()));
    output = buffers.write().add(
        render::ShaderBuffer::with_size(gpu::output_word_count(n) * 4, fw::RenderAssetUsages::all()));
  }
  // Each job gets a new number, which the observer captures by value. A readback that arrives
  // after its job was replaced thus carries the old number and can be told apart from the current
  // one.
  const std::uint64_t generation = ++world.resource_mut<gpu::GpuState>().write().next_generation;
  const Entity readback =
      world.spawn(render::Readback::buffer(output))
          .observe([generation](fw::On<render::ReadbackComplete> done, fw::Commands commands) {
            gpu::receive_guide_readback(done.event().data, generation, commands);
          })
          .id();
  gpu::GpuJob job;
  job.head_pose = head;
  job.guide_lengths = guide_lengths(rest);
  job.input = input;
  job.output = output;
  job.entity = e;
  job.readback = readback;
  job.generation = generation;
  job.revision = rest.revision;
  job.guide_count = n;
  job.started = now;
  job.settings = s;
  job.settings.enabled = true;
  world.resource_mut<gpu::GpuState>().write().job = std::move(job);
  // The dispatch carries the same handles and generation as the job above; the two must be set
  // together for a readback to match its job.
  gpu::GpuDispatchJob dispatch{input, output, generation, n};
  if (world.contains_resource<gpu::GpuDispatch>()) {
    world.resource_mut<gpu::GpuDispatch>().write().job = dispatch;
  } else {
    world.insert_resource(gpu::GpuDispatch{dispatch});
  }
  motion.status = HairGuideStatus::GpuPending;
  return true;
}

// Ends a job whose character lost its rest guides or switched its hair
// physics off, or that has run too long.
void watch_gpu_job(fw::World& world, double now) {
  // Runs ahead of the character loop because a dead entity, or one without rest guides, is no
  // longer a candidate there and its job would hold the single slot until the time limit.
  const gpu::GpuState* state = world.get_resource<gpu::GpuState>();
  if (state == nullptr || !state->job) return;
  const Entity e = state->job->entity;
  // A missing settings component gives null, which does not count as switched off, since the main
  // loop uses the fallback settings in that case.
  const HairPhysicsSettings* s = world.is_alive(e) ? world.get<HairPhysicsSettings>(e) : nullptr;
  const bool gone = !world.is_alive(e) || !world.contains<HairGuideRest>(e);
  const bool late = now - state->job->started > gpu::JOB_TIMEOUT_S;
  if (gone || (s != nullptr && !s->enabled) || late) {
    gpu::release_gpu_job(world, e);
    auto written = world.resource_mut<gpu::GpuState>();
    written.write().retry_after = now + gpu::RETRY_PAUSE_S;
    // The pause applies to every ended job, but only one that ran too long counts as a timeout.
    if (late) written.write().timeouts += 1;
  }
}

}  // namespace

// Multiplies local transforms from e up to the top of the hierarchy, with each parent on the left,
// so the result is in world space. The walk goes on past root, which only has to be met on the
// way: a bone outside the character's tree yields nothing. With e equal to root it gives the
// character's own matrix.
std::optional<Mat4> bone_world_matrix(const fw::World& world, Entity e, Entity root) {
  Mat4 acc = Mat4::IDENTITY;
  bool met_root = false;
  Entity at = e;
  for (int step = 0;; ++step) {
    const fw::Transform* t = world.get<fw::Transform>(at);
    if (t == nullptr) return std::nullopt;
    const fw::Quat q = t->rotation;
    if (!finite(t->translation) || !finite(t->scale) ||
        !(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w))) {
      return std::nullopt;
    }
    // Zero or negative scale on any ancestor rejects the chain. HeadPose takes scale from axis
    // lengths, which cannot express a mirrored axis.
    if (!(std::min({t->scale.x, t->scale.y, t->scale.z}) > 0.0f)) return std::nullopt;
    acc = Mat4::from_scale_rotation_translation(t->scale, q, t->translation) * acc;
    met_root = met_root || at == root;
    const fw::ChildOf* parent = world.get<fw::ChildOf>(at);
    // The step limit ends the walk even if the parent links form a loop.
    if (parent == nullptr || step >= MAX_PARENT_STEPS) break;
    at = parent->parent;
  }
  // The determinant is the volume scale: a uniform scale of 0.02 gives 0.000008 and passes, while
  // 0.005 gives 0.000000125 and is refused as too flat to invert reliably.
  if (!met_root || !acc.is_finite() || !(std::abs(acc.determinant()) > 0.000001f)) return std::nullopt;
  return acc;
}

// Keeps slot positions. An empty slot means either that there is no such bone or that its chain
// was unusable, and callers treat both alike.
RigPoses bone_world_matrices(const fw::World& world, const RigBones& bones, Entity root) {
  RigPoses out{};
  for (std::size_t i = 0; i < bones.size(); ++i) {
    if (bones[i]) out[i] = bone_world_matrix(world, *bones[i], root);
  }
  return out;
}

bool rest_guides_valid(const HairGuideRest& rest) {
  if (rest.guides.size() > MAX_REST_GUIDES) return false;
  for (const std::vector<Vec3>& g : rest.guides) {
    if (g.size() < 2 || g.size() > MAX_GUIDE_POINTS) return false;
    for (std::size_t j = 0; j < g.size(); ++j) {
      // Must come before the spacing test: a NaN distance would fail both comparisons there and so
      // be accepted.
      if (!finite(g[j])) return false;
      if (j == 0) continue;
      // The slack keeps a spacing written as 0.15 m (or 1 mm) inside
      // whatever rounding its float coordinates took.
      const float d = (g[j] - g[j - 1]).length();
      if (d < MIN_POINT_SPACING_M - SPACING_SLACK_M || d > MAX_POINT_SPACING_M + SPACING_SLACK_M) return false;
    }
  }
  return true;
}

// Invisibility beats the quality choice, and a HairGuideBudget can only lower the outcome. Power
// with max_guides 300 gives min(1000, 300) = 300, while Eco stays at 0 whatever the component
// says. A result of 0 sends the character to its rest shape.
std::uint64_t guide_budget(std::uint64_t automatic, const HairAttachment* request, const HairGuideBudget* budget) {
  std::uint64_t b = automatic;
  if (request != nullptr) {
    if (!request->visible) {
      b = 0;
    } else {
      switch (request->quality) {
        case HairQuality::Auto: break;
        case HairQuality::Eco: b = 0; break;
        case HairQuality::Balanced: b = 128; break;
        case HairQuality::Power: b = 1000; break;
        case HairQuality::Ultra: b = 3000; break;
      }
    }
  }
  if (budget != nullptr) b = std::min(b, budget->max_guides);
  return b;
}

// Radii grow with the largest head scale, so an unevenly scaled head is still covered. With
// head_radius 0.068, body_radius 0.22 and scale 1, the head gets 0.07, the chest 0.222, the neck
// 0.0428 and each arm 0.0944. Slots whose bone is missing stay ABSENT_SPHERE.
Spheres collision_spheres(const Mat4& head, const HairPhysicsSettings& s, const RigPoses& poses,
                          const std::optional<Mat4>& character) {
  const float scale = HeadPose::from_matrix(head).max_scale();
  Spheres out;
  out.fill(ABSENT_SPHERE);
  const Vec3 head_centre = head.transform_point3(s.head_offset);
  out[0] = fw::Vec4(head_centre, s.head_radius * scale + SPHERE_MARGIN_M);
  const auto& chest = poses[1];
  if (chest) out[1] = fw::Vec4(chest->w_axis.xyz(), s.body_radius * scale + SPHERE_MARGIN_M);
  if (poses[2]) {
    // Placed halfway between the neck bone and the head centre, to fill the gap between the two.
    out[2] = fw::Vec4((poses[2]->w_axis.xyz() + head_centre) * 0.5f, 0.6f * s.head_radius * scale + SPHERE_MARGIN_M);
  }
  for (std::size_t arm : {std::size_t{3}, std::size_t{4}}) {
    if (poses[arm]) out[arm] = fw::Vec4(poses[arm]->w_axis.xyz(), 0.42f * s.body_radius * scale + SPHERE_MARGIN_M);
  }
  // A second chest sphere, 10 cm forward times the head scale. Forward is the character's z axis
  // brought to a fixed length, so the character's own scale does not enter through it; without a
  // character matrix it is world z.
  if (chest) {
    Vec3 f(0.0f, 0.0f, 0.1f);
    if (character) {
      const Vec3 z = character->z_axis.xyz();
      const float len = z.length();
      f = len > 0.0f ? z * (0.1f / len) : Vec3{};
    }
    out[5] = fw::Vec4(chest->w_axis.xyz() + f * scale, 0.72f * s.body_radius * scale + SPHERE_MARGIN_M);
  }
  return out;
}

// Tells whether the previous motion can be carried on. The point counts must match exactly,
// because stepping pairs each stored point with its rest point by index.
bool must_start_afresh(const HairGuideMotion* prev, const HairGuideRest& rest, const HairPhysicsSettings& s,
                       const Mat4& head) {
  if (prev == nullptr) return true;
  if (prev->guides.size() != rest.guides.size()) return true;
  if (prev->force_cpu != s.force_cpu) return true;
  // This relies on the order of the enum: a status placed between CpuForced and GpuApplied counts
  // as a running motion, and one outside that range forces a restart.
  if (prev->status < HairGuideStatus::CpuForced || prev->status > HairGuideStatus::GpuApplied) return true;
  for (std::size_t g = 0; g < rest.guides.size(); ++g) {
    if (prev->guides[g].size() != rest.guides[g].size()) return true;
  }
  const HeadPose was = HeadPose::from_matrix(prev->head_pose);
  const HeadPose now = HeadPose::from_matrix(head);
  // A head that jumps farther than these limits since the stored pose, as in a teleport, restarts
  // the hair in place instead of dragging it across the gap.
  if ((was.translation - now.translation).length() > RESTART_DISTANCE_M) return true;
  if (rotation_angle(was.rotation, now.rotation) > RESTART_ANGLE_RAD) return true;
  for (int i = 0; i < 3; ++i) {
    if (std::abs(was.scale[i] - now.scale[i]) > RESTART_SCALE_CHANGE) return true;
  }
  return false;
}

void simulate_hair_guides(fw::World& world) {
  const fw::Time<>* time = world.get_resource<fw::Time<>>();
  // Without a clock, or with a negative delta, dt is 0 and no time is added.
  const float dt = std::max(time != nullptr ? time->delta_secs() : 0.0f, 0.0f);
  const double now = time != nullptr ? time->elapsed_secs_f64() : 0.0;
  const std::uint64_t automatic = AUTO_GUIDE_BUDGET;
  watch_gpu_job(world, now);

  std::vector<Entity> candidates;
  for (Entity e : entities_with<HairGuideRest>(world)) {
    if (world.contains<DigitalHuman>(e) || world.contains<HairPhysicsRig>(e)) candidates.push_back(e);
  }
  // The simulation slots go to the front of this list: visible characters first, then the higher
  // entity index. The full ordering keeps the choice the same from call to call.
  std::stable_sort(candidates.begin(), candidates.end(), [&](Entity a, Entity b) {
    const bool ha = hidden(world, a);
    const bool hb = hidden(world, b);
    if (ha != hb) return !ha;
    return a.index() > b.index();
  });

  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Entity e = candidates[i];
    const HairGuideRest rest = *world.get<HairGuideRest>(e);
    if (i >= MAX_SIMULATED_CHARACTERS) {
      put_to_rest(world, e, rest);
      continue;
    }
    const HairPhysicsSettings* own = world.get<HairPhysicsSettings>(e);
    HairPhysicsSettings s = own != nullptr ? *own : HairPhysicsSettings::fallback();
    const std::uint64_t budget =
        guide_budget(automatic, world.get<HairAttachment>(e), world.get<HairGuideBudget>(e));
    const fw::Visibility* vis = world.get<fw::Visibility>(e);
    if (vis != nullptr && *vis == fw::Visibility::Hidden) {
      put_to_rest(world, e, rest);
      continue;
    }
    const std::uint64_t n = std::min<std::uint64_t>(rest.guides.size(), budget);
    if (!s.enabled || n == 0) {
      put_to_rest(world, e, rest);
      continue;
    }
    const ScanHairContact* contact = world.get<ScanHairContact>(e);
    const RigPoses poses = bone_world_matrices(world, rig_bones(world, e), e);

    // The old motion is moved out and its component removed, so each path from here on must insert
    // a motion again or the character would be left without one.
    std::optional<HairGuideMotion> previous;
    if (auto m = world.get_mut<HairGuideMotion>(e)) {
      previous.emplace(std::move(m->write()));
      world.remove<HairGuideMotion>(e);
    }
    if (!rest_guides_valid(rest)) {
      gpu::release_gpu_job(world, e);
      world.insert(e, HairGuideMotion::from_rest(rest, Mat4::IDENTITY, HairGuideStatus::InvalidGuides));
      continue;
    }
    s.enabled = true;
    if (!s.is_valid() || !poses[0]) {
      // When the settings are bad and the head bone is missing too, InvalidSettings is the status
      // reported.
      const HairGuideStatus status = s.is_valid() ? HairGuideStatus::NoHeadBone : HairGuideStatus::InvalidSettings;
      gpu::release_gpu_job(world, e);
      world.insert(e, HairGuideMotion::from_rest(rest, Mat4::IDENTITY, status));
      continue;
    }
    const Mat4 head = *poses[0];
    const Spheres spheres = collision_spheres(head, s, poses, bone_world_matrix(world, e, e));
    const bool afresh = must_start_afresh(previous ? &*previous : nullptr, rest, s, head);
    HairGuideMotion motion =
        afresh ? HairGuideMotion::from_rest(rest, head, HairGuideStatus::Rest) : std::move(*previous);
    // A pending job was computed from the old motion, or for a mode that now runs on the CPU, so
    // its result must not land on the motion stored below.
    if (afresh || contact != nullptr || s.force_cpu) gpu::release_gpu_job(world, e);
    motion.force_cpu = s.force_cpu;
    if (contact == nullptr && !s.force_cpu && try_gpu(world, e, motion, rest, n, s, head, spheres, dt, now)) {
      world.insert(e, std::move(motion));
      continue;
    }

    CpuStepInput in;
    in.settings = s;
    in.budget = n;
    in.dt = dt;
    in.head = head;
    in.spheres = spheres;
    in.contact = contact != nullptr;
    // Contact mode needs a chart: step_guides_cpu stops with a fatal error if it gets none.
    in.chart = contact != nullptr ? &builtin_fits().by_sex(contact->body == 1) : nullptr;
    in.status = s.force_cpu ? HairGuideStatus::CpuForced : HairGuideStatus::Cpu;
    step_guides_cpu(motion, rest, in);
    world.insert(e, std::move(motion));
  }

  // The loop above visits candidates only, so a motion left on an entity that lost its rest guides
  // or its rig is cleared here.
  for (Entity e : entities_with<HairGuideMotion>(world)) {
    const bool candidate =
        world.contains<HairGuideRest>(e) && (world.contains<DigitalHuman>(e) || world.contains<HairPhysicsRig>(e));
    if (!candidate) world.remove<HairGuideMotion>(e);
  }
}

}  // namespace kelvo::digitaltwin::hair::hair_physics
