/*
 * Checks when front-end objects let go of their core ids and of the state they share. Most tests
 * clear the core's call log, release objects in a chosen order and read the log back; others watch
 * shared state through weak pointers or a probe held by the error handler. Any remaining record,
 * such as a single buffer, keeps the sink and the core alive. The rest covers requested features,
 * adapter enumeration and the device-lost callback.
 */
#include "fixture.hpp"

namespace kelvo::gpu_api::testing {
namespace {

using Lifetime = ApiTest;

// Keeps the call name in front of the id. A line without a space comes back whole, since the
// failed search yields the largest length.
std::string kind_of(const std::string& line) { return line.substr(0, line.find(' ')); }

TEST_F(Lifetime, drop_order_call_log) {
  std::vector<std::string> order;
  {
    auto b = buffer(16, gpu_core::buffer_usage::COPY_DST);
    TextureDescriptor d;
    d.size = {4, 4, 1};
    d.usage = gpu_core::texture_usage::TEXTURE_BINDING;
    auto t = std::make_optional(device().create_texture(d));
    auto v = t->create_view({});
    auto enc = device().create_command_encoder("e");
    // Finishing happens before the log is cleared, so the encoder's one drop is not in the list
    // below; a second drop by the moved-from encoder would show up there.
    auto cb = std::move(enc).finish();
    core().clear_call_log();
    t.reset();  // the view still holds the texture
    EXPECT_TRUE(log_lines({"texture_drop"}).empty());
  }
  for (const auto& l : log_lines({"buffer_drop", "texture_drop", "texture_view_drop", "command_buffer_drop",
                                   "command_encoder_drop"})) {
    order.push_back(kind_of(l));
  }
  // Locals go in reverse order: command buffer, view (then its texture), buffer.
  EXPECT_EQ(order, (std::vector<std::string>{"command_buffer_drop", "texture_view_drop", "texture_drop", "buffer_drop"}));
}

TEST_F(Lifetime, finished_encoder_drops_its_id_at_once) {
  auto enc = device().create_command_encoder("e");
  // The id is read first because finishing moves the encoder away.
  const auto id = enc.id();
  core().clear_call_log();
  auto cb = std::move(enc).finish();
  auto lines = log_lines({"command_encoder_finish", "command_encoder_drop"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "command_encoder_drop " + gpu_core::to_string(id));
}

TEST_F(Lifetime, sink_is_released_after_the_core_id_is_dropped) {
  auto log_at_release = std::make_shared<std::vector<std::string>>();
  // Copies the call log at the moment it is destroyed, which shows what the core had been told
  // before the sink released its handler.
  struct Probe {
    gpu_core::Core* core;
    std::shared_ptr<std::vector<std::string>> out;
    ~Probe() {
      if (out) *out = core->call_log();
    }
  };
  auto probe = std::make_shared<Probe>();
  probe->core = &core();
  probe->out = log_at_release;
  device().set_error_handler(std::make_shared<const UncapturedErrorHandler>([probe](Error) {}));
  // From here the handler's closure is the sole owner of the probe, so the probe dies with the
  // handler.
  probe.reset();
  std::optional<Buffer> b = buffer(16, gpu_core::buffer_usage::COPY_DST);
  const auto id = b->id();
  // Leave the buffer as the sink's last holder.
  pair.first = Device(nullptr);
  pair.second = Queue(nullptr);
  core().clear_call_log();
  EXPECT_TRUE(log_at_release->empty());
  b.reset();
  ASSERT_FALSE(log_at_release->empty()) << "the sink (and its handler) went with the buffer";
  // The drop is already the last line when the handler goes, so the id was given back while the
  // sink still existed.
  EXPECT_EQ(log_at_release->back(), "buffer_drop " + gpu_core::to_string(id));
}

TEST_F(Lifetime, global_state_outlives_the_instance_until_the_last_record) {
  // A weak pointer watches the core without keeping it alive.
  std::weak_ptr<gpu_core::Core> core_alive = instance.context()->core;
  auto b = std::make_optional(buffer(16, gpu_core::buffer_usage::COPY_DST));
  // With the first instance replaced and the adapter emptied, the device, queue and buffer still
  // hold the old context. From here core() reaches the new instance's core.
  instance = Instance::create();
  adapter = Adapter(nullptr);
  EXPECT_FALSE(core_alive.expired());
  pair.first = Device(nullptr);
  pair.second = Queue(nullptr);
  EXPECT_FALSE(core_alive.expired()) << "the buffer still holds the context";
  b.reset();
  EXPECT_TRUE(core_alive.expired());
}

TEST_F(Lifetime, device_requested_features_are_kept_apart_from_reported_ones) {
  auto r = adapter.request_device(DeviceDescriptor{"small", Features{}, adapter.limits()}).poll();
  ASSERT_TRUE(r.has_value());
  // The fixture's own device asks for all features of the adapter; this one asks for none, and
  // must report that request and not what the adapter offers.
  EXPECT_EQ(r->first.requested_features(), Features{});
  EXPECT_EQ(r->first.adapter_info(), adapter.get_info());
}

TEST_F(Lifetime, enumerating_a_mask_without_adapters_is_empty) {
  EXPECT_TRUE(instance.enumerate_adapters(gpu_core::backend_bit(gpu_core::BackendKind::Metal)).poll().empty());
  EXPECT_EQ(instance.enumerate_adapters(gpu_core::ALL_BACKENDS_MASK).poll().size(), 1u);
}

TEST_F(Lifetime, device_lost_callback_set_last_runs_once) {
  int first = 0, second = 0;
  device().set_device_lost_callback([&](gpu_core::DeviceLostReason, std::string) { ++first; });
  device().set_device_lost_callback([&](gpu_core::DeviceLostReason, std::string) { ++second; });
  // The loss is delivered inside this call, with no poll. The second callback replaced the first
  // and was not added to it.
  core().device_lose(device().id(), gpu_core::DeviceLostReason::Destroyed, "gone");
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace kelvo::gpu_api::testing
