// The module set: registration by path, parsing on first use, and the
// entry to linking.

#include "kelvo/gpu_core/shader/module_set.hpp"

#include <algorithm>

#include "fw/core/fatal.hpp"
#include "linker.hpp"
#include "parsed_module.hpp"

namespace kelvo::gpu_core::shader {

// A std::mutex cannot be moved, so it sits behind a pointer and the set stays movable. A
// moved-from set has no mutex left; the methods that lock must not be called on it until it is
// assigned again.
ModuleSet::ModuleSet() : parse_mutex_(std::make_unique<std::mutex>()) {}
ModuleSet::~ModuleSet() = default;
ModuleSet::ModuleSet(ModuleSet&&) noexcept = default;
ModuleSet& ModuleSet::operator=(ModuleSet&&) noexcept = default;

// Turns `./util/noise.wesl` in library `fx` into `fx::util::noise`. As the extension is dropped,
// `noise.wesl` and `noise.wgsl` give the same module path, and the one added later replaces the
// other. A name that consists of the extension alone is kept.
std::string ModuleSet::module_path_of(std::string_view file, std::string_view library) {
  if (file.substr(0, 2) == "./") file.remove_prefix(2);
  for (std::string_view ext : {".wesl", ".wgsl"}) {
    if (file.size() > ext.size() && file.substr(file.size() - ext.size()) == ext) file.remove_suffix(ext.size());
  }
  std::string out(library);
  std::size_t start = 0;
  while (start <= file.size()) {
    const std::size_t slash = file.find('/', start);
    out += "::";
    out += file.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

void ModuleSet::add(std::string_view path, std::string source) {
  std::string file(path);
  if (file.rfind("./", 0) == 0) file.erase(0, 2);
  std::lock_guard<std::mutex> lock(*parse_mutex_);
  // The null pointer drops an earlier parse result, so new source is parsed on next use. Links
  // that hold the old module keep it through their shared_ptr.
  modules_[module_path_of(file)] = Entry{file, std::move(source), nullptr};
}

namespace {

bool is_identifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// A library name is the first segment of a path, so it has to lex as one identifier. The three
// refused words already have a meaning in that place.
bool ModuleSet::is_library_name(std::string_view library) {
  return is_identifier(library) && library != "package" && library != "super" && library != "constants";
}

void ModuleSet::add(std::string_view library, std::string_view path, std::string source) {
  if (!is_library_name(library)) {
    fw::fatal("shader library name '" + std::string(library) + "' is not allowed");
  }
  std::string file(path);
  if (file.rfind("./", 0) == 0) file.erase(0, 2);
  std::string module = module_path_of(file, library);
  std::lock_guard<std::mutex> lock(*parse_mutex_);
  // libraries_ counts the modules of each library. Replacing a module must not count it again, or
  // the library would outlive its last module.
  const bool is_new = modules_.count(module) == 0;
  modules_[std::move(module)] = Entry{std::string(library) + "/" + file, std::move(source), nullptr};
  if (is_new) ++libraries_[std::string(library)];
}

void ModuleSet::remove(std::string_view path) {
  std::lock_guard<std::mutex> lock(*parse_mutex_);
  modules_.erase(module_path_of(path));
}

void ModuleSet::remove(std::string_view library, std::string_view path) {
  // Modules of `package` are not counted in libraries_, so they take the plain removal.
  if (library == "package") return remove(path);
  std::lock_guard<std::mutex> lock(*parse_mutex_);
  if (modules_.erase(module_path_of(path, library)) == 0) return;
  auto it = libraries_.find(library);
  // With its last module gone the library is forgotten, and has_library() no longer accepts its
  // name in paths.
  if (it != libraries_.end() && --it->second == 0) libraries_.erase(it);
}

// The lookups here and in has_library() take no lock. parsed() changes only the value of an entry,
// not the shape of the map, so it may run at the same time; add and remove must not.
bool ModuleSet::contains(std::string_view path) const { return modules_.count(module_path_of(path)) != 0; }
bool ModuleSet::contains(std::string_view library, std::string_view path) const {
  return modules_.count(module_path_of(path, library)) != 0;
}
bool ModuleSet::has_library(std::string_view library) const { return libraries_.find(library) != libraries_.end(); }

// An unregistered path gives a null pointer, a parse failure an error. Only success is cached, so
// a broken module is parsed again on each request. The lock is held while parsing: a second caller
// for the same module waits and then gets the finished result.
fw::Expected<std::shared_ptr<const ParsedModule>, PreprocessError> ModuleSet::parsed(const std::string& module_path) const {
  std::lock_guard<std::mutex> lock(*parse_mutex_);
  auto it = modules_.find(module_path);
  if (it == modules_.end()) return std::shared_ptr<const ParsedModule>{};
  if (!it->second.parsed) {
    auto p = parse_module(it->second.file, module_path, it->second.source);
    if (!p) return fw::unexpected(p.error());
    it->second.parsed = std::make_shared<const ParsedModule>(std::move(*p));
  }
  return it->second.parsed;
}

fw::Expected<std::string, PreprocessError> ModuleSet::link(std::string_view root_path, const ShaderDefs& defs) const {
  return link("package", root_path, defs);
}

fw::Expected<std::string, PreprocessError> ModuleSet::link(std::string_view library, std::string_view root_path,
                                                           const ShaderDefs& defs) const {
  const std::string module = module_path_of(root_path, library);
  Linker linker(*this, [this](const std::string& p) { return parsed(p); }, defs);
  return linker.link(module, root_file(library, root_path));
}

fw::Expected<std::string, PreprocessError> ModuleSet::link(std::string_view root_path, const ShaderDefs& defs,
                                                       std::vector<std::string>& looked_up) const {
  return link("package", root_path, defs, looked_up);
}

fw::Expected<std::string, PreprocessError> ModuleSet::link(std::string_view library, std::string_view root_path,
                                                           const ShaderDefs& defs,
                                                           std::vector<std::string>& looked_up) const {
  const std::string module = module_path_of(root_path, library);
  // Collects each path asked for, also those that turn out not to be registered, and does so even
  // if the link fails. The Linker does not remember misses and may ask for one again, hence the
  // check for duplicates.
  Linker linker(*this, [this, &looked_up](const std::string& p) {
    if (std::find(looked_up.begin(), looked_up.end(), p) == looked_up.end()) looked_up.push_back(p);
    return parsed(p);
  }, defs);
  return linker.link(module, root_file(library, root_path));
}

fw::Expected<LinkedShader, PreprocessError> ModuleSet::link_mapped(std::string_view root_path, const ShaderDefs& defs) const {
  return link_mapped("package", root_path, defs);
}

fw::Expected<LinkedShader, PreprocessError> ModuleSet::link_mapped(std::string_view library, std::string_view root_path,
                                                                   const ShaderDefs& defs) const {
  const std::string module = module_path_of(root_path, library);
  LinkedShader out;
  Linker linker(*this, [this](const std::string& p) { return parsed(p); }, defs);
  // The linker keeps this pointer, so it is set before linking and `out` has to outlive the call.
  linker.record_into(&out.map);
  auto text = linker.link(module, root_file(library, root_path));
  if (!text) return fw::unexpected(text.error());
  out.wgsl = std::move(*text);
  return out;
}

// Matches the form in which add() stores file names: `package` files as they are, library files
// with the library name in front.
std::string ModuleSet::root_file(std::string_view library, std::string_view root_path) {
  if (library == "package") return std::string(root_path);
  return std::string(library) + "/" + std::string(root_path);
}

}  // namespace kelvo::gpu_core::shader
