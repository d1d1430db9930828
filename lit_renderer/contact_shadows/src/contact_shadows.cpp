/*
 * Carries a camera's contact shadow settings from the main world to a uniform buffer the shaders
 * can read. The plugin registers the component and has it extracted; if a render sub-application
 * exists, it also adds the buffer, a shared view counter and the system that fills the buffer. On
 * each run that system writes one record per matching view and puts the record's offset on the
 * view's entity. The record's layout is built once and serves both the layout query and the
 * writing of fields.
 */
#include "kelvo/lit_renderer/contact_shadows/contact_shadows.hpp"

#include <memory>

#include "fw/core/fatal.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/gpu_core/layout/layout_set.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::lit_renderer {

namespace {

// Layout of the record and the byte offsets of its fields: 0, 4 and 8 for three 4-byte scalars.
// `set` is kept beside `record` because the type was made by it.
struct SettingsLayout {
  gpu_core::layout::LayoutSet set;
  const gpu_core::layout::Type* record = nullptr;
  std::uint32_t linear_steps = 0, thickness = 0, length = 0;

  SettingsLayout() {
    record = set.record("ContactShadowsSettings",
                        {{"linear_steps", set.u32()}, {"thickness", set.f32()}, {"length", set.f32()}});
    // Ties the layout to the published constant: a field added here without changing
    // CONTACT_SHADOWS_RECORD_SIZE stops the program on first use.
    if (gpu_core::layout::size_of(record) != CONTACT_SHADOWS_RECORD_SIZE) fw::fatal("The contact-shadow record changed size");
    linear_steps = gpu_core::layout::offset_of(record, "linear_steps");
    thickness = gpu_core::layout::offset_of(record, "thickness");
    length = gpu_core::layout::offset_of(record, "length");
  }
};

// Built on the first call; C++ makes that initialisation thread-safe, and later calls return the
// same object.
const SettingsLayout& settings_layout() {
  static const SettingsLayout layout;
  return layout;
}

}  // namespace

const gpu_core::layout::Type* ContactShadowsSettings::gpu_layout() { return settings_layout().record; }

// The members of `l` are byte offsets, the unqualified names the values to store there.
void ContactShadowsSettings::write_gpu(gpu_core::layout::RecordWriter out) const {
  const SettingsLayout& l = settings_layout();
  out.put_u32(l.linear_steps, linear_steps);
  out.put_f32(l.thickness, thickness);
  out.put_f32(l.length, length);
}

// Starts from the defaults and overwrites a field if it is present and converts. A `thickness` of
// the wrong type therefore leaves 0.1 and does not reject the struct.
std::optional<ContactShadows> contact_shadows_from_reflect(const fw::DynamicValue& v) {
  const auto* s = v.get_if<fw::DynamicStruct>();
  if (s == nullptr) return std::nullopt;
  ContactShadows out;
  if (const fw::DynamicValue* f = s->field("linear_steps"))
    if (auto steps = fw::from_reflect<std::uint32_t>(*f)) out.linear_steps = *steps;
  if (const fw::DynamicValue* f = s->field("thickness"))
    if (auto thickness = fw::from_reflect<float>(*f)) out.thickness = *thickness;
  if (const fw::DynamicValue* f = s->field("length"))
    if (auto length = fw::from_reflect<float>(*f)) out.length = *length;
  return out;
}

void register_contact_shadows(fw::TypeRegistry& registry) {
  if (registry.get<ContactShadows>() != nullptr) return;
  registry.register_type<ContactShadows>();
  // The result is type-erased, so whoever receives it must know it points to a ContactShadows;
  // null means the value was no struct.
  registry.insert_type_data<ContactShadows>(fw::ReflectFromReflect{[](const fw::DynamicValue& v) -> std::shared_ptr<void> {
    auto built = contact_shadows_from_reflect(v);
    if (!built) return nullptr;
    return std::make_shared<ContactShadows>(*built);
  }});
}

void prepare_contact_shadows(fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
                             fw::ResMut<ContactShadowsUniformBuffer> uniforms, ContactShadowsViews views,
                             fw::Commands commands, fw::Option<fw::Res<ContactShadowsCounts>> counts) {
  // Stored before the early return below, so a frame without views resets the counter to 0.
  const std::uint64_t n = views.count();
  if (counts) (*counts)->views->store(n);
  // Room for every record is reserved before any is written; no views (or
  // a refused staging write) means no writer and nothing changes.
  auto writer = uniforms.write().buffer.get_writer(n, *device, *queue);
  if (!writer) return;
  for (auto [entity, settings] : views) {
    const std::uint32_t offset =
        writer->write(ContactShadowsSettings{settings.linear_steps, settings.thickness, settings.length});
    commands.entity(entity).insert(ViewContactShadowsUniformOffset{offset});
  }
}

void ContactShadowsPlugin::build(fw::App& app) {
  // 1
  register_contact_shadows(app.type_registry());
  app.register_component<ContactShadows>();
  // 2
  app.add_plugins(fw::ExtractComponentPlugin<ContactShadows>{});
  // 3
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  // Without a render sub-application the component is still registered and reflected, but there is
  // no buffer and no system.
  if (!sub) return;
  if (!sub->world().contains_resource<ContactShadowsUniformBuffer>())
    sub->world().insert_resource(ContactShadowsUniformBuffer{});
  // The views counted, shared with the main world for the run's summary.
  const ContactShadowsCounts counts;
  if (!app.world().contains_resource<ContactShadowsCounts>()) app.insert_resource(counts);
  // Takes the main world's resource and not the local `counts`, as the main world may have held
  // one before. The copy shares the pointer, so both worlds use one atomic.
  if (!sub->world().contains_resource<ContactShadowsCounts>())
    sub->world().insert_resource(app.world().resource<ContactShadowsCounts>());
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system(PREPARE_CONTACT_SHADOWS_SYSTEM, &prepare_contact_shadows))
                       .in_set(render::RenderSystems::PrepareResources));
}

}  // namespace kelvo::lit_renderer
