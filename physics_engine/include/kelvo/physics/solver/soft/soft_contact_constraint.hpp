#pragma once
// The solver form of the soft contacts: one three-row constraint (normal
// and two friction rows) per contact point between a weighted point of a
// soft body and another weighted point, a point fixed in a solver body or
// a fixed world point; the contact groups and batches they are solved in;
// the couplings between clusters and their proxy bodies; and the per-body
// workspaces of the contact assembly with the contact memory they hand to
// the collision meshes.
//
// Records live in the soft constraint set and are rebuilt by every island
// solve; lists and maps keep their capacity from solve to solve.

#include <array>
#include <cstdint>
#include <vector>

#include "kelvo/geometry/math/vec3.hpp"
#include "kelvo/geometry/math/quat.hpp"
#include "kelvo/physics/data/handle.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_records.hpp"
#include "kelvo/physics/soft/contact_memory.hpp"

namespace kelvo::physics {

using geometry::Vec3;

inline constexpr std::uint32_t SOFT_CONTACT_NONE = 0xFFFFFFFFu;

// Where a contact's impulses are reported after the step.
inline constexpr std::int32_t SOFT_REPORT_EDGE_MEMORY = -1;
inline constexpr std::int32_t SOFT_REPORT_VERTEX_MEMORY = -2;
inline constexpr std::int32_t SOFT_REPORT_RIGID_VERTEX = -3;

// A jacobian list: first solver body, count, offset into the set's
// `jacobians` table (count vectors per row).
struct SoftJacobianList {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::uint32_t offset = 0;
};

struct SoftContactConstraint {
  // 1: the other side is a weighted point of particles; 0: one solver body
  // (`other_body`) or fixed geometry.
  std::uint32_t other_kind = 0;
  std::array<std::uint32_t, 4> other_bodies{SOFT_CONTACT_NONE, SOFT_CONTACT_NONE, SOFT_CONTACT_NONE,
                                            SOFT_CONTACT_NONE};
  std::array<float, 4> other_weights{};
  std::array<float, 4> other_inv_masses{};
  std::array<Vec3, 4> other_positions{};
  SoftJacobianList soft_list;
  std::array<float, 3> soft_list_inv_mass{};
  // 2: the soft side is its weighted point; 0: its list; 1: the list
  // stands for both sides.
  std::uint8_t soft_mode = 2;
  SoftJacobianList other_list;
  std::array<float, 3> other_list_inv_mass{};
  std::uint8_t other_mode = 2;
  ColliderHandle soft_collider;
  ColliderHandle other_collider;
  // ≥ 0: manifold of the rigid pair; otherwise one of SOFT_REPORT_*.
  std::int32_t report_slot = 0;
  std::uint32_t report_index = 0;
  std::uint32_t contact_number = SOFT_CONTACT_NONE;
  std::uint32_t soft_batch = 0;
  std::array<std::uint32_t, 4> soft_particles{SOFT_CONTACT_NONE, SOFT_CONTACT_NONE, SOFT_CONTACT_NONE,
                                              SOFT_CONTACT_NONE};
  std::array<std::uint32_t, 4> soft_bodies{SOFT_CONTACT_NONE, SOFT_CONTACT_NONE, SOFT_CONTACT_NONE,
                                           SOFT_CONTACT_NONE};
  std::array<float, 4> soft_weights{};
  std::array<float, 4> soft_inv_masses{};
  std::array<Vec3, 4> soft_positions{};
  std::uint32_t other_body = SOFT_CONTACT_NONE;
  std::uint32_t other_batch = SOFT_CONTACT_NONE;
  Vec3 rigid_inv_mass;
  // Packed xx, xy, xz, yy, yz, zz.
  std::array<float, 6> rigid_inv_inertia{};
  Vec3 local_point;
  Vec3 lever_arm;
  Vec3 soft_reference;
  Vec3 other_reference;
  // From the other side towards the soft side.
  Vec3 normal;
  Vec3 tangent1;
  Vec3 tangent2;
  // Signed distance along the normal at assembly; negative: penetration.
  float initial_distance = 0.f;
  float friction = 0.f;
  float bias_rate = 0.f;
  float softness_factor = 1.f;
  // NaN: the step's global limit.
  float max_correction = 3.4028235e38f;
  Vec3 normal_arm;
  Vec3 normal_arm_inv;
  float normal_mass = 0.f;
  float normal_rhs = 0.f;
  float normal_factor = 1.f;
  float normal_impulse = 0.f;
  float normal_impulse_total = 0.f;
  Vec3 tangent1_arm;
  Vec3 tangent2_arm;
  Vec3 tangent1_arm_inv;
  Vec3 tangent2_arm_inv;
  float tangent1_mass = 0.f;
  float tangent2_mass = 0.f;
  float tangent1_rhs = 0.f;
  float tangent2_rhs = 0.f;
  float tangent1_impulse = 0.f;
  float tangent2_impulse = 0.f;
  std::array<float, 2> tangent_impulse_total{};
  // 1 between two soft collision meshes.
  std::uint8_t edge_contact = 0;
};

// A range of the set's `contact_order`, solved in order by one worker.
struct SoftContactGroup {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// A range of `contact_groups` that share no solver body.
struct SoftContactBatch {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// A cluster coupled to its proxy body inside the iterations.
struct SoftRigidCoupling {
  Vec3 linear_velocity;
  Vec3 angular_velocity;
  std::uint32_t batch = 0;
  std::uint32_t cluster = 0;
  std::uint32_t proxy_solver_index = SOFT_CONTACT_NONE;
  Vec3 centre;
};

// A contact-state record of one vertex contact between two meshes.
struct SoftVertexContactRecord {
  MeshIdentity other{};
  std::uint32_t vertex = SOFT_CONTACT_NONE;
  std::uint32_t face = SOFT_CONTACT_NONE;
  float normal_impulse = 0.f;
  Vec3 tangent_impulse;
  std::uint8_t direction = 0;
};

// The new contact memory of one collision mesh, built during assembly and
// exchanged into the mesh afterwards.
struct SoftContactState {
  std::vector<EdgeContactMemory> edge_contact_memory;
  std::vector<VertexContactMemory> vertex_contact_memory;
  std::vector<OverlapPaceMemory> overlap_pace_memory;
  // The first `live_regions` records are this step's; the rest keep their
  // entry lists' capacity and are cut off before the hand-over.
  std::vector<RegionMemory> region_memory;
  std::size_t live_regions = 0;
  std::vector<ColliderHandle> crossing_colliders;
  std::array<std::uint32_t, 2> mesh_location{};
  float mesh_value = 0.f;
};

// An open-addressing map from a u64 key (two u32 packed) to V with a fixed
// hash, so that iteration-free use is deterministic and `clear` keeps the
// table: a warm workspace inserts without allocating.
template <class V>
class SoftKeyMap {
public:
  void clear() {
    for (Slot& s : slots_) s.used = false;
    size_ = 0;
  }
  V* find(std::uint64_t key) {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = index_of(key);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.key == key) return &s.value;
    }
  }
  // The value of `key`, inserted as V{} when missing.
  V& operator[](std::uint64_t key) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t i = index_of(key);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (!s.used) {
        s = Slot{key, V{}, true};
        ++size_;
        return s.value;
      }
      if (s.key == key) return s.value;
    }
  }
  std::size_t size() const { return size_; }

