/*
 * Translates between renderer settings and the packed keys that select pipelines and view layouts.
 * Two tables hold the mappings: one numbers the colour target formats, the other links each
 * view-layout flag to its label text and its mesh key bit. Deriving a view key from a mesh key and
 * printing a label both walk the second table, so a new flag needs a row there to take part in
 * either.
 */
#include "kelvo/lit_renderer/mesh/mesh_pipeline_key.hpp"

#include <array>
#include <bit>
#include <string_view>
#include <utility>

namespace kelvo::lit_renderer {

namespace {

using fw::TextureFormat;

// A format's position is the code stored in the key, read in both directions below. R8Unorm is 0
// and Rgba16Float is 15, so inserting or moving a row renumbers the codes after it.
constexpr std::array<TextureFormat, MESH_TARGET_FORMAT_CODES> FORMATS = {
    TextureFormat::R8Unorm,        TextureFormat::R8Snorm,        TextureFormat::Rg8Unorm,
    TextureFormat::Rg8Snorm,       TextureFormat::Rgba8Unorm,     TextureFormat::Rgba8UnormSrgb,
    TextureFormat::Rgba8Snorm,     TextureFormat::Bgra8Unorm,     TextureFormat::Bgra8UnormSrgb,
    TextureFormat::R16Unorm,       TextureFormat::R16Snorm,       TextureFormat::R16Float,
    TextureFormat::Rg16Float,      TextureFormat::Rg16Unorm,      TextureFormat::Rg16Snorm,
    TextureFormat::Rgba16Float,    TextureFormat::Rgba16Unorm,    TextureFormat::Rgba16Snorm,
    TextureFormat::R32Float,       TextureFormat::Rg32Float,      TextureFormat::Rgba32Float,
    TextureFormat::Rgb10a2Unorm,   TextureFormat::Rg11b10Ufloat};

// View-layout flag, its name in labels, and the mesh key bit it comes from
// (0: never set from a mesh key).
struct LayoutFlag {
  std::uint32_t flag;
  std::string_view name;
  std::uint64_t mesh_bit;
};
using K = MeshPipelineKey;
using V = MeshViewLayoutKey;
// The row order is also the order of names in a label, so moving a row changes label text.
constexpr std::array<LayoutFlag, 17> LAYOUT_FLAGS = {{
    {V::MULTISAMPLED, "multisampled", 0},
    {V::DEPTH_PREPASS, "depth_prepass", K::DEPTH_PREPASS},
    {V::NORMAL_PREPASS, "normal_prepass", K::NORMAL_PREPASS},
    {V::MOTION_VECTOR_PREPASS, "motion_vector_prepass", K::MOTION_VECTOR_PREPASS},
    {V::DEFERRED_PREPASS, "deferred_prepass", K::DEFERRED_PREPASS},
    {V::OIT_ENABLED, "oit_enabled", K::OIT_ENABLED},
    {V::ATMOSPHERE, "atmosphere", K::ATMOSPHERE},
    {V::STBN, "stbn", 0},
    {V::TONEMAP_IN_SHADER, "tonemap_in_shader", K::TONEMAP_IN_SHADER},
    {V::ENVIRONMENT_MAP, "environment_map", K::ENVIRONMENT_MAP},
    {V::SCREEN_SPACE_AMBIENT_OCCLUSION, "screen_space_ambient_occlusion", K::SCREEN_SPACE_AMBIENT_OCCLUSION},
    {V::IRRADIANCE_VOLUME, "irradiance_volume", K::IRRADIANCE_VOLUME},
    {V::SCREEN_SPACE_REFLECTIONS, "screen_space_reflections", K::SCREEN_SPACE_REFLECTIONS},
    {V::CONTACT_SHADOWS, "contact_shadows", K::CONTACT_SHADOWS},
    {V::DISTANCE_FOG, "distance_fog", K::DISTANCE_FOG},
    {V::AREA_LIGHT_LUTS, "area_light_luts", 0},
    {V::VIEW_TRANSMISSION_TEXTURE, "view_transmission_texture", K::VIEW_TRANSMISSION_TEXTURE},
}};

}  // namespace

MeshPipelineKey MeshPipelineKey::from_msaa_samples(std::uint32_t samples) {
  // Sample counts are powers of two and stored as exponents: 1 becomes 0, 4 becomes 2. Zero is
  // caught first because countr_zero would return 32 for it; it ends up the same as one sample.
  const unsigned exponent = samples == 0 ? 0u : static_cast<unsigned>(std::countr_zero(samples));
  return MeshPipelineKey{}.with_field(MSAA_SHIFT, MSAA_MASK, exponent);
}

std::optional<unsigned> mesh_target_format_code(fw::TextureFormat format) {
  for (unsigned i = 0; i < FORMATS.size(); ++i) {
    if (FORMATS[i] == format) return i;
  }
  // The caller has to handle formats outside the table, which have no code to put in a key.
  return std::nullopt;
}

std::optional<fw::TextureFormat> mesh_target_format(unsigned code) {
  if (code >= FORMATS.size()) return std::nullopt;
  return FORMATS[code];
}

MeshViewLayoutKey MeshViewLayoutKey::from_mesh_pipeline_key(MeshPipelineKey key) {
  MeshViewLayoutKey out;
  // Multisampling is a numeric field in the mesh key, not a bit, so it is handled apart from the
  // table.
  if (key.msaa_exponent() != 0) out.bits |= MULTISAMPLED;
  for (const LayoutFlag& f : LAYOUT_FLAGS) {
    // Rows with 0 have no mesh bit to test. STBN and AREA_LIGHT_LUTS therefore stay clear in a key
    // made here.
    if (f.mesh_bit != 0 && key.contains(f.mesh_bit)) out.bits |= f.flag;
  }
  return out;
}

// Joins the set flags with commas, for example "mesh_view_layout:multisampled,depth_prepass"; with
// no flags only the prefix remains. build_mesh_view_layout cuts that prefix off by length, so the
// two texts must match.
std::string MeshViewLayoutKey::label() const {
  std::string out = "mesh_view_layout:";
  bool first = true;
  for (const LayoutFlag& f : LAYOUT_FLAGS) {
    if (!contains(f.flag)) continue;
    if (!first) out += ',';
    out += f.name;
    first = false;
  }
  return out;
}

}  // namespace kelvo::lit_renderer
