/*
 * Runs the resolution of compositing spaces over small groups of cameras on one window target, and
 * checks the space each camera ends with, the warnings returned and how often a warning is logged.
 * resolve builds a fresh world for each table row, runs the resolution once as a system, then
 * reads the component back from each camera.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "fw/ecs/world.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/render/view/view_composition.hpp"

namespace kelvo::render {
namespace {

using Space = fw::CompositingSpace;
using Kind = CompositingWarning::Kind;
using fw::TextureFormat;

// The defaults describe a 2D view on a float texture that draws over the cameras before it.
struct Cam {
  std::optional<Space> request;
  bool camera2d = true;
  bool clears = false;  // a later camera that clears is not part of the stack
  TextureFormat format = TextureFormat::Rgba16Float;
};

struct Resolved {
  std::vector<std::optional<Space>> spaces;
  std::vector<Kind> warnings;
};

using ViewQuery = fw::Query<std::tuple<fw::Entity, const ExtractedCamera&, const ExtractedView&,
                                       fw::Option<const fw::CameraMainTextureUsages&>, fw::Option<const Msaa&>,
                                       fw::Has<fw::Camera2d>, fw::Mut<ResolvedCompositingSpace>>>;

// Cameras on one window target, in drawing order.
Resolved resolve(const std::vector<Cam>& cams) {
  fw::World world;
  std::vector<fw::Entity> views;
  for (std::size_t i = 0; i < cams.size(); ++i) {
    ExtractedCamera c;
    c.target = fw::NormalizedRenderTarget::window(fw::Entity::from_raw(7, 1));
    c.index_on_target = i;
    // The first camera on the target clears whatever its clears field says; later ones join its
    // stack unless they clear.
    c.clear_color.kind = i == 0 || cams[i].clears ? fw::ClearColorConfig::Kind::Default : fw::ClearColorConfig::Kind::None;
    ExtractedView v;
    v.main_texture_format = cams[i].format;
    // The request goes into the same component that the resolution overwrites with its result.
    auto e = world.spawn(std::move(c), std::move(v), ResolvedCompositingSpace::of(cams[i].request), Msaa::Off);
    if (cams[i].camera2d) e.insert(fw::Camera2d{});
    views.push_back(e.id());
  }
  Resolved out;
  fw::run_system_once(world, fw::system("resolve", [&](ViewQuery q) {
                        for (const CompositingWarning& w : resolve_compositing_spaces_of(q)) out.warnings.push_back(w.kind);
                      }));
  // Read through the stored entities, so the results follow the order of cams whatever order the
  // query used.
  for (fw::Entity e : views) out.spaces.push_back(world.get<ResolvedCompositingSpace>(e)->space());
  return out;
}

TEST(ViewComposition, each_stack_resolves_to_the_space_all_its_cameras_can_honour) {
  const std::nullopt_t none = std::nullopt;
  struct Row {
    const char* name;
    std::vector<Cam> cams;
    std::vector<std::optional<Space>> want;
    std::vector<Kind> warnings;
  };
  // Each row lists the cameras, the space expected for each and the warnings in order. In a stack,
  // Linear gives way to sRGB without a warning, but sRGB and Oklab conflict and both cameras get
  // none. A later camera that clears is resolved apart from the first, yet differing requests on
  // the shared target still give MixedTarget.
  const Row rows[] = {
      {"no requests", {{none}, {Space::Linear}}, {none, none}, {}},
      {"2D sRGB", {{Space::Srgb}}, {Space::Srgb}, {}},
      {"3D sRGB", {{Space::Srgb, false}}, {none}, {Kind::NotCamera2d}},
      {"2D Oklab on a float texture", {{Space::Oklab}}, {Space::Oklab}, {}},
      {"2D Oklab on an 8-bit texture", {{Space::Oklab, true, false, TextureFormat::Rgba8Unorm}}, {none},
       {Kind::OklabFormat}},
      {"stack: sRGB then Linear", {{Space::Srgb}, {Space::Linear}}, {Space::Srgb, Space::Srgb}, {}},
      {"stack: sRGB and Oklab", {{Space::Srgb}, {Space::Oklab}}, {none, none}, {Kind::ConflictingStack}},
      {"stack: sRGB and Oklab with a 3D view", {{Space::Srgb}, {Space::Oklab, false}}, {none, none},
       {Kind::ConflictingStack, Kind::NotCamera2d}},
      {"shared target, second clears, requests differ", {{Space::Srgb}, {none, true, true}}, {Space::Srgb, none},
       {Kind::MixedTarget}},
      {"shared target, both clear with sRGB", {{Space::Srgb}, {Space::Srgb, true, true}}, {Space::Srgb, Space::Srgb},
       {}},
  };
  for (const Row& row : rows) {
    const Resolved r = resolve(row.cams);
    EXPECT_EQ(r.spaces, row.want) << row.name;
    EXPECT_EQ(r.warnings, row.warnings) << row.name;
  }
}

TEST(ViewComposition, each_kind_of_warning_is_logged_once_per_run) {
  // Created before the first run, so that the message of that run is captured.
  fw::testing::LogCapture log;
  fw::World world;
  ExtractedCamera c;
  c.target = fw::NormalizedRenderTarget::window(fw::Entity::from_raw(7, 1));
  // There is no Camera2d on this entity, so its sRGB request is refused in each of the three runs.
  const fw::Entity view = world.spawn(c, ExtractedView{}, ResolvedCompositingSpace::of(Space::Srgb), Msaa::Off).id();
  // Without the request being written again, the second run would find the none left by the first
  // and have nothing to warn about. Each pass also makes a new system, so the memory of having
  // warned must outlive a single one.
  for (int i = 0; i < 3; ++i) {
    // Extraction writes the request again every frame.
    world.get_mut<ResolvedCompositingSpace>(view)->write() = ResolvedCompositingSpace::of(Space::Srgb);
    fw::run_system_once(world, fw::system("resolve", &resolve_compositing_spaces));
  }
  EXPECT_EQ(log.count("are not Camera2d views"), 1u);
}

}  // namespace
}  // namespace kelvo::render
