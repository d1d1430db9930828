#pragma once
// A set of WESL/WGSL modules registered by path ("lighting/shadows.wesl" is
// the module `package::lighting::shadows`), linked into one WGSL text per
// (root module, definitions) pair.
//
// Linking keeps every active declaration of the root module in source order,
// then adds the imported declarations that are actually used, in the order
// they are first referenced (breadth first), renaming an imported name that
// collides with one already taken by appending 0, 1, 2, ... Comments are
// dropped; everything else is copied as written, so output is stable and
// reads like the sources. Directives (enable, requires, diagnostic) come
// first.
//
// Libraries: modules may also be registered under a library name
// (add(library, path, source)): "render/pbr_types.wesl" of library
// `volmar_pbr` is the module `volmar_pbr::render::pbr_types`. Inside a
// library `package::` names the library's own modules; any module reaches
// another library's as `<library>::a::b`. The own modules (add(path, source))
// form the library `package`. A first path segment that is neither
// `package`, `super`, `constants`, an imported module's name nor a
// registered library is an error at its file, line and column.
//
// Conditions: @if(expr), @elif(expr) and @else on module declarations,
// imports, struct members and statements; expr is made of definition names,
// true, false, !, &&, || and parentheses; an unset name is false. Definitions
// reach the code as `constants::NAME` (or `import constants::NAME;`) and
// become `const NAME = <literal>;`.
//
// Import cycles are refused (unlike some WESL linkers, which resolve them
// lazily): shader libraries here form a tree, and a cycle is almost always a
// mistake that would otherwise surface as a confusing missing declaration.
//
// Threads: link is const and may run on several threads at once; add may
// overlap links (registration and first parses share one lock, and a link
// keeps the parsed modules it uses alive). contains reads without the lock:
// do not call it while another thread adds.
//
// Cost: a module is parsed once, at its first link; a link then walks the
// tokens of the declarations it keeps, about a millisecond for a few
// thousand lines. The returned text is the caller's; a later add (a changed
// source) affects only later links.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/gpu_core/shader/preprocess_error.hpp"
#include "kelvo/gpu_core/shader/shader_def.hpp"
#include "kelvo/gpu_core/shader/source_map.hpp"

namespace kelvo::gpu_core::shader {

struct ParsedModule;

class ModuleSet {
public:
  ModuleSet();
  ~ModuleSet();
  ModuleSet(ModuleSet&&) noexcept;
  ModuleSet& operator=(ModuleSet&&) noexcept;

  // Registers (or replaces) the source of a module. `path` is relative, with
  // forward slashes and a .wesl or .wgsl extension; a leading "./" is ignored.
  void add(std::string_view path, std::string source);
  // Registers a module of `library` (an identifier other than package, super
  // and constants; anything else stops the program). Errors name its file
  // as "<library>/<path>".
  void add(std::string_view library, std::string_view path, std::string source);
  bool contains(std::string_view path) const;
  bool contains(std::string_view library, std::string_view path) const;
  // Whether a module of `library` is registered.
  bool has_library(std::string_view library) const;
  // Forgets a module; later links that reach it fail as for any missing
  // module. Links already running keep the parsed copy they hold.
  void remove(std::string_view path);
  void remove(std::string_view library, std::string_view path);
  // Whether `library` may name a library (an identifier other than package,
  // super and constants).
  static bool is_library_name(std::string_view library);

  // Links the module at `root_path` (of the own package, or of `library`)
  // with the definitions.
  fw::Expected<std::string, PreprocessError> link(std::string_view root_path, const ShaderDefs& defs) const;
  fw::Expected<std::string, PreprocessError> link(std::string_view library, std::string_view root_path,
                                                  const ShaderDefs& defs) const;
  // The same, also listing every module path the link looked up, found or
  // not ("package::a::b"), in first-lookup order: what the result depends on.
  fw::Expected<std::string, PreprocessError> link(std::string_view root_path, const ShaderDefs& defs,
                                                  std::vector<std::string>& looked_up) const;
  // The same for a root module of `library` ("package": the own modules);
  // looked-up paths of library modules are "<library>::a::b".
  fw::Expected<std::string, PreprocessError> link(std::string_view library, std::string_view root_path,
                                                  const ShaderDefs& defs, std::vector<std::string>& looked_up) const;
  // The same text, with where each of its bytes came from, so errors found
  // in it (by the translator) can name the module, line and column written.
  fw::Expected<LinkedShader, PreprocessError> link_mapped(std::string_view root_path, const ShaderDefs& defs) const;
  fw::Expected<LinkedShader, PreprocessError> link_mapped(std::string_view library, std::string_view root_path,
                                                          const ShaderDefs& defs) const;

  // "package::a::b" for "a/b.wesl"; "<library>::a::b" with a library.
  static std::string module_path_of(std::string_view file_path, std::string_view library = "package");

private:
  static std::string root_file(std::string_view library, std::string_view root_path);
  struct Entry {
    std::string file;
    std::string source;
    mutable std::shared_ptr<const ParsedModule> parsed;  // parsed on first use
  };
  fw::Expected<std::shared_ptr<const ParsedModule>, PreprocessError> parsed(const std::string& module_path) const;

  std::map<std::string, Entry> modules_;  // by module path
  std::map<std::string, int, std::less<>> libraries_;  // library name -> module count
  mutable std::unique_ptr<std::mutex> parse_mutex_;
};

}  // namespace kelvo::gpu_core::shader
