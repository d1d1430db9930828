/*
 * Turns the bytes of a .gltf or .glb file into a Gltf and its labeled sub-assets. Required
 * extensions are checked first, then tinygltf parses the file through callbacks that fetch
 * external files from the LoadContext and keep images undecoded. Once the parsed model has passed
 * its header and range checks, the parts are built in order of dependence: textures, materials,
 * meshes, nodes, skins, animations and scenes, as later parts hold handles or indices of earlier
 * ones. The first error ends the load and is returned. The plugin registers the asset types and
 * hands the loader its extension handlers.
 */
#include "fw/gltf/gltf_loader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fw/animation/animation_player.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "accessors.hpp"
#include "gltf_parts.hpp"
#include "tinygltf.hpp"

namespace fw {

namespace {

using namespace gltf_detail;


// ---------------------------------------------------------------- meshes

Expected<Mesh, GltfError> build_mesh(const tinygltf::Model& m, const tinygltf::Primitive& p,
                                     const GltfLoaderSettings& settings) {
  // Attributes go in first, because the indices, morph targets and tangents below depend on the
  // vertex count or on attributes already present. POSITION is the only attribute a primitive must
  // have; the others may be missing, but one that is named and cannot be read fails the primitive.
  auto topology = topology_of(p.mode);
  if (!topology) return unexpected(std::move(topology).error());
  Mesh mesh(*topology, settings.mesh_usage);
  // Gives the accessor index for an attribute name, or -1 when the primitive lacks it. The callers
  // test for `i >= 0`, so a negative index written in the file counts as absent too.
  auto attr = [&](const char* name) -> int {
    auto it = p.attributes.find(name);
    return it == p.attributes.end() ? -1 : it->second;
  };
  if (int i = attr("POSITION"); i >= 0) {
    auto v = read_vec3(m, i, "POSITION");
    if (!v) return unexpected(std::move(v).error());
    mesh.insert_attribute(mesh_attributes::POSITION, VertexAttributeValues::float32x3(std::move(*v)));
  } else {
    return unexpected(err("primitive has no POSITION"));
  }
  if (int i = attr("NORMAL"); i >= 0) {
    auto v = read_vec3(m, i, "NORMAL");
    if (!v) return unexpected(std::move(v).error());
    mesh.insert_attribute(mesh_attributes::NORMAL, VertexAttributeValues::float32x3(std::move(*v)));
  }
  if (int i = attr("TEXCOORD_0"); i >= 0) {
    auto v = read_vec2(m, i, "TEXCOORD_0");
    if (!v) return unexpected(std::move(v).error());
    mesh.insert_attribute(mesh_attributes::UV_0, VertexAttributeValues::float32x2(std::move(*v)));
  }
  if (int i = attr("TEXCOORD_1"); i >= 0) {
    auto v = read_vec2(m, i, "TEXCOORD_1");
    if (!v) return unexpected(std::move(v).error());
    mesh.insert_attribute(mesh_attributes::UV_1, VertexAttributeValues::float32x2(std::move(*v)));
  }
  if (int i = attr("TANGENT"); i >= 0) {
    auto v = read_vec4(m, i, "TANGENT", false, 1.0f);
    if (!v) return unexpected(std::move(v).error());
    mesh.insert_attribute(mesh_attributes::TANGENT, VertexAttributeValues::float32x4(std::move(*v)));
  }
  if (int i = attr("COLOR_0"); i >= 0) {
    auto v = read_vec4(m, i, "COLOR_0", true, 1.0f);
    if (!v) return unexpected(std::move(v).error());
    mesh.insert_attribute(mesh_attributes::COLOR, VertexAttributeValues::float32x4(std::move(*v)));
  }
  if (int i = attr("JOINTS_0"); i >= 0) {
    auto v = read_joints(m, i);
    if (!v) return unexpected(std::move(v).error());
    mesh.insert_attribute(mesh_attributes::JOINT_INDEX, VertexAttributeValues::uint16x4(std::move(*v)));
  }
  if (int i = attr("WEIGHTS_0"); i >= 0) {
    auto v = read_vec4(m, i, "WEIGHTS_0", false, 0.0f);
    if (!v) return unexpected(std::move(v).error());
    mesh.insert_attribute(mesh_attributes::JOINT_WEIGHT, VertexAttributeValues::float32x4(std::move(*v)));
  }
  // Counted from the mesh, so this has to follow the attribute inserts above. Both the index
  // reader and the morph target table take their size from it.
  const std::size_t vertices = mesh.count_vertices();
  if (p.indices >= 0) {
    auto idx = read_indices(m, p.indices, vertices);
    if (!idx) return unexpected(std::move(idx).error());
    mesh.insert_indices(std::move(*idx));
  }
  if (!p.targets.empty()) {
    // One flat table, target after target: with 4 vertices, vertex 2 of target 1 sits at 1 * 4 + 2
    // = 6. Entries start with their default values, so a target that gives only POSITION leaves
    // normals and tangents at those defaults.
    std::vector<MorphAttributes> morphs(p.targets.size() * vertices);
    for (std::size_t t = 0; t < p.targets.size(); ++t) {
      for (const auto& [name, index] : p.targets[t]) {
        // Targets may also carry other attributes, such as colours or texture coordinates; these
        // are passed over without an error.
        if (name != "POSITION" && name != "NORMAL" && name != "TANGENT") continue;
        auto v = read_vec3(m, index, "morph target");
        if (!v) return unexpected(std::move(v).error());
        // A shorter accessor would be read past its end by the loop below. A longer one is
        // accepted, and its surplus values are ignored.
        if (v->size() < vertices) return unexpected(err("morph target has fewer vertices than its mesh"));
        for (std::size_t i = 0; i < vertices; ++i) {
          MorphAttributes& out = morphs[t * vertices + i];
          (name == "POSITION" ? out.position : name == "NORMAL" ? out.normal : out.tangent) = (*v)[i];
        }
      }
    }
    mesh.set_morph_targets(std::move(morphs));
  }
  // Tangents from the file win over generated ones. Without normals, without the first UV set or
  // with a topology other than a triangle list, the step is skipped quietly; once it does start, a
  // failure fails the whole primitive.
  if (settings.generate_tangents && !mesh.contains_attribute(mesh_attributes::TANGENT.id) &&
      mesh.contains_attribute(mesh_attributes::NORMAL.id) && mesh.contains_attribute(mesh_attributes::UV_0.id) &&
      *topology == PrimitiveTopology::TriangleList) {
    if (auto r = mesh.generate_tangents(); !r)
      return unexpected(err(fmt::format("tangents: {}", to_string(r.error()))));
  }
  return mesh;
}

// The names come from the "targetNames" array in the mesh's extras, a common convention and not a
// core glTF property. A missing or mistyped array therefore gives an empty list and no error.
std::vector<std::string> morph_target_names(const tinygltf::Mesh& mesh) {
  std::vector<std::string> out;
  if (!mesh.extras.IsObject() || !mesh.extras.Has("targetNames")) return out;
  const tinygltf::Value& names = mesh.extras.Get("targetNames");
  if (!names.IsArray()) return out;
  for (std::size_t i = 0; i < names.ArrayLen(); ++i)
    if (names.Get(static_cast<int>(i)).IsString()) out.push_back(names.Get(static_cast<int>(i)).Get<std::string>());
  return out;
}

// ---------------------------------------------------------------- materials

LinearRgba color_of(const std::vector<double>& f, float fallback_alpha) {
  // Starts from opaque or caller-chosen alpha over white and overwrites what the file gives: {0.2,
  // 0.4, 0.6} sets the colour and keeps `fallback_alpha`, a fourth number sets alpha too, and
  // fewer than three numbers leave white.
  LinearRgba c{1.0f, 1.0f, 1.0f, fallback_alpha};
  if (f.size() >= 3) {
    c.red = static_cast<float>(f[0]);
    c.green = static_cast<float>(f[1]);
    c.blue = static_cast<float>(f[2]);
  }
  if (f.size() >= 4) c.alpha = static_cast<float>(f[3]);
  return c;
}

// Texture indices were checked against `textures` by the caller; a texture
// without an image leaves the slot empty.
std::optional<GltfTextureRef> texture_ref(int index, int tex_coord, const std::vector<std::optional<Handle<Image>>>& textures) {
  if (index < 0 || static_cast<std::size_t>(index) >= textures.size()) return std::nullopt;
  const auto& image = textures[static_cast<std::size_t>(index)];
  if (!image) return std::nullopt;
  // A negative UV set number is raised to 0 before the cast, which would otherwise make it a huge
  // index.
  return GltfTextureRef{static_cast<std::size_t>(index), static_cast<std::size_t>(std::max(tex_coord, 0)), *image};
}

// Must run before build_material for the same material, because texture_ref turns a bad index into
// an empty slot and the fault would go unreported. `textures` is the number of textures; a
// negative index means the slot is unused and passes.
Expected<void, GltfError> check_texture_refs(const tinygltf::Material& mat, std::size_t index, std::size_t textures) {
  for (int t : {mat.pbrMetallicRoughness.baseColorTexture.index, mat.pbrMetallicRoughness.metallicRoughnessTexture.index,
                mat.normalTexture.index, mat.occlusionTexture.index, mat.emissiveTexture.index}) {
    if (t >= 0 && static_cast<std::size_t>(t) >= textures)
      return unexpected(err(fmt::format("Material{}: texture {} does not exist", index, t)));
  }
  return {};
}

// Cannot report an error, so the texture indices have to be checked beforehand. `textures` is
// indexed like the file's texture list.
GltfMaterial build_material(const tinygltf::Material& mat, std::size_t index,
                            const std::vector<std::optional<Handle<Image>>>& textures) {
  GltfMaterial out;
  out.index = index;
  out.name = mat.name;
  const auto& pbr = mat.pbrMetallicRoughness;
  out.base_color = color_of(pbr.baseColorFactor, 1.0f);
  out.metallic = static_cast<float>(pbr.metallicFactor);
  out.perceptual_roughness = static_cast<float>(pbr.roughnessFactor);
  // With fewer than three factors the emissive colour keeps the default of GltfMaterial.
  if (mat.emissiveFactor.size() >= 3) {
    out.emissive = LinearRgba{static_cast<float>(mat.emissiveFactor[0]), static_cast<float>(mat.emissiveFactor[1]),
                              static_cast<float>(mat.emissiveFactor[2]), 1.0f};
  }
  // Anything other than "MASK" or "BLEND", including an empty or misspelt mode, ends up opaque.
  out.alpha_mode = mat.alphaMode == "MASK" ? GltfAlphaMode::Mask
                   : mat.alphaMode == "BLEND" ? GltfAlphaMode::Blend
                                              : GltfAlphaMode::Opaque;
  out.alpha_cutoff = static_cast<float>(mat.alphaCutoff);
  out.double_sided = mat.doubleSided;
  // The presence of the extension is the whole signal; its contents are not looked at.
  out.unlit = mat.extensions.count("KHR_materials_unlit") > 0;
  out.base_color_texture = texture_ref(pbr.baseColorTexture.index, pbr.baseColorTexture.texCoord, textures);
  out.metallic_roughness_texture =
      texture_ref(pbr.metallicRoughnessTexture.index, pbr.metallicRoughnessTexture.texCoord, textures);
  out.normal_texture = texture_ref(mat.normalTexture.index, mat.normalTexture.texCoord, textures);
  out.occlusion_texture = texture_ref(mat.occlusionTexture.index, mat.occlusionTexture.texCoord, textures);
  out.emissive_texture = texture_ref(mat.emissiveTexture.index, mat.emissiveTexture.texCoord, textures);
  out.extras = extras_of(mat.extras_json_string);
  return out;
}

// ---------------------------------------------------------------- nodes

Transform transform_of(const tinygltf::Node& n) {
  // A full matrix takes precedence, and translation, rotation and scale are then not read. The 16
  // numbers are stored column by column, so col(3), which holds the translation, is made of
  // elements 12 to 15.
  if (n.matrix.size() == 16) {
    auto col = [&](std::size_t c) {
      return Vec4{static_cast<float>(n.matrix[4 * c]), static_cast<float>(n.matrix[4 * c + 1]),
                  static_cast<float>(n.matrix[4 * c + 2]), static_cast<float>(n.matrix[4 * c + 3])};
    };
    return Transform::from_matrix(Mat4::from_cols(col(0), col(1), col(2), col(3)));
  }
  // Each part is taken only when it has its exact length; otherwise it keeps the default of
  // Transform.
  Transform t;
  if (n.translation.size() == 3)
    t.translation = Vec3{static_cast<float>(n.translation[0]), static_cast<float>(n.translation[1]),
                         static_cast<float>(n.translation[2])};
  if (n.rotation.size() == 4)
    t.rotation = Quat::from_xyzw(static_cast<float>(n.rotation[0]), static_cast<float>(n.rotation[1]),
                                 static_cast<float>(n.rotation[2]), static_cast<float>(n.rotation[3]));
  if (n.scale.size() == 3)
    t.scale = Vec3{static_cast<float>(n.scale[0]), static_cast<float>(n.scale[1]), static_cast<float>(n.scale[2])};
  return t;
}

// The node's morph weights, else the mesh's, else zeros; one per target
// of the mesh's first primitive (glTF gives all primitives the same count).
std::vector<float> node_weights(const tinygltf::Node& n, const tinygltf::Mesh& mesh) {
  const std::size_t count = mesh.primitives.empty() ? 0 : mesh.primitives[0].targets.size();
  std::vector<float> w(count, 0.0f);
  const std::vector<double>& given = !n.weights.empty() ? n.weights : mesh.weights;
  // Stops at the shorter of the two lists: 3 targets with the single weight 0.5 give {0.5, 0, 0},
  // and weights beyond the target count are dropped.
  for (std::size_t i = 0; i < count && i < given.size(); ++i) w[i] = static_cast<float>(given[i]);
  return w;
}

// ---------------------------------------------------------------- file access

// External buffers come through the asset's own source, never the process's
// file system: a model cannot name files outside its source.
struct FsContext {
  // Borrowed, as is the whole FsContext by the parser: load() keeps both alive until parsing has
  // ended.
  LoadContext* ctx;
  AssetSourceId source;
  std::string error;
};

// Claims that every file exists, so a missing one shows up in fs_read, where the asset source can
// say why it could not be read.
bool fs_exists(const std::string&, void*) { return true; }
// Returns the path untouched, so no home directory or environment variable is ever expanded into a
// model's file names.
std::string fs_expand(const std::string& path, void*) { return path; }
// Reads one external file for the parser. Failure is reported by returning false, with the reason
// appended to `error` when the parser passes one.
bool fs_read(std::vector<unsigned char>* out, std::string* error, const std::string& path, void* user) {
  auto* fs = static_cast<FsContext*>(user);
  auto bytes = fs->ctx->read_asset_bytes(AssetPath::from_parts(fs->source, path, std::nullopt));
  if (!bytes) {
    std::string text;
    fw_display(text, bytes.error());
    if (error) *error += text;
    fs->error = text;
    return false;
  }
  out->resize(bytes->size());
  // An empty file skips the copy, since data() of an empty vector may be null and memcpy must not
  // be given a null pointer.
  if (!bytes->empty()) std::memcpy(out->data(), bytes->data(), bytes->size());
  return true;
}
bool fs_write(std::string* error, const std::string&, const std::vector<unsigned char>&, void*) {
  if (error) *error += "writing is not allowed while loading";
  return false;
}

// Images are kept as file bytes: the framework's decoders read them later,
// with the colour space their material use implies. The parser hands over an
// embedded image's buffer view without checking it against its buffer, so
// the view is checked here before a byte is copied (the buffers and views
// are parsed by then; `user` is the model being filled).
bool keep_image_bytes(tinygltf::Image* image, const int index, std::string* error, std::string*, int, int,
                      const unsigned char* bytes, int size, void* user) {
  const auto* model = static_cast<const tinygltf::Model*>(user);
  // Writes the reason and returns false, so a caller can report and stop in a single return
  // statement.
  auto refuse = [&](const std::string& why) {
    if (error) *error += fmt::format("image {}: {}", index, why);
    return false;
  };
  // Only an image embedded in a buffer has a view to check; one that came from a URI has a
  // negative `bufferView` and goes on to the sign test below.
  if (image->bufferView >= 0) {
    // The parser found the view and its buffer before calling.
    const auto view = static_cast<std::size_t>(image->bufferView);
    if (auto r = check_buffer_view(*model, view); !r) return refuse(r.error().message);
    // The parser passes the length as an int; a longer view arrives cut.
    if (size < 0 || static_cast<std::size_t>(size) != model->bufferViews[view].byteLength)
      return refuse(fmt::format("bufferView {} is too large for an image", view));
  }
  if (size < 0) return refuse("the image is too large");
  image->image.assign(bytes, bytes + size);
  // Marks the image as undecoded, so whoever reads it must treat `image` as PNG, JPEG or similar
  // file content and not as pixels.
  image->as_is = true;
  return true;
}

// "MAJOR.MINOR" with decimal digits only, as the format writes versions.
std::optional<std::pair<unsigned, unsigned>> parse_version(const std::string& text) {
  unsigned major = 0, minor = 0;
  std::size_t i = 0;
  // Reads digits from the shared position `i` and moves it on; false means there was none. Six
  // digits at most keep the value at 999999 or below, so `unsigned` cannot overflow.
  auto digits = [&](unsigned& out) {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 6) out = out * 10 + unsigned(text[i++] - '0');
    return i > start;
  };
  // The tests rely on running from left to right, as each one moves `i`. "2.0" reads 2, the dot
  // and 0, and ends exactly at the end of the text. "2" fails for want of a dot, "2.0.1" because
  // text is left over, and "1234567.0" because its seventh digit stands where the dot should be.
  if (!digits(major) || i >= text.size() || text[i++] != '.' || !digits(minor) || i != text.size()) return std::nullopt;
  return std::pair{major, minor};
}

// Extensions this loader reads; a file that requires any other one cannot be
// shown as its author meant (compressed meshes or textures would be read as
// empty), so it is refused instead of loaded half-understood.
constexpr std::string_view READ_EXTENSIONS[] = {"KHR_materials_unlit"};

// Stops at the first extension that is not in READ_EXTENSIONS. It runs on the list taken from the
// raw text before the parse, and again on the parser's own list in check_asset_header.
Expected<void, GltfError> check_required_extensions(const std::vector<std::string>& required) {
  for (const std::string& ext : required) {
    if (std::find(std::begin(READ_EXTENSIONS), std::end(READ_EXTENSIONS), ext) == std::end(READ_EXTENSIONS))
      return unexpected(err(fmt::format("required extension {} is not supported", ext)));
  }
  return {};
}

// The JSON text of a .gltf file, or of a .glb's first chunk; empty when the
// container is broken (the parser then says how).
std::string_view json_text(const unsigned char* data, std::size_t size, bool binary) {
  // The result is a view into `data`, not a copy, so the bytes must outlive it.
  if (!binary) return {reinterpret_cast<const char*>(data), size};
  constexpr std::size_t HEADER = 12, CHUNK_HEADER = 8;
  // A 12-byte file header is followed by an 8-byte chunk header: 4 bytes of length, then the type,
  // which is compared at offset 16. Requiring 20 bytes also keeps the subtraction below from
  // wrapping around.
  if (size < HEADER + CHUNK_HEADER || std::memcmp(data + HEADER + 4, "JSON", 4) != 0) return {};
  std::uint32_t length = 0;
  std::memcpy(&length, data + HEADER, 4);  // little-endian, as the format and this machine are
  // The claimed length must fit in what follows the headers: a file of 100 bytes has room for at
  // most 80 bytes of JSON.
  if (length > size - HEADER - CHUNK_HEADER) return {};
  return {reinterpret_cast<const char*>(data + HEADER + CHUNK_HEADER), length};
}

// `extensionsRequired`, read before the full parse: the parser knows no
// compressed meshes or buffers, and on such a file it stops with a fault of
// its own (a buffer without a source, a view it cannot place) that names no
// extension. Only the top-level list is kept; the rest is tokenised and
// dropped, which costs one more pass over the JSON text (small beside the
// buffers in a .glb; a .gltf with data URIs pays for its text twice).
std::vector<std::string> required_extensions(std::string_view text) {
  using nlohmann::json;
  // Returning false for a key drops the key together with its value. The members of the root
  // object are at depth 1, so every one but "extensionsRequired" goes, and keys nested deeper are
  // not tested.
  const json::parser_callback_t keep = [](int depth, json::parse_event_t event, json& parsed) {
    return !(depth == 1 && event == json::parse_event_t::key && parsed != "extensionsRequired");
  };
  const json doc = json::parse(text.begin(), text.end(), keep, /*allow_exceptions=*/false);
  std::vector<std::string> out;
  // With exceptions off, broken JSON gives a discarded value, which is no object. The list is then
  // empty, the extension check passes, and the full parse reports the syntax error.
  if (!doc.is_object()) return out;
  const auto it = doc.find("extensionsRequired");
  if (it == doc.end() || !it->is_array()) return out;
  for (const json& name : *it)
    if (name.is_string()) out.push_back(name.get<std::string>());
  return out;
}

// Runs on the parsed model before anything is built from it.
Expected<void, GltfError> check_asset_header(const tinygltf::Model& m) {
  const auto version = parse_version(m.asset.version);
  if (!version) return unexpected(err(fmt::format("asset.version \"{}\" is not a version", m.asset.version)));
  // The minor version is not compared, as glTF 2.x files are meant to stay readable by a 2.0
  // loader; a file that needs more says so in minVersion.
  if (version->first != 2)
    return unexpected(err(fmt::format("asset.version {} is not glTF 2", m.asset.version)));
  if (!m.asset.minVersion.empty()) {
    const auto min = parse_version(m.asset.minVersion);
    if (!min) return unexpected(err(fmt::format("asset.minVersion \"{}\" is not a version", m.asset.minVersion)));
    // Pairs compare by major version first, then by minor: 2.1 is above 2.0 and is refused, while
    // 1.9 is below it and passes.
    if (*min > std::pair{2u, 0u})
      return unexpected(err(fmt::format("asset.minVersion {} is newer than the glTF 2.0 this loader reads",
                                        m.asset.minVersion)));
  }
  return check_required_extensions(m.extensionsRequired);
}

// Gives the base against which the parser resolves relative URIs: "models/ship/a.gltf" gives
// "models/ship", and a bare "a.gltf" gives an empty string.
std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::span<const std::string_view> GltfLoader::extensions() {
  // Static storage keeps the returned span valid after the call. The extensions are written
  // without a dot.
  static constexpr std::string_view exts[] = {"gltf", "glb"};
  return exts;
}

Expected<Gltf, GltfError> GltfLoader::load(Reader& reader, const GltfLoaderSettings& settings,
                                            LoadContext& ctx) const {
  std::vector<std::byte> bytes;
  if (auto r = reader.read_to_end(bytes); !r) {
    std::string text;
    fw_display(text, r.error());
    return unexpected(err(text));
  }
  // The parser takes its length as an unsigned int, so a larger file would be cut short by the
  // cast below.
  if (bytes.size() > std::numeric_limits<unsigned int>::max()) return unexpected(err("file is too large"));

  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto size = static_cast<unsigned int>(bytes.size());
  // The first four bytes decide the container, not the file extension, so a binary file named
  // .gltf still loads. The size test comes first, because memcmp needs four readable bytes.
  const bool binary = size >= 4 && std::memcmp(data, "glTF", 4) == 0;
  if (auto r = check_required_extensions(required_extensions(json_text(data, size, binary))); !r)
    return unexpected(r.error());

  tinygltf::Model model;
  tinygltf::TinyGLTF parser;
  // Without this the parser leaves the `extras_json_string` fields empty, and extras_of would have
  // nothing to work from further down.
  parser.SetStoreOriginalJSONForExtrasAndExtensions(true);
  // The callback gets the very model being filled, since it has to look up the image's buffer view
  // in it.
  parser.SetImageLoader(&keep_image_bytes, &model);
  FsContext fs{&ctx, ctx.path().source(), {}};
  parser.SetFsCallbacks(tinygltf::FsCallbacks{&fs_exists, &fs_expand, &fs_read, &fs_write, &fs});

  std::string error, warning;
  const std::string base_dir = folder_of(ctx.path().path_text());
  const bool ok = binary ? parser.LoadBinaryFromMemory(&model, &error, &warning, data, size, base_dir)
                         : parser.LoadASCIIFromString(&model, &error, &warning, reinterpret_cast<const char*>(data),
                                                      size, base_dir);
  // The parser ends its messages with a newline; load states and logs don't.
  while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
  // A failed parse without any message still has to give the user some text.
  if (!ok) return unexpected(err(error.empty() ? "invalid glTF" : error));
  if (auto r = check_asset_header(model); !r) return unexpected(r.error());
  // Comes ahead of the texture, mesh, skin and animation steps, which are the ones that read the
  // model's buffers.
  if (auto r = check_ranges(model); !r) return unexpected(r.error());

  Gltf out;
  out.extras = extras_of(model.extras_json_string);
  // The list is copied once, so every part of this load sees the same handlers, and the result of
  // read() is not held while they run. A loader without a list works with an empty one.
  const GltfExtensionHandlerList extension_handlers =
      handlers ? *handlers->read().ignore_poison() : GltfExtensionHandlerList{};

  // Textures, then the materials that use them.
  auto textures = load_textures(model, settings, ctx);
  if (!textures) return unexpected(std::move(textures).error());
  // A texture without an image still takes a place, filled with a default handle, so that texture
  // indices keep matching the file. Materials are given `*textures` instead, where the missing
  // image can still be told apart.
  for (const auto& t : *textures) out.textures.push_back(t.value_or(Handle<Image>{}));
  for (std::size_t i = 0; i < model.materials.size(); ++i) {
    if (auto r = check_texture_refs(model.materials[i], i, out.textures.size()); !r) return unexpected(r.error());
    GltfMaterial mat = build_material(model.materials[i], i, *textures);
    if (!mat.name.empty()) out.named_materials.emplace(mat.name, i);
    const std::string label = fmt::format("Material{}", i);
    // Handlers see the material before the next statement moves it into its asset.
    for (const auto& h : extension_handlers) h->add_material(ctx, label, mat);
    out.materials.push_back(ctx.add_labeled_asset(label, std::move(mat)));
  }
  // Made only when the first primitive without a material turns up, then shared by all the others,
  // so the label is added once at most and handlers hear of it once.
  std::optional<Handle<GltfMaterial>> default_material;

  // Meshes and their primitives.
  std::vector<GltfMesh> mesh_records;
  for (std::size_t i = 0; i < model.meshes.size(); ++i) {
    const tinygltf::Mesh& src = model.meshes[i];
    GltfMesh gm;
    gm.index = i;
    gm.name = src.name;
    gm.extras = extras_of(src.extras_json_string);
    // The format asks for at least one primitive; a missing, empty or
    // non-array "primitives" leaves the parser with none, and an empty mesh
    // would hide the fault.
    if (src.primitives.empty())
      return unexpected(err(fmt::format("Mesh{}: \"primitives\" is not a non-empty array", i)));
    const auto target_names = morph_target_names(src);
    for (std::size_t j = 0; j < src.primitives.size(); ++j) {
      const tinygltf::Primitive& p = src.primitives[j];
      auto mesh = build_mesh(model, p, settings);
      // build_mesh does not know which primitive it works on, so the position in the file is put
      // in front of its message here.
      if (!mesh) return unexpected(err(fmt::format("Mesh{}/Primitive{}: {}", i, j, mesh.error().message)));
      if (mesh->has_morph_targets()) mesh->set_morph_target_names(target_names);
      GltfPrimitive prim;
      prim.index = j;
      prim.mesh = ctx.add_labeled_asset(fmt::format("Mesh{}/Primitive{}", i, j), std::move(*mesh));
      prim.extras = extras_of(p.extras_json_string);
      // An index that is too large is an error, whereas a negative one means that no material was
      // given and selects the default one.
      if (p.material >= 0 && static_cast<std::size_t>(p.material) < out.materials.size()) {
        prim.material = out.materials[static_cast<std::size_t>(p.material)];
        prim.material_extras = extras_of(model.materials[static_cast<std::size_t>(p.material)].extras_json_string);
        prim.material_name = model.materials[static_cast<std::size_t>(p.material)].name;
      } else if (p.material >= 0) {
        return unexpected(err(fmt::format("Mesh{}/Primitive{}: material {} does not exist", i, j, p.material)));
      } else {
        if (!default_material) {
          default_material = ctx.add_labeled_asset(GLTF_DEFAULT_MATERIAL_LABEL, GltfMaterial{});
          for (const auto& h : extension_handlers) h->add_default_material(ctx);
        }
        prim.material = *default_material;
      }
      if (!extension_handlers.empty()) {
        // Has to be the same text under which the material was added above, as handlers find the
        // material by this label.
        const std::string material_label = p.material >= 0 ? fmt::format("Material{}", p.material)
                                                           : std::string(GLTF_DEFAULT_MATERIAL_LABEL);
        // A fresh entity for every primitive: all handlers put their components on it in turn, and
        // the primitive then keeps what they inserted, so nothing leaks from one primitive to the
        // next.
        GltfPrimitiveEntity entity;
        for (const auto& h : extension_handlers) h->assign_material(ctx, entity, material_label);
        prim.extension_components = entity.inserts();
      }
      gm.primitives.push_back(std::move(prim));
    }
    if (!gm.name.empty()) out.named_meshes.emplace(gm.name, i);
    // Copied before the next line moves `gm` into its asset; make_scene needs the plain records
    // later on.
    mesh_records.push_back(gm);
    out.meshes.push_back(ctx.add_labeled_asset(fmt::format("Mesh{}", i), std::move(gm)));
  }

  // Nodes: records first, then parents from the children lists.
  out.nodes.resize(model.nodes.size());
  for (std::size_t i = 0; i < model.nodes.size(); ++i) {
    const tinygltf::Node& n = model.nodes[i];
    GltfNode& node = out.nodes[i];
    node.index = i;
    node.name = n.name;
    node.transform = transform_of(n);
    node.extras = extras_of(n.extras_json_string);
    if (n.mesh >= 0) {
      if (static_cast<std::size_t>(n.mesh) >= out.meshes.size())
        return unexpected(err(fmt::format("Node{}: mesh {} does not exist", i, n.mesh)));
      node.mesh = static_cast<std::size_t>(n.mesh);
      node.mesh_handle = out.meshes[static_cast<std::size_t>(n.mesh)];
      // Worked out here because it needs both the node and its mesh; node_weights picks between
      // the two.
      node.weights = node_weights(n, model.meshes[static_cast<std::size_t>(n.mesh)]);
    }
    if (n.skin >= 0) {
      if (static_cast<std::size_t>(n.skin) >= model.skins.size())
        return unexpected(err(fmt::format("Node{}: skin {} does not exist", i, n.skin)));
      node.skin = static_cast<std::size_t>(n.skin);
    }
    for (int c : n.children) {
      if (c < 0 || static_cast<std::size_t>(c) >= model.nodes.size())
        return unexpected(err(fmt::format("Node{}: child {} does not exist", i, c)));
      node.children.push_back(static_cast<std::size_t>(c));
    }
  }
  // Needs the complete children lists. The first node to list a child becomes its parent, so a
  // child listed twice by the same node is refused as well.
  for (std::size_t i = 0; i < out.nodes.size(); ++i) {
    for (std::size_t c : out.nodes[i].children) {
      // A node has one parent; a second claim (or a cycle) is a broken file.
      if (out.nodes[c].parent || c == i)
        return unexpected(err(fmt::format("Node{} has more than one parent", c)));
      out.nodes[c].parent = i;
    }
  }
  // Single parents can still close a loop (a child of its own descendant);
  // every walk up the hierarchy would then never end.
  for (std::size_t i = 0; i < out.nodes.size(); ++i) {
    std::size_t steps = 0;
    // In a hierarchy without loops, a walk up from any of N nodes takes at most N - 1 steps, so
    // passing N proves a loop. If nodes 0 and 1 are each other's child, the third step exceeds 2
    // and the load fails.
    for (auto p = out.nodes[i].parent; p; p = out.nodes[*p].parent) {
      if (++steps > out.nodes.size()) return unexpected(err(fmt::format("Node{} is its own ancestor", i)));
    }
  }
  // Nodes become assets only now, when their parents are known and checked; doing this in the
  // first loop would publish them without a parent.
  for (std::size_t i = 0; i < out.nodes.size(); ++i) {
    if (!out.nodes[i].name.empty()) out.named_nodes.emplace(out.nodes[i].name, i);
    out.node_handles.push_back(ctx.add_labeled_asset(fmt::format("Node{}", i), out.nodes[i]));
  }

  // Skins and animations, which name nodes.
  auto skins = load_skins(model, out, ctx);
  if (!skins) return unexpected(std::move(skins).error());
  // Needs the final names and the loop-free parents from above. The same ids go to the animation
  // channels and to the scenes, which is how a clip finds the entities it moves.
  const std::vector<AnimationTargetId> targets = node_target_ids(out);
  if (auto r = load_animations(model, targets, out, ctx); !r) return unexpected(r.error());

  // Scenes.
  for (const tinygltf::Scene& s : model.scenes) {
    GltfSceneDesc desc;
    desc.name = s.name;
    desc.extras = extras_of(s.extras_json_string);
    for (int n : s.nodes) {
      if (n < 0 || static_cast<std::size_t>(n) >= out.nodes.size())
        return unexpected(err(fmt::format("scene node {} does not exist", n)));
      desc.nodes.push_back(static_cast<std::size_t>(n));
    }
    out.scenes.push_back(std::move(desc));
  }
  // A default scene that does not exist is ignored and leaves `default_scene` unset, unlike a bad
  // node index in a scene, which fails the load.
  if (model.defaultScene >= 0 && static_cast<std::size_t>(model.defaultScene) < out.scenes.size())
    out.default_scene = static_cast<std::size_t>(model.defaultScene);
  // A second loop, so that every scene description and the default scene are in `out` before
  // make_scene is handed it. Scene labels follow the file's order.
  for (std::size_t i = 0; i < out.scenes.size(); ++i)
    out.scene_handles.push_back(
        ctx.add_labeled_asset(fmt::format("Scene{}", i), make_scene(out, i, mesh_records, *skins, targets)));
  return out;
}

// Asset types are set up first and the loader is registered last, once everything it adds to has
// been prepared.
void GltfPlugin::build(App& app) {
  init_asset<Gltf>(app);
  init_asset<GltfMesh>(app);
  init_asset<GltfMaterial>(app);
  init_asset<GltfNode>(app);
  init_asset<GltfSkin>(app);
  init_asset<Image>(app);
  // An existing resource is kept, so handlers registered before this plugin was added are not
  // lost. It has to be there before its list is read for the loader below.
  if (!app.world().contains_resource<GltfExtensionHandlers>()) app.insert_resource(GltfExtensionHandlers{});
  // Each plugin is added only when the app does not have it yet, so an app can add its own
  // configured one earlier.
  if (!app.is_plugin_added<MeshPlugin>()) app.add_plugins(MeshPlugin{});
  if (!app.is_plugin_added<SceneSpawnerPlugin>()) app.add_plugins(SceneSpawnerPlugin{});
  if (!app.is_plugin_added<AnimationPlugin>()) app.add_plugins(AnimationPlugin{});
  GltfLoader loader;
  // Gives the loader the list held by the resource; load() reads it anew on each call.
  loader.handlers = app.world().resource<GltfExtensionHandlers>().list;
  register_asset_loader(app, std::move(loader));
}

}  // namespace fw
