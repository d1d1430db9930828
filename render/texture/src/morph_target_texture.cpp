/*
 * Packs the morph targets of a mesh into a 3D texture of single floats, one depth slice per
 * target. create validates the record list, picks a slice size with smallest_covering_rect, lays
 * out the floats with morph_texture_data and uploads them. The padding found in the second step
 * must be passed unchanged to the third, or the slices would not line up with the texture size.
 */
#include "kelvo/render/texture/morph_target_texture.hpp"

#include <cstring>

namespace kelvo::render {

std::string MorphTextureError::text() const {
  switch (kind) {
    case Kind::TargetCountOverLimit:
      return "morph target count " + std::to_string(target_count) + " is over the limit of " +
             std::to_string(MAX_MORPH_TARGETS);
    case Kind::ComponentsDoNotFit:
      return "morph components of " + std::to_string(vertex_count) + " vertices (" + std::to_string(component_count) +
             ") do not fit a " + std::to_string(MORPH_TEXTURE_MAX_EDGE) + " x " + std::to_string(MORPH_TEXTURE_MAX_EDGE) +
             " layer";
    case Kind::NoVertices:
      return "morph targets on a mesh without vertices";
    case Kind::PartialTarget:
      return "morph record count " + std::to_string(record_count) + " is not a multiple of the vertex count " +
             std::to_string(vertex_count);
  }
  return "morph texture error";
}

// Tries each width and keeps the rectangle with the fewest unused cells. For 27 cells and an edge
// of 8, widths 1 to 3 need more than 8 rows; 4x7 leaves 1 cell over, 5x6 leaves 3, and 7x4 ties
// with 1, so the first, 4x7, wins. Zero cells give a 1x0 rectangle, and no value comes back if
// nothing fits.
std::optional<CoveringRect> smallest_covering_rect(std::uint32_t cells, std::uint32_t max_edge) {
  std::optional<CoveringRect> best;
  // The `w != 0` test ends the loop if max_edge is the largest 32-bit value and the counter wraps.
  for (std::uint32_t w = 1; w <= max_edge && w != 0; ++w) {
    // Rounds up without adding to `cells` first, which could overflow near the 32-bit limit.
    const std::uint32_t h = cells / w + (cells % w != 0 ? 1u : 0u);
    if (h > max_edge) continue;
    const std::uint64_t area = std::uint64_t(w) * h;
    // The height is the rounded-up quotient, so the excess is always less than `w` and fits 32
    // bits.
    const std::uint32_t waste = static_cast<std::uint32_t>(area - cells);
    if (!best || waste < best->padding) best = CoveringRect{w, h, waste};
  }
  return best;
}

// Records are ordered target by target, and each target becomes nine floats per vertex followed by
// zero padding. Two vertices and a padding of 2 give 18 + 2 floats, or 80 bytes, per target.
// component_count only sizes the reservation; the bytes written follow vertex_count. Records
// beyond the last whole target are ignored.
std::vector<std::byte> morph_texture_data(std::span<const fw::MorphAttributes> records, std::size_t vertex_count,
                                          std::uint32_t component_count, std::uint32_t padding) {
  const std::size_t targets = vertex_count == 0 ? 0 : records.size() / vertex_count;
  const std::size_t layer_bytes = (std::size_t(component_count) + padding) * sizeof(float);
  std::vector<std::byte> out;
  out.reserve(targets * layer_bytes);
  for (std::size_t t = 0; t < targets; ++t) {
    for (const fw::MorphAttributes& r : records.subspan(t * vertex_count, vertex_count)) {
      const float nine[9] = {r.position.x, r.position.y, r.position.z, r.normal.x, r.normal.y,
                             r.normal.z,   r.tangent.x,  r.tangent.y,  r.tangent.z};
      const std::size_t at = out.size();
      out.resize(at + sizeof(nine));
      std::memcpy(out.data() + at, nine, sizeof(nine));
    }
    out.resize(out.size() + std::size_t(padding) * sizeof(float), std::byte{0});
  }
  return out;
}

fw::Expected<MorphTargetTexture, MorphTextureError> MorphTargetTexture::create(
    const RenderDevice& device, const RenderQueue& queue, std::span<const fw::MorphAttributes> records,
    std::size_t vertex_count) {
  using Kind = MorphTextureError::Kind;
  // A mesh asset can carry morph data with no vertices or a list that is not
  // whole targets; dividing by the count would fault or cut wrong layers.
  if (vertex_count == 0) return fw::unexpected(MorphTextureError{.kind = Kind::NoVertices, .record_count = records.size()});
  if (records.size() % vertex_count != 0) {
    return fw::unexpected(
        MorphTextureError{.kind = Kind::PartialTarget, .vertex_count = vertex_count, .record_count = records.size()});
  }
  const std::size_t targets = records.size() / vertex_count;
  if (targets > MAX_MORPH_TARGETS) {
    return fw::unexpected(MorphTextureError{.kind = Kind::TargetCountOverLimit, .target_count = targets});
  }
  // Computed in 64 bits so that the limit is checked before the count is narrowed. Any count
  // within the limit finds a rectangle, because the full edge as width needs at most that many
  // rows.
  const std::uint64_t components = std::uint64_t(vertex_count) * 9;
  const std::uint64_t layer_limit = std::uint64_t(MORPH_TEXTURE_MAX_EDGE) * MORPH_TEXTURE_MAX_EDGE;
  const std::optional<CoveringRect> rect =
      components <= layer_limit ? smallest_covering_rect(static_cast<std::uint32_t>(components), MORPH_TEXTURE_MAX_EDGE)
                                : std::nullopt;
  if (!rect) {
    return fw::unexpected(
        MorphTextureError{.kind = Kind::ComponentsDoNotFit, .vertex_count = vertex_count, .component_count = components});
  }
  const std::vector<std::byte> data =
      morph_texture_data(records, vertex_count, static_cast<std::uint32_t>(components), rect->padding);
  gpu_api::TextureDescriptor descriptor;
  descriptor.label = "morph target image";
  // The target index is the depth coordinate, so the depth equals the number of targets, already
  // checked against MAX_MORPH_TARGETS.
  descriptor.size = {rect->width, rect->height, static_cast<std::uint32_t>(targets)};
  descriptor.mip_level_count = 1;
  descriptor.sample_count = 1;
  descriptor.dimension = gpu_core::TextureDimension::D3;
  descriptor.format = gpu_core::TextureFormat::R32Float;
  descriptor.usage = gpu_core::texture_usage::COPY_DST | gpu_core::texture_usage::TEXTURE_BINDING;
  Texture texture = device.create_texture_with_data(queue, descriptor, gpu_api::TextureDataOrder::LayerMajor, data);
  gpu_api::TextureViewDescriptor view;
  view.label = "morph target texture view";
  TextureView texture_view = create_view(texture, view);
  return MorphTargetTexture{std::move(texture), std::move(texture_view)};
}

}  // namespace kelvo::render
