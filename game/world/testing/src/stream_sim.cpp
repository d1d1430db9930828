/*
 * Drives an app frame by frame on a hand-advanced clock, so that tests decide when city meshes
 * arrive, fail or count as uploaded. A SyntheticCity supplies the catalogs and, for a grid, the
 * mesh bytes. StreamSim copies them into a TestAssets object shared by the asset reader and the
 * system that holds back delayed meshes; once the simulator is running, its mutex guards that
 * object. Each step() moves time, then the focus, then updates the app, then acknowledges uploads,
 * then calls the checks. brute_force_ground_plan stands apart from that loop and works out a
 * reference cell list directly from a CityGround.
 */
#include "kelvo/game/streaming_testing/stream_sim.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/core/fatal.hpp"
#include "fw/math/float.hpp"
#include "fw/ecs/query.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/time/time.hpp"
#include "kelvo/game/render_assets/city_mesh_writer.hpp"
#include "kelvo/game/state/graphics_options.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/records/builtin_texts.hpp"
#include "kelvo/game/records/world_catalog.hpp"
#include "kelvo/game/scenery/river_material.hpp"
#include "kelvo/game/uploads/acknowledge_uploads.hpp"
#include "kelvo/game/uploads/stream_budget.hpp"
#include "kelvo/game/world/city_surfaces.hpp"
#include "kelvo/game/world/part_entities.hpp"
#include "kelvo/game/world/world_build.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::streaming_testing {
namespace {

// Serves the shared files; records each request at the simulated time.
class TestAssetReader final : public fw::AssetReader {
public:
  explicit TestAssetReader(std::shared_ptr<TestAssets> assets) : assets_(std::move(assets)) {
    // The root is looked at only here, so it has to be set in TestAssets before the asset source
    // builds a reader.
    if (assets_->root) files_ = std::make_unique<fw::FileAssetReader>(*assets_->root);
  }

