/*
 * Summarises a Module as a Reflection: its entry points with their located inputs and outputs, and
 * its resource bindings with the entry points that use them. reflect() walks the functions first
 * and then the globals, with collect_io() flattening parameters and results and binding_kind()
 * classifying each resource. The module is only read, and the lists are sorted at the end so that
 * their order follows locations and binding numbers, not the source.
 */
#include "kelvo/gpu_core/wgsl/reflection.hpp"

#include <algorithm>

#include "kelvo/gpu_core/wgsl/module.hpp"

namespace kelvo::gpu_core::wgsl {

namespace {

BindingKind binding_kind(const Global& g) {
  // A binding array is classified by its element. The address space is tested before the type
  // because buffers are told apart by space and access alone.
  const Type* t = g.type->kind == TypeKind::BindingArray ? g.type->elem : g.type;
  if (g.space == AddressSpace::Uniform) return BindingKind::UniformBuffer;
  if (g.space == AddressSpace::Storage) {
    return g.access == Access::ReadWrite ? BindingKind::StorageBufferReadWrite : BindingKind::StorageBuffer;
  }
  if (t->kind == TypeKind::Sampler) return t->comparison ? BindingKind::ComparisonSampler : BindingKind::Sampler;
  switch (t->tex_class) {
    case TextureClass::Sampled: return BindingKind::SampledTexture;
    case TextureClass::Multisampled: return BindingKind::MultisampledTexture;
    case TextureClass::Depth: case TextureClass::DepthMultisampled: return BindingKind::DepthTexture;
    case TextureClass::Storage: return BindingKind::StorageTexture;
  }
  return BindingKind::SampledTexture;
}

// A struct contributes its members that have a location, and members without one, such as
// builtins, are left out. For other types the location comes from the parameter or result itself.
void collect_io(const Type* t, const IoAttrs& io, const std::string& name, std::vector<IoInfo>& out) {
  if (t->kind == TypeKind::Struct) {
    for (const StructMember& m : t->structure->members) {
      if (m.location) out.push_back(IoInfo{*m.location, m.name, type_name(m.type)});
    }
    return;
  }
  if (io.location) out.push_back(IoInfo{*io.location, name, type_name(t)});
}

}  // namespace

Reflection reflect(const Module& m) {
  Reflection r;
  for (const Function& f : m.functions) {
    if (f.stage == Stage::None) continue;
    EntryInfo e;
    e.name = f.name;
    e.stage = f.stage;
    e.workgroup_size = {f.workgroup[0], f.workgroup[1], f.workgroup[2]};
    e.workgroup_size_from_override = f.workgroup_from_override;
    for (const Param& p : f.params) collect_io(p.type, p.io, p.name, e.inputs);
    if (f.result && f.result->kind != TypeKind::Void) collect_io(f.result, f.result_io, "", e.outputs);
    auto by_location = [](const IoInfo& a, const IoInfo& b) { return a.location < b.location; };
    std::sort(e.inputs.begin(), e.inputs.end(), by_location);
    std::sort(e.outputs.begin(), e.outputs.end(), by_location);
    r.entry_points.push_back(std::move(e));
  }
  for (std::uint32_t i = 0; i < m.globals.size(); ++i) {
    const Global& g = m.globals[i];
    if (!g.group || !g.binding) continue;
    BindingInfo b;
    b.group = *g.group;
    b.binding = *g.binding;
    b.name = g.name;
    b.kind = binding_kind(g);
    b.type = type_name(g.type);
    if (g.space == AddressSpace::Uniform || g.space == AddressSpace::Storage) {
      const Type* t = g.type->kind == TypeKind::BindingArray ? g.type->elem : g.type;
      b.min_binding_size = size_of(t);
    }
    if (g.type->kind == TypeKind::BindingArray) b.array_count = g.type->count;
    // `i` is the index into m.globals, the same numbering globals_used holds. The binary search
    // relies on that list being in ascending order.
    for (const Function& f : m.functions) {
      if (f.stage != Stage::None && std::binary_search(f.globals_used.begin(), f.globals_used.end(), i)) {
        b.used_by.push_back(f.name);
      }
    }
    r.bindings.push_back(std::move(b));
  }
  std::sort(r.bindings.begin(), r.bindings.end(), [](const BindingInfo& a, const BindingInfo& b) {
    return a.group != b.group ? a.group < b.group : a.binding < b.binding;
  });
  return r;
}

}  // namespace kelvo::gpu_core::wgsl
