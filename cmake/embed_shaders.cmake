# Run as a script: writes OUT, a C++ source holding every shader file below
# DIR as (path relative to DIR, text), sorted by path, in function FUNCTION of
# namespace NAMESPACE.
file(GLOB_RECURSE files RELATIVE ${DIR} ${DIR}/*.wesl ${DIR}/*.wgsl)
list(SORT files)
set(body "")
foreach(f IN LISTS files)
  file(READ ${DIR}/${f} text)
  string(APPEND body "    {\"${f}\", R\"kelvo_shader(${text})kelvo_shader\"},\n")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from ${DIR}; do not edit.\n#include <span>\n\n#include \"kelvo/render/shader/embedded_shader.hpp\"\n\nnamespace ${NAMESPACE} {\n\nstd::span<const ::kelvo::render::EmbeddedShader> ${FUNCTION}() {\n  static const ::kelvo::render::EmbeddedShader table[] = {\n${body}  };\n  return table;\n}\n\n}  // namespace ${NAMESPACE}\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
