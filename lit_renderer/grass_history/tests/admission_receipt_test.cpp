// Admission receipts: the budget values, which frames write under budgets
// 1 and 4, the text against golden files, the relative directory, and a
// file planted under the final name after it was checked.

#include "kelvo/lit_renderer/grass_history/admission_receipt.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "fw/testing/fatal.hpp"
#include "history_fixture.hpp"
#include "kelvo/render/testing/temp_folder.hpp"

namespace kelvo::lit_renderer::grass_history {
namespace {

// A file that cannot be opened reads as empty text, not as an error. The golden paths are
// relative, so the tests must run from the folder that holds golden/.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Buffer ids come from one process-wide sequence: the goldens name them #.
std::string normalised(const std::string& text) {
  const std::string ids = std::regex_replace(text, std::regex("BufferId\\([0-9]+\\)"), "BufferId(#)");
  // In a group of three numbers the first one is masked too, so (12, 0, 96) becomes (#, 0, 96).
  return std::regex_replace(ids, std::regex("\\(([0-9]+), ([0-9]+), ([0-9]+)\\)"), "(#, $2, $3)");
}

// An absent or invalid variable means 4. Text that is set must parse as a number, where a leading
// plus or zero is accepted, and must then lie in 1..8. The two failures have different messages.
TEST(AdmissionReceipt, budget_values) {
  EXPECT_EQ(admission_budget_from(fw::EnvValue::absent()), 4u);
  EXPECT_EQ(admission_budget_from(fw::EnvValue::invalid("\xff")), 4u);
  EXPECT_EQ(admission_budget_from(fw::EnvValue::value_of("+8")), 8u);
  EXPECT_EQ(admission_budget_from(fw::EnvValue::value_of("08")), 8u);
  EXPECT_EQ(admission_budget_from(fw::EnvValue::value_of("1")), 1u);
  for (const char* out : {"9", "0"})
    EXPECT_FATAL((void)admission_budget_from(fw::EnvValue::value_of(out)), "grass admission total record budget 1..8");
  // The last entry consists of digits alone but is too large for 32 bits, so it fails as a count
  // and not as a range.
  for (const char* bad : {" 4", "", "+", "-1", "4x", "99999999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_FATAL((void)admission_budget_from(fw::EnvValue::value_of(bad)), "grass admission record count");
  }
}

// A scene whose frames write receipts into a fresh folder.
struct ReceiptScene : ::testing::Test {
  render::testing::TempFolder folder;
  testing::HistoryScene scene;
  // The directory variable belongs to the whole process, so TearDown removes it before another
  // test can see it.
  void SetUp() override {
    ::setenv(ADMISSION_DIR_ENV, folder.path().c_str(), 1);
    scene.switches.write_receipts = true;
    scene.add_source(1, 2);
    scene.add_source(5, 1);
  }
  void TearDown() override {
    ::unsetenv(ADMISSION_DIR_ENV);
    ::unsetenv(ADMISSION_MAX_RECORDS_ENV);
  }
  // Sorted because a directory iterator has no fixed order. Hidden temporary files are listed too,
  // so one left behind would show up in the expected lists and counts.
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A refused admission's frame values, composed directly.
  AdmissionFrame refused(const SourcePlan& plan) {
    // The frame stores the address of the plan, which must therefore outlive it. The physical
    // number is one past the last frame's: after four frames it is 5.
    AdmissionFrame f;
    f.physical = scene.state.physical_frame + 1;
    f.extracted = 99;
    f.preflight = f.recheck = &plan;
    f.cap_admitted = false;
    return f;
  }
};

// No record maximum is set, so the default of 4 applies. Allowed admissions may fill all but the
// last place: frame 4 writes nothing, and the refusal after it still gets number 3.
TEST_F(ReceiptScene, budget_4_writes_three_allowed_records_then_keeps_the_last_for_a_refusal) {
  for (std::uint32_t f = 1; f <= 4; ++f) (void)scene.frame(f);
  EXPECT_EQ(files(), (std::vector<std::string>{"admission-0-physical-1-extracted-1.txt",
                                               "admission-1-physical-2-extracted-2.txt",
                                               "admission-2-physical-3-extracted-3.txt"}));
  const SourcePlan plan;
  write_admission_receipt(scene.state, refused(plan));
  EXPECT_EQ(files().size(), 4u);
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "admission-3-physical-5-extracted-99.txt"));
  // With four receipts written, neither another refusal nor another allowed frame adds one.
  write_admission_receipt(scene.state, refused(plan));
  (void)scene.frame(5);
  EXPECT_EQ(files().size(), 4u) << "the budget is used up";
  // The first frame's text against its golden file.
  const std::string first = normalised(slurp(folder.path() / "admission-0-physical-1-extracted-1.txt"));
  EXPECT_EQ(first, slurp("golden/admission-budget-4-first.txt"));
  const std::string second = slurp(folder.path() / "admission-1-physical-2-extracted-2.txt");
  // The second receipt refers back to the generation that the first frame left in the state.
  EXPECT_NE(second.find("\nstate_last_receipt_generation=1 "), std::string::npos);
  EXPECT_EQ(second.find("direct_source_gather"), std::string::npos) << "interleaved-copy frames have no direct lines";
}

// The place kept for a refusal is the whole budget here, so allowed frames have none. They still
// advance the physical number, which is why the refusal is named physical-3 but has record number
// 0.
TEST_F(ReceiptScene, budget_1_never_writes_an_allowed_admission_and_writes_one_refusal) {
  ::setenv(ADMISSION_MAX_RECORDS_ENV, "1", 1);
  (void)scene.frame(1);
  (void)scene.frame(2);
  EXPECT_TRUE(files().empty());
  SourcePlan plan;
  plan.admitted = false;
  plan.reason = "source distinct cap";
  write_admission_receipt(scene.state, refused(plan));
  ASSERT_EQ(files(), std::vector<std::string>{"admission-0-physical-3-extracted-99.txt"});
  EXPECT_EQ(normalised(slurp(folder.path() / files()[0])), slurp("golden/admission-budget-1-refused.txt"));
  write_admission_receipt(scene.state, refused(plan));
  EXPECT_EQ(files().size(), 1u);
}

TEST_F(ReceiptScene, direct_frames_add_their_three_lines_and_two_sources_in_one_slab_count_once) {
  scene.switches.gather = GatherMode::DirectStorage;
  (void)scene.frame(1);
  // at() throws on an empty list, so a frame that wrote no receipt fails the test cleanly.
  const std::string text = slurp(folder.path() / files().at(0));
  EXPECT_NE(text.find("\ndirect_source_gather=true\nactual_interleaved_input_bytes=0\n"
                      "allocation_charge=conservative_legacy_FRAME_BYTES_upper_bound\n"),
            std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20) << "17 lines, two copy lines, three direct lines, one slab";
  EXPECT_NE(text.find("distinct_source_count=1 "), std::string::npos);
}

TEST_F(ReceiptScene, a_relative_directory_stops_even_with_the_budget_used) {
  ::setenv(ADMISSION_MAX_RECORDS_ENV, "1", 1);
  // Marks the budget of 1 as used before any frame runs. The fatal stop then shows that the
  // directory is checked before the budget can end the call.
  scene.state.receipts_written = 1;
  ::setenv(ADMISSION_DIR_ENV, "relative/receipts", 1);
  EXPECT_FATAL((void)scene.frame(1), "grass admission directory must be absolute");
}

// The callback runs between the check for an existing file and the publishing under the final
// name, so it can create the file in exactly that gap. Publishing must then fail and not replace
// it.
TEST_F(ReceiptScene, a_file_planted_under_the_final_name_after_the_check_is_kept_and_stops_the_program) {
  const SourcePlan plan;
  AdmissionFrame f = refused(plan);
  const auto final_name = folder.path() / "admission-0-physical-1-extracted-99.txt";
  EXPECT_FATAL(write_admission_receipt(scene.state, f, [&] { std::ofstream(final_name) << "planted"; }),
               "fresh grass admission receipt destination");
  EXPECT_EQ(slurp(final_name), "planted");
  // The count goes up only for a published receipt, so a failed one uses up no budget.
  EXPECT_EQ(scene.state.receipts_written, 0u);
  // The complete temporary file stays behind. The call below meets both names and still reports
  // the destination.
  EXPECT_TRUE(std::filesystem::exists(folder.path() / ".admission-0-physical-1-extracted-99.tmp"));
  // The name existing before the check stops the same way.
  EXPECT_FATAL(write_admission_receipt(scene.state, f), "fresh grass admission receipt destination");
}

}  // namespace
}  // namespace kelvo::lit_renderer::grass_history
