#pragma once
// Keeping the solver's contact work small for composite shapes:
// - clustering merges a pair's manifolds whose normals agree (dot ≥ 0.996)
//   into a few manifolds in the whole shapes' frames, merging points that
//   lie within a quarter of the contact distance (the deeper one stays);
// - the warm-start transfer carries the impulse data of old points to the
//   nearest unfed new point on a manifold of the same normal;
// - reduction picks at most four points of a manifold for the solver.
//
// Clustering works in place: clustered lists are swapped, not rebuilt, and
// reused manifolds keep their storage. Clusters hold at most 255 points.

#include <array>
#include <cstddef>
#include <vector>

#include "kelvo/physics/narrow_phase/pair_manifold.hpp"

namespace kelvo::physics {

inline constexpr std::size_t CLUSTER_POINT_LIMIT = 255;

void cluster_manifolds(const std::vector<PairManifold>& raw, std::vector<PairManifold>& previous,
                       std::vector<PairManifold>& clustered, float contact_distance);

void transfer_warmstart_data(const std::vector<PairManifold>& from, std::vector<PairManifold>& to,
                             float contact_distance);

// `indices` and `count` come in as 0, 1, 2, 3 and min(points, 4); rewritten
// when the manifold has more than four points.
void reduce_manifold_points(const PairManifold& m, std::array<std::size_t, 4>& indices, std::size_t& count,
                            float contact_distance);

}  // namespace kelvo::physics
