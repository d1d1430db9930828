/*
 * Finds the texture each camera draws to in a frame and registers the systems that prepare views.
 * The shared state is a map from render target to output attachment: it is cleared before window
 * surfaces are configured, filled once window textures are acquired, and ready before view targets
 * are prepared. View targets of windows whose size or present mode changed are removed in the same
 * early step. Much of the ordering is expressed through labels built from system names.
 */
#include "kelvo/render/core/view_plugin.hpp"

#include "fw/scene/camera.hpp"
#include "kelvo/render/core/occlusion_culling.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/core/visibility_range.hpp"
#include "kelvo/render/core/window_render.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/render_visible_entities.hpp"
#include "kelvo/render/view/view_composition.hpp"
#include "kelvo/render/view/view_uniforms.hpp"

namespace kelvo::render {

// Drops the attachments of the previous frame. It is ordered before surface configuration and
// acquisition, so the map holds no old swap chain view while a surface is configured again.
void clear_view_attachments(fw::ResMut<ViewTargetAttachments> attachments) { attachments.write().attachments.clear(); }

namespace {

// Cameras name a window by its main-world entity, while the records sit on render-world entities,
// so this scans for the record whose MainEntity matches. The result is null when there is none. It
// points at the component itself, so use it at once and don't keep it.
const ExtractedWindow* window_record(fw::Query<std::tuple<const fw::MainEntity&, const ExtractedWindow&>>& windows,
                                     fw::Entity main_window) {
  for (auto [main, window] : windows)
    if (main.entity == main_window) return &window;
  return nullptr;
}

}  // namespace

void cleanup_view_targets_for_resize(
    fw::Commands commands, fw::Query<std::tuple<fw::Entity, const ExtractedCamera&>, fw::With<ViewTarget>> views,
    fw::Query<std::tuple<const fw::MainEntity&, const ExtractedWindow&>> windows) {
  for (auto [entity, camera] : views) {
    // Null for a camera without a target and for targets that are not windows; such cameras keep
    // their view target.
    const fw::Entity* target = camera.target ? camera.target->window_entity() : nullptr;
    if (!target) continue;
    const ExtractedWindow* window = window_record(windows, *target);
    // The flags come from this frame's window extraction. If a window went from 800x600 to
    // 1024x768, each camera drawing to it loses its ViewTarget here, while cameras on unchanged
    // windows keep theirs. The removal goes through commands, so the query is not altered while it
    // is being walked.
    if (window && (window->size_changed || window->present_mode_changed)) commands.entity(entity).remove<ViewTarget>();
  }
}

// Resolves each camera target to one texture view and format. A target that cannot be resolved
// gets no entry and raises no error, so users of the map must expect missing targets. Images and
// manual views are optional resources; without them, targets of that kind are left out.
void prepare_view_attachments(fw::Query<const ExtractedCamera&> cameras,
                              fw::Query<std::tuple<const fw::MainEntity&, const ExtractedWindow&>> windows,
                              fw::Option<fw::Res<RenderAssets<GpuImage>>> images,
                              fw::Option<fw::Res<ManualTextureViews>> manual_views,
                              fw::ResMut<ViewTargetAttachments> attachments) {
  using T = fw::NormalizedRenderTarget;
  for (const ExtractedCamera& camera : cameras) {
    // A skipping camera adds no entry, but another camera on the same target still can.
    if (!camera.target || camera.output_mode.kind == fw::CameraOutputMode::Kind::Skip) continue;
    auto& map = attachments.write().attachments;
    if (map.contains(*camera.target)) continue;  // the first camera of a target wins
    const T& target = *camera.target;
    if (const auto* w = std::get_if<T::Window>(&target.value)) {
      const ExtractedWindow* window = window_record(windows, w->window);
      // No view means that no texture is held for the window, for example because acquisition
      // failed or the window has no surface.
      if (!window || !window->swap_chain_view || !window->swap_chain_view_format) continue;
      map.emplace(target, OutputColorAttachment{*window->swap_chain_view, *window->swap_chain_view_format,
                                                window->swap_chain_first_use});
    } else if (const auto* i = std::get_if<T::Image>(&target.value)) {
      const GpuImage* image = images ? (**images).get(i->handle.id()) : nullptr;
      if (!image) continue;
      // A format set in the view descriptor takes precedence over the texture's own. A Rgba8Unorm
      // texture viewed as Rgba8UnormSrgb is thus recorded as Rgba8UnormSrgb, matching the view
      // that is drawn to.
      const gpu_core::TextureFormat format = image->texture_view_descriptor && image->texture_view_descriptor->format
                                                 ? *image->texture_view_descriptor->format
                                                 : image->texture_format;
      map.emplace(target, OutputColorAttachment{image->texture_view, format});
    } else if (const auto* v = std::get_if<T::TextureView>(&target.value)) {
      if (!manual_views) continue;
      // Manual views are looked up by the handle's value; an unknown handle leaves the target
      // without an attachment.
      auto it = (**manual_views).views.find(v->handle.value);
      if (it == (**manual_views).views.end()) continue;
      map.emplace(target, OutputColorAttachment{it->second.view, it->second.format});
    }
  }
}

void ViewPlugin::build(fw::App& app) {
  app.add_plugins(fw::ExtractComponentPlugin<Msaa>{}, fw::ExtractComponentPlugin<OcclusionCulling>{},
                  RenderVisibilityRangePlugin{});
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  // The default clear colour of view targets (another plugin may copy it
  // already; the extraction is unique).
  if (!app.is_plugin_added<fw::ExtractResourcePlugin<fw::ClearColor>>())
    app.add_plugins(fw::ExtractResourcePlugin<fw::ClearColor>{});
  // Only the set is placed here, after camera sorting; the system joins it below. Other systems
  // can order themselves against the set without knowing the system's name.
  sub->configure_sets(Render{}, fw::SetConfigs(ResolveCompositingSpaces{})
                                    .in_set(RenderSystems::CreateViews)
                                    .after(fw::Label::intern("system volmar_render::camera::sort_cameras")));
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::view::composition::resolve_compositing_spaces",
                                                          &resolve_compositing_spaces))
                                 .in_set(ResolveCompositingSpaces{}));
  // A label is the word "system", a space and the name passed to fw::system. These strings must
  // match the registered names exactly, so a system renamed at its registration has to be renamed
  // here as well.
  const fw::Label acquire = fw::Label::intern("system volmar_render::view::window::acquire_window_textures");
  const fw::Label configure = fw::Label::intern("system volmar_render::view::window::configure_window_surfaces");
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::view::clear_view_attachments",
                                                          &clear_view_attachments))
                                 .in_set(RenderSystems::PrepareViews)
                                 .before(configure)
                                 .before(acquire));
  // Runs before configuration for the same windows whose surfaces are about to change, so the old
  // view targets are asked to go first.
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::view::cleanup_view_targets_for_resize",
                                                          &cleanup_view_targets_for_resize))
                                 .in_set(RenderSystems::PrepareViews)
                                 .before(configure)
                                 .before(acquire));
  const fw::Label prepare_targets = fw::Label::intern("system volmar_render::view::prepare_view_targets");
  // Has to sit between the two: before acquisition the window records may lack this frame's view,
  // and prepare_view_targets comes after the map is filled.
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::view::prepare_view_attachments",
                                                          &prepare_view_attachments))
                                 .in_set(RenderSystems::PrepareViews)
                                 .after(acquire)
                                 .before(prepare_targets));
  // Waits for GPU images as well as window textures, since a camera may target either. The
  // ambiguity mark states that the missing order against camera sorting is intended.
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::view::prepare_view_targets",
                                                          &prepare_view_targets))
                                 .in_set(RenderSystems::PrepareViews)
                                 .after(acquire)
                                 .after(PrepareAssetSet<GpuImage>{})
                                 .ambiguous_with(fw::Label::intern("system volmar_render::camera::sort_cameras")));
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::view::visibility::update_render_visible_entities",
                                                          &update_render_visible_entities))
                                 .in_set(RenderSystems::PrepareAssets));
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::view::prepare_view_uniforms",
                                                          &prepare_view_uniforms))
                                 .in_set(RenderSystems::PrepareResources));
}

// Fills in the resources the view systems use, keeping any that are already there.
void ViewPlugin::finish(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  fw::World& render = sub->world();
  if (!render.contains_resource<ViewTargetAttachments>()) render.insert_resource(ViewTargetAttachments{});
  // The uniforms are built from the render world, and only if it holds a device; otherwise the
  // resource stays absent.
  if (!render.contains_resource<ViewUniforms>() && render.contains_resource<RenderDevice>())
    render.insert_resource(ViewUniforms::from_world(render));
}

}  // namespace kelvo::render
