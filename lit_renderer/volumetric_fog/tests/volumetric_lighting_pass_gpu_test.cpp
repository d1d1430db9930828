// The lighting pass drawn on this run's device over a grey wall: a uniform
// fog box in front of it (camera outside: only the cube's pixels change;
// camera inside: the whole screen) must equal the C++ march blended over
// the wall within 1/255, pixel for pixel; two volumes record two passes in
// one debug group; before the pipelines are compiled nothing is recorded.
// Pixels only on the Vulkan back end; the targets are written as PNGs.
//
// Group 0 is a test fixture: every entry of the mesh view layout bound to a
// zeroed buffer, a 1×1 texture or a sampler, except the view record. The
// zeroed light record has no directional lights and empty clusters, so the
// fog shows its ambient term and its coverage.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "kelvo/lit_renderer/lights/gpu_light_records.hpp"
#include "kelvo/lit_renderer/reference/volumetric_fog.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/lit_renderer/testing/lit_shader_libraries.hpp"
#include "kelvo/lit_renderer/testing/zero_bindings.hpp"
#include "kelvo/lit_renderer/volumetric_fog/volumetric_fog.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/mesh/mesh_shader_library.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::lit_renderer::volumetric_fog {
namespace {

namespace ref = reference;
using render_passes::testing::HalfTexel;
using render_passes::testing::PostProcessGpu;
using namespace gpu_core::texture_usage;

// 384 pixels keep the reference march cheap, as it runs on the CPU for each pixel and volume.
constexpr std::uint32_t W = 24, H = 16;
constexpr float NEAR = 0.1f;
constexpr float WALL_DISTANCE = 10.0f;
constexpr float GREY = 0.5f;
const fw::Mat4 PROJECTION = fw::Mat4::perspective_infinite_reverse_rh(0.8f, float(W) / float(H), NEAR);

// Copies column by column, as both matrix types are addressed by column here. Reading rows instead
// would transpose the matrix and move the translation into the bottom row.
ref::Mat4 to_ref(const fw::Mat4& m) {
  ref::Mat4 r;
  for (int c = 0; c < 4; ++c) r.c[c] = {m.col(c).x, m.col(c).y, m.col(c).z, m.col(c).w};
  return r;
}
ref::Vec3 to_ref(fw::Vec3 v) { return {v.x, v.y, v.z}; }

// The constructor lets a test write a volume as nested braces, {{0, 0, -5}, {2, 2, 2}}, and leave
// out the density, which then is uniform.
struct Volume {
  Volume(fw::Vec3 c, fw::Vec3 s, std::vector<std::uint8_t> d = {}, bool loaded = true)
      : centre(c), size(s), density(std::move(d)), density_loaded(loaded) {}
  fw::Vec3 centre;
  // Full edge lengths, since they scale a cube that runs from -0.5 to 0.5. A size of 2 centred at
  // z = -5 spans z from -6 to -4.
  fw::Vec3 size;
  // A cube of DENSITY_SIZE³ 8-bit density texels (x fastest), or none.
  std::vector<std::uint8_t> density;
  // false: the volume names its image but the image is not prepared yet.
  bool density_loaded = true;
};

constexpr std::uint32_t DENSITY_SIZE = 4;

// A volumetric, shadowed sun with one cascade and its shadow map (reversed
// depth, row-major texels).
struct Sun {
  // Points from the scene towards the sun, not along the light's travel.
  fw::Vec3 direction_to_light;
  fw::Vec3 color;
  float depth_bias = 0;
  // Takes a world position into the clip space of the single cascade. Both the shader and the
  // reference shadow lookup use it.
  fw::Mat4 clip_from_world;
  // Edge length of the square map; depths must hold size * size values, because the upload and the
  // lookup both index it that way.
  std::uint32_t size = 0;
  std::vector<float> depths;
};

// One camera at the origin looking along -z at a grey wall, with the given
// fog volumes, through the systems of a frame.
class FogScene {
public:
  // multisampled: a 4-sample view (its depth texture multisampled, the
  // resolved main texture drawn on).
  explicit FogScene(std::vector<Volume> volumes, std::optional<Sun> sun = std::nullopt, bool multisampled = false)
      : volumes_(std::move(volumes)), sun_(std::move(sun)) {
    // The libraries are loaded before any shader or pipeline that imports them is requested below.
    testing::load_lit_shader_libraries(gpu, {render::globals_shader_library(), render::mesh_shader_library(),
                                             pbr_shader_library(), volumetric_fog_shader_library()});
    world.insert_resource(render::RenderDevice{gpu.device});
    world.insert_resource(render::RenderQueue{gpu.queue});
    world.insert_resource(render::PendingCommandBuffers{});
    world.insert_resource(VolumetricLightingPipelines{});
    world.insert_resource(FogVolumeUniformBuffer{});
    VolumetricLightingPipeline pipeline;
    // Keys 0 to 3 cover the combinations of a multisampled or single-sample depth with and without
    // a density texture, so that whichever form a view needs has its layout.
    for (std::uint32_t key = 0; key < 4; ++key)
      pipeline.volumetric_view_bind_group_layouts[key] = volumetric_view_layout(VolumetricViewLayoutKey{key});
    pipeline.mesh_view_layouts = init_mesh_view_layout_params(gpu.device, nullptr);
    pipeline.shader = gpu.shader(VOLUMETRIC_FOG_SHADER_PATH);
    world.insert_resource(pipeline);

    // The hulls, placed and prepared.
    const FogHullMeshes hulls{fw::Handle<fw::Mesh>::weak(fw::AssetId<fw::Mesh>::from_index(1, 1)),
                              fw::Handle<fw::Mesh>::weak(fw::AssetId<fw::Mesh>::from_index(2, 1))};
    // The allocator places the hulls' vertices on the device and the prepared meshes carry their
    // vertex layout; both are filled from one list and one MeshLayouts, and move into the world
    // once complete.
    render::MeshAllocator allocator(true, 0);
    render::MeshLayouts layouts;
    const std::vector<std::pair<render::MeshId, fw::Mesh>> meshes = {{hulls.plane.id(), fog_plane_mesh()},
                                                                      {hulls.cube.id(), fog_cube_mesh()}};
    allocator.allocate_meshes(meshes, render::MeshAllocatorSettings{}, gpu.device, gpu.queue, layouts);
    render::RenderAssets<render::RenderMesh> prepared;
    for (const auto& [id, mesh] : meshes) prepared.assets.emplace(id, render::RenderMesh::prepare(mesh, *layouts.interned));
    world.insert_resource(std::move(allocator));
    world.insert_resource(std::move(prepared));
    world.insert_resource(hulls);

    // The view: its key, target, depth and settings.
    render::ExtractedView view;
    // This value is the lookup key into the cache of mesh keys just below. If the two differed,
    // prepare_pipelines would find no mesh key and the view would get no pipelines.
    view.retained_view_entity = render::RetainedViewEntity{fw::Entity::from_raw(10, 0), std::nullopt, 0};
    view.clip_from_view = PROJECTION;
    // The same format appears here, in the mesh key and in the textures. They have to agree,
    // because a pipeline can be used only in a pass whose colour format matches its own.
    view.main_texture_format = fw::TextureFormat::Rgba16Float;
    MeshViewKeyCache keys;
    keys.keys[view.retained_view_entity] =
        MeshPipelineKey{0}
            .with_field(MeshPipelineKey::COLOR_TARGET_FORMAT_SHIFT, MeshPipelineKey::COLOR_TARGET_FORMAT_MASK,
                        *mesh_target_format_code(fw::TextureFormat::Rgba16Float))
            .with_field(MeshPipelineKey::MSAA_SHIFT, MeshPipelineKey::MSAA_MASK, multisampled ? 2u : 0u);
    world.insert_resource(std::move(keys));
    const gpu_core::Color clear{GREY, GREY, GREY, 1};
    // COPY_DST lets the grey wall be uploaded and COPY_SRC lets the result be read back, besides
    // the usages for drawing and sampling.
    auto colour = [&](const char* label) {
      return render::ColorAttachment(
          textures.get(gpu.device, PostProcessGpu::descriptor(label, {W, H, 1}, gpu_core::TextureFormat::Rgba16Float,
                                                              RENDER_ATTACHMENT | TEXTURE_BINDING | COPY_SRC | COPY_DST)),
          {}, {}, clear);
    };
    render::ViewTarget target(colour("a"), colour("b"));
    // Texture a is filled with the wall and later read back by drawn(). A row takes 8 bytes per
    // pixel, four half floats, so 192 bytes. The target stays single-sample even for a
    // multisampled view.
    gpu.write(target.main_texture_a().texture().texture,
              render_passes::testing::to_half_bytes(std::vector<HalfTexel>(W * H, HalfTexel{GREY, GREY, GREY, 1})), W * 8,
              {W, H, 1});
    // The view's depth has to be sampled by the fog, hence TEXTURE_BINDING next to the attachment
    // usage.
    gpu_api::TextureDescriptor depth_descriptor = PostProcessGpu::descriptor(
        "depth", {W, H, 1}, gpu_core::TextureFormat::Depth32Float,
        RENDER_ATTACHMENT | TEXTURE_BINDING | (multisampled ? 0u : COPY_DST));
    if (multisampled) depth_descriptor.sample_count = 4;
    render::CachedTexture depth = textures.get(gpu.device, depth_descriptor);
    if (multisampled) {
      // Multisampled depth takes no copies: the wall is a depth clear.
      auto encoder = gpu.device.device.create_command_encoder("wall depth");
      gpu_api::RenderPassDescriptor clear;
      clear.label = "wall depth";
      gpu_api::RenderPassDepthStencilAttachment d;
      d.view = &depth.default_view.object;
      // The clear value is the wall's reversed depth, 0.1 / 10 = 0.01. The result must be stored,
      // or the fog pass would read undefined depth.
      d.depth_ops = gpu_api::Operations<float>{gpu_api::LoadOpKind::Clear, NEAR / WALL_DISTANCE, gpu_core::StoreOp::Store};
      clear.depth_stencil_attachment = d;
      { auto pass = encoder.begin_render_pass(clear); }
      // The pass draws nothing, as beginning it already performs the clear. Its braces end it
      // before the encoder is submitted, which an open pass would not allow.
      gpu.submit(std::move(encoder));
    } else {
      // A flat wall at view distance 10 has one depth for all pixels, because the depth depends on
      // the distance along the view axis and not along the ray.
      std::vector<float> wall(W * H, NEAR / WALL_DISTANCE);
      gpu.write(depth.texture, std::as_bytes(std::span(wall)), W * 4, {W, H, 1});
    }
    // The settings are completed before the spawn below, which stores them in the camera's entity.
    // expected() reads the same member, so the drawing and the reference march take identical
    // values.
    settings.ambient_color = fw::Color::linear_rgb(1.0f, 0.8f, 0.6f);
    settings.ambient_intensity = 0.9f;
    settings.step_count = 16;
    camera = world
                 .spawn(std::move(view), std::move(target), render::ViewDepthStencilTexture::create(depth, 0.0f, std::nullopt),
                        settings, multisampled ? render::Msaa::Sample4 : render::Msaa::Off)
                 .id();
    // Kept for choosing the layout of group 0 further down, which must be the multisampled form
    // when the depth texture is.
    view_bits_ = multisampled ? MeshViewLayoutKey::MULTISAMPLED : 0u;
    render::RenderAssets<render::GpuImage> images;
    for (std::size_t i = 0; i < volumes_.size(); ++i) {
      const Volume& v = volumes_[i];
      // The density factor, absorption and scattering are repeated in expected(). A change in one
      // place has to be made in the other, or the two images drift apart.
      fw::FogVolume f;
      f.density_factor = 0.15f;
      f.absorption = 0.5f;
      f.scattering = 0.5f;
      // The volume names an image even if that image will not be loaded, which is the situation
      // the unprepared case needs. Ids start at 100, so volume 2 names image 102.
      if (!v.density.empty()) {
        const fw::AssetId<fw::Image> id = fw::AssetId<fw::Image>::from_index(100 + std::uint32_t(i), 1);
        f.density_texture = fw::Handle<fw::Image>::weak(id);
      }
      if (!v.density.empty() && v.density_loaded) {
        const fw::AssetId<fw::Image> id = fw::AssetId<fw::Image>::from_index(100 + std::uint32_t(i), 1);
        gpu_api::TextureDescriptor d = PostProcessGpu::descriptor(
            "density", {DENSITY_SIZE, DENSITY_SIZE, DENSITY_SIZE}, gpu_core::TextureFormat::R8Unorm,
            TEXTURE_BINDING | COPY_DST, gpu_core::TextureDimension::D3);
        render::Texture texture = gpu.device.create_texture(d);
        gpu_api::TexelCopyTextureInfo dst;
        dst.texture = &texture.object;
        // One byte per texel, so a row is DENSITY_SIZE bytes and a slice DENSITY_SIZE rows,
        // tightly packed. This matches the x-fastest order in which the reference march indexes
        // the vector.
        gpu.queue.queue.write_texture(dst, std::as_bytes(std::span(v.density)),
                                      gpu_core::TexelCopyBufferLayout{0, DENSITY_SIZE, DENSITY_SIZE},
                                      {DENSITY_SIZE, DENSITY_SIZE, DENSITY_SIZE});
        gpu_api::TextureViewDescriptor view_3d;
        view_3d.dimension = gpu_core::TextureViewDimension::D3;
        render::TextureView view = render::create_view(texture, view_3d);
        // Nearest, so that the C++ march can look the same texel up.
        render::Sampler sampler = gpu.device.create_sampler(fw::SamplerDescriptor{});
        images.assets.emplace(id, render::GpuImage{std::move(texture), std::move(view), gpu_core::TextureFormat::R8Unorm,
                                                   std::move(sampler), d, std::nullopt, true});
      }
      world.spawn(f, fw::GlobalTransform(fw::Affine3A::from_scale_rotation_translation(v.size, fw::Quat::IDENTITY, v.centre)));
    }
    // Inserted even when no volume has a texture, so the resource exists and a lookup by id simply
    // finds nothing.
    world.insert_resource(std::move(images));
    gpu.flush();

    // Prepare: records and pipelines.
    fw::run_system_once(world, fw::sys<&prepare_uniforms>);
    // The cache moves into the world here, because the systems look for it there. From now on it
    // has to be reached through cache(); gpu.cache is in a moved-from state.
    world.insert_resource(std::move(gpu.cache));
    fw::run_system_once(world, fw::sys<&prepare_pipelines>);

    render::ViewUniform v;
    // The camera sits at the origin without rotation, so view and world space coincide. The view
    // matrices are therefore identities, and the clip transforms from world and from view are the
    // same.
    v.clip_from_view = PROJECTION;
    v.view_from_clip = PROJECTION.inverse();
    v.world_from_view = v.view_from_world = fw::Mat4::IDENTITY;
    v.clip_from_world = v.unjittered_clip_from_world = PROJECTION;
    v.world_from_clip = v.view_from_clip;
    v.exposure = 1.0f;
    v.viewport = v.main_pass_viewport = fw::Vec4{0.0f, 0.0f, float(W), float(H)};
    view_buffer.value = v;
    view_buffer.write_buffer(gpu.device, gpu.queue);
    // Built once the pipeline cache is in the world, since it takes the cache along with the
    // device. This order is why the member is optional.
    zeros.emplace(gpu.device, cache());
    if (sun_) {
      ViewLightsUniform lights;
      GpuDirectionalLight& l = lights.directional_lights[0];
      // Both flags are set so that the light counts for the fog and the fog looks it up in the
      // shadow map.
      l.flags = directional_light_flags::SHADOWS_ENABLED | directional_light_flags::VOLUMETRIC;
      l.direction_to_light = sun_->direction_to_light;
      l.color = fw::Vec4{sun_->color, 1.0f};
      l.shadow_depth_bias = sun_->depth_bias;
      l.num_cascades = 1;
      l.cascades[0].clip_from_world = sun_->clip_from_world;
      // The bound lies far beyond the wall at distance 10, so each step of the march falls into
      // the first cascade.
      l.cascades[0].far_bound = 1000.0f;
      lights.n_directional_lights = 1;
      const auto bytes = view_lights_bytes(lights);
      lights_buffer = gpu.device.create_buffer_with_data("lights", bytes, gpu_core::buffer_usage::UNIFORM);
      shadow_map = gpu.texture("shadow map", {sun_->size, sun_->size, 1}, gpu_core::TextureFormat::Depth32Float,
                               TEXTURE_BINDING | COPY_DST);
      // Four bytes per texel, row by row without padding, as depths is stored.
      gpu.write(*shadow_map, std::as_bytes(std::span(sun_->depths)), sun_->size * 4, {sun_->size, sun_->size, 1});
      // The map has a single layer, but the view is made as an array because the binding it
      // replaces holds an array of cascades.
      gpu_api::TextureViewDescriptor array;
      array.dimension = gpu_core::TextureViewDimension::D2Array;
      shadow_view = render::create_view(*shadow_map, array);
      // The fixture's zeroed light record and shadow array are replaced by the sun's. Plain
      // pointers are stored, so the buffer and the view live in members of the scene. The
      // replacement has to happen before group() builds the bind group.
      zeros->buffers[1] = &*lights_buffer;
      zeros->textures[5] = &*shadow_view;
      gpu.flush();
    }
    // This descriptor is wanted just for its first layout, the one for the mesh view group. The
    // view bits must equal those of the pipelines that will draw, or the group would not fit them.
    // The density flag is false here.
    const render::RenderPipelineDescriptor d = world.resource<VolumetricLightingPipeline>().specialize(
        {world.resource<render::RenderAssets<render::RenderMesh>>().get(hulls.plane.id())->layout,
         fw::TextureFormat::Rgba16Float, view_bits_, false});
    // The view record is the one binding of the plain scene that is not zeroed: the fog needs the
    // projection and the viewport in it.
    zeros->buffers[0] = &*view_buffer.buffer();
    std::vector<std::uint32_t> offsets;
    render::BindGroup main = zeros->group(d.layout[0], offsets);
    // The dynamic offsets travel with the group they belong to, and the remaining two groups are
    // empty.
    world.insert(camera, MeshViewBindGroup{std::move(main), zeros->empty(), zeros->empty(), std::move(offsets)});

    // The fog blends over the finished main pass and reads its depth, so it is ordered after that
    // set.
    core.add_systems(fw::SystemConfigs(fw::system("fog", &run_lighting_pass)).after(render_passes::Core3dPassSet::MainPass));
  }

