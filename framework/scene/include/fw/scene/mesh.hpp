#pragma once
// Meshes: a topology, vertex attributes ordered by id, optional indices,
// morph targets and the render-asset usage. A Mesh is an asset; handles to
// it come with the asset module.
//
// Attribute data lives here until extraction takes it (take_gpu_data); after
// that, reading or writing attributes is a programming error and fatal,
// because the data is in the render world now.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fw/core/expected.hpp"
#include "fw/gpu_types/descriptors.hpp"
#include "fw/gpu_types/flags.hpp"
#include "fw/gpu_types/render_asset_usages.hpp"
#include "fw/math/aabb3d.hpp"
#include "fw/math/mat4.hpp"
#include "fw/scene/bounds.hpp"
#include "fw/scene/vertex_attribute_values.hpp"

namespace fw {

struct MeshVertexAttributeId {
  std::uint64_t value = 0;
  friend constexpr auto operator<=>(MeshVertexAttributeId, MeshVertexAttributeId) = default;
};

struct MeshVertexAttribute {
  std::string_view name;
  MeshVertexAttributeId id;
  VertexFormat format = VertexFormat::Float32x3;
  friend constexpr bool operator==(const MeshVertexAttribute&, const MeshVertexAttribute&) = default;
};

namespace mesh_attributes {
inline constexpr MeshVertexAttribute POSITION{"Vertex_Position", {0}, VertexFormat::Float32x3};
inline constexpr MeshVertexAttribute NORMAL{"Vertex_Normal", {1}, VertexFormat::Float32x3};
inline constexpr MeshVertexAttribute UV_0{"Vertex_Uv", {2}, VertexFormat::Float32x2};
inline constexpr MeshVertexAttribute UV_1{"Vertex_Uv_1", {3}, VertexFormat::Float32x2};
inline constexpr MeshVertexAttribute TANGENT{"Vertex_Tangent", {4}, VertexFormat::Float32x4};
inline constexpr MeshVertexAttribute COLOR{"Vertex_Color", {5}, VertexFormat::Float32x4};
inline constexpr MeshVertexAttribute JOINT_INDEX{"Vertex_JointIndex", {6}, VertexFormat::Uint16x4};
inline constexpr MeshVertexAttribute JOINT_WEIGHT{"Vertex_JointWeight", {7}, VertexFormat::Float32x4};
}  // namespace mesh_attributes

struct Mesh;

class Indices {
public:
  Indices() = default;
  static Indices u16(std::vector<std::uint16_t> v) { return Indices(std::move(v)); }
  static Indices u32(std::vector<std::uint32_t> v) { return Indices(std::move(v)); }
  IndexFormat format() const noexcept {
    return std::holds_alternative<std::vector<std::uint16_t>>(v_) ? IndexFormat::Uint16 : IndexFormat::Uint32;
  }
  std::size_t len() const noexcept {
    return std::visit([](const auto& v) { return v.size(); }, v_);
  }
  bool is_empty() const noexcept { return len() == 0; }
  std::uint32_t operator[](std::size_t i) const noexcept {
    return std::visit([i](const auto& v) { return static_cast<std::uint32_t>(v[i]); }, v_);
  }
  std::vector<std::uint32_t> to_u32() const;
  std::span<const std::byte> bytes() const noexcept {
    return std::visit([](const auto& v) { return std::as_bytes(std::span(v)); }, v_);
  }
  const std::vector<std::uint16_t>* as_u16() const noexcept { return std::get_if<std::vector<std::uint16_t>>(&v_); }
  const std::vector<std::uint32_t>* as_u32() const noexcept { return std::get_if<std::vector<std::uint32_t>>(&v_); }
  friend bool operator==(const Indices&, const Indices&) = default;

private:
  friend struct Mesh;
  template <class T>
  explicit Indices(std::vector<T> v) : v_(std::move(v)) {}
  std::variant<std::vector<std::uint16_t>, std::vector<std::uint32_t>> v_;
};

// One vertex of one morph target: deltas added to the base vertex, scaled by
// the target's weight. 48 bytes with padding, the layout the GPU reads.
struct MorphAttributes {
  Vec3 position{};
  Vec3 normal{};
  Vec3 tangent{};
  float padding[3] = {0.0f, 0.0f, 0.0f};
  friend bool operator==(const MorphAttributes& a, const MorphAttributes& b) noexcept {
    return a.position == b.position && a.normal == b.normal && a.tangent == b.tangent;
  }
};
static_assert(sizeof(MorphAttributes) == 48);

struct MeshAttributeCompressionTag {};
using MeshAttributeCompressionFlags = Flags<MeshAttributeCompressionTag>;

enum class GenerateTangentsErrorKind : std::uint8_t {
  UnsupportedTopology,
  MissingVertexAttribute,
  InvalidVertexAttributeFormat,
  MikktspaceError,  // more than 2^31 vertices or a degenerate input the algorithm refuses
};
struct GenerateTangentsError {
  GenerateTangentsErrorKind kind;
  std::string attribute;  // for the attribute kinds
  std::optional<VertexFormat> format;
  friend bool operator==(const GenerateTangentsError&, const GenerateTangentsError&) = default;
};
std::string to_string(const GenerateTangentsError& e);

enum class MeshWindingInvertError : std::uint8_t {
  WrongTopology,    // points have no winding
  AbruptIndicesEnd, // the index count is not a multiple of the primitive size
};
std::string to_string(MeshWindingInvertError e);

enum class MeshExtractionError : std::uint8_t { AlreadyTaken };

// A vertex buffer layout: stride and attributes (format, offset, location).
struct VertexAttributeLayout {
  VertexFormat format;
  std::uint64_t offset;
  std::uint32_t shader_location;
  friend bool operator==(const VertexAttributeLayout&, const VertexAttributeLayout&) = default;
};
struct MeshVertexBufferLayout {
  std::vector<MeshVertexAttributeId> attribute_ids;
  std::uint64_t array_stride = 0;
  std::vector<VertexAttributeLayout> attributes;
  friend bool operator==(const MeshVertexBufferLayout&, const MeshVertexBufferLayout&) = default;
};
using MeshVertexBufferLayoutRef = std::shared_ptr<const MeshVertexBufferLayout>;

// Interns layouts: equal layouts give the same pointer, so pipelines can key
// on pointer identity. Thread-safe; entries live as long as the table.
class MeshVertexBufferLayouts {
public:
  MeshVertexBufferLayoutRef insert(MeshVertexBufferLayout layout);
  std::size_t len() const;

private:
  mutable std::mutex mutex_;
  std::vector<MeshVertexBufferLayoutRef> layouts_;
};

// Byte sizes of a mesh's GPU data: one interleaved vertex, the vertex
// count and the index data.
struct MeshByteSizes {
  std::uint64_t vertex_stride = 0;
  std::uint64_t vertex_count = 0;
  std::uint64_t index_bytes = 0;

