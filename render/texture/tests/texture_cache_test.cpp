/*
 * Checks that the texture cache hands out a texture to one request a frame, reuses it after update
 * and releases it when it stays unused. In a frame, get calls take textures; update ends the frame
 * by freeing them for new requests and raising their age. The first tests pin down single rules
 * through ids, entry ages and the GPU call log. The last one runs random sequences of get and
 * update on the cache and on a small model, and compares both after every step.
 */
#include <map>
#include <random>

#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using testing::SoftwareGpu;

gpu_api::TextureDescriptor target(const std::string& label, std::uint32_t width = 8) {
  return gpu_api::TextureDescriptor{.label = label,
                                    .size = {width, 8, 1},
                                    .format = gpu_core::TextureFormat::Rgba8Unorm,
                                    .usage = gpu_core::texture_usage::RENDER_ATTACHMENT};
}

class TextureCacheTest : public ::testing::Test {
protected:
  SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  TextureCache cache;
};

TEST_F(TextureCacheTest, equal_requests_get_separate_textures_and_the_same_ones_next_frame) {
  const auto d = target("main");
  const CachedTexture a = cache.get(device, d);
  const CachedTexture b = cache.get(device, d);
  EXPECT_NE(a.texture.id, b.texture.id);
  EXPECT_NE(a.default_view.id, b.default_view.id);
  // Until this call both textures count as taken, which is why the second equal request got its
  // own. Afterwards they are handed out again in the same order, so four requests cost two
  // textures and two views.
  cache.update();
  const CachedTexture again_a = cache.get(device, d);
  const CachedTexture again_b = cache.get(device, d);
  EXPECT_EQ(again_a.texture.id, a.texture.id);
  EXPECT_EQ(again_a.default_view.id, a.default_view.id);
  EXPECT_EQ(again_b.texture.id, b.texture.id);
  EXPECT_EQ(gpu.log_lines({"device_create_texture"}).size(), 2u);
  EXPECT_EQ(gpu.log_lines({"texture_create_view"}).size(), 2u);
}

TEST_F(TextureCacheTest, requests_differing_only_in_label_get_different_textures) {
  const CachedTexture a = cache.get(device, target("one"));
  cache.update();
  // The texture of "one" is free by now but isn't used: the label is part of the key.
  const CachedTexture b = cache.get(device, target("two"));
  EXPECT_NE(a.texture.id, b.texture.id);
  EXPECT_EQ(cache.descriptor_count(), 2u);
}

TEST_F(TextureCacheTest, an_unused_texture_is_released_by_the_upkeep_of_the_second_frame_after) {
  const auto d = target("transient");
  std::optional<CachedTexture> handed = cache.get(device, d);  // frame N
  const std::string name = gpu_core::to_string(handed->texture.object.id());
  // The test gives up its own handle, so that the cache's release can end in the texture_drop
  // expected below.
  handed.reset();
  cache.update();  // frame N
  cache.update();  // frame N + 1
  EXPECT_EQ(cache.entries(d).size(), 1u);
  // The get set the age to 0 and each update adds 1. An age of 2 is still kept; the third update
  // makes it 3 and the entry goes, along with its descriptor.
  EXPECT_EQ(cache.entries(d)[0].frames_since_last_use, 2u);
  gpu.core().clear_call_log();
  cache.update();  // frame N + 2
  EXPECT_TRUE(cache.entries(d).empty());
  EXPECT_EQ(cache.descriptor_count(), 0u);
  EXPECT_EQ(gpu.log_lines({"texture_drop"}), std::vector<std::string>{"texture_drop " + name});
  // The next request makes a fresh texture.
  EXPECT_NE(cache.get(device, d).texture.object.id(), gpu_core::TextureId{});
  // The log was cleared after the first texture was made, so this counts the new one alone.
  EXPECT_EQ(gpu.log_lines({"device_create_texture"}).size(), 1u);
}

TEST_F(TextureCacheTest, a_texture_asked_for_every_frame_stays) {
  const auto d = target("every frame");
  const TextureId first = cache.get(device, d).texture.id;
  // Each update raises the age to 1 and the get after it sets it back to 0, so the release age is
  // never reached.
  for (int frame = 0; frame < 10; ++frame) {
    cache.update();
    EXPECT_EQ(cache.get(device, d).texture.id, first);
  }
}

// A reference model of the cache: per descriptor, entries of (id, taken, age).
struct ModelEntry {
  std::uint32_t id;
  bool taken;
  int age;
};

TEST_F(TextureCacheTest, random_sequences_match_a_plain_reference_model) {
  // A fixed seed gives the same sequences on every run, so a failing sequence and step can be
  // repeated.
  std::mt19937 rng(20261217);
  const std::array<gpu_api::TextureDescriptor, 3> descriptors = {target("a"), target("a", 4), target("b")};
  for (int sequence = 0; sequence < 1000; ++sequence) {
    TextureCache real;
    std::map<int, std::vector<ModelEntry>> model;
    // The cache's ids and the model's numbers needn't be equal, so they are paired when a texture
    // first appears.
    std::map<std::uint32_t, std::uint32_t> real_to_model;  // TextureId value -> model id
    std::uint32_t next_model_id = 0;
    const int steps = 4 + static_cast<int>(rng() % 16);
    for (int step = 0; step < steps; ++step) {
      SCOPED_TRACE("sequence " + std::to_string(sequence) + " step " + std::to_string(step));
      if (rng() % 3 == 0) {
        real.update();
        for (auto it = model.begin(); it != model.end();) {
          for (ModelEntry& e : it->second) e = {e.id, false, e.age + 1};
          std::erase_if(it->second, [](const ModelEntry& e) { return e.age > 2; });
          // Descriptors without entries leave the model too, or its size would exceed
          // descriptor_count. Erasing returns the next iterator, since the erased one can't be
          // advanced.
          it = it->second.empty() ? model.erase(it) : std::next(it);
        }
      } else {
        const int key = static_cast<int>(rng() % descriptors.size());
        const CachedTexture got = real.get(device, descriptors[key]);
        std::vector<ModelEntry>& list = model[key];
        // The first free entry in list order has to be chosen; picking another free one would show
        // up as a different id below.
        auto free = std::ranges::find_if(list, [](const ModelEntry& e) { return !e.taken; });
        std::uint32_t expected;
        if (free != list.end()) {
          *free = {free->id, true, 0};
          expected = free->id;
        } else {
          expected = next_model_id++;
          list.push_back({expected, true, 0});
          // Catches a cache that reuses a texture where the model has none free. In the opposite
          // case, a new texture where one was free, the lookup with at() below fails.
          ASSERT_FALSE(real_to_model.contains(got.texture.id.value())) << "a new texture must have a new id";
          real_to_model[got.texture.id.value()] = expected;
        }
        ASSERT_EQ(real_to_model.at(got.texture.id.value()), expected);
      }
      ASSERT_EQ(real.descriptor_count(), model.size());
      for (const auto& [key, list] : model) ASSERT_EQ(real.entries(descriptors[key]).size(), list.size());
    }
  }
}

}  // namespace
}  // namespace kelvo::render
