#pragma once
// Spare storage for the lists a garment builder fills only while it builds:
// sway, sway_aux, the 32-bit triangle list (narrowed to 16 bits for the
// mesh), part records, welds and seams, plus the seam-normal sums.
//
// Why: a finished garment hands its vertex lists to the mesh, and the builder
// with the rest is freed. Freed together that is several hundred KiB at the
// top of the heap, which the C library returns to the kernel; the next build
// then takes a page fault for every page it touches again (about a tenth of a
// trouser build). Keeping the build-only lists' storage per thread, emptied
// but not freed, spares their faults and keeps the heap from shrinking.
//
// Use: one store per thread, touched only by that thread. A builder takes the
// spares when it is made and gives them back, emptied, when it is destroyed;
// a list larger than its cap is freed instead, so a thread holds at most
// about 2 MiB. Builders alive at once share nothing: the second one made
// starts from empty lists. Contents never carry over, only capacity.

#include <cstdint>
#include <vector>

#include "fw/math/vec3.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"

namespace kelvo::garments::detail {

// Moves this thread's spare build lists into a new (empty) builder.
void take_spare_build_lists(GarmentMeshBuilder& builder) noexcept;
// Empties the builder's build lists and keeps their storage for the next
// builder of this thread. After the thread's store is gone (thread or
// program exit) the lists are simply freed with the builder.
void give_back_build_lists(GarmentMeshBuilder& builder) noexcept;

// Per-vertex scratch of the seam-normal pass, reused the same way: sized to
// `vertices`, the sums zero and the flags clear.
struct SeamNormalScratch {
  std::vector<fw::Vec3> sums;
  std::vector<std::uint8_t> on_seam;
};
SeamNormalScratch& seam_normal_scratch(std::size_t vertices);
// Frees the scratch's storage if it grew past the cap.
void trim_seam_normal_scratch(SeamNormalScratch& scratch) noexcept;

}  // namespace kelvo::garments::detail