  std::uint64_t total() const noexcept { return vertex_stride * vertex_count + index_bytes; }
  friend bool operator==(const MeshByteSizes&, const MeshByteSizes&) = default;
};

struct Mesh {
private:
  // First, so sizing a mesh reads the line its storage slot starts on.
  MeshByteSizes byte_sizes_;
  bool byte_sizes_stale_ = false;

public:
  static constexpr std::string_view EXTRACTED_TEXT =
      "Mesh has been extracted to RenderWorld. To access vertex attributes, the mesh `asset_usage` must include "
      "`MAIN_WORLD`";

  explicit Mesh(PrimitiveTopology topology = PrimitiveTopology::TriangleList,
                RenderAssetUsages usage = RenderAssetUsages::all())
      : asset_usage(usage), topology_(topology) {}

  PrimitiveTopology primitive_topology() const noexcept { return topology_; }

  // ---- attributes (fatal once the data was taken) ----
  // Fatal "Invalid attribute format for {name}: given {format}, expected
  // {expected}" when the values' format is not the attribute's.
  void insert_attribute(const MeshVertexAttribute& attribute, VertexAttributeValues values);
  Mesh with_inserted_attribute(const MeshVertexAttribute& attribute, VertexAttributeValues values) && {
    insert_attribute(attribute, std::move(values));
    return std::move(*this);
  }
  const VertexAttributeValues* attribute(MeshVertexAttributeId id) const;
  const VertexAttributeValues* attribute(const MeshVertexAttribute& a) const { return attribute(a.id); }
  VertexAttributeValues* attribute_mut(MeshVertexAttributeId id);
  VertexAttributeValues* attribute_mut(const MeshVertexAttribute& a) { return attribute_mut(a.id); }
  std::optional<VertexAttributeValues> remove_attribute(MeshVertexAttributeId id);
  std::optional<VertexAttributeValues> remove_attribute(const MeshVertexAttribute& a) { return remove_attribute(a.id); }
  bool contains_attribute(MeshVertexAttributeId id) const;
  // (attribute, values) in id order.
  std::vector<std::pair<MeshVertexAttribute, const VertexAttributeValues*>> attributes() const;

  void insert_indices(Indices indices);
  Mesh with_inserted_indices(Indices indices) && {
    insert_indices(std::move(indices));
    return std::move(*this);
  }
  const Indices* indices() const;
  Indices* indices_mut();
  std::optional<Indices> remove_indices();

  // Vertices every attribute can provide: the shortest attribute's length.
  std::size_t count_vertices() const;