  render::PipelineCache& cache() { return world.resource_mut<render::PipelineCache>().bypass_change_detection(); }

  // Clears the call log first, so the log lines a test inspects come from this draw alone. Nothing
  // resets the target: once the pipelines are compiled, two draws would blend the fog twice, while
  // expected() blends it once.
  void draw() {
    gpu.core().clear_call_log();
    world.insert_resource(render::CurrentView{camera});
    core.run(world);
    // The systems only record. Their command buffers are collected, submitted together and
    // flushed, after which the target can be read back.
    auto buffers =
        render::finish_queued_command_buffers(world.resource_mut<render::PendingCommandBuffers>().bypass_change_detection());
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
    gpu.flush();
  }

  // Waits for both pipelines of the view, the textured one too when no volume has a texture. It
  // returns false if the view has none or if one fails, and then reports the compile error.
  // Without this call draw() may find the pipelines still queued.
  bool compile() {
    const ViewVolumetricFogPipelines* p = world.get<ViewVolumetricFogPipelines>(camera);
    if (!p) return false;
    for (render::CachedRenderPipelineId id : {p->textureless, p->textured}) {
      cache().block_on_render_pipeline(id);
      const render::CachedPipeline* state = cache().pipeline(id.id);
      if (!cache().get_render_pipeline(id)) {
        ADD_FAILURE() << (state && std::holds_alternative<render::pipeline_state::Err>(state->state)
                              ? std::get<render::pipeline_state::Err>(state->state).display()
                              : std::string("not ready"));
        return false;
      }
    }
    return true;
  }

