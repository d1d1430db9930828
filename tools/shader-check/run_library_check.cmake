# CTest driver: installs the pinned npm packages when missing, then checks a
# shader library with the independent linker and reflection, and runs its
# functions on the CPU against the C++ single-precision references (written
# to a JSON file first). SCRIPTS names the check scripts (default: the render
# core's two), DUMP_ARG is passed to the reference dump after the file name.
if(NOT EXISTS "${TOOL_DIR}/node_modules/wesl/package.json" OR NOT EXISTS "${TOOL_DIR}/node_modules/wgsl_reflect/package.json")
  execute_process(COMMAND npm ci --no-audit --no-fund WORKING_DIRECTORY "${TOOL_DIR}" RESULT_VARIABLE npm_result)
  if(NOT npm_result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${TOOL_DIR}")
  endif()
endif()
if(NOT DEFINED SCRIPTS)
  set(SCRIPTS library_check.mjs library_exec_check.mjs)
endif()
execute_process(COMMAND "${REFERENCE_DUMP}" "${REFERENCE_JSON}" ${DUMP_ARG} RESULT_VARIABLE dump_result)
if(NOT dump_result EQUAL 0)
  message(FATAL_ERROR "shader_reference_dump failed")
endif()
foreach(script IN LISTS SCRIPTS)
  execute_process(COMMAND node "${TOOL_DIR}/${script}" "${SHADERS}" "${REFERENCE_JSON}" WORKING_DIRECTORY "${TOOL_DIR}" RESULT_VARIABLE node_result)
  if(NOT node_result EQUAL 0)
    message(FATAL_ERROR "shader library check ${script} failed")
  endif()
endforeach()
