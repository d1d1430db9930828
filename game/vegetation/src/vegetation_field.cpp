/*
 * Prepares the vegetation resource at startup and schedules the streaming system that uses it on
 * each update. The setup system passes the embedded plant table and leaf atlas to
 * make_vegetation_field, which decodes the instances, registers one atlas image with two
 * materials, and builds the plain and dense meshes in advance. The finished field is then inserted
 * as a resource, while the plugin fixes where streaming runs relative to other systems.
 */
#include "kelvo/game/vegetation/vegetation_field.hpp"

#include "fw/app/main_schedule.hpp"
#include "fw/core/fatal.hpp"
#include "kelvo/game/render_assets/baked_texture_pack.hpp"
#include "kelvo/game/vegetation/chunk_streaming.hpp"
#include "kelvo/game/vegetation/vegetation_items.hpp"

namespace kelvo::game::vegetation {

std::vector<PlainLods> build_plain_meshes() {
  // Flat layout: species times VARIANTS plus variant. With six variants, species 2 variant 3 sits
  // at index 15. Code that looks up a mesh must use the same formula.
  std::vector<PlainLods> out(SPECIES_COUNT * VARIANTS);
  for (std::uint32_t c = 0; c < SPECIES_COUNT; ++c) {
    const std::array<std::uint32_t, VARIANTS> seeds = plant_variant_seeds(c);
    for (std::uint32_t i = 0; i < VARIANTS; ++i)
      for (std::uint32_t lod = 0; lod < LODS; ++lod)
        out[c * VARIANTS + i][lod] = build_plant_mesh(SPECIES[c], c, seeds[i], lod, false);
  }
  return out;
}

std::vector<DenseLods> build_dense_meshes() {
  std::vector<DenseLods> out(SPECIES_COUNT * VARIANTS);
  for (std::uint32_t c = 0; c < SPECIES_COUNT; ++c) {
    // Takes the same seeds as the plain meshes, so a variant index means the same seed in both
    // sets when a chunk switches between them. Only the first DENSE_LODS levels exist here.
    const std::array<std::uint32_t, VARIANTS> seeds = plant_variant_seeds(c);
    for (std::uint32_t i = 0; i < VARIANTS; ++i)
      for (std::uint32_t lod = 0; lod < DENSE_LODS; ++lod)
        out[c * VARIANTS + i][lod] = build_plant_mesh(SPECIES[c], c, seeds[i], lod, true);
  }
  return out;
}

// Bark is drawn opaque with back faces culled, unlike the leaves, though both sample the same
// atlas.
lit_renderer::StandardMaterial bark_material(const fw::Handle<fw::Image>& atlas) {
  lit_renderer::StandardMaterial m;
  m.base_color = fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, 1.0f);
  m.base_color_texture = atlas;
  m.alpha_mode = lit_renderer::AlphaMode::opaque();
  m.perceptual_roughness = 0.91f;
  m.metallic = 0.0f;
  m.reflectance = 0.27f;
  m.diffuse_transmission = 0.0f;
  m.double_sided = false;
  m.cull_mode = lit_renderer::Face::Back;
  m.opaque_render_method = lit_renderer::OpaqueRendererMethod::Auto;
  return m;
}

lit_renderer::StandardMaterial leaf_material(const fw::Handle<fw::Image>& atlas) {
  lit_renderer::StandardMaterial m;
  m.base_color = fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, 1.0f);
  m.base_color_texture = atlas;
  // Alpha is a cutout test at 0.35 rather than blending, so leaf texels are either drawn or
  // dropped and need no depth sorting.
  m.alpha_mode = lit_renderer::AlphaMode::mask(0.35f);
  m.perceptual_roughness = 0.84f;
  m.metallic = 0.0f;
  m.reflectance = 0.23f;
  m.diffuse_transmission = 0.1f;
  m.double_sided = true;
  // No culling, to go with double_sided: a leaf has to show from both sides.
  m.cull_mode = std::nullopt;
  m.opaque_render_method = lit_renderer::OpaqueRendererMethod::Forward;
  return m;
}

VegetationField make_vegetation_field(std::span<const std::uint8_t> table, std::span<const std::uint8_t> atlas,
                                      fw::Assets<fw::Image>& images,
                                      fw::Assets<lit_renderer::StandardMaterial>& materials) {
  VegetationField field;
  field.instances = decode_plant_table(table);
  std::optional<fw::Image> image = render_assets::raw_rgba_image(atlas);
  // An atlas that cannot be decoded ends the program here, before any image or material has been
  // added.
  if (!image) fw::fatal("Invalid Kelvo vegetation atlas");
  // The image is moved into the asset store, so from here on it is reached through this handle,
  // which both materials share.
  const fw::Handle<fw::Image> atlas_handle = images.add(std::move(*image));
  field.bark_material = materials.add(bark_material(atlas_handle));
  field.leaf_material = materials.add(leaf_material(atlas_handle));
  field.plant_meshes = build_plain_meshes();
  field.dense_plant_meshes = build_dense_meshes();
  return field;
}

// The insertion goes through the command queue, so the field becomes available once the queued
// commands are applied, not at this call.
void setup_vegetation(fw::Commands commands, fw::ResMut<fw::Assets<fw::Image>> images,
                      fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials) {
  commands.insert_resource(
      make_vegetation_field(plant_table_bytes(), leaf_atlas_bytes(), images.write(), materials.write()));
}

void VegetationPlugin::build(fw::App& app) {
  app.add_systems(fw::Startup{}, fw::system("kelvo::vegetation::setup_vegetation", &setup_vegetation));
  // Streaming runs after the graphics, district and camera systems, so it sees what they wrote in
  // the same update. The labels are matched by text; renaming one of those systems means changing
  // its label here too.
  app.add_systems(fw::Update{},
                  fw::SystemConfigs(fw::system("kelvo::vegetation::stream_vegetation_chunks", &stream_vegetation_chunks))
                                    .after(fw::Label::intern("system kelvo::render_scene::apply_scene_graphics"))
                                    .after(fw::Label::intern("system kelvo::districts::stream_districts"))
                                    .after(fw::Label::intern("system kelvo::vehicle::drive_and_camera")));
}

}  // namespace kelvo::game::vegetation