private:
  struct Slot {
    std::uint64_t key = 0;
    V value{};
    bool used = false;
  };
  std::size_t index_of(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    size_ = 0;
    for (const Slot& s : old)
      if (s.used) (*this)[s.key] = s.value;
  }
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

inline std::uint64_t soft_pair_key(std::uint32_t a, std::uint32_t b) {
  return (static_cast<std::uint64_t>(a) << 32) | b;
}

// One particle side entry of an overlap volume constraint.
struct SoftOverlapGradientEntry {
  std::uint32_t solver_index = NO_INDEX;
  float inverse_mass = 0.f;
  Vec3 gradient;
  Vec3 position;
};

// Which side of its overlap an entry is on (0 the region side, 1 the
// counter side) and its particle there.
struct SoftOverlapEntrySide {
  std::uint8_t side = 0;
  std::uint32_t particle = NO_INDEX;
};

// An overlap volume constraint as the body and vertex assemblies build
// it, before the gathering by substep group gives it its softness. Its
// entries lie in the workspace's three seed lists over `entries`.
struct SoftVolumeConstraintSeed {
  Vec3 counter_center;
  geometry::Quat counter_rotation;
  std::uint8_t has_rigid = 0;
  std::uint32_t rigid_body = SOFT_CONTACT_NONE;
  Vec3 rigid_linear_jacobian;
  Vec3 rigid_angular_jacobian;
  std::uint8_t skin = 0;
  float initial_impulse = 0.f;
  Vec3 rigid_warm_linear;
  Vec3 rigid_warm_angular;
  std::uint64_t entries_start = 0;
  std::uint64_t entries_end = 0;
  // Whether the entries carry warm-start impulses (skin mode).
  std::uint8_t has_impulses = 0;
  float target = 0.f;
  float max_speed = 3.4028235e38f;
  ColliderHandle soft_collider;
  ColliderHandle other_collider;
  std::int32_t contact_number = -1;
  // The soft side's mesh (cluster, mesh) when a contact state was open
  // for it: its skin memory then takes the solved impulses.
  std::uint8_t has_memory = 0;
  std::array<std::uint32_t, 2> memory_mesh{};
};

