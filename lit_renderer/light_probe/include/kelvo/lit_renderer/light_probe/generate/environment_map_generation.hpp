#pragma once
// Environment maps generated on the GPU: an entity with a
// GeneratedEnvironmentMapLight gets two destination cube maps (diffuse
// 32 x 32, specular S x S with log2(S) + 1 mips, both Rgba16Float, sampled
// and storage) and an EnvironmentMapLight naming them; the renderer then
// refilters the source into them every frame.
//
// Sources: square, a power of two, at most 4096 per side. The downsampler
// builds mips 1 to 12 from a 64 x 64 block of mip 6, which covers exactly a
// 4096 source; a larger one would get mips built from part of mip 6 and a
// last mip never written. A refused source is reported once per entity
// (naming the component, the rule and width×height) and the entity is left
// alone; the program keeps running. When the source's size changes, the
// destination images are made anew at the new size, so the specular map's
// mip chain always matches the views the filters write.
//
// The generator's per-size numbers (the plan) follow the source width S:
// L = floor(log2 S); downsampling slots 1 to 12 are real views for k <= L,
// placeholders above; the second downsampling pass reads mip min(6, L); one
// radiance level per specular mip m = 0 ... L with perceptual roughness
// m / L (0 for a 1 x 1 source, whose 0 / 0 would be NaN: the mirror path)
// and 32 << floor(4 r) samples; the irradiance pass takes 1024.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fw/app/plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/int_vec.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/light_probe.hpp"

namespace kelvo::lit_renderer::generate {

inline constexpr std::uint32_t MAX_SOURCE_SIZE = 4096;
inline constexpr std::uint32_t DIFFUSE_SIZE = 32;
inline constexpr std::uint32_t MIP_SLOTS = 12;
inline constexpr std::uint32_t IRRADIANCE_SAMPLE_COUNT = 1024;
inline constexpr std::size_t FILTERING_CONSTANTS_SIZE = 24;

// None when the source of width x height is accepted, else the report.
std::optional<std::string> source_refusal(std::uint32_t width, std::uint32_t height);

struct RadianceLevel {
  std::uint32_t mip = 0;
  float roughness = 0.0f;
  std::uint32_t sample_count = 0;
  std::uint32_t workgroups = 0;  // per side; six faces in z
};

struct GeneratorPlan {
  std::uint32_t size = 0;             // S
  std::uint32_t mip_levels = 0;       // L + 1: of the specular and the working cube map
  std::array<bool, MIP_SLOTS> real_slots{};  // slot k + 1 is a real mip view (else a placeholder)
  std::uint32_t second_pass_input_mip = 0;
  std::vector<RadianceLevel> radiance;
  fw::UVec3 copy_workgroups, first_downsample_workgroups, second_downsample_workgroups;
  fw::UVec3 irradiance_workgroups{4, 4, 6};
};

// The plan of an accepted source width (a power of two up to 4096).
GeneratorPlan generator_plan(std::uint32_t size);

// 32 shifted left by the integer part of 4r (a shift past 31 gives 0).
std::uint32_t radiance_sample_count(float roughness);

// The filter's uniform: mip level, sample count, perceptual roughness,
// the blue-noise size bits at offset 16; 24 bytes.
struct FilteringConstants {
  float mip_level = 0.0f;
  std::uint32_t sample_count = 0;
  float roughness = 0.0f;
  std::array<std::uint32_t, 2> noise_size_bits{};
};
void write_filtering_constants(std::span<std::byte> out, const FilteringConstants& constants);

// The two destination images for a source of side `size`.
std::pair<fw::Image, fw::Image> environment_map_images(std::uint32_t size);

// Main-world component: the source size the destinations were made for, or
// the refused size already reported.
struct GeneratedEnvironmentMapState {
  std::uint32_t made_for = 0;  // 0: nothing made yet
  std::optional<std::pair<std::uint32_t, std::uint32_t>> refused;
};

// Main world, every frame: makes (or remakes, after a size change) the
// destination images of every generated map whose source is loaded.
void create_environment_map_images(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, const fw::GeneratedEnvironmentMapLight&, fw::Option<const fw::EnvironmentMapLight&>,
                         fw::Option<const GeneratedEnvironmentMapState&>>>
        maps,
    fw::ResMut<fw::Assets<fw::Image>> images);

// The capability check of the plugin: at least 6 storage textures per
// stage, workgroup storage and a workgroup size, and compute shaders.
bool environment_map_generation_supported(std::uint32_t storage_textures_per_stage,
                                          std::uint32_t workgroup_storage_size, std::uint32_t workgroup_size_x,
                                          bool compute_shaders);

class EnvironmentMapGenerationPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  // After the capability check: the main-world image creation and the
  // render world's extraction, textures, bind groups and passes.
  void finish(fw::App& app) override;
  std::string name() const override { return "volmar_pbr::light_probe::generate::EnvironmentMapGenerationPlugin"; }
};

}  // namespace kelvo::lit_renderer::generate
