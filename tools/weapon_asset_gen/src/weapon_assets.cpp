/*
 * Builds each model in memory as a tinygltf scene and serialises it to binary glTF. The id's hash
 * supplies the proportions and the grey, so equal ids give equal models. Builder collects vertex
 * and index bytes in one array and hands out glTF indices for meshes and nodes; weapon_glb
 * arranges those under a root node. The array becomes buffer 0 only at the end, once every mesh
 * has been added.
 */
#include "kelvo/tools/weapon_assets/weapon_assets.hpp"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

namespace kelvo::tools::weapon_assets {
namespace {

// FNV-1a of the id: the model's proportions, the same on every build.
std::uint32_t id_hash(std::string_view id) {
  std::uint32_t h = 2166136261u;
  for (const char c : id) {
    // The cast keeps the hash the same whether char is signed or not.
    h ^= static_cast<std::uint8_t>(c);
    h *= 16777619u;
  }
  return h;
}

// One byte of the hash scaled to 0..1, both ends included. The callers use shifts 0, 8, 16 and 24,
// so each property has a byte of its own.
float unit(std::uint32_t h, int shift) { return static_cast<float>((h >> shift) & 0xffu) / 255.0f; }

// Methods return positions in the model's arrays, not references, because later push_backs may
// move the elements.
struct Builder {
  tinygltf::Model model;
  std::vector<unsigned char> bytes;

  // Pads with zeros to a multiple of 4, so the next block starts aligned for floats. Callers take
  // bytes.size() as the offset before appending.
  void append(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), p, p + size);
    while (bytes.size() % 4 != 0) bytes.push_back(0);
  }

  // Refers to buffer 0, which weapon_glb adds later. The length excludes padding.
  int view(std::size_t offset, std::size_t length, int target) {
    tinygltf::BufferView v;
    v.buffer = 0;
    v.byteOffset = offset;
    v.byteLength = length;
    v.target = target;
    model.bufferViews.push_back(v);
    return static_cast<int>(model.bufferViews.size() - 1);
  }

  // A box mesh of half extents (x, y, z): 24 vertices with normals, 36 indices.
  int box_mesh(float hx, float hy, float hz) {
    // Normal, right and up of each face. Right cross up equals the normal on all six, so the
    // corners run counter-clockwise seen from outside, which glTF takes as the front.
    const float n[6][3] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    const float r[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}};
    const float u[6][3] = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    const float corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    std::vector<float> pos, nor;
    std::vector<std::uint16_t> idx;
    for (int f = 0; f < 6; ++f) {
      for (const auto& c : corner) {
        for (int k = 0; k < 3; ++k) {
          const float half = k == 0 ? hx : (k == 1 ? hy : hz);
          // On each axis just one of n, r and u is non-zero, so the sum is 1 or -1 and scales to a
          // half extent. Face 0 with corner (-1, -1) gives (-hx, -hy, hz).
          pos.push_back((n[f][k] + r[f][k] * c[0] + u[f][k] * c[1]) * half);
          nor.push_back(n[f][k]);
        }
      }
      // Vertices are not shared between faces, since each needs its own normal. Face 5 uses 20 to
      // 23.
      for (const int k : {0, 1, 2, 0, 2, 3}) idx.push_back(static_cast<std::uint16_t>(4 * f + k));
    }
    const std::size_t pos_at = bytes.size();
    append(pos.data(), pos.size() * sizeof(float));
    const std::size_t nor_at = bytes.size();
    append(nor.data(), nor.size() * sizeof(float));
    const std::size_t idx_at = bytes.size();
    append(idx.data(), idx.size() * sizeof(std::uint16_t));
    const int pv = view(pos_at, pos.size() * sizeof(float), TINYGLTF_TARGET_ARRAY_BUFFER);
    const int nv = view(nor_at, nor.size() * sizeof(float), TINYGLTF_TARGET_ARRAY_BUFFER);
    const int iv = view(idx_at, idx.size() * sizeof(std::uint16_t), TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    tinygltf::Accessor pa;
    pa.bufferView = pv;
    pa.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
    pa.count = 24;
    pa.type = TINYGLTF_TYPE_VEC3;
    // glTF requires the bounds on POSITION accessors.
    pa.minValues = {-hx, -hy, -hz};
    pa.maxValues = {hx, hy, hz};
    tinygltf::Accessor na = pa;
    na.bufferView = nv;
    na.minValues = {-1, -1, -1};
    na.maxValues = {1, 1, 1};
    tinygltf::Accessor ia;
    ia.bufferView = iv;
    ia.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
    ia.count = 36;
    ia.type = TINYGLTF_TYPE_SCALAR;
    model.accessors.push_back(pa);
    model.accessors.push_back(na);
    model.accessors.push_back(ia);
    // The three accessors were pushed in the order positions, normals, indices; the offsets below
    // rely on it.
    const int first = static_cast<int>(model.accessors.size() - 3);
    tinygltf::Primitive prim;
    prim.attributes["POSITION"] = first;
    prim.attributes["NORMAL"] = first + 1;
    prim.indices = first + 2;
    prim.mode = TINYGLTF_MODE_TRIANGLES;
    // Every box uses material 0, so the model must hold one material.
    prim.material = 0;
    tinygltf::Mesh mesh;
    mesh.primitives.push_back(prim);
    model.meshes.push_back(mesh);
    return static_cast<int>(model.meshes.size() - 1);
  }

