/*
 * Hashes and compares layout descriptors by value and turns a shader stage into readable text.
 * Both hashes fold their fields one at a time through mix, so the order of entries or attributes
 * counts. A field added to a hash must also take part in the matching equality test, or equal
 * descriptors could hash apart.
 */
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"

namespace kelvo::render {

namespace {

// The shifted copies of the running hash make each step depend on those before it, so equal values
// in another order generally give another result.
void mix(std::size_t& h, std::uint64_t v) {
  h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
}

}  // namespace

gpu_core::BindGroupLayoutEntry BindGroupLayoutEntry::to_core() const {
  gpu_core::BindGroupLayoutEntry out;
  out.binding = binding;
  out.visibility = visibility;
  out.kind = kind;
  out.has_dynamic_offset = has_dynamic_offset;
  out.count = count;
  return out;
}

BindGroupLayoutEntry layout_entry(std::uint32_t binding, std::uint32_t visibility, gpu_core::BindingKind kind) {
  BindGroupLayoutEntry e;
  e.binding = binding;
  e.visibility = visibility;
  e.kind = kind;
  return e;
}

std::size_t BindGroupLayoutDescriptorHash::operator()(const BindGroupLayoutDescriptor& d) const noexcept {
  std::size_t h = std::hash<std::string>{}(d.label);
  for (const BindGroupLayoutEntry& e : d.entries) {
    mix(h, e.binding);
    mix(h, e.visibility);
    mix(h, static_cast<std::uint64_t>(e.kind));
    mix(h, e.has_dynamic_offset);
    // A missing size is mixed in as all ones, which keeps it apart from an explicit 0; the missing
    // count below works the same way.
    mix(h, e.min_binding_size.value_or(~0ull));
    mix(h, static_cast<std::uint64_t>(e.sampler_type));
    mix(h, static_cast<std::uint64_t>(e.view_dimension));
    mix(h, static_cast<std::uint64_t>(e.sample_type));
    mix(h, e.multisampled);
    mix(h, e.count ? *e.count : ~0ull);
  }
  return h;
}

// Attributes are matched position by position, in step with the hash below. The size test has to
// come before the loop, which indexes b by the length of a.
bool vertex_layouts_equal(const gpu_core::VertexBufferLayout& a, const gpu_core::VertexBufferLayout& b) {
  if (a.array_stride != b.array_stride || a.step_mode != b.step_mode || a.attributes.size() != b.attributes.size())
    return false;
  for (std::size_t i = 0; i < a.attributes.size(); ++i) {
    const auto& x = a.attributes[i];
    const auto& y = b.attributes[i];
    if (x.format != y.format || x.offset != y.offset || x.shader_location != y.shader_location) return false;
  }
  return true;
}

std::size_t VertexBufferLayoutHash::operator()(const gpu_core::VertexBufferLayout& l) const noexcept {
  std::size_t h = 0;
  mix(h, l.array_stride);
  mix(h, static_cast<std::uint64_t>(l.step_mode));
  for (const auto& a : l.attributes) {
    mix(h, a.format);
    mix(h, a.offset);
    mix(h, a.shader_location);
  }
  return h;
}

// A stage with path a.wgsl, entry point main, a true Bool A and an Int N of 4 gives "a.wgsl:main",
// then "shader defs: A, N = 4" on the next line. A missing path or entry point leaves its side of
// the colon empty.
std::string describe_shader_stage(const ShaderStageDescriptor& stage) {
  std::string out;
  if (const fw::AssetPath* p = stage.shader.path()) out += p->path().generic_string();
  out += ':';
  out += stage.entry_point.value_or("");
  out += "\nshader defs: ";
  bool first = true;
  for (const ShaderDef& d : stage.shader_defs) {
    std::string item;
    switch (d.value.kind) {
      case ShaderDefValue::Kind::Bool:
        // This continues the outer loop, so a false Bool leaves neither a name nor a stray comma.
        if (!d.value.b) continue;
        item = d.name;
        break;
      case ShaderDefValue::Kind::Int: item = d.name + " = " + std::to_string(d.value.i); break;
      case ShaderDefValue::Kind::UInt: item = d.name + " = " + std::to_string(d.value.u); break;
    }
    if (!first) out += ", ";
    out += item;
    first = false;
  }
  return out;
}

}  // namespace kelvo::render
