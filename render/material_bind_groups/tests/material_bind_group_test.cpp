// Material bind groups over the software back end: the non-bindless free
// list and preparation, bindless slabs (sharing, capacity, slots, padding,
// in-place updates, refusals), the bindless pieces (fallback buffers, slot
// resolution, index tables, layout entries, owned-binding conversion), and a
// randomized run against a plain model of slabs.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/render/material_bind_groups/material_bind_group_allocator.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using K = BindlessResourceKind;

// Members are built in declaration order, and later ones use earlier ones: the device comes from
// gpu, the cache and samplers from the device, and the fallback images need the device, queue and
// default sampler. Reordering them would read members before they exist.
struct World {
  testing::SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  RenderQueue queue{gpu.pair.second};
  PipelineCache cache{device, true, std::make_shared<DriverPipelineCache>()};
  DefaultImageSampler default_sampler{device.create_sampler({})};
  FallbackImage fallback_image{
      fallback_image_new(device, queue, default_sampler, gpu_core::TextureFormat::Rgba8UnormSrgb, gpu_core::TextureViewDimension::D1, 1, 255),
      fallback_image_new(device, queue, default_sampler, gpu_core::TextureFormat::Rgba8UnormSrgb, gpu_core::TextureViewDimension::D2, 1, 255),
      fallback_image_new(device, queue, default_sampler, gpu_core::TextureFormat::Rgba8UnormSrgb, gpu_core::TextureViewDimension::D2Array, 1, 255),
      fallback_image_new(device, queue, default_sampler, gpu_core::TextureFormat::Rgba8UnormSrgb, gpu_core::TextureViewDimension::Cube, 1, 255),
      fallback_image_new(device, queue, default_sampler, gpu_core::TextureFormat::Rgba8UnormSrgb, gpu_core::TextureViewDimension::CubeArray, 1, 255),
      fallback_image_new(device, queue, default_sampler, gpu_core::TextureFormat::Rgba8UnormSrgb, gpu_core::TextureViewDimension::D3, 1, 255)};
  FallbackSamplers samplers{device.create_sampler({}), device.create_sampler({}), device.create_sampler({})};
  FallbackBuffer fallback_buffer{device.create_buffer({"fallback", 4, gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::STORAGE, false})};
  // Both start empty. A test that inserts an id into changed keeps it there, so later prepares see
  // the same change again.
  PreparedShaderBuffers shader_buffers;
  RenderChangedShaderBufferSet changed;

  // Bundles the fixture's own device and resources. A test that makes another device has to
  // assemble its inputs by hand.
  MaterialPrepareInputs inputs() const {
    return {device, cache, samplers, fallback_image, fallback_buffer, shader_buffers, changed};
  }
  // Makes a new texture on each call, so two calls count as two distinct resources in a slab.
  // Tests that want sharing keep one view and pass it twice.
  TextureView texture() {
    gpu_api::TextureDescriptor d;
    d.size = {1, 1, 1};
    d.format = gpu_core::TextureFormat::Rgba8Unorm;
    d.usage = gpu_core::texture_usage::TEXTURE_BINDING;
    return create_view(device.create_texture(d));
  }
  Sampler sampler() { return device.create_sampler({}); }
  Buffer buffer(std::uint64_t size = 16) {
    return device.create_buffer({"b", size, gpu_core::buffer_usage::STORAGE, false});
  }
};

// Positions: 0 plain data (16 bytes, binding 10), 1 a 2D texture, 2 a
// filtering sampler, 3 a buffer (binding 11); one table over all four.
MaterialBindlessDescriptor descriptor() {
  MaterialBindlessDescriptor d;
  d.resources = {K::DataBuffer, K::Texture2d, K::SamplerFiltering, K::Buffer};
  // The first spec describes 16-byte records at binding 10 for position 0; the second has no fixed
  // size and serves position 3 at binding 11.
  d.buffers = {BindlessBufferSpec{16, 10, 0}, BindlessBufferSpec{std::nullopt, 11, 3}};
  // The range is half open, from 0 up to but not including 4, which gives one table entry per
  // position.
  d.index_tables = {BindlessIndexTableSpec{0, 4, 0}};
  return d;
}

// The capacity has to match the slab capacity handed to the allocator, because it sets the length
// of the binding arrays declared here.
BindGroupLayoutDescriptor layout_for(std::uint32_t capacity) {
  BindGroupLayoutDescriptor l;
  l.label = "test bindless material";
  const K kinds[] = {K::DataBuffer, K::Texture2d, K::SamplerFiltering, K::Buffer};
  l.entries = bindless_layout_entries(4, capacity, 0, kinds);
  BindGroupLayoutEntry data{.binding = 10, .visibility = shader_stage::FRAGMENT, .kind = gpu_core::BindingKind::ReadOnlyStorageBuffer, .min_binding_size = {}, .count = {}};
  BindGroupLayoutEntry buffers{.binding = 11, .visibility = shader_stage::FRAGMENT, .kind = gpu_core::BindingKind::ReadOnlyStorageBuffer, .min_binding_size = {}, .count = {}};
  // Binding 11 is an array with one element per buffer, so it carries a count. Binding 10 is a
  // single buffer that holds the records of the slab's materials, so it has none.
  buffers.count = capacity;
  l.entries.push_back(data);
  l.entries.push_back(buffers);
  return l;
}

