# CTest driver: installs the pinned npm packages when missing, writes the lit
# shader library's reference cases from the C++ ports, and runs every
# function through wgsl_reflect's interpreter against them.
if(NOT EXISTS "${TOOL_DIR}/node_modules/wesl/package.json" OR NOT EXISTS "${TOOL_DIR}/node_modules/wgsl_reflect/package.json")
  execute_process(COMMAND npm ci --no-audit --no-fund WORKING_DIRECTORY "${TOOL_DIR}" RESULT_VARIABLE npm_result)
  if(NOT npm_result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${TOOL_DIR}")
  endif()
endif()
execute_process(COMMAND "${DUMP}" "${OUT}/pbr_reference.json" RESULT_VARIABLE dump_result)
if(NOT dump_result EQUAL 0)
  message(FATAL_ERROR "pbr_reference_dump failed")
endif()
execute_process(COMMAND node "${TOOL_DIR}/pbr_exec_check.mjs" "${RENDER_SHADERS}" "${PBR_SHADERS}" "${OUT}/pbr_reference.json"
                WORKING_DIRECTORY "${TOOL_DIR}" RESULT_VARIABLE node_result)
if(NOT node_result EQUAL 0)
  message(FATAL_ERROR "the volmar_pbr function check failed")
endif()
