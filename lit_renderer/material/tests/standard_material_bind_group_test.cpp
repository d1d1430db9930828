/*
 * Checks how a StandardMaterial's textures and its 192-byte record are gathered into bindings, and
 * how those become a real bind group. Tests register prepared images in the fixture's table with
 * add(), hand that table and the fallback image over through inputs(), and inspect the binding
 * list that comes back. A handle absent from the table stands for a texture still loading. The
 * record is the last binding in the list, so the checks that read it start from bindings.back().
 */
#include "kelvo/lit_renderer/material/standard_material_bind_group.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kelvo/lit_renderer/material/standard_material_layout.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

using render::BindGroupPreparationError;
using Kind = BindGroupPreparationError::Kind;

// The same n gives the same handle, and making a handle registers nothing. A test can therefore
// name an image that has no entry in the table.
ImageHandle image_handle(std::uint64_t n) { return ImageHandle::from_uuid(fw::Uuid::from_u64_pair(40, n)); }

// The members depend on their declaration order, because C++ initialises them in that order. The
// device and queue come from the gpu's pair, the sampler from the device, and the fallback's
// initialiser calls white(), which uses device, queue and sampler. Moving the fallback above any
// of these would read members that are not constructed yet.
class StandardMaterialBindGroupTest : public ::testing::Test {
protected:
  render::testing::SoftwareGpu gpu;
  render::RenderDevice device{gpu.pair.first};
  render::RenderQueue queue{gpu.pair.second};
  render::DefaultImageSampler default_sampler{device.create_sampler({})};
  // Only the 2D image is read; the others stand in with the same shape.
  render::FallbackImage fallback{white(), white(), white(), white(), white(), white()};
  render::RenderAssets<render::GpuImage> images;

  render::GpuImage white() { return make(fw::TextureFormat::Rgba8UnormSrgb, 255); }
  render::GpuImage make(fw::TextureFormat format, std::uint8_t fill = 0) {
    return render::fallback_image_new(device, queue, default_sampler, format, gpu_core::TextureViewDimension::D2, 1,
                                      fill);
  }
  // A prepared image of `format` under the handle numbered n.
  ImageHandle add(std::uint64_t n, fw::TextureFormat format) {
    // Each n should be used once per test: the handle is the table key, so two formats under one n
    // would compete for the same entry.
    const ImageHandle h = image_handle(n);
    images.assets.emplace(h.id(), make(format));
    return h;
  }
  MaterialImages inputs() const { return {images, fallback}; }

  // Reads four bytes of the record, counted from the record's start and not from the start of the
  // shared data. With a record at 12, word(g, 160) reads bytes 172 to 175. The last binding must
  // hold Data, or std::get throws. Copying with memcpy avoids any alignment demand on the start
  // offset.
  static std::uint32_t word(const render::UnpreparedBindGroup& g, std::size_t byte) {
    const auto& d = std::get<render::binding::Data>(g.bindings.back().resource);
    std::uint32_t w = 0;
    std::memcpy(&w, g.data.data() + d.start + byte, 4);
    return w;
  }
};

// Keeps the gathering order, so a comparison pins the sequence as well as the set of numbers.
std::vector<std::uint32_t> binding_numbers(const render::UnpreparedBindGroup& g) {
  std::vector<std::uint32_t> out;
  for (const auto& b : g.bindings) out.push_back(b.binding);
  return out;
}