// Builds a group that fits descriptor(): 16 bytes of plain data, all equal to fill, then the three
// resources. Calls given the same t, s and b share those resources and differ in their plain data
// alone.
UnpreparedBindGroup material(const TextureView& t, const Sampler& s, const Buffer& b, std::uint8_t fill = 0) {
  UnpreparedBindGroup g;
  g.data.assign(16, std::byte{fill});
  g.bindings.push_back({0, binding::Data{0, 16, {}}});
  g.bindings.push_back({1, binding::TextureViewResource{gpu_core::TextureViewDimension::D2, t}});
  g.bindings.push_back({2, binding::SamplerResource{SamplerBindingType::Filtering, s}});
  g.bindings.push_back({3, b});
  return g;
}

TEST(MaterialBindGroups, non_bindless_reuses_freed_indices_last_freed_first) {
  World w;
  MaterialBindGroupAllocator a(w.device, "plain", std::nullopt, {}, SlabResourceLimit::custom(5));
  EXPECT_FALSE(a.is_bindless()) << "no descriptor: non-bindless even with a limit";
  for (std::uint32_t i = 0; i < 5; ++i) {
    const auto id = a.allocate_unprepared(UnpreparedBindGroup{}, {});
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, (MaterialBindingId{i, 0}));
  }
  // Index 3 is freed before 1, so the stack returns 1 first and then 3.
  a.free({3, 0});
  a.free({1, 0});
  EXPECT_EQ(a.allocate_unprepared(UnpreparedBindGroup{}, {})->group, 1u);
  EXPECT_EQ(a.allocate_unprepared(UnpreparedBindGroup{}, {})->group, 3u);
  EXPECT_FALSE(a.try_update_in_place({0, 0}, UnpreparedBindGroup{}));
  // The length is still 5 after the frees, because freeing empties an entry without shrinking the
  // vector.
  EXPECT_FATAL(a.free({9, 0}), "index out of bounds: the len is 5 but the index is 9");
}

TEST(MaterialBindGroups, bindless_needs_a_limit_and_resolves_it) {
  World w;
  // The automatic limit resolves to 2048 here, while custom(5) below is taken as it is.
  EXPECT_EQ(MaterialBindGroupAllocator(w.device, "m", descriptor(), layout_for(2048), SlabResourceLimit::automatic())
                .bindless()->slab_capacity(), 2048u);
  MaterialBindGroupAllocator five(w.device, "m", descriptor(), layout_for(5), SlabResourceLimit::custom(5));
  EXPECT_EQ(five.bindless()->slab_capacity(), 5u);
  EXPECT_FALSE(five.try_update_in_place({7, 0}, UnpreparedBindGroup{})) << "no slab 7";
  EXPECT_FATAL(MaterialBindGroupAllocator(w.device, "m", descriptor(), layout_for(5), std::nullopt),
               "Non-bindless materials should use the non-bindless allocator");
  // A real bind group over a layout with no entries is the least that a PreparedBindGroup can be
  // made from.
  const BindGroupLayout empty = w.cache.get_bind_group_layout({"empty", {}});
  gpu_api::BindGroupDescriptor nothing;
  nothing.layout = &empty.object;
  EXPECT_FATAL(five.allocate_prepared(PreparedBindGroup{{}, w.device.create_bind_group(nothing)}, {}),
               "Bindless resources are incompatible with implementing `as_bind_group` directly; implement "
               "`unprepared_bind_group` instead or disable bindless");
  // Nothing has been allocated successfully, so there is not even a slab 0.
  EXPECT_FATAL(five.free({0, 0}), "Slab should exist");
}

TEST(MaterialBindGroups, non_bindless_prepares_uniforms_and_rebuilds_when_a_shader_buffer_changes) {
  World w;
  MaterialBindGroupAllocator a(w.device, "plain", std::nullopt, {}, std::nullopt);
  BindGroupLayoutDescriptor layout{"plain layout",
                                   {BindGroupLayoutEntry{.binding = 0, .visibility = shader_stage::FRAGMENT, .kind = gpu_core::BindingKind::UniformBuffer, .min_binding_size = {}, .count = {}},
                                    BindGroupLayoutEntry{.binding = 1, .visibility = shader_stage::FRAGMENT, .kind = gpu_core::BindingKind::ReadOnlyStorageBuffer, .min_binding_size = {}, .count = {}}}};
  // No prepared buffer is registered under this id, yet the bind group is still built; the id is
  // what the change set is matched against later.
  const auto asset = fw::AssetId<ShaderBuffer>::from_index(2, 0);
  UnpreparedBindGroup g;
  g.data.assign(16, std::byte{7});
  g.bindings.push_back({0, binding::Data{0, 16, {}}});
  g.bindings.push_back({1, binding::ShaderBufferHandle{fw::Handle<ShaderBuffer>::weak(asset)}});
  const auto id = *a.allocate_unprepared(std::move(g), layout);
  // An unprepared entry has no bind group until the first prepare pass.
  EXPECT_EQ(a.bind_group(id), nullptr);
  // Cleared so that the search below sees only what the prepare pass recorded.
  w.gpu.core().clear_call_log();
  a.prepare_bind_groups(w.inputs());
  ASSERT_NE(a.bind_group(id), nullptr);
  const BindGroupId first = a.bind_group(id)->id;
  bool uniform_labelled = false;
  // The label joins the fixed text "material uniform data" with binding number 0, the one data
  // binding in this group.
  for (const auto& line : w.gpu.core().call_log()) uniform_labelled = uniform_labelled || line.find("material uniform data 0") != std::string::npos;
  EXPECT_TRUE(uniform_labelled);
  a.prepare_bind_groups(w.inputs());
  EXPECT_EQ(a.bind_group(id)->id, first) << "nothing to prepare";
  // The entry binds this asset by handle, so the next pass turns it back to unprepared and builds
  // it again.
  w.changed.insert(asset);
  a.prepare_bind_groups(w.inputs());
  ASSERT_NE(a.bind_group(id), nullptr);
  EXPECT_NE(a.bind_group(id)->id, first) << "rebuilt under the same MaterialBindingId";
}

