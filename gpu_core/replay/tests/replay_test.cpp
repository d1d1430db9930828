// Recording a small scene through the front end and replaying it on a fresh
// core; refusing recordings that are cut short or corrupt.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fw/image_io/png_writer.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/gpu_core/env_settings.hpp"
#include "kelvo/gpu_core/recording.hpp"
#include "kelvo/gpu_core/replay/replayer.hpp"
#include "kelvo/gpu_core/testing/test_backend.hpp"

namespace kelvo::gpu_core::replay {
namespace {

namespace api = gpu_api;
namespace rec = recording;

// The edge of the square target in texels. The row size follows from it: 64 texels of 4 bytes make
// exactly 256, so the copied rows lie back to back in the buffer and the read-back bytes can be
// compared without stripping padding. With an edge of 32 a row would be 128 bytes, which a
// texture-to-buffer copy does not accept as its row pitch.
constexpr std::uint32_t SIZE = 64;
constexpr std::uint32_t ROW = SIZE * 4;  // bytes of a target row: 256, as copies into buffers need

// The folder is made on demand, and it is no error if it exists already. The name alone decides
// the path, so two tests that use the same name overwrite each other's file.
std::filesystem::path scratch(const std::string& name) {
  const auto dir = std::filesystem::path(KELVO_TEST_PNG_DIR);
  std::filesystem::create_directories(dir);
  return dir / name;
}

std::vector<std::byte> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. A file that cannot be opened yields an empty vector, not an error.
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> out(chars.size());
  std::memcpy(out.data(), chars.data(), chars.size());
  return out;
}

// Pictures of each back end's run under their own names (the runs go in parallel).
void write_picture(const std::vector<std::byte>& texels, const std::string& name) {
  // The image is described as SIZE by SIZE texels of four bytes, so the caller passes ROW * SIZE
  // bytes. The result of the write is dropped: a picture is an aid for the eye, and failing to
  // write one does not fail the test.
  std::vector<std::uint8_t> bytes(texels.size());
  std::memcpy(bytes.data(), texels.data(), texels.size());
  (void)fw::write_png(fw::Image::create({SIZE, SIZE, 1}, fw::TextureDimension::D2, bytes, fw::TextureFormat::Rgba8Unorm,
                                        fw::RenderAssetUsages::all()),
                      scratch((testing::vulkan_requested() ? "vulkan_" : "software_") + name));
}

template <class T>
std::span<const std::byte> bytes_of(const T& v) {
  return std::as_bytes(std::span(&v, 1));
}

// A triangle over the lower left half of a cleared target, its colour a
// sampled texel times a tint from a uniform buffer; each frame writes the
// tint, makes a bind group of its own, draws, copies the target into a
// buffer and reads that back.
class Scene {
public:
  // Builds everything that outlives a single frame. The checks are EXPECT and not ASSERT because a
  // fatal assertion returns from the function, which a constructor does not allow.
  explicit Scene(std::shared_ptr<Core> core) : instance_(api::Instance::from_core(std::move(core))) {
    auto adapter = instance_.request_adapter({}).poll();
    EXPECT_TRUE(adapter.has_value());
    adapter_.emplace(std::move(*adapter));
    auto pair = adapter_->request_device(DeviceDescriptor{"dev", adapter_->features(), adapter_->limits()}).poll();
    EXPECT_TRUE(pair.has_value());
    device_.emplace(std::move(pair->first));
    queue_.emplace(std::move(pair->second));
    api::Device& d = *device_;

    // COPY_SRC is there for the copy at the end of each frame. The format stays at its default, as
    // does that of the pipeline's ColorTargetState; the two must agree, so set both if you set
    // one.
    TextureDescriptor target_desc;
    target_desc.label = "target";
    target_desc.size = {SIZE, SIZE, 1};
    target_desc.usage = texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC;
    target_.emplace(d.create_texture(target_desc));
    target_view_.emplace(target_->create_view({}));

    TextureDescriptor texel_desc;
    texel_desc.label = "texel";
    texel_desc.size = {2, 2, 1};
    texel_desc.usage = texture_usage::TEXTURE_BINDING | texture_usage::COPY_DST;
    texel_.emplace(d.create_texture(texel_desc));
    // All four texels are alike, so the sampled colour does not depend on the sampler's filter,
    // although the shader samples at 0.5, 0.5, the point where the four meet.
    const std::array<std::uint8_t, 16> texels{255, 128, 64, 255, 255, 128, 64, 255,
                                              255, 128, 64, 255, 255, 128, 64, 255};
    // Two texels of 4 bytes make the 8 bytes per row, and there are 2 rows. Queue writes are free
    // of the 256-byte row rule that copies into buffers obey.
    queue_->write_texture(api::TexelCopyTextureInfo{&*texel_}, std::as_bytes(std::span(texels)),
                          TexelCopyBufferLayout{0, 8, 2}, {2, 2, 1});
    texel_view_.emplace(texel_->create_view({}));
    sampler_.emplace(d.create_sampler({}));

    // Clip space corners (-1, -1), (1, -1) and (-1, 1). Clip space has y pointing up while texel
    // rows count from the top, so the covered half is the one with small x and large row numbers.
    const std::array<float, 6> corners{-1, -1, 1, -1, -1, 1};
    vertices_.emplace(d.create_buffer_init(
        {"vertices", std::as_bytes(std::span(corners)), buffer_usage::VERTEX | buffer_usage::COPY_DST}));
    // This first tint never reaches a picture, since frame() overwrites it before it draws.
    // COPY_DST on the buffer is what permits that write.
    const std::array<float, 4> tint{1.0f, 0.5f, 1.0f, 1.0f};
    tint_.emplace(d.create_buffer_init(
        {"tint", std::as_bytes(std::span(tint)), buffer_usage::UNIFORM | buffer_usage::COPY_DST}));
    // Holds one whole target, 256 * 64 = 16384 bytes. WebGPU lets MAP_READ be combined with
    // COPY_DST only, so the target is copied here and cannot be rendered into a mappable resource
    // directly.
    readback_.emplace(d.create_buffer({"readback", ROW * SIZE, buffer_usage::MAP_READ | buffer_usage::COPY_DST, false}));

    // The binding numbers 0, 1 and 2 must match the @binding numbers in the shader and the entries
    // of the group that frame() makes.
    BindGroupLayoutDescriptor layout_desc{"scene", {{0, 3, BindingKind::UniformBuffer, false, std::nullopt},
                                                     {1, 2, BindingKind::Texture, false, std::nullopt},
                                                     {2, 2, BindingKind::Sampler, false, std::nullopt}}};
    layout_.emplace(d.create_bind_group_layout(layout_desc));
    pipeline_layout_.emplace(d.create_pipeline_layout({"scene", {&*layout_}, 0}));
    // The fragment colour is the same over the whole triangle: the sampling point is fixed, and
    // the level is given explicitly. The pixel checks can therefore look at one texel of each
    // half.
    module_.emplace(d.create_shader_module({"scene", api::ShaderSourceKind::Wgsl, R"(
      @group(0) @binding(0) var<uniform> tint: vec4f;
      @group(0) @binding(1) var texel: texture_2d<f32>;
      @group(0) @binding(2) var smp: sampler;
      @vertex fn vs(@location(0) p: vec2f) -> @builtin(position) vec4f { return vec4f(p, 0.0, 1.0); }
      @fragment fn fs() -> @location(0) vec4f { return textureSampleLevel(texel, smp, vec2f(0.5), 0.0) * tint; }
    )"}));
    api::RenderPipelineDescriptor p;
    p.label = "scene";
    p.layout = &*pipeline_layout_;
    p.vertex.stage.module = &*module_;
    // One vertex is two floats, hence the stride of 8 bytes, and the attribute feeds @location(0)
    // of the vertex shader. No entry point is named for either stage; the module has just one for
    // each.
    p.vertex.buffers.push_back(VertexBufferLayout{
        8, VertexStepMode::Vertex, {VertexAttribute{static_cast<std::uint32_t>(fw::VertexFormat::Float32x2), 0, 0}}});
    p.fragment = api::FragmentState{api::ProgrammableStage{&*module_}, {ColorTargetState{}}};
    pipeline_.emplace(d.create_render_pipeline(p));
  }

  // Runs one full cycle from writing the tint to ending the frame, and leaves the pixels in read_,
  // replacing those of the frame before. Only the green part of the tint varies, so frames can be
  // told apart: texel green 128 gives 32 at 0.25 and 64 at 0.5.
  void frame(float green) {
    api::Device& d = *device_;
    const std::array<float, 4> tint{0.5f, green, 1.0f, 1.0f};
    // Queue writes take effect before work submitted later, so the draw below sees this tint and
    // not the previous one.
    queue_->write_buffer(*tint_, 0, std::as_bytes(std::span(tint)));
    // The group is a local and is destroyed when the function returns, which is after
    // mark_frame_end. Its release therefore comes behind the mark of the frame that made it.
    api::BindGroup group = d.create_bind_group(
        {"scene", &*layout_,
         {{0, {api::BufferBinding{&*tint_}}}, {1, {static_cast<const api::TextureView*>(&*texel_view_)}}, {2, {static_cast<const api::Sampler*>(&*sampler_)}}}});
    api::CommandEncoder encoder = d.create_command_encoder("frame");
    {
      // The braces matter: the pass ends when it goes out of scope, and the encoder takes no copy
      // while a pass is still open.
      api::RenderPassDescriptor pass_desc;
      pass_desc.label = "scene";
      pass_desc.color_attachments.push_back(api::RenderPassColorAttachment{
          &*target_view_, std::nullopt, nullptr, LoadOpKind::Clear, Color{0.1, 0.2, 0.3, 1.0}, StoreOp::Store});
      api::RenderPass pass = encoder.begin_render_pass(pass_desc);
      pass.set_pipeline(*pipeline_);
      pass.set_bind_group(0, &group, {});
      pass.set_vertex_buffer(0, vertices_->whole());
      pass.draw(0, 3, 0, 1);
    }
    encoder.copy_texture_to_buffer(api::TexelCopyTextureInfo{&*target_},
                                   api::TexelCopyBufferInfo{&*readback_, TexelCopyBufferLayout{0, ROW, SIZE}},
                                   {SIZE, SIZE, 1});
    (void)queue_->submit(std::move(encoder).finish());
    // The callback has nothing to do, because the poll that follows completes the mapping before
    // the range is asked for.
    readback_->whole().map_async(MapMode::Read, [](auto) {});
    (void)d.poll({true, std::nullopt, std::nullopt});
    {
      // The bytes are copied out since the mapped memory is gone after unmap, and the view is
      // confined to this block so that it does not outlive the mapping.
      auto view = readback_->whole().get_mapped_range();
      EXPECT_TRUE(view.has_value());
      if (view) read_.assign(view->bytes().begin(), view->bytes().end());
    }
    // A mapped buffer cannot be used by a submission, so without this the next frame's copy into
    // it would be refused.
    readback_->unmap();
    // Frames are counted by this mark. A core that records stops by itself once it has seen as
    // many as it was asked for.
    instance_.core().mark_frame_end();
  }

  Core& core() { return instance_.core(); }
  // The id as the recording core knows it, which is also the name the texture has in the file.
  TextureId target() const { return target_->id(); }
  const std::vector<std::byte>& read() const { return read_; }

private:
  // The handles are optionals because each can only be made once the ones before it exist. Members
  // are destroyed in reverse order, so the pipeline goes first and the instance last; keep that in
  // mind when you add one.
  api::Instance instance_;
  std::optional<api::Adapter> adapter_;
  std::optional<api::Device> device_;
  std::optional<api::Queue> queue_;
  std::optional<api::Texture> target_, texel_;
  std::optional<api::TextureView> target_view_, texel_view_;
  std::optional<api::Sampler> sampler_;
  std::optional<api::Buffer> vertices_, tint_, readback_;
  std::optional<api::BindGroupLayout> layout_;
  std::optional<api::PipelineLayout> pipeline_layout_;
  std::optional<api::ShaderModule> module_;
  std::optional<api::RenderPipeline> pipeline_;
  std::vector<std::byte> read_;
};

// Shares the recording step between tests. The fixture remembers the file and the target's id,
// since the scene and its core are gone by the time a test replays.
class Replay : public ::testing::Test {
public:
  void SetUp() override {
    if (testing::vulkan_missing()) GTEST_SKIP() << "no Vulkan device on this machine";
  }
  void TearDown() override {
    // Validation errors are gathered while the test runs and turn into failures here, so a test
    // can fail although all its pixels match.
    for (const auto& e : testing::take_validation_errors()) ADD_FAILURE() << "Vulkan validation error: " << e;
  }

  // The scene's frames recorded to a file of this test's own; the pixels the
  // program read back in its last frame.
  std::vector<std::byte> record(const std::string& name, std::uint64_t frames, std::uint64_t recorded_frames) {
    // Must be set first, as make_recording_core opens the file at path_. The prefix keeps the runs
    // of the two back ends from writing to the same file.
    path_ = scratch((testing::vulkan_requested() ? "vulkan_" : "software_") + name + ".kgpurec");
    Scene scene(make_recording_core(recorded_frames));
    // Green runs 0.25, 0.5, 0.75 and so on; a recording of two frames ends with 0.5.
    for (std::uint64_t f = 0; f < frames; ++f) scene.frame(0.25f + 0.25f * static_cast<float>(f));
    // The recording must have ended by itself, so frames may not be less than recorded_frames. The
    // check stands before the scene is destroyed, so that destruction cannot be what ended it.
    EXPECT_FALSE(scene.core().recording());
    target_ = scene.target();
    return scene.read();
  }

  // Recording starts before the core is given to a Scene, so the creation of the device and of
  // every lasting object is in the file too. A replay on a fresh core depends on that.
  std::shared_ptr<Core> make_recording_core(std::uint64_t frames) {
    auto core = testing::make_test_core();
    EXPECT_EQ(core->start_recording(path_.string(), frames), std::nullopt);
    return core;
  }

  std::filesystem::path path_;
  // Belongs to the recording core. A replaying core has ids of its own, and Replayer::replayed
  // translates.
  TextureId target_;
};

// Replays frame 2, the last one recorded, because record() returns the pixels of the last frame.
// The frame writes its own tint and clears its target, so each round must give the same bytes
// whatever the round before left behind.
TEST_F(Replay, a_replayed_frame_draws_the_recorded_picture_every_time) {
  const std::vector<std::byte> recorded = record("two_frames", 2, 2);
  ASSERT_EQ(recorded.size(), std::size_t{ROW} * SIZE);
  write_picture(recorded, "replay_recorded.png");

  Replayer replayer(testing::make_test_core());
  // Loading and preparing return an error text on failure, so nullopt means success.
  ASSERT_EQ(replayer.load_file(path_.string()), std::nullopt);
  ASSERT_EQ(replayer.frames(), 2u);
  ASSERT_EQ(replayer.prepare(2), std::nullopt);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    replayer.replay_frame();
    (void)replayer.core().device_poll(replayer.device(), {true, std::nullopt, std::nullopt});
    const TextureId target = replayer.replayed(target_);
    ASSERT_FALSE(target.is_none());
    const std::vector<std::byte> replayed = replayer.core().debug_read_texture(target);
    write_picture(replayed, "replay_replayed.png");
    EXPECT_EQ(replayed, recorded);
  }
  // A call refused during replay is counted and does not stop the run. This check catches refusals
  // that leave the picture unchanged and prints the first one.
  EXPECT_EQ(replayer.stats().refused, 0u) << (replayer.stats().first_refusals.empty() ? "" : replayer.stats().first_refusals[0]);
  // The picture is the scene's: the clear colour above the diagonal, the
  // texel (255, 128, 64) times the second frame's tint (0.5, 0.5, 1) below.
  // The software core clears but does not draw.
  if (!testing::vulkan_requested()) return;
  // Channel c of the texel at column x, row y. For (62, 1, 0) the index is (1 * 64 + 62) * 4 =
  // 504.
  auto texel = [&](std::uint32_t x, std::uint32_t y, int c) {
    return std::to_integer<int>(recorded[(std::size_t{y} * SIZE + x) * 4 + static_cast<std::size_t>(c)]);
  };
  // The clear colour 0.1 is 25.5 of 255 and 0.3 is 76.5. Both lie halfway between two values, so a
  // tolerance of 1 allows rounding either way. Column 62 of row 1 is far from the diagonal.
  EXPECT_NEAR(texel(SIZE - 2, 1, 0), 26, 1);
  EXPECT_NEAR(texel(SIZE - 2, 1, 2), 77, 1);
  // Red is 255 * 0.5 = 127.5, green 128 * 0.5 = 64 and blue 64 * 1 = 64. Green also proves that
  // the second frame's tint was used: the first frame's 0.25 would give 32.
  EXPECT_NEAR(texel(1, SIZE - 2, 0), 128, 1);
  EXPECT_NEAR(texel(1, SIZE - 2, 1), 64, 1);
  EXPECT_NEAR(texel(1, SIZE - 2, 2), 64, 1);
}

// Each frame makes a bind group and an encoder, so a replay that forgot to release would grow with
// every round. Frame 2 of 3 is used, which has recorded frames on both sides.
TEST_F(Replay, a_frame_replayed_often_makes_no_more_objects_than_it_releases) {
  (void)record("objects", 3, 3);
  Replayer replayer(testing::make_test_core());
  ASSERT_EQ(replayer.load_file(path_.string()), std::nullopt);
  ASSERT_EQ(replayer.prepare(2), std::nullopt);
  replayer.replay_frame();
  Core& core = replayer.core();
  (void)core.device_poll(replayer.device(), {true, std::nullopt, std::nullopt});
  // The baseline is taken after one replay and not after prepare, so objects that a replayed frame
  // leaves alive are in it. Both counts follow a poll, which lets finished work give up what it
  // held.
  std::vector<std::size_t> after_one;
  // Kinds are numbered from 1, so kind k is stored at index k - 1.
  for (int k = 1; k <= OBJECT_KIND_COUNT; ++k) after_one.push_back(core.live_objects(static_cast<ObjectKind>(k)));
  for (int round = 0; round < 4; ++round) replayer.replay_frame();
  (void)core.device_poll(replayer.device(), {true, std::nullopt, std::nullopt});
  for (int k = 1; k <= OBJECT_KIND_COUNT; ++k) {
    EXPECT_EQ(core.live_objects(static_cast<ObjectKind>(k)), after_one[static_cast<std::size_t>(k - 1)])
        << object_kind_name(static_cast<ObjectKind>(k));
  }
  EXPECT_EQ(replayer.stats().refused, 0u) << (replayer.stats().first_refusals.empty() ? "" : replayer.stats().first_refusals[0]);
}

// The scene draws three frames but asks for two, so the third must leave no trace in the file.
// Frames are numbered from 1, which makes prepare(2) the last valid request here.
TEST_F(Replay, a_recording_holds_the_frames_asked_for_and_stops) {
  (void)record("stops", 3, 2);
  Replayer replayer(testing::make_test_core());
  ASSERT_EQ(replayer.load_file(path_.string()), std::nullopt);
  EXPECT_EQ(replayer.frames(), 2u);
  EXPECT_GT(replayer.frame_records(2), 0u);
  const auto refused = replayer.prepare(3);
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("frame 3 asked for, the recording holds 2 whole frames"), std::string::npos) << *refused;
}

// Cases of a damaged file: where the damage is and what the refusal says.
struct Damage {
  const char* name;
  // Changes a well-formed file in place, and may also change its size.
  std::function<void(std::vector<std::byte>&)> apply;
  // A part of the expected message, not the whole text.
  const char* says;
};

// The start of a file without records: the magic, then a 4-byte version at byte 8, 12 bytes in
// all. The first record begins at byte 12, the place the expected messages name.
std::vector<std::byte> header() {
  std::vector<std::byte> out(rec::HEADER_BYTES);
  std::memcpy(out.data(), rec::MAGIC, sizeof(rec::MAGIC));
  const std::uint32_t version = rec::VERSION;
  std::memcpy(out.data() + 8, &version, 4);
  return out;
}

TEST_F(Replay, a_damaged_recording_is_refused_with_the_place_of_the_damage) {
  // A file with a single record, valid unless the arguments make it otherwise. The label "t" has
  // length 1, which the case of the overlong label relies on.
  auto texture_record = [](TextureFormat format, DeviceId device) {
    std::vector<std::byte> file = header();
    rec::CreateTexture r;
    r.device = device;
    r.desc.label = "t";
    r.desc.format = format;
    r.desc.usage = texture_usage::COPY_DST;
    rec::append_record(file, rec::Op::CreateTexture, r);
    return file;
  };
  const DeviceId device = DeviceId::from_serial(1);
  // A record is a 2-byte kind, a 4-byte length and the payload, so here the length is at bytes 14
  // to 17 and the payload starts at 18. The device id takes 8 bytes, which puts the label's count
  // at 26. Setting that count's top byte, at 29, to 0x10 turns 1 into 0x10000001 = 268435457. The
  // kind 0x7777 is 30583.
  const std::vector<Damage> cases{
      {"empty file", [](auto& f) { f.clear(); }, "at byte 0: not a recording of GPU calls"},
      {"other version", [](auto& f) { f[8] = std::byte{99}; }, "at byte 8: version 99"},
      {"header cut", [](auto& f) { f.resize(rec::HEADER_BYTES + 3); }, "record 0 at byte 12: the file ends inside the record's header"},
      {"unknown kind", [](auto& f) { f[rec::HEADER_BYTES] = std::byte{0x77}; f[rec::HEADER_BYTES + 1] = std::byte{0x77}; },
       "record 0 at byte 12: unknown kind 30583"},
      {"length past the end", [](auto& f) { f[rec::HEADER_BYTES + 5] = std::byte{0x7F}; },
       "record 0 (device_create_texture) at byte 12: its"},
      {"label longer than the record",
       [](auto& f) { f[rec::HEADER_BYTES + rec::RECORD_HEADER_BYTES + 8 + 3] = std::byte{0x10}; },
       "record 0 (device_create_texture) at byte 26: a count of 268435457"},
      {"payload with a byte too many",
       [](auto& f) {
         f.push_back(std::byte{0});
         // The length grows along with the payload, so the record still fits the file exactly and
         // the reader gets as far as the surplus byte. Only the low byte is raised, which suffices
         // while it is below 255.
         f[rec::HEADER_BYTES + 2] = std::byte(std::to_integer<unsigned>(f[rec::HEADER_BYTES + 2]) + 1);
       },
       "bytes past the record's last field"},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::byte> file = texture_record(TextureFormat::Rgba8Unorm, device);
    c.apply(file);
    // Only loading is tested, so the software core will do on any machine.
    Replayer replayer(Core::create_software());
    const auto refused = replayer.load(std::move(file));
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->find(c.says), std::string::npos) << *refused;
  }
  // Values no writer makes.
  {
    Replayer replayer(Core::create_software());
    // The record's structure is intact here; only the value is out of range, so this reaches the
    // check of the field itself.
    const auto refused = replayer.load(texture_record(static_cast<TextureFormat>(999), device));
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->find("an enumeration value 999 past its last"), std::string::npos) << *refused;
  }
  {
    Replayer replayer(Core::create_software());
    // An id's raw value carries its kind, so a buffer's id put in the place of a device's is
    // noticed at load, before anything is looked up.
    const auto refused = replayer.load(texture_record(TextureFormat::Rgba8Unorm, DeviceId{BufferId::from_serial(3).raw}));
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->find("an id of the wrong kind where a Device belongs"), std::string::npos) << *refused;
  }
}

