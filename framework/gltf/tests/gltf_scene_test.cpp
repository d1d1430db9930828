// A skinned, animated model written by the test: its scene spawns with the
// file's hierarchy, names, materials and decoded textures, its skin binds
// the joint entities, and its clip poses the joints as step, linear and
// cubic-spline keys say.

#include <png.h>

#include <cmath>

#include "fw/animation.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene.hpp"
#include "fw/testing/log_capture.hpp"
#include "model_builder.hpp"

namespace {

// Builds a small model in memory, writes it out as glTF and loads it through an app from an
// embedded path, so the tests cover the way from file bytes to spawned entities. The tests start
// from skinned_model, whose images come from png_2x1 (first pixel in the given colour, second
// black), and change a fresh copy where they need a variant. The node, buffer view, sampler and
// channel numbers fixed in that model are repeated in the checks and expected messages, so a
// change to its order must be carried through to them.
std::vector<unsigned char> png_2x1(unsigned char r, unsigned char g, unsigned char b) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 1;
  image.format = PNG_FORMAT_RGB;
  const unsigned char px[6] = {r, g, b, 0, 0, 0};
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size it needs, so the vector can be allocated
  // before the second call writes into it.
  png_image_write_to_memory(&image, nullptr, &size, 0, px, 0, nullptr);
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, px, 0, nullptr));
  // The second call sets size to the bytes really written; the vector is cut to that so no padding
  // follows the PNG.
  out.resize(size);
  return out;
}

// Appends an image held in a buffer view.
int add_buffer_image(tinygltf::Model& m, const std::vector<unsigned char>& bytes) {
  // Buffer 0 must already exist. The image goes behind the accessor data, at a multiple of 4: data
  // of 134 bytes gets two zero bytes and the image starts at 136.
  auto& data = m.buffers[0].data;
  while (data.size() % 4 != 0) data.push_back(0);
  tinygltf::BufferView view;
  view.buffer = 0;
  // Read after the padding and before the insert, so it is the image's first byte.
  view.byteOffset = data.size();
  view.byteLength = bytes.size();
  data.insert(data.end(), bytes.begin(), bytes.end());
  m.bufferViews.push_back(view);
  tinygltf::Image img;
  img.bufferView = static_cast<int>(m.bufferViews.size()) - 1;
  img.mimeType = "image/png";
  m.images.push_back(img);
  tinygltf::Texture tex;
  tex.source = static_cast<int>(m.images.size()) - 1;
  m.textures.push_back(tex);
  // The texture's index, not the image's, because that is what a material slot refers to.
  return static_cast<int>(m.textures.size()) - 1;
}

constexpr float HALF_PI = 1.57079632679f;

