#pragma once
// The path by which the render world tells the main world which streamed
// entities have all their meshes prepared on the GPU, and the game's shared
// start-up byte.
//
// AcknowledgeMeshUploads builds:
//  - a bounded channel of 128 entity ids, render world -> main world (the
//    bound keeps a render thread that runs ahead from piling up entries);
//  - StartupGate: one atomic byte (0 at creation, 4 = ready) that both
//    worlds hold as a resource, so either may read it while the other
//    writes it;
//  - DrawableFrames in both worlds, counted by advance_presentation;
//  - main world: StartupGate, UploadAcknowledgements (the receiving end),
//    StreamMeshBudget, and reset_stream_budget in First;
//  - render world: StartupGate and UploadAcknowledger (the sending end with
//    its pending entities); collect_awaiting in the extract schedule and
//    acknowledge_uploads in Render after PrepareAssets (upload_watch.hpp);
//    TravelFrame and VehiclePresentation, mirror_presentation in the extract
//    schedule and advance_presentation in Render after the Render set
//    (presentation.hpp).
// Without a render sub-app the build stops the program ("No sub-app with
// label 'RenderApp'").

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/asset/handle.hpp"
#include "fw/core/channel.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/scene/mesh.hpp"

namespace kelvo::game::uploads {

inline constexpr std::size_t ACKNOWLEDGEMENT_CAPACITY = 128;
inline constexpr std::uint8_t STARTUP_READY = 4;

// Resource of both worlds; copies share the byte.
struct StartupGate {
  std::shared_ptr<std::atomic<std::uint8_t>> byte = std::make_shared<std::atomic<std::uint8_t>>(0);

  std::uint8_t load() const noexcept { return byte->load(std::memory_order_acquire); }
  void store(std::uint8_t v) const noexcept { byte->store(v, std::memory_order_release); }
  bool ready() const noexcept { return load() == STARTUP_READY; }
};

// Resource of both worlds; copies share the count: how many render frames
// in a row the presentation check found drawable (a live window, its
// upscaling and tonemapping pipelines ready, no queued phase item waiting
// for its pipeline), 0 after one that was not. The render world writes it
// once a frame; the main world reads it to hold a picture until the frame
// has everything in it (a pipeline still compiling leaves its meshes out).
struct DrawableFrames {
  std::shared_ptr<std::atomic<std::uint32_t>> run = std::make_shared<std::atomic<std::uint32_t>>(0);

  std::uint32_t load() const noexcept { return run->load(std::memory_order_acquire); }
};

// Main-world component: the entity's streamed meshes (their ids, in part
// order) wait for their acknowledgement; set and cleared by the streaming
// systems.
struct AwaitingUpload {
  std::vector<fw::AssetId<fw::Mesh>> meshes;
};

// Main-world resource: the receiving end.
struct UploadAcknowledgements {
  fw::Receiver<fw::Entity> receiver;
};

// Render-world resource: the sending end and the entities waiting for their
// meshes (each with its mesh ids), filled by extraction.
struct PendingUpload {
  fw::Entity entity;
  std::vector<fw::AssetId<fw::Mesh>> meshes;
};
struct UploadAcknowledger {
  fw::Sender<fw::Entity> sender;
  std::vector<PendingUpload> pending;

  // Offers one acknowledgement without waiting; false when the channel is
  // full or the main world is gone.
  bool send(fw::Entity entity) { return sender.try_send(entity).has_value(); }
};

// Every acknowledgement waiting, in arrival order. Empty when none (or when
// the render world is gone and everything it sent was taken).
std::vector<fw::Entity> take_acknowledged(UploadAcknowledgements& acknowledgements);

class AcknowledgeMeshUploads : public fw::Plugin {
public:
  void build(fw::App& app) override;
};

}  // namespace kelvo::game::uploads