  // ---- derived data ----
  // Bounds of POSITION; none without positions. An explicit `aabb` is not
  // consulted: this is the computed value.
  std::optional<Aabb> compute_aabb() const;
  // One normal per face for non-indexed triangle lists; fatal on indexed
  // meshes ("`compute_flat_normals` can't work on indexed geometry. Consider
  // calling either `Mesh::compute_smooth_normals` or `Mesh::duplicate_vertices`
  // followed by `Mesh::compute_flat_normals`.") and on other topologies
  // ("`compute_flat_normals` can only work on `TriangleList`s").
  void compute_flat_normals();
  // Area-weighted average of the adjacent faces' normals per vertex; fatal
  // on topologies other than TriangleList ("`compute_smooth_normals` can only
  // work on `TriangleList`s").
  void compute_smooth_normals();
  // Normals from compute_flat_normals when not indexed, else smooth ones.
  void compute_normals();
  // MikkTSpace tangents into TANGENT (w = bitangent sign).
  Expected<void, GenerateTangentsError> generate_tangents();
  // Reverses each primitive's vertex order (indices, or the vertices
  // themselves when the mesh is not indexed).
  Expected<void, MeshWindingInvertError> invert_winding();
  // Removes the indices: every index becomes its own vertex.
  void duplicate_vertices();

  // ---- GPU-facing data ----
  // Bytes of one interleaved vertex (all attributes).
  std::uint64_t get_vertex_size() const;
  // The sizes of the GPU data, kept with the mesh whenever attributes or
  // indices are inserted or removed, so budgets can size thousands of
  // meshes without walking their attribute storage. After attribute_mut or
  // indices_mut handed out data (which may change length) they are computed
  // afresh on every call until refresh_byte_sizes stores them again. Zero
  // once the data was taken.
  MeshByteSizes byte_sizes() const noexcept {
    if (!byte_sizes_stale_) [[likely]]
      return byte_sizes_;
    return compute_byte_sizes();
  }
  void refresh_byte_sizes() noexcept {
    byte_sizes_ = compute_byte_sizes();
    byte_sizes_stale_ = false;
  }
  // Interleaved in attribute-id order; count_vertices() vertices.
  std::vector<std::byte> get_vertex_buffer_data() const;
  std::optional<std::vector<std::byte>> get_index_buffer_bytes() const;
  // Shader locations follow attribute order (0, 1, ...).
  MeshVertexBufferLayoutRef get_mesh_vertex_buffer_layout(MeshVertexBufferLayouts& layouts) const;

  // ---- morph targets ----
  // Target-major: target 0's vertices, then target 1's... `data.size()` must
  // be a whole number of targets of count_vertices() vertices; fatal
  // otherwise: "Morph target data does not match the vertex count".
  void set_morph_targets(std::vector<MorphAttributes> data);
  const std::vector<MorphAttributes>* morph_targets() const;
  bool has_morph_targets() const;
  std::size_t morph_target_count() const;
  void set_morph_target_names(std::vector<std::string> names) { morph_target_names_ = std::move(names); }
  const std::vector<std::string>& morph_target_names() const noexcept { return morph_target_names_; }

  // Moves attributes, indices and morph targets into a new mesh with the
  // same metadata; this mesh keeps only the metadata from then on.
  Expected<Mesh, MeshExtractionError> take_gpu_data();
  bool data_taken() const noexcept { return taken_; }

  RenderAssetUsages asset_usage;
  bool enable_raytracing = true;
  MeshAttributeCompressionFlags attribute_compression{};
  // Bounds given by the creator (e.g. a streamed mesh); culling prefers it.
  std::optional<Aabb> aabb;
  // Per-joint boxes in model space of the vertices each joint influences,
  // set by generate_skinned_mesh_bounds; none until then.
  std::optional<std::vector<std::optional<Aabb>>> skinned_bounds;

private:
  void check_data() const;
  MeshByteSizes compute_byte_sizes() const noexcept;
  struct Entry {
    MeshVertexAttribute attribute;
    VertexAttributeValues values;
  };
  PrimitiveTopology topology_;
  std::vector<Entry> attributes_;
  std::optional<Indices> indices_;
  std::optional<std::vector<MorphAttributes>> morph_targets_;
  std::vector<std::string> morph_target_names_;
  bool taken_ = false;
};

// Skinned bounds: per joint, the box of the vertices it influences (weight
// above 0), in the joint's own space (inverse bind pose times position).
// Joints that influence nothing have none. Empty when the mesh lacks
// POSITION, JOINT_INDEX or JOINT_WEIGHT; joint indices beyond the list of
// inverse bind poses are skipped.
std::vector<std::optional<Aabb>> skinned_aabb(const Mesh& mesh, std::span<const Mat4> inverse_bindposes);
// Fills mesh.skinned_bounds from POSITION, JOINT_INDEX and JOINT_WEIGHT
// (one box per joint index up to the largest used). False, and the mesh
// unchanged, when an attribute is missing, of another format or shorter than
// the positions.
bool generate_skinned_mesh_bounds(Mesh& mesh);
// World bounds of a skinned mesh: the union of each joint box under that
// joint's world transform; none when no joint has a box.
std::optional<Aabb> skinned_world_aabb(std::span<const std::optional<Aabb>> joint_aabbs,
                                       std::span<const Affine3A> joint_world);

}  // namespace fw