TEST(MaterialBindGroups, a_materials_plain_data_is_packed_into_one_buffer_at_the_uniform_offset_alignment) {
  // Three data bindings around a sampler: 16, 4 and 0 bytes at alignments
  // 256 and 64 (a device may ask for either).
  for (const std::uint32_t alignment : {256u, 64u}) {
    // The alignment is a property of the software device, so a fresh one is made for each value.
    auto gpu = testing::SoftwareGpu::with_uniform_alignment(alignment);
    RenderDevice device{gpu->pair.first};
    std::vector<OwnedBinding> bindings;
    // Starts at byte 4 of the source, so that copying from the wrong source offset would show up
    // in the comparison below.
    bindings.push_back({0, binding::Data{4, 20, {}}});
    bindings.push_back({3, binding::SamplerResource{SamplerBindingType::Filtering, device.create_sampler({})}});
    bindings.push_back({5, binding::Data{20, 24, {}}});
    // Starts and ends at 24, the size of the data, which is the last position an empty range may
    // take.
    bindings.push_back({7, binding::Data{24, 24, {}}});
    std::vector<std::byte> data(24);
    // Values run from 1 to 24. None is zero, so copied bytes can be told from padding.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::byte>(i + 1);
    gpu->core().clear_call_log();
    const auto packed = pack_uniform_data(device, "m data", bindings, data, alignment);
    ASSERT_TRUE(packed);
    const auto made = gpu->log_lines({"device_create_buffer"});
    ASSERT_EQ(made.size(), 1u) << "one buffer for the three ranges";
    EXPECT_NE(made[0].find("m data 0, 5, 7"), std::string::npos) << made[0];
    ASSERT_EQ(packed->ranges.size(), 3u);
    // The ranges are shorter than the alignment, so each starts one full step after the last: 0,
    // 256, 512 or 0, 64, 128.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(packed->ranges[i].offset, i * alignment) << alignment;
    EXPECT_EQ(packed->ranges[0].size, 16u);
    EXPECT_EQ(packed->ranges[1].size, 4u);
    EXPECT_EQ(packed->ranges[2].size, 4u) << "an empty range binds four zero bytes";
    const std::vector<std::byte> held = gpu->core().debug_read_buffer(packed->buffer.object.id());
    // The buffer stops after the last range and is not padded to the alignment: 516 bytes at 256,
    // 132 bytes at 64.
    ASSERT_EQ(held.size(), 2u * alignment + 4u);
    EXPECT_TRUE(std::equal(data.begin() + 4, data.begin() + 20, held.begin()));
    EXPECT_TRUE(std::equal(data.begin() + 20, data.end(), held.begin() + alignment));
    for (std::size_t i = 2u * alignment; i < held.size(); ++i) EXPECT_EQ(held[i], std::byte{0});
  }
  World w;
  std::vector<OwnedBinding> none;
  none.push_back({1, binding::SamplerResource{SamplerBindingType::Filtering, w.sampler()}});
  EXPECT_FALSE(pack_uniform_data(w.device, "none", none, {}, 256)) << "no data, no buffer";
  std::vector<OwnedBinding> outside;
  // The range ends at 40 while the data has 16 bytes.
  outside.push_back({0, binding::Data{8, 40, {}}});
  const std::vector<std::byte> short_data(16);
  EXPECT_FATAL((void)pack_uniform_data(w.device, "outside", outside, short_data, 256),
               "Data range lies outside the bind group's data");
  // The same faulty range is passed again, yet the alignment message appears, because the
  // alignment is checked before the bindings are read.
  EXPECT_FATAL((void)pack_uniform_data(w.device, "odd", outside, short_data, 48),
               "The uniform offset alignment 48 is not a power of two");
}