  fw::Expected<std::unique_ptr<fw::Reader>, fw::AssetReaderError> read(const std::filesystem::path& path) override {
    const std::string name = path.generic_string();
    std::lock_guard lock(assets_->mutex);
    // Logged before any outcome is known, so failed and missing requests count in request_count()
    // too, and their time feeds the delay calculation.
    assets_->requests.push_back({name, assets_->now});
    // Checked ahead of the file map, so a name marked as failing fails even when its bytes are
    // present.
    if (assets_->failures.contains(name)) return fw::unexpected(fw::AssetReaderError::io(path, "test failure"));
    const auto it = assets_->files.find(name);
    if (it == assets_->files.end()) {
      // In-memory files win over the disk; the disk is tried only for names the map lacks and only
      // when a root was given.
      if (files_) return files_->read(path);
      return fw::unexpected(fw::AssetReaderError::not_found(path));
    }
    return std::unique_ptr<fw::Reader>(std::make_unique<fw::VecReader>(it->second));
  }
  fw::Expected<std::unique_ptr<fw::Reader>, fw::AssetReaderError> read_meta(const std::filesystem::path& path) override {
    return fw::unexpected(fw::AssetReaderError::not_found(path));
  }
  fw::Expected<std::vector<std::filesystem::path>, fw::AssetReaderError> read_directory(
      const std::filesystem::path& path) override {
    return fw::unexpected(fw::AssetReaderError::not_found(path));
  }
  fw::Expected<bool, fw::AssetReaderError> is_directory(const std::filesystem::path&) override { return false; }

private:
  std::shared_ptr<TestAssets> assets_;
  std::unique_ptr<fw::FileAssetReader> files_;
};

// Meshes of delayed names wait here until their time comes.
struct HeldMeshes {
  struct Held {
    double release_at = 0.0;
    fw::AssetId<world::CityMesh> id;
    world::CityMesh mesh;
  };
  std::vector<Held> held;
  // Ids that have served their delay. hold_delayed_loads() skips them from then on, even if a
  // longer delay is set for the same name later.
  std::set<fw::AssetId<world::CityMesh>> released;
};

// Takes freshly added meshes out of the store and puts them back once their delay, counted from
// the request, has passed. To the rest of the app a held mesh looks as if it had not finished
// loading.
void hold_delayed_loads(fw::World& world, TestAssets& assets) {
  auto& store = world.resource_mut<fw::Assets<world::CityMesh>>().bypass_change_detection();
  auto& holder = world.resource_mut<HeldMeshes>().bypass_change_detection();
  const auto& server = world.resource<fw::AssetServer>();
  const double now = world.resource<fw::Time<fw::Real>>().elapsed_secs_f64();
  // Ids are gathered first because the next loop removes meshes from the store whose event queue
  // is being walked here.
  std::vector<fw::AssetId<world::CityMesh>> added;
  for (const auto& e : store.queued_events()) {
    if (e.kind == fw::AssetEventKind::Added && !holder.released.contains(e.id)) added.push_back(e.id);
  }
  for (const auto& id : added) {
    const auto path = server.get_path(fw::UntypedAssetId(id));
    if (!path) continue;
    const std::string name = path->path().generic_string();
    double requested = 0.0, delay = 0.0;
    {
      std::lock_guard lock(assets.mutex);
      // The loop keeps the last match, so a repeated request restarts the delay: requests at 1.0
      // and 5.0 with a delay of 2.0 release the mesh at 7.0.
      for (const auto& r : assets.requests)
        if (r.name == name) requested = r.time;
      if (auto d = assets.delays.find(name); d != assets.delays.end()) delay = d->second;
    }
    // A mesh without a delay, or one whose delay ran out before it arrived, stays in the store.
    // Requested at 1.0 with a delay of 0.5, it is held if seen at 1.2 and left alone if seen at
    // 1.5.
    if (delay <= 0.0 || now >= requested + delay) continue;
    if (auto mesh = store.remove_untracked(id)) holder.held.push_back({requested + delay, id, std::move(*mesh)});
  }
  for (auto it = holder.held.begin(); it != holder.held.end();) {
    if (it->release_at > now) {
      ++it;
      continue;
    }
    // Marked before it goes back in, so that an Added event for this id in a later frame does not
    // take it out again.
    holder.released.insert(it->id);
    (void)store.insert(it->id, std::move(it->mesh));
    it = holder.held.erase(it);
  }
}

std::string cell_name(const char* prefix, int x, int z) {
  return std::string(prefix) + std::to_string(x) + "_" + std::to_string(z) + ".ksp";
}

}  // namespace

// ---- city ----

std::vector<std::byte> flat_city_mesh(float x0, float z0, float x1, float z1, int parts, bool district) {
  std::vector<render_assets::KspPart> list;
  // At least one part is written, even for zero or a negative count. All parts share one square;
  // only the kind differs, so three parts have kinds 4, 2 and 2.
  for (int i = 0; i < std::max(parts, 1); ++i) {
    render_assets::KspPart p;
    p.kind = i == 0 ? 4 : 2;
    p.positions = {{x0, 0, z0}, {x1, 0, z0}, {x1, 0, z1}, {x0, 0, z1}};
    p.indices = {0, 1, 2, 0, 2, 3};
    list.push_back(std::move(p));
  }
  std::vector<std::uint8_t> bytes = render_assets::write_ksp(4, list);
  if (district) {
    const render_assets::KspCollisionRecord record{(x0 + x1) / 2, (z0 + z1) / 2, 4.0f, 0.3f, 6.0f};
    bytes = render_assets::wrap_district(bytes, std::span(&record, 1));
  }
  const auto* p = reinterpret_cast<const std::byte*>(bytes.data());
  return {p, p + bytes.size()};
}

