#pragma once
// The prepass markers a 3D camera carries to ask for prepass outputs, and
// the four colour-target slots every prepass pipeline is built with.
//
// The markers hold nothing; systems test their presence on main-world
// cameras and on render-world views (the 3D extraction mirrors them each
// frame). Inserting a double-buffer marker also inserts its base marker.

#include <array>
#include <optional>
#include <tuple>

#include "fw/ecs/component.hpp"
#include "fw/reflect/reflect.hpp"
#include "kelvo/gpu_core/types.hpp"

namespace kelvo::render_passes {

struct DepthPrepass {};
struct NormalPrepass {};
struct MotionVectorPrepass {};
struct DeferredPrepass {};
struct DepthPrepassDoubleBuffer {
  using Required = fw::Require<DepthPrepass>;
};
struct DeferredPrepassDoubleBuffer {
  using Required = fw::Require<DeferredPrepass>;
};

#define KELVO_PREPASS_MARKER(T)                                                                            \
  FW_TYPE_PATH(T, "volmar_core_pipeline::prepass::" #T)                                                    \
  [[maybe_unused]] inline constexpr auto fw_reflect_describe(::fw::TypeTag<T>) {                          \
    return ::fw::detail::StructDesc<T, std::tuple<>>{::fw::TypeKind::Struct, std::tuple<>{}};              \
  }                                                                                                        \
  static_assert(true)
KELVO_PREPASS_MARKER(DepthPrepass);
KELVO_PREPASS_MARKER(NormalPrepass);
KELVO_PREPASS_MARKER(MotionVectorPrepass);
KELVO_PREPASS_MARKER(DeferredPrepass);
KELVO_PREPASS_MARKER(DepthPrepassDoubleBuffer);
KELVO_PREPASS_MARKER(DeferredPrepassDoubleBuffer);
#undef KELVO_PREPASS_MARKER

// Slot 0 normals (Rgb10a2Unorm), 1 motion vectors (Rg16Float), 2 the
// G-buffer (Rgba32Uint) and 3 the lighting pass id (R8Uint), the last two
// together; an unused slot stays as an empty entry. No blending, all
// channels written.
std::array<std::optional<gpu_core::ColorTargetState>, 4> prepass_color_targets(bool normal, bool motion_vectors,
                                                                                 bool deferred);

}  // namespace kelvo::render_passes