// Two 16-byte halves of one 32-byte block go to bindings 0 and 1. Both must come from one buffer,
// at separate aligned offsets, and each range still meets the layout's minimum size of 16.
TEST(MaterialBindGroups, a_non_bindless_material_with_two_uniforms_makes_one_buffer) {
  World w;
  MaterialBindGroupAllocator a(w.device, "two", std::nullopt, {}, std::nullopt);
  BindGroupLayoutDescriptor layout{"two layout",
                                   {BindGroupLayoutEntry{.binding = 0, .visibility = shader_stage::FRAGMENT, .kind = gpu_core::BindingKind::UniformBuffer, .min_binding_size = 16, .count = {}},
                                    BindGroupLayoutEntry{.binding = 1, .visibility = shader_stage::FRAGMENT, .kind = gpu_core::BindingKind::UniformBuffer, .min_binding_size = 16, .count = {}}}};
  UnpreparedBindGroup g;
  g.data.assign(32, std::byte{9});
  g.bindings.push_back({0, binding::Data{0, 16, {}}});
  g.bindings.push_back({1, binding::Data{16, 32, {}}});
  const auto id = *a.allocate_unprepared(std::move(g), layout);
  // Drops the calls made while the fixture was set up, which created a buffer too.
  w.gpu.core().clear_call_log();
  a.prepare_bind_groups(w.inputs());
  ASSERT_NE(a.bind_group(id), nullptr);
  EXPECT_EQ(w.gpu.log_lines({"device_create_buffer"}).size(), 1u);
}

TEST(MaterialBindGroups, slab_shares_resources_and_counts_distinct_ones) {
  World w;
  MaterialBindGroupAllocator a(w.device, "m", descriptor(), layout_for(5), SlabResourceLimit::custom(5));
  const TextureView t = w.texture();
  const Sampler s = w.sampler();
  const Buffer b = w.buffer();
  const auto one = *a.allocate_unprepared(material(t, s, b), {});
  const auto two = *a.allocate_unprepared(material(t, s, b), {});
  EXPECT_EQ(one, (MaterialBindingId{0, 0}));
  EXPECT_EQ(two, (MaterialBindingId{0, 1}));
  // The reference stays good because the later allocations fit slab 0 and the slab list does not
  // grow.
  const BindlessSlab& slab = a.bindless()->slabs()[0];
  EXPECT_EQ(slab.allocated_resource_count(), 3u) << "texture, sampler, buffer once";
  // The first argument is the material's slot and the second the position. Both materials point at
  // the same texture element.
  EXPECT_EQ(slab.table_value(1, 1), slab.table_value(0, 1));
  EXPECT_EQ(slab.table_value(1, 0), std::optional<std::uint32_t>(1)) << "plain data gets its own record";
  a.free(one);
  // The second material still uses the three resources, so freeing the first one releases none of
  // them.
  EXPECT_EQ(slab.allocated_resource_count(), 3u);
  a.free(two);
  EXPECT_EQ(slab.allocated_resource_count(), 0u);
  EXPECT_EQ(slab.live_allocation_count(), 0u);
  // Freed slots come back last-freed-first.
  EXPECT_EQ(a.allocate_unprepared(material(t, s, b), {})->slot, 1u);
  EXPECT_EQ(a.allocate_unprepared(material(t, s, b), {})->slot, 0u);
}

// The sampler and buffer are shared and each material brings a new texture, so slab 0 grows from 3
// to 4 to 5 distinct resources. A fourth material would make 6, which is over the capacity of 5.
TEST(MaterialBindGroups, a_full_slab_sends_the_next_material_to_a_new_one_and_an_empty_slab_takes_anything) {
  World w;
  MaterialBindGroupAllocator a(w.device, "m", descriptor(), layout_for(5), SlabResourceLimit::custom(5));
  const Sampler s = w.sampler();
  const Buffer b = w.buffer();
  EXPECT_EQ(a.allocate_unprepared(material(w.texture(), s, b), {})->group, 0u);  // 3 resources
  EXPECT_EQ(a.allocate_unprepared(material(w.texture(), s, b), {})->group, 0u);  // 4
  EXPECT_EQ(a.allocate_unprepared(material(w.texture(), s, b), {})->group, 0u);  // 5
  EXPECT_EQ(a.allocate_unprepared(material(w.texture(), s, b), {}), (std::optional<MaterialBindingId>{{1, 0}}));
  // Capacity 2 and three distinct resources: the first material of a slab
  // is taken all the same (one per array, nothing to pad past).
  MaterialBindGroupAllocator small(w.device, "m", descriptor(), layout_for(2), SlabResourceLimit::custom(2));
  EXPECT_EQ(small.allocate_unprepared(material(w.texture(), s, b), {}), (std::optional<MaterialBindingId>{{0, 0}}));
  // The slab already holds 3 resources, so the new texture does not fit a capacity of 2, and the
  // exception for an empty slab no longer applies.
  EXPECT_EQ(small.allocate_unprepared(material(w.texture(), s, b), {})->group, 1u);
}

