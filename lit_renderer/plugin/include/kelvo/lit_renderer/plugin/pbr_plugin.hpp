#pragma once
// PbrPlugin: the top plugin of the lit renderer. Its build is the renderer's
// spine, in this order:
//   1  the volmar_pbr shader library: every module that exists, in the
//      library's registration order, stored in the embedded source and kept
//      loaded for the whole run;
//   2  reflection: the standard material as a reflectable asset, the
//      renderer's camera settings, the default opaque method and the
//      wireframe types;
//   3  DefaultOpaqueRendererMethod (Forward), unless present;
//   4  the sub-plugin group (add_lit_sub_plugins);
//   5-9 the forward-decal plugin, the light component sync plugins, the
//      medium, atmosphere and GPU clustering plugins, the glTF material
//      extension handler and deferred lighting: those whose owners exist;
//   10 the default standard material, base colour sRGB (1, 0, 0.5), under the
//      framework's default handle;
//   11 the built-in textures (blue-noise and area-light placeholders, the DFG
//      table), skipped one by one when the render world already has them;
//   12 with a render sub-app, the render world's set-up.
// Finish publishes the global clustering settings from the render device.
//
// What is not built yet is named in one start-up line (PbrReport).

#include "kelvo/lit_renderer/mesh/blue_noise.hpp"
#include "kelvo/lit_renderer/mesh/dfg_lut.hpp"
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/asset/handle.hpp"
#include "fw/gpu_types/descriptors.hpp"
#include "fw/scene/image.hpp"

namespace kelvo::lit_renderer {

// The library's modules in registration order (paths under "volmar_pbr/").
std::span<const std::string_view> pbr_library_modules();

// Render-world resources of the three built-in images (BlueNoiseTexture:
// mesh/blue_noise.hpp, where the reflections pass reads it).
struct AreaLightLuts {
  fw::Handle<fw::Image> handle;
};
// DfgLut: mesh/dfg_lut.hpp, where the mesh view groups read it.

fw::Image blue_noise_placeholder();
fw::Image area_light_luts_placeholder();
// The embedded table's bytes (KTX2) and its decoded image; a decoding
// failure stops the program with "Failed to decode embedded DFG LUT".
std::span<const std::uint8_t> dfg_lut_bytes() noexcept;
fw::SamplerDescriptor dfg_lut_sampler();
fw::Image dfg_lut_image();

// The sub-plugin group: fifteen members in order; those not built yet are
// skipped and returned by name. A member already in the application stops the
// program with "Error adding plugin {name}: : plugin was already added in
// application" (the framework's check).
struct LitSubPluginGroup {
  std::vector<std::string> added;
  std::vector<std::string> absent;
};
LitSubPluginGroup add_lit_sub_plugins(fw::App& app, bool gpu_mesh_building, std::uint8_t phase_debug_flags);

// What the build did, kept in the main world for the program's summary.
struct PbrReport {
  std::size_t library_modules = 0;
  std::vector<std::string> sub_plugins;
  std::vector<std::string> absent_sub_plugins;
  std::vector<std::string> absent_steps;  // steps 5-9 and render-world rows not built
  std::vector<std::string> images;        // the images created, by label
  bool render_world = false;
};

// What the render world's material side did, kept in both worlds through one
// shared record (the render world may run on its own thread).
struct MaterialRenderCounts {
  std::size_t instances = 0;        // material instances this frame
  std::size_t extracted_total = 0;  // standard materials extracted so far
  std::size_t prepared = 0;         // prepared materials of every type
  bool allocator = false;           // the standard material's allocator exists
  bool bindless = false;            // ... and binds slabs of materials
  bool preparation = false;         // the standard material is prepared
};
struct MaterialRenderSummary {
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<MaterialRenderCounts> counts = std::make_shared<MaterialRenderCounts>();
  MaterialRenderCounts read() const {
    std::lock_guard guard(*lock);
    return *counts;
  }
};

class PbrPlugin : public fw::Plugin {
public:
  bool deferred_lighting = true;
  bool gpu_mesh_preprocessing = true;
  // glTF files get standard materials (GltfStandardMaterialHandler); the
  // glTF loader's plugin must be built before.
  bool gltf_material_extension = true;
  std::uint8_t phase_debug_flags = 0;

  void build(fw::App& app) override;
  void finish(fw::App& app) override;
  std::string name() const override { return "volmar_pbr::PbrPlugin"; }
};

}  // namespace kelvo::lit_renderer
