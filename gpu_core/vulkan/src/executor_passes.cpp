// Render and compute passes of the Vulkan executor. Render passes use
// dynamic rendering over the attachments' views in the GENERAL layout;
// clears ran before the pass, so every attachment is loaded and stored.
// Draws that have no device pipeline (its shader has no SPIR-V, or its
// layout is derived) are skipped, as the software back end skips them.

#include <cstring>

#include "executor.hpp"
#include "fw/core/log.hpp"
#include "native_objects.hpp"

namespace kelvo::gpu_core::vulkan {

namespace {

// Dereferences the target's memory without a test, so the callers here return early on a null
// memory before they reach this.
VulkanBuffer& buffer_of(const BufferTarget& t) { return static_cast<VulkanBuffer&>(*t.memory); }

// Picks the resolve mode in begin_render_pass: Vulkan does not allow averaging integer samples, so
// the formats listed here take sample zero instead. A format not in the list counts as one that
// can be averaged.
bool integer_format(VkFormat f) {
  switch (f) {
    case VK_FORMAT_R8_UINT: case VK_FORMAT_R8_SINT: case VK_FORMAT_R8G8_UINT: case VK_FORMAT_R8G8_SINT:
    case VK_FORMAT_R8G8B8A8_UINT: case VK_FORMAT_R8G8B8A8_SINT: case VK_FORMAT_R16_UINT: case VK_FORMAT_R16_SINT:
    case VK_FORMAT_R16G16_UINT: case VK_FORMAT_R16G16_SINT: case VK_FORMAT_R16G16B16A16_UINT:
    case VK_FORMAT_R16G16B16A16_SINT: case VK_FORMAT_R32_UINT: case VK_FORMAT_R32_SINT: case VK_FORMAT_R32G32_UINT:
    case VK_FORMAT_R32G32_SINT: case VK_FORMAT_R32G32B32A32_UINT: case VK_FORMAT_R32G32B32A32_SINT:
    case VK_FORMAT_A2B10G10R10_UINT_PACK32:
      return true;
    default:
      return false;
  }
}

// Load and store also make restart_rendering possible: beginning again with the same structure
// picks up what the first half stored. The resolve mode stays zero, meaning none, until the caller
// fills it in.
VkRenderingAttachmentInfo attachment_info(const VulkanView& v) {
  VkRenderingAttachmentInfo a{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  a.imageView = v.view;
  a.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  return a;
}

}  // namespace

// Runs at both ends of every pass, so no pipeline or group pointer of one pass is seen by the
// next.
void VulkanExecutor::reset_pass_state() {
  pipeline_ = nullptr;
  for (auto& g : groups_) {
    g.group = nullptr;
    g.offsets.clear();  // capacity kept for the next binding
  }
  groups_dirty_ = false;
  uses_fresh_ = false;
  // The zeros still reach the shader when set_immediates is never called, because set_pipeline
  // marks the block dirty for a pipeline that has immediates.
  immediates_.fill(0);
  immediates_dirty_ = false;
}

// Checks the targets, prepares the images, builds the rendering structures, settles hazards and
// only then begins rendering, since barriers and transfers belong outside of it. If the targets
// are not usable, rendering_ is not set and the draws of the pass do nothing.
void VulkanExecutor::begin_render_pass(const RenderPassTargets& targets) {
  reset_pass_state();
  const DeviceFunctions& f = device_->fns();
  pass_usable_ = f.vkCmdBeginRendering != nullptr;
  // An absent attachment passes. A present one needs its view, and a resolve view as well once it
  // names a resolve texture.
  auto usable = [](const std::optional<PassAttachment>& a) {
    return !a || (a->view != nullptr && (a->resolve_texture == nullptr || a->resolve_view != nullptr));
  };
  for (const auto& c : targets.colors) pass_usable_ = pass_usable_ && usable(c);
  pass_usable_ = pass_usable_ && usable(targets.depth_stencil);
  if (!pass_usable_) return;
  auto prepare = [&](const std::optional<PassAttachment>& a) {
    if (!a) return;
    prepare_image(*device_, cmd_, static_cast<VulkanImage&>(*a->texture), staging_);
    if (a->resolve_texture) prepare_image(*device_, cmd_, static_cast<VulkanImage&>(*a->resolve_texture), staging_);
  };
  for (const auto& c : targets.colors) prepare(c);
  prepare(targets.depth_stencil);

  // These structures are members because pass_info_ keeps pointers into them and restart_rendering
  // begins with it again. They must not be changed or resized until the pass has ended.
  std::vector<VkRenderingAttachmentInfo>& colours = pass_colours_;
  colours.clear();
  for (const auto& c : targets.colors) {
    // An empty slot still gets an entry, with a null image view, so later colours keep their
    // index. Slots {A, none, B} give a count of 3 with B at index 2, where the shader's output 2
    // expects it.
    if (!c) {
      VkRenderingAttachmentInfo none{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
      colours.push_back(none);
      continue;
    }
    auto& view = *static_cast<VulkanView*>(c->view);
    VkRenderingAttachmentInfo a = attachment_info(view);
    // The resolve runs whenever the rendering ends. After restart_rendering it runs a second time,
    // over the complete samples, and overwrites the first result.
    if (c->resolve_view != nullptr) {
      a.resolveMode = integer_format(view.format) ? VK_RESOLVE_MODE_SAMPLE_ZERO_BIT : VK_RESOLVE_MODE_AVERAGE_BIT;
      a.resolveImageView = static_cast<VulkanView*>(c->resolve_view)->view;
      a.resolveImageLayout = VK_IMAGE_LAYOUT_GENERAL;
    }
    colours.push_back(a);
  }
  VkRenderingInfo& info = pass_info_;
  // Assigning a fresh structure also nulls the depth and stencil pointers, which would otherwise
  // carry over from an earlier pass that had them.
  info = VkRenderingInfo{VK_STRUCTURE_TYPE_RENDERING_INFO};
  info.renderArea = VkRect2D{{0, 0}, {targets.width, targets.height}};
  info.layerCount = 1;
  info.colorAttachmentCount = static_cast<std::uint32_t>(colours.size());
  info.pColorAttachments = colours.data();
  VkRenderingAttachmentInfo& depth = pass_depth_;
  VkRenderingAttachmentInfo& stencil = pass_stencil_;
  if (targets.depth_stencil) {
    auto& view = *static_cast<VulkanView*>(targets.depth_stencil->view);
    // A view with both aspects fills both structures with the same image view; one with a single
    // aspect leaves the other pointer null.
    if (view.aspects & VK_IMAGE_ASPECT_DEPTH_BIT) {
      depth = attachment_info(view);
      // With store op NONE the end of the rendering does not write the read-only aspect back, and
      // its contents stay as they were.
      if (targets.depth_read_only) depth.storeOp = VK_ATTACHMENT_STORE_OP_NONE;
      info.pDepthAttachment = &depth;
    }
    if (view.aspects & VK_IMAGE_ASPECT_STENCIL_BIT) {
      stencil = attachment_info(view);
      if (targets.stencil_read_only) stencil.storeOp = VK_ATTACHMENT_STORE_OP_NONE;
      info.pStencilAttachment = &stencil;
    }
  }
  // Draws cannot wait inside the pass: everything written before becomes
  // visible to them now; the attachments wait for their own earlier use.
  hazards_.settle_before_pass(f, cmd_);
  std::vector<ResourceUse>& attachments = pass_attachments_;
  attachments.clear();
  auto attachment_use = [&](const std::optional<PassAttachment>& a, bool depth) {
    if (!a) return;
    const auto& img = static_cast<const VulkanImage&>(*a->texture);
    if (depth) {
      attachments.push_back(ResourceUse{VK_NULL_HANDLE, img.handle(), img.aspects(),
                                        VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                                        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT});
    } else {
      attachments.push_back(ResourceUse{VK_NULL_HANDLE, img.handle(), img.aspects(), VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                        VK_ACCESS_COLOR_ATTACHMENT_READ_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT});
    }
    // Vulkan performs resolves in the colour output stage with colour write access, for depth
    // images too, so this use does not depend on the depth flag.
    if (a->resolve_texture) {
      const auto& r = static_cast<const VulkanImage&>(*a->resolve_texture);
      attachments.push_back(ResourceUse{VK_NULL_HANDLE, r.handle(), r.aspects(), VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0,
                                        VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT});
    }
  };
  for (const auto& c : targets.colors) attachment_use(c, false);
  attachment_use(targets.depth_stencil, true);
  hazards_.use(f, cmd_, attachments);
  f.vkCmdBeginRendering(cmd_, &info);
  // Must be set before the four calls below, as each of them records nothing while it is false.
  rendering_ = true;
  // The default state of a pass: the whole target, y up in clip space.
  set_viewport({0.0f, 0.0f, static_cast<float>(targets.width), static_cast<float>(targets.height), 0.0f, 1.0f});
  set_scissor_rect(0, 0, targets.width, targets.height);
  set_blend_constant({0.0f, 0.0f, 0.0f, 0.0f});
  set_stencil_reference(0);
}

// Splits the rendering in two so that between can record commands Vulkan forbids inside it, such
// as the query pool reset of prepare_query. On false, between has not run and nothing was
// recorded. Bound pipeline, sets and dynamic state belong to the command buffer and survive the
// split, so nothing is bound again.
bool VulkanExecutor::restart_rendering(const std::function<void()>& between) {
  if (!rendering_ || statistics_ != nullptr) return false;  // a query must end in the rendering it began in
  const DeviceFunctions& f = device_->fns();
  f.vkCmdEndRendering(cmd_);
  between();
  // The second half loads what the first half stored.
  VkMemoryBarrier m{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  m.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  m.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  constexpr VkPipelineStageFlags ATTACHMENT_STAGES = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                                     VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                                     VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  f.vkCmdPipelineBarrier(cmd_, ATTACHMENT_STAGES, ATTACHMENT_STAGES, 0, 1, &m, 0, nullptr, 0, nullptr);
  f.vkCmdBeginRendering(cmd_, &pass_info_);
  return true;
}

// The query has to end before the rendering it began in. For a pass that was not usable rendering_
// is false, so no end is recorded without a begin.
void VulkanExecutor::end_render_pass() {
  end_pipeline_statistics();  // a query never outlives its pass
  if (rendering_) {
    device_->fns().vkCmdEndRendering(cmd_);
    rendering_ = false;
  }
  pass_usable_ = false;
  reset_pass_state();
}

// Leaves rendering_ alone: that flag is what separates the two kinds of pass, as draws require it
// and dispatches refuse it.
void VulkanExecutor::begin_compute_pass() {
  reset_pass_state();
  pass_usable_ = true;
}

void VulkanExecutor::end_compute_pass() {
  end_pipeline_statistics();
  pass_usable_ = false;
  reset_pass_state();
}

// A null pipeline is stored too, and makes flush refuse the draws or dispatches that follow until
// another one is set.
void VulkanExecutor::set_pipeline(NativeObject* pipeline) {
  pipeline_ = static_cast<VulkanPipeline*>(pipeline);
  uses_fresh_ = false;
  if (!pass_usable_ || pipeline_ == nullptr) return;
  device_->fns().vkCmdBindPipeline(cmd_, pipeline_->bind_point, pipeline_->pipeline);
  // Sets bound through another pipeline's layout may not stay valid for this one, so the next
  // flush binds them all again, and pushes the immediates again for the same reason.
  groups_dirty_ = true;
  immediates_dirty_ = pipeline_->immediate_size > 0;
}

// Only notes the group; flush binds it, because binding needs the pipeline's layout. Groups may
// therefore be set before or after the pipeline. An index beyond the array is ignored.
void VulkanExecutor::set_bind_group(std::uint32_t index, NativeObject* group, std::span<const std::uint32_t> dynamic_offsets) {
  if (index >= groups_.size()) return;
  const auto* bound = static_cast<const VulkanBindGroup*>(group);
  // Only other dynamic offsets (a mesh's slot in a shared uniform buffer)
  // leave the resources the groups touch as they are.
  if (groups_[index].group != bound) uses_fresh_ = false;
  groups_[index].group = bound;
  groups_[index].offsets.assign(dynamic_offsets.begin(), dynamic_offsets.end());
  groups_dirty_ = true;
}

// The offset is in bytes and the data in 32-bit words: offset 8 with two words writes entries 2
// and 3. Words past the end of the array are dropped.
void VulkanExecutor::set_immediates(std::uint32_t offset, std::span<const std::uint32_t> words) {
  for (std::size_t i = 0; i < words.size() && offset / 4 + i < immediates_.size(); ++i) immediates_[offset / 4 + i] = words[i];
  immediates_dirty_ = true;
}

// Brings the command buffer up to date with the noted groups and immediates just before a draw or
// dispatch. False means there is nothing to run with, and the caller must record no draw or
// dispatch.
bool VulkanExecutor::flush() {
  if (!pass_usable_ || pipeline_ == nullptr) return false;
  const DeviceFunctions& f = device_->fns();
  constexpr VkPipelineStageFlags DRAW_STAGES = VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
  // Has to be read before group_uses runs below, since that call marks the list fresh.
  const bool uses_changed = !(uses_fresh_ && uses_stages_ == DRAW_STAGES);
  if (groups_dirty_) {
    // Groups past the pipeline's set count stay noted and are bound once a pipeline with more sets
    // arrives, because set_pipeline marks the groups dirty.
    for (std::uint32_t i = 0; i < pipeline_->set_count && i < groups_.size(); ++i) {
      const BoundGroup& g = groups_[i];
      if (g.group == nullptr) continue;
      f.vkCmdBindDescriptorSets(cmd_, pipeline_->bind_point, pipeline_->layout, i, 1, &g.group->set,
                                static_cast<std::uint32_t>(g.offsets.size()), g.offsets.data());
    }
    groups_dirty_ = false;
  }
  if (immediates_dirty_ && pipeline_->immediate_size > 0) {
    // Pushes the whole block from byte 0, so several partial writes since the last flush cost one
    // command.
    f.vkCmdPushConstants(cmd_, pipeline_->layout, VK_SHADER_STAGE_ALL, 0, pipeline_->immediate_size, immediates_.data());
    immediates_dirty_ = false;
  }
  // Draws only record what they touch: the pass settled every hazard
  // before it began. Recording the same uses again adds nothing the first
  // record left out, so draws record them once per change of pipeline or
  // of a bound group (not of its dynamic offsets).
  if (rendering_ && uses_changed) hazards_.record(group_uses(DRAW_STAGES));
  return true;
}

// Gathers the uses of the groups the pipeline can reach, with the stages replaced by the caller's.
// The span points into uses_, so it holds only until the list is next rebuilt or extended. Code
// that changes the pipeline or a group must clear uses_fresh_, or a stale list comes back.
std::span<const ResourceUse> VulkanExecutor::group_uses(VkPipelineStageFlags stages) {
  std::vector<ResourceUse>& uses = uses_;
  // A run of dispatches between binding changes reads the same list.
  if (uses_fresh_ && uses_stages_ == stages) return uses;
  uses_fresh_ = true;
  uses_stages_ = stages;
  uses.clear();
  if (pipeline_ == nullptr) return uses;
  for (std::uint32_t i = 0; i < pipeline_->set_count && i < groups_.size(); ++i) {
    if (groups_[i].group == nullptr) continue;
    // Iterates by value, so the stage change stays out of the group's own list.
    for (ResourceUse u : groups_[i].group->uses) {
      u.stages = stages;
      uses.push_back(u);
    }
  }
  return uses;
}

// Bound at once, not in flush, because vertex buffers do not depend on a pipeline layout. The use
// is only recorded, since begin_render_pass settled earlier writes and no barrier is placed here.
// The size is ignored, and the command takes none.
void VulkanExecutor::set_vertex_buffer(std::uint32_t slot, BufferTarget buffer, std::uint64_t) {
  if (!pass_usable_ || buffer.memory == nullptr) return;
  VkBuffer b = buffer_of(buffer).handle();
  VkDeviceSize offset = buffer.offset;
  const ResourceUse use{b, VK_NULL_HANDLE, 0, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT, 0};
  hazards_.record(std::span(&use, 1));
  device_->fns().vkCmdBindVertexBuffers(cmd_, slot, 1, &b, &offset);
}

void VulkanExecutor::set_index_buffer(BufferTarget buffer, IndexFormat format, std::uint64_t) {
  if (!pass_usable_ || buffer.memory == nullptr) return;
  const ResourceUse use{buffer_of(buffer).handle(), VK_NULL_HANDLE, 0, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, VK_ACCESS_INDEX_READ_BIT, 0};
  hazards_.record(std::span(&use, 1));
  device_->fns().vkCmdBindIndexBuffer(cmd_, buffer_of(buffer).handle(), buffer.offset,
                                      format == IndexFormat::Uint16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
}

// The array is x, y, width, height, minimum and maximum depth. For a 640 by 480 target the result
// is y 480 and height -480, so clip y of 1 lands on row 0 and -1 on row 480.
void VulkanExecutor::set_viewport(const std::array<float, 6>& v) {
  if (!rendering_) return;
  // Flipped: the shaders' clip space has y up.
  VkViewport vp{v[0], v[1] + v[3], v[2], -v[3], v[4], v[5]};
  device_->fns().vkCmdSetViewport(cmd_, 0, 1, &vp);
}

// Not flipped like the viewport: the scissor is in framebuffer pixels, counted from the top.
void VulkanExecutor::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  if (!rendering_) return;
  VkRect2D r{{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}, {width, height}};
  device_->fns().vkCmdSetScissor(cmd_, 0, 1, &r);
}

void VulkanExecutor::set_blend_constant(const std::array<float, 4>& rgba) {
  if (rendering_) device_->fns().vkCmdSetBlendConstants(cmd_, rgba.data());
}

void VulkanExecutor::set_stencil_reference(std::uint32_t reference) {
  if (rendering_) device_->fns().vkCmdSetStencilReference(cmd_, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
}

void VulkanExecutor::draw(std::uint32_t vertices, std::uint32_t instances, std::uint32_t first_vertex, std::uint32_t first_instance) {
  if (rendering_ && flush()) device_->fns().vkCmdDraw(cmd_, vertices, instances, first_vertex, first_instance);
}

// The four arguments are in vkCmdDraw's order: vertices, instances, first vertex, first instance.
void VulkanExecutor::draws(std::span<const CompactPassCommand> run) {
  if (!rendering_ || !flush()) return;
  // A run changes no binding: the first draw's flush holds for all.
  const PFN_vkCmdDraw draw = device_->fns().vkCmdDraw;
  for (const CompactPassCommand& c : run) draw(cmd_, c.args[0], c.args[1], c.args[2], c.args[3]);
}

void VulkanExecutor::draw_indexed(std::uint32_t indices, std::uint32_t instances, std::uint32_t first_index, std::int32_t base_vertex,
                                  std::uint32_t first_instance) {
  if (rendering_ && flush()) device_->fns().vkCmdDrawIndexed(cmd_, indices, instances, first_index, base_vertex, first_instance);
}

// The last argument is the stride of tightly packed records: five 32-bit words, 20 bytes, when
// indexed and four, 16 bytes, when not. Three indexed draws from offset 0 read at 0, 20 and 40.
void VulkanExecutor::draw_indirect(BufferTarget args, std::uint32_t count, bool indexed) {
  if (!rendering_ || !flush() || args.memory == nullptr) return;
  const ResourceUse use{buffer_of(args).handle(), VK_NULL_HANDLE, 0, VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT, VK_ACCESS_INDIRECT_COMMAND_READ_BIT, 0};
  hazards_.record(std::span(&use, 1));
  if (indexed) device_->fns().vkCmdDrawIndexedIndirect(cmd_, buffer_of(args).handle(), args.offset, count, 20);
  else device_->fns().vkCmdDrawIndirect(cmd_, buffer_of(args).handle(), args.offset, count, 16);
}

// The device reads the number of draws from the count buffer and caps it at max_count.
void VulkanExecutor::draw_indirect_count(BufferTarget args, BufferTarget count, std::uint32_t max_count, bool indexed) {
  if (!rendering_ || !flush() || args.memory == nullptr || count.memory == nullptr) return;
  const DeviceFunctions& f = device_->fns();
  const ResourceUse uses[] = {
      {buffer_of(args).handle(), VK_NULL_HANDLE, 0, VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT, VK_ACCESS_INDIRECT_COMMAND_READ_BIT, 0},
      {buffer_of(count).handle(), VK_NULL_HANDLE, 0, VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT, VK_ACCESS_INDIRECT_COMMAND_READ_BIT, 0}};
  hazards_.record(uses);
  if (indexed) {
    // Mesa's CPU device (22.x) sets the restart index of an indexed draw
    // only in its direct and plain indirect paths; a draw with a count
    // buffer keeps whatever an earlier draw left, 0 when there was none, so
    // index 0 restarts the strip and the all-ones index is drawn as a
    // vertex. An empty direct draw first sets it, draws nothing, and costs
    // one recorded command on pipelines with restart only.
    if (pipeline_->primitive_restart) f.vkCmdDrawIndexed(cmd_, 0, 0, 0, 0, 0);
    f.vkCmdDrawIndexedIndirectCount(cmd_, buffer_of(args).handle(), args.offset, buffer_of(count).handle(), count.offset, max_count, 20);
  } else {
    f.vkCmdDrawIndirectCount(cmd_, buffer_of(args).handle(), args.offset, buffer_of(count).handle(), count.offset, max_count, 16);
  }
}

// The hazards are handled between flush and the dispatch, so any barrier comes before the work
// that needs it. That is possible here because no rendering is open.
void VulkanExecutor::dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  if (rendering_ || !flush()) return;
  hazards_.use(device_->fns(), cmd_, group_uses(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT));
  device_->fns().vkCmdDispatch(cmd_, x, y, z);
}

// One flush and one list of uses serve the whole run, as no binding changes within it. The
// callback records dispatch i.
void VulkanExecutor::dispatches(std::span<const CompactPassCommand> run) {
  if (rendering_ || !flush()) return;
  const DeviceFunctions& f = device_->fns();
  const std::span<const ResourceUse> uses = group_uses(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  const PFN_vkCmdDispatch dispatch = f.vkCmdDispatch;
  hazards_.use_run(f, cmd_, uses, run.size(), [&](std::size_t i) {
    const CompactPassCommand& c = run[i];
    dispatch(cmd_, c.args[0], c.args[1], c.args[2]);
  });
}

void VulkanExecutor::dispatch_indirect(BufferTarget args) {
  if (rendering_ || !flush() || args.memory == nullptr) return;
  // Called for its effect of filling uses_. It must come before the flag is cleared, because it
  // sets the flag itself; left set, a later dispatch would reuse a list that still holds the
  // argument buffer.
  group_uses(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  std::vector<ResourceUse>& uses = uses_;
  uses_fresh_ = false;  // the list gains the arguments' use below
  uses.push_back(ResourceUse{buffer_of(args).handle(), VK_NULL_HANDLE, 0, VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT,
                             VK_ACCESS_INDIRECT_COMMAND_READ_BIT, 0});
  hazards_.use(device_->fns(), cmd_, uses);
  device_->fns().vkCmdDispatchIndirect(cmd_, buffer_of(args).handle(), args.offset);
}

}  // namespace kelvo::gpu_core::vulkan
