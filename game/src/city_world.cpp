/*
 * Registers the city mesh and overview assets with their loaders, hands out the world build as a
 * system with its ordering, and prints what the city, vegetation and light hold to standard
 * output. The reports only read the world: a resource that may be absent is fetched as a pointer
 * and gets a text of its own, while the asset stores and the asset server are taken without a
 * check. The city report needs CityGround; with it, the streaming and district lines come first,
 * then a line that joins ground and overview.
 */
#include "city_world.hpp"

#include <cstdio>
#include <string>

#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/game/grass/grass.hpp"
#include "kelvo/game/map_overview/overview_geometry.hpp"
#include "kelvo/game/map_overview/overview_map.hpp"
#include "kelvo/game/vegetation/vegetation_status.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/game/world/indirect_light.hpp"
#include "kelvo/game/world/part_entities.hpp"
#include "kelvo/game/world/world_build.hpp"

namespace kelvo::game {
namespace {

// Callers come here once the asset was not found in its store, so every state other than failed
// reads as not loaded yet. A failure without an error object prints a question mark.
std::string load_state_text(const fw::AssetServer& server, const fw::UntypedAssetId& id) {
  const fw::LoadState state = server.get_load_state(id);
  if (state.is_failed()) return "failed (" + (state.error ? state.error->message : std::string("?")) + ")";
  return "not loaded yet";
}

// Each cell brings its own leading space, so an empty list leaves nothing after the colon in the
// callers' formats. With a limit of 8, nine cells print as eight and an ellipsis.
std::string cell_list(const std::vector<world::WorldCellId>& cells, std::size_t most) {
  std::string out;
  for (std::size_t i = 0; i < cells.size() && i < most; ++i)
    out += " (" + std::to_string(cells[i].x) + "," + std::to_string(cells[i].z) + ")";
  if (cells.size() > most) out += " ...";
  return out;
}

// What the ground streaming holds at the end of the run: the plan, the
// loads in flight, the placed cells (and how many the renderer
// acknowledged) and the placed detail cells.
void print_streaming_summary(const world::CityGround& g) {
  std::vector<world::WorldCellId> loading, placed;
  std::size_t uploaded = 0;
  // The maps are keyed by cell, and cell_list wants a vector, so the keys are copied out first.
  for (const auto& [cell, handle] : g.ground_loading) loading.push_back(cell);
  for (const auto& [cell, record] : g.ground_cells) {
    placed.push_back(cell);
    uploaded += record.uploaded;
  }
  // The ground state is tested from the most telling down: a failure hides the rest, acknowledged
  // wins over placed, and loading is what remains. The strings behind c_str() are temporaries that
  // live until the printf statement ends, so they must stay inside the call.
  std::printf("kelvo_game: city streaming: planned %zu:%s; loading %zu:%s; placed %zu (%zu acknowledged):%s; "
              "detail cells %zu%s; base ground %s; start point %s\n",
              g.planned_cells.size(), cell_list(g.planned_cells, 8).c_str(), loading.size(),
              cell_list(loading, 8).c_str(), placed.size(), uploaded, cell_list(placed, 8).c_str(),
              g.detail_cells.size(), g.detail_cell_load ? " (one loading)" : "",
              g.ground_failed ? "failed" : g.ground_uploaded ? "acknowledged" : g.ground_root ? "placed" : "loading",
              g.spawn_ready ? "ready" : "waiting");
}

// What the district streaming holds at the end of the run.
void print_district_summary(const world::CityGround& g) {
  std::vector<world::WorldCellId> loading;
  for (const auto& [key, handle] : g.district_loading) loading.push_back(key);
  std::size_t uploaded = 0, colliders = 0, rays = 0;
  // The three counts are independent and may overlap: one district can be acknowledged, have
  // collision shapes and be ray-ready, and is then counted in all three.
  for (const auto& [key, cell] : g.districts) {
    uploaded += cell.uploaded;
    colliders += cell.colliders.has_value();
    rays += cell.rays_ready;
  }
  std::printf("kelvo_game: district streaming: planned %zu:%s; loading %zu:%s; placed %zu (%zu acknowledged, "
              "%zu with collision shapes, %zu ray-ready); detail districts %zu%s\n",
              g.district_plan.size(), cell_list(g.district_plan, 8).c_str(), loading.size(),
              cell_list(loading, 8).c_str(), g.districts.size(), uploaded, colliders, rays,
              g.detail_districts.size(), g.detail_district_load ? " (one loading)" : "");
}

}  // namespace

// Sets up the CityMesh store that print_city_summary reads when the ground mesh handle is still
// held.
void register_city_mesh(fw::App& app) {
  fw::init_asset<world::CityMesh>(app);
  fw::register_asset_loader(app, world::CityMeshLoader{});
}

// Sets up the geometry store in which overview_summary looks for a loaded overview.
void register_overview(fw::App& app) {
  fw::init_asset<map_overview::OverviewGeometry>(app);
  fw::register_asset_loader(app, map_overview::OverviewLoader{});
}

// The labels are matched by their text, which the compiler cannot check against the other systems,
// so renaming one of those systems means changing the string here as well.
fw::SystemConfigs build_world_system() {
  // After the scenery's start-up systems and the city views: the build
  // copies the river material handle and the city views they insert.
  return fw::SystemConfigs(fw::system("kelvo::world::build_world", &world::build_world))
      .after(fw::Label::intern("system kelvo::rivers::create_river_material"))
      .after(fw::Label::intern("system kelvo_game::vehicle_reflections::setup_city_views"));
}

// The tests run from the latest stage back to the earliest. The size resource settles it with
// counts; without it, a missing geometry handle also means placed, and only a handle still held
// leads to a look at the store and then at the load state.
std::string overview_summary(fw::App& app) {
  fw::World& w = app.world();
  const auto* assets = w.get_resource<map_overview::OverviewAssets>();
  if (!assets) return "not requested";
  // Counted when placed: the renderer has taken the mesh's data by now.
  if (const auto* size = w.get_resource<map_overview::OverviewSize>())
    return "placed (" + std::to_string(size->vertices) + " vertices, " + std::to_string(size->triangles) +
           " triangles)";
  if (!assets->geometry) return "placed";
  // The store is asked before the server, so the load state is reported only for geometry that has
  // not arrived.
  return w.resource<fw::Assets<map_overview::OverviewGeometry>>().contains(assets->geometry->id())
             ? "loaded, not placed yet"
             : load_state_text(w.resource<fw::AssetServer>(), assets->geometry->untyped_id());
}

void print_city_summary(fw::App& app) {
  const fw::World& w = app.world();
  const auto* ground = w.get_resource<world::CityGround>();
  const auto& server = w.resource<fw::AssetServer>();
  if (!ground) {
    std::printf("kelvo_game: city: no world build\n");
    return;
  }
  // This first answer rests on the placement flags and parts alone: not placed needs the part list
  // empty and both the root and the acknowledgement missing.
  std::string ground_text = ground->ground_failed ? "failed"
                            : ground->ground_parts.empty() && !ground->ground_root && !ground->ground_uploaded
                                ? "not placed"
                                : "placed (" + std::to_string(ground->ground_parts.size()) + " ground parts)";
  // A mesh handle still held replaces the text above, even one that says failed, with the part
  // counts of the loaded mesh or, if it is not in the store, its load state.
  if (ground->ground_mesh) {
    const auto* mesh = w.resource<fw::Assets<world::CityMesh>>().get(ground->ground_mesh->id());
    ground_text = mesh ? std::to_string(mesh->parts.size()) + " parts (" +
                             std::to_string(world::select_part_buffers(*mesh).size()) + " ground parts)"
                       : load_state_text(server, ground->ground_mesh->untyped_id());
  }
  const std::string overview_text = overview_summary(app);
  print_streaming_summary(*ground);
  print_district_summary(*ground);
  std::printf("kelvo_game: city: %zu catalog cells, %zu districts, ground mesh %s, overview %s\n",
              ground->ground_catalog.size(), ground->district_catalog.size(), ground_text.c_str(),
              overview_text.c_str());
}

// The three resources are looked up separately, so a missing one changes its own line and the
// other two still print.
void print_vegetation_summary(fw::App& app) {
  const fw::World& w = app.world();
  const auto* trees = w.get_resource<vegetation::VegetationField>();
  const auto* lawns = w.get_resource<grass::GrassField>();
  const auto* grid = w.get_resource<lit_renderer::DiffuseIrradianceGrid>();
  std::printf("kelvo_game: vegetation: %s\n", trees ? vegetation::summary_text(*trees).c_str() : "no field");
  std::printf("kelvo_game: grass: %s\n", lawns ? grass::summary_text(*lawns).c_str() : "no field");
  std::printf("kelvo_game: indirect light: %s\n", grid ? indirect_light::summary_text(*grid).c_str() : "no grid");
}

}  // namespace kelvo::game