// Each asset named in a row also gets bytes in the file map. The sizes in the rows come from the
// options and not from the generated meshes, so a tiny mesh can be budgeted as a large one.
SyntheticCity SyntheticCity::grid(CellRange cells, CellRange districts, const CityOptions& o) {
  SyntheticCity city;
  const float g = static_cast<float>(city.ground_cell_size);
  // Ranges include both ends, hence the + 1: x0 = 0 and x1 = 2 mean three cells, and the ground
  // square runs from 0 to 3 * g.
  city.files[city.ground_asset] = flat_city_mesh(cells.x0 * g, cells.z0 * g, (cells.x1 + 1) * g, (cells.z1 + 1) * g, 1, false);
  for (int x = cells.x0; x <= cells.x1; ++x) {
    for (int z = cells.z0; z <= cells.z1; ++z) {
      RawCell c;
      c.cell = {x, z};
      c.base = {cell_name("cell_", x, z), o.cell_bytes, o.cell_bytes / 2};
      city.files[c.base.asset] = flat_city_mesh(x * g, z * g, (x + 1) * g, (z + 1) * g, 2, false);
      if (o.cell_details) {
        c.detail = TileAsset{cell_name("detail_", x, z), o.cell_detail_bytes, 0};
        city.files[c.detail->asset] = flat_city_mesh(x * g, z * g, (x + 1) * g, (z + 1) * g, 1, false);
      }
      city.cells.push_back(std::move(c));
    }
  }
  const float d = city.district_cell_size;
  for (int x = districts.x0; x <= districts.x1; ++x) {
    for (int z = districts.z0; z <= districts.z1; ++z) {
      DistrictAsset a;
      a.cell = {x, z};
      a.asset = cell_name("district-", x, z);
      a.bytes = o.district_bytes;
      a.upload_bytes = o.district_bytes / 2;
      city.files[a.asset] = flat_city_mesh(x * d, z * d, (x + 1) * d, (z + 1) * d, o.district_parts, true);
      if (o.district_details) {
        a.detail_asset = cell_name("district-detail-", x, z);
        a.detail_bytes = o.district_detail_bytes;
        city.files[*a.detail_asset] = flat_city_mesh(x * d, z * d, (x + 1) * d, (z + 1) * d, 1, true);
      }
      city.districts.push_back(std::move(a));
    }
  }
  return city;
}

// Fills in the catalogs but no file bytes, so mesh reads fall through to the reader on root. A
// district index that does not parse stops the program.
SyntheticCity SyntheticCity::builtin(std::filesystem::path root) {
  SyntheticCity city;
  world::GameCatalog catalog = world::read_game_catalog_or_stop(builtin::world_catalog_json());
  city.ground_cell_size = catalog.size;
  city.cells = std::move(catalog.cells);
  city.ground_asset = catalog.ground;
  auto index = world::read_district_index(builtin::district_catalog_json());
  if (!index) fw::fatal("the built-in district index does not read");
  city.district_cell_size = index->size;
  city.districts = std::move(index->cells);
  city.root = std::move(root);
  return city;
}

// Writes the rows as the JSON that build_city_ground() takes, so generated and built-in cities
// both enter through the same parser. detailAsset is left out when there is none, while the detail
// sizes are written regardless.
std::string SyntheticCity::district_index_text() const {
  std::string s = "{\"size\":" + std::to_string(district_cell_size) + ",\"cells\":[";
  for (std::size_t i = 0; i < districts.size(); ++i) {
    const DistrictAsset& a = districts[i];
    if (i) s += ',';
    s += "{\"cell\":[";
    s += std::to_string(a.cell[0]) + "," + std::to_string(a.cell[1]) + "],\"asset\":\"" + a.asset +
         "\",\"bytes\":" + std::to_string(a.bytes) + ",\"uploadBytes\":" + std::to_string(a.upload_bytes);
    if (a.detail_asset) s += ",\"detailAsset\":\"" + *a.detail_asset + "\"";
    s += ",\"detailBytes\":" + std::to_string(a.detail_bytes) +
         ",\"detailUploadBytes\":" + std::to_string(a.detail_upload_bytes) + "}";
  }
  return s + "]}";
}

// ---- assets ----

void TestAssets::set_delay(const std::string& name, double seconds) {
  // Affects meshes that arrive from now on; one already held keeps the release time computed when
  // it was taken.
  std::lock_guard lock(mutex);
  delays[name] = seconds;
}
void TestAssets::set_failing(const std::string& name, bool failing) {
  std::lock_guard lock(mutex);
  if (failing) failures.insert(name);
  else failures.erase(name);
}
std::size_t TestAssets::request_count(const std::string& name) const {
  std::lock_guard lock(mutex);
  return static_cast<std::size_t>(
      std::count_if(requests.begin(), requests.end(), [&](const Request& r) { return r.name == name; }));
}
std::vector<TestAssets::Request> TestAssets::request_log() const {
  std::lock_guard lock(mutex);
  return requests;
}

