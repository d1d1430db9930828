/*
 * Adds assets to a main world and checks what becomes of them in the render world, where
 * extraction and preparation turn them into GPU-side forms. ImageApp sends images through GpuImage
 * and reads the texels back. FakeApp uses a source type whose fields choose upload size, retries
 * and failure. With either fixture a test edits the main-world collection, calls update() to run a
 * frame, then looks the id up in RenderAssets. Each fixture spends one update() on start-up in its
 * constructor, so a test's own first update() is the one that meets its assets. The restart test
 * at the end loses the device and checks what can be rebuilt.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/render/core/error_handler.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/storage.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/render/texture/gpu_image.hpp"
#include "render_app.hpp"

namespace kelvo::render {
namespace {

using testing::render_app;
using testing::render_world;

// Builds a width x 1 image at four bytes a texel, so data has to hold 4 * width bytes: 8 for the
// default width of 2, 16 for a width of 4.
fw::Image image(std::vector<std::uint8_t> data, fw::RenderAssetUsages usage, std::uint32_t width = 2) {
  return fw::Image::create({width, 1, 1}, fw::TextureDimension::D2, std::move(data), fw::TextureFormat::Rgba8UnormSrgb,
                           usage);
}

// No pixel data yet: a render target.
fw::Image empty_image(fw::RenderAssetUsages usage, std::uint32_t width = 2) {
  // Starts from a full-size buffer so that the descriptor equals that of a filled image of the
  // same width. reset() then leaves no data at all, which is a different state from a buffer of
  // zeros.
  fw::Image i = image(std::vector<std::uint8_t>(4 * width), usage, width);
  i.data.reset();
  return i;
}

// The app member is built by its initialiser before the constructor body runs, so init_asset() and
// the first update() work on a complete app.
struct ImageApp {
  ImageApp() {
    fw::init_asset<fw::Image>(app);
    app.update();  // renderer Ready, start-up resources in place
  }
  fw::Handle<fw::Image> add(fw::Image i) { return app.world().resource_mut<fw::Assets<fw::Image>>().write().add(std::move(i)); }
  fw::Assets<fw::Image>& images() { return app.world().resource_mut<fw::Assets<fw::Image>>().write(); }
  // Null when nothing is prepared under the handle's id. The pointer leads into render-world
  // storage that a frame may change, so tests ask again after an update() instead of keeping it.
  const GpuImage* gpu(const fw::Handle<fw::Image>& h) {
    return render_world(app).resource<RenderAssets<GpuImage>>().get(h.id());
  }
  // Reads the texture back with its rows packed tightly: a 3 x 3 texture gives 36 bytes, and the
  // copy-on-resize test compares against exactly that layout.
  std::vector<std::byte> texels(const GpuImage& g) {
    return render_world(app).resource<RenderDevice>().device.inner()->core().debug_read_texture(g.texture.object.id());
  }
  fw::App app = render_app();
};

// Takes ints because std::byte has no implicit conversion from a number; every value needs the
// cast.
std::vector<std::byte> bytes(std::initializer_list<int> v) {
  std::vector<std::byte> out;
  for (int x : v) out.push_back(static_cast<std::byte>(x));
  return out;
}

// One image for each usage goes through a single frame: the one for both worlds is uploaded and
// kept, the render-world one is uploaded and gives its data away, and the main-world one gets no
// GPU form.
TEST(RenderAssetImages, prepared_with_data_view_and_default_sampler_kept_or_moved_by_usage) {
  ImageApp t;
  const auto both = t.add(image({1, 2, 3, 4, 5, 6, 7, 8}, fw::RenderAssetUsages::all()));
  const auto render_only = t.add(image({9, 9, 9, 9, 8, 8, 8, 8}, fw::RenderAssetUsages::RENDER_WORLD));
  const auto main_only = t.add(image({0, 0, 0, 0, 0, 0, 0, 0}, fw::RenderAssetUsages::MAIN_WORLD));
  t.app.update();
  const GpuImage* g = t.gpu(both);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(t.texels(*g), bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(g->texture_format, gpu_core::TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(g->texture_descriptor.size.width, 2u);
  EXPECT_TRUE(g->had_data);
  // No sampler was set on the image, so it shares the default one; comparing ids shows that it is
  // the same object and not merely an equal one.
  EXPECT_EQ(g->sampler.id, render_world(t.app).resource<DefaultImageSampler>().sampler.id);
  // Kept in the main world, or moved out of it.
  EXPECT_FALSE(t.images().get(both)->data_taken());
  ASSERT_NE(t.gpu(render_only), nullptr);
  EXPECT_EQ(t.texels(*t.gpu(render_only)), bytes({9, 9, 9, 9, 8, 8, 8, 8}));
  EXPECT_TRUE(t.images().get(render_only)->data_taken());
  // Not meant for the GPU.
  EXPECT_EQ(t.gpu(main_only), nullptr);
  // The exact count also shows that start-up put no images of its own into this collection.
  EXPECT_EQ(render_world(t.app).resource<RenderAssets<GpuImage>>().size(), 2u);
}

TEST(RenderAssetImages, modified_image_is_prepared_again_and_removed_image_is_dropped) {
  ImageApp t;
  auto h = t.add(image({1, 1, 1, 1, 2, 2, 2, 2}, fw::RenderAssetUsages::all()));
  t.app.update();
  const auto first_texture = t.gpu(h)->texture.object.id();
  const auto first_view = t.gpu(h)->texture_view.id;
  // Its own sampler replaces the default.
  fw::Image* i = t.images().get_mut(h);
  // get_mut() is enough to have the image extracted again, with no mark_modified() call. Eight new
  // bytes still fit the 2 x 1 size, so the descriptor is unchanged and the existing texture can be
  // written in place.
  i->data = std::vector<std::uint8_t>{7, 7, 7, 7, 6, 6, 6, 6};
  i->sampler = fw::ImageSampler::nearest();
  t.app.update();
  ASSERT_NE(t.gpu(h), nullptr);
  // Same descriptor, copy-destination usage: new pixels, same texture.
  EXPECT_EQ(t.gpu(h)->texture.object.id(), first_texture);
  EXPECT_EQ(t.texels(*t.gpu(h)), bytes({7, 7, 7, 7, 6, 6, 6, 6}));
  EXPECT_EQ(t.gpu(h)->texture_view.id, first_view);
  EXPECT_NE(t.gpu(h)->sampler.id, render_world(t.app).resource<DefaultImageSampler>().sampler.id);
  // The id has to be copied out first, because clearing the handle leaves nothing to look the
  // image up by.
  const auto id = h.id();
  h = {};  // the last handle
  t.app.update();
  EXPECT_EQ(render_world(t.app).resource<RenderAssets<GpuImage>>().get(id), nullptr);
}

TEST(RenderAssetImages, second_extraction_of_moved_data_is_refused_and_the_prepared_image_stays) {
  ImageApp t;
  const auto h = t.add(image({3, 3, 3, 3, 4, 4, 4, 4}, fw::RenderAssetUsages::RENDER_WORLD));
  t.app.update();
  const auto texture = t.gpu(h)->texture.object.id();
  // Only flags the image. Its pixels left the main world with the first extraction, so this second
  // one finds nothing to take, and the refusal must not evict what is already prepared.
  t.images().mark_modified(h.id());
  t.app.update();
  ASSERT_NE(t.gpu(h), nullptr);
  EXPECT_EQ(t.gpu(h)->texture.object.id(), texture);
}

TEST(RenderAssetImages, data_less_render_world_image_is_prepared_again_at_its_new_size) {
  // A render target: no data, render world only. Resized, it is extracted
  // again and gets a texture of the new size; the main world never had data
  // to lose.
  ImageApp t;
  // With no data in the first prepared image, had_data is false, and that is what lets the later
  // extractions through although the image belongs to the render world only.
  const auto h = t.add(empty_image(fw::RenderAssetUsages::RENDER_WORLD));
  t.app.update();
  ASSERT_NE(t.gpu(h), nullptr);
  EXPECT_FALSE(t.gpu(h)->had_data);
  const auto first = t.gpu(h)->texture.object.id();
  // The size goes from 2 x 1 to 8 x 4 and then to 3 x 4, so the width both grows and shrinks. Each
  // new texture is compared with the very first one, not with the one just before it.
  for (std::uint32_t width : {8u, 3u}) {
    t.images().get_mut(h)->texture_descriptor.size = {width, 4, 1};
    t.app.update();
    ASSERT_NE(t.gpu(h), nullptr) << width;
    EXPECT_NE(t.gpu(h)->texture.object.id(), first);
    EXPECT_EQ(t.gpu(h)->texture_descriptor.size.width, width);
    EXPECT_EQ(t.gpu(h)->texture_descriptor.size.height, 4u);
    EXPECT_FALSE(t.gpu(h)->had_data);
  }
}

TEST(RenderAssetImages, new_size_or_view_makes_new_objects_and_copy_on_resize_keeps_the_corner) {
  ImageApp t;
  fw::Image source = fw::Image::create({2, 2, 1}, fw::TextureDimension::D2, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4},
                                       fw::TextureFormat::Rgba8UnormSrgb, fw::RenderAssetUsages::all());
  // A texture can be the source of a copy only if it was created with this usage. It has to be set
  // before the first upload, since the old texture is what the later resize copies from.
  source.texture_descriptor.usage |= fw::texture_usages::COPY_SRC;
  const auto h = t.add(std::move(source));
  t.app.update();
  const auto first = t.gpu(h)->texture.object.id();
  const auto first_view = t.gpu(h)->texture_view.id;
  // Only the view descriptor changes: same texture, new view.
  t.images().get_mut(h)->texture_view_descriptor = fw::TextureViewDescriptor{};
  t.app.update();
  EXPECT_EQ(t.gpu(h)->texture.object.id(), first);
  EXPECT_NE(t.gpu(h)->texture_view.id, first_view);
  // Grown without data: a new texture holding the old 2 x 2 in its corner.
  fw::Image* i = t.images().get_mut(h);
  // Without data there is nothing to upload, so whatever the new texture holds must come from the
  // old one by way of copy_on_resize.
  i->data.reset();
  i->copy_on_resize = true;
  i->texture_descriptor.size = {3, 3, 1};
  t.app.update();
  ASSERT_NE(t.gpu(h), nullptr);
  EXPECT_NE(t.gpu(h)->texture.object.id(), first);
  EXPECT_FALSE(t.gpu(h)->had_data);
  // A row of three texels is 12 bytes: two old texels followed by four zero bytes. The third row
  // lies outside the old 2 x 2 area and is all zero.
  EXPECT_EQ(t.texels(*t.gpu(h)), bytes({1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0,  //
                                        3, 3, 3, 3, 4, 4, 4, 4, 0, 0, 0, 0,  //
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Shrunk: only the smaller size is copied.
  t.images().get_mut(h)->texture_descriptor.size = {1, 2, 1};
  t.app.update();
  // copy_on_resize is still set from the step before. From 3 x 3 down to 1 x 2 the copy covers one
  // column and two rows, which leaves the first texel of each old row: the ones and the threes.
  EXPECT_EQ(t.texels(*t.gpu(h)), bytes({1, 1, 1, 1, 3, 3, 3, 3}));
  // Modified with nothing changed: no data, same descriptor, texture kept.
  const auto kept = t.gpu(h)->texture.object.id();
  t.images().mark_modified(h.id());
  t.app.update();
  EXPECT_EQ(t.gpu(h)->texture.object.id(), kept);
}

// Calls take_render_data() directly to pin down its rule for an image whose data is gone: it fails
// if the previous prepared image had data, since that data was moved away, and succeeds if there
// was no previous image or it had none either.
TEST(RenderAssetImages, take_refuses_only_when_the_previous_image_had_data) {
  ImageApp t;
  const auto with_data = t.add(image({1, 2, 3, 4, 5, 6, 7, 8}, fw::RenderAssetUsages::all()));
  const auto without_data = t.add(empty_image(fw::RenderAssetUsages::all()));
  t.app.update();
  // Both pointers stay in use through the loop below, which is possible because no update() runs
  // after they are fetched.
  const GpuImage* had = t.gpu(with_data);
  const GpuImage* had_none = t.gpu(without_data);
  ASSERT_TRUE(had && had_none);
  ASSERT_TRUE(had->had_data);
  ASSERT_FALSE(had_none->had_data);
  struct Row {
    const GpuImage* previous;
    bool expect_ok;
  };
  for (const Row& row : std::initializer_list<Row>{{nullptr, true}, {had_none, true}, {had, false}}) {
    fw::Image source = image({1, 2, 3, 4, 5, 6, 7, 8}, fw::RenderAssetUsages::RENDER_WORLD);
    // The first take always succeeds and empties the source, so the second call meets an image
    // without data in each row.
    ASSERT_TRUE(GpuImage::take_render_data(source, nullptr).has_value());
    EXPECT_FALSE(source.data.has_value());
    const auto again = GpuImage::take_render_data(source, row.previous);
    EXPECT_EQ(again.has_value(), row.expect_ok) << (row.previous == had);
    // A permitted second take hands over an image that still has no data; nothing is made up for
    // it.
    if (again) { EXPECT_FALSE(again->data.has_value()); }
  }
}

TEST(RenderAssetImages, upload_budget_spreads_images_over_frames) {
  ImageApp t;
  // Each small image costs 8 bytes, which uses up the whole budget, so one image goes per frame.
  // The 16-byte image also fills a frame by itself, so the count grows by one a frame in whatever
  // order the images come up.
  t.app.world().resource_mut<RenderAssetBytesPerFrame>().write().max_bytes = 8;
  std::vector<fw::Handle<fw::Image>> handles;
  for (int k = 0; k < 3; ++k) handles.push_back(t.add(image(std::vector<std::uint8_t>(8, std::uint8_t(k)), fw::RenderAssetUsages::all())));
  // A larger image than the budget still goes when the budget is not yet
  // exhausted.
  handles.push_back(t.add(image(std::vector<std::uint8_t>(16, 5), fw::RenderAssetUsages::all(), 4)));
  const auto& prepared = render_world(t.app).resource<RenderAssets<GpuImage>>();
  for (std::size_t frame = 1; frame <= 4; ++frame) {
    t.app.update();
    EXPECT_EQ(prepared.size(), frame);
  }
  for (const auto& h : handles) EXPECT_NE(t.gpu(h), nullptr);
}

TEST(RenderAssetImages, second_render_asset_plugin_is_a_duplicate) {
  fw::App fresh;  // without a render sub-app the plugin adds nothing but stays unique
  fresh.add_plugins(RenderAssetPlugin<GpuImage>{});
  EXPECT_FATAL_PREFIX(fresh.add_plugins(RenderAssetPlugin<GpuImage>{}), "Error adding plugin");
}

// A prepared type whose source says how preparation goes: its upload size
// (or none), retries before it succeeds, or a bind-group failure.
struct FakeSource {
  int value = 0;
  // What the asset costs against the byte budget. With nullopt it costs nothing and is not held
  // back by the budget.
  std::optional<std::uint64_t> size = 8;
  fw::RenderAssetUsages asset_usage = fw::RenderAssetUsages::all();
  // Number of prepare() calls that ask for another frame before one succeeds; 2 means that the
  // third call prepares the asset.
  int retries = 0;
  bool fail = false;
  // Set on the main-world source once its data is given up. The other fields stay readable there,
  // so this flag alone stands for the moved data.
  bool taken = false;
};

using FakeId = fw::AssetId<FakeSource>;

// Render-world resource: the ids release() was called for.
struct Released {
  // Kept in call order and never cleared, so back() is the latest release.
  std::vector<FakeId> ids;
};

// Supplies the functions that RenderAssetPlugin needs from a prepared type. Each one answers from
// the fields of FakeSource, so a test steers the whole path from extraction to release through the
// source it adds.
struct FakePrepared {
  using SourceAsset = FakeSource;
  int value = 0;

  static fw::RenderAssetUsages usage_of(const FakeSource& s) { return s.asset_usage; }
  static fw::Expected<FakeSource, ExtractionFailure> take_render_data(FakeSource& s, const FakePrepared*) {
    // A second take fails whatever was prepared before, because the previous-asset argument is
    // ignored here. GpuImage is more lenient for images without data.
    if (s.taken) return fw::unexpected(ExtractionFailure::AlreadyTaken);
    s.taken = true;
    return s;
  }
  static std::optional<std::uint64_t> upload_size(const FakeSource& s) { return s.size; }
  static fw::Expected<FakePrepared, PrepareFailure<FakeSource>> prepare(FakeSource s, FakeId, fw::World&,
                                                                        const FakePrepared*) {
    if (s.retries > 0) {
      // s is this call's own copy, so the lower count survives only because the copy is handed
      // back for the next frame. Going back to the extracted source would start the count again
      // and the asset would never be ready.
      --s.retries;
      return fw::unexpected(PrepareFailure<FakeSource>::retry_next_frame(s));
    }
    // Unlike a retry, this hands no source back, so the asset is left out until it is extracted
    // again.
    if (s.fail) return fw::unexpected(PrepareFailure<FakeSource>::bind_group_failed("layout 3 is missing"));
    return FakePrepared{s.value};
  }
  static void release(FakeId id, fw::World& render) {
    render.resource_mut<Released>().bypass_change_detection().ids.push_back(id);
  }
};
// Log messages about this type begin with this path, and the tests below match on the full text.
FW_TYPE_PATH(FakePrepared, "render_asset_test::FakePrepared")

struct FakeApp {
  // A limit of nullopt means no budget. Released must be in the render world before any asset can
  // go away, because release() fetches it without checking that it exists.
  explicit FakeApp(std::optional<std::uint64_t> limit = std::nullopt) {
    render().insert_resource(Released{});
    app.world().resource_mut<RenderAssetBytesPerFrame>().write().max_bytes = limit;
    app.update();  // renderer Ready
  }
  fw::World& render() { return render_world(app); }
  fw::Assets<FakeSource>& sources() { return app.world().resource_mut<fw::Assets<FakeSource>>().write(); }
  fw::Handle<FakeSource> add(FakeSource s) { return sources().add(std::move(s)); }
  const RenderAssets<FakePrepared>& prepared() { return render().resource<RenderAssets<FakePrepared>>(); }
  const FakePrepared* get(FakeId id) { return prepared().get(id); }
  // Counts the assets carried over to the next frame, whether the budget held them back or
  // prepare() asked for a retry.
  std::size_t waiting() { return render().resource<PrepareNextFrameAssets<FakePrepared>>().assets.size(); }
  bool waits(FakeId id) {
    for (const auto& w : render().resource<PrepareNextFrameAssets<FakePrepared>>().assets)
      if (w.first == id) return true;
    return false;
  }
  const std::vector<FakeId>& released() { return render().resource<Released>().ids; }
  // Tick of the latest change to the whole collection, not to a single asset; it lets a test see
  // whether a frame touched the collection at all.
  fw::Tick changed_tick() { return render().resource_ticks<RenderAssets<FakePrepared>>()->changed; }
  fw::App app = testing::render_app_with([](fw::App& a) {
    fw::init_asset<FakeSource>(a);
    a.add_plugins(RenderAssetPlugin<FakePrepared>{});
  });
};

FakeSource sized(int value, std::optional<std::uint64_t> size = 8) {
  FakeSource s;
  s.value = value;
  s.size = size;
  return s;
}

// The limit is compared with what the frame has already written, not with what the next asset
// would add. With a limit of 4 and two assets of 100 bytes, the first goes because 0 is below 4,
// and the second waits because 100 is not.
TEST(RenderAssetLifecycle, the_byte_budget_is_tested_for_exhaustion_before_each_sized_asset) {
  struct Row {
    const char* name;
    std::optional<std::uint64_t> limit;
    std::vector<std::optional<std::uint64_t>> sizes;
    // Running totals, one entry for each frame; the length also sets how many frames the row runs.
    std::vector<std::size_t> prepared_after_frame;
    const char* debug_line;  // in the first frame, or null for none
  };
  // The numbers in the expected messages count assets, not bytes. In the row with three unsized
  // and two sized assets, the first frame prepares the three unsized ones and one sized one, so it
  // reports 4 written and 1 remaining.
  const std::vector<Row> rows = {
      {"no limit: all in their frame", std::nullopt, {8, 8, 8}, {3}, nullptr},
      {"1 byte: one sized asset a frame", 1, {8, 8, 8}, {1, 2, 3},
       "render_asset_test::FakePrepared write budget exhausted with 2 assets remaining (wrote 1)"},
      {"larger than the whole limit still goes first", 4, {100, 100}, {1, 2},
       "render_asset_test::FakePrepared write budget exhausted with 1 assets remaining (wrote 1)"},
      {"unsized assets never wait and never count", 1, {std::nullopt, std::nullopt, std::nullopt, 8, 8}, {4, 5},
       "render_asset_test::FakePrepared write budget exhausted with 1 assets remaining (wrote 4)"},
      {"unsized only under a limit", 1, {std::nullopt, std::nullopt}, {2}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeApp t(row.limit);
    std::vector<fw::Handle<FakeSource>> handles;
    for (std::size_t i = 0; i < row.sizes.size(); ++i) handles.push_back(t.add(sized(int(i), row.sizes[i])));
    for (std::size_t frame = 0; frame < row.prepared_after_frame.size(); ++frame) {
      // A new capture for each frame keeps messages of later frames out of the count, which is
      // checked for the first frame only.
      fw::testing::LogCapture log;
      t.app.update();
      EXPECT_EQ(t.prepared().size(), row.prepared_after_frame[frame]) << "frame " << frame;
      if (frame == 0) {
        if (row.debug_line) {
          EXPECT_EQ(log.count(row.debug_line), 1u) << log.messages().size();
        } else {
          EXPECT_FALSE(log.contains("write budget exhausted"));
        }
      }
    }
    EXPECT_EQ(t.waiting(), 0u);
    for (const auto& h : handles) EXPECT_NE(t.get(h.id()), nullptr);
  }
}

// With a limit of 1 byte, one of two 8-byte assets is prepared and the other waits. The waiting
// one is then either modified or dropped, and in the next frame its stale copy must not be
// prepared.
TEST(RenderAssetLifecycle, a_waiting_asset_is_superseded_by_a_newer_extraction_or_dropped_with_its_last_handle) {
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "last handle dropped while waiting" : "modified while waiting");
    FakeApp t(1);
    auto a = t.add(sized(1));
    auto b = t.add(sized(2));
    t.app.update();
    ASSERT_EQ(t.prepared().size(), 1u);
    ASSERT_EQ(t.waiting(), 1u);
    // Which of the two goes first is not fixed, so the test asks which one waits instead of
    // assuming an order.
    const bool a_waits = t.waits(a.id());
    // A reference to the handle variable itself. Clearing a copy would leave a or b alive and the
    // asset would not be dropped.
    fw::Handle<FakeSource>& waiting = a_waits ? a : b;
    const FakeId id = waiting.id();
    if (drop) {
      waiting = {};
    } else {
      t.sources().get_mut(id)->value = 70;
    }
    t.app.update();
    EXPECT_FALSE(t.waits(id));
    if (drop) {
      EXPECT_EQ(t.get(id), nullptr);
      // release() is called for the id although the asset was dropped before it had a prepared
      // form.
      EXPECT_EQ(t.released(), std::vector<FakeId>{id});
    } else {
      ASSERT_NE(t.get(id), nullptr);
      // 70 and not 2 or 1: the newer extraction replaced the waiting copy instead of queueing
      // behind it.
      EXPECT_EQ(t.get(id)->value, 70);
      EXPECT_TRUE(t.released().empty());
    }
  }
}

TEST(RenderAssetLifecycle, removal_waits_for_the_last_handle_and_releases_the_prepared_form) {
  FakeApp t;
  auto kept = t.add(sized(1));
  t.app.update();
  const FakeId id = kept.id();
  ASSERT_NE(t.get(id), nullptr);
  // Out of the collection, a handle still alive: the prepared form stays.
  (void)t.sources().remove(id);
  t.app.update();
  EXPECT_NE(t.get(id), nullptr);
  kept = {};
  t.app.update();
  EXPECT_EQ(t.get(id), nullptr);
  EXPECT_EQ(t.released(), std::vector<FakeId>{id});

  // Added and its last handle dropped in one frame: removed, never extracted.
  FakeId gone;
  {
    // The handle lives only to the end of this block, so the asset is added and unused before any
    // frame has seen it.
    const auto brief = t.add(sized(2));
    gone = brief.id();
  }
  t.app.update();
  EXPECT_FALSE(t.render().resource<ExtractedAssets<FakePrepared>>().added.contains(gone));
  EXPECT_EQ(t.get(gone), nullptr);
  // As with a waiting asset, release() does not depend on a prepared form, so an implementation
  // has to cope with ids it never prepared.
  EXPECT_EQ(t.released().back(), gone);
}

TEST(RenderAssetLifecycle, usage_retry_and_bind_group_failure_decide_what_reaches_render_assets) {
  FakeApp t;
  FakeSource main_only = sized(1);
  main_only.asset_usage = fw::RenderAssetUsages::MAIN_WORLD;
  FakeSource retrying = sized(2);
  // Follow r through the frames: it waits after the first and second update() and is prepared in
  // the third, with its value 2 intact.
  retrying.retries = 2;
  FakeSource failing = sized(3);
  failing.fail = true;
  FakeSource render_only = sized(4);
  render_only.asset_usage = fw::RenderAssetUsages::RENDER_WORLD;
  const auto m = t.add(main_only);
  const auto r = t.add(retrying);
  const auto f = t.add(failing);
  const auto o = t.add(render_only);
  // One capture spans all four frames, so a count of 1 in a later check also shows that the
  // message was not repeated.
  fw::testing::LogCapture log;
  t.app.update();
  EXPECT_FALSE(t.render().resource<ExtractedAssets<FakePrepared>>().added.contains(m.id()));
  EXPECT_EQ(t.get(m.id()), nullptr);
  EXPECT_TRUE(t.waits(r.id()));
  EXPECT_EQ(t.get(f.id()), nullptr);
  EXPECT_EQ(log.count("render_asset_test::FakePrepared Bind group construction failed: layout 3 is missing"), 1u);
  ASSERT_NE(t.get(o.id()), nullptr);
  // The flag is read from the main-world source, which shows that a render-world-only asset was
  // taken in place and not copied.
  EXPECT_TRUE(t.sources().get(o.id())->taken);
  t.app.update();
  EXPECT_TRUE(t.waits(r.id()));
  EXPECT_EQ(t.get(r.id()), nullptr);
  t.app.update();
  ASSERT_NE(t.get(r.id()), nullptr);
  EXPECT_EQ(t.get(r.id())->value, 2);
  // The failed asset is not tried again until it is modified.
  EXPECT_EQ(t.get(f.id()), nullptr);
  EXPECT_EQ(log.count("Bind group construction failed"), 1u);
  // Going through get_mut() marks the asset as modified, so the next frame extracts it again, this
  // time with the failure switched off.
  t.sources().get_mut(f.id())->fail = false;
  // A render-world-only asset gives its data once.
  t.sources().mark_modified(o.id());
  t.app.update();
  EXPECT_NE(t.get(f.id()), nullptr);
  EXPECT_EQ(log.count("render_asset_test::FakePrepared with RenderAssetUsages == RENDER_WORLD cannot be extracted: "
                      "The asset has already been extracted"),
            1u);
  EXPECT_EQ(t.get(m.id()), nullptr);
}

TEST(RenderAssetLifecycle, render_assets_are_marked_changed_only_in_frames_that_change_them) {
  FakeApp t;
  const auto h = t.add(sized(1));
  t.app.update();
  const fw::Tick prepared = t.changed_tick();
  t.app.update();
  t.app.update();
  // Two idle frames must leave the tick alone, or systems that watch the collection for changes
  // would see one in every frame.
  EXPECT_EQ(t.changed_tick(), prepared);
  t.sources().get_mut(h.id())->value = 2;
  t.app.update();
  EXPECT_NE(t.changed_tick(), prepared);
  EXPECT_EQ(t.get(h.id())->value, 2);
}

TEST(RenderAssetLifecycle, upload_sizes_of_the_three_prepared_types) {
  struct Row {
    const char* name;
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> expected;
  };
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList);
  // Three vertices of three 4-byte floats make the 36 bytes expected below. The mesh has no
  // indices, so this row covers vertex data only.
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::vector<fw::Vec3>(3)));
  const Row rows[] = {
      {"image with data", GpuImage::upload_size(image({1, 2, 3, 4, 5, 6, 7, 8}, fw::RenderAssetUsages::all())), 8},
      {"image without data", GpuImage::upload_size(empty_image(fw::RenderAssetUsages::all())), std::nullopt},
      {"mesh", RenderMesh::upload_size(mesh), 36},
      {"shader buffer with contents", GpuShaderBuffer::upload_size(ShaderBuffer::from_bytes(std::vector<std::byte>(16))),
       std::nullopt},
      {"shader buffer with a size only", GpuShaderBuffer::upload_size(ShaderBuffer::with_size(64)), std::nullopt},
  };
  // Shader buffers report no size even when they have contents, so they neither wait for the byte
  // budget nor use it up.
  for (const Row& row : rows) EXPECT_EQ(row.size, row.expected) << row.name;
}

TEST(RenderAssetLifecycle, plugin_names_are_the_prepared_types_paths) {
  // The names are built from the types' registered paths, not from their C++ namespaces; several
  // arguments are joined by a comma and a space.
  EXPECT_EQ((RenderAssetPlugin<RenderMesh, GpuImage>{}.name()),
            "volmar_render::render_asset::RenderAssetPlugin<volmar_render::mesh::RenderMesh, "
            "volmar_render::texture::gpu_image::GpuImage>");
  EXPECT_EQ(RenderAssetPlugin<GpuShaderBuffer>{}.name(),
            "volmar_render::render_asset::RenderAssetPlugin<volmar_render::storage::GpuShaderBuffer>");
  EXPECT_EQ(RenderAssetPlugin<GpuImage>{}.name(),
            "volmar_render::render_asset::RenderAssetPlugin<volmar_render::texture::gpu_image::GpuImage>");
}

// Answers every error with recovery. The settings come from a fake environment, so the variables
// of the machine running the test do not affect the new renderer.
RenderErrorPolicy recover_renderer(const RenderError&, fw::World&, fw::World&) {
  return RenderErrorPolicy::recover(RenderCreation::automatic(WebvaneSettings::from_env(testing::FakeEnv{}.env())));
}

fw::Mesh triangle(fw::RenderAssetUsages usage) {
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList, usage);
  mesh.insert_attribute(fw::mesh_attributes::POSITION,
                        fw::VertexAttributeValues::float32x3({fw::Vec3{0, 0, 0}, fw::Vec3{0, 1, 0}, fw::Vec3{0, 0, 1}}));
  mesh.insert_indices(fw::Indices::u16({0, 1, 2}));
  return mesh;
}

TEST(RenderAssetRestart, a_recovered_renderer_extracts_every_prepared_asset_again) {
  fw::App app = testing::render_app_with([](fw::App& a) {
    fw::init_asset<fw::Mesh>(a);
    fw::init_asset<fw::Image>(a);
  });
  app.insert_resource(RenderErrorHandler{&recover_renderer});
  app.update();
  // This reference is used before and after the recovery, so the test relies on the render world
  // staying in place while its resources are replaced.
  fw::World& render = render_world(app);
  auto& meshes = app.world().resource_mut<fw::Assets<fw::Mesh>>().write();
  // The handles are kept to the end of the test, because an asset whose last handle is gone would
  // be removed and not extracted again.
  const auto mesh = meshes.add(triangle(fw::RenderAssetUsages::all()));
  // This mesh gives its data away in the first extraction. After the device is lost there is no
  // copy left to rebuild it from, unlike the mesh above.
  const auto render_only_mesh = meshes.add(triangle(fw::RenderAssetUsages::RENDER_WORLD));
  const auto picture =
      app.world().resource_mut<fw::Assets<fw::Image>>().write().add(image({1, 2, 3, 4, 5, 6, 7, 8}, fw::RenderAssetUsages::all()));
  const auto buffer = app.world().resource_mut<fw::Assets<ShaderBuffer>>().write().add(
      ShaderBuffer::from_bytes(std::vector<std::byte>(16, std::byte{3}), fw::RenderAssetUsages::all()));
  app.update();
  ASSERT_NE(render.resource<RenderAssets<RenderMesh>>().get(mesh.id()), nullptr);
  ASSERT_NE(render.resource<RenderAssets<RenderMesh>>().get(render_only_mesh.id()), nullptr);
  ASSERT_NE(render.resource<RenderAssets<GpuImage>>().get(picture.id()), nullptr);
  ASSERT_NE(render.resource<RenderAssets<GpuShaderBuffer>>().get(buffer.id()), nullptr);

  auto& core = render.resource<RenderInstance>().instance.core();
  core.device_lose(render.resource<RenderDevice>().device.id(), gpu_core::DeviceLostReason::Unknown, "gone");
  fw::testing::LogCapture log;
  // Leaves a few frames for the loss to be noticed and the renderer to be created again; only the
  // state at the end is checked, not the frame in which each step happens.
  for (int frame = 0; frame < 5; ++frame) app.update();
  ASSERT_EQ(render.resource<RenderState>().kind, RenderState::Kind::Ready);
  EXPECT_NE(render.resource<RenderAssets<RenderMesh>>().get(mesh.id()), nullptr);
  EXPECT_EQ(render.resource<RenderAssets<RenderMesh>>().get(render_only_mesh.id()), nullptr);
  EXPECT_EQ(log.count("volmar_render::mesh::RenderMesh with RenderAssetUsages == RENDER_WORLD cannot be extracted: "
                      "The asset has already been extracted"),
            1u);
  const GpuImage* again = render.resource<RenderAssets<GpuImage>>().get(picture.id());
  ASSERT_NE(again, nullptr);
  // The device is fetched from the resource again, since the texture belongs to the recovered
  // device and not to the lost one.
  EXPECT_EQ(render.resource<RenderDevice>().device.inner()->core().debug_read_texture(again->texture.object.id()),
            bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_NE(render.resource<RenderAssets<GpuShaderBuffer>>().get(buffer.id()), nullptr);
  // Both meshes and the render core's placeholder mesh.
  EXPECT_EQ(render.resource<RenderAssetCounts<RenderMesh>>().reextracted, 3u);
  EXPECT_EQ(render.resource<RenderAssetCounts<GpuImage>>().reextracted, 1u);
  EXPECT_EQ(render.resource<RenderAssetCounts<GpuShaderBuffer>>().reextracted, 1u);
}

}  // namespace
}  // namespace kelvo::render
