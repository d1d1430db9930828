// A second back end plugged in through the Backend interface: it records
// the transfers it is asked for instead of moving bytes, as a device back
// end records commands.

#include "core_fixture.hpp"

namespace kelvo::gpu_core::testing {
namespace {

// Real host bytes, so bytes() has something to return, though the recording executor never writes
// to them.
class PlainMemory final : public DeviceMemory {
public:
  explicit PlainMemory(std::uint64_t n) : bytes_(n) {}
  std::span<std::byte> bytes() override { return bytes_; }

private:
  std::vector<std::byte> bytes_;
};

// Appends one line per call, holding just the arguments the test compares, so the log shows both
// which transfers ran and in what order. It keeps a reference, so the log must outlive it.
class RecordingExecutor final : public CommandExecutor {
public:
  explicit RecordingExecutor(std::vector<std::string>& log) : log_(log) {}
  void write_buffer(BufferTarget dst, std::span<const std::byte> data) override {
    log_.push_back("write_buffer +" + std::to_string(dst.offset) + " " + std::to_string(data.size()));
  }
  void write_texture(TextureTarget, std::span<const std::byte> packed, const Extent3d&) override {
    log_.push_back("write_texture " + std::to_string(packed.size()));
  }
  void copy_buffer_to_buffer(BufferTarget src, BufferTarget dst, std::uint64_t size) override {
    log_.push_back("copy_buffer_to_buffer +" + std::to_string(src.offset) + " -> +" + std::to_string(dst.offset) + " " +
                   std::to_string(size));
  }
  void copy_texture_to_buffer(TextureTarget, BufferTarget, std::uint64_t bytes_per_row, std::uint64_t, const Extent3d&) override {
    log_.push_back("copy_texture_to_buffer pitch=" + std::to_string(bytes_per_row));
  }
  void copy_buffer_to_texture(BufferTarget, std::uint64_t, std::uint64_t, TextureTarget, const Extent3d&) override {
    log_.push_back("copy_buffer_to_texture");
  }
  void copy_texture_to_texture(TextureTarget, TextureTarget, const Extent3d&) override { log_.push_back("copy_texture_to_texture"); }
  void fill_buffer(BufferTarget, std::uint64_t size, std::byte) override { log_.push_back("fill_buffer " + std::to_string(size)); }
  void clear_texture(TextureTarget, std::uint32_t layers, std::span<const std::byte> texel,
                     std::span<const std::byte>, const ClearValue&) override {
    log_.push_back("clear_texture layers=" + std::to_string(layers) + " texel=" + std::to_string(texel.size()));
  }

private:
  std::vector<std::string>& log_;
};

// Passes the same log to each executor it makes, so the order holds even if the core begins more
// than one execution. Allocation has no budget and bytes_in_use stays 0.
class RecordingBackend final : public Backend {
public:
  explicit RecordingBackend(std::vector<std::string>& log) : log_(log) {}
  std::string name() const override { return "recording"; }
  std::vector<AdapterConfig> adapters() const override { return {default_adapter_config()}; }
  std::shared_ptr<DeviceMemory> allocate(std::uint64_t bytes) override { return std::make_shared<PlainMemory>(bytes); }
  std::uint64_t bytes_in_use() const override { return 0; }
  std::unique_ptr<CommandExecutor> begin_execution() override { return std::make_unique<RecordingExecutor>(log_); }
  // Unlike the software back end's 1.0, so the check at the end of the test shows that the core
  // asks this back end.
  float timestamp_period_ns() const override { return 2.5f; }
  std::uint64_t next_timestamp() override { return ++ticks_; }
  fw::Expected<ShaderModuleInfo, CoreError> compile_shader(const std::string&, const Features&, const Limits&) override {
    // Reports success with an empty description and never looks at the source.
    return ShaderModuleInfo{};
  }

private:
  std::vector<std::string>& log_;
  std::uint64_t ticks_ = 0;
};

// Records a buffer copy, a clearing render pass and a texture read-back, then compares the
// executor's log with the expected lines. Since nothing moves bytes, the test covers order and
// arguments, not contents.
TEST(BackendSeam, transfers_go_through_the_back_ends_executor_in_submit_order) {
  std::vector<std::string> executed;
  auto core = Core::create(std::make_unique<RecordingBackend>(executed));
  AdapterId a = core->request_adapter({}).value();
  auto [device, queue] = core->adapter_request_device(a, DeviceDescriptor{"d", {}, {}}).value();
  using namespace buffer_usage;
  BufferId src = core->device_create_buffer(device, BufferDescriptor{"s", 64, COPY_SRC | COPY_DST, false}).id;
  // Large enough for both copies: the buffer copy ends at 16 + 32 = 48, and the texture's two rows
  // at a pitch of 256 need at most 512.
  BufferId dst = core->device_create_buffer(device, BufferDescriptor{"d", 512, COPY_DST, false}).id;
  TextureDescriptor td;
  td.size = {4, 2, 1};
  td.usage = texture_usage::COPY_SRC | texture_usage::RENDER_ATTACHMENT;
  TextureId t = core->device_create_texture(device, td).id;
  CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
  ASSERT_FALSE(core->command_encoder_copy_buffer_to_buffer(e, src, 8, dst, 16, 32));
  RenderPassDescriptor rp;
  // The pass draws nothing, so its load operation alone must produce the clear_texture line: one
  // layer, with a 4-byte texel.
  rp.color_attachments.push_back(ColorAttachment{core->texture_create_view(t, {}).id, std::nullopt, std::nullopt, LoadOpKind::Clear});
  auto [pass, err] = core->command_encoder_begin_render_pass(e, rp);
  ASSERT_FALSE(core->render_pass_end(pass));
  ASSERT_FALSE(core->command_encoder_copy_texture_to_buffer(e, TexelCopyTextureInfo{t}, TexelCopyBufferInfo{dst, {0, 256, 2}}, Extent3d{4, 2, 1}));
  auto [cb, finish_err] = core->command_encoder_finish(e, "");
  ASSERT_FALSE(finish_err);
  // Called after the copies were recorded but before the submit, so the write must come first in
  // the log. Its 8 zero bytes at offset 0 give "write_buffer +0 8".
  ASSERT_FALSE(core->queue_write_buffer(queue, src, 0, std::vector<std::byte>(8)));
  ASSERT_FALSE(core->queue_submit(queue, std::vector<CommandBufferId>{cb}).second);
  EXPECT_EQ(executed, (std::vector<std::string>{"write_buffer +0 8", "copy_buffer_to_buffer +8 -> +16 32",
                                                "clear_texture layers=1 texel=4", "copy_texture_to_buffer pitch=256"}));
  EXPECT_EQ(core->queue_get_timestamp_period(queue), 2.5f);
}

}  // namespace
}  // namespace kelvo::gpu_core::testing
