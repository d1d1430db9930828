#pragma once
// The parts of a render pipeline description that a material's
// specialization changes: the fragment stage's shader definitions, the cull
// mode, the label and the depth bias. The mesh and material pipelines fill
// it before the material's specialization runs; the pipeline cache turns
// the finished description into a GPU pipeline.
//
// A plain record of its own because the render core's descriptor does not
// carry cull mode and depth bias yet; once it does, the specialization runs
// on it through a two-way copy of these fields.

#include <cstdint>
#include <optional>
#include <string>

#include "kelvo/gpu_core/shader/shader_def.hpp"
#include "kelvo/lit_renderer/material_types.hpp"

namespace kelvo::lit_renderer {

struct DepthBiasState {
  std::int32_t constant = 0;
  float slope_scale = 0.0f;
  float clamp = 0.0f;
  friend bool operator==(const DepthBiasState&, const DepthBiasState&) = default;
};

struct MaterialPipelineDescriptor {
  struct FragmentStage {
    gpu_core::shader::ShaderDefs shader_defs;
  };
  struct DepthStencil {
    DepthBiasState bias;
  };
  std::optional<std::string> label;
  std::optional<FragmentStage> fragment;
  std::optional<Face> cull_mode = Face::Back;  // none: no culling (the mesh pipeline's default is back)
  std::optional<DepthStencil> depth_stencil;
};

}  // namespace kelvo::lit_renderer
