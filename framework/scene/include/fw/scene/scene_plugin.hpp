#pragma once
// ImagePlugin: the DefaultImageSampler resource. ScenePlugin: the data-side
// scene plugins of this layer (VisibilityPlugin, ImagePlugin, MeshPlugin and,
// with an asset server, SceneSpawnerPlugin; LightPlugin: the light systems) plus the
// ClearColor and AmbientLight resources.

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/visibility_systems.hpp"

namespace fw {

class ImagePlugin : public Plugin {
public:
  // Nearest filtering keeps pixel art crisp; games usually want linear.
  SamplerDescriptor default_sampler = std::get<SamplerDescriptor>(ImageSampler::linear().value);
  void build(App& app) override;
};

class ScenePlugin : public Plugin {
public:
  void build(App& app) override;
};

}  // namespace fw