TEST_F(StandardMaterialBindGroupTest, a_material_without_textures_binds_the_fallback_at_every_pair) {
  render::UnpreparedBindGroup g;
  g.data.assign(12, std::byte{0x77});  // another material's bytes stay untouched
  ASSERT_TRUE(standard_material_bind_group_resources(StandardMaterial{}, device, inputs(), g).has_value());
  // Odd numbers are textures and even ones samplers, with the sampler first in each pair. The
  // sequence is the exact reverse of the non-bindless layout entries, which is why 8, 7 comes
  // before 10, 9 and the record at 0 comes last.
  EXPECT_EQ(binding_numbers(g), (std::vector<std::uint32_t>{12, 11, 8, 7, 10, 9, 6, 5, 4, 3, 2, 1, 0}));
  // Stops before the last binding, which holds the record: it is neither a view nor a sampler, so
  // the std::get below would throw on it.
  for (std::size_t i = 0; i + 1 < g.bindings.size(); ++i) {
    const auto& r = g.bindings[i].resource;
    if (const auto* v = std::get_if<render::binding::TextureViewResource>(&r)) {
      EXPECT_EQ(v->view.id, fallback.d2.texture_view.id) << i;
      EXPECT_EQ(v->dimension, gpu_core::TextureViewDimension::D2);
    } else {
      const auto& s = std::get<render::binding::SamplerResource>(r);
      EXPECT_EQ(s.sampler.id, fallback.d2.sampler.id) << i;
      EXPECT_EQ(s.type, render::SamplerBindingType::Filtering);
    }
  }
  // The range is half-open and begins where the vector ended before the call: 12 bytes were there,
  // so the record covers 12 up to 204. Byte 11 keeping its 0x77 shows that the record was
  // appended, not written over earlier data.
  const auto& d = std::get<render::binding::Data>(g.bindings.back().resource);
  EXPECT_EQ(d.start, 12u);
  EXPECT_EQ(d.end, 12u + 192u);
  EXPECT_EQ(g.data.size(), 12u + 192u);
  EXPECT_EQ(g.data[11], std::byte{0x77});
  EXPECT_EQ(word(g, 160), 0x100u);         // fog only: no texture bit
  EXPECT_EQ(word(g, 164), 0x3F000000u);    // alpha cutoff 0.5
}

TEST_F(StandardMaterialBindGroupTest, prepared_formats_decide_flags_and_errors) {
  struct Case {
    const char* what;
    // A pointer to member lets one loop body fill whichever texture slot the row names.
    std::optional<ImageHandle> StandardMaterial::*field;
    std::optional<fw::TextureFormat> format;  // none: not prepared yet
    bool flip_normal_map_y;
    std::optional<BindGroupPreparationError> error;
    std::uint32_t flags;  // on success
  };
  using F = fw::TextureFormat;
  // Shared by the sampler-type errors in the table. The number in each of those errors is the
  // sampler's binding, not the texture's: 2 for base colour, 4 for emissive, 8 for occlusion.
  const std::string expected = "[Float { filterable: true }]";
  // Flags combine the material's fields with the prepared format. The flipped RG normal map gives
  // 0x1C0: 0x100 for fog, 0x40 because the format has two components, 0x80 for the flip. The RGBA
  // map lacks 0x40, and having a normal map sets no bit of its own.
  const Case cases[] = {
      {"RG normal map flipped", &StandardMaterial::normal_map_texture, F::Rg8Unorm, true, {}, 0x100 | 0x40 | 0x80},
      {"RGBA normal map flipped", &StandardMaterial::normal_map_texture, F::Rgba8Unorm, true, {}, 0x100 | 0x80},
      {"RG normal map unflipped", &StandardMaterial::normal_map_texture, F::Rg8Unorm, false, {}, 0x100 | 0x40},
      {"RG16 float metallic-roughness", &StandardMaterial::metallic_roughness_texture, F::Rg16Float, false, {},
       0x100 | 0x4 | 0x100000},
      {"sRGB base colour", &StandardMaterial::base_color_texture, F::Rgba8UnormSrgb, false, {}, 0x100 | 0x1},
      {"depth map", &StandardMaterial::depth_map, F::R8Unorm, false, {}, 0x100 | 0x200},
      {"integer base colour", &StandardMaterial::base_color_texture, F::Rgba8Uint, false,
       BindGroupPreparationError::invalid_sampler_type(2, "Uint", expected), 0},
      {"depth-format base colour", &StandardMaterial::base_color_texture, F::Depth32Float, false,
       BindGroupPreparationError::invalid_sampler_type(2, "Depth", expected), 0},
      {"combined depth-stencil occlusion", &StandardMaterial::occlusion_texture, F::Depth24PlusStencil8, false,
       BindGroupPreparationError::invalid_sampler_type(8, "None", expected), 0},
      {"signed emissive", &StandardMaterial::emissive_texture, F::Rgba8Sint, false,
       BindGroupPreparationError::invalid_sampler_type(4, "Sint", expected), 0},
      {"occlusion still loading", &StandardMaterial::occlusion_texture, std::nullopt, false,
       BindGroupPreparationError::retry_next_update(), 0},
      {"normal map still loading", &StandardMaterial::normal_map_texture, std::nullopt, true,
       BindGroupPreparationError::retry_next_update(), 0},
  };
  std::uint64_t n = 0;
  for (const Case& c : cases) {
    StandardMaterial m;
    m.flip_normal_map_y = c.flip_normal_map_y;
    // n grows in both branches, so no two rows share a handle. A row without a format gets a
    // number above 1000 that is never added; the eleventh row asks for 1011 and must be told to
    // retry.
    m.*c.field = c.format ? add(++n, *c.format) : image_handle(1000 + ++n);
    render::UnpreparedBindGroup g;
    const auto r = standard_material_bind_group_resources(m, device, inputs(), g);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), *c.error) << c.what << ": " << r.error().to_string();
      // No record after a failure; the pairs before the failing one stay.
      for (const auto& b : g.bindings) EXPECT_NE(b.binding, 0u) << c.what;
      // The record's bytes are appended after the textures have resolved, so a failed gathering
      // leaves the data vector as it was, here empty.
      EXPECT_TRUE(g.data.empty()) << c.what;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().to_string();
    EXPECT_EQ(word(g, 160), c.flags) << c.what;
    // The texture's own view and sampler at its pair.
    const render::GpuImage& image = *images.get((m.*c.field)->id());
    bool view_found = false;
    for (const auto& b : g.bindings) {
      const auto* v = std::get_if<render::binding::TextureViewResource>(&b.resource);
      if (v && v->view.id == image.texture_view.id) view_found = true;
    }
    EXPECT_TRUE(view_found) << c.what;
  }
}

