/*
 * Checks how passes treat the values they are given: what a load-op clear leaves in the texels,
 * and which numbers, ranges and attachment combinations are refused. The clear tests submit passes
 * without draws through run_pass and compare the texture's raw bytes. The refusal tests record a
 * faulty value without an error and find it when the encoder is finished, taking the inner source
 * error where there is one so that messages can be compared exactly. Sampler clamps differ, as
 * their error comes straight from creation.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "core_fixture.hpp"

namespace kelvo::gpu_core::testing {
namespace {

// A float, but it stays NaN when converted to double for colour components, so one constant serves
// both.
constexpr float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();

class PassValues : public CoreTest {
public:
  // Runs one render pass over `view` with the given attachments and submits it.
  void run_pass(const RenderPassDescriptor& rp) {
    CommandEncoderId e = encoder();
    auto [pass, err] = core->command_encoder_begin_render_pass(e, rp);
    // A failed ASSERT returns from this helper only; the calling test goes on to its own checks.
    ASSERT_FALSE(err);
    ASSERT_FALSE(core->render_pass_end(pass));
    // Nothing is drawn in the pass, so any change to the texels comes from the load and store
    // operations.
    submit({finish(e)});
  }
  // Records one render pass over a 4x4 colour target with `commands` and
  // returns the error `finish` gives (none when the encoder finished).
  std::optional<CoreError> finish_pass_with(std::vector<PassCommand> commands, std::optional<DepthStencilAttachment> ds = {}) {
    // The 4x4 size is what the scissor messages quote and what the scissor cases are measured
    // against.
    TextureId t = texture(4, 4, TextureFormat::Rgba8Unorm, texture_usage::RENDER_ATTACHMENT);
    RenderPassDescriptor rp;
    rp.label = "values";
    rp.color_attachments.push_back(ColorAttachment{core->texture_create_view(t, {}).id});
    if (ds) {
      TextureId d = texture(4, 4, TextureFormat::Depth32Float, texture_usage::RENDER_ATTACHMENT);
      // Callers leave the view unset and it is filled in here. The attachment is taken by value,
      // so the caller's table entry does not change.
      ds->view = core->texture_create_view(d, {}).id;
      rp.depth_stencil_attachment = ds;
    }
    CommandEncoderId e = encoder();
    auto [pass, begin_err] = core->command_encoder_begin_render_pass(e, rp);
    // ASSERT macros need a function that returns void, so this helper uses EXPECT and carries on
    // after a failure.
    EXPECT_FALSE(begin_err);
    // Recording must accept even a faulty command; the fault is reported by finish below.
    for (auto& c : commands) EXPECT_FALSE(core->render_pass_record(pass, std::move(c)));
    EXPECT_FALSE(core->render_pass_end(pass));
    auto [cb, err] = core->command_encoder_finish(e, "");
    if (!err) core->command_buffer_drop(cb);
    core->command_encoder_drop(e);
    // The error from finish can wrap the one that names the fault. The inner error is returned
    // when present, so tests compare its message without the outer text.
    if (err && err->source) return *err->source;
    return err;
  }
};

// Expected texel of a combined format from its depth and stencil values.
std::vector<std::byte> combined_texel(TextureFormat f, double depth, std::uint32_t stencil) {
  std::vector<std::byte> out;
  // Packed into 32 bits, with depth in the low 24 and stencil in the high 8.
  if (f == TextureFormat::Depth24PlusStencil8) {
    // 16777215 is 2^24 - 1, the largest 24-bit value. Depth 0.5 gives 8388607.5, which lround
    // takes up to 8388608; with stencil 9 the packed texel is 0x09800000.
    const auto d = static_cast<std::uint32_t>(std::lround(depth * 16777215.0));
    const std::uint32_t v = d | (stencil << 24);
    out.resize(4);
    std::memcpy(out.data(), &v, 4);
  } else {
    const auto d = static_cast<float>(depth);
    // Here the texel is 8 bytes: the depth as a 32-bit float, then the stencil widened to 32 bits,
    // so three of its bytes are zero.
    out.resize(8);
    std::memcpy(out.data(), &d, 4);
    std::memcpy(out.data() + 4, &stencil, 4);
  }
  return out;
}

TEST_F(PassValues, clearing_one_aspect_of_a_combined_texture_keeps_the_other) {
  // The two ways the aspect that is not cleared takes part in the second pass: declared read-only
  // with no load or store operation set, or loaded and stored again. Both must leave its values as
  // they were.
  enum class Other { ReadOnly, Load };
  struct Case {
    const char* name;
    bool clear_depth;  // else the stencil is cleared
    Other other;
  };
  const Case cases[] = {
      {"depth cleared, stencil read-only", true, Other::ReadOnly},
      {"depth cleared, stencil loaded", true, Other::Load},
      {"stencil cleared, depth read-only", false, Other::ReadOnly},
      {"stencil cleared, depth loaded", false, Other::Load},
  };
  for (const TextureFormat format : {TextureFormat::Depth24PlusStencil8, TextureFormat::Depth32FloatStencil8}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(texture_format_name(format)) + ": " + c.name);
      TextureId t = texture(2, 2, format, texture_usage::RENDER_ATTACHMENT);
      TextureViewId view = core->texture_create_view(t, {}).id;
      RenderPassDescriptor first;
      // The first pass gives both aspects known values, depth 0.5 and stencil 7, that differ from
      // what the second pass clears to. A lost or overwritten aspect therefore shows up in the
      // bytes.
      first.depth_stencil_attachment = DepthStencilAttachment{
          .view = view, .depth_load = LoadOpKind::Clear, .depth_clear_value = 0.5f, .depth_store = StoreOp::Store,
          .stencil_load = LoadOpKind::Clear, .stencil_clear_value = 7, .stencil_store = StoreOp::Store};
      run_pass(first);

      DepthStencilAttachment ds{.view = view};
      const bool other_loaded = c.other == Other::Load;
      if (c.clear_depth) {
        ds.depth_load = LoadOpKind::Clear;
        ds.depth_clear_value = 1.0f;
        ds.depth_store = StoreOp::Store;
        // The comma joins both assignments into one statement, so the unbraced if covers the load
        // and the store together.
        if (other_loaded) ds.stencil_load = LoadOpKind::Load, ds.stencil_store = StoreOp::Store;
        else ds.stencil_read_only = true;
      } else {
        ds.stencil_load = LoadOpKind::Clear;
        ds.stencil_clear_value = 9;
        ds.stencil_store = StoreOp::Store;
        if (other_loaded) ds.depth_load = LoadOpKind::Load, ds.depth_store = StoreOp::Store;
        else ds.depth_read_only = true;
      }
      RenderPassDescriptor second;
      second.depth_stencil_attachment = ds;
      run_pass(second);

      // The cleared aspect takes the new value and the other keeps the first pass's: depth 1.0
      // with stencil 7, or depth 0.5 with stencil 9.
      const auto texel = combined_texel(format, c.clear_depth ? 1.0 : 0.5, c.clear_depth ? 7 : 9);
      std::vector<std::byte> expect;
      // Four copies, one for each texel of the 2x2 texture.
      for (int i = 0; i < 4; ++i) expect.insert(expect.end(), texel.begin(), texel.end());
      EXPECT_EQ(core->debug_read_texture(t), expect);
    }
  }
}

TEST_F(PassValues, integer_clear_colours_saturate_and_nan_is_zero) {
  struct Case {
    TextureFormat format;
    double value;
    std::vector<std::byte> texel;  // first component only
  };
  // Returns the bytes of a value as they lie in memory, so the argument's type sets the width: the
  // braces around std::uint8_t{255} give one byte, a std::uint32_t four.
  auto le = [](auto v) {
    std::vector<std::byte> out(sizeof(v));
    std::memcpy(out.data(), &v, sizeof(v));
    return out;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Integer formats clamp to the range of the type and cut off the fraction towards zero: 300
  // becomes 255 in 8 bits, 5e9 becomes 4294967295 in 32 bits, 7.9 becomes 7 and -7.9 becomes -7.
  // NaN fails every comparison, so clamping alone would not settle it; it has to come out as 0,
  // for the normalised format as well.
  const Case cases[] = {
      {TextureFormat::R8Uint, 300.0, le(std::uint8_t{255})},
      {TextureFormat::R8Uint, -5.0, le(std::uint8_t{0})},
      {TextureFormat::R8Uint, 7.9, le(std::uint8_t{7})},
      {TextureFormat::R8Uint, QUIET_NAN, le(std::uint8_t{0})},
      {TextureFormat::R32Uint, 5e9, le(std::uint32_t{4294967295u})},
      {TextureFormat::R32Uint, -inf, le(std::uint32_t{0})},
      {TextureFormat::R32Uint, QUIET_NAN, le(std::uint32_t{0})},
      {TextureFormat::R32Sint, 1e12, le(std::numeric_limits<std::int32_t>::max())},
      {TextureFormat::R32Sint, -1e12, le(std::numeric_limits<std::int32_t>::min())},
      {TextureFormat::R32Sint, -7.9, le(std::int32_t{-7})},
      {TextureFormat::R32Sint, QUIET_NAN, le(std::int32_t{0})},
      {TextureFormat::R8Unorm, QUIET_NAN, le(std::uint8_t{0})},
      {TextureFormat::R8Unorm, 2.0, le(std::uint8_t{255})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(texture_format_name(c.format)) + " " + std::to_string(c.value));
    TextureId t = texture(1, 1, c.format, texture_usage::RENDER_ATTACHMENT);
    RenderPassDescriptor rp;
    // All four components get the same value, but these formats have one channel, so the texture
    // holds only the first.
    rp.color_attachments.push_back(ColorAttachment{core->texture_create_view(t, {}).id, std::nullopt, std::nullopt,
                                                   LoadOpKind::Clear, Color{c.value, c.value, c.value, c.value}});
    run_pass(rp);
    EXPECT_EQ(core->debug_read_texture(t), c.texel);
  }
}

// Every pixel of every layer cleared holds the object model's encoded texel,
// whichever way the back end fills it (a device clear command or a texel
// copy); the layer a view leaves out keeps its own clear.
TEST_F(PassValues, load_op_clears_hold_the_encoded_texel_in_each_cleared_layer) {
  // Appends the bytes of each argument in order through a fold over the comma operator. Each
  // argument's own type decides its width, which is why the cases spell out types such as
  // std::uint16_t.
  auto bytes = [](auto... v) {
    std::vector<std::byte> out;
    (([&] {
       const auto* p = reinterpret_cast<const std::byte*>(&v);
       out.insert(out.end(), p, p + sizeof(v));
     }()),
     ...);
    return out;
  };
  struct Case {
    TextureFormat format;
    Color colour;          // colour formats
    float depth = 0.0f;    // depth formats
    std::uint32_t stencil = 0;
    // Bytes of one texel. Its size also sets the length of the expected layers below.
    std::vector<std::byte> texel;
  };
  // Normalised channels round to nearest: 0.2 x 255 = 51, and depth 0.5 x 65535 = 32767.5 gives
  // 32768. The sRGB format encodes colour but not alpha, so 0.5 becomes 188 in red and 128 in
  // alpha. Bgra8Unorm takes the same colour as Rgba8Unorm with the red and blue bytes swapped. In
  // half floats, 0.25 is 0x3400, -2.0 is 0xC000 and 65504, the largest finite value, is 0x7BFF.
  const Case cases[] = {
      {TextureFormat::Rgba16Float, Color{0.25, -2.0, 65504.0, 1.0}, 0, 0,
       bytes(std::uint16_t{0x3400}, std::uint16_t{0xC000}, std::uint16_t{0x7BFF}, std::uint16_t{0x3C00})},
      {TextureFormat::R16Float, Color{3.0, 0, 0, 0}, 0, 0, bytes(std::uint16_t{0x4200})},
      {TextureFormat::Rgba32Float, Color{0.1, -7.5, 1e30, 0.0}, 0, 0, bytes(0.1f, -7.5f, 1e30f, 0.0f)},
      {TextureFormat::Rgba8Unorm, Color{0.2, 0.4, 0.6, 1.0}, 0, 0,
       bytes(std::uint8_t{51}, std::uint8_t{102}, std::uint8_t{153}, std::uint8_t{255})},
      {TextureFormat::Bgra8Unorm, Color{0.2, 0.4, 0.6, 1.0}, 0, 0,
       bytes(std::uint8_t{153}, std::uint8_t{102}, std::uint8_t{51}, std::uint8_t{255})},
      {TextureFormat::Rgba8UnormSrgb, Color{0.5, 0.0, 1.0, 0.5}, 0, 0,
       bytes(std::uint8_t{188}, std::uint8_t{0}, std::uint8_t{255}, std::uint8_t{128})},
      {TextureFormat::Rg32Uint, Color{7.0, 4e9, 0, 0}, 0, 0, bytes(std::uint32_t{7}, std::uint32_t{4'000'000'000u})},
      {TextureFormat::Rgba8Uint, Color{0, 0, 0, 0}, 0, 0, bytes(std::uint32_t{0})},
      {TextureFormat::Depth32Float, {}, 0.75f, 0, bytes(0.75f)},
      {TextureFormat::Depth16Unorm, {}, 0.5f, 0, bytes(std::uint16_t{32768})},
      {TextureFormat::Stencil8, {}, 0.0f, 0x5A, bytes(std::uint8_t{0x5A})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(texture_format_name(c.format)));
    // The format decides whether the pass below gets a depth-stencil attachment or a colour one.
    const FormatFacts facts = format_facts(c.format);
    TextureId t = texture(3, 2, c.format, texture_usage::RENDER_ATTACHMENT, 2);
    // Layer 1 is cleared first, so the zero clear of layer 0 that follows would wipe the case's
    // value if it ignored the view's base layer.
    for (std::uint32_t layer : {1u, 0u}) {
      TextureViewDescriptor d;
      d.dimension = TextureViewDimension::D2;
      d.base_array_layer = layer;
      // The view covers one layer only, so the pass has no claim on the other.
      d.array_layer_count = 1;
      TextureViewId view = core->texture_create_view(t, d).id;
      RenderPassDescriptor rp;
      // Layer 1 gets the case's value, layer 0 zero: a clear of one layer
      // that reached the other shows as the wrong texel there.
      const bool value = layer == 1;
      if (facts.has_depth || facts.has_stencil) {
        DepthStencilAttachment ds{.view = view};
        // Operations are set only for the aspects the format has: Depth32Float gets no stencil
        // operations and Stencil8 no depth ones.
        if (facts.has_depth) ds.depth_load = LoadOpKind::Clear, ds.depth_clear_value = value ? c.depth : 0.0f, ds.depth_store = StoreOp::Store;
        if (facts.has_stencil) ds.stencil_load = LoadOpKind::Clear, ds.stencil_clear_value = value ? c.stencil : 0, ds.stencil_store = StoreOp::Store;
        rp.depth_stencil_attachment = ds;
      } else {
        rp.color_attachments.push_back(ColorAttachment{view, std::nullopt, std::nullopt, LoadOpKind::Clear,
                                                       value ? c.colour : Color{0, 0, 0, 0}});
      }
      run_pass(rp);
    }
    // A layer is 3x2, so both expected layers hold 6 texels.
    std::vector<std::byte> zero_layer(c.texel.size() * 6, std::byte{0}), value_layer;
    for (int i = 0; i < 6; ++i) value_layer.insert(value_layer.end(), c.texel.begin(), c.texel.end());
    EXPECT_EQ(core->debug_read_texture(t, 0, 0), zero_layer);
    EXPECT_EQ(core->debug_read_texture(t, 0, 1), value_layer);
  }
}

TEST_F(PassValues, packed_ten_ten_ten_two_clears_fill_every_field) {
  struct Case {
    TextureFormat format;
    Color colour;
    // Whole texel as one number: red in bits 0 to 9, green in 10 to 19, blue in 20 to 29 and alpha
    // in the top two.
    std::uint32_t texel;
  };
  // Ten-bit channels scale by 1023 and alpha by 3: 0.5 gives 511.5 and rounds to 512, 0.25 gives
  // 255.75 and rounds to 256, and an alpha of one third gives 1. NaN and -1.0 become 0, and 2.0
  // becomes 1023. The integer format clamps and truncates instead, so 2000 becomes 1023, 1.9
  // becomes 1 and an alpha of 9 becomes 3.
  const Case cases[] = {
      {TextureFormat::Rgb10a2Unorm, Color{0.0, 0.0, 0.0, 1.0}, 3u << 30},
      {TextureFormat::Rgb10a2Unorm, Color{1.0, 0.5, 0.25, 1.0 / 3.0},
       1023u | (512u << 10) | (256u << 20) | (1u << 30)},
      {TextureFormat::Rgb10a2Unorm, Color{QUIET_NAN, 2.0, -1.0, 0.0}, 1023u << 10},
      {TextureFormat::Rgb10a2Uint, Color{5.0, 2000.0, 1.9, 9.0}, 5u | (1023u << 10) | (1u << 20) | (3u << 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(texture_format_name(c.format)) + " " + std::to_string(c.texel));
    TextureId t = texture(1, 1, c.format, texture_usage::RENDER_ATTACHMENT);
    RenderPassDescriptor rp;
    rp.color_attachments.push_back(
        ColorAttachment{core->texture_create_view(t, {}).id, std::nullopt, std::nullopt, LoadOpKind::Clear, c.colour});
    run_pass(rp);
    std::vector<std::byte> want(4);
    std::memcpy(want.data(), &c.texel, 4);
    EXPECT_EQ(core->debug_read_texture(t), want);
  }
}

TEST_F(PassValues, values_that_are_not_numbers_or_out_of_range_are_refused_at_finish) {
  using Op = PassCommand::Op;
  auto viewport = [](std::array<float, 6> f) {
    PassCommand c{Op::SetViewport};
    c.floats = f;
    return c;
  };
  auto blend = [](float r, float a) {
    PassCommand c{Op::SetBlendConstant};
    // Red and alpha are the first and fourth floats; the two after them are not part of a blend
    // constant and stay zero.
    c.floats = {r, 0.0f, 0.0f, a, 0.0f, 0.0f};
    return c;
  };
  const std::uint64_t max32 = 0xFFFF'FFFFull;
  // 3 - 9 is -6, which in 32 bits is 4294967290, the count quoted in the expected messages. Added
  // to the start of 9 it gives 4294967299, past the 32-bit limit.
  const std::uint64_t wrapped = (3ull - 9ull) & max32;  // a range 9..3 as a count
  struct Case {
    const char* name;
    std::vector<PassCommand> commands;
    // Given without a view, which finish_pass_with supplies; empty for a pass with colour only.
    std::optional<DepthStencilAttachment> ds;
    // Exact text of the refusal, or none when the pass must finish.
    std::optional<std::string> message;
  };
  // The wrapping scissor is there to catch 32-bit sums: 2 + 4294967295 is 4294967297, which cut to
  // 32 bits is 1 and would seem to lie inside a width of 4. For the edge cases, 1 + 4 = 5 is past
  // the target while 1 + 3 = 4 just fills it.
  const Case cases[] = {
      {"NaN viewport", {viewport({0, 0, QUIET_NAN, 4, 0, 1})}, {}, "Viewport values must be finite numbers"},
      {"infinite viewport depth", {viewport({0, 0, 4, 4, 0, std::numeric_limits<float>::infinity()})}, {},
       "Viewport values must be finite numbers"},
      {"finite viewport", {viewport({0, 0, 4, 4, 0, 1})}, {}, std::nullopt},
      {"NaN blend constant", {blend(0.5f, QUIET_NAN)}, {}, "Blend constant components must not be NaN"},
      {"blend constant", {blend(0.5f, 1.0f)}, {}, std::nullopt},
      {"scissor of 2^32-1", {PassCommand{Op::SetScissorRect, 0, 0, {0, 0, max32, max32}}}, {},
       "Scissor rectangle at 0,0 of size 4294967295x4294967295 does not lie within the attachments of size 4x4"},
      {"scissor whose end wraps", {PassCommand{Op::SetScissorRect, 0, 0, {2, 0, max32, 1}}}, {},
       "Scissor rectangle at 2,0 of size 4294967295x1 does not lie within the attachments of size 4x4"},
      {"scissor past the edge", {PassCommand{Op::SetScissorRect, 0, 0, {1, 1, 4, 3}}}, {},
       "Scissor rectangle at 1,1 of size 4x3 does not lie within the attachments of size 4x4"},
      {"scissor filling the target", {PassCommand{Op::SetScissorRect, 0, 0, {1, 1, 3, 3}}}, {}, std::nullopt},
      {"draw whose vertex end is below its start", {PassCommand{Op::Draw, 0, 0, {wrapped, 1, 9, 0}}}, {},
       "Draw vertex range starting at 9 with count 4294967290 ends before its start or past 4294967295"},
      {"draw whose instance end is below its start", {PassCommand{Op::Draw, 0, 0, {3, wrapped, 0, 9}}}, {},
       "Draw instance range starting at 9 with count 4294967290 ends before its start or past 4294967295"},
      {"indexed draw whose end is below its start", {PassCommand{Op::DrawIndexed, 0, 0, {wrapped, 1, 9, 0, 0}}}, {},
       "Draw index range starting at 9 with count 4294967290 ends before its start or past 4294967295"},
      {"NaN depth clear",
       {},
       DepthStencilAttachment{.depth_load = LoadOpKind::Clear, .depth_clear_value = QUIET_NAN, .depth_store = StoreOp::Store},
       "Depth clear value must not be NaN"},
      {"depth clear",
       {},
       DepthStencilAttachment{.depth_load = LoadOpKind::Clear, .depth_clear_value = 1.0f, .depth_store = StoreOp::Store},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The command list is copied into the call, since the table is const and the helper moves
    // commands out of its own vector.
    const auto err = finish_pass_with(c.commands, c.ds);
    if (c.message) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->message, *c.message);
      EXPECT_EQ(err->kind, ErrorKind::Validation);
    } else {
      // The streamed message is evaluated only if the expectation fails, so an empty error is not
      // dereferenced when the case passes.
      EXPECT_FALSE(err) << err->message;
    }
  }
}

// Runs of plain draws and dispatches are checked with a shorter test after
// their first command: a faulty command anywhere in a run is still found.
TEST_F(PassValues, a_faulty_command_inside_a_run_of_draws_or_dispatches_is_refused) {
  using Op = PassCommand::Op;
  const std::uint64_t wrapped = (3ull - 9ull) & 0xFFFF'FFFFull;
  const std::uint64_t too_wide = 70000;  // over the default 65535 workgroups per dimension
  // The harmless commands that fill a run around the one under test. Their values are valid, so an
  // error can only come from the fault.
  const PassCommand draw{Op::Draw, 0, 0, {3, 1, 0, 0}};
  const PassCommand dispatch{Op::Dispatch, 0, 0, {1, 1, 1}};
  const std::string vertex_fault = "Draw vertex range starting at 9 with count 4294967290 ends before its start or past 4294967295";
  const std::string instance_fault = "Draw instance range starting at 9 with count 4294967290 ends before its start or past 4294967295";
  const std::string dispatch_fault = "Each dimension of the dispatch (70000) must not exceed 65535";
  struct Case {
    const char* name;
    std::size_t run;  // commands in the run
    std::size_t at;   // the faulty one
    // Put at position at in the run. Where the case has no message this is a valid command at a
    // limit or with extra numbers, and the run must be accepted.
    PassCommand fault;
    std::optional<std::string> message;
  };
  // The faults sit at the first, a middle or the last place of a run. At the upper limit, a start
  // of 4294967294 with a count of 1 ends at exactly 4294967295 and is allowed. Numbers that the op
  // does not read, such as a fourth one for a dispatch, force the whole form but must not cause a
  // refusal.
  const Case cases[] = {
      {"draw vertex range, second of four", 4, 1, PassCommand{Op::Draw, 0, 0, {wrapped, 1, 9, 0}}, vertex_fault},
      {"draw instance range, last of five", 5, 4, PassCommand{Op::Draw, 0, 0, {3, wrapped, 0, 9}}, instance_fault},
      {"draws at the range's end", 3, 2, PassCommand{Op::Draw, 0, 0, {1, 1, 0xFFFF'FFFEull, 0xFFFF'FFFEull}}, std::nullopt},
      {"dispatch x, second of three", 3, 1, PassCommand{Op::Dispatch, 0, 0, {too_wide, 1, 1}}, dispatch_fault},
      {"dispatch z, last of four", 4, 3, PassCommand{Op::Dispatch, 0, 0, {1, 1, too_wide}}, dispatch_fault},
      {"dispatches at the limit", 3, 1, PassCommand{Op::Dispatch, 0, 0, {65535, 65535, 65535}}, std::nullopt},
      // Commands the pass keeps whole, not compact, inside a run.
      {"draw count past 32 bits, second of three", 3, 1, PassCommand{Op::Draw, 0, 0, {1ull << 32, 1, 0, 0}},
       "Draw vertex range starting at 0 with count 4294967296 ends before its start or past 4294967295"},
      {"draw with unread numbers, second of three", 3, 1, PassCommand{Op::Draw, 0, 0, {3, 1, 0, 0, 8, 9}}, std::nullopt},
      {"dispatch x past 32 bits, first of two", 2, 0, PassCommand{Op::Dispatch, 0, 0, {1ull << 32, 1, 1}},
       "Each dimension of the dispatch (4294967296) must not exceed 65535"},
      {"dispatch with unread numbers, last of three", 3, 2, PassCommand{Op::Dispatch, 0, 0, {1, 1, 1, 5}}, std::nullopt},
  };
  // One module serves both pipelines, which pick their entry points by name. The pipelines are
  // created once and reused by every case.
  auto module = core->device_create_shader_module(device, ShaderModuleDescriptor{"m", R"(
    @vertex fn vs() -> @builtin(position) vec4f { return vec4f(); }
    @fragment fn fs() -> @location(0) vec4f { return vec4f(); }
    @compute @workgroup_size(1) fn main() {}
  )", {}});
  ASSERT_FALSE(module.error);
  RenderPipelineDescriptor rd;
  rd.vertex.module = module.id;
  rd.vertex.entry_point = "vs";
  rd.fragment.emplace(ProgrammableStage{module.id, "fs"});
  // One target, to go with the single colour attachment that finish_pass_with sets up.
  rd.targets.push_back(ColorTargetState{});
  auto render = core->device_create_render_pipeline(device, rd);
  ASSERT_FALSE(render.error) << render.error->message;
  auto compute = core->device_create_compute_pipeline(device, ComputePipelineDescriptor{"c", std::nullopt, ProgrammableStage{module.id, "main"}});
  ASSERT_FALSE(compute.error) << compute.error->message;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<CoreError> err;
    // The op of the fault picks the kind of pass: draws go through a render pass, and the
    // dispatches, the only other op in the table, through a compute pass.
    if (c.fault.op == Op::Draw) {
      // The pipeline is set first, so the draws that follow form one unbroken run and are not
      // refused for lacking a pipeline.
      std::vector<PassCommand> commands{PassCommand{Op::SetPipeline, render.id.raw}};
      for (std::size_t i = 0; i < c.run; ++i) commands.push_back(i == c.at ? c.fault : draw);
      err = finish_pass_with(commands);
    } else {
      CommandEncoderId e = encoder();
      auto [pass, begin_err] = core->command_encoder_begin_compute_pass(e, ComputePassDescriptor{"run"});
      ASSERT_FALSE(begin_err);
      EXPECT_FALSE(core->compute_pass_record(pass, PassCommand{Op::SetPipeline, compute.id.raw}));
      // Recording returns no error even for the faulty dispatch; as with draws, it is reported at
      // finish.
      for (std::size_t i = 0; i < c.run; ++i) EXPECT_FALSE(core->compute_pass_record(pass, i == c.at ? c.fault : dispatch));
      EXPECT_FALSE(core->compute_pass_end(pass));
      auto [cb, finish_err] = core->command_encoder_finish(e, "");
      if (!finish_err) core->command_buffer_drop(cb);
      core->command_encoder_drop(e);
      // Unwraps the error as finish_pass_with does, so both branches leave the specific error in
      // err.
      if (finish_err && finish_err->source) err = *finish_err->source;
      else err = finish_err;
    }
    if (c.message) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->message, *c.message);
    } else {
      EXPECT_FALSE(err) << err->message;
    }
  }
}

TEST_F(PassValues, sampler_level_of_detail_clamps_that_are_nan_are_refused) {
  struct Case {
    float min, max;
    bool ok;
  };
  // Comparisons with NaN are false, so a test for max below min would let all three NaN cases
  // through. Equal clamps, 2 and 2, are a valid range of one level.
  for (const Case c : {Case{QUIET_NAN, 32.0f, false}, Case{0.0f, QUIET_NAN, false}, Case{QUIET_NAN, QUIET_NAN, false},
                       Case{0.0f, 32.0f, true}, Case{2.0f, 2.0f, true}}) {
    SCOPED_TRACE(std::to_string(c.min) + " " + std::to_string(c.max));
    SamplerDescriptor d;
    d.lod_min_clamp = c.min;
    d.lod_max_clamp = c.max;
    auto r = core->device_create_sampler(device, d);
    // An error is expected exactly when the case is not ok.
    EXPECT_EQ(r.error.has_value(), !c.ok);
    if (r.error) {
      EXPECT_EQ(r.error->message, "Invalid level-of-detail clamp");
    }
  }
}

}  // namespace
}  // namespace kelvo::gpu_core::testing

namespace kelvo::gpu_core::testing {
namespace {

// Builds attachments with a chosen format and sample count, and turns the outcome of a pass over
// them into a string that the table can be compared with.
class PassAttachments : public CoreTest {
public:
  TextureViewId view(TextureFormat f, std::uint32_t samples) {
    TextureDescriptor d;
    // All attachments share this size, so a refusal cannot come from differing extents.
    d.size = {4, 4, 1};
    d.format = f;
    d.sample_count = samples;
    d.usage = texture_usage::RENDER_ATTACHMENT;
    return core->texture_create_view(texture_of(d), {}).id;
  }
  TextureId texture_of(const TextureDescriptor& d) {
    auto r = core->device_create_texture(device, d);
    // A failed creation is noted here, but the id is still returned and the test goes on.
    EXPECT_FALSE(r.error);
    return r.id;
  }
  // The message `finish` gives for a pass over these attachments ("" when none).
  std::string refusal(const RenderPassDescriptor& rp) {
    CommandEncoderId e = encoder();
    auto [pass, begin_err] = core->command_encoder_begin_render_pass(e, rp);
    EXPECT_FALSE(begin_err);
    EXPECT_FALSE(core->render_pass_end(pass));
    auto [cb, err] = core->command_encoder_finish(e, "");
    if (!err) core->command_buffer_drop(cb);
    core->command_encoder_drop(e);
    // An empty string stands for a pass that finished. Otherwise the inner message is preferred,
    // as in finish_pass_with.
    if (!err) return "";
    return err->source ? err->source->message : err->message;
  }
};

// Every attachment of a pass renders with one sample count, and a resolve
// target is a single-sampled texture of its multisampled attachment's format.
TEST_F(PassAttachments, sample_counts_and_resolve_targets_must_agree) {
  using F = TextureFormat;
  struct Case {
    const char* name;
    std::uint32_t colour_samples;
    // Format and sample count of the resolve target, or none for a pass that does not resolve.
    std::optional<std::pair<F, std::uint32_t>> resolve;
    std::optional<std::uint32_t> depth_samples;
    std::string message;
  };
  // Each refused case breaks one rule and keeps the others. The resolve into another format, for
  // example, still goes from 4 samples to 1, so only the format can be at fault.
  const Case cases[] = {
      {"one sample count everywhere", 4, std::nullopt, 4, ""},
      {"a 4x colour attachment beside a 1x depth attachment", 4, std::nullopt, 1, "Attachments have differing sample counts"},
      {"resolving 4x into 1x of the same format", 4, std::pair{F::Rgba8Unorm, 1u}, std::nullopt, ""},
      {"resolving a single-sampled attachment", 1, std::pair{F::Rgba8Unorm, 1u}, std::nullopt,
       "A resolve target needs a multisampled attachment"},
      {"resolving into a multisampled texture", 4, std::pair{F::Rgba8Unorm, 4u}, std::nullopt,
       "A resolve target must not be multisampled"},
      {"resolving into another format", 4, std::pair{F::Bgra8Unorm, 1u}, std::nullopt,
       "A resolve target must have its attachment's format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderPassDescriptor rp;
    std::optional<TextureViewId> resolve;
    if (c.resolve) resolve = view(c.resolve->first, c.resolve->second);
    // The colour attachment has the same format in every case, so the Bgra8Unorm resolve target is
    // the one that does not match.
    rp.color_attachments.push_back(ColorAttachment{view(F::Rgba8Unorm, c.colour_samples), std::nullopt, resolve});
    if (c.depth_samples) {
      // Cleared and stored, so the depth attachment has complete operations and only its sample
      // count can be refused.
      rp.depth_stencil_attachment = DepthStencilAttachment{view(F::Depth32Float, *c.depth_samples), LoadOpKind::Clear, 1.0f, StoreOp::Store};
    }
    // Compares the whole message; accepted cases expect the empty string that refusal returns when
    // finish gives no error.
    EXPECT_EQ(refusal(rp), c.message);
  }
}

}  // namespace
}  // namespace kelvo::gpu_core::testing
