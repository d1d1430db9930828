// The grass fragment trace on this run's back end: the arm-file contract,
// the maximum, the probe and switch refusals, which history frames arm,
// and whole traces from an armed frame to the published marker, with the
// records standing in for the prepass's fragments written into the trace
// buffer (the software back end runs no shaders).

#include "kelvo/lit_renderer/grass_history/fragment_trace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

#include "fw/testing/fatal.hpp"
#include "history_fixture.hpp"
#include "prepass_textures.hpp"
#include "kelvo/render/testing/temp_folder.hpp"

namespace kelvo::lit_renderer::grass_history {
namespace {

using testing::HistoryGpu;

// A missing file reads as empty text, so tests that depend on a file being there check its size or
// existence as well.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Binary mode keeps line ends as given, which matters because the arm file is compared byte for
// byte. An existing file is replaced.
void spit(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Identities come from process-wide sequences: the goldens name them #.
std::string normalised(const std::string& text) {
  // $1 keeps the type's name, so a buffer id printed in place of a texture id would still differ
  // from the golden text.
  std::string t = std::regex_replace(text, std::regex("(BufferId|TextureId)\\([0-9]+\\)"), "$1(#)");
  return std::regex_replace(t, std::regex("index: [0-9]+"), "index: #");
}

// Makes a history receipt by hand, with extracted number 12, generation 5 and slots counted from
// 1. Both joined flags are set directly because no history frame is submitted in these tests.
HistoryFrameReceipt frame_with_sources(std::size_t sources, std::uint64_t physical = 77) {
  HistoryFrameReceipt r;
  r.physical = physical;
  r.extracted = 12;
  r.generation = 5;
  r.prepared_sources.resize(sources);
  for (std::size_t i = 0; i < sources; ++i) r.prepared_sources[i].slot = static_cast<std::uint32_t>(i + 1);
  r.own_copy_joined->store(true);
  r.consumer_prefix_joined->store(true);
  return r;
}

using testing::prepass_textures;

// One trace run: a device, a history holding one frame receipt, an output
// folder (arm file written on request) and the trace state.
struct TraceRun : ::testing::Test {
  // The order of the members matters. The device is declared first and so destroyed last, after
  // the state that holds its buffers, and folder must exist before env takes its path.
  HistoryGpu gpu;
  render::testing::TempFolder folder;
  HistoryState history;
  TraceState state;
  TraceEnv env{fw::EnvValue::value_of(folder.path().string()), fw::EnvValue::absent(), fw::EnvValue::absent(),
               fw::EnvValue::absent()};

  void TearDown() override {
    // A validation error fails the test even if all its expectations held.
    for (const auto& e : gpu_core::testing::take_validation_errors()) ADD_FAILURE() << "Vulkan validation error: " << e;
  }
  // By default writes the exact text that arming accepts.
  void arm_file(std::string_view content = TRACE_ARM_CONTENT) { spit(folder.path() / "arm.txt", content); }
  // The receipt added last is the one that the next arm() works from.
  void next_frame(HistoryFrameReceipt r) { history.receipts.push_back(std::move(r)); }
  // The two true arguments are the trace switch and the history switch.
  void arm() { arm_grass_fragment_trace_with(state, gpu.device, gpu.queue, history, true, true, env); }
  // Needs the trace buffer, so arm() must have succeeded at least once.
  std::vector<std::uint32_t> header() {
    std::vector<std::uint32_t> w = gpu.words(*state.trace_buffer);
    return {w.begin(), w.begin() + TRACE_HEADER_WORDS};
  }
  // Called twice for a whole trace: the first call submits the copy of an armed frame, and the
  // second, after gpu.wait(), writes the files.
  void collect(const render_passes::ViewPrepassTextures& t) {
    const TraceView views[] = {{fw::Entity::from_raw(900, 0), &t}};
    collect_grass_fragment_trace_with(state, gpu.device, gpu.queue, views, true, env);
  }
  // Stands in for `count` sampled fragments of the armed frame: the
  // counter and overflow as the shader leaves them, and the first 8192
  // records with the frame's history words.
  void record_fragments(std::uint32_t count, const HistoryFrameReceipt& r, std::uint32_t generation_low) {
    // Reads the whole buffer back and changes words in it, so the header written by arm() is kept.
    // It must therefore run after arm() and before collect().
    std::vector<std::uint32_t> w = gpu.words(*state.trace_buffer);
    // The counter is stored unclamped: 9000 fragments leave 9000 here with 8192 records behind it.
    w[0] = count;
    w[1] = count > TRACE_RECORDS ? 1 : 0;
    for (std::uint32_t i = 0; i < std::min(count, TRACE_RECORDS); ++i) {
      const std::size_t at = TRACE_HEADER_WORDS + std::size_t{TRACE_RECORD_WORDS} * i;
      // Positions lie on the grid with stride 16 and residue 8: x runs over 8, 24, 40, 56 and 72,
      // y over 8, 24 and 40. All of them fit into 80 by 48; in a 32 by 32 texture some lie
      // outside, and the join skips those.
      w[at] = 8 + 16 * (i % 5);
      w[at + 1] = 8 + 16 * (i % 3);
      w[at + 2] = 1 + i % 64;
      w[at + 6] = static_cast<std::uint32_t>(r.physical);
      w[at + 7] = static_cast<std::uint32_t>(r.physical >> 32);
      w[at + 8] = r.extracted;
      // Passed separately from the receipt so that a test can record a generation other than the
      // bound one.
      w[at + 9] = generation_low;
    }
    gpu.queue.queue.write_buffer(state.trace_buffer->object, 0, std::as_bytes(std::span(w)));
    gpu.wait();
  }
  std::filesystem::path file(std::uint64_t physical, const std::string& name) {
    // The name carries its own separator, as in "-trace.bin" or ".done.txt".
    return folder.path() / ("grass-fragment-physical-" + std::to_string(physical) + name);
  }
};

// As with the admission budget, absent and invalid values give the default, here 8, and set text
// must parse and then lie in 1..8.
TEST(TraceMaximum, accepts_one_to_eight_with_an_optional_plus_and_refuses_the_rest) {
  EXPECT_EQ(trace_maximum_from(fw::EnvValue::absent()), 8u);
  EXPECT_EQ(trace_maximum_from(fw::EnvValue::invalid("\xff")), 8u);
  EXPECT_EQ(trace_maximum_from(fw::EnvValue::value_of("+3")), 3u);
  EXPECT_EQ(trace_maximum_from(fw::EnvValue::value_of("1")), 1u);
  // 4294967295 is the largest 32-bit number, so it parses and fails on the range. 4294967296 in
  // the list below no longer fits and fails as a number.
  for (const char* out : {"0", "9", "4294967295"}) {
    SCOPED_TRACE(out);
    EXPECT_FATAL((void)trace_maximum_from(fw::EnvValue::value_of(out)), "trace maximum 1..8");
  }
  for (const char* bad : {"", "+", "-1", " 3", "3x", "4294967296"}) {
    SCOPED_TRACE(bad);
    EXPECT_FATAL((void)trace_maximum_from(fw::EnvValue::value_of(bad)), "trace maximum");
  }
}

TEST_F(TraceRun, without_the_arm_file_every_frame_writes_an_inactive_header_and_files_nothing) {
  // A physical number with a non-zero high half shows that both halves reach the header, as words
  // 9 and 3.
  next_frame(frame_with_sources(64, (std::uint64_t{3} << 32) | 9));
  arm();
  EXPECT_FALSE(state.request);
  const auto h = header();
  // In order: count, overflow, physical low and high, extracted, active flag, capacity and magic,
  // then eight unused words. These are the positions that check_trace_copy reads.
  const std::vector<std::uint32_t> expected{0, 0, 9, 3, 12, 0, 8192, 0x47544631, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(h, expected);
  // The buffer has its full size even though nothing was armed.
  EXPECT_EQ(gpu.words(*state.trace_buffer).size() * 4, TRACE_BUFFER_BYTES);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 0);
}

TEST_F(TraceRun, the_arm_file_must_hold_exactly_the_contract_line) {
  next_frame(frame_with_sources(64));
  // The line end is part of the contract: a missing one and a carriage return are both refused, as
  // are an empty file and another version number.
  for (std::string_view bad : {std::string_view("grass-fragment-trace-v10"), std::string_view("grass-fragment-trace-v10\r\n"),
                               std::string_view(""), std::string_view("grass-fragment-trace-v9\n")}) {
    SCOPED_TRACE(std::string(bad));
    arm_file(bad);
    EXPECT_FATAL(arm(), "trace arm contract");
  }
  // The same state is used again, so the four refusals left nothing behind that prevents arming.
  arm_file();
  arm();
  ASSERT_TRUE(state.request);
  EXPECT_EQ(state.request->physical, 77u);
  EXPECT_EQ(header()[5], 1u) << "armed frames are active";
}

TEST_F(TraceRun, only_a_frame_of_exactly_64_prepared_sources_arms) {
  arm_file();
  // One below, one above and none at all, which rules out a check for "at least 64" or "at most
  // 64".
  for (std::size_t sources : {63, 65, 0}) {
    next_frame(frame_with_sources(sources));
    arm();
    EXPECT_FALSE(state.request) << sources;
    // The header is written again for every frame, with the active flag at 0 when the frame does
    // not arm.
    EXPECT_EQ(header()[5], 0u) << sources;
  }
  next_frame(frame_with_sources(64));
  arm();
  EXPECT_TRUE(state.request);
}

TEST_F(TraceRun, the_maximum_is_checked_once_the_arm_file_is_valid) {
  next_frame(frame_with_sources(64));
  // Out of range, but this has no effect until there is an arm file.
  env.max_frames = fw::EnvValue::value_of("9");
  arm();  // no arm file: the maximum is not read
  arm_file();
  EXPECT_FATAL(arm(), "trace maximum 1..8");
  // Empty text counts as set, so it fails to parse and does not fall back to the default of 8.
  env.max_frames = fw::EnvValue::value_of("");
  EXPECT_FATAL(arm(), "trace maximum");
  env.max_frames = fw::EnvValue::value_of("0");
  EXPECT_FATAL(arm(), "trace maximum 1..8");
}

// The refusals follow each other on one state, and a setting stays in env until a later line
// replaces it. The message expected at each step therefore also shows which check comes first.
TEST_F(TraceRun, switches_and_probes_that_cannot_work_stop_at_the_first_frame) {
  next_frame(frame_with_sources(64));
  const auto with = [&](bool trace_on, bool history_on) {
    arm_grass_fragment_trace_with(state, gpu.device, gpu.queue, history, trace_on, history_on, env);
  };
  env.stage_probe = fw::EnvValue::value_of("true");
  with(false, false);  // only exactly "1" is on
  env.stage_probe = fw::EnvValue::value_of("1");
  EXPECT_FATAL(with(false, true), "stage probe requires active fragment trace");
  // Nothing produces stage records, so the probe is refused before any
  // capture, not at the first armed one.
  arm_file();
  EXPECT_FATAL(with(true, true), STAGE_PROBE_UNSUPPORTED);
  // The accepted call with both switches off made no buffer either.
  EXPECT_FALSE(state.trace_buffer) << "refused before anything is made";
  env.stage_probe = fw::EnvValue::absent();
  // Turning the stage probe off leaves the packed probe alone, which is refused with the trace off
  // and, for another reason, with it on.
  env.packed_probe = fw::EnvValue::value_of("1");
  EXPECT_FATAL(with(false, false), "packed probe requires active trace");
  EXPECT_FATAL(with(true, true), "packed observer requires meshlet and stage probe");
  // Set, but not to "1", so the packed probe is off and the history check is reached.
  env.packed_probe = fw::EnvValue::value_of("0");
  EXPECT_FATAL(with(true, false), "fragment trace requires history");
  env.directory = fw::EnvValue::value_of("relative/trace");
  EXPECT_FATAL(with(true, true), "trace directory absolute");
  env.directory = fw::EnvValue::absent();
  EXPECT_FATAL(with(true, true), "trace directory");
  // The directory is still absent here and in the last case, yet the receipt's faults are
  // reported. So the history receipt is checked before the directory.
  history.receipts.clear();
  EXPECT_FATAL(with(true, true), "trace after history prepare");
  HistoryFrameReceipt wide = frame_with_sources(64);
  // The smallest generation that does not fit into 32 bits. Its low word is 0, so the records
  // could not tell it from generation 0.
  wide.generation = std::uint64_t{1} << 32;
  next_frame(wide);
  EXPECT_FATAL(with(true, true), "trace complete generation admits bounded u32 only");
}

// The fixed base is 2359424 bytes. 1280 by 720 adds 7372800 and 1920 by 1080 adds 16588800. The
// probe raises the base to 3408256, to which a single pixel adds 8.
TEST(TraceOwnedBytes, a_1280_by_720_view_fits_the_cap_and_1920_by_1080_does_not) {
  EXPECT_EQ(trace_owned_bytes(1280, 720, false), 9732224u);
  EXPECT_EQ(trace_owned_bytes(1920, 1080, false), 18948224u);
  EXPECT_EQ(trace_owned_bytes(1, 1, true), 3408256u + 8u);
  EXPECT_LE(trace_owned_bytes(1280, 720, false), TRACE_OWNED_CAP_BYTES);
  EXPECT_GT(trace_owned_bytes(1920, 1080, false), TRACE_OWNED_CAP_BYTES);
}

// From the armed frame to the marker, with 9000 sampled fragments: the
// counter keeps counting, the overflow flag is set, the first 8192 records
// are checked and joined.
TEST_F(TraceRun, an_armed_frame_is_traced_once_into_files_a_receipt_and_a_marker_equal_to_it) {
  arm_file();
  // Kept as a variable because record_fragments needs the same numbers; next_frame takes its own
  // copy.
  const HistoryFrameReceipt frame = frame_with_sources(64, 4100);
  next_frame(frame);
  arm();
  // Large enough that every position written by record_fragments lies inside.
  const auto textures = prepass_textures(gpu.device, 80, 48);
  record_fragments(9000, frame, 5);
  collect(textures);
  // The first collect consumes the request, counts the capture and leaves it waiting for its
  // readback.
  ASSERT_TRUE(state.in_flight);
  EXPECT_EQ(state.captures, 1u);
  EXPECT_FALSE(state.request);

  // The next frame: nothing arms while the trace is in flight.
  next_frame(frame_with_sources(64, 4101));
  arm();
  EXPECT_FALSE(state.request);
  // Without the wait the readback might not be finished, and the second collect could not be
  // relied on to publish.
  gpu.wait();
  collect(textures);
  ASSERT_FALSE(state.in_flight);
  EXPECT_EQ(state.published, 1u);
  // Adds up the raw counter, not the 8192 records that were stored.
  EXPECT_EQ(state.records, 9000u);

  const std::string trace = slurp(file(4100, "-trace.bin"));
  ASSERT_EQ(trace.size(), TRACE_BUFFER_BYTES);
  std::vector<std::uint32_t> words(trace.size() / 4);
  // Copied into words because the file was read as characters, whose storage need not be aligned
  // for 32-bit access.
  std::memcpy(words.data(), trace.data(), trace.size());
  EXPECT_EQ(words[0], 9000u);
  EXPECT_EQ(words[1], 1u);
  EXPECT_EQ(words[7], TRACE_MAGIC);
  const std::string scene = slurp(file(4100, "-scene-join.bin"));
  ASSERT_EQ(scene.size(), TRACE_SCENE_BYTES);
  // A back end that runs no shaders leaves no join result to compare, so there only the file's
  // size is checked.
  if (testing::gpu_executes()) {
    // The join's pixel index word; depth and motion are whatever the
    // never-drawn textures hold.
    std::vector<std::uint32_t> s(scene.size() / 4);
    std::memcpy(s.data(), scene.data(), scene.size());
    // A step of 997 samples nine records from 0 to 7976. Record 997, for example, is at pixel (40,
    // 24), so its index word must be 24 * 80 + 40 = 1960.
    for (std::uint32_t n = 0; n < TRACE_RECORDS; n += 997) {
      const std::size_t at = TRACE_HEADER_WORDS + std::size_t{TRACE_RECORD_WORDS} * n;
      EXPECT_EQ(s[4 * n + 3], words[at + 1] * 80 + words[at]) << n;
    }
  }
  const std::string receipt = slurp(file(4100, "-receipt.txt"));
  // The marker has the receipt's full text, and its temporary name must be gone once it is
  // published.
  EXPECT_EQ(slurp(file(4100, ".done.txt")), receipt);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / ".grass-fragment-physical-4100.done.tmp"));
  EXPECT_EQ(std::count(receipt.begin(), receipt.end(), '\n'), 6) << "the three stage lines come only with the probe";
  EXPECT_NE(receipt.find(" width=80 height=48 records=9000 overflow=1 capacity=8192 "), std::string::npos) << receipt;
  // 8 * 80 * 48 is 30720, and with the base of 2359424 the owned total is 2390144.
  EXPECT_NE(receipt.find(" retained_texture_bytes=30720 diagnostic_owned_bytes=2390144 "), std::string::npos);
  // The staging buffer holds both results: 16 header words and 8192 records of 32 words make
  // 1048640 bytes, and the join adds 8192 times 16 bytes, which is 131072.
  EXPECT_NE(receipt.find(" staging_full_bytes=1179712 "), std::string::npos);

