// Vertex bindings, body bindings, contact pairs and shared twin offsets.
// Every index comes from the geometry the cloth was built from; the lists
// are read with at() so a caller passing another geometry stops on the
// bounds fault instead of reading past a list.

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelvo/digitaltwin/apparel/garment_cloth.hpp"
#include "nearest_four.hpp"

namespace kelvo::apparel {

namespace {

constexpr float BIND_EPSILON = 4e-5f;
constexpr float BODY_BINDING_TOP = 0.96f;
constexpr float BODY_BINDING_LIMB = 0.25f;
constexpr float BODY_CENTRE_Z = 0.016f;
// Floor for the divisor of follow, so a vertex beside a pinned particle still gets a finite share:
// weight 0.06 over 0.12 gives 0.5.
constexpr float MIN_FOLLOW_MASS = 0.12f;
constexpr float MIN_PAIR_DISTANCE_SQUARED = 0.00046656f;  // 0.0216 squared

// Side counts for legs and sleeves alone; a Body or Other choice ignores it, and ANY_REGION skips
// both tests.
bool eligible(const ClothParticle& p, std::int32_t choice, float side) noexcept {
  if (choice == GarmentCloth::ANY_REGION) return true;
  if (static_cast<std::int32_t>(p.region) != choice) return false;
  if (choice == static_cast<std::int32_t>(ClothRegion::Leg) || choice == static_cast<std::int32_t>(ClothRegion::Sleeve))
    return p.side == side;  // a NaN side matches nothing
  return true;
}

}  // namespace

namespace {

// Appends the binding of one vertex to its nearest candidates (already
// chosen by the caller); nothing when there are none.
template <class Candidates>
void bind_nearest(GarmentCloth& cloth, const GarmentMeshBuilder& geometry, std::uint64_t vertex, fw::Vec3 position,
                  float weight, Candidates&& for_each_candidate) {
  constexpr float INF = std::numeric_limits<float>::infinity();
  // The two arrays run in step. An infinite distance marks an empty place, dist[0] is read as the
  // nearest and dist[3] as the fourth.
  std::array<std::uint64_t, 4> index{0, 0, 0, 0};
  std::array<float, 4> dist{INF, INF, INF, INF};
  // The walk gets dist by reference and sees it tighten as candidates go in, which is what lets a
  // sorted walk stop early.
  for_each_candidate(
      [&](std::uint64_t k) {
        detail::insert_nearest_by_index(index, dist, k, (position - cloth.particles[k].rest).length_squared());
      },
      dist);
  // Without a candidate at a finite distance the weights would all be zero and the division by
  // their sum below would give NaN.
  if (std::isinf(dist[0])) return;

  std::array<float, 4> w{};
  float sum = 0.0f;
  for (std::size_t c = 0; c < 4; ++c) {
    // Weights fall with squared distance, and the epsilon keeps a vertex lying on a particle
    // finite. Squared distances 0.00006 and 0.00016 give 10000 and 5000, so 2/3 and 1/3 after
    // scaling. An empty place weighs zero, so the index left in it has no pull.
    w[c] = std::isinf(dist[c]) ? 0.0f : 1.0f / (dist[c] + BIND_EPSILON);
    sum += w[c];
  }
  for (float& x : w) x /= sum;

  // Region, side and plane come from the nearest particle alone; blending them could mix a left
  // leg with a right one.
  const ClothParticle& nearest = cloth.particles[index[0]];
  ClothBinding b;
  b.region = nearest.region;
  b.side = nearest.side;
  b.vertex = vertex;
  b.particles = index;
  b.weights = w;
  b.plane_normal = nearest.plane_normal;
  // A particle's normal is zero when its own normalisation failed; the vertex normal then stands
  // in, and may itself come out as zero.
  if (b.plane_normal == fw::Vec3{}) b.plane_normal = geometry.normals.at(vertex).normalize_or_zero();
  b.plane_offset = nearest.plane_offset;
  b.rest = position;
  // The vertex's sway relative to its particle's mobility: 0.3 against an inverse mass of 0.6
  // follows by half, and a vertex looser than its particle is capped at 1.
  b.follow = std::clamp(weight / std::max(nearest.inverse_mass, MIN_FOLLOW_MASS), 0.0f, 1.0f);
  b.limb_weight = geometry.sway_aux.at(vertex);
  cloth.bindings.push_back(b);
}

}  // namespace

// Visits every particle and keeps those of the chosen region and side; if none is eligible, no
// binding is added.
void GarmentCloth::bind_vertex(const GarmentMeshBuilder& geometry, std::uint64_t vertex, fw::Vec3 position,
                               float weight, std::int32_t region_choice, float side) {
  bind_nearest(*this, geometry, vertex, position, weight, [&](auto&& visit, const std::array<float, 4>&) {
    for (std::uint64_t k = 0; k < particles.size(); ++k)
      if (eligible(particles[k], region_choice, side)) visit(k);
  });
}

// Sorts the chosen particles along one axis for bind_vertex_in. The first loop reads with at(),
// which checks each index, so the later loops can index directly.
ClothParticleOrder ClothParticleOrder::of(const std::vector<ClothParticle>& particles,
                                          std::span<const std::uint64_t> among) {
  ClothParticleOrder order;
  // The widest axis prunes the most.
  constexpr float INF = std::numeric_limits<float>::infinity();
  fw::Vec3 lo{INF, INF, INF}, hi{-INF, -INF, -INF};
  for (std::uint64_t k : among) {
    const fw::Vec3 p = particles.at(k).rest;
    if (!p.is_finite()) continue;
    lo = lo.min(p);
    hi = hi.max(p);
  }
  const fw::Vec3 spread = hi - lo;
  // A spread of (0.3, 0.9, 0.2) picks axis 1. When neither test holds, as with no finite particle
  // at all, the axis keeps its default.
  if (spread.y > spread.x && spread.y >= spread.z) order.axis = 1;
  else if (spread.z > spread.x && spread.z > spread.y) order.axis = 2;
  const int a = order.axis;
  order.sorted.reserve(among.size());
  for (std::uint64_t k : among)
    if (std::isfinite(particles[k].rest[a])) order.sorted.push_back(k);
  // Non-finite coordinates were left out above because a NaN would break the strict ordering
  // std::sort relies on.
  std::sort(order.sorted.begin(), order.sorted.end(),
            [&](std::uint64_t l, std::uint64_t r) { return particles[l].rest[a] < particles[r].rest[a]; });
  return order;
}

ClothParticleOrder ClothParticleOrder::of_all(const std::vector<ClothParticle>& particles) {
  std::vector<std::uint64_t> all(particles.size());
  for (std::uint64_t k = 0; k < all.size(); ++k) all[k] = k;
  return of(particles, all);
}

// Finds the four nearest by walking outwards from the vertex's place in the sorted order. The
// order must have been built from this cloth's particles as they now stand: the indices are used
// unchecked, and a changed rest position would break the sorting.
void GarmentCloth::bind_vertex_in(const GarmentMeshBuilder& geometry, std::uint64_t vertex, fw::Vec3 position,
                                  float weight, const ClothParticleOrder& order) {
  bind_nearest(*this, geometry, vertex, position, weight, [&](auto&& visit, const std::array<float, 4>& dist) {
    // A vertex at a non-finite coordinate is at no finite distance from any
    // particle. The order's indices were checked when it was made.
    const int a = order.axis;
    const float at = position[a];
    if (!std::isfinite(at)) return;
    const std::vector<std::uint64_t>& sorted = order.sorted;
    // The first particle at or beyond the vertex's coordinate starts the right-hand walk and the
    // one before it the left-hand walk; either may begin off its end.
    const auto split = std::lower_bound(sorted.begin(), sorted.end(), at,
                                        [&](std::uint64_t k, float v) { return particles[k].rest[a] < v; });
    std::ptrdiff_t right = split - sorted.begin(), left = right - 1;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(sorted.size());
    auto gap2 = [&](std::ptrdiff_t i) {
      const float g = at - particles[sorted[static_cast<std::size_t>(i)]].rest[a];
      return g * g;
    };
    // The squared distance is at least the axis gap squared (rounding is
    // monotonic), so the walk stops once the nearer side's gap passes the
    // fourth place.
    while (left >= 0 || right < n) {
      // The range tests come first so that gap2 never reads past an end; equal gaps go to the
      // right.
      const bool take_right = left < 0 || (right < n && gap2(right) <= gap2(left));
      const std::ptrdiff_t i = take_right ? right : left;
      // Until four places are filled dist[3] is infinite and nothing stops the walk. With dist[3]
      // at 0.0004, a gap of 0.03 squares to 0.0009 and ends it for both sides, as this side was
      // the nearer. An equal gap is still visited, so ties reach the insertion.
      if (gap2(i) > dist[3]) break;
      visit(sorted[static_cast<std::size_t>(i)]);
      if (take_right) ++right;
      else --left;
    }
  });
}

void GarmentCloth::bind_vertices_any_region(const GarmentMeshBuilder& geometry,
                                            std::span<const std::uint64_t> vertices) {
  // One sort serves all the vertices, so particles must not change during the loop.
  const ClothParticleOrder order = ClothParticleOrder::of_all(particles);
  for (std::uint64_t v : vertices) bind_vertex_in(geometry, v, geometry.positions.at(v), geometry.sway.at(v), order);
}

void GarmentCloth::bind_body_vertices(std::vector<ClothBinding>& bindings, const GarmentMeshBuilder& geometry,
                                      std::span<const fw::Vec3> positions, std::uint64_t first) {
  for (std::size_t k = 0; k < positions.size(); ++k) {
    // positions is a slice: its entry k belongs to vertex first + k of the geometry.
    const std::uint64_t i = first + k;
    if (geometry.sway.at(i) > 0.0f) bind_leg_push_vertex(bindings, geometry, i, positions[k]);
  }
}

void GarmentCloth::bind_leg_push_vertex(std::vector<ClothBinding>& bindings, const GarmentMeshBuilder& geometry,
                                        std::uint64_t vertex, fw::Vec3 p) {
  // Written as a negation so that a NaN height or limb weight is refused too. Getting past it also
  // means the index was checked by at(), which the plain read below relies on.
  if (!(p.y < BODY_BINDING_TOP && geometry.sway_aux.at(vertex) < BODY_BINDING_LIMB)) return;
  ClothBinding b = ClothBinding::body(vertex, p, geometry.sway_aux[vertex]);
  // Horizontal direction away from the vertical line at x = 0, z = 0.016: a point at x 0.03, z
  // 0.056 gives (0.6, 0, 0.8).
  b.plane_normal = fw::Vec3{p.x, 0.0f, p.z - BODY_CENTRE_Z}.normalize_or_zero();
  bindings.push_back(b);
}

void GarmentCloth::build_contact_pairs() {
  // Twice max_offset leaves one full offset for each particle of the pair, on top of the contact
  // distance.
  const float reach = 2.0f * max_offset + CONTACT_PAIR_DISTANCE;
  const float reach_squared = reach * reach;
  const std::size_t n = particles.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      // The cap ends the whole search, so when it is hit the pairs of low-numbered particles are
      // the ones kept.
      if (contact_pairs.size() >= MAX_CONTACT_PAIRS) return;
      const float d = (particles[i].rest - particles[j].rest).length_squared();
      // Two pinned particles cannot be moved apart, and pairs resting closer than 0.0216 are left
      // out.
      if (d <= reach_squared && particles[i].inverse_mass + particles[j].inverse_mass > 0.0f &&
          d >= MIN_PAIR_DISTANCE_SQUARED)
        contact_pairs.push_back({i, j});
    }
  }
}

// Gives welded vertices one common offset slot. Bindings are looked up by their place in the list,
// so call this once every binding has been added.
void GarmentCloth::share_twin_offsets(const GarmentMeshBuilder& geometry) {
  if (!body_link) return;
  constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> binding_of(geometry.positions.size(), NONE);
  for (std::uint64_t k = 0; k < bindings.size(); ++k) binding_of.at(bindings[k].vertex) = k;
  for (const garments::WeldPair& weld : geometry.welds) {
    const std::uint64_t dst = binding_of.at(weld.target);
    const std::uint64_t src = binding_of.at(weld.source);
    // A weld with an unbound end has nothing to share.
    if (dst == NONE || src == NONE) continue;
    ClothBinding& s = bindings[src];
    // A source that is already an owner keeps its slot, so several targets welded to it all use
    // the same one.
    if (s.share != ClothShare::Owner) {
      s.share = ClothShare::Owner;
      s.share_slot = body_link->shared_offsets.size();
      body_link->shared_offsets.push_back(fw::Vec3{});
    }
    ClothBinding& d = bindings[dst];
    d.share = ClothShare::Copy;
    d.share_slot = s.share_slot;
  }
}

}  // namespace kelvo::apparel
