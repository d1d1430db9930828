/*
 * Holds the shaders' view of the material and mesh data against the host's tables, for each
 * variant in a fixed list. A variant is linked and translated once, and that module then serves
 * both the struct comparisons and the check of the material bind group. Bindless variants carry an
 * extra record and place the material record at another binding, so they take their own branches.
 * A separate test pins the start of the library's load order.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "kelvo/gpu_core/layout/layout_set.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "kelvo/lit_renderer/material/gpu_record_layouts.hpp"
#include "kelvo/lit_renderer/shaders/pbr_layout_check.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace wgsl = gpu_core::wgsl;

// Binding arrays are enabled for the bindless variants; the other variants are translated with the
// same capabilities.
wgsl::DeviceCaps caps() {
  wgsl::DeviceCaps c;
  c.binding_arrays = true;
  return c;
}

const wgsl::Type* struct_named(const wgsl::Module& m, const std::string& name) {
  for (const auto& s : m.structs) {
    if (s.name == name) return s.type;
  }
  return nullptr;
}

// The words must match the spelling of HostBinding's kind, as the two are compared as strings.
// Kinds without a case here become "other".
std::string kind_of(wgsl::BindingKind k) {
  switch (k) {
    case wgsl::BindingKind::UniformBuffer: return "uniform";
    case wgsl::BindingKind::StorageBuffer: return "storage";
    case wgsl::BindingKind::Sampler: return "sampler";
    case wgsl::BindingKind::SampledTexture: return "texture";
    default: return "other";
  }
}

// Every variant the host can ask for links with our preprocessor, passes our
// translator, and declares the host's records and material bindings exactly.
TEST(PbrShaderLayout, every_variant_matches_the_host_tables) {
  const auto set = pbr_check_module_set();
  const auto variants = pbr_check_variants();
  // The exact count makes a variant that drops out of the list show up; adding one means changing
  // this number too.
  ASSERT_EQ(variants.size(), 51u);
  for (const PbrCheckVariant& v : variants) {
    auto linked = set.link("check_root.wesl", v.defs);
    ASSERT_TRUE(linked.has_value()) << v.name << ": " << linked.error().text();
    auto m = wgsl::translate(*linked, caps());
    ASSERT_TRUE(m.has_value()) << v.name << ": " << m.error().message << "\n" << *linked;
    for (const auto* host : {standard_material_record(), mesh_record()}) {
      const auto* shader = struct_named(*m, host->structure->name);
      ASSERT_NE(shader, nullptr) << v.name << " " << host->structure->name;
      auto same = gpu_core::layout::same_layout(host, shader);
      EXPECT_TRUE(same.has_value()) << v.name << ": " << (same ? "" : same.error());
    }
    if (v.bindless) {
      const auto* shader = struct_named(*m, "StandardMaterialBindings");
      ASSERT_NE(shader, nullptr) << v.name;
      EXPECT_TRUE(gpu_core::layout::same_layout(standard_material_bindings_record(), shader).has_value()) << v.name;
    }
    // The material group's bindings: number, kind and the smallest buffer.
    std::map<std::uint32_t, wgsl::BindingInfo> group;
    for (const auto& b : wgsl::reflect(*m).bindings) {
      if (b.group == MATERIAL_BIND_GROUP) group[b.binding] = b;
    }
    const auto host = pbr_host_bindings(v.bindless);
    // The loop below only finds host bindings the shader lacks. The size catches the reverse: with
    // host 0, 1 and shader 0, 1, 2 each lookup succeeds, but 3 differs from 2.
    EXPECT_EQ(group.size(), host.size()) << v.name;
    for (const HostBinding& h : host) {
      auto it = group.find(h.binding);
      ASSERT_NE(it, group.end()) << v.name << " binding " << h.binding;
      EXPECT_EQ(kind_of(it->second.kind), h.kind) << v.name << " binding " << h.binding;
      // An array shows either as a nonzero count or as a type whose text starts with
      // binding_array, so one reported with count 0 is still recognised. Only being an array is
      // compared, not the length.
      EXPECT_EQ(it->second.array_count != 0 || it->second.type.rfind("binding_array", 0) == 0, h.count != 0)
          << v.name << " binding " << h.binding;
    }
    // With bindless, binding 0 holds the record of binding indices and binding 10 the materials;
    // otherwise binding 0 is the material record itself.
    if (v.bindless) {
      EXPECT_EQ(group.at(0).min_binding_size, STANDARD_MATERIAL_BINDINGS_SIZE) << v.name;
      EXPECT_EQ(group.at(10).min_binding_size, STANDARD_MATERIAL_RECORD_SIZE) << v.name;
    } else {
      EXPECT_EQ(group.at(0).min_binding_size, STANDARD_MATERIAL_RECORD_SIZE) << v.name;
    }
  }
}

TEST(PbrShaderLayout, the_library_loads_in_its_registration_order) {
  const auto order = pbr_shader_library_in_load_order();
  // Equal sizes show that ordering neither drops nor repeats an entry overall; the paths then fix
  // the first two places.
  ASSERT_EQ(order.size(), pbr_shader_library().size());
  EXPECT_EQ(order.front().path, "volmar_pbr/render/pbr_types.wesl");
  EXPECT_EQ(order[1].path, "volmar_pbr/render/pbr_bindings.wesl");
}

}  // namespace
}  // namespace kelvo::lit_renderer