TEST(MaterialBindGroups, over_capacity_first_material_is_refused_without_partially_bound_arrays) {
  World w;
  gpu_core::Features f = w.gpu.adapter.features();
  // Takes away one feature bit and leaves the rest as the adapter reports them, so the refusal
  // below can be put down to that bit.
  f.native &= ~gpu_core::feature::PARTIALLY_BOUND_BINDING_ARRAY;
  auto bare = w.gpu.adapter.request_device(gpu_core::DeviceDescriptor{"no partial", f, w.gpu.adapter.limits()}).poll();
  ASSERT_TRUE(bare.has_value());
  RenderDevice device{bare->first};
  MaterialBindlessDescriptor d;
  // The three positions have the same kind and so draw on one binding array. The refusal counts
  // elements per array, not per slab.
  d.resources = {K::Texture2d, K::Texture2d, K::Texture2d};
  d.index_tables = {BindlessIndexTableSpec{0, 3, 0}};
  auto three_textures = [&] {
    UnpreparedBindGroup g;
    for (std::uint32_t i = 0; i < 3; ++i)
      g.bindings.push_back({i, binding::TextureViewResource{gpu_core::TextureViewDimension::D2, w.texture()}});
    return g;
  };
  {
    fw::testing::LogCapture logs;
    MaterialBindlessAllocator a(device, "m", d, {}, 2);
    EXPECT_FALSE(a.allocate_unprepared(three_textures()).has_value());
    // One message for the whole material, not one per texture.
    EXPECT_EQ(logs.count("more than the slab capacity of 2"), 1u);
    EXPECT_TRUE(a.slabs().empty()) << "nothing bound, no slab made";
  }
  // The same descriptor and capacity on the fixture's device: the per-array check is skipped, and
  // an empty slab takes the material although 3 exceeds 2.
  MaterialBindlessAllocator partial(w.device, "m", d, {}, 2);
  EXPECT_TRUE(partial.allocate_unprepared(three_textures()).has_value()) << "with partially bound arrays it fits";
}

TEST(MaterialBindGroups, arrays_are_padded_to_the_capacity_only_without_partially_bound_arrays) {
  World w;
  for (bool partial : {true, false}) {
    gpu_core::Features f = w.gpu.adapter.features();
    if (!partial) f.native &= ~gpu_core::feature::PARTIALLY_BOUND_BINDING_ARRAY;
    auto pair = w.gpu.adapter.request_device(gpu_core::DeviceDescriptor{"d", f, w.gpu.adapter.limits()}).poll();
    ASSERT_TRUE(pair.has_value());
    RenderDevice device{pair->first};
    RenderQueue queue{pair->second};
    PipelineCache cache(device, true, std::make_shared<DriverPipelineCache>());
    MaterialBindlessAllocator a(device, "m", descriptor(), layout_for(5), 5);
    // One buffer and one sampler are shared by both materials, while each gets its own texture.
    // The unpadded array lengths are therefore 1, 1 and 2.
    const Buffer b = device.create_buffer({"b", 16, gpu_core::buffer_usage::STORAGE, false});
    const Sampler s = device.create_sampler({});
    (void)a.allocate_unprepared(material(w.texture(), s, b));
    (void)a.allocate_unprepared(material(w.texture(), s, b));
    const BindlessSlab& slab = a.slabs()[0];
    // Assembled by hand because w.inputs() would pass the fixture's device and cache instead of
    // the ones made in this loop.
    const MaterialPrepareInputs in{device, cache, w.samplers, w.fallback_image, w.fallback_buffer, w.shader_buffers, w.changed};
    a.prepare_bind_groups(in);
    ASSERT_TRUE(slab.bind_group().has_value());
    // Repeats the values the allocator was built with, so that bind_group_entries yields the
    // entries the slab binds.
    const BindlessPrepareContext ctx{device, cache, descriptor(), a.fallback_buffers(), 5, layout_for(5), "m",
                                     w.samplers, w.fallback_image, w.shader_buffers, w.changed};
    std::map<std::uint32_t, std::size_t> lengths;
    for (const auto& e : slab.bind_group_entries(ctx)) {
      std::visit([&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // Just the array resources have a length to record. Single bindings, such as the index
        // table and the plain data buffer, fall through.
        if constexpr (std::is_same_v<V, std::vector<gpu_api::BufferBinding>> ||
                      std::is_same_v<V, std::vector<const gpu_api::Sampler*>> ||
                      std::is_same_v<V, std::vector<const gpu_api::TextureView*>>)
          lengths[e.binding] = v.size();
      }, e.resource.value);
    }
    // Without partially bound arrays each array has to be filled to the capacity of 5, whatever
    // number of elements is in use.
    EXPECT_EQ(lengths[bindless_binding_number(K::SamplerFiltering)], partial ? 1u : 5u);
    EXPECT_EQ(lengths[bindless_binding_number(K::Texture2d)], partial ? 2u : 5u);
    EXPECT_EQ(lengths[11], partial ? 1u : 5u);
  }
}

