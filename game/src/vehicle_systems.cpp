/*
 * Connects the vehicle code to the game's schedule: a lookup turns system names into runnable
 * systems, and a summary line describes the car at exit. The largest system assembles the chosen
 * vehicle through an adapter that lets the assembly load, query and spawn parts stored as city
 * meshes. That system also notes the frames in which a car was mounted and presented, and the
 * summary prints them from the VehicleRunStats resource. Most of the other systems are functions
 * defined elsewhere and are only given a name here.
 */
#include "vehicle_systems.hpp"

#include <cstdio>
#include <set>
#include <string>

#include <fmt/format.h>

#include "fw/asset/asset_server.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene.hpp"
#include "fw/time.hpp"
#include "fw/transform.hpp"
#include "kelvo/engine/physics/physics_components.hpp"
#include "kelvo/game/materials/city_views.hpp"
#include "kelvo/game/network/car_parts.hpp"
#include "kelvo/game/network/peers.hpp"
#include "kelvo/game/nitro/nitro.hpp"
#include "kelvo/game/state/graphics_options.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/state/weather.hpp"
#include "kelvo/game/tire_smoke/tire_smoke.hpp"
#include "kelvo/game/vehicle/body_panels.hpp"
#include "kelvo/game/vehicle/car_entities.hpp"
#include "kelvo/game/vehicle/lamp_signals.hpp"
#include "kelvo/game/vehicle/player_physics.hpp"
#include "kelvo/game/vehicle/vehicle_assembly.hpp"
#include "kelvo/game/vehicle/vehicle_view.hpp"
#include "kelvo/game/world/city_mesh.hpp"
#include "kelvo/game/world/part_entities.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::game {
namespace {

using app::SystemSource;
using lit_renderer::MeshMaterial3d;
using lit_renderer::StandardMaterial;
using vehicle::VehicleMaterial;

using network::PLAIN_PART_IMPACT;

// The result holds a pointer into the mesh's optional responses, null when there are none, so it
// must not outlive the mesh asset.
vehicle::VehicleMeshSource source_of(const world::CityMesh& mesh) {
  return {mesh.parts, mesh.responses ? &*mesh.responses : nullptr, mesh.part_surfaces};
}

// The assembly's asset side on the game's city meshes.
class CityMeshParts final : public vehicle::AssemblyAssets {
public:
  // Borrowed from the parameters of the running system, so a CityMeshParts is built anew for a run
  // and must not be kept past it. `surfaces` is null when the world has no CitySurfaces.
  struct Stores {
    const fw::AssetServer& server;
    const fw::Assets<world::CityMesh>& city;
    const fw::Assets<fw::Mesh>& meshes;
    fw::Assets<fw::Image>& images;
    fw::Assets<VehicleMaterial>& materials;
    fw::Assets<StandardMaterial>& standard;
    world::CitySurfaces* surfaces;
    std::optional<fw::Handle<fw::Image>> city_views;
  };
  CityMeshParts(Stores stores, vehicle::VehicleMaterials& vm, const nitro::ExhaustFx* fx)
      : s_(stores), vm_(vm), fx_(fx) {}

