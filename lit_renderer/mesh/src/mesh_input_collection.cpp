/*
 * Carries changed and removed mesh instances from the extract queues into the GPU input buffers.
 * The queues are drained first, on a task pool when there is one and more than one queue is live.
 * Instances whose layers and culling mode are unchanged are rewritten in place during that step,
 * while other updates, removals and unready entities go through channels. The calling thread then
 * applies the channels in that order, so slots are handed out and map entries added or erased on
 * one thread. Old transforms gather in the previous list, which write_previous_inputs uploads
 * afterwards.
 */
#include "kelvo/lit_renderer/mesh/mesh_input_collection.hpp"

#include <algorithm>
#include <span>


#include "fw/core/channel.hpp"
#include "fw/core/fatal.hpp"
#include "kelvo/gpu_core/types.hpp"

namespace kelvo::lit_renderer {

// Replaces the whole queue when the culling form changes, so no entries of the old form survive.
// With the same form the lists are just emptied, ready to be filled again.
void MeshExtractQueue::reset(bool any_gpu_culling) {
  const Form wanted = any_gpu_culling ? Form::GpuCulling : Form::CpuCulling;
  if (form != wanted) {
    *this = MeshExtractQueue{};
    form = wanted;
    return;
  }
  cpu_changed.clear();
  gpu_changed.clear();
  gpu_changed_no_cpu_culling.clear();
  removed.clear();
}

// A form that differs from the wanted one discards what is already queued, removals included. The
// flag should therefore stay the same from one reset to the next.
void MeshExtractQueue::push_changed(MeshInstanceBuilder builder, fw::Entity entity, const MeshCullingData& culling,
                                    bool any_gpu_culling) {
  const Form wanted = any_gpu_culling ? Form::GpuCulling : Form::CpuCulling;
  if (form != wanted) {
    *this = MeshExtractQueue{};
    form = wanted;
  }
  if (form == Form::CpuCulling) {
    cpu_changed.emplace_back(entity, std::move(builder));
    return;
  }
  // Read before the builder is moved into the entry below.
  const bool no_cpu_culling = (builder.shared.flags & mesh_instance_flags::NO_CPU_CULLING) != 0;
  (no_cpu_culling ? gpu_changed_no_cpu_culling : gpu_changed)
      .push_back(GpuCullingQueueEntry{std::move(builder), entity, culling});
}

// Sets the form just when it is still unset. Collection skips unset queues, so a queue holding
// nothing but removals would otherwise be passed over.
void MeshExtractQueue::push_removed(fw::Entity entity, bool any_gpu_culling) {
  if (form == Form::Unset) form = any_gpu_culling ? Form::GpuCulling : Form::CpuCulling;
  removed.push_back(entity);
}

namespace {
constexpr std::uint32_t mesh_input_buffer_usage() {
  return gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_DST;
}
}  // namespace

MeshInputBuffers::MeshInputBuffers()
    : current(mesh_input_buffer_usage(), "mesh input uniform buffer"),
      culling(mesh_input_buffer_usage(), "mesh culling data buffer") {}

// Returns nothing for an index past the end or for a freed slot. A removal leaves the old record
// in the buffer, so the free list is what tells a stale slot from a live one. The search is linear
// in the number of free slots.
std::optional<MeshInputUniform> MeshInputBuffers::current_input_at(std::uint32_t index) const {
  if (index >= current.len()) return std::nullopt;
  if (std::find(free_slots.begin(), free_slots.end(), index) != free_slots.end()) return std::nullopt;
  return current.get(index);
}

void MeshInputBuffers::write_previous_inputs(const render::RenderDevice& device, const render::RenderQueue& queue) {
  // At least one element is uploaded, so the buffer never has size zero. This needs one entry in
  // previous even when no instance moved, which collect_gpu_mesh_inputs provides when it runs to
  // its end.
  const std::size_t end = std::max<std::size_t>(previous_used, 1);
  if (end > previous.size())
    fw::fatal(
        "assertion failed: range.start <= range.end && range.start <= self.values.len() &&\n    range.end <= "
        "self.values.len()");
  // The buffer grows but never shrinks: after a frame with 8 entries, one with 5 keeps the buffer
  // and overwrites its first 5.
  if (end > previous_capacity) {
    previous_capacity = end;
    previous_buffer = device.create_buffer(gpu_api::BufferDescriptor{
        "previous instance input uniform buffer", std::uint64_t(end) * sizeof(PreviousMeshInput),
        gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_DST, false});
  }
  queue.queue.write_buffer(previous_buffer->object, 0,
                           std::as_bytes(std::span(previous.data(), end)));
}

namespace {

// culling is empty for updates from a CPU culling queue, and the culling buffer is then left
// alone.
struct UpdateMessage {
  fw::Entity entity;
  MeshInputUpdate update;
  std::optional<MeshCullingData> culling;
};

template <class T>
void send_or_stop(fw::Sender<T>& sender, T value) {
  if (!sender.send(std::move(value))) fw::fatal("called `Result::unwrap()` on an `Err` value");
}

struct Channels {
  fw::Sender<UpdateMessage> updates;
  fw::Sender<fw::Entity> removals;
  fw::Sender<fw::Entity> reextractions;
};

// State the drains use at the same time. During that phase the map is searched and its entries
// changed, but nothing is inserted or erased, and the buffers keep their length.
struct Shared {
  RenderMeshInstances::GpuMap& instances;
  MeshInputBuffers& buffers;
  std::atomic<std::uint32_t>& previous_counter;
  const MeshInputLookups& lookups;
  std::uint32_t frame;
  std::atomic<std::uint32_t>& in_place;
};

// The in-place update of an unchanged-layout instance: the old transform
// goes to a fresh previous slot and the new record keeps the slot.
void update_in_place(Shared& s, GpuMeshInstance& instance, MeshInputUpdate& update, const MeshCullingData& culling) {
  const std::uint32_t slot = instance.current_input_index;
  instance.shared = update.shared;
  // The atomic add gives each update its own index. With the counter at 2 and slot 7, previous[2]
  // receives the old transform of slot 7, and the new record in slot 7 points to 2. The old
  // transform must be read before the new record overwrites it.
  const std::uint32_t k = s.previous_counter.fetch_add(1);
  if (k >= s.buffers.previous.size()) fw::fatal("previous mesh input list too short for this frame's updates");
  s.buffers.previous[k].world_from_local = s.buffers.current.get(slot).world_from_local;
  update.input.previous_input_index = k;
  s.buffers.current.set_mesh_input(slot, update.input);
  s.buffers.culling.set_mesh_input(slot, culling);
  s.in_place.fetch_add(1, std::memory_order_relaxed);
}

// Sends each update through the channel, even for an instance that already exists; in-place writes
// happen only in the GPU culling drain.
void drain_cpu_culling_queue(MeshExtractQueue& q, Channels& ch, const Shared& s) {
  for (auto& [entity, builder] : q.cpu_changed) {
    auto update = build_mesh_input_record(std::move(builder), entity, s.lookups, s.frame);
    // No record means the material is not prepared yet. The entity is reported for another
    // extraction, and an instance it already has keeps its old data.
    if (!update) {
      send_or_stop(ch.reextractions, entity);
      continue;
    }
    send_or_stop(ch.updates, UpdateMessage{entity, std::move(*update), std::nullopt});
  }
  for (fw::Entity e : q.removed) send_or_stop(ch.removals, e);
  q.cpu_changed.clear();
  q.removed.clear();
}

void drain_gpu_culling_queue(MeshExtractQueue& q, Channels& ch, Shared& s) {
  for (auto* list : {&q.gpu_changed, &q.gpu_changed_no_cpu_culling}) {
    for (GpuCullingQueueEntry& entry : *list) {
      auto update = build_mesh_input_record(std::move(entry.builder), entry.entity, s.lookups, s.frame);
      if (!update) {
        send_or_stop(ch.reextractions, entry.entity);
        continue;
      }
      auto it = s.instances.find(entry.entity);
      // The XOR looks at one bit, so a change in other flags still goes in place. A change of
      // layers or of NO_CPU_CULLING must take the channel, because the receiving loop is what
      // stores the layers and calls culled.set_layers.
      if (it != s.instances.end() && layer_words_equal(it->second.render_layers, update->render_layers) &&
          ((it->second.shared.flags ^ update->shared.flags) & mesh_instance_flags::NO_CPU_CULLING) == 0) {
        update_in_place(s, it->second, *update, entry.culling);
        continue;
      }
      send_or_stop(ch.updates, UpdateMessage{entry.entity, std::move(*update), entry.culling});
    }
    list->clear();
  }
  for (fw::Entity e : q.removed) send_or_stop(ch.removals, e);
  q.removed.clear();
}

}  // namespace

// Returns zero counts and leaves the queues undrained when the instances are not in GPU form.
MeshInputCollectionCounts collect_gpu_mesh_inputs(RenderMeshInstances& instances, MeshExtractQueues& queues,
                                                  MeshesToReextractNextFrame& reextract, MeshInputBuffers& buffers,
                                                  RenderGpuCulledEntities& culled, const MeshInputLookups& lookups,
                                                  std::uint32_t frame, fw::TaskPool* pool) {
  MeshInputCollectionCounts counts;
  RenderMeshInstances::GpuMap* map = instances.gpu_map();
  if (!map) return counts;
  // Emptied before the drains, so afterwards it holds just this call's unready entities. The
  // previous call's entries must have been used by now.
  reextract.entities.clear();
  // Every existing instance is updated at most once a frame and has a slot
  // below n, so n previous slots always suffice.
  const std::uint32_t n = buffers.current.len();
  // Sized before the drains start, because in-place updates write culling data by slot and must
  // not cause a resize while other tasks write.
  if (n > 0) buffers.culling.resize(n);
  if (buffers.previous.size() < n) buffers.previous.resize(n);
  std::atomic<std::uint32_t> previous_counter{0};
  std::atomic<std::uint32_t> in_place{0};
  culled.clear_lists();

  auto [update_tx, update_rx] = fw::unbounded<UpdateMessage>();
  auto [removal_tx, removal_rx] = fw::unbounded<fw::Entity>();
  auto [reextract_tx, reextract_rx] = fw::unbounded<fw::Entity>();
  Shared shared{*map, buffers, previous_counter, lookups, frame, in_place};
  {
    std::vector<MeshExtractQueue*> live;
    for (MeshExtractQueue* q : queues.all())
      if (q->form != MeshExtractQueue::Form::Unset) live.push_back(q);
    auto run = [&](MeshExtractQueue* q) {
      // Each run gets its own copies of the senders.
      Channels ch{update_tx, removal_tx, reextract_tx};
      if (q->form == MeshExtractQueue::Form::CpuCulling) {
        drain_cpu_culling_queue(*q, ch, shared);
      } else {
        drain_gpu_culling_queue(*q, ch, shared);
      }
    };
    if (pool && live.size() > 1) {
      pool->scope([&](fw::Scope<void>& scope) {
        for (MeshExtractQueue* q : live) scope.spawn([&run, q] { run(q); });
      });
    } else {
      for (MeshExtractQueue* q : live) run(q);
    }
  }
  counts.in_place = in_place.load();

  // try_recv ends the loop when the channel is empty. A blocking receive would not end, since the
  // original senders are still alive in this function.
  while (auto m = update_rx.try_recv()) {
    UpdateMessage& msg = *m;
    std::uint32_t slot = 0;
    auto it = map->find(msg.entity);
    if (it != map->end()) {
      slot = it->second.current_input_index;
      // Continues the counter the drains used, so these entries follow theirs without overlap.
      const std::uint32_t p = previous_counter.fetch_add(1);
      if (p >= buffers.previous.size()) fw::fatal("previous mesh input list too short for this frame's updates");
      buffers.previous[p].world_from_local = buffers.current.get(slot).world_from_local;
      msg.update.input.previous_input_index = p;
      buffers.current.set_mesh_input(slot, msg.update.input);
      it->second.render_layers = msg.update.render_layers;
      it->second.shared = msg.update.shared;
      ++counts.updated;
    } else {
      // Takes the slot freed last, or appends when none is free. A new instance uses no previous
      // slot, and its record keeps NO_INDEX there.
      if (!buffers.free_slots.empty()) {
        slot = buffers.free_slots.back();
        buffers.free_slots.pop_back();
        buffers.current.set_mesh_input(slot, msg.update.input);
      } else {
        slot = buffers.current.push(msg.update.input);
      }
      it = map->emplace(msg.entity, GpuMeshInstance{msg.update.render_layers, msg.update.shared, slot}).first;
      ++counts.inserted;
    }
    if (msg.culling) {
      // A pushed slot can lie past the culling buffer: with 10 records the new slot is 10, so the
      // buffer grows to 11.
      if (buffers.culling.len() <= slot) buffers.culling.resize(slot + 1);
      buffers.culling.set_mesh_input(slot, *msg.culling);
    }
    const bool gpu_culled = (it->second.shared.flags & mesh_instance_flags::NO_CPU_CULLING) != 0;
    // An instance without layers counts as the single word 1, that is, bit 0 set.
    culled.set_layers(msg.entity, it->second.render_layers.value_or(std::vector<std::uint64_t>{1}), gpu_culled);
  }
  // Removals come after updates, so an entity with both in one call ends up removed. Slots freed
  // here are first reused in the next call.
  while (auto m = removal_rx.try_recv()) {
    auto it = map->find(*m);
    if (it != map->end()) {
      buffers.free_slots.push_back(it->second.current_input_index);
      map->erase(it);
      ++counts.removed;
    }
    culled.remove(*m);
  }
  while (auto m = reextract_rx.try_recv()) {
    reextract.entities.insert(*m);
    ++counts.not_ready;
  }
  if (buffers.previous.empty()) buffers.previous.emplace_back();
  // Read after the update loop, which also takes previous slots.
  buffers.previous_used = previous_counter.load();
  return counts;
}

}  // namespace kelvo::lit_renderer
