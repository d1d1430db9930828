#pragma once
// The cloth state one moving garment carries: coarse simulated particles
// laid out on the garment, the constraints between them, how every garment
// vertex follows them, how particles and vertices hang on the body's
// joints, and the running values of the motion. Records only: the build,
// re-fit, body fit, step and mesh write-back fill and read them.
//
// The build lays the particles over the procedural geometry's parts, the
// re-fit moves them onto a second (authored) geometry of the same garment,
// and the body fit gives every element its body half-plane and joint
// weights (cloth_build.cpp, cloth_refit.cpp, cloth_body_fit.cpp; the vertex
// bindings and pairs in cloth_bindings.cpp). Every frame the step
// (cloth_step.cpp) follows the posed skeleton and integrates the particles,
// keeping them out of the leg capsules (cloth_capsules.cpp), and the
// write-back (cloth_write_back.cpp) moves the garment mesh's vertices.
//
// Coordinates are metres in the garment's model space (the body frame: y
// up, facing +z, x < 0 the body's right side). Every cross reference is a
// plain index; an index past its list is a fatal bounds fault.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "fw/math/mat4.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"
#include "kelvo/digitaltwin/apparel/material/fabric_params.hpp"
#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/digitaltwin/scan_character/body.hpp"
#include "kelvo/digitaltwin/scan_character/rig.hpp"

namespace kelvo::apparel {

using digitaltwin::scan_character::JointWeights;
using garments::FitBody;
using garments::GarmentMeshBuilder;
using garments::OutfitContext;
using garments::QualityTier;
using digitaltwin::scan_character::Rig;

// The rig's 22 joint matrices (rest point -> posed position).
using ClothJointMatrices = std::array<fw::Mat4, digitaltwin::scan_character::JOINT_COUNT>;

struct BodyCapsuleSet;

// Which part of the garment a particle or binding belongs to.
enum class ClothRegion : std::uint32_t { Body = 0, Leg = 1, Sleeve = 2, Other = 3 };

// Side of a Leg or Sleeve element: the body's right (x < 0) or left.
inline constexpr float RIGHT_SIDE = -1.0f;
inline constexpr float LEFT_SIDE = 1.0f;

struct ClothParticle {
  // Joint frame of the current step and its inverse (identity when the
  // frame's |determinant| is 1e-4 or less).
  fw::Mat4 frame = fw::Mat4::IDENTITY;
  fw::Mat4 inverse_frame = fw::Mat4::IDENTITY;
  // Outward normal of the particle's body half-plane and how far the
  // particle may sink against it below its target (not negative).
  fw::Vec3 plane_normal{};
  float plane_offset = 0.0f;
  fw::Vec3 rest{};
  // Where the body carries the particle: frame applied to rest.
  fw::Vec3 target{};
  fw::Vec3 position{};
  fw::Vec3 previous{};
  // 0 or less: pinned to its target; above 0: free, up to 1.
  float inverse_mass = 0.0f;
  float limb_weight = 0.0f;
  ClothRegion region = ClothRegion::Body;
  float side = 0.0f;

  bool pinned() const noexcept { return !(inverse_mass > 0.0f); }
};

struct ClothDistanceConstraint {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  float rest_length = 0.0f;
  // The solver's accumulated multiplier, reset every sub-step.
  float lambda = 0.0f;
  // 0, 1 or 2: selects the compliance.
  std::uint8_t kind = 0;
};

// Two particles (a < b) the solver holds at least 0.012 m apart.
struct ClothContactPair {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
};
inline constexpr float CONTACT_PAIR_DISTANCE = 0.012f;
inline constexpr std::size_t MAX_CONTACT_PAIRS = 2048;

// A free particle may not go farther than max_length from a pinned one.
struct ClothTether {
  std::uint64_t particle = 0;
  std::uint64_t anchor = 0;
  float max_length = 0.0f;
};

// A particle that inherits part of the body's movement; last_point is
// where the body carried its rest position at the last step.
struct ClothAnchor {
  std::uint64_t particle = 0;
  JointWeights skin{};
  fw::Vec3 last_point{};
};

// Role of a binding in a shared offset slot (twin vertices).
enum class ClothShare : std::uint64_t { None = std::numeric_limits<std::uint64_t>::max(), Owner = 0, Copy = 1 };

// How one garment vertex follows the cloth. A body binding has no
// particles: all weights 0, follow 1; the vertex only follows the body and
// the leg push-out.
struct ClothBinding {
  ClothShare share = ClothShare::None;
  std::uint64_t share_slot = 0;
  ClothRegion region = ClothRegion::Body;
  float side = 0.0f;
  std::uint64_t vertex = 0;
  // Nearest first; entries beyond the bound particles hold 0.
  std::array<std::uint64_t, 4> particles{0, 0, 0, 0};
  // Summing to 1 over the bound particles, 0 beyond; all 0 for a body binding.
  std::array<float, 4> weights{0.0f, 0.0f, 0.0f, 0.0f};
  fw::Vec3 plane_normal{};
  float plane_offset = 0.0f;
  fw::Vec3 rest{};
  // Share of the particles' displacement the vertex takes, 0 to 1.
  float follow = 1.0f;
  float limb_weight = 0.0f;