TEST(MaterialBindGroups, in_place_updates_take_plain_data_only_and_keep_the_bind_group) {
  World w;
  MaterialBindGroupAllocator a(w.device, "m", descriptor(), layout_for(5), SlabResourceLimit::custom(5));
  const TextureView t = w.texture();
  const Sampler s = w.sampler();
  const Buffer b = w.buffer();
  // Starts with fill 1, so the 9 read back further down can only come from the in-place update.
  const auto id = *a.allocate_unprepared(material(t, s, b, 1), {});
  a.prepare_bind_groups(w.inputs());
  a.write_buffers(w.device, w.queue);
  const BindGroupId built = a.bind_group(id)->id;
  EXPECT_TRUE(a.try_update_in_place(id, material(t, s, b, 9)));
  EXPECT_EQ(a.bind_group(id)->id, built) << "the bind group stays";
  const auto& data = a.bindless()->slabs()[0].data_buffers().at(0);
  // Changing bytes inside an existing record calls for an upload and not for a new buffer, which
  // is why the bind group can stay.
  EXPECT_EQ(data.dirty, BindlessDirty::NeedsUpload);
  a.write_buffers(w.device, w.queue);
  // Queue writes are pending until the flush; reading back earlier could miss them.
  w.gpu.flush();
  const auto bytes = w.gpu.core().debug_read_buffer(data.buffer.buffer()->object.id());
  ASSERT_GE(bytes.size(), 16u);
  EXPECT_EQ(bytes[0], std::byte{9}) << "the next upload writes the new bytes";
  // The bind group refers to particular textures, so a different one cannot be swapped in. The
  // update returns false and leaves the choice to the caller.
  EXPECT_FALSE(a.try_update_in_place(id, material(w.texture(), s, b, 9))) << "a new texture needs a new allocation";
  UnpreparedBindGroup wrong = material(t, s, b);
  // Data and range shrink together, so the range itself is valid and the failure comes from the
  // record size alone.
  wrong.data.resize(8);
  wrong.bindings[0].resource = binding::Data{0, 8, {}};
  EXPECT_FATAL((void)a.try_update_in_place(id, wrong), "Plain data of 8 bytes does not fit a record of 16");
  EXPECT_FATAL((void)a.allocate_unprepared(std::move(wrong), {}), "Plain data of 8 bytes does not fit a record of 16");
}

TEST(MaterialBindGroups, slots_stop_at_65536_and_a_missing_buffer_array_is_logged_and_refused) {
  World w;
  MaterialBindlessDescriptor d;
  // Plain data does not count as a shared resource, so a capacity of 5 never fills this slab and
  // the slot limit is what ends it.
  d.resources = {K::DataBuffer};
  d.buffers = {BindlessBufferSpec{4, 10, 0}};
  d.index_tables = {BindlessIndexTableSpec{0, 1, 0}};
  MaterialBindlessAllocator a(w.device, "m", d, {}, 5);
  UnpreparedBindGroup g;
  g.data.assign(4, std::byte{0});
  g.bindings.push_back({0, binding::Data{0, 4, {}}});
  // The group is copied for each call. Slots 0 to 65,535 all land in slab 0.
  for (std::uint32_t i = 0; i < 0x10000; ++i) ASSERT_EQ(a.allocate_unprepared(g)->group, 0u);
  EXPECT_EQ(a.allocate_unprepared(g), (std::optional<MaterialBindingId>{{1, 0}})) << "slot 65,536 is refused";

  fw::testing::LogCapture logs;
  // Uses a slab directly, because the allocator stops with a fatal error when a new slab refuses a
  // group.
  BindlessSlab slab(d);
  UnpreparedBindGroup with_buffer;
  // The descriptor has a buffer spec for index 0 alone, so index 4 finds no array to go into.
  with_buffer.bindings.push_back({4, w.buffer()});
  auto r = slab.try_allocate(std::move(with_buffer), 5);
  // The slab returns the group instead of a slot, and the caller can still use it.
  EXPECT_TRUE(std::holds_alternative<UnpreparedBindGroup>(r));
  EXPECT_TRUE(logs.contains("Binding array wasn't present for buffer at index BindlessIndex(4)"));
}

