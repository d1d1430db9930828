#pragma once
// The back end a GPU test suite runs on. CTest runs the core's and the
// front end's suites twice: once as they are (software back end) and once
// with KELVO_GPU_TEST_BACKEND=vulkan, on the machine's Vulkan device with
// the validation layer on; every validation error is kept for the test to
// report.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/gpu_core/global.hpp"

namespace kelvo::gpu_core::testing {

// true when this run asks for the Vulkan back end.
bool vulkan_requested();
// true when the Vulkan back end was asked for and has no device here (the
// test then skips).
bool vulkan_missing();
// A core on the requested back end (the software core when Vulkan is not
// requested or has no device). `software_native_features` are claimed on
// top of the software adapter's own: tests of acceleration-structure
// bookkeeping ask for ray queries, which the software core records but
// cannot trace (the Vulkan adapter claims only what its device has).
std::shared_ptr<Core> make_test_core(InstanceDescriptor descriptor = {}, std::uint64_t software_native_features = 0);
// Validation errors reported since the last call, oldest first.
std::vector<std::string> take_validation_errors();

}  // namespace kelvo::gpu_core::testing