  static ClothBinding body(std::uint64_t vertex, fw::Vec3 rest, float limb_weight) noexcept {
    ClothBinding b;
    b.vertex = vertex;
    b.rest = rest;
    b.limb_weight = limb_weight;
    return b;
  }
  bool is_body_binding() const noexcept {
    return weights[0] == 0.0f && weights[1] == 0.0f && weights[2] == 0.0f && weights[3] == 0.0f;
  }
};

// Four particles whose rest normal normalize((b - a) x (d - c)) the
// write-back turns into a rotation of the vertex normals and tangents.
struct ClothQuad {
  std::uint64_t a = 0, b = 0, c = 0, d = 0;
  fw::Vec3 rest_normal{};

  // The rest normal of particles at these rest positions: the zero vector
  // when the cross product has no usable length.
  static fw::Vec3 rest_normal_of(fw::Vec3 a, fw::Vec3 b, fw::Vec3 c, fw::Vec3 d) noexcept;
};

// Present when the cloth follows the rig.
struct ClothBodyLink {
  std::vector<JointWeights> particle_skin;      // one per particle
  std::vector<JointWeights> binding_skin;       // one per binding
  std::vector<JointWeights> binding_seat_skin;  // one per binding, only with collide_body
  std::vector<ClothTether> tethers;
  std::vector<fw::Vec3> shared_offsets;  // the slots of twin bindings
  std::array<float, 5> leg_radii{};      // hip, mid-thigh, knee, mid-shin, ankle
  bool rig_seen = false;
  bool collide_body = false;
};

// Present when the write-back rotates normals and tangents.
struct ClothNormalUpdate {
  std::vector<fw::Vec4> rest_tangents;    // one per geometry vertex
  std::vector<fw::Vec4> tangent_scratch;  // rebuilt by every write-back
  std::vector<fw::Vec3> rest_normals;     // one per geometry vertex
  std::vector<ClothQuad> quads;
  std::vector<fw::Vec4> quad_rotations;  // unit quaternions (x, y, z, w), one per quad
};

// Particle indices sorted along the axis of their widest spread, for
// binding many vertices to the same particles. Particles at a non-finite
// coordinate on that axis are left out: their distance to any vertex is
// not finite, so they are never among the nearest.
struct ClothParticleOrder {
  int axis = 0;  // 0 x, 1 y, 2 z
  std::vector<std::uint64_t> sorted;

  // The particles of `among` (any order; each below the particle count).
  static ClothParticleOrder of(const std::vector<ClothParticle>& particles, std::span<const std::uint64_t> among);
  static ClothParticleOrder of_all(const std::vector<ClothParticle>& particles);
};

struct GarmentCloth {
  std::optional<fw::Mat4> previous_transform;
  std::optional<ClothBodyLink> body_link;
  // (dst, src): dst copies src's position and the negated normal.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> twin_pairs;
  std::vector<ClothAnchor> anchors;  // only without body_link
  std::vector<ClothParticle> particles;
  std::vector<ClothDistanceConstraint> constraints;
  std::vector<ClothContactPair> contact_pairs;  // at most MAX_CONTACT_PAIRS
  std::vector<ClothBinding> bindings;
  std::optional<ClothNormalUpdate> normal_update;
  // Constraint iterations per sub-step; 0 = the cloth only follows the body.
  std::uint64_t solver_iterations = 0;
  float mass = 0.0f;
  float stiffness = 0.0f;
  float damping = 0.0f;
  float time_accumulator = 0.0f;  // seconds not yet simulated
  float wind_phase = 0.0f;        // radians, 0 to 2 pi
  float substep = 0.0f;           // seconds
  float leg_inflation = 0.0f;     // leg capsule growth at a wide stride
  float max_offset = 0.0f;
  float last_displacement = 0.0f;  // metres, the last write-back's largest
  bool has_anchors = false;
  bool coat_mode = false;
  bool mesh_dirty = false;
  // Sub-steps the last step ran (0 to 3), for the run's counts.
  std::uint8_t last_substeps = 0;

  // The leg-capsule growth a re-fit sets: less when the cloth is solved.
  static constexpr float refit_leg_inflation(std::uint64_t solver_iterations) noexcept {
    return solver_iterations != 0 ? 0.018f : 0.034f;
  }
  std::size_t particle_count() const noexcept { return particles.size(); }

