// Specialised pipeline caches: the specializer runs once per key (or per
// mesh layout and key), mesh layouts that give one GPU vertex layout share a
// pipeline, and a missing attribute names the specializer.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

// The label carries the key, so key 1 gives "k1" and key 2 gives "k2" and the two descriptors
// differ.
struct CountingPipeline {
  using Key = std::uint32_t;
  // Mutable because specialize is const; the tests read this count to tell a cache hit from a
  // fresh request.
  mutable int calls = 0;
  RenderPipelineDescriptor specialize(const Key& key) const {
    ++calls;
    RenderPipelineDescriptor d;
    d.label = fmt::format("k{}", key);
    return d;
  }
};

struct CountingCompute {
  using Key = std::uint32_t;
  mutable int calls = 0;
  ComputePipelineDescriptor specialize(const Key&) const {
    ++calls;
    return {};
  }
};

// Uses only the attributes at locations 0 and 1; a mesh without location 0
// lacks the position.
struct MeshSpecializer {
  using Key = std::uint32_t;
  // The missing-attribute test expects this exact text in the error's pipeline_type. The error
  // built below leaves that field empty, so the text has to be filled in by the cache from here.
  static constexpr std::string_view TYPE_PATH = "volmar_pbr::material::MaterialPipelineSpecializer";
  mutable int calls = 0;
  fw::Expected<RenderPipelineDescriptor, MissingVertexAttributeError> specialize(
      Key, const fw::MeshVertexBufferLayoutRef& layout) const {
    ++calls;
    gpu_core::VertexBufferLayout gpu;
    // The stride is part of the GPU layout too. The fixture gives each mesh layout the same
    // stride, so dropping an attribute is enough to make two layouts equal.
    gpu.array_stride = layout->array_stride;
    bool position = false;
    for (const fw::VertexAttributeLayout& a : layout->attributes) {
      // Attributes above location 1 are dropped from the GPU layout. This is how a mesh with an
      // extra attribute at location 5 ends up with the same GPU layout as one without it.
      if (a.shader_location > 1) continue;
      position = position || a.shader_location == 0;
      gpu.attributes.push_back(gpu_core::VertexAttribute{static_cast<std::uint32_t>(a.format), a.offset, a.shader_location});
    }
    // Fails before a descriptor exists, so the caller gets no pipeline to queue. An empty
    // attribute list ends here as well, since position stays false.
    if (!position) return fw::unexpected(MissingVertexAttributeError{std::nullopt, fw::MeshVertexAttributeId{0}, "Vertex_Position"});
    RenderPipelineDescriptor d;
    d.vertex.buffers.push_back(std::move(gpu));
    return d;
  }
};

struct SpecializerTest : ::testing::Test {
  testing::SoftwareGpu gpu;
  // Must stay declared after gpu: members are initialised in order, and this initialiser reads
  // gpu.pair.first.
  PipelineCache cache{RenderDevice{gpu.pair.first}, true, std::make_shared<DriverPipelineCache>()};
  fw::MeshVertexBufferLayouts interned;
  fw::MeshVertexBufferLayoutRef layout(std::vector<fw::VertexAttributeLayout> attributes) {
    fw::MeshVertexBufferLayout l;
    // Fits the largest layout used below: 12 bytes of position, 12 of normal and 8 of Float32x2
    // end at byte 32.
    l.array_stride = 32;
    // Ids are taken from the shader locations, and this has to run before the next line moves the
    // attributes away.
    for (const auto& a : attributes) l.attribute_ids.push_back(fw::MeshVertexAttributeId{a.shader_location});
    l.attributes = std::move(attributes);
    return interned.insert(std::move(l));
  }
};

TEST_F(SpecializerTest, render_and_compute_caches_ask_once_per_key) {
  SpecializedRenderPipelines<CountingPipeline> render;
  CountingPipeline p;
  const auto a = render.specialize(cache, p, 1);
  EXPECT_EQ(render.specialize(cache, p, 1), a);
  const auto b = render.specialize(cache, p, 2);
  EXPECT_NE(b, a);
  // Three requests with two distinct keys: the repeat of key 1 adds no call.
  EXPECT_EQ(p.calls, 2);
  SpecializedComputePipelines<CountingCompute> compute;
  CountingCompute c;
  // Either side may be evaluated first; whichever it is calls the specializer, and the other finds
  // key 5 already there.
  EXPECT_EQ(compute.specialize(cache, c, 5), compute.specialize(cache, c, 5));
  EXPECT_EQ(c.calls, 1);
}

TEST_F(SpecializerTest, mesh_layouts_with_one_gpu_layout_share_a_pipeline_per_key) {
  SpecializedMeshPipelines<MeshSpecializer> pipelines;
  MeshSpecializer s;
  const fw::VertexAttributeLayout pos{fw::VertexFormat::Float32x3, 0, 0};
  const fw::VertexAttributeLayout normal{fw::VertexFormat::Float32x3, 12, 1};
  const fw::VertexAttributeLayout unused{fw::VertexFormat::Float32x2, 24, 5};
  const auto plain = layout({pos, normal});
  const auto extra = layout({pos, normal, unused});
  // Guards the premise: if both were one interned layout, the sharing checked below would be a
  // plain repeat hit.
  ASSERT_NE(plain, extra);

  const auto first = pipelines.specialize(cache, s, 7, plain);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(pipelines.specialize(cache, s, 7, plain).value(), *first);
  EXPECT_EQ(s.calls, 1) << "a hit does not ask the specializer";
  EXPECT_EQ(pipelines.specialize(cache, s, 7, extra).value(), *first) << "same GPU layout, same key: shared";
  // The extra layout is new to the cache, so the specializer has to run before its GPU layout can
  // be found equal to the stored one.
  EXPECT_EQ(s.calls, 2);
  const auto other_key = pipelines.specialize(cache, s, 8, plain);
  EXPECT_NE(other_key.value(), *first);
  cache.process_queue();
  // The pairs asked for are key 7 with plain, key 7 with extra and key 8 with plain; the first two
  // share an entry.
  EXPECT_EQ(cache.len(), 2u) << "two pipelines queued for three requests";
}

TEST_F(SpecializerTest, a_missing_attribute_names_the_specializer_and_stores_nothing) {
  SpecializedMeshPipelines<MeshSpecializer> pipelines;
  MeshSpecializer s;
  // A normal at location 1 alone: the attribute is kept, but position stays false and specialize
  // returns its error.
  const auto no_position = layout({fw::VertexAttributeLayout{fw::VertexFormat::Float32x3, 0, 1}});
  // The second round shows that a failure is not remembered: it gives the same error and raises
  // the call count to 2.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto r = pipelines.specialize(cache, s, 1, no_position);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().pipeline_type, std::optional<std::string>("volmar_pbr::material::MaterialPipelineSpecializer"));
    EXPECT_NE(r.error().display().find("Vertex_Position"), std::string::npos);
  }
  EXPECT_EQ(s.calls, 2) << "nothing stored: asked again";
  EXPECT_EQ(pipelines.len(), 0u);
  EXPECT_EQ(pipelines.vertex_layout_count(), 0u);
}

}  // namespace
}  // namespace kelvo::render
