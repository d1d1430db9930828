/*
 * Checks how a sparse buffer vector decides between uploading its whole CPU array and staging the
 * changed elements for a compute scatter. The first tests call the sizing and dirty-mark functions
 * directly; the fixture tests then drive vectors through a software GPU and read the buffer back.
 * Changes set bits in the dirty words, write_buffer turns them into a whole upload or a staged
 * scatter, and dispatch_sparse_updates must follow to take up what was staged. The fixture's
 * pipeline is never made ready, so a staged scatter is dropped there and the following write must
 * be whole.
 */
#include "kelvo/render/render_resource/sparse_buffer_vec.hpp"

#include <gtest/gtest.h>

#include <array>

#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

namespace usage = gpu_core::buffer_usage;

// The elements set in the dirty words (element d*64+b for bit b of word d).
std::vector<std::uint32_t> dirty_elements(const SparseBufferWords& v) {
  std::vector<std::uint32_t> out;
  // Words and bits are walked upwards, so the result is sorted and can be compared with range()
  // directly. Bit 36 of word 1 gives element 100.
  for (std::size_t d = 0; d < v.dirty_words().size(); ++d)
    for (std::uint32_t b = 0; b < 64; ++b)
      if ((v.dirty_words()[d] >> b) & 1) out.push_back(static_cast<std::uint32_t>(d * 64 + b));
  return out;
}

// Half open: the end is left out, and equal bounds give an empty list.
std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

TEST(SparseBufferSizes, capacity_grows_by_half_in_whole_multiples_of_256_and_workgroups_round_up) {
  for (const auto& [length, capacity] : std::array<std::pair<std::size_t, std::size_t>, 5>{
           {{0, 0}, {1, 256}, {256, 512}, {1000, 1536}, {2000, 2304}}})
    EXPECT_EQ(sparse_buffer_capacity(length), capacity) << length;
  // A workgroup covers 256 words: 512 fill two exactly, one word more opens a third, and no words
  // need no workgroup.
  EXPECT_EQ(sparse_buffer_workgroups(512), 2u);
  EXPECT_EQ(sparse_buffer_workgroups(513), 3u);
  EXPECT_EQ(sparse_buffer_workgroups(0), 0u);
}

