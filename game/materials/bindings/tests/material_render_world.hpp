/*
 * Runs the whole setup in a constructor, so a test only names its material type, adds the images
 * it wants ready and calls prepare on the world. Resources go in first, then the allocator system
 * runs once, and the draw labels are registered last. Image and binding lookups go through the
 * world's own resources, so the helpers show what the preparation code itself sees.
 */
#pragma once
// A render world on the software device that prepares materials of type M:
// fallback images, the GPU image store, M's bind-group allocator, binding
// ids and shader table, and a no-op draw function under each of the eleven
// material draw labels. Shared by the preparation tests and benchmark.

#include <memory>

#include "kelvo/game/materials/material_types.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::game::materials::testing {

using lit_renderer::MaterialDrawFunctionLabel;

// An empty tag: each N is a distinct type and so has its own DrawFunctions resource in the world.
template <int N>
struct Phase {};
// Never executed; its type id is the key that links a stored draw function to a label.
struct DrawCommand {};
template <class P>
struct NoDraw : render::DrawFunction<P> {
  void prepare(fw::World&) override {}
  render::DrawResult draw(fw::World&, render::TrackedRenderPass&, fw::Entity, const P&) override { return {}; }
};
// Stores the no-op function under DrawCommand's type id first, then ties the label to that same
// phase and command.
template <int N>
void register_draw(fw::World& w, MaterialDrawFunctionLabel label) {
  // Inserted only when absent, so a second label with the same N would not wipe functions already
  // added.
  if (!w.contains_resource<render::DrawFunctions<Phase<N>>>()) w.insert_resource(render::DrawFunctions<Phase<N>>{});
  w.resource<render::DrawFunctions<Phase<N>>>().write()->add(fw::TypeId::of<DrawCommand>(),
                                                             std::make_unique<NoDraw<Phase<N>>>());
  lit_renderer::register_material_draw_function<Phase<N>, DrawCommand>(w, label);
}

// Members are built in declaration order: device and queue from gpu, then the sampler from the
// device. The constructor body needs all of them.
template <class M>
struct RenderWorld {
  render::testing::SoftwareGpu gpu;
  fw::World world;
  render::RenderDevice device{gpu.pair.first};
  render::RenderQueue queue{gpu.pair.second};
  render::DefaultImageSampler sampler{device.create_sampler({})};

  RenderWorld() {
    world.insert_resource(render::RenderDevice{device});
    world.insert_resource(render::RenderQueue{queue});
    const auto make = [&](gpu_core::TextureViewDimension d) {
      return render::fallback_image_new(device, queue, sampler, fw::TextureFormat::Rgba8Unorm, d, 1, 0);
    };
    using D = gpu_core::TextureViewDimension;
    world.insert_resource(render::FallbackImage{make(D::D1), make(D::D2), make(D::D2Array), make(D::Cube),
                                                make(D::CubeArray), make(D::D3)});
    world.insert_resource(render::RenderAssets<render::GpuImage>{});
    world.insert_resource(render::MaterialBindGroupAllocators{});
    fw::run_system_once(world, fw::system("allocator", &lit_renderer::create_material_bind_group_allocator<M>));
    // Starts empty, so an entry seen later comes from a prepare call.
    world.insert_resource(lit_renderer::MaterialBindingIds<M>{});
    world.insert_resource(lit_renderer::MaterialShaders<M>{});
    using L = MaterialDrawFunctionLabel;
    // The numbers 0 to 10 only keep the phase types apart; they have to stay distinct for each
    // label to have its own function table.
    register_draw<0>(world, L::MainPassOpaqueDrawFunction);
    register_draw<1>(world, L::MainPassAlphaMaskDrawFunction);
    register_draw<2>(world, L::MainPassTransmissiveDrawFunction);
    register_draw<3>(world, L::MainPassTransparentDrawFunction);
    register_draw<4>(world, L::PrepassOpaqueDrawFunction);
    register_draw<5>(world, L::PrepassAlphaMaskDrawFunction);
    register_draw<6>(world, L::PrepassOpaqueDepthOnlyDrawFunction);
    register_draw<7>(world, L::DeferredOpaqueDrawFunction);
    register_draw<8>(world, L::DeferredAlphaMaskDrawFunction);
    register_draw<9>(world, L::ShadowsDrawFunction);
    register_draw<10>(world, L::ShadowsDepthOnlyDrawFunction);
  }
  // Makes an image ready under the handle's id, without marking the image store as changed.
  void add_image(const fw::Handle<fw::Image>& h, gpu_core::TextureViewDimension d) {
    world.resource_mut<render::RenderAssets<render::GpuImage>>().bypass_change_detection().assets.emplace(
        h.id(), render::fallback_image_new(device, queue, sampler, fw::TextureFormat::Rgba8Unorm, d, 1, 0));
  }
  const auto& bindings() { return world.resource<lit_renderer::MaterialBindingIds<M>>().bindings; }
};

}  // namespace kelvo::game::materials::testing
