/*
 * Wires upload acknowledgement and the presentation check into the main and render worlds. One
 * bounded channel links them: the render world sends entities whose meshes are uploaded, and
 * take_acknowledged drains them in the main world. The startup gate and the drawable-frame counter
 * are inserted into both worlds. Extraction fills the render side's pending list and cells before
 * the render schedule reads them.
 */
#include "kelvo/game/uploads/acknowledge_uploads.hpp"

#include "fw/app/main_schedule.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/game/uploads/presentation.hpp"
#include "kelvo/game/uploads/presentation_system.hpp"
#include "kelvo/game/uploads/stream_budget.hpp"
#include "kelvo/game/uploads/upload_watch.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::game::uploads {

// Takes what is queued now without waiting, in arrival order. An entity can occur twice when more
// than one render frame sent it since the last call.
std::vector<fw::Entity> take_acknowledged(UploadAcknowledgements& acknowledgements) {
  std::vector<fw::Entity> out;
  for (;;) {
    auto next = acknowledgements.receiver.try_recv();
    if (!next) break;
    out.push_back(*next);
  }
  return out;
}

void AcknowledgeMeshUploads::build(fw::App& app) {
  auto [sender, receiver] = fw::bounded<fw::Entity>(ACKNOWLEDGEMENT_CAPACITY);
  // Both worlds get copies of this one object, which share a byte; a second StartupGate built for
  // the render world would not see the main world's stores.
  const StartupGate gate;
  app.insert_resource(gate);
  const DrawableFrames drawable;
  app.insert_resource(drawable);
  app.insert_resource(UploadAcknowledgements{std::move(receiver)});
  app.init_resource<StreamMeshBudget>();
  app.add_systems(fw::First{}, fw::system("kelvo::uploads::reset_stream_budget", &reset_stream_budget));
  // Stops the program if the render sub-app is absent, so that must be inserted before this
  // plugin.
  fw::SubApp& render = app.sub_app(fw::label<fw::RenderApp>());
  render.insert_resource(gate);
  render.insert_resource(drawable);
  render.init_resource<TravelFrame>();
  render.init_resource<VehiclePresentation>();
  render.insert_resource(UploadAcknowledger{std::move(sender), {}});
  render.add_systems(fw::ExtractSchedule{}, fw::system("kelvo::uploads::collect_awaiting", &collect_awaiting));
  render.add_systems(fw::ExtractSchedule{}, fw::system("kelvo::uploads::mirror_presentation", &mirror_presentation));
  // After the frame's draws are recorded: what was queued this frame is
  // what the check asks about, and the work-done callback covers it.
  render.add_systems(render::Render{},
                     fw::SystemConfigs(fw::system("kelvo::uploads::advance_presentation", &advance_presentation))
                         .after(render::RenderSystems::Render)
                         .before(render::RenderSystems::Cleanup));
  render.add_systems(render::Render{},
                     fw::SystemConfigs(fw::system("kelvo::uploads::acknowledge_uploads", &acknowledge_uploads))
                         .after(render::RenderSystems::PrepareAssets));
}

}  // namespace kelvo::game::uploads