TEST_F(Replay, a_recording_cut_anywhere_is_refused_inside_a_record_and_read_whole_between_records) {
  (void)record("cut", 1, 1);
  const std::vector<std::byte> whole = read_file(path_);
  // The record boundaries of the whole file.
  std::vector<std::size_t> boundaries{rec::HEADER_BYTES};
  // Walks the file by the lengths it states: 6 bytes of record header plus the payload lead to the
  // next record. The last boundary is the end of the file.
  for (std::size_t at = rec::HEADER_BYTES; at < whole.size();) {
    std::uint32_t length = 0;
    // Copied and not read through a pointer, because records are not aligned; the first length is
    // at byte 14.
    std::memcpy(&length, whole.data() + at + 2, 4);
    at += rec::RECORD_HEADER_BYTES + length;
    boundaries.push_back(at);
  }
  ASSERT_EQ(boundaries.back(), whole.size());
  std::size_t refused = 0;
  // One core serves all the cuts, while each cut gets a new Replayer, so no state from an earlier
  // load is carried over.
  const auto core = Core::create_software();
  // The cut stops one short of the full size, so the whole file is not among the cases. Cuts 0 to
  // 11 fall inside the file header and must be refused too.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    Replayer replayer(core);
    const auto error = replayer.load(std::vector<std::byte>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    const bool between = std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end();
    if (between) {
      // The message is evaluated only when the check fails, and then error holds a value, so
      // dereferencing it here is sound.
      EXPECT_FALSE(error.has_value()) << cut << ": " << *error;
      EXPECT_EQ(replayer.frames(), 0u);  // the frame mark is the last record
    } else {
      ASSERT_TRUE(error.has_value()) << cut;
      EXPECT_NE(error->find("at byte "), std::string::npos) << *error;
      ++refused;
    }
  }
  // Every boundary but the last is a cut that loads. With a file of 100 bytes and boundaries 12,
  // 50 and 100 there are 100 cuts, 2 of them load, and 100 - 3 + 1 = 98 are refused.
  EXPECT_EQ(refused, whole.size() - boundaries.size() + 1);
}