  // The handle goes out untyped, and the methods below turn its id back into a CityMesh id, so
  // they must be given handles that come from here.
  fw::UntypedHandle load(std::string_view path) override {
    return s_.server.load<world::CityMesh>(fw::AssetPath(std::string(path))).untyped();
  }
  // The store is asked first, so a part that is present counts as loaded whatever the server says.
  // A missing part that has not failed counts as loading, so the caller can simply ask again.
  vehicle::PartLoad state(const fw::UntypedHandle& part) const override {
    if (s_.city.contains(part.id().typed<world::CityMesh>())) return vehicle::PartLoad::Loaded;
    return s_.server.get_load_state(part.id()).is_failed() ? vehicle::PartLoad::Failed : vehicle::PartLoad::Loading;
  }
  // Looks the mesh up again and passes a null source if it is not in the store. The fallback
  // captures locals by reference, so it is valid only during the mount call.
  void spawn_part(fw::Commands& commands, fw::Entity parent, const fw::UntypedHandle& part, vehicle::PartKind,
                  bool body) override {
    const world::CityMesh* mesh = s_.city.get(part.id().typed<world::CityMesh>());
    const vehicle::VehicleMeshSource source = mesh ? source_of(*mesh) : vehicle::VehicleMeshSource{};
    vehicle::mount_ready_part(mesh ? &source : nullptr, vm_, commands, parent,
                              vehicle::MountAssets{s_.images, s_.materials, s_.meshes, s_.city_views}, body, [&] {
                                // No vehicle-part data: the part as an ordinary streamed mesh.
                                if (!s_.surfaces) return;
                                // The plain mesh gets a root of its own, hung under the same
                                // parent, and its parts are then prepared under that root with the
                                // fixed impact value for plain parts.
                                const fw::Entity root = world::spawn_city_mesh_root(commands, mesh->parts);
                                commands.entity(root).insert(fw::ChildOf{parent});
                                world::prepare_city_mesh_parts(*s_.surfaces, commands, s_.standard, *mesh, root,
                                                               PLAIN_PART_IMPACT);
                              });
  }
  void spawn_jet(fw::Commands& commands, fw::Entity parent, const vehicle::ExhaustPort& port) override {
    // Without the exhaust effects resource the car is still assembled, just without jets.
    if (fx_) nitro::spawn_jet(commands, parent, *fx_, port);
  }
  // Empty while the part is not in the store, so an empty result does not prove that the part has
  // no meshes.
  std::vector<fw::UntypedAssetId> mesh_ids(const fw::UntypedHandle& part) const override {
    std::vector<fw::UntypedAssetId> ids;
    if (const world::CityMesh* mesh = s_.city.get(part.id().typed<world::CityMesh>()))
      for (const fw::Handle<fw::Mesh>& m : mesh->parts) ids.emplace_back(m.id());
    return ids;
  }

private:
  Stores s_;
  vehicle::VehicleMaterials& vm_;
  const nitro::ExhaustFx* fx_;
};

// Runs the assembly step by step over many frames: a run passes the current choices on, and the
// work after a mount happens only in the run whose outcome says so. `seen` is local to the system
// and keeps the frame numbers even when there is no VehicleRunStats resource to copy them to.
fw::SystemConfigs assemble_vehicle_system() {
  return fw::system(
      "kelvo::vehicle::assemble_vehicle",
      [](fw::Commands commands, fw::Option<fw::Res<nitro::ExhaustFx>> fx,
         fw::Option<fw::ResMut<vehicle::VehicleChoices>> choices, fw::ResMut<vehicle::Drive> drive,
         fw::ResMut<vehicle::VehicleMaterials> vm, fw::Res<fw::AssetServer> server,
         fw::Option<fw::Res<fw::Assets<world::CityMesh>>> city, fw::Res<fw::Assets<fw::Mesh>> meshes,
         fw::ResMut<fw::Assets<fw::Image>> images, fw::ResMut<fw::Assets<VehicleMaterial>> materials,
         fw::ResMut<fw::Assets<StandardMaterial>> standard, fw::Option<fw::ResMut<world::CitySurfaces>> surfaces,
         fw::Query<fw::Entity, fw::With<CarVisual>> visuals,
         fw::Query<std::tuple<fw::Mut<engine::CollisionShape>, fw::Mut<engine::PhysicsBody>>, fw::With<Car>> cars,
         fw::Option<fw::Res<fw::FrameCount>> frames, fw::Local<VehicleRunStats> seen,
         fw::Option<fw::ResMut<VehicleRunStats>> stats, fw::Option<fw::Res<materials::CityViews>> views) {
        // Both are optional parameters, so a world without them makes the system do nothing.
        if (!choices || !city) return;
        // The render world answers in a later frame: the presented frame is
        // the first in which the assembly sees stage 4.
        const std::uint32_t frame = frames ? (*frames)->value : 0;
        // Comes before the assembly, so a car mounted in this run is checked from the next run on.
        // Once the frame is noted the test stays false until another mount clears it.
        if (!seen->presented_frame && (*choices)->presentation &&
            (*choices)->presentation->load() == vehicle::PRESENTED_STAGE) {
          seen->presented_frame = frame;
          if (stats) (*stats).write().presented_frame = frame;
        }
        auto visual = visuals.single();
        auto car = cars.single();
        if (!visual || !car) return;
        // The optional resources become a null pointer or an empty optional here, which the
        // adapter's methods test for.
        CityMeshParts parts({*server, **city, *meshes, images.write(), materials.write(), standard.write(),
                             surfaces ? &(*surfaces).write() : nullptr,
                             views ? std::optional((*views)->image) : std::nullopt},
                            vm.write(), fx ? &**fx : nullptr);
        vehicle::VehicleChoices& c = (*choices).write();
        const vehicle::AssemblyOutcome outcome = vehicle::assemble_vehicle(
            c, drive.write(), vm.write(), commands, {*visual, &parts, &*meshes, &materials.write()});
        if (outcome.mounted) {
          seen->mounted_frame = frame;
          // A new car has not been presented yet. If one car is mounted in frame 40 and seen
          // presented in frame 43, a change in frame 200 leaves mounted 200 and no presented frame
          // until a later run reads the stage.
          seen->presented_frame.reset();
          // Copies the whole record, which also clears the previous car's presented frame in the
          // resource.
          if (stats) (*stats).write() = *seen;
          // The collision shape and body belong to the car entity, not to the spawned visual, so
          // they are matched to the current spec separately after a mount.
          auto& [shape, body] = *car;
          (void)vehicle::keep_car_box(shape, body, c.current_spec());
        }
      });
}

// Gathers what the finishes depend on, namely surroundings, drive state and whether the signals
// are in their lit phase, into one key and applies it to the vehicle materials. Without a Weather
// resource it assumes daylight.
fw::SystemConfigs update_lamps_system() {
  return fw::system("kelvo::vehicle::update_lamps",
                    [](fw::Option<fw::Res<Weather>> weather, fw::Res<vehicle::Drive> drive,
                       fw::Res<fw::Time<fw::Fixed>> fixed, fw::Option<fw::Res<graphics::SceneGraphics>> scene,
                       fw::ResMut<vehicle::VehicleMaterials> vm, fw::ResMut<fw::Assets<VehicleMaterial>> materials) {
                      const vehicle::FinishSurroundings around = network::finish_surroundings(
                          scene ? &**scene : nullptr, weather ? **weather : Weather::Daylight, drive->car_position);
                      // The blink phase comes from the fixed clock's elapsed time, so it advances
                      // with the fixed steps and needs no timer of its own.
                      const auto key = vehicle::lamp_finish_key(around, *drive, vehicle::signal_lit(fixed->elapsed_secs()));
                      vehicle::apply_material_finishes(vm.write(), key, materials.write());
                    });
}

}  // namespace