TEST(BindlessPieces, fallback_buffers_slots_tables_and_layout_entries) {
  World w;
  BindlessFallbackBuffers fallbacks;
  // Index 0 has no size and gets 16 bytes. Index 1 appears twice, with 256 and then 32, so two
  // buffers result from three specs.
  create_bindless_fallback_buffers(
      std::vector<BindlessBufferSpec>{{std::nullopt, 1, 0}, {256, 2, 1}, {32, 3, 1}}, w.device, fallbacks);
  ASSERT_EQ(fallbacks.size(), 2u);
  EXPECT_EQ(fallbacks.at(0).object.size(), 16u);
  EXPECT_EQ(fallbacks.at(1).object.size(), 32u) << "the later spec of an index wins";

  const Buffer real = w.buffer();
  PreparedShaderBuffers prepared;
  prepared.emplace(fw::AssetId<ShaderBuffer>::from_index(1, 0), real);
  // One slot for each case: empty, a handle whose buffer is prepared, and a handle whose buffer is
  // not. The first and last resolve to the fallback, so the array has no gaps.
  const std::vector<std::optional<fw::Handle<ShaderBuffer>>> slots{
      std::nullopt, fw::Handle<ShaderBuffer>::weak(fw::AssetId<ShaderBuffer>::from_index(1, 0)),
      fw::Handle<ShaderBuffer>::weak(fw::AssetId<ShaderBuffer>::from_index(2, 0))};
  const auto bound = resolve_bindless_buffer_bindings(slots, prepared, fallbacks.at(0));
  ASSERT_EQ(bound.size(), 3u);
  EXPECT_EQ(bound[0].buffer, &fallbacks.at(0).object);
  EXPECT_EQ(bound[1].buffer->id(), real.object.id());
  EXPECT_EQ(bound[2].buffer, &fallbacks.at(0).object);

  // The range from 4 up to 9 holds 5 positions, and the table starts with a zero for each.
  EXPECT_EQ(BindlessIndexTable::create({4, 9, 0}).buffer.values, std::vector<std::uint32_t>(5, 0u));
  EXPECT_TRUE(BindlessIndexTable::create({5, 5, 0}).buffer.values.empty());

  const K kinds[] = {K::DataBuffer, K::Texture2d, K::SamplerFiltering};
  // The index table comes first, followed by the arrays. DataBuffer adds no array, so three kinds
  // give three entries in total.
  const auto entries = bindless_layout_entries(31, 2048, 0, kinds);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].binding, 0u);
  // 31 table entries of four bytes each make 124 bytes.
  EXPECT_EQ(entries[0].min_binding_size, std::optional<std::uint64_t>(124));
  EXPECT_FALSE(entries[0].count.has_value());
  EXPECT_EQ(entries[1].binding, 1u);
  EXPECT_EQ(entries[1].kind, gpu_core::BindingKind::Sampler);
  EXPECT_EQ(entries[1].count, std::optional<std::uint32_t>(2048));
  EXPECT_EQ(entries[2].binding, 5u);
  EXPECT_EQ(entries[2].view_dimension, gpu_core::TextureViewDimension::D2);
  EXPECT_EQ(entries[2].count, std::optional<std::uint32_t>(2048));
  EXPECT_FATAL((void)bindless_layout_entries(1, 0, 0, kinds), "Bindless slot count must be nonzero");

  // An optional with no buffer stands for plain data that was never uploaded. Binding it is fatal.
  const std::optional<Buffer> none;
  const BindlessDataBinding missing{7, &none};
  EXPECT_FATAL((void)data_buffer_bindings(std::span(&missing, 1)), "Backing data buffer must have been uploaded by now");
}

TEST(BindlessPieces, owned_bindings_round_trip_through_one_shared_buffer) {
  World w;
  const Buffer b = w.buffer();
  std::vector<OwnedBinding> owned;
  // Owned data carries its bytes itself; the start and end of 0 have no meaning until
  // from_owned_bindings assigns a range.
  owned.push_back({0, binding::Data{0, 0, std::vector<std::byte>(16, std::byte{1})}});
  owned.push_back({1, binding::Data{0, 0, {}}});
  owned.push_back({2, b});
  owned.push_back({3, binding::Data{0, 0, std::vector<std::byte>(32, std::byte{3})}});
  UnpreparedBindGroup g = from_owned_bindings(owned);
  // 16, 0 and 32 bytes are laid end to end; the buffer at index 2 adds nothing.
  EXPECT_EQ(g.data.size(), 48u);
  const auto range = [&](std::size_t i) {
    const auto& d = std::get<binding::Data>(g.bindings[i].resource);
    return std::pair{d.start, d.end};
  };
  EXPECT_EQ(range(0), (std::pair<std::uint32_t, std::uint32_t>{0, 16}));
  // An empty binding gets an empty range at the current end, so the next data binding starts at 16
  // as well.
  EXPECT_EQ(range(1), (std::pair<std::uint32_t, std::uint32_t>{16, 16}));
  EXPECT_EQ(range(3), (std::pair<std::uint32_t, std::uint32_t>{16, 48}));
  // The way back slices the shared bytes by those ranges, giving each data binding its own copy
  // again.
  const std::vector<OwnedBinding> back = std::move(g).into_owned_bindings();
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(std::get<binding::Data>(back[0].resource).bytes, std::get<binding::Data>(owned[0].resource).bytes);
  EXPECT_TRUE(std::get<binding::Data>(back[1].resource).bytes.empty());
  // The GPU buffer passes through both conversions with its id unchanged.
  EXPECT_EQ(std::get<Buffer>(back[2].resource).id, b.id);
  EXPECT_EQ(std::get<binding::Data>(back[3].resource).bytes, std::get<binding::Data>(owned[3].resource).bytes);
}

