/*
 * Turns a newly created device, its queue and its adapter into world resources, and holds the
 * conversions that go with them: adapter information with its debug text, and the compressed
 * texture formats a device's features allow. unpack_into uses the bundle up, giving copies to the
 * main world first and the originals to the render world last.
 */
#include "kelvo/render/core/render_resources.hpp"

#include <string>

#include "kelvo/render/core/error_handler.hpp"
#include "kelvo/render/core/pipeline_cache.hpp"

namespace kelvo::render {
namespace {
const char* device_type_name(gpu_core::DeviceType t) {
  switch (t) {
    case gpu_core::DeviceType::Other: return "Other";
    case gpu_core::DeviceType::IntegratedGpu: return "IntegratedGpu";
    case gpu_core::DeviceType::DiscreteGpu: return "DiscreteGpu";
    case gpu_core::DeviceType::VirtualGpu: return "VirtualGpu";
    case gpu_core::DeviceType::Cpu: return "Cpu";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new enumerator is not handled.
  return "Other";
}
std::string quoted(const std::string& s) { return "\"" + s + "\""; }
}  // namespace

// Fields not set here, such as the PCI bus id, the subgroup sizes and limit_bucket, keep their
// defaults.
RenderAdapterInfo RenderAdapterInfo::from(const gpu_core::AdapterInfo& i) {
  RenderAdapterInfo o;
  o.name = i.name;
  o.vendor = i.vendor;
  o.device = i.device;
  o.device_type = i.device_type;
  o.driver = i.driver;
  o.driver_info = i.driver_info;
  o.backend = i.backend;
  return o;
}

std::string RenderAdapterInfo::debug() const {
  return "AdapterInfo { name: " + quoted(name) + ", vendor: " + std::to_string(vendor) +
         ", device: " + std::to_string(device) + ", device_type: " + device_type_name(device_type) +
         ", device_pci_bus_id: " + quoted(device_pci_bus_id) + ", driver: " + quoted(driver) +
         ", driver_info: " + quoted(driver_info) + ", backend: " + gpu_core::backend_name(backend) +
         ", subgroup_min_size: " + std::to_string(subgroup_min_size) +
         ", subgroup_max_size: " + std::to_string(subgroup_max_size) +
         ", transient_saves_memory: " + (transient_saves_memory ? "true" : "false") +
         ", limit_bucket: " + (limit_bucket ? "Some(" + quoted(*limit_bucket) + ")" : std::string("None")) + " }";
}

CompressedImageFormatSupport CompressedImageFormatSupport::from_features(const gpu_core::Features& f) {
  std::uint32_t flags = 0;
  // The features come in two words: ASTC HDR is a native feature, the other three are WebGPU ones.
  // A device with just BC and ETC2 ends up with BC | ETC2.
  if (f.webgpu & gpu_core::feature::TEXTURE_COMPRESSION_ASTC) flags |= ASTC_LDR;
  if (f.native & gpu_core::feature::TEXTURE_COMPRESSION_ASTC_HDR) flags |= ASTC_HDR;
  if (f.webgpu & gpu_core::feature::TEXTURE_COMPRESSION_BC) flags |= BC;
  if (f.webgpu & gpu_core::feature::TEXTURE_COMPRESSION_ETC2) flags |= ETC2;
  return CompressedImageFormatSupport{flags};
}

// Callable on an rvalue only, because the members are moved out and the bundle is used up
// afterwards.
void RenderResources::unpack_into(fw::World& main, fw::World& render, bool synchronous_pipeline_compilation) && {
  const gpu_core::Features features = device.device.features();
  main.insert_resource(device);
  main.insert_resource(queue);
  main.insert_resource(adapter_info);
  main.insert_resource(adapter);
  main.insert_resource(CompressedImageFormatSupport::from_features(features));

  render.insert_resource(std::move(additional_vulkan_features));
  render.insert_resource(instance);
  // Uses the device, so it has to come before the device is moved into the render world.
  render.insert_resource(PipelineCache::create(device.device, synchronous_pipeline_compilation));

  // The callbacks capture copies of the slot handles, so what they record later can be seen
  // through the resource in the render world. They are set before `slots` is moved, as its members
  // can't be relied on after that.
  DeviceErrorSlots slots;
  device.device.set_device_lost_callback(
      [lost = slots.device_lost](gpu_core::DeviceLostReason reason, std::string message) {
        record_device_lost(lost, reason, std::move(message));
      });
  device.device.set_error_handler(std::make_shared<const gpu_api::UncapturedErrorHandler>(
      [uncaptured = slots.uncaptured](gpu_api::Error e) { record_uncaptured_error(uncaptured, std::move(e)); }));
  render.insert_resource(std::move(slots));

  // The moves come last, since the copies, the pipeline cache and the callbacks above still needed
  // these members.
  render.insert_resource(std::move(device));
  render.insert_resource(std::move(queue));
  render.insert_resource(std::move(adapter));
  render.insert_resource(std::move(adapter_info));
}

}  // namespace kelvo::render
