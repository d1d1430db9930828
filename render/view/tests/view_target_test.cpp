#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using gpu_core::LoadOpKind;
using testing::SoftwareGpu;

class ViewTargetTest : public ::testing::Test {
protected:
  CachedTexture main(const std::string& label, std::uint32_t samples = 1) {
    using namespace gpu_core::texture_usage;
    return cache.get(device, gpu_api::TextureDescriptor{.label = label,
                                                        .size = {1, 1, 1},
                                                        .sample_count = samples,
                                                        .format = gpu_core::TextureFormat::Rgba8Unorm,
                                                        .usage = RENDER_ATTACHMENT | COPY_SRC | COPY_DST});
  }
  ViewTarget target(std::optional<gpu_core::Color> clear, bool multisampled = false) {
    std::optional<CachedTexture> sampled;
    if (multisampled) sampled = main("main_texture_sampled", 4);
    return ViewTarget(ColorAttachment(main("main_texture_a"), sampled, std::nullopt, clear),
                      ColorAttachment(main("main_texture_b"), sampled, std::nullopt, clear));
  }
  // Records one pass with the attachment and submits it; returns the texel.
  std::vector<std::byte> run_pass(const gpu_api::RenderPassColorAttachment& a, const Texture& read) {
    auto encoder = gpu.pair.first.create_command_encoder("e");
    { auto pass = encoder.begin_render_pass(gpu_api::RenderPassDescriptor{"view", {a}}); }
    gpu.pair.second.submit(std::move(encoder).finish());
    gpu.flush();
    return gpu.core().debug_read_texture(read.object.id());
  }
  void write_texel(const Texture& t, std::vector<std::byte> bytes) {
    gpu_api::TexelCopyTextureInfo dst{&t.object};
    gpu.pair.second.write_texture(dst, bytes, gpu_core::TexelCopyBufferLayout{0, 4, 1}, {1, 1, 1});
    gpu.flush();
  }

  SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  TextureCache cache;
};

TEST_F(ViewTargetTest, the_first_attachment_clears_and_later_ones_keep_the_texels) {
  const ViewTarget t = target(gpu_core::Color{1, 0, 0, 1});
  const auto first = t.get_color_attachment();
  EXPECT_EQ(first.load, LoadOpKind::Clear);
  EXPECT_EQ(run_pass(first, t.main_texture()), testing::bytes_of({255, 0, 0, 255}));
  write_texel(t.main_texture(), testing::bytes_of({1, 2, 3, 4}));
  const auto second = t.get_color_attachment();
  EXPECT_EQ(second.load, LoadOpKind::Load);
  EXPECT_EQ(run_pass(second, t.main_texture()), testing::bytes_of({1, 2, 3, 4}));
}

TEST_F(ViewTargetTest, without_a_clear_colour_every_attachment_loads) {
  const ViewTarget t = target(std::nullopt);
  EXPECT_EQ(t.get_color_attachment().load, LoadOpKind::Load);
  EXPECT_EQ(t.get_main_color_attachment().load, LoadOpKind::Load);
}

TEST_F(ViewTargetTest, post_processing_flips_to_b_and_b_then_loads) {
  const ViewTarget t = target(gpu_core::Color{0, 1, 0, 1});
  const ViewTarget copy = t;
  EXPECT_EQ(t.main_texture().id, t.main_texture_a().texture().texture.id);
  const PostProcessTargets pp = t.post_process_write();
  EXPECT_EQ(pp.source_texture.id, t.main_texture_a().texture().texture.id);
  EXPECT_EQ(pp.destination_texture.id, t.main_texture_b().texture().texture.id);
  EXPECT_EQ(copy.main_texture().id, t.main_texture_b().texture().texture.id);  // copies share the selection
  write_texel(t.main_texture(), testing::bytes_of({9, 8, 7, 6}));
  const auto a = copy.get_color_attachment();
  EXPECT_EQ(a.load, LoadOpKind::Load);
  EXPECT_EQ(run_pass(a, t.main_texture()), testing::bytes_of({9, 8, 7, 6}));
  // A second flip returns to A, whose first use is now spent too.
  (void)t.post_process_write();
  EXPECT_EQ(t.main_texture().id, t.main_texture_a().texture().texture.id);
  EXPECT_EQ(t.get_color_attachment().load, LoadOpKind::Load);
}

TEST_F(ViewTargetTest, multisampled_views_render_into_the_sampled_texture_and_resolve) {
  const ViewTarget t = target(gpu_core::Color{0, 0, 1, 1}, true);
  const auto a = t.get_color_attachment();
  EXPECT_EQ(a.view, &t.main_texture_a().sampled()->default_view.object);
  EXPECT_EQ(a.resolve_target, &t.main_texture_a().texture().default_view.object);
  // The clear lands in the multisampled texture (the software back end keeps
  // samples side by side; the first one is checked).
  auto sampled = run_pass(a, t.main_texture_a().sampled()->texture);
  sampled.resize(4);
  EXPECT_EQ(sampled, testing::bytes_of({0, 0, 255, 255}));
  const auto main_only = t.get_main_color_attachment();
  EXPECT_EQ(main_only.view, &t.main_texture_view().object);
  EXPECT_EQ(main_only.resolve_target, nullptr);
}

TEST(Msaa, sample_counts_map_to_settings_and_others_stop) {
  EXPECT_EQ(msaa_from_sample_count(1), Msaa::Off);
  EXPECT_EQ(msaa_from_sample_count(2), Msaa::Sample2);
  EXPECT_EQ(msaa_from_sample_count(4), Msaa::Sample4);
  EXPECT_EQ(msaa_from_sample_count(8), Msaa::Sample8);
  EXPECT_EQ(samples(Msaa::Sample4), 4u);
  EXPECT_FATAL(msaa_from_sample_count(3), "Unsupported MSAA sample count: 3");
}

}  // namespace
}  // namespace kelvo::render