// The names are the keys callers look up, and some differ from the function they run, so follow
// the function pointer and not the name. The label given to the system is the same name with
// "kelvo::" in front.
SystemSource find_vehicle_system(std::string_view name) {
  if (name == "vehicle::assemble_vehicle") return SystemSource::add(assemble_vehicle_system());
  if (name == "vehicle::deform_panels")
    return SystemSource::add(fw::system("kelvo::vehicle::deform_panels", &vehicle::deform_body));
  // Runs the jet animation, despite its name.
  if (name == "vehicle::update_dents_and_ground")
    return SystemSource::add(fw::system("kelvo::vehicle::update_dents_and_ground", &nitro::animate_jets));
  if (name == "vehicle::update_lamps") return SystemSource::add(update_lamps_system());
  if (name == "vehicle::blink_peer_signals")
    return SystemSource::add(fw::system("kelvo::vehicle::blink_peer_signals", &network::blink_peer_signals));
  // Spawns the network cars' parts, despite its name.
  if (name == "world::finish_streamed_meshes")
    return SystemSource::add(fw::system("kelvo::world::finish_streamed_meshes", &network::spawn_car_parts));
  if (name == "tire_smoke::spawn_smoke_meshes")
    return SystemSource::add(fw::system("kelvo::tire_smoke::spawn_smoke_meshes", &tire_smoke::spawn_smoke_mesh));
  if (name == "tire_smoke::update_tire_smoke")
    return SystemSource::add(fw::system("kelvo::tire_smoke::update_tire_smoke", &tire_smoke::update_tire_smoke));
  // Ordered after the smoke update, so the lighting works on this frame's particles. The label is
  // made from the lookup name, without the "kelvo::" prefix.
  if (name == "tire_smoke::update_smoke_lighting")
    return SystemSource::add(
        fw::SystemConfigs(fw::system("kelvo::tire_smoke::update_smoke_lighting", &tire_smoke::update_smoke_lighting))
            .after(app::system_label("tire_smoke::update_tire_smoke")));
  // Tells the caller that this table has no system of that name.
  return SystemSource::absent();
}

