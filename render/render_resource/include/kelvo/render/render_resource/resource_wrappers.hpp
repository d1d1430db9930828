#pragma once
// The render core's GPU objects: a front-end handle with its unique id.
//
// Every buffer, texture, view, sampler, bind group, layout and pipeline the
// render core makes is one of these. Copying one copies the shared handle
// (one more reference to the same core object) and keeps the id; the core
// object goes with its last copy. Two wrappers denote the same GPU object
// exactly when their ids are equal.
//
// Threads: any; a wrapper is a value. Cost: the front-end creation call plus
// one atomic add for the id, taken after creation has returned.

#include <concepts>
#include <utility>

#include "kelvo/gpu_api/device.hpp"
#include "kelvo/render/render_resource/render_id.hpp"

namespace kelvo::render {

template <class Object, class Id>
struct Wrapped {
  Object object;
  Id id;

  // A freshly created front-end object with the next id of its kind. A
  // refused creation is wrapped like any other: the front end has already
  // reported it to the device's error sink.
  static Wrapped wrap(Object created) {
    const Id fresh = Id::next();
    return Wrapped{std::move(created), fresh};
  }

  // A buffer made directly through the front end, given the next BufferId
  // of the one sequence RenderDevice::create_buffer also takes from.
  static Wrapped from_gpu_buffer(Object buffer)
    requires std::same_as<Id, BufferId>
  {
    return wrap(std::move(buffer));
  }

  const Object& operator*() const noexcept { return object; }
  const Object* operator->() const noexcept { return &object; }
};

using Buffer = Wrapped<gpu_api::Buffer, BufferId>;
using Texture = Wrapped<gpu_api::Texture, TextureId>;
using TextureView = Wrapped<gpu_api::TextureView, TextureViewId>;
using Sampler = Wrapped<gpu_api::Sampler, SamplerId>;
using BindGroup = Wrapped<gpu_api::BindGroup, BindGroupId>;
using BindGroupLayout = Wrapped<gpu_api::BindGroupLayout, BindGroupLayoutId>;
using RenderPipeline = Wrapped<gpu_api::RenderPipeline, RenderPipelineId>;
using ComputePipeline = Wrapped<gpu_api::ComputePipeline, ComputePipelineId>;

// A view of `texture` with a fresh TextureViewId.
TextureView create_view(const Texture& texture, const gpu_api::TextureViewDescriptor& descriptor = {});

}  // namespace kelvo::render
