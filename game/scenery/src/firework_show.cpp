// The show's system: reads the scene, plans the frame, writes the sparks
// entity, its mesh and the three lights.

#include "kelvo/game/scenery/firework_show.hpp"

namespace kelvo::game::shahrdari {
namespace {

// The buffers' copies become the mesh's attributes; the asset is marked
// modified. Nothing happens when the mesh asset is missing.
void hand_over(fw::Assets<fw::Mesh>& meshes, const fw::Handle<fw::Mesh>& handle, const SparkBuffers& buffers) {
  fw::Mesh* mesh = meshes.get_mut(handle);
  if (!mesh) return;
  // Copies, not moves: the scratch keeps its capacity, and plan_show_frame later looks at its
  // content to decide whether the mesh must be emptied.
  mesh->insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(buffers.positions));
  mesh->insert_attribute(fw::mesh_attributes::COLOR, fw::VertexAttributeValues::float32x4(buffers.colours));
  mesh->insert_attribute(fw::mesh_attributes::UV_0, fw::VertexAttributeValues::float32x2(buffers.uvs));
}

}  // namespace

// Gathers the settings, lets plan_show_frame decide, and writes the returned frame to the lights,
// the visibility and the mesh in turn. Without a camera or the sparks entity it returns before
// planning, so all of them keep their last state.
void update_fireworks(
    fw::Option<fw::Res<WallClock>> clock, fw::Res<Score> score, fw::Res<graphics::SceneGraphics> graphics,
    fw::Option<fw::Res<graphics::GraphicsOverrides>> overrides, fw::Res<Weather> weather,
    fw::Query<const fw::Transform&, fw::With<GameCamera>> cameras,
    fw::Query<std::tuple<fw::Mut<fw::Visibility>, const fw::Mesh3d&>, fw::With<FireworkSparks>> sparks,
    fw::Query<std::tuple<const FireworkLight&, fw::Mut<fw::PointLight>, fw::Mut<fw::Transform>>, fw::Without<GameCamera>>
        lights,
    fw::ResMut<fw::Assets<fw::Mesh>> meshes, fw::Local<FireworkScratch> scratch) {
  auto camera = cameras.single();
  if (!camera) return;
  auto spark = sparks.single();
  if (!spark) return;
  auto& [visibility, mesh] = *spark;
  const ShowSettings settings{
      .camera = camera->get().translation,
      .weather = *weather,
      .view_range = graphics->effective.view_range,
      .reflections = graphics->effective.reflections,
      .tier = graphics->tier,
      .soft = overrides && (*overrides)->steady_fireworks,
  };
  const ShowFrame frame =
      plan_show_frame(*score, read_town_hall_time(clock ? &**clock : nullptr), settings, *scratch);

  for (auto [light, point, transform] : lights) {
    // Null when the light's index has no slot; an empty slot means that no shell uses it. Both
    // cases end in a dark light.
    const std::optional<LightPlacement>* place =
        light.index < FIREWORK_LIGHT_COUNT ? &frame.lights[light.index] : nullptr;
    if (!place || !*place) {
      // Lights already dark are not touched.
      if (point->intensity != 0.0f) point.write().intensity = 0.0f;
      continue;
    }
    fw::PointLight& p = point.write();
    p.color = (*place)->colour;
    p.intensity = (*place)->intensity;
    transform.write().translation = (*place)->translation;
  }
  visibility.write() = frame.visibility;
  // reset_mesh and upload are never both set, since plan_show_frame returns from its firing branch
  // before it can ask for a reset.
  if (frame.reset_mesh) {
    if (fw::Mesh* m = meshes.write().get_mut(mesh.handle)) fill_empty_spark_mesh(*m);
  }
  if (frame.upload) hand_over(meshes.write(), mesh.handle, scratch->buffers);
}

}  // namespace kelvo::game::shahrdari
