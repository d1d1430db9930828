// The brow repaint of a 2048-texel body against its floor: a plain copy of
// the same pixels plus the same loop over the built-in table's records. The
// system's frame adds the material and image bookkeeping and the release of
// the previous tinted image; the goal is at most 1.2 times the floor.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/game/characters/eyebrows.hpp"

namespace kelvo::game::characters {
namespace {

namespace sc = digitaltwin::scan_character;
using lit_renderer::MeshMaterial3d;
using lit_renderer::StandardMaterial;

constexpr std::uint32_t BODY_SIZE = 2048;
constexpr Rgb8 COLOUR_A{40, 30, 20};
constexpr Rgb8 COLOUR_B{90, 60, 30};

std::vector<std::uint8_t> body_pixels() {
  std::vector<std::uint8_t> pixels(std::size_t{BODY_SIZE} * BODY_SIZE * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  return pixels;
}

// The stores' queued events are dropped each frame, as the asset plugin's
// flush does, so a long run does not grow them.
template <class A>
void drop_queued_events(fw::ResMut<fw::Assets<A>> assets) {
  assets.bypass_change_detection().queued_events().clear();
}

void BM_apply_brows_2048(benchmark::State& state) {
  fw::App app;
  app.init_resource<fw::Assets<StandardMaterial>>();
  app.init_resource<fw::Assets<fw::Image>>();
  app.init_resource<Wardrobe>();
  app.add_systems(fw::Update{}, fw::system("brows", &eyebrows::apply_brows));
  app.add_systems(fw::PostUpdate{},
                  fw::chain(fw::system("track images", &fw::track_assets<fw::Image>),
                            fw::system("drop image events", &drop_queued_events<fw::Image>),
                            fw::system("drop material events", &drop_queued_events<StandardMaterial>)));
  const fw::Handle<fw::Image> scan = app.world().resource_mut<fw::Assets<fw::Image>>().write().add(
      fw::Image::create({BODY_SIZE, BODY_SIZE, 1}, fw::TextureDimension::D2, body_pixels(),
                        fw::TextureFormat::Rgba8UnormSrgb, fw::RenderAssetUsages::all()));
  StandardMaterial m;
  m.base_color_texture = scan;
  const fw::Handle<StandardMaterial> material = app.world().resource_mut<fw::Assets<StandardMaterial>>().write().add(m);
  const fw::Entity avatar = app.world().spawn(Character{}, sc::ScanCharacter{.sex = BodySex::Male}).id();
  app.world().spawn(fw::Name("Scan body"), MeshMaterial3d<StandardMaterial>{material}, fw::ChildOf{avatar});
  bool flip = false;
  for (auto _ : state) {
    // A new colour every frame: every frame repaints.
    Wardrobe& w = app.world().resource_mut<Wardrobe>().write();
    w.brows[0] = Brows{std::nullopt, flip ? COLOUR_A : COLOUR_B};
    w.brows[0]->select_style("full");
    flip = !flip;
    app.update();
  }
  if (app.world().resource<fw::Assets<fw::Image>>().len() != 2) state.SkipWithError("the body was not repainted");
}
BENCHMARK(BM_apply_brows_2048)->Unit(benchmark::kMillisecond);

// The floor: the pixels copied once and the same records mixed in, written
// out by hand.
void BM_reference_copy_and_record_loop_2048(benchmark::State& state) {
  const std::vector<std::uint8_t> pixels = body_pixels();
  const std::size_t styles = eyebrow_styles().size();
  const std::size_t stride = BROW_RECORD_HEAD + styles;
  const std::span<const std::uint8_t> records = *brow_table(builtin_brow_blob(BodySex::Male), BODY_SIZE, styles);
  const std::size_t style = *eyebrow_index("full");
  bool flip = false;
  for (auto _ : state) {
    const Rgb8 colour = flip ? COLOUR_A : COLOUR_B;
    flip = !flip;
    std::vector<std::uint8_t> copy = pixels;
    for (std::size_t at = 0; at + stride <= records.size(); at += stride) {
      const std::size_t texel = std::size_t{records[at]} | std::size_t{records[at + 1]} << 8 |
                                std::size_t{records[at + 2]} << 16 | std::size_t{records[at + 3]} << 24;
      if (texel >= copy.size() / 4) break;
      const std::uint32_t a = records[at + BROW_RECORD_HEAD + style];
      for (std::size_t c = 0; c < 3; ++c)
        copy[texel * 4 + c] =
            static_cast<std::uint8_t>((std::uint32_t{records[at + 4 + c]} * (255 - a) + colour[c] * a + 127) / 255);
    }
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_reference_copy_and_record_loop_2048)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::game::characters