  // The wall seen through every volume, as the C++ march and the blend give it.
  std::vector<HalfTexel> expected(bool with_density = true) const {
    // Starts from the bare wall and blends the volumes in the order of the vector. That order
    // could matter where volumes overlap on screen; the two boxes of the test below do not
    // overlap, since they lie on opposite sides of x = 0.
    std::vector<HalfTexel> out(W * H, HalfTexel{GREY, GREY, GREY, 1});
    for (const Volume& v : volumes_) {
      const fw::Affine3A world_from_local = fw::Affine3A::from_scale_rotation_translation(v.size, fw::Quat::IDENTITY, v.centre);
      // The geometry and the record are built with the plugin's own functions, so what stays
      // independent here is the march and the blend. The identity is the camera's transform.
      const VolumeInView geometry = volume_in_view(world_from_local.inverse(), fw::Affine3A::IDENTITY, PROJECTION);
      fw::FogVolume f;
      f.density_factor = 0.15f;
      f.absorption = 0.5f;
      f.scattering = 0.5f;
      const VolumetricFog r = volumetric_fog_record(settings, f, geometry);
      ref::FogVolumeRecord rec;
      rec.uvw_from_world = to_ref(r.uvw_from_world);
      for (int k = 0; k < 6; ++k) rec.far_planes[k] = {r.far_planes[k].x, r.far_planes[k].y, r.far_planes[k].z, r.far_planes[k].w};
      // The reference works on its own types, so the record is carried over field by field. Jitter
      // and the density offset have no counterpart here and keep their defaults in the scene.
      rec.fog_color = to_ref(r.fog_color);
      rec.light_tint = to_ref(r.light_tint);
      rec.ambient_color = to_ref(r.ambient_color);
      rec.ambient_intensity = r.ambient_intensity;
      rec.step_count = r.step_count;
      rec.bounding_radius = r.bounding_radius;
      rec.absorption = r.absorption;
      rec.scattering = r.scattering;
      rec.density_factor = r.density_factor;
      rec.scattering_asymmetry = r.scattering_asymmetry;
      rec.light_intensity = r.light_intensity;
      for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
          ref::FogMarchInputs in;
          // Without a lookup function the march uses the uniform density. An image that was named
          // but not loaded therefore gives the same result as no image.
          if (with_density && !v.density.empty() && v.density_loaded) {
            in.density_texture = [&v](ref::Vec3 uvw) {
              auto texel = [](float t) {
                return std::min(DENSITY_SIZE - 1, static_cast<std::uint32_t>(std::floor(std::max(t, 0.0f) * DENSITY_SIZE)));
              };
              // x runs fastest, then y, then z. For uvw (0.3, 0.6, 0.9) the texels are 1, 2 and 3,
              // so the index is (3 * 4 + 2) * 4 + 1 = 57. Dividing by 255 repeats the conversion
              // of an 8-bit normalised texture, and the clamp keeps uvw = 1 on texel 3.
              return float(v.density[(texel(uvw.z) * DENSITY_SIZE + texel(uvw.y)) * DENSITY_SIZE + texel(uvw.x)]) / 255.0f;
            };
          }
          if (sun_) {
            in.directional_lights = {{true, to_ref(sun_->direction_to_light), to_ref(sun_->color), sun_->depth_bias}};
            // The cascade's nearest texel against the step's light depth
            // (the comparison sampler is nearest, GreaterEqual: lit when
            // the step is at or nearer the light than the map).
            in.directional_shadow = [this](std::uint32_t, ref::Vec3 p, float) {
              const fw::Vec4 clip = sun_->clip_from_world * fw::Vec4{p.x, p.y, p.z, 1.0f};
              if (clip.w <= 0.0f) return 0.0f;
              const fw::Vec3 ndc{clip.x / clip.w, clip.y / clip.w, clip.z / clip.w};
              // Points outside the cascade count as unlit. The check also keeps u and v within 0
              // to 1 for the lookup below.
              if (ndc.x < -1 || ndc.y < -1 || ndc.z < 0 || ndc.x > 1 || ndc.y > 1 || ndc.z > 1) return 0.0f;
              // Texture rows run downwards while ndc y points up, hence the negative factor: ndc y
              // = 0.5 becomes v = 0.25.
              const float u = ndc.x * 0.5f + 0.5f, v = ndc.y * -0.5f + 0.5f;
              const auto texel = [this](float t) {
                // The clamp catches t = 1, which would otherwise give the texel one past the end.
                return std::min(sun_->size - 1, static_cast<std::uint32_t>(std::floor(t * float(sun_->size))));
              };
              // Depth is reversed, so the larger value is nearer the light. An empty texel holds 0
              // and leaves all steps lit; an occluder at 0.9 shadows a step at 0.5.
              return ndc.z >= sun_->depths[texel(v) * sun_->size + texel(u)] ? 1.0f : 0.0f;
            };
          }
          in.view_from_clip = to_ref(PROJECTION.inverse());
          in.world_from_view = to_ref(fw::Mat4::IDENTITY);
          // The pixel's centre in normalised device coordinates, with y flipped because row 0 is
          // at the top. Pixel (0, 0) gives (-0.958, 0.9375).
          in.ndc = {(float(x) + 0.5f) / float(W) * 2.0f - 1.0f, 1.0f - (float(y) + 0.5f) / float(H) * 2.0f};
          // The march has to end at the wall, so it receives the same depth the scene put into its
          // depth texture.
          in.depth = NEAR / WALL_DISTANCE;
          const ref::Vec4 o = ref::fog_blend_output(ref::march_volumetric_fog(rec, in));
          HalfTexel& t = out[y * W + x];
          // Ordinary alpha blending with a colour that is not premultiplied: source times alpha
          // plus the target times one minus alpha. An alpha of 0 leaves the wall as it was. The
          // target's own alpha is not modelled and not compared.
          t.r = o.x * o.w + t.r * (1.0f - o.w);
          t.g = o.y * o.w + t.g * (1.0f - o.w);
          t.b = o.z * o.w + t.b * (1.0f - o.w);
        }
    }
    return out;
  }