TEST(SparseBufferSizes, full_upload_above_fifteen_percent_or_more_words_than_one_dispatch) {
  const SparseBufferWords small(1, usage::STORAGE, "small");
  // The share limit is inclusive: 150 of 1000 is exactly 15 % and may still be scattered.
  EXPECT_FALSE(small.wants_full_upload(150, 1000));
  EXPECT_TRUE(small.wants_full_upload(151, 1000));
  const SparseBufferWords mesh_inputs(28, usage::STORAGE, "mesh inputs");  // 112-byte records
  // The huge total keeps the changed share far below 15 %, so the word count alone decides. One
  // dispatch reaches 65535 workgroups of 256 words, 16,776,960 words; 600,000 records of 28 words
  // are 16,800,000.
  EXPECT_TRUE(mesh_inputs.wants_full_upload(600'000, 100'000'000));
  EXPECT_FALSE(mesh_inputs.wants_full_upload(599'000, 100'000'000));
  // 599,177 records are 16,776,956 words, within one dispatch; one more is not.
  EXPECT_FALSE(mesh_inputs.wants_full_upload(599'177, 100'000'000));
  EXPECT_TRUE(mesh_inputs.wants_full_upload(599'178, 100'000'000));
  const SparseBufferWords culling(8, usage::STORAGE, "culling");  // 32-byte records
  // 2,097,120 records of 8 words are exactly 16,776,960, so a full dispatch is still accepted and
  // one more record is not.
  EXPECT_FALSE(culling.wants_full_upload(2'097'120, 100'000'000));
  EXPECT_TRUE(culling.wants_full_upload(2'097'121, 100'000'000));
}

TEST(SparseBufferMarks, growth_marks_exactly_the_new_elements) {
  struct Case {
    std::uint32_t from, to;
  };
  // The cases sit around two boundaries: 64 elements share a dirty word, and 64 dirty words, 4096
  // elements, share a page word. 4096 to 8193 starts on a page boundary and spills one element
  // into the next page.
  for (const Case c : {Case{100, 130}, Case{64, 65}, Case{0, 70}, Case{4000, 4200}, Case{63, 64}, Case{63, 65},
                       Case{64, 128}, Case{65, 129}, Case{0, 63}, Case{0, 64}, Case{0, 65}, Case{4095, 4097},
                       Case{4096, 8193}}) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    std::vector<std::uint64_t> pages, dirty;
    // Marks the old elements first so that both lists have the size they would have before growth,
    // then wipes the bits as if those elements had been uploaded. Whatever is set afterwards comes
    // from the second call.
    mark_new_elements_dirty(0, c.from, pages, dirty);
    std::fill(pages.begin(), pages.end(), 0);
    std::fill(dirty.begin(), dirty.end(), 0);
    mark_new_elements_dirty(c.from, c.to, pages, dirty);
    std::vector<std::uint32_t> marked;
    // Reads the dirty words directly, without the page bits, so a wrong page mask can't hide a
    // wrong mark; the page bits are checked by the count below.
    for (std::size_t d = 0; d < dirty.size(); ++d)
      for (std::uint32_t b = 0; b < 64; ++b)
        if ((dirty[d] >> b) & 1) marked.push_back(static_cast<std::uint32_t>(d * 64 + b));
    EXPECT_EQ(marked, range(c.from, c.to));
    // The page bits reach every dirty word that holds a mark, and counting
    // through them finds all of them.
    EXPECT_EQ(count_dirty_sparse_elements(pages, dirty), c.to - c.from);
  }
}

TEST(SparseBufferMarks, a_page_bit_without_its_dirty_word_is_fatal) {
  // Bit 1 of the page word points at dirty word 1, but the list holds word 0 alone. The two lists
  // must grow together, and a mismatch stops the program instead of reading past the end.
  const std::vector<std::uint64_t> pages{0b10};
  const std::vector<std::uint64_t> dirty{1};
  EXPECT_FATAL((void)count_dirty_sparse_elements(pages, dirty), "dirty word index out of bounds: the len is 1 but the index is 1");
}

struct SparseBuffer : ::testing::Test {
  testing::SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  RenderQueue queue{gpu.pair.second};
  PipelineCache cache{device, true};
  SparseBufferUpdateJobs jobs;
  SparseBufferUpdateBindGroups bind_groups;
  // Left without its ready state, so dispatch_sparse_updates has nothing to record a scatter with
  // and takes its drop path.
  SparseBufferUpdatePipeline no_pipeline;

  // Flushes first so that queued writes have reached the buffer, then cuts off the spare capacity.
  // A vector of one word has a 256-word buffer, and one word is returned. The vector must already
  // have a buffer.
  std::vector<std::uint32_t> gpu_words(const SparseBufferWords& v) {
    gpu.flush();
    auto all = testing::read_as<std::uint32_t>(gpu.core().debug_read_buffer(v.buffer()->object.id()));
    all.resize(v.len() * v.element_words());
    return all;
  }
};

TEST_F(SparseBuffer, an_empty_vector_uploads_nothing_and_the_first_upload_is_full) {
  AtomicSparseBufferVec<std::uint32_t> v(usage::STORAGE, "values");
  v.write_buffer(device, queue);
  EXPECT_FALSE(v.buffer().has_value());
  v.push(7);
  v.write_buffer(device, queue);
  ASSERT_TRUE(v.buffer().has_value());
  // One element already gets room for 256 of 4 bytes each.
  EXPECT_EQ(v.buffer()->object.size(), 256u * 4);
  EXPECT_EQ(v.buffer()->object.usage(), usage::STORAGE | usage::COPY_DST);
  EXPECT_FALSE(v.words().sparse_pending());
  EXPECT_FALSE(v.words().needs_full_upload());
  EXPECT_EQ(gpu_words(v.words()), (std::vector<std::uint32_t>{7}));
  // A finished whole upload clears the marks; otherwise the next write would count the element as
  // changed again.
  EXPECT_EQ(count_dirty_sparse_elements(v.words().page_mask(), v.words().dirty_words()), 0u);
}

TEST_F(SparseBuffer, up_to_fifteen_percent_changed_is_staged_for_a_scatter_and_more_goes_up_whole) {
  for (const std::uint32_t changed : {150u, 151u}) {
    SCOPED_TRACE(changed);
    AtomicSparseBufferVec<std::uint32_t> v(usage::STORAGE, "values");
    v.resize(1000);
    v.write_buffer(device, queue);
    // The stride of 6 keeps the indices distinct and below 1000 (150 * 6 = 900), so the changed
    // count is exactly the loop count.
    for (std::uint32_t i = 0; i < changed; ++i) v.set_mesh_input(i * 6, 100 + i);
    v.write_buffer(device, queue);
    EXPECT_EQ(v.words().sparse_pending(), changed == 150);
    if (changed == 151) {
      // Element 900 was the last one set, to 100 + 150. It is on the GPU without any dispatch,
      // since this upload was whole.
      EXPECT_EQ(gpu_words(v.words())[6 * 150], 250u);
    }
    // Nothing records the scatter here: it is dropped and the next upload is
    // whole.
    EXPECT_EQ(v.dispatch_sparse_updates(device, cache, jobs, bind_groups, no_pipeline), changed == 150);
    EXPECT_EQ(v.words().needs_full_upload(), changed == 150);
    EXPECT_TRUE(jobs.jobs.empty());
    v.write_buffer(device, queue);
    // Element 894 holds 100 + 149 in both cases: sent whole at once for 151 changes, and by the
    // fallback upload for 150.
    EXPECT_EQ(gpu_words(v.words())[6 * 149], 249u);
    EXPECT_FALSE(v.words().needs_full_upload());
  }
}

TEST_F(SparseBuffer, growth_reaches_the_gpu_with_the_next_upload) {
  AtomicSparseBufferVec<std::array<std::uint32_t, 2>> v(usage::STORAGE, "pairs");
  for (std::uint32_t i = 0; i < 100; ++i) v.push({i, i});
  v.write_buffer(device, queue);
  v.resize(130);
  EXPECT_EQ(dirty_elements(v.words()), range(100, 130));
  // Element 129 was already marked by the resize, so the changed count stays at 30, about 23 % of
  // 130.
  v.set_mesh_input(129, {5, 6});
  v.write_buffer(device, queue);  // 30 of 130 changed: whole
  const auto words = gpu_words(v.words());
  ASSERT_EQ(words.size(), 260u);
  // With two words per element, word 258 starts element 129, word 200 starts the zero-filled
  // element 100 and word 198 starts element 99, which was there before the growth.
  EXPECT_EQ(words[258], 5u);
  EXPECT_EQ(words[200], 0u);
  EXPECT_EQ(words[198], 99u);
}

TEST_F(SparseBuffer, outgrowing_194_records_makes_a_new_512_record_buffer_and_a_whole_upload) {
  AtomicSparseBufferVec<std::array<std::uint32_t, 28>> v(usage::STORAGE, "instance input uniform buffer");
  // The braces set the first word of the record and zero the other 27.
  for (std::uint32_t i = 0; i < 194; ++i) v.push({i});
  v.write_buffer(device, queue);
  ASSERT_TRUE(v.buffer().has_value());
  EXPECT_EQ(v.buffer()->object.size(), 256u * 112);
  const auto first = v.buffer()->id;
  v.set_mesh_input(3, {33});
  v.write_buffer(device, queue);  // 1 of 194: a scatter into the same buffer
  EXPECT_TRUE(v.words().sparse_pending());
  EXPECT_EQ(v.buffer()->id, first);
  (void)v.dispatch_sparse_updates(device, cache, jobs, bind_groups, no_pipeline);
  v.write_buffer(device, queue);  // the dropped scatter comes back whole
  v.push({194});
  // Cleared after the setup so that the log holds just the calls made by the growing upload.
  gpu.core().clear_call_log();
  v.write_buffer(device, queue);
  EXPECT_NE(v.buffer()->id, first);
  EXPECT_EQ(v.buffer()->object.size(), 512u * 112);
  EXPECT_FALSE(v.words().sparse_pending());
  EXPECT_FALSE(v.words().needs_full_upload());
  const auto writes = gpu.log_lines({"queue_write_buffer"});
  ASSERT_EQ(writes.size(), 1u);
  // The write covers the 195 records in use, not the 512 allocated.
  EXPECT_NE(writes[0].find(" 0..21840"), std::string::npos) << writes[0];  // 195 records of 112 bytes
  const auto words = gpu_words(v.words());
  // Record 3 was changed through a scatter that got dropped. Its value survives because the CPU
  // array keeps it and the replacement buffer is filled from there.
  EXPECT_EQ(words[3 * 28], 33u);
  EXPECT_EQ(words[194 * 28], 194u);
}

TEST_F(SparseBuffer, setting_past_the_end_is_fatal) {
  AtomicSparseBufferVec<std::uint32_t> v(usage::STORAGE, "values");
  v.push(1);
  // Setting does not grow the vector the way push does: the index must be below the length.
  EXPECT_FATAL(v.set_mesh_input(1, 2), "sparse buffer element index out of bounds: the len is 1 but the index is 1");
}

TEST_F(SparseBuffer, each_vector_draws_its_own_key_and_labels_its_staging_lists) {
  AtomicSparseBufferVec<std::uint32_t> a(usage::STORAGE, "a");
  AtomicSparseBufferVec<std::uint32_t> b(usage::STORAGE, "b");
  // Jobs refer to a vector by its key, so two vectors sharing one would be mixed up when a scatter
  // looks for its bind group.
  EXPECT_NE(a.words().key(), b.words().key());
  for (std::uint32_t i = 0; i < 100; ++i) a.push(i);
  a.write_buffer(device, queue);
  // One change in 100 forces a scatter, which is what brings the staging and index buffers into
  // the log.
  a.set_mesh_input(3, 42);
  a.write_buffer(device, queue);
  ASSERT_TRUE(a.words().sparse_pending());
  const auto labels = gpu.log_lines({"device_create_buffer"});
  const auto has = [&](std::string_view text) {
    return std::any_of(labels.begin(), labels.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("a staging buffer"));
  EXPECT_TRUE(has("a index buffer"));
}

}  // namespace
}  // namespace kelvo::render
