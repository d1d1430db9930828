#pragma once
// Building glTF models in tests: raw values appended to one buffer as
// accessors, the writer, and an app with the glTF plugin and synchronous
// asset tasks.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/gltf/gltf_loader.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <tiny_gltf.h>
#pragma GCC diagnostic pop

namespace {

// Appends raw values to the model's single buffer and makes an accessor.
class ModelBuilder {
public:
  ModelBuilder() {
    model_.buffers.emplace_back();
    model_.asset.version = "2.0";
  }
  template <class T>
  int accessor(const std::vector<T>& values, int component_type, int type, bool vertex) {
    auto& data = model_.buffers[0].data;
    while (data.size() % 4 != 0) data.push_back(0);
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = data.size();
    view.byteLength = values.size() * sizeof(T);
    view.target = vertex ? TINYGLTF_TARGET_ARRAY_BUFFER : TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER;
    const auto* p = reinterpret_cast<const unsigned char*>(values.data());
    data.insert(data.end(), p, p + view.byteLength);
    model_.bufferViews.push_back(view);
    tinygltf::Accessor a;
    a.bufferView = static_cast<int>(model_.bufferViews.size()) - 1;
    a.componentType = component_type;
    a.type = type;
    a.count = values.size() * sizeof(T) /
              (tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(component_type)) *
               tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(type)));
    if (type == TINYGLTF_TYPE_VEC3 && component_type == TINYGLTF_COMPONENT_TYPE_FLOAT) {
      // POSITION accessors must carry bounds.
      a.minValues = {-1e9, -1e9, -1e9};
      a.maxValues = {1e9, 1e9, 1e9};
    }
    model_.accessors.push_back(a);
    return static_cast<int>(model_.accessors.size()) - 1;
  }
  tinygltf::Model& model() { return model_; }

private:
  tinygltf::Model model_;
};

inline tinygltf::Value object(std::map<std::string, tinygltf::Value> m) { return tinygltf::Value(std::move(m)); }

std::vector<std::byte> write(const tinygltf::Model& m, bool binary) {
  tinygltf::TinyGLTF writer;
  std::ostringstream out;
  EXPECT_TRUE(writer.WriteGltfSceneToStream(&m, out, false, binary));
  const std::string s = out.str();
  std::vector<std::byte> bytes(s.size());
  std::memcpy(bytes.data(), s.data(), s.size());
  return bytes;
}

fw::App gltf_app() {
  fw::App app;
  fw::AssetPlugin plugin;
  plugin.server_settings.inline_tasks = true;
  app.add_plugins(std::move(plugin), fw::GltfPlugin{});
  return app;
}

const fw::AssetServer& server(fw::App& app) { return app.world().resource<fw::AssetServer>(); }

// Loads `m` as a .glb and expects the load to fail with a message holding
// `message_part`, keeping none of its meshes.
inline void expect_load_failure(const tinygltf::Model& m, const std::string& name, const std::string& message_part) {
  fw::App app = gltf_app();
  fw::embedded_asset(app, "test", "broken.glb", write(m, true));
  const auto h = server(app).load<fw::Gltf>("embedded://test/broken.glb");
  app.update();
  const fw::LoadState s = server(app).get_load_state(h.id());
  ASSERT_TRUE(s.is_failed()) << name;
  EXPECT_NE(s.error->message.find(message_part), std::string::npos) << name << ": " << s.error->message;
  EXPECT_EQ(app.world().resource<fw::Assets<fw::Mesh>>().len(), 0u) << name << ": nothing is kept";
}

}  // namespace