// ---- path ----

FocusPath FocusPath::line(fw::Vec3 from, fw::Vec3 velocity, double seconds) {
  // Two keys are enough, since positions between them are interpolated: from x = 10 at velocity 3
  // for 4 seconds, the second key lies at x = 22.
  const float s = static_cast<float>(seconds);
  return FocusPath{{{0.0, from}, {seconds, {from.x + velocity.x * s, from.y + velocity.y * s, from.z + velocity.z * s}}}};
}

// Clamps to the first and last key outside the path, and gives the origin when there are no keys.
fw::Vec3 FocusPath::position_at(double t) const {
  if (keys.empty()) return {};
  if (t <= keys.front().time) return keys.front().position;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (t <= keys[i].time) {
      const Key& a = keys[i - 1];
      const Key& b = keys[i];
      // Here t is greater than a.time, because the earlier tests failed, so the divisor is
      // positive even if two keys share a time. With keys at 0 and 4 seconds, t = 1 gives f =
      // 0.25.
      const float f = static_cast<float>((t - a.time) / (b.time - a.time));
      return {a.position.x + (b.position.x - a.position.x) * f, a.position.y + (b.position.y - a.position.y) * f,
              a.position.z + (b.position.z - a.position.z) * f};
    }
  }
  return keys.back().position;
}

fw::Vec3 FocusPath::velocity_at(double t) const {
  for (std::size_t i = 1; i < keys.size(); ++i) {
    // The interval excludes its end, so at a key the next segment's velocity applies, and from the
    // last key on it is zero. Two keys with equal times form an empty interval, which avoids a
    // division by zero.
    if (t >= keys[i - 1].time && t < keys[i].time) {
      const float span = static_cast<float>(keys[i].time - keys[i - 1].time);
      const fw::Vec3 a = keys[i - 1].position, b = keys[i].position;
      return {(b.x - a.x) / span, (b.y - a.y) / span, (b.z - a.z) / span};
    }
  }
  return {};
}

// ---- simulator ----

StreamSim::StreamSim(SyntheticCity city, SimOptions options)
    : city_(std::move(city)), options_(options), assets_(std::make_shared<TestAssets>()), app_(std::make_unique<fw::App>()) {
  assets_->files = city_.files;
  assets_->root = city_.root;
  fw::App& app = *app_;
  fw::register_asset_source(app, fw::AssetSourceId::Default(),
                            fw::AssetSourceBuilder{[a = assets_] { return std::make_unique<TestAssetReader>(a); }});
  fw::AssetPlugin plugin;
  plugin.server_settings.inline_tasks = true;
  app.add_plugins(std::move(plugin));
  fw::init_asset<fw::Mesh>(app);
  fw::init_asset<fw::Image>(app);
  fw::init_asset<lit_renderer::StandardMaterial>(app);
  fw::init_asset<rivers::RiverMaterial>(app);
  fw::init_asset<world::CityMesh>(app);
  fw::register_asset_loader(app, world::CityMeshLoader{});
  // Nothing is rendered, but acknowledge() looks up this sub app and sends through the
  // UploadAcknowledger in its world.
  app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
  app.add_plugins(uploads::AcknowledgeMeshUploads{});

  fw::World& w = app.world();
  // step() advances this clock by hand, which keeps runs independent of wall time.
  w.insert_resource(fw::Time<fw::Real>{});
  w.insert_resource(ViewFocus{});
  w.insert_resource(engine::DynamicQualityController(options.tier, engine::QualityProfile::Auto, 60.0f));
  w.insert_resource(engine::DeviceCapabilities{});
  graphics::SceneGraphics graphics;
  graphics.tier = options.tier;
  w.insert_resource(graphics);
  world::CitySurfaces surfaces;
  surfaces.river_material = w.resource_mut<fw::Assets<rivers::RiverMaterial>>().write().add({});
  w.insert_resource(std::move(surfaces));

  world::GameCatalog catalog;
  catalog.size = city_.ground_cell_size;
  catalog.cells = city_.cells;
  catalog.ground = city_.ground_asset;
  world::CityGround ground = world::build_city_ground(catalog, city_.district_index_text(), rivers::RiverMap{});
  if (options.request_ground)
    ground.ground_mesh = w.resource<fw::AssetServer>().load<world::CityMesh>(fw::AssetPath(city_.ground_asset));
  w.insert_resource(std::move(ground));

  w.insert_resource(HeldMeshes{});
  // Runs after the asset systems of the same schedule, so a delayed mesh is taken out in the frame
  // it lands, before later schedules can use it.
  app.add_systems(fw::PreUpdate{},
                  fw::SystemConfigs(fw::system("kelvo::testing::hold_delayed_loads",
                                               [a = assets_](fw::World& world) { hold_delayed_loads(world, *a); }))
                      .after(fw::label<fw::AssetLoadSystems>()));
}

