/*
 * Converts the framework's texture descriptor and usage flags to the core's own types, field by
 * field and without validating them.
 */
#include "kelvo/gpu_core/framework_descriptors.hpp"

namespace kelvo::gpu_core {

// Both sides spell the same bits; the asserts keep them from drifting, so the
// word passes through unchanged.
static_assert(fw::texture_usages::COPY_SRC.bits == texture_usage::COPY_SRC);
static_assert(fw::texture_usages::COPY_DST.bits == texture_usage::COPY_DST);
static_assert(fw::texture_usages::TEXTURE_BINDING.bits == texture_usage::TEXTURE_BINDING);
static_assert(fw::texture_usages::STORAGE_BINDING.bits == texture_usage::STORAGE_BINDING);
static_assert(fw::texture_usages::RENDER_ATTACHMENT.bits == texture_usage::RENDER_ATTACHMENT);

// Nothing is masked: a bit outside the five flags compared above would pass through as well.
std::uint32_t to_core(fw::TextureUsages usages) noexcept { return usages.bits; }

// The designated initialisers must follow the declaration order of the core struct, and a field
// left out here would silently take its default. Only usage needs a conversion.
TextureDescriptor to_core(const fw::TextureDescriptor& desc) {
  return TextureDescriptor{.label = desc.label,
                           .size = desc.size,
                           .mip_level_count = desc.mip_level_count,
                           .sample_count = desc.sample_count,
                           .dimension = desc.dimension,
                           .format = desc.format,
                           .usage = to_core(desc.usage),
                           .view_formats = desc.view_formats};
}

}  // namespace kelvo::gpu_core
