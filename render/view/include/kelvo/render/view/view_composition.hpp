#pragma once
// Compositing spaces: the space each camera view really blends in. Cameras
// that share one set of main textures (a stack on one target) can composite
// in sRGB or Oklab only when all agree, when their render path encodes into
// such a space (2D views) and, for Oklab, when the main texture holds signed
// values. resolve_compositing_spaces checks every view once a frame and
// overwrites its ResolvedCompositingSpace with Srgb, Oklab or absent (linear),
// warning at most once per program run for each of four kinds of conflict.
//
// Threads: render thread, inside the render schedule.

#include <optional>
#include <string>
#include <vector>

#include "fw/ecs/entity.hpp"
#include "fw/ecs/query.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/view_components.hpp"

namespace kelvo::render {

// The render schedule's set of resolve_compositing_spaces (inside
// CreateViews, after sort_cameras).
struct ResolveCompositingSpaces {};

struct CompositingWarning {
  enum class Kind : std::uint8_t { ConflictingStack, MixedTarget, NotCamera2d, OklabFormat } kind;
  std::string message;
};

// One camera of a group, as resolve_stack reads it.
struct StackEntry {
  std::int64_t index_on_target = 0;
  fw::Entity entity;
  std::optional<fw::CompositingSpace> request;  // Srgb, Oklab or none
  bool stacked = false;  // does not clear and covers its whole target
  bool camera2d = false;
  bool signed_format = false;
};

// Resolves one stack (entries sorted by index on target); stores the result
// for every entry and appends its warnings.
void resolve_stack(const std::vector<StackEntry>& entries,
                   std::vector<std::pair<fw::Entity, std::optional<fw::CompositingSpace>>>& results,
                   std::vector<CompositingWarning>& warnings);

// Groups the views by shared main textures and resolves each group; returns
// the warnings in the order recorded (logged by the system, not here).
std::vector<CompositingWarning> resolve_compositing_spaces_of(
    fw::Query<std::tuple<fw::Entity, const ExtractedCamera&, const ExtractedView&,
                         fw::Option<const fw::CameraMainTextureUsages&>, fw::Option<const Msaa&>,
                         fw::Has<fw::Camera2d>, fw::Mut<ResolvedCompositingSpace>>>& views);

void resolve_compositing_spaces(
    fw::Query<std::tuple<fw::Entity, const ExtractedCamera&, const ExtractedView&,
                         fw::Option<const fw::CameraMainTextureUsages&>, fw::Option<const Msaa&>,
                         fw::Has<fw::Camera2d>, fw::Mut<ResolvedCompositingSpace>>>
        views);

}  // namespace kelvo::render