  // Reads back texture a, the one the constructor filled with the wall. Meaningful pixels need a
  // back end that draws, so the tests ask PostProcessGpu::drawing() first.
  std::vector<HalfTexel> drawn() {
    return render_passes::testing::from_half_bytes(
        gpu.read(world.get<render::ViewTarget>(camera)->main_texture_a().texture().texture));
  }

  // Declared first and so destroyed last, after the textures, the world and the bindings that were
  // created from its device.
  PostProcessGpu gpu;
  render::TextureCache textures;
  fw::World world;
  fw::Entity camera = fw::Entity::PLACEHOLDER;
  fw::VolumetricFog settings;
  render::UniformBuffer<render::ViewUniform> view_buffer;
  std::optional<testing::ZeroBindings> zeros;
  // These three are filled when the scene has a sun. They must stay at their addresses while the
  // zero bindings point at them, so a scene is not to be moved after construction.
  std::optional<render::Buffer> lights_buffer;
  std::optional<render::Texture> shadow_map;
  std::optional<render::TextureView> shadow_view;
  fw::Schedule core = render_passes::build_core_3d_schedule();

private:
  std::vector<Volume> volumes_;
  std::optional<Sun> sun_;
  std::uint32_t view_bits_ = 0;
};

// Compares within 1/255 and writes the PNG; returns the number of pixels
// that differ from the grey wall.
std::size_t expect_like_the_march(FogScene& scene, const std::string& png) {
  const std::vector<HalfTexel> got = scene.drawn();
  const std::vector<HalfTexel> want = scene.expected();
  EXPECT_EQ(got.size(), want.size());
  std::size_t fogged = 0;
  // The loop stops at the shorter of the two images, so a size mismatch fails the check above
  // without reading past an end.
  for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
    SCOPED_TRACE("pixel " + std::to_string(i % W) + ", " + std::to_string(i / W));
    EXPECT_NEAR(got[i].r, want[i].r, 1.0f / 255.0f);
    EXPECT_NEAR(got[i].g, want[i].g, 1.0f / 255.0f);
    EXPECT_NEAR(got[i].b, want[i].b, 1.0f / 255.0f);
    // Counts a pixel as fogged when red or blue leaves the wall's grey by more than 0.001. That is
    // finer than the 1/255 used for the comparison, so faint fog still counts, while half-float
    // rounding does not.
    if (std::abs(got[i].r - GREY) > 1e-3f || std::abs(got[i].b - GREY) > 1e-3f) ++fogged;
  }
  render_passes::testing::write_half_texels_png(got, W, H, std::filesystem::path(KELVO_TEST_PNG_DIR) / png);
  return fogged;
}

