#pragma once
// Wireframe settings: marker and setting components, the global
// configuration and the wireframe material asset. Data only: they are
// reflected (PbrPlugin registers them) and copy with their values when an
// entity is cloned, but nothing reads them and nothing draws wireframes.

#include <tuple>

#include "fw/app/app.hpp"
#include "fw/asset/handle.hpp"
#include "fw/asset/reflect_asset.hpp"
#include "fw/reflect/reflect.hpp"
#include "kelvo/lit_renderer/material_types.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"

namespace kelvo::lit_renderer {

struct Wireframe {
  friend bool operator==(const Wireframe&, const Wireframe&) = default;
};
struct NoWireframe {
  friend bool operator==(const NoWireframe&, const NoWireframe&) = default;
};
struct WireframeColor {
  fw::Color color;
};
FW_REFLECT_STRUCT(WireframeColor, "volmar_pbr::wireframe::WireframeColor", color);
struct WireframeLineWidth {
  float width = 1.0f;
};
FW_REFLECT_STRUCT(WireframeLineWidth, "volmar_pbr::wireframe::WireframeLineWidth", width);
struct WireframeXray {
  bool value = false;
};
FW_REFLECT_TUPLE_STRUCT(WireframeXray, "volmar_pbr::wireframe::WireframeXray", value);
struct WireframeMaterial {
  fw::Color color;
  float line_width = 1.0f;
  WireframeTopology topology = WireframeTopology::Triangles;
  bool xray_mode = false;
};
FW_REFLECT_STRUCT(WireframeMaterial, "volmar_pbr::wireframe::WireframeMaterial", color, line_width, topology, xray_mode);
struct Mesh3dWireframe {
  fw::Handle<WireframeMaterial> handle;
};
FW_REFLECT_TUPLE_STRUCT(Mesh3dWireframe, "volmar_pbr::wireframe::Mesh3dWireframe", handle);
struct WireframeConfig {
  bool global = false;
  fw::Color default_color;
  float default_line_width = 1.0f;
  WireframeTopology default_topology = WireframeTopology::Triangles;
  bool xray_mode = false;
};
FW_REFLECT_STRUCT(WireframeConfig, "volmar_pbr::wireframe::WireframeConfig", global, default_color, default_line_width,
                  default_topology, xray_mode);

// The markers have no fields: reflected whole.
FW_REFLECT_OPAQUE(Wireframe, "volmar_pbr::wireframe::Wireframe");
FW_REFLECT_OPAQUE(NoWireframe, "volmar_pbr::wireframe::NoWireframe");

// Registers the nine types: the components with their component
// reflection, the configuration and the material as types.
void register_wireframe_types(fw::App& app);

}  // namespace kelvo::lit_renderer
