#pragma once
// The box pair's manifold update built twice: with the baseline SSE
// encoding, and with AVX's three-operand (VEX) encoding of the same SSE
// operations where the compiler can, taken at run time on processors
// that have it. The point update keeps a dozen values live in its lanes,
// and the two-operand forms spend many of its instructions copying
// registers. Both copies perform the same IEEE operations in the same
// order (no fused multiply-add), so their manifolds have the same bits;
// update_box_manifold picks one.

#include "kelvo/geometry/math/isometry.hpp"
#include "kelvo/geometry/query/contact_manifold.hpp"
#include "vex_builds.hpp"

namespace kelvo::geometry::detail {

bool update_box_manifold_sse(const Isometry& pos12, const Vec3& half1, const Vec3& half2, float prediction,
                             ContactManifold& m);
#if defined(KELVO_CONTACT_VEX)
// Call only where the processor has AVX.
bool update_box_manifold_vex(const Isometry& pos12, const Vec3& half1, const Vec3& half2, float prediction,
                             ContactManifold& m);
#endif

}  // namespace kelvo::geometry::detail
