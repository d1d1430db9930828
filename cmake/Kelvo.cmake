# Project-wide compile rules and the helpers every module uses.

# Floating point is strict everywhere: results that must match to the bit
# cannot survive fused multiply-adds or fast-math reassociation.
add_compile_options(-ffp-contract=off -fno-fast-math -Wall -Wextra)

if(KELVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings stop the build only where the project chooses (`make test` turns
# this on): a user's compiler version or build type must never break a build
# over a diagnostic.
option(KELVO_WERROR "Treat warnings as errors in modules that ask for it" OFF)

# kelvo_warnings_as_errors(<target>...): with KELVO_WERROR, warnings as
# errors for targets outside the strict modules (tests, the game program),
# with GCC only: clang reports more there (an unused defaulted comparison of
# a test-local record, for one) and its trees are not clean yet. GCC's
# maybe-uninitialized stays a warning: under -O1 with the sanitizers it
# reports members of std::function, std::regex and vectors of variants inside
# the standard headers, where no code of ours can change it.
function(kelvo_warnings_as_errors)
  if(NOT KELVO_WERROR OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE -Werror -Wno-error=maybe-uninitialized)
  endforeach()
endfunction()

# kelvo_strict_warnings(<target>...): pedantic warnings, and with KELVO_WERROR
# warnings as errors.
function(kelvo_strict_warnings)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE -Wpedantic)
    if(KELVO_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endforeach()
endfunction()

# libFuzzer targets (clang only): every module folder's fuzz/*_fuzz.cpp
# becomes one executable. All code gets coverage instrumentation so the
# fuzzers see the branches of the libraries they drive.
option(KELVO_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(KELVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KELVO_FUZZ needs clang (e.g. -DCMAKE_CXX_COMPILER=clang++-16)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# ThreadSanitizer build (make test-tsan); excludes KELVO_SANITIZE.
option(KELVO_TSAN "Build with ThreadSanitizer" OFF)
if(KELVO_TSAN)
  if(KELVO_SANITIZE)
    message(FATAL_ERROR "KELVO_TSAN and KELVO_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Debug trees are large: every test executable carries the debug info of
# everything it links, and static libraries copy every object once more.
# Thin archives and compressed debug sections in linked files keep a tree at a
# fraction of that; compiled objects are unchanged, so the compiler cache
# still serves them, and debuggers and sanitizer reports read both forms.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()

# Relative relocations packed into a bitmap (DT_RELR, read by glibc since
# 2.36): the sanitizers' per-check records are mostly pointers, and a
# position-independent test executable otherwise carries a 24-byte
# relocation for each, a quarter of its size.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_link_options(-Wl,-z,pack-relative-relocs)
endif()

# Checked trees build every module as a shared library (`make test` turns
# this on): 160-odd test executables each linking the render stack copy it,
# with its sanitizer records, once per executable, and a CI disk does not
# hold that. Release builds keep static libraries, which link the game
# whole and let the optimiser see across modules.
option(KELVO_SHARED_LIBS "Build the modules as shared libraries" OFF)
if(KELVO_SHARED_LIBS)
  set(KELVO_LIBRARY_KIND SHARED)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
else()
  set(KELVO_LIBRARY_KIND STATIC)
endif()

find_program(KELVO_CCACHE ccache)
if(KELVO_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${KELVO_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KELVO_CCACHE})
endif()

# kelvo_library(<target> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [WERROR])
#
# A module folder holds include/ (public headers), src/ (sources and private
# headers), tests/ (GoogleTest, one executable <target>_tests registered with
# CTest) and bench/ (Google Benchmark, <target>_bench). A module without
# sources becomes an interface library.
function(kelvo_library target)
  cmake_parse_arguments(K "WERROR" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;SOURCES" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/src/*.cpp ${dir}/src/*.c)
  list(APPEND srcs ${K_SOURCES})
  # Extra sources are generated data: whole documents as string literals,
  # longer than the 65,536 bytes the standard promises. GCC and clang both
  # take them; only clang's pedantic mode reports it.
  if(K_SOURCES AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set_source_files_properties(${K_SOURCES} PROPERTIES COMPILE_OPTIONS -Wno-overlength-strings)
  endif()
  if(srcs)
    add_library(${target} ${KELVO_LIBRARY_KIND} ${srcs})
    target_include_directories(${target} PUBLIC ${dir}/include PRIVATE ${dir}/src)
    target_link_libraries(${target} PUBLIC ${K_DEPS} PRIVATE ${K_PRIVATE_DEPS})
    if(K_WERROR)
      kelvo_strict_warnings(${target})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${dir}/include)
    target_link_libraries(${target} INTERFACE ${K_DEPS})
  endif()
  if(KELVO_BUILD_TESTS AND EXISTS ${dir}/tests)
    kelvo_tests(${target}_tests DIR ${dir}/tests DEPS ${target} ${K_TEST_DEPS})
  endif()
  if(KELVO_FUZZ AND EXISTS ${dir}/fuzz)
    kelvo_fuzzers(DIR ${dir}/fuzz DEPS ${target} ${K_TEST_DEPS})
  endif()
  if(KELVO_BUILD_BENCH AND EXISTS ${dir}/bench)
    kelvo_bench(${target}_bench DIR ${dir}/bench DEPS ${target} ${K_TEST_DEPS})
  endif()
endfunction()

# kelvo_tests(<exe> DIR <folder> DEPS ...): every *.cpp in the folder (not
# below it) becomes one GoogleTest executable; each test case is its own CTest
# test so ctest can run them in parallel.
function(kelvo_tests exe)
  cmake_parse_arguments(K "" "DIR" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${K_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${exe} ${srcs})
  target_include_directories(${exe} PRIVATE ${K_DIR})
  target_link_libraries(${exe} PRIVATE ${K_DEPS} kelvo_test_support GTest::gmock GTest::gtest_main Threads::Threads)
  kelvo_warnings_as_errors(${exe})
  # Optimised test builds with GCC 12 carry two known false positives of
  # its middle end, which tests meet far more often than library code: the
  # members of std::variant and std::optional alternatives that are not the
  # held one reported as used uninitialised where tests copy cameras,
  # render targets and binding lists by value (GCC bug 80635), and a
  # literal joined to a std::string (`"n" + std::to_string(i)`) reported as
  # an overlapping copy of 2^63 bytes (GCC bug 105329, mended in GCC 13).
  # Tests only; library sources keep both warnings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${exe} PRIVATE -Wno-maybe-uninitialized -Wno-restrict)
  endif()
  # The label (the executable's name) lets the clang and TSan runs pick
  # whole modules: ctest -L 'game_hud_tests|fw_core_tests'.
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${K_DIR} PROPERTIES TIMEOUT 600 LABELS ${exe})
endfunction()

# kelvo_tests_again(<exe> PREFIX <p> ENV <VAR=value>): registers the test
# executable's cases a second time, named <p>.<case>, run with the variable
# set (a suite run again under the parallel executor or another GPU back end).
function(kelvo_tests_again exe)
  cmake_parse_arguments(K "" "PREFIX;ENV" "" ${ARGN})
  if(NOT TARGET ${exe})
    return()
  endif()
  get_target_property(dir ${exe} SOURCE_DIR)
  gtest_discover_tests(${exe} TEST_PREFIX "${K_PREFIX}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${dir}/tests PROPERTIES TIMEOUT 600 LABELS ${exe} ENVIRONMENT ${K_ENV})
endfunction()

# kelvo_tests_on_vulkan(<exe>): the GPU suite <exe> runs a second time on
# the Vulkan back end (tests named "vulkan.<suite>.<case>"); its fixtures
# pick the back end through gpu_core_test_backend.
function(kelvo_tests_on_vulkan exe)
  target_link_libraries(${exe} PRIVATE gpu_core_test_backend)
  kelvo_tests_again(${exe} PREFIX vulkan ENV KELVO_GPU_TEST_BACKEND=vulkan)
endfunction()

function(kelvo_bench exe)
  cmake_parse_arguments(K "" "DIR" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${K_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${exe} ${srcs})
  target_link_libraries(${exe} PRIVATE ${K_DEPS} kelvo_test_support benchmark::benchmark benchmark::benchmark_main Threads::Threads)
endfunction()

# kelvo_fuzzers(DIR <folder> DEPS ...): each <name>_fuzz.cpp in the folder
# becomes the libFuzzer executable <name>_fuzz. The folder may hold
# <name>_fuzz.seeds, the fixtures scripts/fuzz-seeds.sh turns into its seed
# corpus. Every fuzzer is listed in <build>/fuzzers.txt (name, executable,
# seeds file) for scripts/run-fuzzers.sh.
function(kelvo_fuzzers)
  cmake_parse_arguments(K "" "DIR" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${K_DIR}/*_fuzz.cpp)
  foreach(src IN LISTS srcs)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_include_directories(${name} PRIVATE ${K_DIR})
    target_link_libraries(${name} PRIVATE ${K_DEPS} kelvo_test_support)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    if(NOT TARGET kelvo_fuzzers)
      add_custom_target(kelvo_fuzzers)
    endif()
    add_dependencies(kelvo_fuzzers ${name})
    set_property(GLOBAL APPEND PROPERTY KELVO_FUZZER_LINES "${name} $<TARGET_FILE:${name}> ${K_DIR}/${name}.seeds")
  endforeach()
endfunction()

# Called once at the end of the top-level list file.
function(kelvo_write_fuzzer_list)
  get_property(lines GLOBAL PROPERTY KELVO_FUZZER_LINES)
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${content}\n")
endfunction()

# kelvo_embed_shaders(<target> FUNCTION <fn> NAMESPACE <ns> DIR <folder>):
# compiles every .wesl/.wgsl file below the folder into the target as a table
# of (relative path, text) returned by ns::fn(); regenerated when a file
# changes. The target must link render_shader (for EmbeddedShader).
function(kelvo_embed_shaders target)
  cmake_parse_arguments(E "" "FUNCTION;NAMESPACE;DIR" "" ${ARGN})
  file(GLOB_RECURSE shader_files CONFIGURE_DEPENDS ${E_DIR}/*.wesl ${E_DIR}/*.wgsl)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${E_FUNCTION}_embedded.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DDIR=${E_DIR} -DOUT=${out} -DNAMESPACE=${E_NAMESPACE} -DFUNCTION=${E_FUNCTION}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_shaders.cmake
    DEPENDS ${shader_files} ${PROJECT_SOURCE_DIR}/cmake/embed_shaders.cmake
    COMMENT "Embedding shaders of ${E_DIR}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