  // An empty translation leaves the node at its parent's origin; mesh -1 makes it a bare
  // attachment point.
  int node(std::string name, std::vector<double> translation, int mesh = -1) {
    tinygltf::Node n;
    n.name = std::move(name);
    n.translation = std::move(translation);
    n.mesh = mesh;
    model.nodes.push_back(n);
    return static_cast<int>(model.nodes.size() - 1);
  }
};

}  // namespace

std::string weapon_file_name(std::string_view id, bool detail) {
  return "weapon-" + std::string(id) + (detail ? "-detail.glb" : ".glb");
}

std::string weapon_glb(std::string_view id, bool detail) {
  const std::uint32_t h = id_hash(id);
  // Body along z (the models face +z); long guns longer than handguns.
  const float length = 0.16f + 0.5f * unit(h, 0);
  // height and width are half extents, length is the full length. The ranges are 0.16 to 0.66 for
  // length, 0.035 to 0.065 for height and 0.02 to 0.035 for width.
  const float height = 0.035f + 0.03f * unit(h, 8);
  const float width = 0.02f + 0.015f * unit(h, 16);
  Builder b;
  tinygltf::Material material;
  material.name = "weapon-" + std::string(id);
  const double grey = 0.2 + 0.5 * static_cast<double>(unit(h, 24));
  material.pbrMetallicRoughness.baseColorFactor = {grey, grey * 0.95, grey * 0.9, 1.0};
  material.pbrMetallicRoughness.metallicFactor = 0.6;
  material.pbrMetallicRoughness.roughnessFactor = 0.45;
  b.model.materials.push_back(material);
  const int body_mesh = b.box_mesh(width, height, length * 0.5f);
  const int grip_mesh = b.box_mesh(width * 0.8f, height * 1.4f, width * 1.2f);
  const int magazine_mesh = b.box_mesh(width * 0.7f, height * 1.2f, width);
  const int root = b.node("weapon-" + std::string(id), {});
  const int body = b.node("body", {}, body_mesh);
  // The grip spans -3.4 to -0.6 heights and so overlaps the body, whose underside is at -1.
  const int grip = b.node("grip", {0.0, -2.0 * height, -0.3 * length}, grip_mesh);
  // Half the length ahead is the centre of the body's front face.
  const int muzzle = b.node("muzzle", {0.0, 0.0, 0.5 * length});
  const int sight = b.node("aim-sight", {0.0, 1.6 * height, -0.1 * length});
  const int support = b.node("support-hand", {0.0, -1.2 * height, 0.25 * length});
  const int magazine = b.node("magazine", {0.0, -1.6 * height, -0.05 * length});
  // Hangs from the magazine node, not the root, so moving that node carries the box along.
  const int magazine_body = b.node("magazine-body", {0.0, -height, 0.0}, magazine_mesh);
  b.model.nodes[static_cast<std::size_t>(magazine)].children = {magazine_body};
  std::vector<int> children = {body, grip, muzzle, sight, support, magazine};
  if (detail) {
    const int sight_mesh = b.box_mesh(width * 0.6f, height * 0.5f, length * 0.12f);
    // Spans 0.9 to 1.9 heights, sunk slightly into the body's top at 1.
    children.push_back(b.node("detail-sight", {0.0, 1.4 * height, -0.1 * length}, sight_mesh));
  }
  b.model.nodes[static_cast<std::size_t>(root)].children = children;
  tinygltf::Buffer buffer;
  // Copies the bytes, so every box_mesh call has to come before this.
  buffer.data = b.bytes;
  b.model.buffers.push_back(buffer);
  tinygltf::Scene scene;
  scene.name = "weapon";
  scene.nodes = {root};
  b.model.scenes.push_back(scene);
  b.model.defaultScene = 0;
  b.model.asset.version = "2.0";
  b.model.asset.generator = "kelvo weapon_asset_gen";
  tinygltf::TinyGLTF writer;
  std::ostringstream out;
  // The last two flags turn pretty printing off and binary output on. The empty string is the
  // failure signal that callers test.
  if (!writer.WriteGltfSceneToStream(&b.model, out, false, true)) return {};
  return out.str();
}

}  // namespace kelvo::tools::weapon_assets
