/*
 * Runs the GPU mesh preprocessing passes on the CPU, one loop turn per shader invocation. Bin
 * unpacking writes work items, and the allocation passes (local scan, global scan, fan) turn bin
 * instance counts into each draw's first output slot. Mesh preprocessing then culls the work
 * items, claims slots by counting up in the shared DrawMetadata, and writes the mesh records; the
 * indirect build finally reads those counts to fill the draw arguments. Allocation stores metadata
 * with zero counts, so it has to run before preprocessing, and the early occlusion run has to
 * precede the late one that consumes its leftovers.
 */
#include "kelvo/lit_renderer/reference/gpu_preprocess.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelvo/render/shader_reference/functions.hpp"

namespace kelvo::lit_renderer::reference {

namespace sr = render::shader_reference;
using sr::Mat3;
using sr::Vec2;
using sr::Vec3;

namespace {

float dot3(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float dot4(Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
Vec3 xyz(Vec4 v) { return {v.x, v.y, v.z}; }

Mat3 transpose3(const Mat3& m) {
  return Mat3{{{m.c[0].x, m.c[1].x, m.c[2].x}, {m.c[0].y, m.c[1].y, m.c[2].y}, {m.c[0].z, m.c[1].z, m.c[2].z}}};
}

// f32 to u32 as WGSL converts: truncation, saturating at 0.
std::uint32_t to_u32(float f) {
  // Written as a negated comparison so that NaN also lands here and gives 0.
  if (!(f > 0.0f)) return 0;
  // 4294967040 is 2^32 - 256, the largest float below 2^32. Anything at or above it returns that
  // value, because casting a float outside the target range is undefined in C++.
  if (f >= 4294967040.0f) return 0xFFFFFF00u;
  return static_cast<std::uint32_t>(f);
}

constexpr std::uint32_t WORKGROUP_SIZE = 256;

// Hillis-Steele inclusive scan of the workgroup's array, step by step: every
// invocation reads its term before any adds (the first barrier).
void scan(std::array<std::uint32_t, WORKGROUP_SIZE>& offsets) {
  // The offset doubles from 1 to 128, so eight rounds cover 256 slots. With {1, 2, 3, 4}, offset 1
  // gives {1, 3, 5, 7} and offset 2 gives {1, 3, 6, 10}.
  for (std::uint32_t offset = 1; offset < WORKGROUP_SIZE; offset *= 2) {
    std::array<std::uint32_t, WORKGROUP_SIZE> term{};
    for (std::uint32_t l = 0; l < WORKGROUP_SIZE; ++l) term[l] = l >= offset ? offsets[l - offset] : 0;
    for (std::uint32_t l = 0; l < WORKGROUP_SIZE; ++l) offsets[l] += term[l];
  }
}

}  // namespace

float DepthPyramid::load(std::uint32_t x, std::uint32_t y, std::uint32_t level) const {
  // Out of range (level, x or y): zero, as the robust loads of the device give.
  if (level >= sizes.size() || x >= sizes[level][0] || y >= sizes[level][1]) return 0.0f;
  return levels[level][static_cast<std::size_t>(y) * sizes[level][0] + x];
}

namespace {

// f32 to i32 as WGSL converts: truncation, saturating at both ends.
std::int32_t to_i32(float f) {
  // NaN is the one value unequal to itself; it must leave before the cast, since both range tests
  // below are false for it.
  if (!(f == f)) return 0;
  if (f <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  // The bound is 2^31 because 2147483647 has no exact float; every float below 2^31 fits the cast.
  if (f >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(f);
}

// Level l's side: level 0's shifted, at least one texel.
std::array<std::uint32_t, 2> level_size(const DepthPyramid& pyramid, std::uint32_t level) {
  // A side of 5 is 2 at level 1, and at level 3 the shift gives 0, which is raised to 1.
  return {std::max(pyramid.sizes[0][0] >> level, 1u), std::max(pyramid.sizes[0][1] >> level, 1u)};
}

}  // namespace

// Picks the level at which the box, given as uv min in x, y and uv max in z, w, is no larger than
// one texel per axis, so a 2x2 block from its min corner covers it. On a 256x256 pyramid a box of
// 0.05 by 0.02 is 12.8 by 5.12 texels; log2(12.8) rounds up to 4, where the side is 16 and the box
// spans 0.8 texel. The pyramid must hold at least one level.
OccluderTexel occluder_texel(const DepthPyramid& pyramid, Vec4 aabb) {
  const float width = (aabb.z - aabb.x) * static_cast<float>(pyramid.sizes[0][0]);
  const float height = (aabb.w - aabb.y) * static_cast<float>(pyramid.sizes[0][1]);
  // Boxes smaller than a texel have a negative log2, and a zero-sized one gives minus infinity;
  // the saturating conversion and the max bring both to level 0.
  const std::int32_t wanted = std::max(0, to_i32(std::ceil(std::log2(std::max(width, height)))));
  const auto level = std::min(static_cast<std::uint32_t>(wanted), static_cast<std::uint32_t>(pyramid.sizes.size()) - 1);
  const std::array<std::uint32_t, 2> size = level_size(pyramid, level);
  // A min corner left of or above the screen saturates to texel 0, and one past the far edge is
  // held to the last texel.
  return {level, std::min(to_u32(aabb.x * static_cast<float>(size[0])), size[0] - 1),
          std::min(to_u32(aabb.y * static_cast<float>(size[1])), size[1] - 1)};
}

float occluder_depth(const DepthPyramid& pyramid, Vec4 aabb) {
  const OccluderTexel t = occluder_texel(pyramid, aabb);
  const std::array<std::uint32_t, 2> size = level_size(pyramid, t.level);
  // Clamping at the border repeats the edge texel. Without it the load would return 0 out of
  // range, the minimum would become 0, and nothing at the right or bottom edge could be culled.
  const std::uint32_t right = std::min(t.x + 1, size[0] - 1), bottom = std::min(t.y + 1, size[1] - 1);
  // Greater depth is nearer here, so the minimum is the farthest of the four occluders. A box has
  // to lie behind that one to count as hidden, which keeps it visible if even one texel shows a
  // gap.
  return std::min(std::min(pyramid.load(t.x, t.y, t.level), pyramid.load(right, t.y, t.level)),
                  std::min(pyramid.load(t.x, bottom, t.level), pyramid.load(right, bottom, t.level)));
}

bool frustum_intersects_obb(const std::array<Vec4, 6>& frustum, const Mat4& world_from_local, Vec4 aabb_center,
                            Vec3 aabb_half_extents) {
  const Vec4 center = sr::mat4_mul(world_from_local, aabb_center);
  // Only the first five planes are tested; an instance beyond the sixth is not rejected here.
  for (int i = 0; i < 5; ++i) {
    const Vec4 n = frustum[static_cast<std::size_t>(i)];
    const Vec3 nn = xyz(n);
    // Projects the box's three world axes onto the plane normal. The columns carry the instance's
    // scale, so the half extents stay in local units.
    const Vec3 r{std::fabs(dot3(nn, xyz(world_from_local.c[0]))), std::fabs(dot3(nn, xyz(world_from_local.c[1]))),
                 std::fabs(dot3(nn, xyz(world_from_local.c[2])))};
    const float relative_radius = dot3(r, aabb_half_extents);
    // The box is outside when even its extent towards the plane leaves it behind: distance -3 with
    // radius 2 gives -1 and is rejected, distance -1 gives 1 and goes on. Merely touching counts
    // as outside. Both terms scale with the normal's length, so the sign holds for planes that are
    // not normalized. Passing all the tested planes doesn't prove an intersection, so some boxes
    // near frustum corners are kept.
    if (dot4(n, center) + relative_radius <= 0.0f) return false;
  }
  return true;
}

void run_mesh_preprocess(MeshPreprocessVariant variant, MeshPreprocessBindings& b, std::uint32_t invocations) {
  const bool indirect = variant != MeshPreprocessVariant::Direct;
  const bool occlusion =
      variant == MeshPreprocessVariant::EarlyOcclusionCulling || variant == MeshPreprocessVariant::LateOcclusionCulling;
  const bool early = variant == MeshPreprocessVariant::EarlyOcclusionCulling;
  const bool late = variant == MeshPreprocessVariant::LateOcclusionCulling;
  const PreprocessView& view = *b.view;
  const auto& items = *b.work_items;
  for (std::uint32_t i = 0; i < invocations; ++i) {
    if (late) {
      // The late variant is bounded by the count the early run stored, not by the vector's size.
      // work_items must therefore hold the items that run appended, at least work_item_count of
      // them.
      if (i >= (*b.late_dispatch)[b.late_dispatch_index].work_item_count) continue;
    } else if (i >= items.size()) {
      continue;
    }
    const WorkItem& item = items[i];
    const std::uint32_t input_index = item.input_index;
    // In the direct variant p is the output slot itself; in the others it indexes the draw
    // metadata, which yields the slot.
    const std::uint32_t p = item.output_or_indirect_parameters_index;
    // The first item of a run with the same p names the draw's mesh. This comes before culling, so
    // a draw whose first instance is culled still has its mesh index. Testing i == 0 first keeps
    // items[i - 1] in range.
    if (indirect && !late && (i == 0 || items[i - 1].output_or_indirect_parameters_index != p)) {
      (*b.metadata)[p].mesh_index = input_index;
    }
    const MeshInputRecord& input = (*b.current_input)[input_index];
    const Mat4 world_from_local = sr::affine3_to_square(input.world_from_local);
    if (indirect) {
      const CullingBounds& bounds = (*b.culling)[input_index];
      const Vec3 center = xyz(bounds.aabb_center);
      const Vec3 half = xyz(bounds.aabb_half_extents);
      if ((input.flags & NO_FRUSTUM_CULLING_BIT) == 0 &&
          !frustum_intersects_obb(view.frustum, world_from_local, Vec4{center.x, center.y, center.z, 1.0f}, half))
        continue;
      // An index at or past the end of the range table means the instance has no distance limit.
      const std::uint32_t range_index = input.flags & VISIBILITY_RANGE_INDEX_BITS;
      if (range_index < b.visibility_ranges->size()) {
        const Vec4 range = (*b.visibility_ranges)[range_index];
        Vec3 lod = xyz(world_from_local.c[3]);
        if ((input.flags & AABB_BASED_VISIBILITY_RANGE_BIT) != 0)
          lod = xyz(sr::mat4_mul(world_from_local, Vec4{center.x, center.y, center.z, 1.0f}));
        const Vec3 d{lod.x - view.lod_view_world_position.x, lod.y - view.lod_view_world_position.y,
                     lod.z - view.lod_view_world_position.z};
        const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // The interval is half open: with x = 10 and w = 50, distance 10 is kept and 50 is culled.
        if (distance < range.x || distance >= range.w) continue;
      }
    }
    // The previous transform defaults to the current one, which means no motion. The stored one is
    // used only if the input was stamped this frame and has a previous index.
    Mat3x4 previous = input.world_from_local;
    if (input.timestamp == view.frame_count && input.previous_input_index != PREPROCESS_NO_INDEX)
      previous = (*b.previous_input)[input.previous_input_index];
    const Mat4 previous_world_from_local = sr::affine3_to_square(previous);

    if (occlusion) {
      const CullingBounds& bounds = (*b.culling)[input_index];
      const Vec3 center = xyz(bounds.aabb_center);
      const Vec3 half = xyz(bounds.aabb_half_extents);
      const float inf = std::numeric_limits<float>::infinity();
      // Starts as an inverted box, so the first corner sets both min and max.
      Vec4 aabb{inf, inf, -inf, -inf};
      float max_depth_view = -inf;
      // The early variant projects last frame's transform through last frame's view, the late one
      // uses the current pair. The pyramid bound for each run has to match that view, or the
      // depths compared below are unrelated.
      const Mat4& vfw = early ? b.previous_view->view_from_world : view.view_from_world;
      const Mat4& cfw = early ? b.previous_view->clip_from_world : view.clip_from_world;
      const Mat4& model = early ? previous_world_from_local : world_from_local;
      for (std::uint32_t k = 0; k < 8; ++k) {
        // The three low bits of k choose the corner's signs: k = 5 gives (+1, -1, +1).
        const Vec3 s{(k & 1) ? 1.0f : -1.0f, (k & 2) ? 1.0f : -1.0f, (k & 4) ? 1.0f : -1.0f};
        const Vec4 local{center.x + s.x * half.x, center.y + s.y * half.y, center.z + s.z * half.z, 1.0f};
        const Vec3 world = xyz(sr::mat4_mul(model, local));
        const Vec3 view_pos = xyz(sr::mat4_mul(vfw, Vec4{world.x, world.y, world.z, 1.0f}));
        const Vec3 ndc = sr::position_to_ndc(cfw, world);
        const Vec2 uv = sr::ndc_to_uv(Vec2{ndc.x, ndc.y});
        aabb = Vec4{std::min(aabb.x, uv.x), std::min(aabb.y, uv.y), std::max(aabb.z, uv.x), std::max(aabb.w, uv.y)};
        max_depth_view = std::max(max_depth_view, view_pos.z);
      }
      const Mat4& clip_from_view = early ? b.previous_view->clip_from_view : view.clip_from_view;
      // The greatest view z is the nearest corner. Capping it at -c[3].z handles boxes reaching
      // behind the camera: with c[3].z of 0.1, a corner at z = 2 becomes -0.1.
      max_depth_view = std::min(-clip_from_view.c[3].z, max_depth_view);
      const float occluder = occluder_depth(*b.pyramid, aabb);
      const float depth = sr::view_z_to_depth_ndc_general(max_depth_view, clip_from_view);
      // Strictly smaller means farther than the occluder: 0.2 against 0.5 is hidden, while equal
      // depths stay visible.
      if (depth < occluder) {
        if (early) {
          LateDispatch& record = (*b.late_dispatch)[b.late_dispatch_index];
          const std::uint32_t k = record.work_item_count++;
          // Adds a workgroup for every 64 items begun: items 0 and 64 raise it, so 65 items give 2
          // groups. Both counters must start at zero for this to hold.
          if (k % 64 == 0) ++record.dispatch_x;
          (*b.late_work_items)[k] = WorkItem{input_index, p};
        }
        // A hidden instance claims no output slot. In the early run it is retried from the late
        // list, in the late run it is dropped.
        continue;
      }
    }

    // The input stores the affine matrix by rows, so the transpose restores columns before the
    // inversion. The second transpose then gives the inverse transpose that normals need under
    // non-uniform scale.
    const Mat3 linear = transpose3(Mat3{{xyz(input.world_from_local.c[0]), xyz(input.world_from_local.c[1]),
                                         xyz(input.world_from_local.c[2])}});
    const Mat3 t = transpose3(sr::inverse_mat3x3(linear));
    std::uint32_t slot = p;
    if (indirect) {
      DrawMetadata& m = (*b.metadata)[p];
      // Late instances are placed after the early ones: with base 100 and 3 early instances, the
      // first late slot is 103. The early count must be final by then, or slots would overlap.
      const std::uint32_t offset = late ? m.early_instance_count + m.late_instance_count++ : m.early_instance_count++;
      slot = m.base_output_index + offset;
    }
    MeshRecord& out = (*b.output)[slot];
    out.world_from_local = input.world_from_local;
    out.previous_world_from_local = previous;
    // The nine floats are packed column after column, eight in the two vectors and the ninth in
    // the separate scalar.
    out.local_from_world_transpose_a = {Vec4{t.c[0].x, t.c[0].y, t.c[0].z, t.c[1].x},
                                        Vec4{t.c[1].y, t.c[1].z, t.c[2].x, t.c[2].y}};
    out.local_from_world_transpose_b = t.c[2].z;
    out.flags = input.flags;
    out.lightmap_uv_rect = input.lightmap_uv_rect;
    out.first_vertex_index = input.first_vertex_index;
    out.current_skin_index = input.current_skin_index;
    out.material_and_lightmap_bind_group_slot = input.material_and_lightmap_bind_group_slot;
    out.tag = input.tag;
    out.morph_descriptor_index = input.morph_descriptor_index;
    out.metadata_index = input.metadata_index;
    out.written = true;
  }
}

void run_unpack_bins(const BinUnpackingRecord& m, const std::vector<BinnedInstance>& instances,
                     const std::vector<BinMetadataRecord>& bins, const std::vector<std::uint32_t>& bin_to_metadata,
                     std::vector<WorkItem>& work_items, std::uint32_t workgroups) {
  // Invocations come in groups of 64, so 70 instances take 2 groups and the last 58 invocations do
  // nothing.
  for (std::uint32_t g = 0; g < workgroups * 64; ++g) {
    if (g >= m.binned_mesh_instance_count) continue;
    const BinnedInstance e = instances[g];
    const std::uint32_t k = bin_to_metadata[e.bin_index];
    // Instance g always lands at base + g, so input order is kept and instances of one bin share
    // the same metadata index.
    work_items[m.base_output_work_item_index + g] =
        WorkItem{e.input_uniform_index, m.base_indirect_parameters_index + bins[k].indirect_parameters_offset};
  }
}

void run_allocate_local_scan(const UniformAllocationRecord& u, const std::vector<BinMetadataRecord>& bins,
                             std::vector<DrawMetadata>& metadata, std::vector<std::uint32_t>& fan,
                             std::uint32_t workgroups) {
  for (std::uint32_t w = 0; w < workgroups; ++w) {
    const std::uint32_t end = std::min(w * WORKGROUP_SIZE + WORKGROUP_SIZE, u.bin_count);
    std::array<std::uint32_t, WORKGROUP_SIZE> offsets{};
    // Workgroup 0 seeds the scan with the batch's first output index; later groups start from 0
    // and are corrected by run_allocate_fan.
    offsets.fill(w == 0 ? u.first_output_mesh_uniform_index : 0u);
    for (std::uint32_t l = 0; l + 1 < WORKGROUP_SIZE; ++l) {
      const std::uint32_t g = w * WORKGROUP_SIZE + l;
      // Storing each count one slot later makes the inclusive scan exclusive. Counts {3, 5, 2}
      // with first index 10 load as {10, 3, 5, 2} and scan to {10, 13, 18, 20}.
      if (g < end) offsets[l + 1] = bins[g].instance_count;
    }
    scan(offsets);
    for (std::uint32_t l = 0; l < WORKGROUP_SIZE; ++l) {
      const std::uint32_t g = w * WORKGROUP_SIZE + l;
      if (g < end) {
        metadata[u.first_indirect_parameters_index + bins[g].indirect_parameters_offset] =
            DrawMetadata{offsets[l], u.batch_set_index, 0, 0, 0};
      }
    }
    const std::uint32_t g = w * WORKGROUP_SIZE + WORKGROUP_SIZE - 1;
    // The last slot holds the sum before the group's last bin, so that bin's count is added to get
    // the total. In group 0 this includes the first output index and so carries it to later
    // groups. A partly filled last group may store a meaningless total, which no later bin reads.
    fan[w] = offsets[WORKGROUP_SIZE - 1] + (g < end ? bins[g].instance_count : 0u);
  }
}

void run_allocate_global_scan(const UniformAllocationRecord& u, std::vector<std::uint32_t>& fan) {
  // Rounds up, one chunk per local-scan workgroup: 600 bins make 3 chunks.
  const std::uint32_t chunks = (u.bin_count + WORKGROUP_SIZE - 1) / WORKGROUP_SIZE;
  std::uint32_t sum = 0;
  // The workgroup array starts with whatever it held; slots past a block's
  // end keep their earlier values and never reach a stored result.
  std::array<std::uint32_t, WORKGROUP_SIZE> offsets{};
  for (std::uint32_t start = 0; start < chunks; start += WORKGROUP_SIZE) {
    const std::uint32_t end = std::min(start + WORKGROUP_SIZE, chunks);
    for (std::uint32_t l = 0; l < WORKGROUP_SIZE; ++l)
      if (start + l < end) offsets[l] = fan[start + l];
    scan(offsets);
    for (std::uint32_t l = 0; l < WORKGROUP_SIZE; ++l)
      if (start + l < end) fan[start + l] = sum + offsets[l];
    // Carries the running total into the next block of 256 chunks. Another block follows only if
    // this one was full, so the last slot is then valid.
    sum += offsets[WORKGROUP_SIZE - 1];
  }
}

void run_allocate_fan(const UniformAllocationRecord& u, const std::vector<BinMetadataRecord>& bins,
                      std::vector<DrawMetadata>& metadata, const std::vector<std::uint32_t>& fan,
                      std::uint32_t workgroups) {
  for (std::uint32_t w = 0; w < workgroups; ++w) {
    for (std::uint32_t l = 0; l < WORKGROUP_SIZE; ++l) {
      // Group w corrects the bins of group w + 1, hence the extra 256. Bins 0 to 255 already have
      // absolute offsets from the local scan.
      const std::uint32_t id = w * WORKGROUP_SIZE + l + WORKGROUP_SIZE;
      if (id >= u.bin_count) continue;
      // Adds in place, so this must run once per allocation, after the global scan. If fan[0] is
      // 900, bin 256 moves from local offset 0 to 900.
      metadata[u.first_indirect_parameters_index + bins[id].indirect_parameters_offset].base_output_index += fan[w];
    }
  }
}

void run_reset_indirect_batch_sets(std::vector<BatchSet>& sets) {
  // The count is the append cursor of run_build_indirect_params; left unreset, the next build
  // would append after the old draws.
  for (BatchSet& s : sets) s.indirect_parameters_count = 0;
}

void run_build_indirect_params(BuildPhase phase, bool indexed, bool multi_draw_count,
                               const std::vector<MeshInputRecord>& inputs, const std::vector<DrawMetadata>& metadata,
                               std::vector<BatchSet>& sets, std::uint32_t first, std::uint32_t last,
                               std::vector<DrawArguments>& arguments) {
  for (std::uint32_t i = first; i < last; ++i) {
    const DrawMetadata& m = metadata[i];
    const std::uint32_t n = phase == BuildPhase::Early  ? m.early_instance_count
                            : phase == BuildPhase::Late ? m.late_instance_count
                                                        : m.early_instance_count + m.late_instance_count;
    std::uint32_t slot = i;
    if (multi_draw_count && m.batch_set_index != PREPROCESS_NO_INDEX) {
      // Draws in a counted set are packed without gaps, so empty ones are skipped. Otherwise each
      // draw keeps slot i, even with zero instances.
      if (n == 0) continue;
      BatchSet& set = sets[m.batch_set_index];
      slot = set.indirect_parameters_base + set.indirect_parameters_count++;
    }
    DrawArguments& a = arguments[slot];
    const MeshInputRecord& input = inputs[m.mesh_index];
    a.instance_count = n;
    // Mirrors the slot rule of run_mesh_preprocess: late instances begin right after the early
    // ones.
    a.first_instance = phase == BuildPhase::Late ? m.base_output_index + m.early_instance_count : m.base_output_index;
    a.base_vertex = input.first_vertex_index;
    a.index_count = input.index_count;
    if (indexed) a.first_index = input.first_index_index;
    a.written = true;
  }
}

}  // namespace kelvo::lit_renderer::reference