TEST(VolumetricLightingPassGpu, a_fog_box_seen_from_outside_changes_only_its_faces_pixels_as_the_march_says) {
  // The box's front face is 4 away. The view is about 1.69 units high and 2.54 wide to each side
  // there, so a face reaching 1 unit covers only the middle of the screen.
  FogScene scene({{{0, 0, -5}, {2, 2, 2}}});
  const ViewVolumetricFog* fog = scene.world.get<ViewVolumetricFog>(scene.camera);
  ASSERT_NE(fog, nullptr);
  ASSERT_EQ(fog->volumes.size(), 1u);
  EXPECT_TRUE(fog->volumes[0].exterior);
  // Queued, not compiled yet: nothing is recorded, not even the group.
  scene.draw();
  EXPECT_TRUE(scene.gpu.log_lines({"exec push_debug_group"}).empty());
  EXPECT_TRUE(scene.gpu.log_lines({"exec begin_render_pass 'volumetric lighting pass'"}).empty());
  ASSERT_TRUE(scene.compile());
  // The earlier draw recorded nothing, so this one blends the fog onto an untouched wall, as
  // expected() assumes.
  scene.draw();
  EXPECT_EQ(scene.gpu.log_lines({"exec begin_render_pass 'volumetric lighting pass'"}).size(), 1u);
  if (PostProcessGpu::drawing()) {
    const std::size_t fogged = expect_like_the_march(scene, "fog_box_outside.png");
    EXPECT_GT(fogged, 0u);
    // The upper bound is what proves the hull's shape: a full-screen hull would still march
    // correctly but touch pixels outside the box.
    EXPECT_LT(fogged, std::size_t(W) * H);
  }
  PostProcessGpu::expect_no_validation_errors();
}