// Loading checks the shape of a record and the kind of its ids, not whether an earlier record made
// the objects. Such a file therefore loads, and the refusal comes from the core during replay.
TEST_F(Replay, ids_the_recording_never_made_are_refused_by_the_core_not_followed) {
  std::vector<std::byte> file = header();
  rec::CreateBindGroup group;
  group.device = DeviceId::from_serial(7);
  group.desc.layout = BindGroupLayoutId::from_serial(40);
  group.desc.entries.push_back({0, {BindingResource::Kind::Buffer, {BufferBinding{BufferId::from_serial(41)}}}});
  group.result = BindGroupId::from_serial(42);
  rec::append_record(file, rec::Op::CreateBindGroup, group);
  rec::append_record(file, rec::Op::Drop, rec::Drop{TextureId::from_serial(43).raw});
  // Without this mark the file would hold no whole frame and prepare(1) would fail.
  rec::append_record(file, rec::Op::FrameEnd, rec::FrameEnd{1});
  Replayer replayer(testing::make_test_core());
  ASSERT_EQ(replayer.load(std::move(file)), std::nullopt);
  ASSERT_EQ(replayer.prepare(1), std::nullopt);
  replayer.replay_frame();
  // Just the bind group counts as refused. Dropping an id that was never made does not.
  EXPECT_EQ(replayer.stats().refused, 1u);
  ASSERT_FALSE(replayer.stats().first_refusals.empty());
  EXPECT_NE(replayer.stats().first_refusals[0].find("device_create_bind_group"), std::string::npos);
}

