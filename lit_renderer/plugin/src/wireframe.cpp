/*
 * Enters the wireframe types in the application: those attached to entities as components, the
 * rest as plain types, including the topology enum that two of them hold.
 */
#include "kelvo/lit_renderer/plugin/wireframe.hpp"

namespace kelvo::lit_renderer {

void register_wireframe_types(fw::App& app) {
  app.register_component<Wireframe>();
  app.register_component<NoWireframe>();
  app.register_component<WireframeColor>();
  app.register_component<WireframeLineWidth>();
  app.register_component<WireframeXray>();
  app.register_component<Mesh3dWireframe>();
  app.register_type<WireframeTopology>();
  app.register_type<WireframeConfig>();
  app.register_type<WireframeMaterial>();
}

}  // namespace kelvo::lit_renderer