StreamSim::~StreamSim() = default;

fw::World& StreamSim::world() { return app_->world(); }
world::CityGround& StreamSim::ground() {
  return world().resource_mut<world::CityGround>().bypass_change_detection();
}
double StreamSim::now() const { return app_->world().resource<fw::Time<fw::Real>>().elapsed_secs_f64(); }

void StreamSim::step(std::optional<double> seconds) {
  fw::World& w = world();
  auto& clock = w.resource_mut<fw::Time<fw::Real>>().bypass_change_detection();
  clock.advance_by(fw::Duration::from_secs_f64(seconds.value_or(options_.frame_seconds)));
  {
    // Copied before the update, so requests made during this frame are stamped with this frame's
    // time.
    std::lock_guard lock(assets_->mutex);
    assets_->now = clock.elapsed_secs_f64();
  }
  if (path_) {
    // Path time counts from follow(). Started at clock 3.0 with frames of 0.5 seconds, the first
    // step samples the path at 0.5, not at 0.
    const double t = now() - path_start_;
    set_focus(path_->position_at(t), path_->velocity_at(t));
  }
  app_->update();
  ++frame_;
  // Sent after the update, so the app can react to these acknowledgements in the next frame at the
  // earliest. The checks below run last and see the finished frame.
  if (auto_ack_) acknowledge_awaiting();
  for (auto& check : checks_) check(*this);
}

void StreamSim::run(int frames) {
  for (int i = 0; i < frames; ++i) step();
}

// The condition is tested after each step and not before the first, so one frame passes even if it
// already holds. False means the limit ran out.
bool StreamSim::run_until(const std::function<bool()>& done, int limit) {
  for (int i = 0; i < limit; ++i) {
    step();
    if (done()) return true;
  }
  return false;
}

void StreamSim::set_focus(fw::Vec3 position, fw::Vec3 velocity) {
  world().insert_resource(ViewFocus{position, velocity});
}
void StreamSim::follow(FocusPath path) {
  path_ = std::move(path);
  path_start_ = now();
}
// The last ViewFocus stays in place, including its velocity; call set_focus() to bring the view to
// rest.
void StreamSim::stop_following() { path_.reset(); }

void StreamSim::set_tier(engine::QualityProfile tier) {
  auto& c = world().resource_mut<engine::DynamicQualityController>().bypass_change_detection();
  // A fresh controller drops whatever the old one held, pressure steps included, so set those
  // after the tier. SceneGraphics carries its own copy of the tier and has to change along with
  // it.
  c = engine::DynamicQualityController(tier, engine::QualityProfile::Auto, 60.0f);
  world().resource_mut<graphics::SceneGraphics>().bypass_change_detection().tier = tier;
}
void StreamSim::set_pressure_steps(std::uint8_t steps) {
  world().resource_mut<engine::DynamicQualityController>().bypass_change_detection().set_pressure_steps(steps);
}
void StreamSim::set_automatic(engine::QualityProfile discovered) {
  auto& c = world().resource_mut<engine::DynamicQualityController>().bypass_change_detection();
  c = engine::DynamicQualityController(engine::QualityProfile::Auto, discovered, 60.0f);
  // The requested profile is Auto here, so the concrete tier is taken from what the controller
  // applied.
  world().resource_mut<graphics::SceneGraphics>().bypass_change_detection().tier = c.applied().profile;
}
void StreamSim::set_low_end_device(bool low_end) {
  auto& caps = world().resource_mut<engine::DeviceCapabilities>().bypass_change_detection();
  caps.state = engine::DeviceState::Present;
  caps.compute_shaders = true;
  caps.max_texture_dimension_2d = low_end ? 2048 : 8192;
}
void StreamSim::set_view_range(std::uint16_t range) {
  world().resource_mut<graphics::SceneGraphics>().bypass_change_detection().effective.view_range = range;
}
void StreamSim::set_startup_stage(std::uint8_t stage) { world().resource<uploads::StartupGate>().store(stage); }