// An unset optional in path or frames stands for a variable missing from the environment, which is
// different from one set to an empty string.
struct SettingsCase {
  std::optional<std::string> path;
  std::optional<std::string> frames;
  std::optional<std::uint64_t> expected_frames;  // none: no recording
};

TEST(RecordingSettings, the_file_and_frame_count_come_from_the_environment) {
  // An empty path means no recording, just like a missing one. A frame count that is missing,
  // zero, negative or followed by other characters falls back to 60 and does not turn the
  // recording off.
  const std::vector<SettingsCase> cases{
      {std::nullopt, "12", std::nullopt}, {"", "12", std::nullopt},  {"/tmp/r.kgpurec", std::nullopt, 60},
      {"/tmp/r.kgpurec", "12", 12},       {"/tmp/r.kgpurec", "0", 60}, {"/tmp/r.kgpurec", "12x", 60},
      {"/tmp/r.kgpurec", "-3", 60},
  };
  for (const SettingsCase& c : cases) {
    Environment env;
    // Stands in for the process environment, so the test neither reads nor changes the real one.
    // It captures c by reference and is used only within this round of the loop.
    env.var = [&](std::string_view name) -> std::optional<std::string> {
      if (name == "KELVO_GPU_RECORDING") return c.path;
      if (name == "KELVO_GPU_RECORDING_FRAMES") return c.frames;
      return std::nullopt;
    };
    const auto settings = recording_settings_from_env(env);
    // Fatal, because the checks below dereference c.path and c.expected_frames on the strength of
    // this match.
    ASSERT_EQ(settings.has_value(), c.expected_frames.has_value()) << c.path.value_or("(unset)");
    if (settings) {
      EXPECT_EQ(settings->path, *c.path);
      EXPECT_EQ(settings->frames, *c.expected_frames) << c.frames.value_or("(unset)");
    }
  }
}

// The folder in the path does not exist, so opening the file fails. The core must then stay in its
// normal state and not count as recording.
TEST(Recording, a_file_that_cannot_be_made_is_reported_and_nothing_is_recorded) {
  auto core = Core::create_software();
  const auto error = core->start_recording("/nonexistent-folder/x.kgpurec", 1);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("cannot write the GPU recording '/nonexistent-folder/x.kgpurec'"), std::string::npos) << *error;
  EXPECT_FALSE(core->recording());
}

}  // namespace
}  // namespace kelvo::gpu_core::replay