TEST(VolumetricLightingPassGpu, a_camera_inside_the_volume_covers_the_whole_screen) {
  // The volume spans z from -8 to 4 and 6 units to each side, so the camera at the origin is
  // inside. The fog ends at the far face, 2 units before the wall.
  FogScene scene({{{0, 0, -2}, {12, 12, 12}}});
  const ViewVolumetricFog* fog = scene.world.get<ViewVolumetricFog>(scene.camera);
  ASSERT_NE(fog, nullptr);
  ASSERT_EQ(fog->volumes.size(), 1u);
  EXPECT_FALSE(fog->volumes[0].exterior);
  ASSERT_TRUE(scene.compile());
  scene.draw();
  if (PostProcessGpu::drawing()) {
    // The march must leave its mark on all 384 pixels, including the corners, where a badly placed
    // full-screen plane would leave gaps.
    EXPECT_EQ(expect_like_the_march(scene, "fog_box_inside.png"), std::size_t(W) * H);
  }
  PostProcessGpu::expect_no_validation_errors();
}

TEST(VolumetricLightingPassGpu, two_volumes_record_two_passes_inside_one_debug_group) {
  // The boxes span x from -2.5 to -0.5 and from 0.5 to 2.5 at the same distance, so neither covers
  // the other and the order of the two passes cannot change the picture.
  FogScene scene({{{-1.5f, 0, -6}, {2, 2, 2}}, {{1.5f, 0, -6}, {2, 2, 2}}});
  ASSERT_TRUE(scene.compile());
  scene.draw();
  EXPECT_EQ(scene.gpu.log_lines({"exec begin_render_pass 'volumetric lighting pass'"}).size(), 2u);
  const std::vector<std::string> groups = scene.gpu.log_lines({"exec push_debug_group"});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_NE(groups[0].find("volumetric_lighting"), std::string::npos);
  EXPECT_EQ(scene.gpu.log_lines({"exec pop_debug_group"}).size(), 1u);
  if (PostProcessGpu::drawing()) expect_like_the_march(scene, "two_fog_boxes.png");
  PostProcessGpu::expect_no_validation_errors();
}

TEST(VolumetricLightingPassGpu, a_textured_volume_equals_the_march_over_the_same_density_image) {
  std::vector<std::uint8_t> density(DENSITY_SIZE * DENSITY_SIZE * DENSITY_SIZE);
  // The values cycle through 0, 127 and 254 along each axis: texel (1, 1, 0) gets 254 and (1, 1,
  // 1) gets 0. Neighbouring texels thus always differ, and a wrong texel shows up as a clearly
  // different density.
  for (std::uint32_t z = 0; z < DENSITY_SIZE; ++z)
    for (std::uint32_t y = 0; y < DENSITY_SIZE; ++y)
      for (std::uint32_t x = 0; x < DENSITY_SIZE; ++x)
        density[(z * DENSITY_SIZE + y) * DENSITY_SIZE + x] = static_cast<std::uint8_t>(((x + y + z) % 3) * 127);
  FogScene scene({{{0, 0, -5}, {2, 2, 2}, density}});
  const ViewVolumetricFog* fog = scene.world.get<ViewVolumetricFog>(scene.camera);
  ASSERT_NE(fog, nullptr);
  ASSERT_TRUE(fog->volumes[0].density_image.has_value());
  ASSERT_TRUE(scene.compile());
  scene.draw();
  if (PostProcessGpu::drawing()) {
    // The images are compared here and not by expect_like_the_march(), because that helper fails
    // on a single differing pixel.
    const std::vector<HalfTexel> got = scene.drawn();
    const std::vector<HalfTexel> want = scene.expected();
    // The same march with the texture ignored, as a baseline for finding the pixels that the
    // texture visibly changes.
    const std::vector<HalfTexel> uniform = scene.expected(false);
    ASSERT_EQ(got.size(), want.size());
    // Steps that land on a texel boundary may pick the other texel: almost
    // every pixel, not all, must match. Where the texture makes a visible
    // difference, the drawing must show it.
    std::size_t near = 0, varied = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (std::abs(got[i].r - want[i].r) <= 1.0f / 255.0f && std::abs(got[i].b - want[i].b) <= 1.0f / 255.0f) ++near;
      if (std::abs(want[i].r - uniform[i].r) > 2.0f / 255.0f) ++varied;
    }
    // 98 percent of 384 pixels is 376.32, so at least 377 must match and up to 7 may differ.
    EXPECT_GE(double(near), 0.98 * double(got.size())) << near << " of " << got.size();
    // Guards the comparison itself: if the texture changed nothing in the reference, a drawing
    // that ignored it would pass too.
    EXPECT_GT(varied, 0u);
    render_passes::testing::write_half_texels_png(got, W, H, std::filesystem::path(KELVO_TEST_PNG_DIR) / "fog_textured.png");
  }
  PostProcessGpu::expect_no_validation_errors();
}