void StreamSim::set_travel(std::optional<fw::Vec3> target) {
  if (!world().contains_resource<world::CityTravel>()) world().insert_resource(world::CityTravel{});
  auto& t = world().resource_mut<world::CityTravel>().bypass_change_detection();
  t.target = target;
  t.state = target ? 1 : world::TRAVEL_IDLE;
}
void StreamSim::set_travel_job_stage(std::optional<std::uint8_t> stage) {
  if (!world().contains_resource<world::CityTravel>()) world().insert_resource(world::CityTravel{});
  auto& t = world().resource_mut<world::CityTravel>().bypass_change_detection();
  if (!stage) {
    t.job.reset();
  } else {
    // An existing job is reused, so whoever shares the pointer sees the new stage.
    if (!t.job) t.job = std::make_shared<std::atomic<std::uint8_t>>(0);
    t.job->store(*stage);
  }
}

void StreamSim::acknowledge(fw::Entity entity) {
  auto& render = app_->sub_app(fw::label<fw::RenderApp>()).world();
  if (!render.resource_mut<uploads::UploadAcknowledger>().bypass_change_detection().send(entity))
    fw::fatal("the acknowledgement channel is full");
  // Remembered so that acknowledge_awaiting() does not send a second time. A direct call to
  // acknowledge() is not filtered.
  acknowledged_.insert(entity);
}