// 10,000 allocate / free / update operations on one allocator, checked after
// each against a plain model: per slab the live slots, per resource the
// reference count, the distinct-resource count, last-freed-first reuse.
TEST(MaterialBindGroups, randomized_operations_match_a_plain_model_of_slabs) {
  World w;
  // There are 15 possible resources, five of each kind, against a capacity of 6. Slabs fill up
  // often, and materials often share resources too.
  constexpr std::uint32_t CAPACITY = 6;
  MaterialBindGroupAllocator a(w.device, "m", descriptor(), layout_for(CAPACITY), SlabResourceLimit::custom(CAPACITY));
  std::vector<TextureView> textures;
  std::vector<Sampler> samplers;
  std::vector<Buffer> buffers;
  for (int i = 0; i < 5; ++i) {
    textures.push_back(w.texture());
    samplers.push_back(w.sampler());
    buffers.push_back(w.buffer());
  }
  // Indices into the three pools above, so the model can compare resources without touching GPU
  // objects.
  struct Mat {
    int t, s, b;
  };
  // Mirrors one slab without any reference counts: the distinct resources are worked out again
  // from the live materials each time, which makes it an independent check on the slab's own
  // counting.
  struct ModelSlab {
    std::map<std::uint32_t, Mat> live;
    std::vector<std::uint32_t> free_slots;
    std::uint32_t next = 0;
    std::set<std::pair<int, int>> resources() const {
      // Pairs of kind and index, so that texture 2 and sampler 2 do not merge into one.
      std::set<std::pair<int, int>> r;
      for (const auto& [slot, m] : live) r.insert({{0, m.t}, {1, m.s}, {2, m.b}});
      return r;
    }
  };
  std::vector<ModelSlab> model;
  std::vector<MaterialBindingId> ids;
  // The fixed seed makes a failure repeatable, and the op number in the messages tells where it
  // occurred.
  std::mt19937 rng(1234);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (int op = 0; op < 10000; ++op) {
    // With nothing live there is nothing to free or update, so the step has to allocate.
    const int what = ids.empty() ? 0 : pick(3);
    if (what == 0) {
      const Mat m{pick(5), pick(5), pick(5)};
      // Model: the first slab whose distinct count plus new ones fits (an
      // empty slab takes anything), else a new slab.
      std::uint32_t group = 0;
      for (; group < model.size(); ++group) {
        auto have = model[group].resources();
        std::uint32_t needed = 0;
        // Counts just the resources the slab lacks. With 5 in use and two of the three already
        // there, 5 + 1 fits 6; with one already there, 5 + 2 does not.
        for (auto r : {std::pair{0, m.t}, std::pair{1, m.s}, std::pair{2, m.b}}) needed += have.count(r) ? 0 : 1;
        if (have.empty() || have.size() + needed <= CAPACITY) break;
      }
      if (group == model.size()) model.emplace_back();
      ModelSlab& ms = model[group];
      std::uint32_t slot;
      if (!ms.free_slots.empty()) {
        slot = ms.free_slots.back();
        ms.free_slots.pop_back();
      } else {
        slot = ms.next++;
      }
      ms.live[slot] = m;
      const auto id = a.allocate_unprepared(material(textures[m.t], samplers[m.s], buffers[m.b], 1), {});
      // Compares slab and slot together, so both the first-fit search and the order of reuse have
      // to agree with the model.
      ASSERT_EQ(id, (std::optional<MaterialBindingId>{{group, slot}})) << "op " << op;
      ids.push_back(*id);
    } else if (what == 1) {
      const std::size_t k = pick(static_cast<int>(ids.size()));
      const MaterialBindingId id = ids[k];
      // The id is removed before the free, so no later step can pick it again.
      ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(k));
      a.free(id);
      model[id.group].live.erase(id.slot);
      model[id.group].free_slots.push_back(id.slot);
      if (model[id.group].live.empty()) {
        // An emptied slab keeps its slot counter: slots come back from the stack.
      }
    } else {
      // Uses the same three resources and changes the fill alone, which is the kind of update that
      // must succeed in place.
      const MaterialBindingId id = ids[pick(static_cast<int>(ids.size()))];
      const Mat& m = model[id.group].live.at(id.slot);
      ASSERT_TRUE(a.try_update_in_place(id, material(textures[m.t], samplers[m.s], buffers[m.b], 2)));
    }
    const auto& slabs = a.bindless()->slabs();
    // Emptied slabs stay in the list on both sides, so the counts match even after many frees.
    ASSERT_EQ(slabs.size(), model.size());
    for (std::size_t g = 0; g < slabs.size(); ++g) {
      ASSERT_EQ(slabs[g].live_allocation_count(), model[g].live.size()) << "op " << op;
      ASSERT_EQ(slabs[g].allocated_resource_count(), model[g].resources().size()) << "op " << op;
    }
  }
  // Reference counts: every live element's count equals the number of live
  // materials using it.
  for (std::size_t g = 0; g < model.size(); ++g) {
    // Built from the model and keyed by GPU id, because the slab's elements know their texture by
    // id and not by pool index.
    std::map<std::uint32_t, std::uint32_t> texture_refs;
    for (const auto& [slot, m] : model[g].live) ++texture_refs[textures[m.t].id.value()];
    const auto& array = a.bindless()->slabs()[g].textures().at(static_cast<std::uint8_t>(K::Texture2d));
    std::uint32_t live = 0;
    for (const auto& e : array.bindings) {
      // Freed elements leave holes in the array, which do not count as live.
      if (!e) continue;
      ++live;
      const auto id = std::get<binding::TextureViewResource>(e->resource).view.id.value();
      EXPECT_EQ(e->ref_count, texture_refs[id]);
    }
    // Equal sizes rule out a texture stored twice in the slab, as well as one that is missing from
    // it.
    EXPECT_EQ(live, texture_refs.size());
  }
}

}  // namespace
}  // namespace kelvo::render
