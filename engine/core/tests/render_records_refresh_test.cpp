/*
 * Checks that the engine's own adapter and device records are derived from the render core's
 * resources. The conversion is tested first as a plain function, then as a system that runs in
 * each app update, so a record can only be read after the update that follows an insertion. The
 * second test uses a real device from the software core, not a hand-filled record.
 */
#include <gtest/gtest.h>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "kelvo/engine/core/render_records_refresh.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"

namespace kelvo::engine {
namespace {

TEST(RenderRecordsRefresh, features_map_by_name_not_bit_position) {
  // Two flags go into the native word but one is expected out: the pipeline cache flag has no
  // place in the engine's record and must not turn up as some other bit. A conversion that copied
  // the words whole would fail here.
  gpu_core::Features f{gpu_core::feature::TIMESTAMP_QUERY_INSIDE_ENCODERS | gpu_core::feature::PIPELINE_CACHE,
                       gpu_core::feature::TIMESTAMP_QUERY};
  gpu_core::Limits l;
  l.max_texture_dimension_2d = 8192;
  const RenderDevice d = device_record_from(f, l);
  EXPECT_EQ(d.device_features.native, DeviceFeatures::TIMESTAMP_QUERY_INSIDE_ENCODERS);
  EXPECT_EQ(d.device_features.webgpu, DeviceFeatures::TIMESTAMP_QUERY);
  EXPECT_TRUE(d.device_features.has_timestamp_query());
  EXPECT_EQ(d.limits().max_texture_dimension_2d, 8192u);
  EXPECT_EQ(device_record_from(gpu_core::Features{gpu_core::feature::TIMESTAMP_QUERY_INSIDE_PASSES, 0}, l).device_features.native,
            DeviceFeatures::TIMESTAMP_QUERY_INSIDE_PASSES);
  EXPECT_EQ(device_record_from(gpu_core::Features{}, l).device_features.native, 0u);
}

TEST(RenderRecordsRefresh, records_follow_the_render_cores_resources) {
  fw::App app;
  app.add_systems(fw::PreUpdate{}, fw::system("refresh", &refresh_render_records));
  // With no render resources in the world yet, the system has to run through without creating a
  // record.
  app.update();
  EXPECT_FALSE(app.world().contains_resource<RenderAdapter>());

  auto instance = gpu_api::Instance::create();
  auto adapter = *instance.request_adapter({}).poll();
  // Only the 2D texture limit differs between the devices made here, so that number tells which
  // device a record was taken from.
  auto make_device = [&](std::uint32_t max_2d) {
    gpu_core::Limits limits = adapter.limits();
    limits.max_texture_dimension_2d = max_2d;
    return adapter.request_device(gpu_core::DeviceDescriptor{"d", adapter.features(), limits}).poll()->first;
  };
  render::RenderAdapterInfo info = render::RenderAdapterInfo::from(adapter.get_info());
  app.insert_resource(info);
  app.insert_resource(render::RenderDevice{make_device(4096)});
  app.update();
  EXPECT_EQ(app.world().resource<RenderAdapter>().info.name, info.name);
  // The software core reports itself: a CPU device of no driver back end.
  EXPECT_EQ(app.world().resource<RenderAdapter>().info.device_type, AdapterDeviceType::Cpu);
  EXPECT_EQ(app.world().resource<RenderAdapter>().info.backend, AdapterBackend::Noop);
  EXPECT_EQ(app.world().resource<RenderDevice>().limits().max_texture_dimension_2d, 4096u);

  // Inserting the same resource type overwrites the first device. The record must then show 2048,
  // so filling it once and keeping it would not be enough.
  app.insert_resource(render::RenderDevice{make_device(2048)});  // replaced, as after a recovery
  app.update();
  EXPECT_EQ(app.world().resource<RenderDevice>().limits().max_texture_dimension_2d, 2048u);
}

}  // namespace
}  // namespace kelvo::engine