std::vector<fw::Entity> StreamSim::awaiting() {
  auto state = world().query<fw::Entity, fw::With<world::AwaitingUpload>>();
  fw::Query<fw::Entity, fw::With<world::AwaitingUpload>> q(world(), state, {}, world().change_tick());
  std::vector<fw::Entity> out;
  for (fw::Entity e : q) out.push_back(e);
  // Sorted so that acknowledgements go out in an order that does not depend on how the query walks
  // its storage.
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t StreamSim::acknowledge_awaiting() {
  std::size_t n = 0;
  for (fw::Entity e : awaiting()) {
    // An entity can still carry AwaitingUpload after its acknowledgement was sent, until an update
    // has handled it.
    if (acknowledged_.contains(e)) continue;
    acknowledge(e);
    ++n;
  }
  return n;
}

// ---- reference ----

// The plan restated over every catalog cell: selected by the regions with
// the ledger's hysteresis, ordered by the key, cut while starting up.
std::optional<std::vector<WorldCellId>> brute_force_ground_plan(const world::CityGround& g,
                                                                 const world::GroundPlanInputs& in) {
  const double r = in.tier == 0 ? 58.0 : in.tier == 3 ? 119.0 : 91.0;
  float vx = in.velocity.x, vz = in.velocity.z;
  // Speed is capped at 75, whose square is 5625. A velocity of 100 along x becomes 75, which puts
  // the look-ahead point 2.2 * 75 = 165 units from the focus.
  if (vx * vx + vz * vz > 5625.0f) {
    const float k = 75.0f / std::sqrt(vx * vx + vz * vz);
    vx *= k;
    vz *= k;
  }
  const float lx = in.focus.x + 2.2f * vx, lz = in.focus.z + 2.2f * vz;
  const float mx = (in.focus.x + lx) * 0.5f, mz = (in.focus.z + lz) * 0.5f;
  const double s = g.ground_cell_size;
  auto cell_of = [&](float x, float z) { return world::ground_cell_of(x, z, s); };
  const bool target_anchor = in.target && g.ground_catalog.contains(cell_of(in.target->x, in.target->z));
  struct Region {
    double x, z, enter;
  };
  std::vector<Region> regions{{in.focus.x, in.focus.z, r}};
  // Without a target, the midpoint and look-ahead point add smaller circles; at tier 0 the radii
  // are 58, 42.34 and 35.38. A target outside the catalog adds none, leaving just the focus
  // circle.
  if (!in.target) {
    regions.push_back({mx, mz, 0.73 * r});
    regions.push_back({lx, lz, 0.61 * r});
  } else if (target_anchor) {
    regions.push_back({in.target->x, in.target->z, r});
  }
  std::vector<WorldCellId> selected;
  std::size_t evicted = 0;
  for (const auto& [cell, raw] : g.ground_catalog) {
    const bool resident = g.residency->is_resident(cell);
    bool in_reach = false;
    for (const Region& reg : regions) {
      const double x0 = cell.x * s, x1 = (cell.x + 1.0) * s, z0 = cell.z * s, z1 = (cell.z + 1.0) * s;
      // Distance from the centre to the cell's rectangle, zero along an axis where the centre lies
      // within it. With 48-unit cells, cell 1 spans 48 to 96, so a centre at x = 10 has dx = 38.
      const double dx = std::max({x0 - reg.x, 0.0, reg.x - x1}), dz = std::max({z0 - reg.z, 0.0, reg.z - z1});
      // A resident cell gets 36 units more before it is dropped, so small moves do not toggle it.
      // At tier 0 a cell enters within 58 and stays until it is beyond 94.
      const double reach = resident ? reg.enter + 36.0 : reg.enter;
      in_reach = in_reach || dx * dx + dz * dz <= reach * reach;
    }
    if (in_reach) selected.push_back(cell);
    else evicted += resident;
  }
  // Evictions share the limit with selected cells: 120 selected and 8 evicted still give a plan,
  // one more gives none.
  if (selected.size() + evicted > 128) return std::nullopt;
  const WorldCellId anchor = target_anchor ? cell_of(in.target->x, in.target->z) : cell_of(in.focus.x, in.focus.z);
  const WorldCellId focus_cell = cell_of(in.focus.x, in.focus.z);
  auto key = [&](WorldCellId c) -> float {
    // Other keys are squared distances and so not negative, which puts the anchor first and the
    // focus cell second.
    if (c == anchor) return -1e8f;
    if (c == focus_cell) return -1e7f;
    const float cx = (c.x + 0.5f) * static_cast<float>(s), cz = (c.z + 0.5f) * static_cast<float>(s);
    const float df = (cx - in.focus.x) * (cx - in.focus.x) + (cz - in.focus.z) * (cz - in.focus.z);
    float a;
    if (in.target) {
      // The factor below one favours cells near the target: 50 units from the focus and 60 from
      // the target compares 2500 with 0.6 * 3600 = 2160, and the key is 2160.
      a = 0.6f * ((cx - in.target->x) * (cx - in.target->x) + (cz - in.target->z) * (cz - in.target->z));
    } else {
      const float dm = (cx - mx) * (cx - mx) + (cz - mz) * (cz - mz);
      const float dl = (cx - lx) * (cx - lx) + (cz - lz) * (cz - lz);
      // NaN is handled by hand because std::min would return one operand or the other depending on
      // argument order.
      a = 0.58f * (std::isnan(dm) ? dl : std::isnan(dl) ? dm : std::min(dm, dl));
    }
    return std::isnan(a) ? df : std::isnan(df) ? a : std::min(df, a);
  };
  std::stable_sort(selected.begin(), selected.end(), [&](WorldCellId a, WorldCellId b) {
    // total_cmp also ranks NaN, which keeps the comparison valid for sorting; equal keys fall back
    // to cell order, so the result is unique.
    const auto o = fw::total_cmp(key(a), key(b));
    if (o != 0) return o < 0;
    return a < b;
  });
  // Cut after sorting, so the four cells with the lowest keys remain.
  if (!in.target && in.starting_up && selected.size() > 4) selected.resize(4);
  return selected;
}

}  // namespace kelvo::game::streaming_testing
