/*
 * Checks the path from a view's settings to its pipeline key, and from the key to the shader
 * definitions. Grading edits are tested against the flags they raise, absent settings against
 * their defaults, and every mix of method, flags and dither against an exact ordered list of
 * definitions. A final test fixes the sampler used for the source texture.
 */
#include "kelvo/render_passes/tonemapping/tonemapping_pipeline_key.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <unordered_set>

namespace kelvo::render_passes {
namespace {

using render::ColorGrading;
using render::DebandDither;
using render::Tonemapping;
namespace flag = tonemapping_key_flags;

// A flag is raised when a value differs from its default by floating-point inequality. NaN is
// unequal to everything, so it raises the flag, while -0.0 equals 0.0 and does not. A comparison
// of bits, or one using greater and less, would give other results for these rows.
TEST(TonemappingPipelineKey, grading_flags_by_inequality) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    std::string name;
    void (*edit)(ColorGrading&);
    std::uint8_t flags;
  };
  // The edits are plain function pointers, so their lambdas cannot capture a local. A static
  // variable can be used without capture, and it must be set before any edit runs.
  static float nan_value;
  nan_value = nan;
  // Exposure, post saturation and the midtones range expect no flag even when changed, so changing
  // them alone does not lead to another pipeline variant.
  const Row rows[] = {
      {"default", [](ColorGrading&) {}, 0},
      {"hue NaN", [](ColorGrading& g) { g.global.hue = nan_value; }, flag::HUE_ROTATE},
      {"hue -0.0", [](ColorGrading& g) { g.global.hue = -0.0f; }, 0},
      {"hue 0.1", [](ColorGrading& g) { g.global.hue = 0.1f; }, flag::HUE_ROTATE},
      {"temperature", [](ColorGrading& g) { g.global.temperature = -0.2f; }, flag::WHITE_BALANCE},
      {"tint NaN", [](ColorGrading& g) { g.global.tint = nan_value; }, flag::WHITE_BALANCE},
      {"exposure", [](ColorGrading& g) { g.global.exposure = 2.0f; }, 0},
      {"post saturation", [](ColorGrading& g) { g.global.post_saturation = 0.5f; }, 0},
      {"midtones range", [](ColorGrading& g) { g.global.midtones_range = {0.1f, 0.9f}; }, 0},
      {"lift 0.01", [](ColorGrading& g) { g.shadows.lift = 0.01f; }, flag::SECTIONAL_COLOR_GRADING},
      {"highlights gamma NaN", [](ColorGrading& g) { g.highlights.gamma = nan_value; }, flag::SECTIONAL_COLOR_GRADING},
      {"midtones saturation", [](ColorGrading& g) { g.midtones.saturation = 1.5f; }, flag::SECTIONAL_COLOR_GRADING},
      {"all", [](ColorGrading& g) {
         g.global.hue = 1.0f;
         g.global.tint = 0.1f;
         g.midtones.gain = 2.0f;
       },
       flag::HUE_ROTATE | flag::WHITE_BALANCE | flag::SECTIONAL_COLOR_GRADING},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new default grading for each row keeps one edit from carrying over into the next.
    ColorGrading g;
    r.edit(g);
    EXPECT_EQ(tonemapping_flags(g), r.flags);
  }
}

TEST(TonemappingPipelineKey, a_view_without_settings_gets_none_and_disabled) {
  const auto key = tonemapping_pipeline_key(fw::TextureFormat::Rgba16Float, nullptr, nullptr, ColorGrading{});
  EXPECT_EQ(key.tonemapping, Tonemapping::None);
  EXPECT_EQ(key.deband_dither, DebandDither::Disabled);
  EXPECT_EQ(key.texture_format, fw::TextureFormat::Rgba16Float);
  const auto defs = tonemapping_shader_defs(key);
  // Three definitions are the least a key yields: the two table binding indices and the method.
  // None has no definition of its own and uses the linear one. The size check is fatal because the
  // third entry is read next.
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(defs[2].name, "TONEMAP_METHOD_LINEAR");
  // Equal settings give equal keys; another main texture format another key.
  const Tonemapping agx = Tonemapping::AgX;
  const DebandDither on = DebandDither::Enabled;
  const auto a = tonemapping_pipeline_key(fw::TextureFormat::Rgba16Float, &agx, &on, ColorGrading{});
  const auto b = tonemapping_pipeline_key(fw::TextureFormat::Rgba16Float, &agx, &on, ColorGrading{});
  const auto c = tonemapping_pipeline_key(fw::TextureFormat::Rgba8UnormSrgb, &agx, &on, ColorGrading{});
  EXPECT_EQ(a, b);
  // Equal keys must hash alike, or a hashed lookup could miss an existing entry. The hash of the
  // third key is not compared, since unequal keys may share a hash.
  EXPECT_EQ(TonemappingPipelineKeyHash{}(a), TonemappingPipelineKeyHash{}(b));
  EXPECT_NE(a, c);
}