// Reads the world once at exit and prints one line. Resources other than the vehicle choices may
// be missing; their values then print as 0 or are left out.
void print_vehicle_summary(fw::App& app) {
  fw::World& w = app.world();
  const auto* choices = w.get_resource<vehicle::VehicleChoices>();
  if (!choices) {
    std::printf("kelvo_game: vehicle: no vehicle choices\n");
    return;
  }
  const vehicle::VehicleSpec& spec = choices->current_spec();
  // Stage 0 stands in when there is no shared presentation state.
  const std::uint8_t stage = choices->presentation ? choices->presentation->load() : 0;
  // Stays "none" unless a paint is stored under the current vehicle's id.
  std::string paint = "none";
  if (auto it = choices->paints.find(spec.id); it != choices->paints.end())
    paint = fmt::format("[{}, {}, {}]", it->second.r, it->second.g, it->second.b);
  std::size_t jets = 0, lit_jets = 0, panels = 0, dented = 0, lamps = 0, wheels = 0;
  // Queries need a system to run in, so a one-off system does the counting. It fills the locals by
  // reference, and they are complete when the call returns.
  fw::run_system_once(w, fw::system("kelvo::count_vehicle_parts",
                                    [&](fw::Query<std::tuple<const nitro::Jet&, const fw::Visibility&>> j,
                                        fw::Query<const vehicle::DeformablePanel&> p,
                                        fw::Query<const vehicle::LampHome&> l, fw::Query<const vehicle::WheelVisual&> wv) {
                                      for (auto [jet, vis] : j) {
                                        ++jets;
                                        // Adds 0 or 1: a jet counts as shown unless it is itself
                                        // marked Hidden, so one that inherits its visibility
                                        // counts too.
                                        lit_jets += vis != fw::Visibility::Hidden;
                                      }
                                      for (const vehicle::DeformablePanel& panel : p) {
                                        ++panels;
                                        // A panel counts as dented once it holds a deformed state,
                                        // however small the dent.
                                        dented += panel.deformed.has_value();
                                      }
                                      lamps = l.count();
                                      wheels = wv.count();
                                    }));
  const auto* smoke = w.get_resource<tire_smoke::TireSmoke>();
  const auto* frames = w.get_resource<VehicleRunStats>();
  std::string when;
  if (frames && frames->mounted_frame) when += ", mounted in frame " + std::to_string(*frames->mounted_frame);
  if (frames && frames->presented_frame) when += ", presented in frame " + std::to_string(*frames->presented_frame);
  // A failed load takes precedence over a pending one in the last field, so a retry under way
  // still prints "last load failed" while the flag is set.
  std::printf("kelvo_game: vehicle: %s '%s', presentation %u%s%s, paint %s; %zu wheels, %zu lamps, %zu jets (%zu "
              "shown), %zu panels (%zu dented), tire smoke %zu particles (%u emitted)%s\n",
              choices->mounted ? "mounted" : "not mounted", spec.id.c_str(), static_cast<unsigned>(stage),
              stage == vehicle::PRESENTED_STAGE ? " (presented)" : "", when.c_str(), paint.c_str(), wheels, lamps, jets, lit_jets,
              panels, dented, smoke ? smoke->particles.size() : std::size_t{0}, smoke ? smoke->spawn_count : 0u,
              choices->load_failed ? ", last load failed" : choices->pending ? ", loading" : "");
}

}  // namespace kelvo::game
