#pragma once
// Camera components of the render core set on main-world cameras and read by
// the view uniforms: the render graph drawing the camera, the sub-pixel
// jitter of temporal anti-aliasing and the texture mip bias.

#include "fw/ecs/label.hpp"
#include "fw/math/vec2.hpp"
#include "fw/reflect/reflect.hpp"

namespace kelvo::render {

// Copied whole; reflection does not look into the label.
struct CameraRenderGraph {
  fw::Label graph;
  friend bool operator==(const CameraRenderGraph&, const CameraRenderGraph&) = default;
};
FW_REFLECT_OPAQUE(CameraRenderGraph, "volmar_render::camera::CameraRenderGraph");

// This frame's projection offset in pixels.
struct TemporalJitter {
  fw::Vec2 offset{0.0f, 0.0f};
};
FW_REFLECT_STRUCT(TemporalJitter, "volmar_render::camera::TemporalJitter", offset);

// Added to mip selection; negative sharpens (upscalers render fewer pixels).
struct MipBias {
  float value = -1.0f;
};
FW_REFLECT_TUPLE_STRUCT(MipBias, "volmar_render::camera::MipBias", value);

}  // namespace kelvo::render
