#pragma once
// Registers the reflected view and camera settings with a type registry.

#include "fw/reflect/type_registry.hpp"

namespace kelvo::render {

// Msaa, Tonemapping, DebandDither, ColorGrading (with its global part and
// section; these four also as components), CameraRenderGraph, TemporalJitter, MipBias,
// ResolvedCompositingSpace, ViewUniformOffset and NoIndirectDrawing.
void register_view_settings(fw::TypeRegistry& registry);

}  // namespace kelvo::render
