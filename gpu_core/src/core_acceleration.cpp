// Acceleration-structure commands of a command encoder (build and mark
// built) and the compaction of built bottom-level structures.
#include "encoder_command.hpp"
#include "global_state.hpp"

namespace kelvo::gpu_core {

// The entries are gathered into one local command, which is appended after the last check. An
// error in a later entry therefore leaves the encoder's command list as it was, and the references
// taken so far are released with the local.
std::optional<CoreError> Core::command_encoder_build_acceleration_structures(CommandEncoderId e, std::span<const BlasBuildEntry> blas,
                                                                             std::span<const TlasBuildEntry> tlas) {
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::Unrecorded, recording::Unrecorded{"command_encoder_build_acceleration_structures"});
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_build_acceleration_structures",
                         [&](LogText& t) { t << "blas=" << blas.size() << " tlas=" << tlas.size(); },
                         [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
                           ExecCommand c;
                           c.kind = ExecCommand::Kind::BuildAccelerationStructures;
                           std::optional<CoreError> err;
                           for (const auto& b : blas) {
                             auto o = g.lookup(g.blases, b.blas, err);
                             if (err) return err;
                             // Equal counts are required, not just counts that fit. The loop below
                             // depends on this, because it uses the same index into the build's
                             // triangles and the descriptor's.
                             if (b.triangles.size() != o->desc.triangles.size() || b.aabbs.size() != o->desc.aabbs.size()) {
                               return validation_error("Geometry of " + to_string(b.blas) + " does not match the sizes given at creation");
                             }
                             for (std::size_t i = 0; i < b.triangles.size(); ++i) {
                               const auto& t = b.triangles[i];
                               // The creation size is an upper bound: a geometry created for 300
                               // vertices accepts a build with 300 or fewer.
                               if (t.size.vertex_count > o->desc.triangles[i].vertex_count) return validation_error("Too many vertices for the structure");
                               std::shared_ptr<BufferObj> vb;
                               if (auto x = copy_check_buffer(g, t.vertex_buffer, buffer_usage::BLAS_INPUT, "BLAS_INPUT", vb)) return x;
                               // The command holds a shared reference, so the vertex buffer
                               // outlives a drop of its id between encoding and execution.
                               c.keep.push_back(vb);
                               // Geometry without indices is valid, so the index buffer is checked
                               // and kept just when one is given.
                               if (t.index_buffer) {
                                 std::shared_ptr<BufferObj> ib;
                                 if (auto x = copy_check_buffer(g, *t.index_buffer, buffer_usage::BLAS_INPUT, "BLAS_INPUT", ib)) return x;
                                 c.keep.push_back(ib);
                               }
                             }
                             // Added after the geometry of this entry has passed. The list names
                             // the structures this command builds, while `keep` holds what it
                             // merely refers to.
                             c.built_blas.push_back(o);
                           }
                           for (const auto& t : tlas) {
                             auto o = g.lookup(g.tlases, t.tlas, err);
                             if (err) return err;
                             // The span's full length counts, empty slots included: with
                             // max_instances 4, five slots are refused even if two of them are
                             // empty.
                             if (t.instances.size() > o->desc.max_instances) return validation_error("More instances than the structure holds");
                             for (const auto& inst : t.instances) {
                               // An empty slot refers to no bottom-level structure, so there is
                               // nothing to look up or keep alive.
                               if (!inst) continue;
                               auto b = g.lookup(g.blases, inst->blas, err);
                               if (err) return err;
                               // The instance's bottom-level structure is kept alive by the
                               // command. If several instances share one structure it is added
                               // once for each, which costs only extra references.
                               c.keep.push_back(b);
                             }
                             c.built_tlas.push_back(o);
                           }
                           enc.commands.push_back(std::move(c));
                           return std::nullopt;
                         });
}