  // Whether and how a garment moves: particles over up to four of the
  // geometry's parts, their constraints and the bindings of every vertex
  // with a cloth weight. None for shoes, at eco unless the cloth is pushed
  // out of the legs (then a body-only cloth without particles), when the
  // per-vertex lists differ in length, or when no part takes particles.
  static std::optional<GarmentCloth> build(const GarmentMeshBuilder& geometry, GarmentSlot slot, QualityTier tier,
                                           const material::ClothResponse& response);

  // Region choice of bind_vertex: any particle, or one of these regions.
  static constexpr std::int32_t ANY_REGION = -1;
  // Binds one vertex to its (up to) four nearest eligible particles by
  // inverse squared distance; appends nothing when no particle is eligible.
  void bind_vertex(const GarmentMeshBuilder& geometry, std::uint64_t vertex, fw::Vec3 position, float weight,
                   std::int32_t region_choice, float side);
  // bind_vertex among the particles of `order` (eligible by the caller's
  // choice), with the same result as bind_vertex over exactly those: the
  // search walks out from the vertex along the order's axis and stops where
  // that coordinate alone puts the particles beyond the fourth nearest. The re-fit binds thousands of
  // vertices to a few regions and orders each region's particles once.
  void bind_vertex_in(const GarmentMeshBuilder& geometry, std::uint64_t vertex, fw::Vec3 position, float weight,
                      const ClothParticleOrder& order);
  // bind_vertex with any region for each listed vertex (at its own position
  // and cloth weight), in list order, with the same results, through one
  // order of all the particles.
  void bind_vertices_any_region(const GarmentMeshBuilder& geometry, std::span<const std::uint64_t> vertices);
  // Body bindings for the vertices of `positions` (vertex first + i) below
  // 0.96 m with a cloth weight and a limb weight under 0.25.
  static void bind_body_vertices(std::vector<ClothBinding>& bindings, const GarmentMeshBuilder& geometry,
                                 std::span<const fw::Vec3> positions, std::uint64_t first);
  // A body binding for one vertex at `position` whatever its cloth weight
  // (the leg push alone moves it), when it lies below 0.96 m with a limb
  // weight under 0.25; nothing otherwise.
  static void bind_leg_push_vertex(std::vector<ClothBinding>& bindings, const GarmentMeshBuilder& geometry,
                                   std::uint64_t vertex, fw::Vec3 position);
  // Appends the particle pairs the solver keeps apart, in (i, j) order, up
  // to MAX_CONTACT_PAIRS.
  void build_contact_pairs();
  // Gives every bound weld (target copies source) one shared offset slot.
  // Does nothing without body_link.
  void share_twin_offsets(const GarmentMeshBuilder& geometry);

  // Moves the particles onto a second geometry of the garment (vertices
  // with u < 0.625 only), takes rest lengths, quad normals and pairs again
  // and binds every vertex afresh to its own region's particles. A coat
  // pushed out of the legs also gets a body binding (bind_leg_push_vertex)
  // for each vertex without cloth weight, so the push keeps it out of the
  // swinging legs.
  void refit(const GarmentMeshBuilder& geometry, GarmentSlot slot);

  // Body half-planes of every particle and binding, then the joint weights
  // and tethers (with body_link) or the anchors (tops, coats, trousers
  // without it). A coat stands off the top under it. The leg radii cover
  // the worn trousers' model, and `drawn_trousers` where given: the
  // trousers as drawn when that is not their model (an authored pair, as
  // loose as its author made it), measured by drawn_leg_reach.
  static GarmentCloth fit_to_body(GarmentCloth cloth, const FitBody& body, GarmentSlot slot,
                                  const OutfitContext& layering, const GarmentMeshBuilder* drawn_trousers = nullptr);

  // Lets anchored particles lag behind the body: from the second call with
  // a rig on, each is shifted back by 56 % (times its inverse mass) of the
  // body's movement at its anchor, at most max_offset, position and
  // previous alike. Without a rig it forgets the anchors' points.
  void follow_anchors(const ClothJointMatrices* joints);

  // One frame of motion: follows the skeleton, builds the leg capsules,
  // carries the particles across the character's move, integrates up to
  // three sub-steps and writes the mesh. `wind` is the world-space wind
  // (clamped in place); `budget` caps the solver iterations and 0 puts the
  // cloth back on the body. Returns the displacement of the write-back, or
  // the previous one when the frame is skipped (dt not positive or not
  // finite, or nothing due on an unmoving idle cloth).
  float step(fw::Mesh& mesh, const fw::Mat4& transform, fw::Vec3& wind, float dt, std::uint64_t budget,
             const Rig* rig);

