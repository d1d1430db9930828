/*
 * Matches the bindings that shader entry points use with bind group layouts.
 * settle_pipeline_layout is the entry for a pipeline being made: it either checks the given layout
 * or derives one and creates its device objects. Derivation and check share each_used_binding,
 * which walks the reflection stage by stage, and both keep the first error they meet. The
 * pipeline_get_bind_group_layout calls later hand out ids for the group layouts that a pipeline
 * holds, under the core's lock.
 */
#include "pipeline_layouts.hpp"

#include <algorithm>

namespace kelvo::gpu_core {

namespace {

// The core's binding kind a declaration gets in a derived layout.
BindingKind derived_kind(wgsl::BindingKind k) {
  // The two enums use one name for different things: `StorageBuffer` is the read-only form in the
  // reflection and the read-write form in the core. Mapping them by name would swap the access.
  switch (k) {
    case wgsl::BindingKind::UniformBuffer: return BindingKind::UniformBuffer;
    case wgsl::BindingKind::StorageBuffer: return BindingKind::ReadOnlyStorageBuffer;
    case wgsl::BindingKind::StorageBufferReadWrite: return BindingKind::StorageBuffer;
    case wgsl::BindingKind::Sampler:
    case wgsl::BindingKind::ComparisonSampler: return BindingKind::Sampler;
    case wgsl::BindingKind::SampledTexture:
    case wgsl::BindingKind::MultisampledTexture:
    case wgsl::BindingKind::DepthTexture: return BindingKind::Texture;
    case wgsl::BindingKind::StorageTexture: return BindingKind::StorageTexture;
  }
  return BindingKind::UniformBuffer;
}

// A read-only storage declaration also accepts a read-write binding: the
// shader simply never writes through it.
bool kind_accepts(wgsl::BindingKind declared, BindingKind bound) {
  if (declared == wgsl::BindingKind::StorageBuffer && bound == BindingKind::StorageBuffer) return true;
  return derived_kind(declared) == bound;
}

// One bit per stage, so that the stages sharing a binding combine by OR: vertex and fragment
// together give 1 | 2 = 3.
std::uint32_t visibility_bit(ShaderStage s) {
  switch (s) {
    case ShaderStage::Vertex: return 1;
    case ShaderStage::Fragment: return 2;
    case ShaderStage::Compute: return 4;
    case ShaderStage::Task:
    case ShaderStage::Mesh: return 0;
  }
  return 0;
}

bool used_by(const wgsl::BindingInfo& b, const std::string& entry) {
  return std::find(b.used_by.begin(), b.used_by.end(), entry) != b.used_by.end();
}

std::string where(const wgsl::BindingInfo& b, const StageUse& s) {
  return "Binding " + std::to_string(b.binding) + " of group " + std::to_string(b.group) + " ('" + b.name +
         "', used by entry point '" + s.entry_point + "')";
}

// Calls `visit` once per stage and binding, so a binding used by two stages is visited twice.
// Stages without reflection are skipped. The walk cannot be stopped from inside, which is why the
// visitors return at once when they already hold an error.
template <class Visit>
void each_used_binding(std::span<const StageUse> stages, Visit visit) {
  for (const StageUse& s : stages) {
    if (s.info == nullptr) continue;
    for (const wgsl::BindingInfo& b : s.info->reflection.bindings) {
      if (used_by(b, s.entry_point)) visit(s, b);
    }
  }
}

}  // namespace

fw::Expected<std::vector<std::optional<BindGroupLayoutDescriptor>>, CoreError> derive_group_layouts(
    std::span<const StageUse> stages, const Limits& limits) {
  std::vector<std::optional<BindGroupLayoutDescriptor>> groups;
  std::optional<CoreError> err;
  each_used_binding(stages, [&](const StageUse& s, const wgsl::BindingInfo& b) {
    if (err) return;
    // Tested before the resize below, so a group number taken from a shader cannot grow the vector
    // past the device's limit, nor wrap at `b.group + 1`.
    if (b.group >= limits.max_bind_groups) {
      err = validation_error(where(b, s) + " lies past the device's " + std::to_string(limits.max_bind_groups) + " bind groups");
      return;
    }
    // Slots below the group are created empty: a pipeline using only group 2 ends with three
    // slots, of which 0 and 1 hold no layout.
    if (groups.size() <= b.group) groups.resize(b.group + 1);
    if (!groups[b.group]) groups[b.group] = BindGroupLayoutDescriptor{};
    auto& entries = groups[b.group]->entries;
    const BindingKind kind = derived_kind(b.kind);
    const std::optional<std::uint32_t> count = b.array_count > 0 ? std::optional(b.array_count) : std::nullopt;
    auto e = std::find_if(entries.begin(), entries.end(), [&](const BindGroupLayoutEntry& x) { return x.binding == b.binding; });
    if (e == entries.end()) {
      entries.push_back(BindGroupLayoutEntry{b.binding, visibility_bit(s.stage), kind, false, count});
      return;
    }
    // Array lengths must be equal here, since neither stage's declaration takes precedence; an
    // explicit layout may be longer than the shader's array.
    if (e->kind != kind || e->count != count) {
      err = validation_error(where(b, s) + " is declared differently by another stage of the pipeline");
      return;
    }
    e->visibility |= visibility_bit(s.stage);
  });
  if (err) return fw::unexpected(*err);
  // Entries were added in the order the stages met them. Sorting makes the result independent of
  // that: a vertex stage using binding 3 and a fragment stage using binding 1 give 1, 3.
  for (auto& g : groups) {
    if (!g) continue;
    std::sort(g->entries.begin(), g->entries.end(),
              [](const BindGroupLayoutEntry& a, const BindGroupLayoutEntry& b) { return a.binding < b.binding; });
  }
  return groups;
}

std::optional<CoreError> check_layout_against_stages(const PipelineLayoutObj& layout, std::span<const StageUse> stages) {
  std::optional<CoreError> err;
  each_used_binding(stages, [&](const StageUse& s, const wgsl::BindingInfo& b) {
    if (err) return;
    // An index past the layout's end and an empty slot are treated alike, as no layout for the
    // group.
    const BindGroupLayoutObj* group = b.group < layout.groups.size() ? layout.groups[b.group].get() : nullptr;
    if (group == nullptr) {
      err = validation_error(where(b, s) + " has no bind group layout at that index of the pipeline layout");
      return;
    }
    const auto& entries = group->desc.entries;
    auto e = std::find_if(entries.begin(), entries.end(), [&](const BindGroupLayoutEntry& x) { return x.binding == b.binding; });
    if (e == entries.end()) {
      err = validation_error(where(b, s) + " is missing from the bind group layout");
      return;
    }
    if ((e->visibility & visibility_bit(s.stage)) == 0) {
      err = validation_error(where(b, s) + " is not visible to the " + shader_stage_name(s.stage) + " stage in the bind group layout");
      return;
    }
    if (!kind_accepts(b.kind, e->kind)) {
      err = validation_error(where(b, s) + " is declared as '" + b.type + "', which the layout's binding kind does not accept");
      return;
    }
    // A binding array sized by its layout (binding_array<T>, the bindless
    // form) reflects no element count: any array entry takes it. Read as a
    // single binding, every bindless pipeline was refused.
    const bool sized_by_layout = b.array_count == 0 && b.type.rfind("binding_array", 0) == 0;
    const bool array = b.array_count > 0 || sized_by_layout;
    // The length is read only when `array` is true and the first test has found a count in the
    // entry. A shader array of 4 accepts an entry of 8 and refuses one of 2; an array sized by its
    // layout has an array_count of 0, so no entry is too short for it.
    if (array != e->count.has_value() || (array && *e->count < b.array_count)) {
      std::string why = " is a single binding; the layout's entry is an array";
      if (sized_by_layout) {
        why = " is a binding array sized by its layout; the layout's entry must be an array";
      } else if (array) {
        why = " is a binding array of " + std::to_string(b.array_count) +
              " elements; the layout's entry must be an array at least that long";
      }
      err = validation_error(where(b, s) + why);
      return;
    }
  });
  return err;
}

namespace {

// `desc` is taken by value and moved into the object only after its label has been read. `native`
// may come back null; settle_pipeline_layout looks for that.
std::shared_ptr<BindGroupLayoutObj> make_group_layout(Global& g, DeviceId device, BindGroupLayoutDescriptor desc) {
  // Owned by the pipeline, not registered: ids for it are handed out by
  // get_bind_group_layout.
  auto l = std::make_shared<BindGroupLayoutObj>(g.live, ObjectKind::BindGroupLayout, 0, desc.label);
  l->device = device;
  l->desc = std::move(desc);
  l->native = g.backend->create_bind_group_layout(l->desc);
  return l;
}

}  // namespace

// On an error `layout` is left as it was. It is assigned only at the end, once the derived layout
// is filled in.
std::optional<CoreError> settle_pipeline_layout(Global& g, DeviceObj& dev, std::shared_ptr<PipelineLayoutObj>& layout,
                                                std::span<const StageUse> stages) {
  if (layout) return check_layout_against_stages(*layout, stages);
  auto groups = derive_group_layouts(stages, dev.limits);
  if (!groups) return groups.error();
  const DeviceId device{dev.raw};
  auto pl = std::make_shared<PipelineLayoutObj>(g.live, ObjectKind::PipelineLayout, 0, "");
  pl->device = device;
  pl->derived = true;
  std::vector<NativeObject*> natives;
  bool complete = true;
  for (auto& slot : *groups) {
    // Both vectors get an element for every slot, null for an empty one, so that positions stay
    // equal to group numbers. An empty slot does not count as incomplete; a group layout whose
    // device object is missing does.
    pl->groups.push_back(slot ? make_group_layout(g, device, std::move(*slot)) : nullptr);
    natives.push_back(pl->groups.back() ? pl->groups.back()->native.get() : nullptr);
    if (pl->groups.back() && !pl->groups.back()->native) complete = false;
  }
  // With a group's device object missing, the pipeline layout is still returned, but its own
  // `native` stays unset.
  if (complete) pl->native = g.backend->create_pipeline_layout(natives, 0);
  layout = std::move(pl);
  return std::nullopt;
}

// Entries are looked up by binding number, so their order does not matter. Equal sizes plus a
// match for each entry of `group` mean equal sets, given that a layout has one entry per binding
// number. Labels are not compared.
bool group_layouts_compatible(const BindGroupLayoutObj& group, const BindGroupLayoutObj& slot) {
  if (&group == &slot) return true;
  const auto& a = group.desc.entries;
  const auto& b = slot.desc.entries;
  if (a.size() != b.size()) return false;
  for (const BindGroupLayoutEntry& x : a) {
    auto y = std::find_if(b.begin(), b.end(), [&](const BindGroupLayoutEntry& e) { return e.binding == x.binding; });
    if (y == b.end() || y->kind != x.kind || y->visibility != x.visibility || y->has_dynamic_offset != x.has_dynamic_offset ||
        y->count != x.count) {
      return false;
    }
  }
  return true;
}

namespace {

// Shared by render and compute pipelines, which differ in registry and operation name. The whole
// call runs under the core's lock. A failure still returns an id, registered as invalid, together
// with the error.
template <class P, ObjectKind K>
Created<BindGroupLayoutId> pipeline_group_layout(Global& g, Registry<P>& pipelines, Id<K> pipeline, std::uint32_t index,
                                                 const char* op) {
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto p = g.lookup(pipelines, pipeline, err);
  // A fault is taken only after a successful lookup, so a bad pipeline id is reported as such and
  // leaves the fault in place.
  if (!err) err = g.take_fault(op);
  std::shared_ptr<BindGroupLayoutObj> layout;
  if (!err) {
    const PipelineLayoutObj* pl = p->layout.get();
    if (pl == nullptr || index >= pl->groups.size()) {
      err = validation_error("Invalid group index " + std::to_string(index));
    } else if (pl->groups[index]) {
      layout = pl->groups[index];
    } else if (pl->derived) {
      // An unused group within a derived layout yields a layout without entries. It is not stored
      // in the pipeline, so asking again makes another. An explicit layout's empty slot is an
      // error instead.
      layout = make_group_layout(g, p->device, BindGroupLayoutDescriptor{});
    } else {
      err = validation_error("Group " + std::to_string(index) + " of the pipeline layout is empty");
    }
  }
  const std::string what = std::string(op) + " " + to_string(pipeline) + " " + std::to_string(index) + " -> ";
  if (err) {
    const BindGroupLayoutId id = g.register_invalid<BindGroupLayoutObj, ObjectKind::BindGroupLayout>(g.bind_group_layouts, "");
    g.write_log(what + to_string(id) + " invalid: " + err->message);
    return Created<BindGroupLayoutId>{id, err};
  }
  // Each call takes a new serial, even for a group asked for before: two calls for a filled slot
  // give two ids that share the pipeline's one layout object.
  const BindGroupLayoutId id = BindGroupLayoutId::from_serial(g.bind_group_layouts.next_serial++);
  g.register_object(g.bind_group_layouts, id, layout, layout->label);
  g.write_log(what + to_string(id));
  return Created<BindGroupLayoutId>{id, std::nullopt};
}

}  // namespace

Created<BindGroupLayoutId> Core::render_pipeline_get_bind_group_layout_unrecorded(RenderPipelineId pipeline, std::uint32_t index) {
  return pipeline_group_layout(*g_, g_->render_pipelines, pipeline, index, "render_pipeline_get_bind_group_layout");
}

Created<BindGroupLayoutId> Core::compute_pipeline_get_bind_group_layout_unrecorded(ComputePipelineId pipeline, std::uint32_t index) {
  return pipeline_group_layout(*g_, g_->compute_pipelines, pipeline, index, "compute_pipeline_get_bind_group_layout");
}

}  // namespace kelvo::gpu_core