// Every key's definitions, in order: the two table slots, the dither, the
// three grading flags, the method.
TEST(TonemappingPipelineKey, definitions_for_every_method_flag_and_dither) {
  const std::pair<Tonemapping, const char*> methods[] = {
      {Tonemapping::None, "TONEMAP_METHOD_LINEAR"},
      {Tonemapping::Linear, "TONEMAP_METHOD_LINEAR"},
      {Tonemapping::Reinhard, "TONEMAP_METHOD_REINHARD"},
      {Tonemapping::ReinhardLuminance, "TONEMAP_METHOD_REINHARD_LUMINANCE"},
      {Tonemapping::AcesFitted, "TONEMAP_METHOD_ACES_FITTED"},
      {Tonemapping::AgX, "TONEMAP_METHOD_AGX"},
      {Tonemapping::SomewhatBoringDisplayTransform, "TONEMAP_METHOD_SOMEWHAT_BORING_DISPLAY_TRANSFORM"},
      {Tonemapping::TonyMcMapface, "TONEMAP_METHOD_TONY_MC_MAPFACE"},
      {Tonemapping::BlenderFilmic, "TONEMAP_METHOD_BLENDER_FILMIC"},
      {Tonemapping::KhronosPbrNeutral, "TONEMAP_METHOD_PBR_NEUTRAL"},
  };
  std::unordered_set<std::string> distinct;
  int keys = 0;
  for (const auto& [method, define] : methods) {
    // Counting from 0 to 7 covers every combination of the three grading flags.
    for (std::uint8_t flags = 0; flags < 8; ++flags) {
      for (DebandDither dither : {DebandDither::Disabled, DebandDither::Enabled}) {
        const TonemappingPipelineKey key{fw::TextureFormat::Rgba8UnormSrgb, dither, method, flags};
        // The list is built in the order the definitions must come in, as the vectors are compared
        // element by element. Optional entries are left out when off, not set to false.
        std::vector<std::string> expected = {"TONEMAPPING_LUT_TEXTURE_BINDING_INDEX=3u",
                                             "TONEMAPPING_LUT_SAMPLER_BINDING_INDEX=4u"};
        if (dither == DebandDither::Enabled) expected.push_back("DEBAND_DITHER=true");
        if (flags & flag::HUE_ROTATE) expected.push_back("HUE_ROTATE=true");
        if (flags & flag::WHITE_BALANCE) expected.push_back("WHITE_BALANCE=true");
        if (flags & flag::SECTIONAL_COLOR_GRADING) expected.push_back("SECTIONAL_COLOR_GRADING=true");
        expected.push_back(std::string(define) + "=true");
        std::vector<std::string> got;
        std::string joined;
        for (const auto& d : tonemapping_shader_defs(key)) {
          got.push_back(d.name + "=" + d.value.wgsl_literal());
          // The separator keeps entries apart, so two different lists cannot join into the same
          // string.
          joined += got.back() + ";";
        }
        EXPECT_EQ(got, expected);
        distinct.insert(joined);
        ++keys;
      }
    }
  }
  EXPECT_EQ(keys, 160);
  // Ten methods, eight flag sets and two dither settings make 160 keys. None repeats the 16 lists
  // of Linear, which leaves 9 * 16 = 144.
  EXPECT_EQ(distinct.size(), 144u);  // None and Linear share their definitions
}

TEST(TonemappingPipelineKey, source_sampler_is_the_device_default) {
  const auto s = tonemapping_source_sampler();
  // Comparing the whole descriptor catches a change in any field; the lines below state what the
  // default holds for filtering, addressing and label, so a change of the default itself also
  // shows.
  EXPECT_EQ(s, fw::SamplerDescriptor{});
  EXPECT_EQ(s.mag_filter, fw::FilterMode::Nearest);
  EXPECT_EQ(s.address_mode_u, fw::AddressMode::ClampToEdge);
  EXPECT_TRUE(s.label.empty());
}

}  // namespace
}  // namespace kelvo::render_passes
