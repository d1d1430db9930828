#pragma once
// Shader assets turned into GPU shader modules, one per (shader, definitions).
//
// Shaders are registered by asset id as they arrive. A shader's path decides
// where imports find it: "volmar_render/maths.wesl" is the module `maths` of
// the library "volmar_render", imported as `package::maths` by the modules
// of its own folder and as `volmar_render::maths` by every other shader. A
// shader without a folder (or whose folder is no identifier) lives in the
// unnamed package; one without a path gets a private name and cannot be
// imported.
//
// Linking records every module it looked up, found or not, so a change of
// any shader re-queues exactly the pipelines whose modules came from it or
// from a shader that imports it (a module that was missing counts too: its
// arrival re-queues the pipelines that waited for it).
//
// Failures come in four kinds (ShaderCacheError): the shader is not loaded,
// its processing failed, an import is not available yet, or the GPU refused
// the module. The first and third are expected while assets stream in and
// are retried by the caller; the others stay until a shader changes.
//
// Threads: none of its own; the pipeline cache keeps it behind a mutex.
// Cost: a link per new (shader, definitions) pair; a hit is one hash lookup
// of the definitions' text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "fw/asset/handle.hpp"
#include "fw/core/expected.hpp"
#include "kelvo/gpu_api/device.hpp"
#include "kelvo/gpu_core/shader/module_set.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::render {

using ShaderDef = gpu_core::shader::ShaderDef;
using ShaderDefs = gpu_core::shader::ShaderDefs;
using ShaderDefValue = gpu_core::shader::ShaderDefValue;

// Position of a pipeline in the pipeline cache.
using CachedPipelineId = std::size_t;

struct ShaderCacheError {
  enum class Kind : std::uint8_t { ShaderNotLoaded, ProcessShaderError, ShaderImportNotYetAvailable, CreateShaderModule };
  Kind kind = Kind::ShaderNotLoaded;
  fw::AssetId<Shader> shader;  // ShaderNotLoaded: the missing shader
  std::string text;            // ProcessShaderError: the preprocessor's text; CreateShaderModule: the GPU's

  // "Pipeline could not be compiled because the following shader could not
  // be loaded: {id}", the processing text, "Shader import not yet
  // available.", or the GPU's description.
  std::string display() const;
};

// Makes a GPU module from linked WGSL; an error is the GPU's description of
// a validation failure. `validate` asks for the GPU library's run-time
// checks.
using ShaderModuleLoader =
    std::function<fw::Expected<gpu_api::ShaderModule, std::string>(const gpu_api::Device&, const std::string&, bool)>;

class ShaderCache {
public:
  ShaderCache(gpu_api::Device device, ShaderModuleLoader loader);

  // The module of `shader` linked with its own definitions followed by
  // `defs`, made on first request; records that `pipeline` uses it.
  fw::Expected<gpu_api::ShaderModule, ShaderCacheError> get(CachedPipelineId pipeline, fw::AssetId<Shader> shader,
                                                            const ShaderDefs& defs);

  // Stores or replaces a shader; returns the pipelines to create again
  // (those using it or a shader that imports it), each once, ascending.
  std::vector<CachedPipelineId> set_shader(fw::AssetId<Shader> id, Shader shader);
  std::vector<CachedPipelineId> remove(fw::AssetId<Shader> id);

  std::size_t shader_count() const { return shaders_.size(); }
  const Shader* shader(fw::AssetId<Shader> id) const;

private:
  struct Entry {
    Shader shader;
    std::string library;  // "package" for the unnamed one
    std::string file;     // path inside the library, registered in the module set
    std::unordered_map<std::string, gpu_api::ShaderModule> modules;  // by definitions' text
    std::set<CachedPipelineId> pipelines;
    std::vector<std::string> looked_up;  // module paths of every link made
  };
  // The module path, "<library>::a::b" (or "package::a::b").
  static std::string key_of(const Entry& e);
  // Clears the modules of `id` and of every shader whose links looked it up,
  // collecting their pipelines.
  std::vector<CachedPipelineId> invalidate(const std::string& key);

  gpu_api::Device device_;
  ShaderModuleLoader loader_;
  std::unordered_map<fw::AssetId<Shader>, Entry> shaders_;
  gpu_core::shader::ModuleSet modules_;
};

}  // namespace kelvo::render
