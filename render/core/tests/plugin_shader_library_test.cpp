// The records the globals and preprocessing modules declare are the records
// the host writes: each module links, translates, and its structs have the
// sizes and member offsets the buffers are filled with.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "kelvo/gpu_core/layout/layout_set.hpp"
#include "kelvo/gpu_core/shader/module_set.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/core/occlusion_culling.hpp"

namespace kelvo::render {
namespace {

namespace wgsl = gpu_core::wgsl;
namespace layout = gpu_core::layout;

// Struct name -> translated type of the module linked under `defs`.
struct Translated {
  // The pointers in structs come from this module's struct list, so the two are kept together.
  wgsl::Module module;
  std::map<std::string, const wgsl::Type*> structs;
};

// Links and translates a library that holds exactly one module. Problems are reported with
// ADD_FAILURE because gtest's ASSERT macros cannot be used in a function that returns a value. On
// a failed translation the result is empty, so callers assert that a struct is present before they
// look it up.
Translated translate(std::span<const EmbeddedShader> library, const gpu_core::shader::ShaderDefs& defs = {}) {
  EXPECT_EQ(library.size(), 1u);
  gpu_core::shader::ModuleSet set;
  std::string_view path = library[0].path;
  // The package name is passed separately, so "volmar_render/globals.wesl" is cut to
  // "globals.wesl". The path has to begin with that prefix, as only its length is used.
  path.remove_prefix(std::string_view("volmar_render/").size());
  set.add("volmar_render", path, std::string(library[0].text));
  auto linked = set.link("volmar_render", path, defs);
  if (!linked) ADD_FAILURE() << linked.error().message;
  // After a failed link an empty source is translated, so that the failure already noted is not
  // followed by reading a missing value.
  auto module = wgsl::translate(linked ? *linked : std::string{}, wgsl::DeviceCaps{});
  if (!module) {
    ADD_FAILURE() << module.error().message;
    return {};
  }
  Translated out{std::move(*module), {}};
  // Reads from out.module, because the local module has been moved from by now.
  for (const auto& s : out.module.structs) out.structs[s.name] = s.type;
  return out;
}

gpu_core::shader::ShaderDefs defs_with(const char* name) {
  gpu_core::shader::ShaderDefs defs;
  defs.push_back({name, gpu_core::shader::ShaderDefValue::boolean(true)});
  return defs;
}

TEST(PluginShaderLibrary, globals_record_is_the_twelve_byte_uniform_the_host_writes) {
  EXPECT_EQ(globals_shader_library()[0].path, "volmar_render/globals.wesl");
  const Translated plain = translate(globals_shader_library());
  ASSERT_TRUE(plain.structs.contains("Globals"));
  layout::LayoutSet host;
  const auto* record =
      host.record("Globals", {{"time", host.f32()}, {"delta_time", host.f32()}, {"frame_count", host.u32()}});
  auto same = layout::same_layout(record, plain.structs.at("Globals"));
  EXPECT_TRUE(same.has_value()) << (same ? "" : same.error());
  // Three four-byte members make 12 bytes, and frame_count follows two floats at offset 8.
  EXPECT_EQ(layout::size_of(record), sizeof(GlobalsUniform));
  EXPECT_EQ(offsetof(GlobalsUniform, frame_count), 8u);

  const Translated padded = translate(globals_shader_library(), defs_with("SIXTEEN_BYTE_ALIGNMENT"));
  ASSERT_TRUE(padded.structs.contains("Globals"));
  // With the definition set, the 12 bytes of members are padded to 16.
  EXPECT_EQ(layout::size_of(padded.structs.at("Globals")), 16u);
}

TEST(PluginShaderLibrary, preprocessing_records_have_their_stored_sizes) {
  EXPECT_EQ(mesh_preprocess_types_library()[0].path, "volmar_render/occlusion_culling/mesh_preprocess_types.wesl");
  // Both variants are held to one table: switching the metadata to its atomic form must not change
  // a size.
  for (const bool atomics : {false, true}) {
    SCOPED_TRACE(atomics ? "with atomic metadata" : "plain metadata");
    const Translated t = translate(mesh_preprocess_types_library(),
                                   atomics ? defs_with("WRITE_INDIRECT_PARAMETERS_METADATA")
                                           : gpu_core::shader::ShaderDefs{});
    const std::map<std::string, std::uint32_t> sizes{
        {"MeshInput", 112},           {"PreviousMeshInput", 48},          {"IndirectParametersIndexed", 20},
        {"IndirectParametersNonIndexed", 16}, {"IndirectParametersMetadata", 20}, {"IndirectBatchSet", 8},
        {"PreprocessWorkItem", 8},    {"BinMetadata", 12}};
    for (const auto& [name, size] : sizes) {
      ASSERT_TRUE(t.structs.contains(name)) << name;
      EXPECT_EQ(layout::size_of(t.structs.at(name)), size) << name;
    }
  }
  // The mesh input's members, in the order and at the offsets the host packs.
  const Translated t = translate(mesh_preprocess_types_library());
  layout::LayoutSet host;
  const auto* u32 = host.u32();
  // The matrix is three columns of four floats and fills bytes 0 to 47, and the rectangle takes 48
  // to 55. The eleven u32 members follow from 56, which puts metadata_index at 56 + 10 * 4 = 96.
  // It ends at 100, and the matrix's 16-byte alignment rounds the record up to the 112 in the
  // table above.
  std::vector<layout::MemberSpec> members{{"world_from_local", host.mat(3, 4, host.f32())},
                                          {"lightmap_uv_rect", host.vec(2, u32)}};
  for (const char* name : {"flags", "previous_input_index", "first_vertex_index", "first_index_index", "index_count",
                           "current_skin_index", "material_and_lightmap_bind_group_slot", "timestamp", "tag",
                           "morph_descriptor_index", "metadata_index"})
    members.push_back({name, u32});
  const auto* record = host.record("MeshInput", std::move(members));
  // Compares the whole record with the translated struct, so a member that is moved or added in
  // the shader must be matched in the list above.
  auto same = layout::same_layout(record, t.structs.at("MeshInput"));
  EXPECT_TRUE(same.has_value()) << (same ? "" : same.error());
  EXPECT_EQ(layout::offset_of(record, "metadata_index"), 96u);
}

}  // namespace
}  // namespace kelvo::render