TEST(VolumetricLightingPassGpu, a_volume_whose_density_image_is_not_prepared_is_drawn_uniform) {
  // The last argument keeps the image from being created, though the volume still names it. The
  // bytes are all zero, so using them by mistake would make the fog vanish.
  FogScene scene({{{0, 0, -5}, {2, 2, 2}, std::vector<std::uint8_t>(DENSITY_SIZE * DENSITY_SIZE * DENSITY_SIZE, 0), false}});
  const ViewVolumetricFog* fog = scene.world.get<ViewVolumetricFog>(scene.camera);
  ASSERT_NE(fog, nullptr);
  // The id travels with the entry; the pass finds no image for it.
  ASSERT_TRUE(fog->volumes[0].density_image.has_value());
  ASSERT_TRUE(scene.compile());
  scene.draw();
  EXPECT_EQ(scene.gpu.log_lines({"exec begin_render_pass 'volumetric lighting pass'"}).size(), 1u);
  if (PostProcessGpu::drawing()) {
    // An all-zero texture would leave no fog: the uniform density shows.
    EXPECT_GT(expect_like_the_march(scene, "fog_density_not_prepared.png"), 0u);
  }
  PostProcessGpu::expect_no_validation_errors();
}

TEST(VolumetricLightingPassGpu, a_multisampled_view_reads_its_depth_through_the_multisampled_layout) {
  // The third argument makes the depth a 4-sample texture, which the shader has to declare and
  // read differently from a single-sample one.
  FogScene scene({{{0, 0, -5}, {2, 2, 2}}}, std::nullopt, true);
  const ViewVolumetricFogPipelines* p = scene.world.get<ViewVolumetricFogPipelines>(scene.camera);
  ASSERT_NE(p, nullptr);
  // The volume has no density image, so the textureless pipeline is the one that draws.
  const render::CachedRenderPipelineId id = p->textureless;
  ASSERT_TRUE(scene.compile());
  const render::CachedPipeline* state = scene.cache().pipeline(id.id);
  ASSERT_NE(state, nullptr);
  // The descriptor is held as a variant, and std::get throws if this entry is not a render
  // pipeline. The fragment stage is inspected because that is where the depth is read.
  const auto& defs =
      std::get<std::unique_ptr<render::RenderPipelineDescriptor>>(state->descriptor)->fragment->stage.shader_defs;
  EXPECT_TRUE(std::any_of(defs.begin(), defs.end(), [](const auto& d) { return d.name == "MULTISAMPLED"; }));
  scene.draw();
  EXPECT_EQ(scene.gpu.log_lines({"exec begin_render_pass 'volumetric lighting pass'"}).size(), 1u);
  if (PostProcessGpu::drawing()) {
    EXPECT_GT(expect_like_the_march(scene, "fog_box_multisampled.png"), 0u);
  }
  PostProcessGpu::expect_no_validation_errors();
}

TEST(VolumetricFogPipelines, a_view_without_volumes_gets_both_pipelines_and_a_view_without_a_cached_key_none) {
  FogScene scene({});
  const ViewVolumetricFogPipelines* pipelines = scene.world.get<ViewVolumetricFogPipelines>(scene.camera);
  ASSERT_NE(pipelines, nullptr);
  // Copied by value, because prepare_pipelines runs again below and may replace the component
  // behind the pointer.
  const ViewVolumetricFogPipelines first = *pipelines;
  EXPECT_NE(first.textureless.id, first.textured.id);
  // No volume and no buffer yet: nothing to write, so no list.
  EXPECT_EQ(scene.world.get<ViewVolumetricFog>(scene.camera), nullptr);
  // The pipelines are compiled before the draw, so a missing debug group can no longer be
  // explained by pipelines that are not ready; it comes from the missing list of volumes.
  ASSERT_TRUE(scene.compile());
  scene.draw();
  EXPECT_TRUE(scene.gpu.log_lines({"exec push_debug_group"}).empty());

  // This view's key was never put into the cache of mesh keys, so the second run must pass over it
  // while still serving the first camera.
  render::ExtractedView unknown;
  unknown.retained_view_entity = render::RetainedViewEntity{fw::Entity::from_raw(77, 0), std::nullopt, 0};
  const fw::Entity other = scene.world.spawn(std::move(unknown), fw::VolumetricFog{}).id();
  fw::run_system_once(scene.world, fw::sys<&prepare_pipelines>);
  EXPECT_EQ(scene.world.get<ViewVolumetricFogPipelines>(other), nullptr);
  // The same key gives the same two pipelines again.
  EXPECT_EQ(scene.world.get<ViewVolumetricFogPipelines>(scene.camera)->textured.id, first.textured.id);
  // Still two after the second run: an unchanged key reuses its entries, and the view without a
  // mesh key added none.
  EXPECT_EQ(scene.world.resource<VolumetricLightingPipelines>().len(), 2u);
}

