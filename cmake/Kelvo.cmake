# Project-wide compile rules and the helpers every module uses.

# Floating point is strict everywhere: results that must match to the bit
# cannot survive fused multiply-adds or fast-math reassociation.
add_compile_options(-ffp-contract=off -fno-fast-math -Wall -Wextra)

if(KELVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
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
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${dir}/include PRIVATE ${dir}/src)
    target_link_libraries(${target} PUBLIC ${K_DEPS} PRIVATE ${K_PRIVATE_DEPS})
    if(K_WERROR)
      target_compile_options(${target} PRIVATE -Wpedantic -Werror)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${dir}/include)
    target_link_libraries(${target} INTERFACE ${K_DEPS})
  endif()
  if(KELVO_BUILD_TESTS AND EXISTS ${dir}/tests)
    kelvo_tests(${target}_tests DIR ${dir}/tests DEPS ${target} ${K_TEST_DEPS})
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
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${K_DIR} PROPERTIES TIMEOUT 600)
endfunction()

function(kelvo_bench exe)
  cmake_parse_arguments(K "" "DIR" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${K_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${exe} ${srcs})
  target_link_libraries(${exe} PRIVATE ${K_DEPS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
endfunction()