// A rigid pair's overlap patches (step B of the body assembly): the
// pair's per-vertex depths and the patch samples of its regions.
struct SoftRigidPatchRecord {
  ColliderHandle rigid;
  std::vector<float> vertex_depths;
  std::vector<SoftOverlapPatch> patches;
};

struct SoftWarmStart {
  float normal_impulse = 0.f;
  Vec3 tangent_impulse;
};

// Scratch of one soft body's contact assembly, kept for reuse.
struct SoftContactAssemblyWorkspace {
  std::vector<SoftContactConstraint> contacts;
  // States of earlier solves: their lists are exchanged with the meshes'
  // and reused from here.
  std::vector<SoftContactState> contact_states;
  std::uint64_t live_states = 0;
  std::vector<std::uint8_t> self_face_flags;
  std::vector<std::uint8_t> self_vertex_flags;
  std::vector<std::uint8_t> pair_face_crossings;
  std::vector<std::uint8_t> pair_vertex_crossings;
  SoftKeyMap<SoftWarmStart> vertex_warm_starts;
  // (soft edge, other edge) → impulses, for the pair being assembled.
  SoftKeyMap<SoftWarmStart> edge_warm_starts;
  // Per rigid pair: vertex → row and (feature, vertex) → row.
  SoftKeyMap<std::uint32_t> vertex_rows;
  SoftKeyMap<std::uint32_t> feature_rows;
  // Per rigid pair: the vertices its manifold rows already hold (weight
  // above 0.9), which its vertex proximity records then leave alone.
  std::vector<std::uint32_t> covered_vertices;
  // Overlap volume constraints of the body and their entries.
  std::vector<SoftVolumeConstraintSeed> volume_seeds;
  std::vector<SoftOverlapGradientEntry> seed_gradients;
  std::vector<SoftOverlapEntrySide> seed_sides;
  std::vector<Vec3> seed_impulses;
  // The current mesh's rigid patch records; `live_patches` of them hold
  // this mesh's pairs (the rest keep their capacity).
  std::vector<SoftRigidPatchRecord> rigid_patches;
  std::size_t live_patches = 0;
  // Patch samples returned by an overlap build and the region's two entry
  // lists as it is read, reused.
  std::vector<SoftOverlapPatch> patch_scratch;
  std::vector<SoftOverlapEntry> region_entries;
  std::vector<SoftOverlapEntry> counter_entries;
  std::uint64_t state_cursor = 0;
  float contact_peak = 0.f;

  // Empties every list and map (capacities kept).
  void clear();
  // Starts the state of mesh (cluster, mesh): a fresh state at the end of
  // the live ones.
  SoftContactState& start_entry(std::uint32_t cluster, std::uint32_t mesh);
  SoftContactState* current_state() {
    return state_cursor < live_states ? &contact_states[state_cursor] : nullptr;
  }
};

// Reusable scratch of the contact ordering of one substep group.
struct SoftContactOrderScratch {
  struct Key {
    std::uint32_t low = SOFT_CONTACT_NONE;
    std::uint32_t high = SOFT_CONTACT_NONE;
    std::uint32_t rigid = SOFT_CONTACT_NONE;
    friend bool operator==(const Key&, const Key&) = default;
  };
  std::vector<Key> keys;
  std::vector<std::uint64_t> counts;
  std::vector<std::uint32_t> group_of;
  std::vector<std::uint16_t> colour_masks;
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint64_t> cursors;
  std::vector<std::uint32_t> permutation;
  std::vector<std::uint8_t> bucket_marks;
  std::array<std::vector<std::uint32_t>, 17> bucket_lists;
  std::vector<std::uint32_t> final_order;
  std::vector<std::uint32_t> touched;
};

}  // namespace kelvo::physics
