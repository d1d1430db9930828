#pragma once
// The shadow maps' comparison samplers, made once at render start-up, and
// the shadow level-of-detail origin, refreshed every extraction: the world
// position of the entity fw::find_shadow_lod_origin picks, or (0, 0, 0)
// when it picks none or the entity has no global transform.

#include <tuple>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/shadow_lod_origin.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/view/view_uniforms.hpp"

namespace kelvo::lit_renderer {

// Two samplers of one descriptor (clamped, linear, compare greater-equal
// for reversed depth); distinct objects.
struct ShadowComparisonSamplers {
  render::Sampler point_light_comparison_sampler;
  render::Sampler directional_light_comparison_sampler;
};

gpu_api::SamplerDescriptor shadow_comparison_sampler_descriptor();

void create_shadow_samplers(fw::Commands commands, fw::Res<render::RenderDevice> device);

void update_shadow_lod_origin_position(
    fw::ResMut<render::RenderShadowLodOrigin> origin,
    fw::Extract<fw::Query<fw::Entity, fw::With<fw::ShadowLodOrigin>>> marked,
    fw::Extract<fw::Query<std::tuple<fw::Entity, const fw::Camera&, fw::Has<fw::Camera3d>>>> cameras,
    fw::Extract<fw::Query<fw::Entity, fw::With<fw::PointLight>>> point_lights,
    fw::Extract<fw::Query<fw::Entity, fw::With<fw::SpotLight>>> spot_lights,
    fw::Extract<fw::Query<const fw::GlobalTransform&>> transforms, fw::Local<fw::ShadowLodOriginWarnings> warnings);

}  // namespace kelvo::lit_renderer
