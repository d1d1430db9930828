/*
 * Builds the device-wide side of the effect: sampling counts, the noise table, bind group layouts,
 * shader definitions and pipelines. One decision, the storage format and whether it can be
 * filtered, is made first and then runs through the layouts, definitions and textures, which must
 * agree on it. The shared resources are created once and queue the two fixed pipelines, while the
 * occlusion pipeline is described on demand from a quality and jitter key. Most other functions
 * are small pure helpers that the plugin and the tests call as well.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "fw/asset/asset_server.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "kelvo/lit_renderer/ssao/ssao.hpp"
#include "kelvo/render/render_resource/layout_entries.hpp"

namespace kelvo::lit_renderer::ssao {

namespace {

using Kind = gpu_core::BindingKind;
using Q = ScreenSpaceAmbientOcclusionQualityLevel::Kind;
constexpr std::uint32_t COMPUTE = render::shader_stage::COMPUTE;
constexpr const char* LOG_TARGET = "volmar_pbr::ssao";

render::BindGroupLayoutEntry texture(std::uint32_t binding, render::TextureSampleType type) {
  return render::texture_layout_entry(binding, COMPUTE, gpu_core::TextureViewDimension::D2, type);
}
render::BindGroupLayoutEntry storage(std::uint32_t binding) {
  return render::layout_entry(binding, COMPUTE, Kind::StorageTexture);
}
// With a minimum size given, a buffer that is too small is rejected when the bind group is created
// and not at dispatch. A dynamic entry obliges the caller to pass one offset in set_bind_group.
render::BindGroupLayoutEntry uniform(std::uint32_t binding, std::uint64_t min_size, bool dynamic) {
  render::BindGroupLayoutEntry e = render::layout_entry(binding, COMPUTE, Kind::UniformBuffer);
  e.min_binding_size = min_size;
  e.has_dynamic_offset = dynamic;
  return e;
}
render::BindGroupLayoutEntry sampler(std::uint32_t binding, render::SamplerBindingType type) {
  return render::sampler_layout_entry(binding, COMPUTE, type);
}

// The order of the layouts fixes the group numbers: the pass's own group is 0 and the common one
// is 1, as record_ssao_passes() binds them.
render::ComputePipelineDescriptor pipeline(std::string label, render::BindGroupLayoutDescriptor own,
                                           render::BindGroupLayoutDescriptor common, fw::Handle<render::Shader> shader,
                                           render::ShaderDefs defs) {
  render::ComputePipelineDescriptor d;
  d.label = std::move(label);
  d.layout = {std::move(own), std::move(common)};
  d.stage.shader = std::move(shader);
  d.stage.shader_defs = std::move(defs);
  // Workgroup variables start with undefined contents, so a shader built through here must write
  // them before reading them.
  d.zero_initialize_workgroup_memory = false;
  return d;
}

// Adds one for a remainder and avoids the usual v + d - 1, which could overflow near the top of
// the range. For example, 434 / 16 gives 27 with 2 left over, so 28.
std::uint32_t div_ceil(std::uint32_t v, std::uint32_t d) { return v / d + (v % d != 0 ? 1u : 0u); }

}  // namespace

// Walks from the coarsest quadrant to the finest, adding the number of cells passed before the
// chosen quadrant and then turning the coordinates into that quadrant's orientation. Taking a
// table of size 4 and input (3, 0): level 2 adds 4 * 3 = 12, the flip and swap give (3, 0) again,
// and level 1 adds 3, so the index is 15, the last cell. SSAO_NOISE_SIZE must be a power of two,
// and its square must fit the 16-bit result.
std::uint16_t hilbert_index(std::uint16_t a_in, std::uint16_t b_in) {
  std::uint32_t a = a_in, b = b_in;
  std::uint32_t index = 0;
  for (std::uint32_t level = SSAO_NOISE_SIZE / 2; level > 0; level /= 2) {
    const std::uint32_t ra = (a & level) != 0 ? 1u : 0u;
    const std::uint32_t rb = (b & level) != 0 ? 1u : 0u;
    // The expression numbers the quadrants along the curve: (ra, rb) of (0,0), (0,1), (1,1), (1,0)
    // give 0, 1, 2, 3. Neighbours in that sequence differ in one bit, which keeps the path
    // unbroken.
    index += level * level * ((3u * ra) ^ rb);
    if (rb == 0) {
      // The flips use the whole table's size at every level.
      if (ra == 1) {
        a = SSAO_NOISE_SIZE - 1 - a;
        b = SSAO_NOISE_SIZE - 1 - b;
      }
      std::swap(a, b);
    }
  }
  return static_cast<std::uint16_t>(index);
}

// Stored row by row with the row as first argument, so texel (x, y) of the uploaded texture holds
// hilbert_index(y, x).
std::vector<std::uint16_t> build_hilbert_index_lut() {
  std::vector<std::uint16_t> out(std::size_t{SSAO_NOISE_SIZE} * SSAO_NOISE_SIZE);
  for (std::uint16_t r = 0; r < SSAO_NOISE_SIZE; ++r)
    for (std::uint16_t c = 0; c < SSAO_NOISE_SIZE; ++c) out[std::size_t{r} * SSAO_NOISE_SIZE + c] = hilbert_index(r, c);
  return out;
}

// Presets ignore the level's own count fields; Custom uses them after limiting. Samples are taken
// on both sides of a slice, so High costs 3 * 2 * 3 = 18 per pixel. A Custom level of 0 slices and
// 20 samples becomes 1 and 16, with a single warning. The slice count has no upper limit.
SsaoCounts ssao_counts(const ScreenSpaceAmbientOcclusionQualityLevel& level) {
  switch (level.kind) {
    case Q::Low: return {1, 2};
    case Q::Medium: return {2, 2};
    case Q::High: return {3, 3};
    case Q::Ultra: return {9, 3};
    case Q::Custom: break;
  }
  // 0 slices or samples divides by zero in the visibility; more than 16
  // samples per side overflow the 32 sectors of a slice's mask.
  SsaoCounts c{std::max(level.slice_count, 1u),
               std::clamp(level.samples_per_slice_side, 1u, SSAO_MAX_SAMPLES_PER_SLICE_SIDE)};
  if (c.slices != level.slice_count || c.samples_per_slice_side != level.samples_per_slice_side)
    FW_WARN_ONCE(LOG_TARGET, "{}", SSAO_CUSTOM_CLAMPED_WARNING);
  return c;
}

// Rounds up so that a partial tile at the right or bottom edge still gets a workgroup. A 640 x 434
// view needs 40 x 28 groups for the depth pass and 80 x 55 for the other two. The divisors must
// match the pixels one workgroup covers in the shaders.
SsaoDispatches ssao_dispatches(fw::UVec2 v) {
  const fw::UVec2 eight{div_ceil(v.x, 8), div_ceil(v.y, 8)};
  return {{div_ceil(v.x, 16), div_ceil(v.y, 16)}, eight, eight};
}

// Prefers R16Float, which can be filtered, when the adapter allows it as a storage texture.
// Otherwise R32Float is used, and filtering then depends on a feature that must be enabled on the
// device, hence the question to the device and not the adapter.
SsaoStorage ssao_storage(const gpu_api::Adapter& adapter, const gpu_api::Device& device) {
  const auto [usages, flags] = adapter.get_texture_format_features(gpu_core::TextureFormat::R16Float);
  (void)flags;
  if ((usages & gpu_core::texture_usage::STORAGE_BINDING) != 0) return {gpu_core::TextureFormat::R16Float, true};
  const bool filterable = (device.features().webgpu & gpu_core::feature::FLOAT32_FILTERABLE) != 0;
  return {gpu_core::TextureFormat::R32Float, filterable};
}

// Used by all three pipelines so their shaders agree on the texture format. R32Float with
// filtering yields an empty list; without filtering it yields just NEAREST_DEPTH_SAMPLES.
render::ShaderDefs ssao_storage_defs(const SsaoStorage& storage) {
  render::ShaderDefs defs;
  if (storage.format == gpu_core::TextureFormat::R16Float)
    defs.push_back({"USE_R16FLOAT", gpu_core::shader::ShaderDefValue::boolean(true)});
  if (!storage.filterable) defs.push_back({"NEAREST_DEPTH_SAMPLES", gpu_core::shader::ShaderDefValue::boolean(true)});
  return defs;
}

// The view uniform is dynamic because its buffer can hold a record for each view. Both samplers
// stay in the layout even when depth can't be filtered; the shader definitions then decide how the
// chain is sampled.
render::BindGroupLayoutDescriptor ssao_common_layout() {
  return {"ssao_common_bind_group_layout",
          {sampler(0, render::SamplerBindingType::NonFiltering), sampler(1, render::SamplerBindingType::Filtering),
           uniform(2, render::VIEW_UNIFORM_SIZE, true)}};
}

// Writes five mips from a single stage, the largest number of storage textures among these layouts
// and the reason for the limit tested in ssao_supported().
render::BindGroupLayoutDescriptor ssao_preprocess_depth_layout() {
  return {"ssao_preprocess_depth_bind_group_layout",
          {texture(0, render::TextureSampleType::Depth), storage(1), storage(2), storage(3), storage(4), storage(5)}};
}

// The type of binding 0 has to follow the same flag as NEAREST_DEPTH_SAMPLES, since using a
// filtering sampler on a texture declared unfilterable fails validation.
render::BindGroupLayoutDescriptor ssao_occlusion_layout(const SsaoStorage& s) {
  using T = render::TextureSampleType;
  return {"ssao_ssao_bind_group_layout",
          {texture(0, s.filterable ? T::FloatFilterable : T::FloatUnfilterable), texture(1, T::FloatUnfilterable),
           texture(2, T::Uint), storage(3), storage(4), uniform(5, SSAO_GLOBALS_SIZE, false),
           uniform(6, SSAO_SETTINGS_SIZE, false)}};
}

// Declaring the noisy input unfilterable suits both possible storage formats, so this layout needs
// no storage argument.
render::BindGroupLayoutDescriptor ssao_spatial_denoise_layout() {
  using T = render::TextureSampleType;
  return {"ssao_spatial_denoise_bind_group_layout", {texture(0, T::FloatUnfilterable), texture(1, T::Uint), storage(2)}};
}

gpu_api::SamplerDescriptor ssao_point_clamp_sampler() {
  return render::clamp_sampler_descriptor("ssao_point_clamp_sampler", fw::FilterMode::Nearest);
}
gpu_api::SamplerDescriptor ssao_linear_clamp_sampler() {
  return render::clamp_sampler_descriptor("ssao_linear_clamp_sampler", fw::FilterMode::Linear);
}

// The custom counts are mixed in just for Custom, as presets don't use them. Doubling at the end
// frees the lowest bit for the jitter flag. Keys that compare equal must keep hashing equal.
std::size_t SsaoSpecializationKeyHash::operator()(const SsaoSpecializationKey& k) const noexcept {
  std::size_t h = static_cast<std::size_t>(k.quality_level.kind);
  if (k.quality_level.kind == Q::Custom) {
    h = h * 1000003u ^ k.quality_level.slice_count;
    h = h * 1000003u ^ k.quality_level.samples_per_slice_side;
  }
  return h * 2u + (k.temporal_jitter ? 1u : 0u);
}

// The counts become compile-time constants, which is why each quality needs its own pipeline. They
// pass through ssao_counts() first, so the shader sees limited values even for a Custom key.
render::ShaderDefs ssao_definitions(const SsaoSpecializationKey& key, const SsaoStorage& storage) {
  using V = gpu_core::shader::ShaderDefValue;
  const SsaoCounts c = ssao_counts(key.quality_level);
  render::ShaderDefs defs{{"SLICE_COUNT", V::int32(static_cast<std::int32_t>(c.slices))},
                          {"SAMPLES_PER_SLICE_SIDE", V::int32(static_cast<std::int32_t>(c.samples_per_slice_side))}};
  if (key.temporal_jitter) defs.push_back({"TEMPORAL_JITTER", V::boolean(true)});
  for (auto& d : ssao_storage_defs(storage)) defs.push_back(std::move(d));
  return defs;
}

render::ComputePipelineDescriptor SsaoSharedResources::specialize(const Key& key) const {
  return pipeline("ssao_ssao_pipeline", ssao_layout, common_layout, ssao_shader, ssao_definitions(key, storage));
}

// The storage choice comes first because the layouts, definitions and later the view textures
// derive from it. An override replaces the device query, which lets a test run the fallback format
// on hardware that doesn't need it.
SsaoSharedResources SsaoSharedResources::create(const render::RenderDevice& device, const render::RenderQueue& queue,
                                                const gpu_api::Adapter& adapter, const render::PipelineCache& cache,
                                                fw::Handle<render::Shader> preprocess_depth,
                                                fw::Handle<render::Shader> ssao,
                                                fw::Handle<render::Shader> spatial_denoise,
                                                std::optional<SsaoStorage> storage_override) {
  const SsaoStorage storage = storage_override ? *storage_override : ssao_storage(adapter, device.device);
  const render::ShaderDefs defs = ssao_storage_defs(storage);

  const std::vector<std::uint16_t> table = build_hilbert_index_lut();
  // Each index is split low byte first, as the R16Uint texel data expects, whatever the host's
  // byte order: 0x0123 becomes 23 01.
  std::vector<std::byte> bytes(table.size() * 2);
  for (std::size_t i = 0; i < table.size(); ++i) {
    bytes[2 * i] = static_cast<std::byte>(table[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<std::byte>(table[i] >> 8);
  }
  gpu_api::TextureDescriptor lut;
  lut.label = "ssao_hilbert_index_lut";
  lut.size = {SSAO_NOISE_SIZE, SSAO_NOISE_SIZE, 1};
  lut.format = gpu_core::TextureFormat::R16Uint;
  lut.usage = gpu_core::texture_usage::TEXTURE_BINDING;

  SsaoSharedResources r{
      .hilbert_index_lut =
          render::create_view(device.create_texture_with_data(queue, lut, gpu_api::TextureDataOrder::LayerMajor, bytes)),
      .point_clamp_sampler = device.create_sampler(ssao_point_clamp_sampler()),
      .linear_clamp_sampler = device.create_sampler(ssao_linear_clamp_sampler()),
      .common_layout = ssao_common_layout(),
      .preprocess_depth_layout = ssao_preprocess_depth_layout(),
      .ssao_layout = ssao_occlusion_layout(storage),
      .spatial_denoise_layout = ssao_spatial_denoise_layout(),
      .preprocess_depth_pipeline = {},
      .spatial_denoise_pipeline = {},
      .ssao_shader = std::move(ssao),
      .storage = storage};
  // The pipelines are queued after the struct is filled because they use its layouts. Those are
  // copied and not moved, since the bind groups and specialize() need them later.
  r.preprocess_depth_pipeline = cache.queue_compute_pipeline(pipeline(
      "ssao_preprocess_depth_pipeline", r.preprocess_depth_layout, r.common_layout, std::move(preprocess_depth), defs));
  r.spatial_denoise_pipeline = cache.queue_compute_pipeline(pipeline(
      "ssao_spatial_denoise_pipeline", r.spatial_denoise_layout, r.common_layout, std::move(spatial_denoise), defs));
  return r;
}

// Expects the device, queue, adapter and pipeline cache to be present, which finish() checks
// beforehand. A missing asset server is tolerated and gives empty shader handles.
SsaoSharedResources SsaoSharedResources::from_render_world(fw::World& w) {
  auto load = [&](std::string_view path) {
    const auto* server = w.get_resource<fw::AssetServer>();
    if (!server) return fw::Handle<render::Shader>{};
    return server->load<render::Shader>(fw::AssetPath("embedded://" + std::string(path)));
  };
  return create(w.resource<render::RenderDevice>(), w.resource<render::RenderQueue>(),
                w.resource<render::RenderAdapter>().adapter, w.resource<render::PipelineCache>(),
                load(SSAO_PREPROCESS_DEPTH_SHADER_PATH), load(SSAO_SHADER_PATH), load(SSAO_SPATIAL_DENOISE_SHADER_PATH));
}

// Both usages are needed: a texture is written as storage by one pass and then read as a sampled
// texture by a later one.
gpu_api::TextureDescriptor ssao_texture_descriptor(std::string_view label, fw::UVec2 size, std::uint32_t mips,
                                                   gpu_core::TextureFormat format) {
  gpu_api::TextureDescriptor d;
  d.label = std::string(label);
  d.size = {size.x, size.y, 1};
  d.mip_level_count = mips;
  d.format = format;
  d.usage = gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::STORAGE_BINDING;
  return d;
}

// Radius goes at byte 0 and thickness at byte 4, an order the shader's struct must share. The
// array starts zeroed, so bytes beyond the first 8 are zero padding.
std::array<std::byte, SSAO_SETTINGS_SIZE> ssao_settings_bytes(const ScreenSpaceAmbientOcclusion& s) {
  std::array<std::byte, SSAO_SETTINGS_SIZE> out{};
  std::memcpy(out.data(), &s.radius, 4);
  std::memcpy(out.data() + 4, &s.constant_object_thickness, 4);
  return out;
}

// A false result makes finish() register nothing, so the effect is left out with one warning and
// the depth pipeline's layout is not created beyond the device's limit.
bool ssao_supported(std::uint32_t max_storage_textures_per_shader_stage) {
  if (max_storage_textures_per_shader_stage >= SSAO_MIN_STORAGE_TEXTURES) return true;
  FW_WARN_ONCE(LOG_TARGET, "{}", SSAO_STORAGE_TEXTURES_WARNING);
  return false;
}

}  // namespace kelvo::lit_renderer::ssao