  // Writes rest + offset of every binding into the mesh's positions (only
  // where a vertex changed, setting mesh_dirty), then twins and, with the
  // normal_update block, normals and tangents. Returns the largest offset
  // (also in last_displacement); 0 and nothing touched without a
  // three-float position attribute.
  float write_mesh(fw::Mesh& mesh, const ClothJointMatrices* joints, const BodyCapsuleSet* capsules);
};

// What a coat is worn over, for its body planes.
struct ClothUnderLayer {
  bool has_top = false;
  float top_hem = 0.0f;
  float top_ease = 0.0f;
  float top_sleeve = 0.0f;

  // A coat's record from the layering; every other slot has none.
  static ClothUnderLayer of(GarmentSlot slot, const OutfitContext& layering) noexcept;
};

struct ClothPlane {
  fw::Vec3 normal{};
  float offset = 0.0f;
};

// The body half-plane of one element at rest point `rest`: the direction
// from the body section's centre through the point and the room to the
// section's outline less 4 mm, never above the current offset. Regions and
// heights without a section keep the current plane.
ClothPlane cloth_body_plane(const FitBody& body, ClothRegion region, float side, fw::Vec3 rest, ClothPlane current,
                            const ClothUnderLayer& under) noexcept;

// How much the leg capsules grow this step: `leg_inflation` at a wide
// stride (knee or ankle 0.19 m or more before or behind its hip), shrinking
// to -0.03 m with the legs together; 0 when the cloth has no inflation.
float stride_inflation(const Rig& rig, float leg_inflation) noexcept;

// How far drawn trousers reach at the heights of
// garments::LEG_CLEARANCE_HEIGHTS, as the model's max(radius_x, radius_z)
// measures a modelled leg: per height and leg, the cross-section the plane
// cuts through the triangles' edges, the farthest of its points from the
// middle of its bounds (along a straight cut the distance is largest at an
// end, so this holds at any mesh detail); the larger leg. 0 at or above
// the crotch (the hip height, 0.77 m male-scale), at the ankle height
// (0.12 m and below: that radius also sizes the foot capsule, and the
// hem's drape over the shoe would shove a resting coat's hem forward) and
// where no triangle reaches the height.
std::array<float, 5> drawn_leg_reach(const GarmentMeshBuilder& trousers, const FitBody& body);

// One leg capsule of the body push-out.
struct LimbCapsule {
  fw::Vec3 start{};
  fw::Vec3 axis{};  // end minus start
  float length = 0.0f;
  float radius = 0.0f;
  float min_y = 0.0f;  // lower end's y - radius - 0.036
  float max_y = 0.0f;  // upper end's y + radius + 0.036

  // A capsule from start to end with its y band.
  static LimbCapsule between(fw::Vec3 start, fw::Vec3 end, float radius) noexcept;

  // How far p must move along the unit direction n to leave the capsule
  // grown by 0.036 m; full inside the true radius, fading out across the
  // margin. 0 when the line misses, p is past the capsule or outside its
  // y band.
  float penetration(fw::Vec3 p, fw::Vec3 n) const noexcept;
};

// The five capsules of one leg from its hip, knee, ankle, heel and toe
// points: hip to knee and knee to ankle in two halves each, then heel to
// toe (none from ankle to heel). NaN radii are ignored in the maxima.
std::array<LimbCapsule, 5> leg_capsules(std::span<const fw::Vec3, 5> points, std::span<const float, 5> radii) noexcept;

// Built from the rig every step: the right leg's five capsules, then the
// left leg's.
struct BodyCapsuleSet {
  std::array<LimbCapsule, 10> capsules{};
  float seat = 0.0f;      // the rig's seat weight, 0 standing
  float centre_x = 0.0f;  // the body's centre line
  std::uint8_t coat_mode = 0;

  // Moves p out of every leg capsule: fronts (depth a above 0.04) forward,
  // backs (below -0.06) backward, sides along (bx, bz); a seated thigh
  // front up. h is the element's rest height. At most 0.55 m.
  fw::Vec3 push_out(fw::Vec3 p, float h, float a, float bx, float bz) const noexcept;

  // The set a cloth meets this step: both legs' capsules from the rig's
  // leg points with the cloth's radii plus `inflation`.
  static BodyCapsuleSet of_rig(const Rig& rig, const std::array<float, 5>& leg_radii, float inflation,
                               bool coat_mode) noexcept;
};

// Optional on a character: the world-space wind its garments feel. Without
// it the wind is zero.
struct WardrobeWind {
  fw::Vec3 wind{};
  friend bool operator==(const WardrobeWind&, const WardrobeWind&) = default;
};

// The wind a character feels.
inline fw::Vec3 wind_of(const WardrobeWind* wind) noexcept { return wind != nullptr ? wind->wind : fw::Vec3{}; }

}  // namespace kelvo::apparel
