// The pipeline cache's shader intake: the first extraction hands over every
// shader the main world holds, later ones follow the asset events; every
// shader reaches the cache with the device's base definitions after its own.

#include <gtest/gtest.h>

#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

Shader named(std::string path, std::string source, ShaderDefs own = {}) {
  Shader s;
  s.path = std::move(path);
  s.source = std::move(source);
  s.shader_defs = std::move(own);
  return s;
}

// Holds a main and a render world joined as extraction expects. A test changes shaders, then calls
// flush, then extract; without the flush, a change made after the first run has no message for
// extraction to read.
struct Worlds {
  testing::SoftwareGpu gpu;
  fw::World main;
  fw::World render;
  Worlds() {
    main.insert_resource(fw::Assets<Shader>{});
    main.add_message<fw::AssetEvent<Shader>>();
    render.insert_resource(PipelineCache(RenderDevice{gpu.pair.first}, true, std::make_shared<DriverPipelineCache>()));
    // The render world keeps a pointer to the main member, so a Worlds object must stay where it
    // was built. Since main is declared first, it is also destroyed after render.
    render.insert_resource(fw::MainWorld{&main});
  }
  fw::Assets<Shader>& shaders() { return main.resource_mut<fw::Assets<Shader>>().write(); }
  // The main world's end of frame: queued asset events become messages.
  void flush() { fw::flush_asset_events<Shader>(main); }
  void extract() { PipelineCache::extract_shaders(render); }
  const PipelineCache& cache() { return render.resource<PipelineCache>(); }
};

TEST(ShaderIntake, first_run_loads_what_exists_then_events_follow) {
  Worlds w;
  // Carries one definition of its own, so the order of own and base definitions can be checked
  // below.
  const fw::Handle<Shader> kept = w.shaders().add(named("a/kept.wesl", "fn f() {}", {{"OWN", ShaderDefValue::boolean(true)}}));
  // Added and removed before any extraction, so its events are queued while the asset itself no
  // longer exists.
  const fw::Handle<Shader> gone = w.shaders().add(named("a/gone.wesl", "fn g() {}"));
  (void)w.shaders().remove(gone.id());
  w.flush();
  // The flag starts set and makes the first extraction read the stored assets; that run clears it,
  // and later runs follow events.
  ASSERT_TRUE(w.render.resource<PipelineCache>().load_all_shaders_pending);
  w.extract();
  EXPECT_FALSE(w.cache().load_all_shaders_pending);
  EXPECT_EQ(w.cache().shader_count(), 1u) << "the add and remove before the first run are skipped";
  const ShaderDefs& base = w.cache().base_shader_defs();
  const auto first = w.cache().shader(kept.id());
  ASSERT_TRUE(first.has_value());
  // With n base definitions the list has n + 1 entries: OWN at index 0 and the first base one at
  // index 1.
  ASSERT_EQ(first->shader_defs.size(), 1 + base.size()) << "own definitions, then the base ones";
  EXPECT_EQ(first->shader_defs[0].name, "OWN");
  EXPECT_EQ(first->shader_defs[1].name, "AVAILABLE_STORAGE_BUFFER_BINDINGS");

  // Added later: base definitions too.
  const fw::Handle<Shader> later = w.shaders().add(named("a/later.wesl", "fn h() {}"));
  w.flush();
  w.extract();
  EXPECT_EQ(w.cache().shader_count(), 2u);
  ASSERT_TRUE(w.cache().shader(later.id()).has_value());
  // This shader has no definitions of its own, so the base ones make up the whole list.
  EXPECT_EQ(w.cache().shader(later.id())->shader_defs.size(), base.size());

  // Modified: the new source under the same id.
  w.shaders().insert(kept.id(), named("a/kept.wesl", "fn f2() {}"));
  w.flush();
  w.extract();
  // The handle taken at the start still finds the shader, because insert replaced the asset under
  // its existing id.
  EXPECT_EQ(w.cache().shader(kept.id())->source, "fn f2() {}");

  // Removed.
  (void)w.shaders().remove(later.id());
  w.flush();
  w.extract();
  // Back from 2 to 1: the removal reaches the cache through its event, and the kept shader stays.
  EXPECT_EQ(w.cache().shader_count(), 1u);
  EXPECT_FALSE(w.cache().shader(later.id()).has_value());
}

TEST(ShaderIntake, the_loader_returns_the_gpu_description_of_a_refused_module) {
  testing::SoftwareGpu gpu;
  auto good = load_shader_module(gpu.pair.first, "@compute @workgroup_size(1) fn main() {}\n", true);
  EXPECT_TRUE(good.has_value());
  // Well-formed text with a type error: the literal 1.5 cannot become a u32, so the module is
  // refused with a description instead of being returned.
  auto bad = load_shader_module(gpu.pair.first, "@compute @workgroup_size(1) fn main() { let x: u32 = 1.5; }\n", true);
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(bad.error().empty());
  // The valid source loads with the last argument false as well.
  auto trusted = load_shader_module(gpu.pair.first, "@compute @workgroup_size(1) fn main() {}\n", false);
  EXPECT_TRUE(trusted.has_value());
}

}  // namespace
}  // namespace kelvo::render