TEST_F(StandardMaterialBindGroupTest, the_direct_bind_group_matches_the_non_bindless_layout) {
  render::PipelineCache cache(device, true);
  const render::BindGroupLayoutDescriptor layout{"standard_material_layout", standard_material_non_bindless_entries()};
  StandardMaterial m;
  m.base_color_texture = add(1, fw::TextureFormat::Rgba8UnormSrgb);
  m.alpha_mode = AlphaMode::mask(0.3f);
  // The scope has to be open before the group is created and popped afterwards, otherwise a
  // validation error would not land in it.
  auto scope = device.device.push_error_scope(gpu_api::ErrorScopeFilter::Validation);
  auto made = standard_material_as_bind_group(m, layout, device, cache, inputs());
  ASSERT_TRUE(made.has_value()) << made.error().to_string();
  EXPECT_FALSE(std::move(scope).pop().poll().has_value());  // the core accepted every entry against the layout
  EXPECT_EQ(made->bindings.size(), 13u);
  // On this path the binding owns the record's bytes, whereas the gathering above refers to a
  // range in a shared vector.
  const auto& record = std::get<render::binding::Data>(made->bindings.back().resource).bytes;
  ASSERT_EQ(record.size(), 192u);
  std::uint32_t flags = 0;
  std::memcpy(&flags, record.data() + 160, 4);
  // Fog, the base colour texture and alpha mode 1 (mask) in the top three bits, together
  // 0x20000101.
  EXPECT_EQ(flags, 0x100u | 0x1u | (1u << 29));
  gpu.flush();
  // Compares the GPU buffer's content with the bytes kept in the binding, so the upload is checked
  // and not just the CPU copy.
  EXPECT_EQ(gpu.core().debug_read_buffer(made->record.object.id()), record);
  const auto lines = gpu.log_lines({"device_create_bind_group "});
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("'StandardMaterial'"), std::string::npos) << lines.back();

  // A texture still loading: the gathering's error, nothing created.
  StandardMaterial loading;
  // The depth map's pair, 11 and 12, is the first one gathered, so this fails at the very first
  // texture.
  loading.depth_map = image_handle(77);
  // Counted before the call because the log already holds the group created above; an equal count
  // afterwards shows that nothing was added.
  const auto before = gpu.log_lines({"device_create_bind_group "}).size();
  auto failed = standard_material_as_bind_group(loading, layout, device, cache, inputs());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), BindGroupPreparationError::retry_next_update());
  EXPECT_EQ(gpu.log_lines({"device_create_bind_group "}).size(), before);
}

}  // namespace
}  // namespace kelvo::lit_renderer
