# CTest driver of the ambient-occlusion layout check: installs the pinned npm
# packages when missing, writes the variants with their host layouts,
# and runs the Node check. It then breaks one host layout on purpose
# and requires the check to fail: a check that cannot fail checks nothing.
if(NOT EXISTS "${TOOL_DIR}/node_modules/wesl/package.json" OR NOT EXISTS "${TOOL_DIR}/node_modules/wgsl_reflect/package.json")
  execute_process(COMMAND npm ci --no-audit --no-fund WORKING_DIRECTORY "${TOOL_DIR}" RESULT_VARIABLE npm_result)
  if(NOT npm_result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${TOOL_DIR}")
  endif()
endif()
foreach(mode IN ITEMS good broken)
  set(flag "")
  if(mode STREQUAL "broken")
    set(flag "--broken")
  endif()
  execute_process(COMMAND "${DUMP}" "${OUT}/ssao_layouts_${mode}.json" ${flag} RESULT_VARIABLE dump_result)
  if(NOT dump_result EQUAL 0)
    message(FATAL_ERROR "ssao_layout_dump failed (${mode})")
  endif()
  execute_process(COMMAND node "${TOOL_DIR}/ssao_layout_check.mjs" "${RENDER_SHADERS}" "${PBR_SHADERS}" "${OUT}/ssao_layouts_${mode}.json"
                  WORKING_DIRECTORY "${TOOL_DIR}" RESULT_VARIABLE node_result OUTPUT_VARIABLE node_output ERROR_VARIABLE node_output)
  message("${mode}: ${node_output}")
  if(mode STREQUAL "good" AND NOT node_result EQUAL 0)
    message(FATAL_ERROR "the ssao layout check failed")
  endif()
  if(mode STREQUAL "broken" AND node_result EQUAL 0)
    message(FATAL_ERROR "the ssao layout check passed a host layout broken on purpose")
  endif()
endforeach()
