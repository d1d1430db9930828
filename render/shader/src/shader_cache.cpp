/*
 * Links shader assets into GPU modules and tracks which pipelines depend on them. The asset events
 * come in through set_shader and remove, which keep the entry map and the preprocessor's module
 * set in step; get reads both, links on a miss and notes the pipeline and the modules looked up.
 * invalidate later uses those notes to drop stale modules and hand back the pipelines to create
 * again. A pipeline returned this way is forgotten until it calls get again.
 */
#include "kelvo/render/shader/shader_cache.hpp"

#include <algorithm>

namespace kelvo::render {

std::string ShaderCacheError::display() const {
  switch (kind) {
    case Kind::ShaderNotLoaded: {
      std::string out = "Pipeline could not be compiled because the following shader could not be loaded: ";
      fw_display(out, shader);
      return out;
    }
    case Kind::ShaderImportNotYetAvailable: return "Shader import not yet available.";
    case Kind::ProcessShaderError:
    case Kind::CreateShaderModule: return text;
  }
  return text;
}

namespace {

// The text a set of definitions is cached under: later entries of a name
// replace earlier ones, so the effective set is keyed, in name order.
std::string defs_key(const ShaderDefs& own, const ShaderDefs& stage) {
  // The map makes the key independent of the order definitions were given in: own B=p, A=q with
  // stage B=r yields "A=q;B=r;", values written as WGSL literals.
  std::map<std::string, ShaderDefValue> effective;
  for (const auto& d : own) effective[d.name] = d.value;
  for (const auto& d : stage) effective[d.name] = d.value;
  std::string out;
  for (const auto& [name, v] : effective) {
    out += name;
    out += '=';
    out += v.wgsl_literal();
    out += ';';
  }
  return out;
}

}  // namespace

ShaderCache::ShaderCache(gpu_api::Device device, ShaderModuleLoader loader)
    : device_(std::move(device)), loader_(std::move(loader)) {}

std::string ShaderCache::key_of(const Entry& e) {
  return gpu_core::shader::ModuleSet::module_path_of(e.file, e.library);
}

const Shader* ShaderCache::shader(fw::AssetId<Shader> id) const {
  auto it = shaders_.find(id);
  return it == shaders_.end() ? nullptr : &it->second.shader;
}

fw::Expected<gpu_api::ShaderModule, ShaderCacheError> ShaderCache::get(CachedPipelineId pipeline,
                                                                       fw::AssetId<Shader> id,
                                                                       const ShaderDefs& defs) {
  auto it = shaders_.find(id);
  if (it == shaders_.end()) return fw::unexpected(ShaderCacheError{ShaderCacheError::Kind::ShaderNotLoaded, id, {}});
  Entry& e = it->second;
  // Recorded before anything can fail, so a pipeline whose link or module creation fails is still
  // returned when a shader it needs changes.
  e.pipelines.insert(pipeline);
  const std::string key = defs_key(e.shader.shader_defs, defs);
  if (auto m = e.modules.find(key); m != e.modules.end()) return m->second;

  // Own definitions first and the stage's after, the same precedence defs_key uses; if the two
  // differed, a key could name a module built with other values.
  ShaderDefs all = e.shader.shader_defs;
  all.insert(all.end(), defs.begin(), defs.end());
  std::vector<std::string> looked_up;
  auto linked = modules_.link(e.library, e.file, all, looked_up);
  // Merged before the result is checked, because a failed link's list is what ties this shader to
  // the import it waits for. It is a union over definition sets, as each set may pull in different
  // imports.
  for (const std::string& m : looked_up)
    if (std::find(e.looked_up.begin(), e.looked_up.end(), m) == e.looked_up.end()) e.looked_up.push_back(m);
  if (!linked) {
    // A named missing module means the import may still arrive; other link failures carry the
    // preprocessor's text.
    if (!linked.error().missing_module.empty())
      return fw::unexpected(ShaderCacheError{ShaderCacheError::Kind::ShaderImportNotYetAvailable, id, {}});
    return fw::unexpected(ShaderCacheError{ShaderCacheError::Kind::ProcessShaderError, id, linked.error().text()});
  }
  auto module = loader_(device_, *linked, true);
  if (!module) return fw::unexpected(ShaderCacheError{ShaderCacheError::Kind::CreateShaderModule, id, module.error()});
  // Only successes are cached, so after a failure the next get with these definitions links again.
  e.modules.emplace(key, *module);
  return *module;
}

std::vector<CachedPipelineId> ShaderCache::invalidate(const std::string& key) {
  std::set<CachedPipelineId> out;
  for (auto& [id, e] : shaders_) {
    const bool self = key_of(e) == key;
    const bool imports = std::find(e.looked_up.begin(), e.looked_up.end(), key) != e.looked_up.end();
    if (!self && !imports) continue;
    // Modules for every definition set go, not just those that used the changed import. Lookups
    // and pipelines are cleared with them and are gathered afresh by later get calls.
    e.modules.clear();
    e.looked_up.clear();
    out.insert(e.pipelines.begin(), e.pipelines.end());
    e.pipelines.clear();
  }
  return {out.begin(), out.end()};
}

std::vector<CachedPipelineId> ShaderCache::set_shader(fw::AssetId<Shader> id, Shader shader) {
  std::vector<CachedPipelineId> earlier;
  // The old entry goes first: its path may differ from the new one, so its own importers must be
  // re-queued, and emplace below would not overwrite an existing id.
  if (shaders_.count(id)) earlier = remove(id);
  Entry e;
  const std::string& path = shader.path;
  if (path.empty()) {
    std::string name;
    fw_debug(name, id);
    std::string safe;
    // Characters other than letters and digits become underscores, so a debug name "a:1" would
    // give "asset_a_1.wesl".
    for (char c : name) safe += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    e.file = "asset_" + safe + (shader.language == ShaderLanguage::Wgsl ? ".wgsl" : ".wesl");
  } else if (const auto slash = path.find('/');
             slash == std::string::npos || !gpu_core::shader::ModuleSet::is_library_name(path.substr(0, slash))) {
    e.file = path;
  } else {
    e.library = path.substr(0, slash);
    e.file = path.substr(slash + 1);
  }
  if (e.library.empty()) e.library = "package";
  e.shader = std::move(shader);
  if (e.library == "package") {
    modules_.add(e.file, e.shader.source);
  } else {
    modules_.add(e.library, e.file, e.shader.source);
  }
  const std::string key = key_of(e);
  shaders_.emplace(id, std::move(e));
  // The new entry has no pipelines yet, so this finds those of other entries under the same path
  // and of shaders that looked the path up, including while it was missing.
  std::vector<CachedPipelineId> now = invalidate(key);
  now.insert(now.end(), earlier.begin(), earlier.end());
  // A pipeline may be in both lists: 7, 3 joined with 3 becomes 3, 7. Sorting is needed because
  // unique drops only neighbouring repeats.
  std::sort(now.begin(), now.end());
  now.erase(std::unique(now.begin(), now.end()), now.end());
  return now;
}

std::vector<CachedPipelineId> ShaderCache::remove(fw::AssetId<Shader> id) {
  auto it = shaders_.find(id);
  if (it == shaders_.end()) return {};
  const std::string key = key_of(it->second);
  const std::string library = it->second.library;
  // Copied because erasing the entry destroys its strings, which are still needed to decide on the
  // module.
  const std::string file = it->second.file;
  // Runs while the entry is still in the map, so the shader's own pipelines are collected along
  // with its importers'.
  std::vector<CachedPipelineId> out = invalidate(key);
  shaders_.erase(it);
  // Another id may hold the same path (a reload under a new id): keep the
  // module registered while any does.
  bool still = false;
  for (const auto& [other, e] : shaders_) still = still || (e.library == library && e.file == file);
  if (!still) modules_.remove(library, file);
  return out;
}

}  // namespace kelvo::render