// root -> hip -> knee (joints), root -> body (mesh skinned to hip and knee).
// Clip "bend": hip rotation in steps, knee translation linear, knee scale
// on a cubic spline with an out-tangent of 1 per second at its first key.
tinygltf::Model skinned_model() {
  ModelBuilder b;
  const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  // Four joints per vertex, counted in the skin's joint list and not in the nodes: 0 is the hip
  // (node 1), 1 the knee (node 2). With the weights below, the two vertices at y = 0 follow both
  // joints by half and the two at y = 1 follow only the knee.
  const std::vector<std::uint16_t> joints = {0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const std::vector<float> weights = {0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const std::vector<std::uint16_t> idx = {0, 1, 2, 0, 2, 3};
  // Column-major, so the last four numbers of each matrix are its translation. The hip's is the
  // identity; the knee's moves by -1 in y, undoing the knee's rest offset of 1.
  const std::vector<float> ibm = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                  1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1};
  const std::vector<float> step_times = {0, 1};
  // Quaternions as x, y, z, w: no rotation, then a quarter turn about Z, which takes the sine and
  // cosine of half the angle.
  const std::vector<float> hip_rot = {0, 0, 0, 1, 0, 0, std::sin(HALF_PI / 2), std::cos(HALF_PI / 2)};
  const std::vector<float> lin_times = {0, 2};
  const std::vector<float> knee_pos = {0, 1, 0, 0, 3, 0};
  // Ends at 1 second while the linear track runs to 2, so one clip also shows a track holding its
  // last key while another still moves.
  const std::vector<float> cubic_times = {0, 1};
  // Per key: in-tangent, value, out-tangent.
  const std::vector<float> knee_scale = {0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 2, 2, 2, 0, 0, 0};
  // These eleven accessors come before the images, which then land in buffer views 11 and 12. The
  // failure cases below expect those numbers in their messages, so another accessor here would
  // shift them.
  const int p = b.accessor(pos, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, true);
  const int j = b.accessor(joints, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC4, true);
  const int w = b.accessor(weights, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, true);
  const int i = b.accessor(idx, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR, false);
  const int inv = b.accessor(ibm, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_MAT4, false);
  const int st = b.accessor(step_times, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR, false);
  const int hr = b.accessor(hip_rot, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, false);
  const int lt = b.accessor(lin_times, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR, false);
  const int kp = b.accessor(knee_pos, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, false);
  const int ct = b.accessor(cubic_times, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR, false);
  const int ks = b.accessor(knee_scale, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, false);
  // Takes the finished model out of the builder, so accessors have to be added before this point.
  tinygltf::Model m = std::move(b.model());

  const int red = add_buffer_image(m, png_2x1(200, 10, 20));
  const int rough = add_buffer_image(m, png_2x1(0, 128, 255));
  tinygltf::Material skin_mat;
  skin_mat.name = "Skin";
  skin_mat.pbrMetallicRoughness.baseColorTexture.index = red;
  skin_mat.pbrMetallicRoughness.metallicRoughnessTexture.index = rough;
  m.materials = {skin_mat};

  tinygltf::Primitive prim;
  prim.attributes = {{"POSITION", p}, {"JOINTS_0", j}, {"WEIGHTS_0", w}};
  prim.indices = i;
  prim.material = 0;
  prim.mode = TINYGLTF_MODE_TRIANGLES;
  tinygltf::Mesh mesh;
  mesh.name = "Leg";
  mesh.primitives = {prim};
  m.meshes = {mesh};

  tinygltf::Skin skin;
  skin.name = "LegSkin";
  // Node indices: the hip is joint 0 and the knee joint 1, in the order of the inverse bind
  // matrices.
  skin.joints = {1, 2};
  skin.inverseBindMatrices = inv;
  m.skins = {skin};

  tinygltf::Node root, hip, knee, body;
  root.name = "root";
  root.children = {1, 3};
  hip.name = "hip";
  hip.children = {2};
  knee.name = "knee";
  knee.translation = {0, 1, 0};
  body.name = "body";
  body.mesh = 0;
  body.skin = 0;
  // This order gives root 0, hip 1, knee 2 and body 3, the numbers used by the children lists, the
  // skin's joints and the animation channels.
  m.nodes = {root, hip, knee, body};

  tinygltf::Animation anim;
  anim.name = "bend";
  // Returns the new sampler's index so that the call can be nested in channel() below.
  auto sampler = [&](int input, int output, const char* interp) {
    tinygltf::AnimationSampler s;
    s.input = input;
    s.output = output;
    s.interpolation = interp;
    anim.samplers.push_back(s);
    return static_cast<int>(anim.samplers.size()) - 1;
  };
  auto channel = [&](int s, int node, const char* path) {
    tinygltf::AnimationChannel c;
    c.sampler = s;
    c.target_node = node;
    c.target_path = path;
    anim.channels.push_back(c);
  };
  // Each call adds one sampler and one channel, so channel n uses sampler n. The "key count" case
  // relies on this: it changes sampler 1 and expects channel 1 in the message.
  channel(sampler(st, hr, "STEP"), 1, "rotation");
  channel(sampler(lt, kp, "LINEAR"), 2, "translation");
  channel(sampler(ct, ks, "CUBICSPLINE"), 2, "scale");
  m.animations = {anim};

  tinygltf::Scene scene;
  scene.name = "Scene";
  scene.nodes = {0};
  m.scenes = {scene};
  m.defaultScene = 0;
  return m;
}

// Counts the ready events in a resource, so the test can tell one event from none or several.
struct ReadyCount {
  int count = 0;
};

// Searches direct children only and returns the first match. An entity without a Children
// component gives nullopt, like a name that is not there.
std::optional<fw::Entity> child_named(fw::World& w, fw::Entity parent, std::string_view name) {
  const auto* children = w.get<fw::Children>(parent);
  if (!children) return std::nullopt;
  for (fw::Entity c : *children) {
    const auto* n = w.get<fw::Name>(c);
    if (n && n->as_str() == name) return c;
  }
  return std::nullopt;
}

void expect_near(fw::Vec3 a, fw::Vec3 b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

TEST(GltfScene, skinned_animated_model_spawns_and_plays) {
  fw::App app = gltf_app();
  app.init_resource<ReadyCount>();
  // Registered before the scene is spawned, so no ready event can pass unseen.
  app.add_observer([](fw::On<fw::SceneInstanceReady> on, fw::ResMut<ReadyCount> ready) {
    EXPECT_EQ(on.event().entity, on.target());
    ready.write().count += 1;
  });
  fw::embedded_asset(app, "test", "leg.glb", write(skinned_model(), true));
  const auto gltf = server(app).load<fw::Gltf>("embedded://test/leg.glb");
  const auto scene = server(app).load<fw::Scene>("embedded://test/leg.glb#Scene0");
  fw::World& w = app.world();
  const fw::Entity root = w.spawn(fw::SceneRoot{scene}).id();
  app.update();
  app.update();
  ASSERT_TRUE(server(app).is_loaded_with_dependencies(gltf.id()))
      << (server(app).get_load_state(gltf.id()).error ? server(app).get_load_state(gltf.id()).error->message : "");
  // Exactly one after two updates: the event must neither be lost nor sent again.
  EXPECT_EQ(w.resource<ReadyCount>().count, 1);
  ASSERT_NE(w.get<fw::SceneInstance>(root), nullptr);

  // Hierarchy and names.
  const auto top = child_named(w, root, "root");
  ASSERT_TRUE(top);
  const auto hip = child_named(w, *top, "hip");
  const auto body = child_named(w, *top, "body");
  ASSERT_TRUE(hip && body);
  const auto knee = child_named(w, *hip, "knee");
  ASSERT_TRUE(knee);
  // No clip is playing yet, so this is the translation from the node itself.
  expect_near(w.get<fw::Transform>(*knee)->translation, {0, 1, 0});
  // The body entity carries no mesh itself; its primitive is a child named after the mesh and the
  // primitive's index, hence "Leg.0".
  const auto prim = child_named(w, *body, "Leg.0");
  ASSERT_TRUE(prim);

  // Mesh, material and its decoded textures (colour sRGB, data linear).
  const fw::Gltf& g = *w.resource<fw::Assets<fw::Gltf>>().get(gltf.id());
  ASSERT_NE(w.get<fw::Mesh3d>(*prim), nullptr);
  EXPECT_NE(w.resource<fw::Assets<fw::Mesh>>().get(w.get<fw::Mesh3d>(*prim)->handle.id()), nullptr);
  const auto* mat_ref = w.get<fw::GltfMeshMaterial>(*prim);
  ASSERT_NE(mat_ref, nullptr);
  const fw::GltfMaterial* mat = w.resource<fw::Assets<fw::GltfMaterial>>().get(mat_ref->material.id());
  ASSERT_NE(mat, nullptr);
  EXPECT_EQ(mat->name, "Skin");
  ASSERT_TRUE(mat->base_color_texture && mat->metallic_roughness_texture);
  const auto& images = w.resource<fw::Assets<fw::Image>>();
  const fw::Image* color = images.get(mat->base_color_texture->image.id());
  const fw::Image* data = images.get(mat->metallic_roughness_texture->image.id());
  ASSERT_TRUE(color && data);
  // Both PNGs are written alike; only the slot that uses them decides the format. Base colour is
  // marked sRGB, metallic-roughness is not.
  EXPECT_EQ(color->texture_descriptor.format, fw::TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(data->texture_descriptor.format, fw::TextureFormat::Rgba8Unorm);
  // The first pixel. The PNG has no alpha, so the decoder fills in 255; the colour bytes stay as
  // written, as sRGB changes only how they are read.
  EXPECT_EQ(std::vector<std::uint8_t>(color->data->begin(), color->data->begin() + 4),
            (std::vector<std::uint8_t>{200, 10, 20, 255}));
  EXPECT_EQ(g.textures.size(), 2u);

  // Skin: joint entities in joint order, inverse bind poses as an asset.
  const auto* skinned = w.get<fw::SkinnedMesh>(*prim);
  ASSERT_NE(skinned, nullptr);
  // The skin lists nodes 1 and 2; the component must hold the entities spawned for them, in that
  // same order, or the matrices would go to the wrong joints.
  EXPECT_EQ(skinned->joints, (std::vector<fw::Entity>{*hip, *knee}));
  const auto* poses = w.resource<fw::Assets<fw::SkinnedMeshInverseBindposes>>().get(skinned->inverse_bindposes.id());
  ASSERT_NE(poses, nullptr);
  ASSERT_EQ(poses->matrices.size(), 2u);
  EXPECT_EQ(poses->matrices[1], fw::Mat4::from_translation({0, -1, 0}));

  // Animation: the root plays, the joints follow.
  ASSERT_EQ(g.animations.size(), 1u);
  EXPECT_EQ(g.named_animations.at("bend"), 0u);
  const fw::AnimationClip* clip = w.resource<fw::Assets<fw::AnimationClip>>().get(g.animations[0].id());
  ASSERT_NE(clip, nullptr);
  // The longest track decides: the step and cubic tracks end at 1 second, the linear one at 2.
  EXPECT_EQ(clip->duration, 2.0f);
  // The recipe puts the player on the scene root because the file has an animation, and points the
  // spawned nodes back to it with AnimatedBy.
  ASSERT_NE(w.get<fw::AnimationPlayer>(root), nullptr);
  EXPECT_EQ(w.get<fw::AnimatedBy>(*knee)->player, root);
  w.get_mut<fw::AnimationPlayer>(root)->write().play(g.animations[0]);
  struct Pose {
    float t;
    float hip_angle;  // about +Z
    fw::Vec3 knee_translation;
    float knee_scale;
  };
  // The cubic value at 0.5 is 0.5 * 1 + 0.125 * 1 + 0.5 * 2 = 1.625: first key, its out-tangent
  // over a 1 second span, second key, whose in-tangent is 0. At 1.5 only the knee still moves, to
  // 1 + 2 * 0.75 = 2.5, while the other two tracks hold their last keys.
  const Pose poses_at[] = {
      {0.0f, 0.0f, {0, 1, 0}, 1.0f},
      // Step holds key 0; linear is a quarter of the way; the cubic
      // spline adds the out-tangent's bulge: 1.5 + 0.125.
      {0.5f, 0.0f, {0, 1.5f, 0}, 1.625f},
      {1.0f, HALF_PI, {0, 2, 0}, 2.0f},
      {1.5f, HALF_PI, {0, 2.5f, 0}, 2.0f},
      {5.0f, HALF_PI, {0, 3, 0}, 2.0f},  // past the end: the last keys hold
  };
  for (const Pose& pose : poses_at) {
    SCOPED_TRACE(pose.t);
    w.get_mut<fw::AnimationPlayer>(root)->write().elapsed_secs = pose.t;
    app.update();  // no clock in this app: the player's time stays where it was put
    const fw::Transform& ht = *w.get<fw::Transform>(*hip);
    const fw::Transform& kt = *w.get<fw::Transform>(*knee);
    const fw::Quat want = fw::Quat::from_rotation_z(pose.hip_angle);
    // A quaternion and its negative are the same rotation, so the dot product may be 1 or -1; its
    // absolute value accepts both.
    EXPECT_NEAR(std::abs(ht.rotation.dot(want)), 1.0f, 1e-5f);
    expect_near(kt.translation, pose.knee_translation);
    expect_near(kt.scale, {pose.knee_scale, pose.knee_scale, pose.knee_scale});
  }
}

// External image files come through the model's own asset source, next to
// the model; broken or missing textures fail the load with their name.
TEST(GltfScene, external_textures_load_and_broken_ones_fail_the_model) {
  {
    fw::App app = gltf_app();
    tinygltf::Model m = skinned_model();
    // Turns image 0 from an embedded one into a file. The uri is relative to the model's folder,
    // so models/leg.gltf with tex/red.png reads models/tex/red.png. Its old bytes stay in the
    // buffer, unused.
    m.images[0].bufferView = -1;
    m.images[0].uri = "tex/red.png";
    // Without a MIME type the format has to come from the bytes.
    m.images[0].mimeType.clear();
    const auto bytes = png_2x1(1, 2, 3);
    fw::embedded_asset(app, "test", "models/tex/red.png", std::vector<std::byte>(reinterpret_cast<const std::byte*>(bytes.data()), reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size()));
    fw::embedded_asset(app, "test", "models/leg.gltf", write(m, false));
    const auto h = server(app).load<fw::Gltf>("embedded://test/models/leg.gltf");
    app.update();
    ASSERT_TRUE(server(app).is_loaded(h.id()))
        << (server(app).get_load_state(h.id()).error ? server(app).get_load_state(h.id()).error->message : "");
    const fw::Gltf& g = *app.world().resource<fw::Assets<fw::Gltf>>().get(h.id());
    const fw::Image* img = app.world().resource<fw::Assets<fw::Image>>().get(g.textures[0].id());
    ASSERT_NE(img, nullptr);
    // The colour 1, 2, 3 differs from the embedded image's 200, 10, 20, so a match proves that the
    // external file was read.
    EXPECT_EQ(std::vector<std::uint8_t>(img->data->begin(), img->data->begin() + 4), (std::vector<std::uint8_t>{1, 2, 3, 255}));
  }
  // One way to break the model and the text its error must contain. The damage is a plain function
  // pointer, so its lambda cannot capture; indices are looked up in the model it is given.
  struct Case {
    const char* name;
    void (*damage)(tinygltf::Model&);
    const char* message_part;
  };
  // A cut image still lies inside the buffer, so the decoder finds the fault and the message names
  // the texture. A view reaching outside the buffer is reported by image and view number instead.
  // In the key count case the linear sampler keeps its 2 values while its times are cut to 1.
  const Case cases[] = {
      {"cut image", [](tinygltf::Model& m) { m.bufferViews[static_cast<std::size_t>(m.images[0].bufferView)].byteLength -= 10; },
       "Texture0: truncated"},
      // The last image in the buffer, 8 bytes longer: the decoder would take
      // the bytes past the buffer as trailing data and load the texture.
      {"image a little past its buffer",
       [](tinygltf::Model& m) { m.bufferViews[static_cast<std::size_t>(m.images[1].bufferView)].byteLength += 8; },
       "image 1: malformed bufferView 12: "},
      {"image far past its buffer",
       [](tinygltf::Model& m) { m.bufferViews[static_cast<std::size_t>(m.images[0].bufferView)].byteOffset = 1ull << 40; },
       "image 0: malformed bufferView 11: "},
      {"missing texture", [](tinygltf::Model& m) { m.materials[0].normalTexture.index = 7; },
       "Material0: texture 7 does not exist"},
      {"skin joint", [](tinygltf::Model& m) { m.skins[0].joints = {1, 9}; }, "Skin0: joint node 9 does not exist"},
      {"animation target", [](tinygltf::Model& m) { m.animations[0].channels[0].target_node = 12; },
       "Animation0 channel 0: target node 12 does not exist"},
      {"key count", [](tinygltf::Model& m) { m.accessors[static_cast<std::size_t>(m.animations[0].samplers[1].input)].count = 1; },
       "Animation0 channel 1: 2 values for 1 keys"},
  };
  for (const Case& c : cases) {
    // A fresh model for each case, so that one damage cannot hide or cause the failure of the
    // next.
    tinygltf::Model m = skinned_model();
    c.damage(m);
    expect_load_failure(m, c.name, c.message_part);
  }
}

// glTF lets a texture leave out its image (extensions may name it
// elsewhere): only the slots that use it are empty, the model still loads.
TEST(GltfScene, texture_without_source_empties_its_slots_with_one_warning) {
  // Set up before the load, so that the warning given while loading is counted.
  fw::testing::LogCapture logs(fw::LogLevel::Warn);
  fw::App app = gltf_app();
  tinygltf::Model m = skinned_model();
  // Texture 0 is the base colour; texture 1, the roughness, keeps its image.
  m.textures[0].source = -1;
  m.textures[0].name = "no image";  // the writer leaves an empty texture out as null
  fw::embedded_asset(app, "test", "leg.glb", write(m, true));
  const auto h = server(app).load<fw::Gltf>("embedded://test/leg.glb");
  app.update();
  ASSERT_TRUE(server(app).is_loaded(h.id()))
      << (server(app).get_load_state(h.id()).error ? server(app).get_load_state(h.id()).error->message : "");
  const fw::Gltf& g = *app.world().resource<fw::Assets<fw::Gltf>>().get(h.id());
  // The list keeps both places, with a weak handle in the first, so texture 1 is still found at
  // index 1.
  ASSERT_EQ(g.textures.size(), 2u);
  EXPECT_TRUE(g.textures[0].is_weak());
  const fw::GltfMaterial* mat = app.world().resource<fw::Assets<fw::GltfMaterial>>().get(g.materials[0].id());
  ASSERT_NE(mat, nullptr);
  EXPECT_FALSE(mat->base_color_texture);
  ASSERT_TRUE(mat->metallic_roughness_texture);
  EXPECT_NE(app.world().resource<fw::Assets<fw::Image>>().get(mat->metallic_roughness_texture->image.id()), nullptr);
  EXPECT_EQ(logs.count("Texture0 has no image source"), 1u);
}

}  // namespace

namespace {

// An object with a single key, which the loaded extras show as compact text: "scene" and 1 become
// {"scene":1}.
tinygltf::Value json_object(const char* key, int v) {
  return tinygltf::Value(tinygltf::Value::Object{{key, tinygltf::Value(v)}});
}

// Names and extras of the scene, the meshes and the materials become
// components of the entities they belong to, each only when the file has it.
TEST(GltfScene, names_and_extras_land_on_the_scene_root_and_primitive_entities) {
  // The first pass leaves out the extras and clears the scene and material names, to show that the
  // components stay away; the second has them all.
  for (const bool with_extras : {false, true}) {
    SCOPED_TRACE(with_extras);
    tinygltf::Model m = skinned_model();
    if (with_extras) {
      m.scenes[0].extras = json_object("scene", 1);
      m.meshes[0].extras = json_object("mesh", 2);
      m.meshes[0].primitives[0].extras = json_object("primitive", 3);
      m.materials[0].extras = json_object("material", 4);
    } else {
      // The mesh name is kept, because the primitive entity is looked up below as "Leg.0".
      m.scenes[0].name.clear();
      m.materials[0].name.clear();
    }
    fw::App app = gltf_app();
    fw::embedded_asset(app, "test", "leg.glb", write(m, true));
    const auto scene = server(app).load<fw::Scene>("embedded://test/leg.glb#Scene0");
    fw::World& w = app.world();
    const fw::Entity root = w.spawn(fw::SceneRoot{scene}).id();
    app.update();
    app.update();
    const auto body = child_named(w, *child_named(w, root, "root"), "body");
    ASSERT_TRUE(body);
    const auto prim = child_named(w, *body, "Leg.0");
    ASSERT_TRUE(prim);
    // The mesh name is in the file both times.
    ASSERT_NE(w.get<fw::GltfMeshName>(*prim), nullptr);
    EXPECT_EQ(w.get<fw::GltfMeshName>(*prim)->name, "Leg");
    if (!with_extras) {
      EXPECT_EQ(w.get<fw::GltfSceneName>(root), nullptr);
      EXPECT_EQ(w.get<fw::GltfMaterialName>(*prim), nullptr);
      for (bool present : {w.get<fw::GltfSceneExtras>(root) != nullptr, w.get<fw::GltfMeshExtras>(*prim) != nullptr,
                           w.get<fw::GltfMaterialExtras>(*prim) != nullptr, w.get<fw::GltfExtras>(*prim) != nullptr})
        EXPECT_FALSE(present);
      continue;
    }
    ASSERT_NE(w.get<fw::GltfSceneName>(root), nullptr);
    EXPECT_EQ(w.get<fw::GltfSceneName>(root)->name, "Scene");
    ASSERT_NE(w.get<fw::GltfMaterialName>(*prim), nullptr);
    EXPECT_EQ(w.get<fw::GltfMaterialName>(*prim)->name, "Skin");
    ASSERT_TRUE(w.get<fw::GltfSceneExtras>(root) && w.get<fw::GltfMeshExtras>(*prim) &&
                w.get<fw::GltfMaterialExtras>(*prim) && w.get<fw::GltfExtras>(*prim));
    // Each extras object has its own key and number, so a mix-up would show. Those of the mesh,
    // the primitive and the material land on the same entity, which is why each needs a component
    // type of its own: with one shared type a later insert would replace the earlier value.
    EXPECT_EQ(w.get<fw::GltfSceneExtras>(root)->value, "{\"scene\":1}");
    EXPECT_EQ(w.get<fw::GltfMeshExtras>(*prim)->value, "{\"mesh\":2}");
    EXPECT_EQ(w.get<fw::GltfExtras>(*prim)->value, "{\"primitive\":3}");
    EXPECT_EQ(w.get<fw::GltfMaterialExtras>(*prim)->value, "{\"material\":4}");
  }
}

}  // namespace