// Appends the same kind of command as a real build, but with nothing in `keep` and no geometry to
// check. The listed structures are what the command carries.
std::optional<CoreError> Core::command_encoder_mark_acceleration_structures_built(CommandEncoderId e, std::span<const BlasId> blas,
                                                                                  std::span<const TlasId> tlas) {
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::Unrecorded, recording::Unrecorded{"command_encoder_mark_acceleration_structures_built"});
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_mark_acceleration_structures_built",
                         [&](LogText& t) { t << "blas=" << blas.size() << " tlas=" << tlas.size(); },
                         [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
                           ExecCommand c;
                           c.kind = ExecCommand::Kind::BuildAccelerationStructures;
                           std::optional<CoreError> err;
                           for (auto id : blas) {
                             auto o = g.lookup(g.blases, id, err);
                             if (err) return err;
                             c.built_blas.push_back(o);
                           }
                           for (auto id : tlas) {
                             auto o = g.lookup(g.tlases, id, err);
                             if (err) return err;
                             o->built = true;  // counts as built for bind groups made from now on
                             c.built_tlas.push_back(o);
                           }
                           enc.commands.push_back(std::move(c));
                           return std::nullopt;
                         });
}

// Compaction: prepared on request, ready once the device has run the
// encoder that built the structure, then copied into a new structure.
std::optional<CoreError> Core::blas_prepare_compact_async(BlasId id, CompactCallback callback) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto b = g.lookup(g.blases, id, err);
  std::shared_ptr<DeviceObj> dev;
  // The device is reached through the structure, so a lost device is refused here before anything
  // is queued on it.
  if (b) dev = device_of(g, b->device, err);
  if (!err) err = g.take_fault("blas_prepare_compact_async");
  if (!err && (b->desc.flags & BLAS_ALLOW_COMPACTION) == 0) err = validation_error(to_string(id) + " was not created with ALLOW_COMPACTION");
  // NotBuilt is tested on its own to give a precise message. The next check then catches the
  // states Preparing, Ready and Compacted together, so a structure can be prepared once and a
  // compacted copy can't be compacted again.
  if (!err && b->state == CompactState::NotBuilt) err = validation_error(to_string(id) + " has not been built yet");
  if (!err && b->state != CompactState::Built) err = validation_error(to_string(id) + " is already being or has been prepared for compaction");
  if (err) {
    g.write_log("blas_prepare_compact_async " + to_string(id) + " -> error: " + err->message);
    return err;
  }
  // The state changes under the same lock as the checks, so of two threads asking at once just one
  // gets through.
  b->state = CompactState::Preparing;
  b->compact_callback = std::move(callback);
  // The device's list holds a shared reference, so dropping the id does not free a structure whose
  // compaction is pending.
  dev->pending_compactions.push_back(b);
  g.write_log("blas_prepare_compact_async " + to_string(id) + " -> pending");
  return std::nullopt;
}

// An invalid id is an error, while a structure that is unbuilt, still being prepared or itself
// compacted simply answers false.
fw::Expected<bool, CoreError> Core::blas_ready_for_compaction(BlasId id) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto b = g.lookup(g.blases, id, err);
  if (err) return fw::unexpected(*err);
  return b->state == CompactState::Ready;
}

// Makes a new structure from one that is Ready. The source's state is not changed, so it can serve
// as the source again.
Core::CreatedBlas Core::queue_compact_blas(QueueId queue, BlasId blas) {
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::Unrecorded, recording::Unrecorded{"queue_compact_blas"});
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto q = g.lookup(g.queues, queue, err);
  auto b = g.lookup(g.blases, blas, err);
  if (!err) err = g.take_fault("queue_compact_blas");
  if (!err && b->state != CompactState::Ready) err = validation_error(to_string(blas) + " is not ready for compaction");
  if (err) {
    // A failure still returns an id, registered without an object and with an empty label, in the
    // same way as a failed creation.
    BlasId id = g.register_invalid<BlasObj, ObjectKind::Blas>(g.blases, "");
    g.write_log("queue_compact_blas " + to_string(blas) + " -> " + to_string(id) + " invalid: " + err->message);
    return {id, std::nullopt, err};
  }
  BlasId id;
  auto nb = g.make(g.blases, id, b->label);
  // Label, device and descriptor come from the source, so later size checks treat the copy like
  // the original.
  nb->device = b->device;
  nb->desc = b->desc;
  // Compacted is a state of its own, which blas_prepare_compact_async refuses.
  nb->state = CompactState::Compacted;
  // The handle follows the new id, so it differs from the source's; the formula is the one in
  // device_create_blas.
  nb->handle = 0x1000'0000ull + id.raw % (1ull << 32) * 0x100;
  g.register_object(g.blases, id, nb, b->label);
  g.write_log("queue_compact_blas " + to_string(blas) + " -> " + to_string(id));
  return {id, nb->handle, std::nullopt};
}

}  // namespace kelvo::gpu_core

