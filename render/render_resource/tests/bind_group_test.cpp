/*
 * Follows bind group data from its unprepared form to what is bound. into_owned_bindings consumes
 * the group and turns ranges over its shared bytes into bindings that own their bytes, and
 * get_binding then turns an owned resource into a binding resource, with a fallback for shader
 * buffers not yet prepared. Clearing a group for reuse is covered too. The tests compare handles,
 * sizes and the software GPU's call log.
 */
#include "kelvo/render/render_resource/bind_group.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using testing::SoftwareGpu;

class BindGroupTest : public ::testing::Test {
protected:
  Buffer buffer(const std::string& label) {
    return device.create_buffer({label, 16, gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::UNIFORM, false});
  }
  static const gpu_api::Buffer* bound_buffer(const gpu_api::BindingResource& r) {
    // Throws if the resource holds anything but a buffer binding, which fails the test. The
    // pointer returned is the one stored in the binding, so its address can be compared.
    return std::get<gpu_api::BufferBinding>(r.value).buffer;
  }

  SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
};

TEST_F(BindGroupTest, data_ranges_become_owned_bytes_in_binding_order) {
  UnpreparedBindGroup group;
  // The values 1 to 16 are distinct and non-zero, so a shifted or zeroed copy would show.
  for (int i = 0; i < 16; ++i) group.data.push_back(static_cast<std::byte>(i + 1));
  const Buffer b = buffer("b");
  group.bindings.push_back({0, b});
  group.bindings.push_back({1, binding::Data{.start = 0, .end = 16}});
  // An empty range at the very end of the 16 bytes is valid and must give an empty result, not a
  // failure.
  group.bindings.push_back({2, binding::Data{.start = 16, .end = 16}});
  // Noted before the move, only to compare addresses afterwards.
  const auto* list_storage = group.bindings.data();

  // Copied first, because the conversion below consumes the group.
  const std::vector<std::byte> expected_bytes = group.data;
  const std::vector<OwnedBinding> owned = std::move(group).into_owned_bindings();
  ASSERT_EQ(owned.size(), 3u);
  EXPECT_EQ(owned.data(), list_storage);  // the list's storage is reused
  EXPECT_EQ(owned[0].binding, 0u);
  EXPECT_EQ(std::get<Buffer>(owned[0].resource).id, b.id);
  EXPECT_EQ(owned[1].binding, 1u);
  EXPECT_EQ(std::get<binding::Data>(owned[1].resource).bytes, expected_bytes);
  EXPECT_EQ(owned[2].binding, 2u);
  EXPECT_TRUE(std::get<binding::Data>(owned[2].resource).bytes.empty());
}

TEST_F(BindGroupTest, a_range_outside_the_shared_bytes_stops_instead_of_reading_past_them) {
  struct Case {
    std::uint32_t start, end;
    const char* text;
  };
  // The first range ends past the data. The second lies within it but runs backwards, so checking
  // the end alone would let it through, and 4 - 12 wraps in unsigned arithmetic.
  const Case cases[] = {
      {8, 20, "Data range 8..20 lies outside the bind group's 16 bytes of data"},
      {12, 4, "Data range 12..4 lies outside the bind group's 16 bytes of data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new group for each case, since the conversion takes it as an rvalue.
    UnpreparedBindGroup group;
    group.data.resize(16);
    group.bindings.push_back({3, binding::Data{.start = c.start, .end = c.end}});
    EXPECT_FATAL(std::move(group).into_owned_bindings(), c.text);
  }
}

TEST_F(BindGroupTest, clearing_releases_the_handles_and_keeps_the_capacity) {
  UnpreparedBindGroup group;
  {
    // The inner scope drops this handle, which leaves the group holding the last one. Otherwise
    // clearing would release nothing that the log could show.
    const Buffer b = buffer("held");
    group.bindings.push_back({0, b});
    group.bindings.push_back({1, binding::Data{.start = 0, .end = 4}});
    group.data.resize(4);
  }
  const auto capacity = group.bindings.capacity();
  // From here on the log holds only what clearing causes.
  gpu.core().clear_call_log();
  clear_owned_binding_resources(group);
  EXPECT_TRUE(group.bindings.empty());
  EXPECT_TRUE(group.data.empty());
  EXPECT_EQ(group.bindings.capacity(), capacity);
  EXPECT_EQ(gpu.log_lines({"buffer_drop"}).size(), 1u);
}

TEST_F(BindGroupTest, a_shader_buffer_binds_the_fallback_until_it_is_prepared) {
  const Buffer fallback = buffer("fallback");
  const Buffer prepared_buffer = buffer("prepared");
  const auto asset = fw::AssetId<ShaderBuffer>::from_index(4, 1);
  const OwnedBindingResource resource = binding::ShaderBufferHandle{fw::Handle<ShaderBuffer>::weak(asset)};
  // Starts empty, so the first lookup finds nothing and has to use the fallback.
  PreparedShaderBuffers prepared;
  EXPECT_EQ(bound_buffer(get_binding(resource, fallback, prepared)), &fallback.object);
  // The index 4 matches but the generation does not, so the lookup must compare the whole id and
  // still give the fallback.
  prepared.emplace(fw::AssetId<ShaderBuffer>::from_index(4, 2), prepared_buffer);  // another generation
  EXPECT_EQ(bound_buffer(get_binding(resource, fallback, prepared)), &fallback.object);
  prepared.emplace(asset, prepared_buffer);
  // Compared by GPU id because the map holds its own Buffer, whose handle lies at another address
  // than prepared_buffer. The fallback is passed by reference, so its address can be compared
  // directly.
  EXPECT_EQ(bound_buffer(get_binding(resource, fallback, prepared))->id(), prepared_buffer.object.id());
}

TEST_F(BindGroupTest, buffers_bind_whole_and_data_has_no_binding) {
  const Buffer fallback = buffer("fallback");
  const Buffer b = buffer("b");
  // Kept in a named variable because the binding points into it.
  const OwnedBindingResource resource{b};
  const auto r = get_binding(resource, fallback, {});
  const auto& binding = std::get<gpu_api::BufferBinding>(r.value);
  EXPECT_EQ(binding.buffer, &std::get<Buffer>(resource).object);
  EXPECT_EQ(binding.offset, 0u);
  // No size means the rest of the buffer, which from offset 0 is all of it.
  EXPECT_FALSE(binding.size.has_value());
  EXPECT_FATAL(get_binding(OwnedBindingResource{binding::Data{}}, fallback, {}), "Data ranges have no binding resource");
}

}  // namespace
}  // namespace kelvo::render
