/*
 * Paints a chosen brow style and colour into a copy of the avatar's skin texture and puts that
 * copy on the body material. Embedded tables list the affected texels for each body sex and
 * texture width; brow_table picks one and paint_brows_in_place blends it. apply_brow_materials
 * keeps the untouched scan texture and the last applied choice in its local memory, so painting
 * starts from the scan and happens only on a change.
 */
#include "kelvo/game/characters/eyebrows.hpp"

#include "fw/core/fatal.hpp"

// The blobs brow_table_gen wrote, embedded by brow_tables.S.
extern "C" {
// Only the addresses of these symbols matter: the blob's size is end minus begin.
extern const std::uint8_t kelvo_brows_male_begin[];
extern const std::uint8_t kelvo_brows_male_end[];
extern const std::uint8_t kelvo_brows_female_begin[];
extern const std::uint8_t kelvo_brows_female_end[];
}

namespace kelvo::game::characters {
namespace {

// Little-endian whatever the host: bytes 1, 2, 0, 0 give 513. The caller must make sure four bytes
// are left.
std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

bool same_brows(const Brows& a, const Brows& b) { return a.style == b.style && a.color == b.color; }

}  // namespace

std::span<const std::uint8_t> builtin_brow_blob(BodySex sex) {
  if (sex == BodySex::Female)
    return {kelvo_brows_female_begin, static_cast<std::size_t>(kelvo_brows_female_end - kelvo_brows_female_begin)};
  return {kelvo_brows_male_begin, static_cast<std::size_t>(kelvo_brows_male_end - kelvo_brows_male_begin)};
}

// The blob is a run of tables, each behind a four-byte length, in the order of widths 512, 1024,
// 2048. For 1024 the walk skips the first table and returns the second; other widths have none.
std::optional<std::span<const std::uint8_t>> brow_table(std::span<const std::uint8_t> blob, std::uint32_t width,
                                                        std::size_t styles) {
  std::size_t which = 0;
  switch (width) {
    case 512: which = 0; break;
    case 1024: which = 1; break;
    case 2048: which = 2; break;
    default: return std::nullopt;
  }
  std::size_t at = 0;
  for (std::size_t t = 0;; ++t) {
    if (at > blob.size() || blob.size() - at < 4) return std::nullopt;
    const std::uint32_t length = read_u32(blob, at);
    at += 4;
    // A length that overruns the blob or does not hold whole records fails the lookup, for skipped
    // tables too. A wrong style count would shift the record size and is mostly caught here.
    if (blob.size() - at < length || length % (BROW_RECORD_HEAD + styles) != 0) return std::nullopt;
    if (t == which) return blob.subspan(at, length);
    at += length;
  }
}

bool paint_brows_in_place(std::span<std::uint8_t> rgba, std::span<const std::uint8_t> records, std::size_t styles,
                          std::size_t style, Rgb8 colour) {
  const std::size_t stride = BROW_RECORD_HEAD + styles;
  if (style >= styles) return false;
  const std::size_t texels = rgba.size() / 4;
  for (std::size_t at = 0; at + stride <= records.size(); at += stride) {
    const std::size_t texel = read_u32(records, at);
    // Records before this one are already painted, so after a false result the buffer must be
    // thrown away, as both callers do.
    if (texel >= texels) return false;
    const std::uint32_t a = records[at + BROW_RECORD_HEAD + style];
    for (std::size_t c = 0; c < 3; ++c) {
      const std::uint32_t skin = records[at + 4 + c];
      // Blends from the skin colour stored in the record, not from the pixel, and rounds to
      // nearest: skin 200, colour 50 and a = 128 give 31927 / 255 = 125. Alpha is not touched.
      rgba[texel * 4 + c] = static_cast<std::uint8_t>((skin * (255 - a) + colour[c] * a + 127) / 255);
    }
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> paint_brows(const std::vector<std::uint8_t>& rgba,
                                                     std::span<const std::uint8_t> records, std::size_t styles,
                                                     std::size_t style, Rgb8 colour) {
  std::vector<std::uint8_t> out = rgba;
  if (!paint_brows_in_place(out, records, styles, style, colour)) return std::nullopt;
  return out;
}

void apply_brow_materials(
    fw::Option<fw::Res<Wardrobe>> wardrobe_res,
    fw::Query<std::tuple<const Character&, const fw::Children&, const digitaltwin::scan_character::ScanCharacter&>>
        characters,
    fw::Query<std::tuple<const fw::Name&, const lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>&>> meshes,
    fw::Option<fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>>> materials_res,
    fw::Option<fw::ResMut<fw::Assets<fw::Image>>> images_res,
    fw::Local<BrowsMemory> memory) {
  BrowsMemory& m = *memory;
  if (!wardrobe_res || !materials_res || !images_res) return;
  const Wardrobe& w = **wardrobe_res;
  auto& materials = *materials_res;
  auto& images = *images_res;
  for (auto [character, children, scan] : characters) {
    if (character.kind != CharacterKind::Avatar) continue;
    std::optional<fw::AssetId<lit_renderer::StandardMaterial>> body;
    for (const fw::Entity child : children) {
      auto mesh = meshes.get(child);
      if (!mesh || std::get<0>(*mesh).as_str() != "Scan body") continue;
      body = std::get<1>(*mesh).id();
      break;
    }
    if (!body) return;
    // The scan texture must be saved before any tint goes on, otherwise a painted image would
    // become the base for the next style. A new body material starts over.
    if (m.material != body || !m.scan_texture) {
      const lit_renderer::StandardMaterial* material = materials->get(*body);
      if (!material) return;
      m.material = body;
      m.scan_texture = material->base_color_texture;
      m.applied.reset();
    }
    const std::size_t preset = w.active;
    if (preset >= PRESET_COUNT) fw::fatal("wardrobe: preset " + std::to_string(preset) + " outside the table");
    const Brows wanted = w.brows[preset].value_or(
        Brows{std::nullopt, CHARACTER_PRESETS[preset].hair_color});
    if (m.applied && same_brows(*m.applied, wanted)) return;
    if (!m.scan_texture) return;
    // No style means the scan's own brows, so the saved texture goes back on and nothing is
    // painted.
    if (!wanted.style) {
      if (auto* material = materials.write().get_mut(*body)) material->base_color_texture = *m.scan_texture;
      m.applied = wanted;
      return;
    }
    // Returning without setting applied makes the next run try again, for instance once the image
    // has loaded.
    const fw::Image* scan_image = images->get(m.scan_texture->id());
    if (!scan_image || !scan_image->data) return;
    const fw::TextureFormat format = scan_image->texture_descriptor.format;
    if (format != fw::TextureFormat::Rgba8Unorm && format != fw::TextureFormat::Rgba8UnormSrgb) return;
    // The tables are chosen by width alone, so only square textures fit them.
    if (scan_image->width() != scan_image->height()) return;
    const std::size_t styles = eyebrow_styles().size();
    const auto records = brow_table(builtin_brow_blob(scan.sex), scan_image->width(), styles);
    if (!records) return;
    // One copy of the scan image, painted in place: copying the pixels into a
    // painted vector and then the image around it moved 2 x 16 MiB for a
    // 2048-texel body.
    fw::Image copy = *scan_image;
    if (!paint_brows_in_place(*copy.data, *records, styles, *wanted.style, wanted.color)) return;
    fw::Handle<fw::Image> tinted = images.write().add(std::move(copy));
    if (auto* material = materials.write().get_mut(*body)) material->base_color_texture = tinted;
    // Recorded only after the painted texture has been added; a failed attempt is not taken for
    // done.
    m.applied = wanted;
    ++m.images_built;
    return;
  }
}

}  // namespace kelvo::game::characters