  // The arm file stays: the next idle frame arms again, until the maximum.
  next_frame(frame_with_sources(64, 4102));
  // One capture is done and the default maximum is 8, so arming is still allowed.
  arm();
  EXPECT_TRUE(state.request);
}

// The files are written before the checks, so a failed trace can still be examined. The absent
// marker is what tells a reader that the trace was not accepted.
TEST_F(TraceRun, records_of_another_history_frame_fail_the_checks_after_the_files_and_before_the_marker) {
  arm_file();
  const HistoryFrameReceipt frame = frame_with_sources(64, 50);
  next_frame(frame);
  arm();
  const auto textures = prepass_textures(gpu.device, 32, 32);
  // Everything but the generation agrees with the frame, so this check alone can fail.
  record_fragments(3, frame, 4);  // generation 5 was bound
  collect(textures);
  gpu.wait();
  EXPECT_FATAL(collect(textures), "actual shader binding generation");
  EXPECT_TRUE(std::filesystem::exists(file(50, "-trace.bin")));
  EXPECT_TRUE(std::filesystem::exists(file(50, "-receipt.txt")));
  EXPECT_FALSE(std::filesystem::exists(file(50, ".done.txt")));
}

TEST_F(TraceRun, a_second_run_into_the_same_directory_stops_at_the_first_file_or_at_the_marker) {
  arm_file();
  const HistoryFrameReceipt frame = frame_with_sources(64, 60);
  const auto textures = prepass_textures(gpu.device, 32, 32);
  // Runs a whole trace and must start from an idle state, since nothing arms while a capture is in
  // flight.
  const auto traced = [&] {
    next_frame(frame);
    arm();
    // With no records the per-record checks have nothing to compare, and the run gets as far as
    // the marker.
    record_fragments(0, frame, 5);
    collect(textures);
    gpu.wait();
    collect(textures);
  };
  spit(file(60, "-trace.bin"), "earlier run");
  EXPECT_FATAL(traced(), "fresh trace raw");
  EXPECT_EQ(slurp(file(60, "-trace.bin")), "earlier run") << "never overwritten";

  std::filesystem::remove(file(60, "-trace.bin"));
  // The first run stopped in the middle of publishing, so its state cannot be used for another
  // trace.
  state = TraceState{};
  // This time the trace and the receipt are new files and the marker alone is in the way, so the
  // run must stop at its last step.
  spit(file(60, ".done.txt"), "lone marker");
  EXPECT_FATAL(traced(), "unique trace ack");
  EXPECT_TRUE(std::filesystem::exists(file(60, "-receipt.txt"))) << "written before the marker";
  EXPECT_EQ(slurp(file(60, ".done.txt")), "lone marker");
}

TEST_F(TraceRun, the_capture_refuses_multisampled_large_or_mismatched_textures) {
  arm_file();
  struct Case {
    std::uint32_t w, h, samples;
    const char* message;
  };
  // 1920 by 1080 would need 18948224 bytes, which is over the cap. 2049 is one more than the
  // longest side that trace_owned_bytes is meant for, although 2049 by 8 is small in bytes.
  for (const Case& c : {Case{32, 32, 4, "trace admits MSAA1"}, Case{1920, 1080, 1, "trace complete-owner diagnostic cap"},
                        Case{2049, 8, 1, "bounded actual prepass dimensions"}}) {
    SCOPED_TRACE(c.message);
    // A refused collect ends partway, so each case starts with a new state.
    state = TraceState{};
    next_frame(frame_with_sources(64));
    arm();
    const auto textures = prepass_textures(gpu.device, c.w, c.h, c.samples);
    EXPECT_FATAL(collect(textures), c.message);
  }
  state = TraceState{};
  next_frame(frame_with_sources(64));
  arm();
  auto mismatched = prepass_textures(gpu.device, 32, 32);
  // Depth stays 32 by 32 while motion is 32 by 16, each of them valid on its own.
  mismatched.motion_vectors = prepass_textures(gpu.device, 32, 16).motion_vectors;
  EXPECT_FATAL(collect(mismatched), "trace same extent");
  arm();
  // Both views carry the mismatched textures, yet the number of views is reported, so it is
  // checked before the extents.
  const TraceView two[] = {{fw::Entity::from_raw(900, 0), &mismatched}, {fw::Entity::from_raw(901, 0), &mismatched}};
  EXPECT_FATAL(collect_grass_fragment_trace_with(state, gpu.device, gpu.queue, two, true, env), "single actual trace view");
}

TEST(TraceReceipt, the_receipt_without_the_stage_probe_matches_the_golden_file) {
  HistoryGpu gpu;
  // Built by hand, so composing the text is tested without arming or collecting. The submission
  // text stays empty until the textures and the trace buffer exist.
  TraceCapture c{frame_with_sources(0, 4100), "/tmp/unused", "", fw::Entity::from_raw(900, 1),
                 gpu.device.create_buffer({"staging", TRACE_READBACK_BYTES, gpu_core::buffer_usage::MAP_READ, false})};
  c.frame_receipt.selected_prior = 7;
  c.frame_receipt.observed_valid_previous = 3;
  const render::CachedTexture depth = testing::test_texture(gpu.device, gpu_core::TextureFormat::Depth32Float, 24, 25, 1);
  const render::CachedTexture motion = testing::test_texture(gpu.device, gpu_core::TextureFormat::Rg16Float, 24, 25, 1);
  const render::Buffer trace = gpu.device.create_buffer({"trace", TRACE_BUFFER_BYTES, gpu_core::buffer_usage::STORAGE, false});
  // Ids and the submission index are masked by normalised(); the sizes are not, so the golden file
  // fixes them.
  c.submission = trace_submission_text(9, trace, c.staging, depth.texture, motion.texture, 24, 25);
  c.width = 24;
  c.height = 25;
  std::vector<std::uint32_t> header(TRACE_HEADER_WORDS, 0);
  header[0] = 0;
  EXPECT_EQ(normalised(compose_trace_receipt(c, header)),
            slurp("golden/trace-receipt-no-records.txt"));
  // Without a prior generation the line must read None, with an empty source list after it.
  c.frame_receipt.selected_prior.reset();
  EXPECT_NE(compose_trace_receipt(c, header).find("\nprevious_generation=None previous_prepared_sources=[]\n"),
            std::string::npos);
}

TEST(TraceSceneJoin, the_reference_joins_records_inside_the_texture_and_leaves_the_rest_zero) {
  std::vector<std::uint32_t> trace(TRACE_BUFFER_BYTES / 4, 0);
  trace[0] = 3;
  // In a width of 25, pixel (24, 8) is in the last column and (40, 8) is outside; computed without
  // the bounds check, its index would fall on a pixel of a later row.
  const std::uint32_t pixels[3][2] = {{8, 8}, {24, 8}, {40, 8}};  // the last is outside a 25-pixel width
  for (std::uint32_t n = 0; n < 3; ++n) {
    trace[16 + 32 * n] = pixels[n][0];
    trace[16 + 32 * n + 1] = pixels[n][1];
  }
  // This record would lie inside the texture at (8, 0), so a join that ignored the count would
  // write words 12 to 15.
  trace[16 + 32 * 3] = 8;  // beyond the count: not joined
  std::vector<float> depth(25 * 16), motion(25 * 16 * 2);
  // Every pixel gets its own depth and its own motion, with y negative, so a wrong pixel or
  // swapped components would give another value.
  for (std::size_t i = 0; i < depth.size(); ++i) {
    depth[i] = static_cast<float>(i) * 0.5f;
    motion[2 * i] = static_cast<float>(i);
    motion[2 * i + 1] = -static_cast<float>(i);
  }
  const auto scene = reference_scene_join(trace, depth, motion, 25, 16);
  ASSERT_EQ(scene.size() * 4, TRACE_SCENE_BYTES);
  // Pixel 224, whose depth is 112. Its record is number 1, so the depth is in word 4 and the index
  // in word 7.
  const std::uint32_t p = 8 * 25 + 24;
  float d = 0;
  std::memcpy(&d, &scene[4], 4);
  EXPECT_EQ(d, static_cast<float>(p) * 0.5f);
  EXPECT_EQ(scene[7], p);
  EXPECT_EQ(scene[3], 8u * 25 + 8);
  // Words from 8 on belong to record 2, which is outside, and to the records beyond the count. All
  // of them must still be zero.
  for (std::size_t i = 8; i < scene.size(); ++i) ASSERT_EQ(scene[i], 0u) << i;
}

}  // namespace
}  // namespace kelvo::lit_renderer::grass_history