TEST(VolumetricLightingPassGpu, the_four_layout_forms_compile_against_their_layouts) {
  FogScene scene({{{0, 0, -5}, {2, 2, 2}}});
  // The scene is used for its device, loaded libraries and pipeline resource; nothing is drawn.
  // Each form is specialised directly, so even those that no view of this scene needs are
  // compiled.
  const VolumetricLightingPipeline& pipeline = scene.world.resource<VolumetricLightingPipeline>();
  const fw::MeshVertexBufferLayoutRef hull =
      scene.world.resource<render::RenderAssets<render::RenderMesh>>().get(scene.world.resource<FogHullMeshes>().plane.id())->layout;
  for (std::uint32_t view_bits : {0u, MeshViewLayoutKey::MULTISAMPLED}) {
    for (bool density : {false, true}) {
      SCOPED_TRACE(std::to_string(view_bits) + (density ? " textured" : " textureless"));
      const render::CachedRenderPipelineId id =
          scene.cache().queue_render_pipeline(pipeline.specialize({hull, fw::TextureFormat::Rgba16Float, view_bits, density}));
      // Compilation may run in the background, so the test waits for it. A missing pipeline
      // afterwards is a real failure, and its error text is added to the message.
      scene.cache().block_on_render_pipeline(id);
      const render::CachedPipeline* state = scene.cache().pipeline(id.id);
      EXPECT_NE(scene.cache().get_render_pipeline(id), nullptr)
          << (state && std::holds_alternative<render::pipeline_state::Err>(state->state)
                  ? std::get<render::pipeline_state::Err>(state->state).display()
                  : std::string("not ready"));
    }
  }
  PostProcessGpu::expect_no_validation_errors();
}

// The sun straight above; its one cascade looks down on x -10..10 and
// z -15..5, light depth (y + 50) / 100. An occluder (depth 0.9, y = 40)
// covers x -4..4 over the far half of the box (z below -5).
Sun overhead_sun_with_an_occluder() {
  // Builds the light and fills its map texel by texel in world coordinates, inverting the same
  // matrix that the shader applies.
  Sun sun;
  sun.direction_to_light = {0, 1, 0};
  sun.color = {10, 10, 10};
  sun.depth_bias = 0.02f;
  // The columns send world x to ndc x, world y to depth and world z to ndc y. A point at z = -15
  // gets ndc y = -1 and one at z = 5 gets 1. The box at y = -1 to 1 gets depths 0.49 to 0.51, and
  // w stays 1, so the projection has no perspective.
  sun.clip_from_world = fw::Mat4::from_cols({0.1f, 0, 0, 0}, {0, 0, 0.01f, 0}, {0, 0.1f, 0, 0}, {0, 0.5f, 0.5f, 1});
  sun.size = 64;
  // With reversed depth, 0 is the farthest value, so a texel left at 0 shadows nothing.
  sun.depths.assign(sun.size * sun.size, 0.0f);
  for (std::uint32_t v = 0; v < sun.size; ++v)
    for (std::uint32_t u = 0; u < sun.size; ++u) {
      // The world x of the texel's centre. A texel is 20 / 64 = 0.3125 units wide, and u = 32
      // gives x = 0.156.
      const float x = (float(u) + 0.5f) / float(sun.size) * 20.0f - 10.0f;
      // v grows as ndc y falls: z = (0.5 - v) / 0.05 - 5.
      const float z = (0.5f - (float(v) + 0.5f) / float(sun.size)) / 0.05f - 5.0f;
      // Row 0 lies at z = 4.84, and row 32, at z = -5.16, is the first one shadowed. The occluder
      // reaches well past the box in x, so its only edge across the fog is the one at z = -5.
      if (std::abs(x) < 4.0f && z < -5.0f) sun.depths[v * sun.size + u] = 0.9f;
    }
  return sun;
}

TEST(VolumetricLightingPassGpu, a_shadowed_sun_darkens_the_fog_behind_the_occluder_where_the_march_says_so) {
  // The lit scene uses the same sun with an emptied map, so the two scenes differ in the occluder
  // alone.
  FogScene lit({{{0, 0, -5}, {2, 2, 2}}}, [] {
    Sun s = overhead_sun_with_an_occluder();
    std::fill(s.depths.begin(), s.depths.end(), 0.0f);
    return s;
  }());
  FogScene shadowed({{{0, 0, -5}, {2, 2, 2}}}, overhead_sun_with_an_occluder());
  ASSERT_TRUE(lit.compile());
  ASSERT_TRUE(shadowed.compile());
  lit.draw();
  shadowed.draw();
  if (PostProcessGpu::drawing()) {
    const std::vector<HalfTexel> got_lit = lit.drawn(), got = shadowed.drawn();
    const std::vector<HalfTexel> want_lit = lit.expected(), want = shadowed.expected();
    ASSERT_EQ(got.size(), want.size());
    std::size_t fogged = 0, agree = 0, darker = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Pixels where the lit march leaves the wall grey are skipped; counting them would let the
      // background inflate the share of agreement.
      if (std::abs(want_lit[i].r - GREY) < 1e-3f) continue;  // no fog here
      ++fogged;
      // A pixel is darker when the occluder lowers its red by more than one 8-bit step. The march
      // and the drawing are judged separately, each against its own lit image.
      const bool want_darker = want_lit[i].r - want[i].r > 1.0f / 255.0f;
      const bool got_darker = got_lit[i].r - got[i].r > 1.0f / 255.0f;
      darker += want_darker ? 1 : 0;
      // Agreement asks for the same verdict and a value within 2/255. The margin is wider than in
      // the plain boxes because a step near the shadow's edge may fall on either side of it.
      if (want_darker == got_darker && std::abs(got[i].r - want[i].r) <= 2.0f / 255.0f) ++agree;
    }
    EXPECT_GT(fogged, 0u);
    EXPECT_GT(darker, 0u);
    // The occluder covers only the far half of the box, so some fogged pixels must stay as bright
    // as before. If all of them darkened, the shadow would be in the wrong place.
    EXPECT_LT(darker, fogged);
    EXPECT_GE(double(agree), 0.98 * double(fogged)) << agree << " of " << fogged;
    render_passes::testing::write_half_texels_png(got, W, H, std::filesystem::path(KELVO_TEST_PNG_DIR) / "fog_shadowed_sun.png");
    render_passes::testing::write_half_texels_png(got_lit, W, H, std::filesystem::path(KELVO_TEST_PNG_DIR) / "fog_lit_sun.png");
  }
  PostProcessGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer::volumetric_fog
