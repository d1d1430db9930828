#pragma once
// Render-world view components: the view's compositing space after
// resolution, its record's offset in the view-uniform buffer, and the marker
// that turns GPU-driven indirect drawing off.

#include <cstdint>
#include <optional>

#include "fw/reflect/reflect.hpp"
#include "fw/scene/camera.hpp"

namespace kelvo::render {

// One byte: Srgb 0, Linear 1, Oklab 2, absent 255. Absent, Linear and a view
// without the component all read as linear.
struct ResolvedCompositingSpace {
  std::uint8_t stored = ABSENT;
  static constexpr std::uint8_t ABSENT = 255;

  static ResolvedCompositingSpace of(std::optional<fw::CompositingSpace> space) noexcept;
  // Absent for 255 and for bytes that name no space.
  std::optional<fw::CompositingSpace> space() const noexcept;
  friend bool operator==(const ResolvedCompositingSpace&, const ResolvedCompositingSpace&) = default;
};
FW_REFLECT_OPAQUE(ResolvedCompositingSpace, "volmar_render::view::composition::ResolvedCompositingSpace");

struct ViewUniformOffset {
  std::uint32_t offset = 0;
};
FW_REFLECT_STRUCT(ViewUniformOffset, "volmar_render::view::ViewUniformOffset", offset);

struct NoIndirectDrawing {};
FW_REFLECT_OPAQUE(NoIndirectDrawing, "volmar_render::view::NoIndirectDrawing");

}  // namespace kelvo::render
