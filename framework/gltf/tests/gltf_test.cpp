/*
 * Drives the glTF loader through a whole app: a model is built in memory, written out as .glb or
 * .gltf bytes, registered as an embedded asset, requested from the asset server and, after
 * app.update(), judged by its load state or by the assets it produced. Most tests start from
 * weapon_model(), either as it is or damaged in one place, so its node, mesh, accessor and byte
 * order is shared ground that expected messages and indices rely on. Hand-written JSON and a small
 * .glb packer cover what the writer cannot express. Load states mean something only after the
 * update that follows the load call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/gltf/gltf_loader.hpp"

#include "model_builder.hpp"

namespace {


// A small weapon: a root with a body (two primitives, two materials) and a
// sight mount holding a sight (one primitive without a material).
tinygltf::Model weapon_model() {
  // The order in which things are added here is part of the contract. Accessor, mesh, material and
  // node numbers turn up again in the expected values and error messages of the tests below, so
  // inserting something in the middle shifts them.
  ModelBuilder b;
  const std::vector<float> quad_pos = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const std::vector<float> quad_nrm = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  const std::vector<float> quad_uv = {0, 0, 1, 0, 1, 1, 0, 1};
  const std::vector<std::uint16_t> quad_idx = {0, 1, 2, 0, 2, 3};
  const std::vector<float> tri_pos = {0, 0, 0, 0.5f, 0, 0, 0, 0.25f, 0};
  // The five arrays take 48, 48, 32, 12 and 36 bytes, 176 in all, in bufferViews 0 to 4. The table
  // of broken files quotes these sizes, and finds the index data through accessor 3, so a change
  // of order or length here must be carried over there.
  const int qp = b.accessor(quad_pos, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, true);
  const int qn = b.accessor(quad_nrm, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, true);
  const int qu = b.accessor(quad_uv, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, true);
  const int qi = b.accessor(quad_idx, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR, false);
  const int tp = b.accessor(tri_pos, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, true);
  // The model is moved out of the builder, so all accessors have to be added before this line.
  tinygltf::Model m = std::move(b.model());

  tinygltf::Material steel;
  steel.name = "Steel";
  // 0.5, 0.25 and 0.125 are exact in binary, so the round trip through JSON text and float can be
  // compared with plain equality. The 0.1 values of the grip are not exact, and the test leaves
  // them alone.
  steel.pbrMetallicRoughness.baseColorFactor = {0.5, 0.25, 0.125, 1.0};
  steel.pbrMetallicRoughness.metallicFactor = 1.0;
  steel.pbrMetallicRoughness.roughnessFactor = 0.25;
  steel.extras = object({{"finish", tinygltf::Value(std::string("brushed"))}});
  tinygltf::Material grip;
  grip.name = "Grip";
  grip.pbrMetallicRoughness.baseColorFactor = {0.1, 0.1, 0.1, 0.5};
  grip.pbrMetallicRoughness.metallicFactor = 0.0;
  grip.pbrMetallicRoughness.roughnessFactor = 0.75;
  grip.emissiveFactor = {0.0, 0.5, 0.0};
  grip.alphaMode = "MASK";
  grip.alphaCutoff = 0.25;
  grip.doubleSided = true;
  m.materials = {steel, grip};

  tinygltf::Primitive quad;
  quad.attributes = {{"POSITION", qp}, {"NORMAL", qn}, {"TEXCOORD_0", qu}};
  quad.indices = qi;
  quad.material = 0;
  quad.mode = TINYGLTF_MODE_TRIANGLES;
  tinygltf::Primitive tri;
  tri.attributes = {{"POSITION", tp}};
  // This primitive has positions but no indices, normals or UVs. It covers the non-indexed path
  // and the case where tangents cannot be generated.
  tri.material = 1;
  tri.mode = TINYGLTF_MODE_TRIANGLES;
  tinygltf::Primitive bare = tri;
  // -1 is how tinygltf marks a primitive without a material; the loader must then supply its
  // default one. The positions are still shared with the triangle in the body mesh.
  bare.material = -1;
  tinygltf::Mesh body;
  body.name = "Body";
  body.primitives = {quad, tri};
  tinygltf::Mesh sight_mesh;
  sight_mesh.name = "Sight";
  sight_mesh.primitives = {bare};
  m.meshes = {body, sight_mesh};

  tinygltf::Node root;
  root.name = "weapon";
  root.translation = {0.0, 1.0, 0.0};
  // Children are positions in m.nodes, filled further down: 1 is the body and 2 the sight mount.
  // Parents are not stored in glTF, so the loader has to derive them from these lists.
  root.children = {1, 2};
  tinygltf::Node body_node;
  body_node.name = "body";
  body_node.mesh = 0;
  body_node.extras = object({{"grip", tinygltf::Value(1.5)}});
  tinygltf::Node mount;
  mount.name = "sight_mount";
  // Given as a matrix where the root uses a separate translation, so the loader must split it. The
  // last four numbers hold the move (0.5, 0.25, -1) and the diagonal holds the scale.
  mount.matrix = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0.5, 0.25, -1, 1};  // column-major: scale 2, move
  mount.children = {3};
  tinygltf::Node sight;
  sight.name = "sight";
  sight.mesh = 1;
  // Quaternion in x, y, z, w order: sin 45° and cos 45° in the last two places make a quarter turn
  // about z.
  sight.rotation = {0.0, 0.0, 0.7071067811865476, 0.7071067811865476};
  m.nodes = {root, body_node, mount, sight};

  tinygltf::Scene scene;
  scene.name = "Scene";
  scene.nodes = {0};
  m.scenes = {scene};
  m.defaultScene = 0;
  return m;
}




TEST(GltfLoader, generated_weapon_loads_back_with_hierarchy_names_and_materials) {
  // Both containers must give the same result. A new app for each round keeps assets of the first
  // from being found in the second.
  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "glb" : "gltf");
    fw::App app = gltf_app();
    const std::string file = binary ? "weapon.glb" : "weapon.gltf";
    fw::embedded_asset(app, "test", file, write(weapon_model(), binary));
    const auto h = server(app).load<fw::Gltf>("embedded://test/" + file);
    // Asks for one primitive by label before anything has loaded. Further down its handle is
    // compared with the one stored in the mesh, which shows that a labelled load and a whole-file
    // load meet in the same asset.
    const auto prim = server(app).load<fw::Mesh>("embedded://test/" + file + "#Mesh0/Primitive0");
    app.update();
    // A fatal check, because the lines below dereference the loaded assets without testing for
    // null. The loader's own message is printed when it fails.
    ASSERT_TRUE(server(app).is_loaded_with_dependencies(h.id()))
        << (server(app).get_load_state(h.id()).error ? server(app).get_load_state(h.id()).error->message : "");
    const fw::Gltf& g = *app.world().resource<fw::Assets<fw::Gltf>>().get(h.id());

    // Hierarchy and names.
    ASSERT_EQ(g.nodes.size(), 4u);
    EXPECT_EQ(g.nodes[0].name, "weapon");
    EXPECT_EQ(g.nodes[0].children, (std::vector<std::size_t>{1, 2}));
    EXPECT_FALSE(g.nodes[0].parent);
    // The sight is listed only as a child of node 2, so this value proves that parents are worked
    // out from the child lists.
    EXPECT_EQ(g.nodes[3].parent, 2u);
    EXPECT_EQ(g.named_nodes.at("sight"), 3u);
    ASSERT_EQ(g.scenes.size(), 1u);
    EXPECT_EQ(g.scenes[0].name, "Scene");
    EXPECT_EQ(g.default_scene, 0u);
    // The walk begins at the scene's root node and gives parents before their children.
    EXPECT_EQ(g.scene_walk(0), (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(g.nodes[0].transform.translation, (fw::Vec3{0.0f, 1.0f, 0.0f}));
    EXPECT_EQ(g.nodes[2].transform.translation, (fw::Vec3{0.5f, 0.25f, -1.0f}));
    // The scale comes out of the matrix by calculation and so gets a tolerance, while the
    // translation can be read straight from the last column and is compared exactly.
    EXPECT_NEAR(g.nodes[2].transform.scale.x, 2.0f, 1e-6f);
    EXPECT_NEAR(g.nodes[3].transform.rotation.z, 0.70710677f, 1e-6f);
    ASSERT_TRUE(g.nodes[1].extras);
    // Extras are kept as compact JSON text and not as a parsed value, so spacing and number format
    // count in this comparison.
    EXPECT_EQ(g.nodes[1].extras->value, "{\"grip\":1.5}");
    EXPECT_FALSE(g.nodes[0].extras);
    // Node sub-assets carry the same records.
    const auto* node3 = app.world().resource<fw::Assets<fw::GltfNode>>().get(g.node_handles[3].id());
    ASSERT_NE(node3, nullptr);
    EXPECT_EQ(node3->name, "sight");

    // Meshes and their primitives.
    const auto& meshes = app.world().resource<fw::Assets<fw::Mesh>>();
    const auto& gmeshes = app.world().resource<fw::Assets<fw::GltfMesh>>();
    const fw::GltfMesh& body = *gmeshes.get(g.meshes[0].id());
    EXPECT_EQ(body.name, "Body");
    ASSERT_EQ(body.primitives.size(), 2u);
    const fw::Mesh& quad = *meshes.get(body.primitives[0].mesh.id());
    EXPECT_EQ(body.primitives[0].mesh, prim) << "the labelled load names the same mesh";
    EXPECT_EQ(quad.count_vertices(), 4u);
    ASSERT_NE(quad.indices(), nullptr);
    EXPECT_EQ(quad.indices()->to_u32(), (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_TRUE(quad.contains_attribute(fw::mesh_attributes::NORMAL.id));
    EXPECT_TRUE(quad.contains_attribute(fw::mesh_attributes::UV_0.id));
    const auto aabb = quad.compute_aabb();
    ASSERT_TRUE(aabb);
    const fw::Mesh& tri = *meshes.get(body.primitives[1].mesh.id());
    EXPECT_EQ(tri.count_vertices(), 3u);
    // A null pointer, not an empty list, marks a mesh without indices.
    EXPECT_EQ(tri.indices(), nullptr);

    // Materials: base values; a primitive without one gets DefaultMaterial.
    const auto& mats = app.world().resource<fw::Assets<fw::GltfMaterial>>();
    const fw::GltfMaterial& steel = *mats.get(body.primitives[0].material.id());
    EXPECT_EQ(steel.name, "Steel");
    EXPECT_EQ(steel.base_color.red, 0.5f);
    EXPECT_EQ(steel.base_color.green, 0.25f);
    EXPECT_EQ(steel.perceptual_roughness, 0.25f);
    EXPECT_EQ(steel.metallic, 1.0f);
    ASSERT_TRUE(steel.extras);
    EXPECT_EQ(steel.extras->value, "{\"finish\":\"brushed\"}");
    const fw::GltfMaterial& grip = *mats.get(body.primitives[1].material.id());
    EXPECT_EQ(grip.alpha_mode, fw::GltfAlphaMode::Mask);
    EXPECT_EQ(grip.alpha_cutoff, 0.25f);
    EXPECT_TRUE(grip.double_sided);
    EXPECT_EQ(grip.base_color.alpha, 0.5f);
    EXPECT_EQ(grip.emissive.green, 0.5f);
    const fw::GltfMesh& sight = *gmeshes.get(g.meshes[1].id());
    const fw::GltfMaterial& fallback = *mats.get(sight.primitives[0].material.id());
    // The default material has no index since it stands for no entry in the file's material list.
    // Its base colour is full white, as glTF defines for absent values.
    EXPECT_FALSE(fallback.index);
    EXPECT_EQ(fallback.base_color.red, 1.0f);
    EXPECT_EQ(server(app).get_path(sight.primitives[0].material.id())->label(), "DefaultMaterial");
  }
}

TEST(GltfLoader, settings_choose_usage_and_tangents) {
  fw::App app = gltf_app();
  fw::embedded_asset(app, "test", "weapon.glb", write(weapon_model(), true));
  // The settings callback edits the options of this one load. Both values are then checked on the
  // finished mesh, so the test shows that they reach the primitives and not just the top-level
  // asset.
  const auto h = server(app).load_with_settings<fw::Gltf>("embedded://test/weapon.glb", [](fw::GltfLoaderSettings& s) {
    s.generate_tangents = true;
    s.mesh_usage = fw::RenderAssetUsages::RENDER_WORLD;
  });
  app.update();
  ASSERT_TRUE(server(app).is_loaded(h.id()));
  const fw::Gltf& g = *app.world().resource<fw::Assets<fw::Gltf>>().get(h.id());
  const fw::GltfMesh& body = *app.world().resource<fw::Assets<fw::GltfMesh>>().get(g.meshes[0].id());
  const auto& meshes = app.world().resource<fw::Assets<fw::Mesh>>();
  const fw::Mesh& quad = *meshes.get(body.primitives[0].mesh.id());
  EXPECT_EQ(quad.asset_usage, fw::RenderAssetUsages::RENDER_WORLD);
  // The quad lies in z = 0 with u along +x: tangent +x, right-handed.
  const auto* t = quad.attribute(fw::mesh_attributes::TANGENT);
  ASSERT_NE(t, nullptr);
  const auto* tangents = t->as<fw::Vec4>();
  ASSERT_NE(tangents, nullptr);
  // Worked out by hand: the normal (0,0,1) crossed with the tangent (1,0,0) gives (0,1,0), which
  // is the direction in which v grows on the quad, hence w = +1.
  for (const fw::Vec4& v : *tangents) {
    EXPECT_NEAR(v.x, 1.0f, 1e-5f);
    EXPECT_NEAR(v.y, 0.0f, 1e-5f);
    EXPECT_NEAR(v.w, 1.0f, 1e-5f);
  }
  // The triangle has no normals or UVs: nothing to generate from.
  EXPECT_EQ(meshes.get(body.primitives[1].mesh.id())->attribute(fw::mesh_attributes::TANGENT), nullptr);
}

TEST(GltfLoader, external_buffers_come_through_the_asset_source) {
  fw::App app = gltf_app();
  tinygltf::Model m = weapon_model();
  const auto bin = m.buffers[0].data;
  m.buffers[0].uri = "parts/weapon.bin";
  std::vector<std::byte> bin_bytes(bin.size());
  std::memcpy(bin_bytes.data(), bin.data(), bin.size());
  // The writer embeds buffers; point the JSON at the external file instead.
  std::vector<std::byte> json = write(m, false);
  // The length is passed explicitly because the byte vector has no terminating zero.
  std::string text(reinterpret_cast<const char*>(json.data()), json.size());
  const auto start = text.find("\"data:application/octet-stream;base64,");
  ASSERT_NE(start, std::string::npos);
  // The search starts one past the opening quote so that it finds the closing one. The replacement
  // then spans both quotes, which is why the new text brings its own.
  const auto end = text.find('"', start + 1);
  text.replace(start, end - start + 1, "\"parts/weapon.bin\"");
  fw::embedded_asset(app, "test", "models/weapon.gltf", std::string_view(text));
  // The JSON names parts/weapon.bin while the asset is stored under models/parts/, so the load
  // succeeds only if the uri is resolved relative to the directory of the .gltf.
  fw::embedded_asset(app, "test", "models/parts/weapon.bin", std::move(bin_bytes));
  std::string escaped = text;
  // 18 is the length of "parts/weapon.bin", 16 characters, plus its two quotes. The copy is taken
  // after the first replacement, so this text is present. The new path climbs three levels from
  // models/, which is just one level deep.
  escaped.replace(escaped.find("\"parts/weapon.bin\""), 18, "\"../../../etc/passwd\"");
  fw::embedded_asset(app, "test", "models/escape.gltf", std::string_view(escaped));

  const auto h = server(app).load<fw::Gltf>("embedded://test/models/weapon.gltf");
  const auto bad = server(app).load<fw::Gltf>("embedded://test/models/escape.gltf");
  app.update();
  ASSERT_TRUE(server(app).is_loaded(h.id()));
  EXPECT_EQ(app.world().resource<fw::Assets<fw::Gltf>>().get(h.id())->nodes.size(), 4u);
  // Only failure is asked for here, not a particular message.
  EXPECT_TRUE(server(app).get_load_state(bad.id()).is_failed());
}

// The load state of a hand-written .gltf text.
fw::LoadState load_gltf_text(std::string_view json) {
  // The app lives only for this call, so the state is returned by value and callers can still read
  // its error after the app is gone.
  fw::App app = gltf_app();
  std::vector<std::byte> bytes(json.size());
  std::memcpy(bytes.data(), json.data(), json.size());
  fw::embedded_asset(app, "test", "text.gltf", std::move(bytes));
  const auto h = server(app).load<fw::Gltf>("embedded://test/text.gltf");
  app.update();
  return server(app).get_load_state(h.id());
}

TEST(GltfLoader, broken_files_fail_with_their_reason_table) {
  struct Case {
    const char* name;
    // Each row changes one thing in a fresh weapon model, so the expected message has a single
    // cause.
    std::function<void(tinygltf::Model&)> damage;
    std::string message_part;
  };
  const Case cases[] = {
      {"accessor past its view", [](tinygltf::Model& m) { m.accessors[0].count = 1000; },
       "malformed accessor 0: 1000 elements at offset 0 reach outside bufferView 0 (48 bytes)"},
      {"unused view past its buffer",
       [](tinygltf::Model& m) {
         tinygltf::BufferView v;
         v.buffer = 0;
         // With 176 bytes in the buffer the view starts at 172 and would end at 180. No accessor
         // refers to it, so the row proves that views are checked on their own and not only when
         // read.
         v.byteOffset = m.buffers[0].data.size() - 4;
         v.byteLength = 8;
         m.bufferViews.push_back(v);
       },
       "malformed bufferView 5: 8 bytes at offset 172 run past the end of buffer 0 (176 bytes)"},
      // Offset plus length wraps to 4, which a summed check would take as inside.
      {"view whose end wraps",
       [](tinygltf::Model& m) {
         m.bufferViews[0].byteOffset = ~std::size_t{0} - 3;
         m.bufferViews[0].byteLength = 8;
       },
       "malformed bufferView 0: 8 bytes at offset 18446744073709551612 run past the end of buffer 0"},
      {"index past the vertices",
       [](tinygltf::Model& m) {
         auto& data = m.buffers[0].data;
         const auto& view = m.bufferViews[static_cast<std::size_t>(m.accessors[3].bufferView)];
         // Indices are little-endian 16-bit values, so writing the low byte turns the first index
         // from 0 into 9, while the quad has vertices 0 to 3.
         data[view.byteOffset] = 9;  // first index of the quad
       },
       "Mesh0/Primitive0: indices: index 9 is past the 4 vertices"},
      {"triangle fan", [](tinygltf::Model& m) { m.meshes[1].primitives[0].mode = TINYGLTF_MODE_TRIANGLE_FAN; },
       "Mesh1/Primitive0: primitive mode 6 is not supported"},
      {"node with two parents", [](tinygltf::Model& m) { m.nodes[2].children = {3, 1}; },
       "Node1 has more than one parent"},
      {"nodes in a loop", [](tinygltf::Model& m) { m.nodes[3].children = {0}; }, "is its own ancestor"},
  };
  for (const auto& c : cases) {
    // Rebuilt in each round, since damage left from an earlier row would otherwise fail first and
    // hide the message under test.
    tinygltf::Model m = weapon_model();
    c.damage(m);
    expect_load_failure(m, c.name, c.message_part);
  }
  // 12 short of 2^64 (the writer cannot store it, so the text is by hand):
  // added to the view's offset 12 it wraps to 0, inside the buffer.
  const fw::LoadState s = load_gltf_text(
      R"({"asset":{"version":"2.0"},"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
      R"("accessors":[{"bufferView":0,"byteOffset":18446744073709551604,"componentType":5126,"count":2,"type":"VEC3",)"
      R"("min":[0,0,0],"max":[1,1,1]}],"bufferViews":[{"buffer":0,"byteOffset":12,"byteLength":24}],)"
      R"("buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,)"
      R"(AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}]})");
  // Two float VEC3 elements need 24 bytes, so offset plus size wraps to 12, which would seem to
  // fit the 24-byte view. The loader must notice this without relying on the plain sum.
  ASSERT_TRUE(s.is_failed()) << "accessor offset that wraps";
  EXPECT_EQ(s.error->message,
            "malformed accessor 0: 2 elements at offset 18446744073709551604 reach outside bufferView 0 (24 bytes)");
}

// A file that needs what the loader cannot read (a compressed mesh or
// texture, a later format) is refused by name instead of loading as if the
// extension were absent; merely using an extension changes nothing.
TEST(GltfLoader, required_extensions_and_versions_it_cannot_read_are_refused) {
  struct Case {
    const char* name;
    std::function<void(tinygltf::Model&)> change;
    std::string message_part;  // empty: the model loads
  };
  // The draco row lists a supported extension first, so the check has to go through the whole list
  // and name the one it cannot handle. The last three rows are the counterpart: a merely used
  // extension, a supported required one and a later 2.x version all load.
  const Case cases[] = {
      {"basisu required", [](tinygltf::Model& m) { m.extensionsRequired = {"KHR_texture_basisu"}; },
       "required extension KHR_texture_basisu is not supported"},
      {"draco required",
       [](tinygltf::Model& m) { m.extensionsRequired = {"KHR_materials_unlit", "KHR_draco_mesh_compression"}; },
       "required extension KHR_draco_mesh_compression is not supported"},
      {"unknown required", [](tinygltf::Model& m) { m.extensionsRequired = {"VENDOR_made_up"}; },
       "required extension VENDOR_made_up is not supported"},
      {"version 1", [](tinygltf::Model& m) { m.asset.version = "1.0"; }, "asset.version 1.0 is not glTF 2"},
      {"version 3", [](tinygltf::Model& m) { m.asset.version = "3.0"; }, "asset.version 3.0 is not glTF 2"},
      {"version text", [](tinygltf::Model& m) { m.asset.version = "2.x"; }, "asset.version \"2.x\" is not a version"},
      {"used only", [](tinygltf::Model& m) { m.extensionsUsed = {"KHR_texture_basisu", "VENDOR_made_up"}; }, ""},
      {"unlit required", [](tinygltf::Model& m) { m.extensionsRequired = {"KHR_materials_unlit"}; }, ""},
      {"version 2.1", [](tinygltf::Model& m) { m.asset.version = "2.1"; }, ""},
  };
  for (const auto& c : cases) {
    tinygltf::Model m = weapon_model();
    c.change(m);
    // An empty message part means the model should load, so the rows that expect failure are
    // finished here and the rest fall through to a real load.
    if (!c.message_part.empty()) {
      expect_load_failure(m, c.name, c.message_part);
      continue;
    }
    fw::App app = gltf_app();
    fw::embedded_asset(app, "test", "fine.glb", write(m, true));
    const auto h = server(app).load<fw::Gltf>("embedded://test/fine.glb");
    app.update();
    EXPECT_TRUE(server(app).is_loaded(h.id())) << c.name;
  }
  // The writer drops minVersion, so these files are written by hand.
  struct Text {
    const char* json;
    std::string message_part;  // empty: the file loads
  };
  // When minVersion is present it decides: 2.1 there is refused, yet a file of version 2.1 that
  // asks for no more than 2.0 loads. The last row also shows that a file with nothing but an asset
  // block is valid.
  const Text texts[] = {
      {R"({"asset":{"version":"2.0","minVersion":"2.1"}})", "asset.minVersion 2.1 is newer than the glTF 2.0"},
      {R"({"asset":{"version":"2.0","minVersion":"two"}})", "asset.minVersion \"two\" is not a version"},
      {R"({"asset":{"version":"2.1","minVersion":"2.0"}})", ""},
  };
  for (const Text& t : texts) {
    const fw::LoadState s = load_gltf_text(t.json);
    if (t.message_part.empty()) {
      EXPECT_TRUE(s.is_loaded()) << t.json;
    } else {
      ASSERT_TRUE(s.is_failed()) << t.json;
      EXPECT_NE(s.error->message.find(t.message_part), std::string::npos) << s.error->message;
    }
  }
}

// A .glb holding `json` and a binary chunk of `bin_size` zero bytes.
std::vector<std::byte> glb(std::string json, std::uint32_t bin_size) {
  while (json.size() % 4 != 0) json += ' ';
  // The JSON has been padded with spaces to a multiple of four by now, because .glb chunks must be
  // aligned. This must happen before any size is written, or the lengths below would not match the
  // bytes.
  std::vector<std::byte> out;
  // Writes the lowest byte first, as .glb requires whatever the host's byte order: 16 becomes 10
  // 00 00 00 in hex.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xff));
  };
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>(t[i]));
  };
  tag("glTF");
  u32(2);
  // Total length of the file: a 12-byte header, then two chunks with 8 bytes of header each. With
  // 300 bytes of JSON and 16 of binary that is 12 + 8 + 300 + 8 + 16 = 344.
  u32(static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin_size));
  u32(static_cast<std::uint32_t>(json.size()));
  tag("JSON");
  for (char c : json) out.push_back(static_cast<std::byte>(c));
  u32(bin_size);
  // tag() copies exactly four characters, so the zero that ends this chunk type is written too.
  tag("BIN\0");
  // The binary chunk is not padded here, so bin_size should be a multiple of four, as the 16 used
  // below is.
  out.resize(out.size() + bin_size, std::byte{0});
  return out;
}

// A compressed model's buffers and views mean nothing to the parser, which
// stops on them with a fault of its own; the refusal still names the
// extension the file requires, in a .gltf and in a .glb.
TEST(GltfLoader, a_required_extension_is_named_even_where_the_parser_would_fail_first) {
  // The meshopt layout: the views read a fallback buffer with no bytes of
  // its own (no uri in a .gltf; longer than the binary chunk in a .glb).
  const std::string meshopt =
      R"({"asset":{"version":"2.0"},"extensionsUsed":["EXT_meshopt_compression"],)"
      R"("extensionsRequired":["EXT_meshopt_compression"],)"
      R"("buffers":[{"byteLength":16},{"byteLength":4096,"extensions":{"EXT_meshopt_compression":{"fallback":true}}}],)"
      R"("bufferViews":[{"buffer":1,"byteLength":4096,"extensions":{"EXT_meshopt_compression":)"
      R"({"buffer":0,"byteLength":16,"byteStride":16,"mode":"ATTRIBUTES","count":256}}}]})";
  // The .gltf variant has a single buffer with a length but no uri, so there is nowhere to read
  // its 4096 bytes from. In the .glb variant the second buffer claims 4096 bytes against a chunk
  // of 16.
  const std::string meshopt_text =
      R"({"asset":{"version":"2.0"},"extensionsRequired":["EXT_meshopt_compression"],)"
      R"("buffers":[{"byteLength":4096,"extensions":{"EXT_meshopt_compression":{"fallback":true}}}],)"
      R"("bufferViews":[{"buffer":0,"byteLength":4096}]})";
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::byte> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"meshopt .glb", "meshopt.glb", glb(meshopt, 16)});
  cases.push_back({"meshopt .gltf", "meshopt.gltf",
                   std::vector<std::byte>(reinterpret_cast<const std::byte*>(meshopt_text.data()),
                                          reinterpret_cast<const std::byte*>(meshopt_text.data()) + meshopt_text.size())});
  // Taken by non-const reference because the bytes are moved into the asset; each case can be
  // loaded just once.
  for (Case& c : cases) {
    fw::App app = gltf_app();
    fw::embedded_asset(app, "test", c.file, std::move(c.bytes));
    const auto h = server(app).load<fw::Gltf>(std::string("embedded://test/") + c.file);
    app.update();
    const fw::LoadState s = server(app).get_load_state(h.id());
    ASSERT_TRUE(s.is_failed()) << c.name;
    // The whole message is compared, so an error from the parser, or one wrapped around this text,
    // does not pass.
    EXPECT_EQ(s.error->message, "required extension EXT_meshopt_compression is not supported") << c.name;
  }
}

// The parser skips a "primitives" that is not an array; the mesh would load
// empty and the fault would show only as a missing model.
TEST(GltfLoader, primitives_given_as_an_object_or_empty_is_malformed) {
  // Three ways to have no usable primitives: an object in place of the array, an empty array and
  // no key at all. All must give the same message, which names the mesh by its index.
  const char* files[] = {
      R"({"asset":{"version":"2.0"},"meshes":[{"primitives":{"attributes":{"POSITION":0}}}]})",
      R"({"asset":{"version":"2.0"},"meshes":[{"primitives":[]}]})",
      R"({"asset":{"version":"2.0"},"meshes":[{"name":"bare"}]})",
  };
  for (const char* text : files) {
    const fw::LoadState s = load_gltf_text(text);
    ASSERT_TRUE(s.is_failed()) << text;
    EXPECT_NE(s.error->message.find("Mesh0: \"primitives\" is not a non-empty array"), std::string::npos)
        << s.error->message;
  }
}

TEST(GltfLoader, truncated_and_corrupted_files_fail_cleanly) {
  const std::vector<std::byte> good = write(weapon_model(), true);
  fw::App app = gltf_app();
  std::vector<fw::Handle<fw::Gltf>> handles;
  // Shared by both loops so that the numbers run on and no two assets get the same name.
  std::size_t n = 0;
  // Every truncation length on a coarse grid, and single flipped bytes.
  for (std::size_t len = 0; len < good.size(); len += 7) {
    std::vector<std::byte> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len));
    const std::string name = "cut" + std::to_string(n++) + ".glb";
    fw::embedded_asset(app, "test", name, std::move(cut));
    handles.push_back(server(app).load<fw::Gltf>("embedded://test/" + name));
  }
  for (std::size_t at = 0; at < good.size(); at += 5) {
    std::vector<std::byte> bad = good;
    // XOR with a nonzero mask always changes the byte, so no copy stays identical to the good
    // file.
    bad[at] ^= std::byte{0x5a};
    const std::string name = "flip" + std::to_string(n++) + ".glb";
    fw::embedded_asset(app, "test", name, std::move(bad));
    handles.push_back(server(app).load<fw::Gltf>("embedded://test/" + name));
  }
  app.update();
  std::size_t failed = 0;
  for (const auto& h : handles) {
    const fw::LoadState s = server(app).get_load_state(h.id());
    // A flipped byte may land in a name or a coordinate and leave a readable file, so both
    // outcomes are allowed. What is ruled out is a crash or a load that never settles.
    EXPECT_TRUE(s.is_loaded() || s.is_failed());
    failed += s.is_failed() ? 1 : 0;
  }
  // Without this the test would also pass if the loader accepted everything it was given.
  EXPECT_GT(failed, 0u);
}

// An extension handler that notes every call and tags each primitive
// with its material label (twice: the later insert wins).
struct MaterialTag {
  std::string label;
};
struct RecordingHandler : fw::GltfExtensionHandler {
  // Kept in call order, so the test can check the sequence as well as the set of calls.
  std::vector<std::string> calls;
  void add_material(fw::LoadContext&, const std::string& label, const fw::GltfMaterial& material) override {
    calls.push_back("material " + label + " " + material.name);
  }
  void add_default_material(fw::LoadContext&) override { calls.push_back("default"); }
  void assign_material(fw::LoadContext&, fw::GltfPrimitiveEntity& primitive, const std::string& label) override {
    calls.push_back("assign " + label);
    // The first tag is there to be overwritten: if the earlier insert won, the entities would
    // carry "first" in place of their label.
    primitive.insert(MaterialTag{"first"});
    primitive.insert(MaterialTag{label});
  }
};

TEST(GltfLoader, extension_handlers_see_every_material_once_and_tag_every_primitive) {
  fw::App app = gltf_app();
  auto handler = std::make_shared<RecordingHandler>();
  // Registered before the load is requested, since the handler is called while the file is
  // processed. The test keeps its own shared pointer to read the calls afterwards.
  app.world().resource<fw::GltfExtensionHandlers>().add(handler);
  fw::embedded_asset(app, "test", "weapon.glb", write(weapon_model(), true));
  const auto scene = server(app).load<fw::Scene>("embedded://test/weapon.glb#Scene0");
  const fw::Entity root = app.world().spawn(fw::SceneRoot{scene}).id();
  app.update();
  // One update is enough to finish a load in the other tests; here the scene's entities must also
  // appear under the root before the walk below can find them.
  app.update();
  // The file's materials are announced first, in file order, and then each primitive gets its
  // assignment. The default material is announced only when the first primitive needs it, right
  // before that assignment.
  EXPECT_EQ(handler->calls, (std::vector<std::string>{"material Material0 Steel", "material Material1 Grip",
                                                      "assign Material0", "assign Material1", "default",
                                                      "assign DefaultMaterial"}));
  std::vector<std::string> tags;
  // Walks the spawned tree with an explicit stack, beginning at the root itself. Entities without
  // a tag, such as plain nodes, are passed through to reach their children.
  std::vector<fw::Entity> stack{root};
  while (!stack.empty()) {
    const fw::Entity e = stack.back();
    stack.pop_back();
    if (const auto* tag = app.world().get<MaterialTag>(e)) tags.push_back(tag->label);
    if (const auto* children = app.world().get<fw::Children>(e))
      for (fw::Entity c : *children) stack.push_back(c);
  }
  // The stack visits children in reverse, and the order is not under test, so the labels are
  // sorted before the comparison. Three primitives must give exactly three tags.
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<std::string>{"DefaultMaterial", "Material0", "Material1"}));
}

}  // namespace
