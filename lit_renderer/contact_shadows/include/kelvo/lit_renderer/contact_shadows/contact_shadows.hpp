#pragma once
// Contact shadows: short shadows where an object meets a surface, which a
// shadow map resolves too coarsely. A camera asks for them with
// ContactShadows and needs a depth prepass as well: the lit shaders march
// `length` world units from each lit fragment towards every light whose
// flags enable contact shadows, in `linear_steps` steps through the
// prepass depth, and darken the fragment where the ray passes behind a
// surface `thickness` deep. The view's pipelines carry "CONTACT_SHADOWS"
// while it has the component (and "DEPTH_PREPASS" for the march to run).
//
// Every frame each render-world view with ContactShadows gets one 12-byte
// record in ContactShadowsUniformBuffer (stride: the device's uniform offset
// alignment) and a ViewContactShadowsUniformOffset. A frame without such
// views writes nothing and inserts no offsets. linear_steps 0 still gets its
// record; the shader then marches nothing.
//
// Threads: prepare_contact_shadows is a render-world system, the one owner
// of the buffer.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/reflect/reflect.hpp"
#include "fw/reflect/type_registry.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/render_resource/uniform_buffer.hpp"
#include "kelvo/render/view/extracted_view.hpp"

namespace kelvo::lit_renderer {

struct ContactShadows {
  std::uint32_t linear_steps = 16;  // 0 switches the march off
  float thickness = 0.1f;           // linear depth a surface is taken to fill
  float length = 0.3f;              // world units marched towards the light
  friend bool operator==(const ContactShadows&, const ContactShadows&) = default;
};
FW_REFLECT_STRUCT(ContactShadows, "volmar_pbr::contact_shadows::ContactShadows", linear_steps, thickness, length);

// From a reflected struct: every present field that converts, the default
// for the others; none for a value that is not a struct.
std::optional<ContactShadows> contact_shadows_from_reflect(const fw::DynamicValue& v);
// Registers ContactShadows with its construction from reflected values.
// Registering twice is a no-op.
void register_contact_shadows(fw::TypeRegistry& registry);

// The shader's ContactShadowsSettings: the three fields, unchanged.
struct ContactShadowsSettings {
  std::uint32_t linear_steps = 0;
  float thickness = 0;
  float length = 0;
  static const gpu_core::layout::Type* gpu_layout();
  void write_gpu(gpu_core::layout::RecordWriter out) const;
  friend bool operator==(const ContactShadowsSettings&, const ContactShadowsSettings&) = default;
};
inline constexpr std::uint64_t CONTACT_SHADOWS_RECORD_SIZE = 12;

// Render-world component: the dynamic offset of the view's record.
struct ViewContactShadowsUniformOffset {
  std::uint32_t offset = 0;
};

// Render-world resource, made empty by the plugin.
struct ContactShadowsUniformBuffer {
  render::DynamicUniformBuffer<ContactShadowsSettings> buffer;
};

// The contact-shadow views of the last frame, for the run's summary line.
struct ContactShadowsCounts {
  std::shared_ptr<std::atomic<std::uint64_t>> views = std::make_shared<std::atomic<std::uint64_t>>(0);
};

using ContactShadowsViews = fw::Query<std::tuple<fw::Entity, const ContactShadows&>, fw::With<render::ExtractedView>>;

// Render, PrepareResources.
void prepare_contact_shadows(fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
                             fw::ResMut<ContactShadowsUniformBuffer> uniforms, ContactShadowsViews views,
                             fw::Commands commands, fw::Option<fw::Res<ContactShadowsCounts>> counts);

inline constexpr const char* PREPARE_CONTACT_SHADOWS_SYSTEM = "volmar_pbr::contact_shadows::prepare_contact_shadows";

// Reflection, the extraction of every camera's ContactShadows (visible or
// not) and, with a render sub-application, the buffer and
// prepare_contact_shadows in PrepareResources.
class ContactShadowsPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  std::string name() const override { return "volmar_pbr::contact_shadows::ContactShadowsPlugin"; }
};

}  // namespace kelvo::lit_renderer
