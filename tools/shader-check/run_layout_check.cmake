# CTest driver of a layout check (`volmar_pbr`'s or the ambient occlusion's):
# installs the pinned npm packages when missing, has DUMP write the host
# layouts and our links of every variant to TABLES_good.json, and runs the
# Node check CHECK on them. It then breaks one host layout on purpose
# (TABLES_broken.json) and requires the check to fail: a check that cannot
# fail checks nothing. WHAT names the check in its messages.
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
  execute_process(COMMAND "${DUMP}" "${OUT}/${TABLES}_${mode}.json" ${flag} RESULT_VARIABLE dump_result)
  if(NOT dump_result EQUAL 0)
    message(FATAL_ERROR "${DUMP} failed (${mode})")
  endif()
  execute_process(COMMAND node "${TOOL_DIR}/${CHECK}" "${RENDER_SHADERS}" "${PBR_SHADERS}" "${OUT}/${TABLES}_${mode}.json"
                  WORKING_DIRECTORY "${TOOL_DIR}" RESULT_VARIABLE node_result OUTPUT_VARIABLE node_output ERROR_VARIABLE node_output)
  message("${mode}: ${node_output}")
  if(mode STREQUAL "good" AND NOT node_result EQUAL 0)
    message(FATAL_ERROR "the ${WHAT} layout check failed")
  endif()
  if(mode STREQUAL "broken" AND node_result EQUAL 0)
    message(FATAL_ERROR "the ${WHAT} layout check passed a host layout broken on purpose")
  endif()
endforeach()
