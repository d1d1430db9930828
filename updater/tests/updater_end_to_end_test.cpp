// The real updater binary against a loopback HTTPS server with a certificate
// authority made for the run, fake desktop tools and a fake game.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kelvo/platform/https_test_server.hpp"
#include "kelvo/platform/test_authority.hpp"
#include "updater_sandbox.hpp"

namespace kelvo::updater::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using platform::testing::HttpsTestServer;
using platform::testing::TestAuthority;
using platform::testing::TestHandler;
using platform::testing::TestRequest;
using platform::testing::TestResponse;
using platform::testing::TlsIdentity;

const std::string VERSION = "1.4.2";
// The folder before the file name repeats version_name from VALID_RELEASE. The two must agree for
// the release to be offered, so change them together.
const std::string URL = "https://dl.kelvo.test/kelvo-releases/linux/1.4.2/Kelvo-1.4.2.AppImage";
// Some table rows cut this text out of VALID_ANSWER or swap it, so it must appear there exactly as
// written. Each of these constants uses the one before it, so their order matters.
const std::string VALID_RELEASE =
    R"({"version_code":208,"version_name":"1.4.2","download_url":")" + URL + R"("})";
const std::string VALID_ANSWER =
    R"({"data":{"service":{"slug":"kelvo-game-linux","last_version":)" + VALID_RELEASE + "}}}";

const std::vector<std::string> ZENITY_ARGS{"--question", "--title=Kelvo", "--text=Kelvo 1.4.2 is available.",
                                           "--ok-label=Download", "--cancel-label=Later"};
const std::vector<std::string> KDIALOG_ARGS{"--yes-label", "Download", "--no-label", "Later",
                                            "--yesno",     "Kelvo 1.4.2 is available."};

// Swaps the first occurrence only. Text that isn't found throws, since the case would otherwise
// quietly send the unchanged answer.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("test table: '" + from + "' not in the answer");
  text.replace(at, from.size(), to);
  return text;
}

// A JSON answer with that status; its size goes in "Content-Length".
TestResponse json_reply(int status, const std::string& reason, const std::string& body,
                        std::vector<std::pair<std::string, std::string>> extra_headers = {}) {
  TestResponse reply{.status = status, .reason = reason, .headers = {{"Content-Type", "application/json"}}, .body = body};
  for (auto& header : extra_headers) reply.headers.push_back(std::move(header));
  return reply;
}

TestResponse ok_reply(const std::string& body) { return json_reply(200, "OK", body); }

// Answers the n-th request with replies[n], later ones with the last reply.
TestHandler scripted(std::vector<TestResponse> replies) {
  // The count sits behind a shared_ptr so that copies of the handler share it and the lambda can
  // advance it without being mutable. With two replies the indexes run 0, 1, 1; replies must not
  // be empty, as size() - 1 would wrap.
  auto served = std::make_shared<std::size_t>(0);
  return [replies = std::move(replies), served](const TestRequest&) {
    return replies[std::min((*served)++, replies.size() - 1)];
  };
}

std::vector<std::string> request_heads(const HttpsTestServer& server) {
  std::vector<std::string> heads;
  for (const TestRequest& request : server.requests()) heads.push_back(request.head);
  return heads;
}

// GoogleTest builds a new fixture for each test, so each starts with its own authority, sandbox
// and empty records. SetUp() prepares a full desktop with a trusted authority, both dialog
// programs and an opener; tests that need fewer tools or no trust build a local UpdaterSandbox
// instead.
class UpdaterEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    sandbox_.trust(authority_.certificate_pem());
    sandbox_.install_tool("zenity");
    sandbox_.install_tool("kdialog");
    sandbox_.install_tool("xdg-open");
  }

  // A null identity means identity_, the one the updater should accept. The server is gone when
  // this returns, so later checks use requests_ and connections_, which hold the latest run only.
  RunResult run_with(std::vector<TestResponse> replies, const TlsIdentity* identity = nullptr) {
    HttpsTestServer server(identity != nullptr ? *identity : identity_, scripted(std::move(replies)));
    return run_against(server);
  }

  RunResult run_against(HttpsTestServer& server) {
    RunResult result = sandbox_.run(server.port());
    requests_ = request_heads(server);
    connections_ = static_cast<int>(server.connection_count());
    return result;
  }

  // A run that must not bother the user: status 0, no message of its own,
  // no dialog and no browser.
  void expect_silent_no_update(const RunResult& result) {
    EXPECT_EQ(result.exit_status, 0);
    // This line comes from the fake game, which shares standard error with the updater. Exact
    // equality therefore shows both that the game started and that the updater wrote nothing
    // itself.
    EXPECT_EQ(result.err, "game-says-on-stderr\n");
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(sandbox_.invocations("zenity"), IsEmpty());
    EXPECT_THAT(sandbox_.invocations("kdialog"), IsEmpty());
    EXPECT_THAT(sandbox_.invocations("xdg-open"), IsEmpty());
  }

  // Both dialog programs are installed in sandbox_, so the empty kdialog list shows that zenity
  // takes precedence. ElementsAre with one entry also demands a single run, with the URL as the
  // opener's only argument.
  void expect_offered_and_opened(const RunResult& result) {
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "game-says-on-stderr\n");
    EXPECT_THAT(sandbox_.invocations("zenity"), ElementsAre(ZENITY_ARGS));
    EXPECT_THAT(sandbox_.invocations("kdialog"), IsEmpty());
    EXPECT_THAT(sandbox_.invocations("xdg-open"), ElementsAre(ElementsAre(URL)));
  }

  TestAuthority authority_{"Kelvo Test Authority"};
  TlsIdentity identity_ = authority_.issue_server_identity("127.0.0.1");
  UpdaterSandbox sandbox_;
  std::vector<std::string> requests_;
  int connections_ = 0;
};

TEST_F(UpdaterEndToEnd, valid_answer_asks_once_and_offers_the_release) {
  const RunResult result = run_with({ok_reply(VALID_ANSWER)});
  expect_offered_and_opened(result);
  ASSERT_EQ(requests_.size(), 1u);
  const std::string& request = requests_[0];
  EXPECT_TRUE(request.starts_with("GET /api/v1/services/kelvo-game-linux HTTP/1.1\r\n")) << request;
  // The port is known only at run time, so the match ends at the colon.
  EXPECT_NE(request.find("Host: 127.0.0.1:"), std::string::npos) << request;
  EXPECT_EQ(request.find("Content-Length"), std::string::npos) << request;
  EXPECT_TRUE(request.ends_with("\r\n\r\n")) << request;
}

TEST_F(UpdaterEndToEnd, game_starts_beside_the_binary_with_the_arguments) {
  HttpsTestServer server(identity_, scripted({ok_reply(VALID_ANSWER)}));
  // Arguments must arrive unsplit and unchanged: the one with a space stays whole and the empty
  // one isn't dropped.
  const RunResult result = sandbox_.run(server.port(), {"--windowed", "two words", ""});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_THAT(sandbox_.invocations("kelvo_game"), ElementsAre(ElementsAre("--windowed", "two words", "")));
  EXPECT_THAT(sandbox_.game_directories(), ElementsAre(sandbox_.app_dir()));
  // Standard error is shared with the game; standard output is not.
  EXPECT_EQ(result.err, "game-says-on-stderr\n");
  EXPECT_EQ(result.out, "");
}

// Waiting for either program would take about 3000 ms, so the 2500 ms bound exposes it while
// leaving room for the rest of the run.
TEST_F(UpdaterEndToEnd, neither_the_game_nor_the_opener_is_waited_for) {
  sandbox_.make_game_linger(3);
  sandbox_.install_tool("xdg-open", 3);
  const RunResult result = run_with({ok_reply(VALID_ANSWER)});
  // Both stay three seconds; the updater is done long before.
  EXPECT_LT(result.elapsed.count(), 2500);
  expect_offered_and_opened(result);
  EXPECT_EQ(sandbox_.invocations("kelvo_game").size(), 1u);
}

// The server stands ready with a valid answer, so zero connections shows that the updater starts
// the game before it contacts the network.
TEST_F(UpdaterEndToEnd, game_that_cannot_start_ends_with_status_1_before_any_request) {
  sandbox_.remove_game();
  const RunResult result = run_with({ok_reply(VALID_ANSWER)});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(connections_, 0);
  // An empty err has to be ruled out first: find() would return npos and size() - 1 would wrap to
  // the same value, so the one-line check would pass.
  ASSERT_FALSE(result.err.empty());
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
  EXPECT_NE(result.err.find("kelvo_game"), std::string::npos) << result.err;
  EXPECT_THAT(sandbox_.invocations("zenity"), IsEmpty());
}

struct ReplyCase {
  const char* name;
  std::string body;
  bool offered;
};

// Starts from the valid answer each time. Wrap replaced() around it when one change needs a second
// to match.
std::string with_release(const std::string& from, const std::string& to) { return replaced(VALID_ANSWER, from, to); }
std::string with_url(const std::string& url) { return with_release(URL, url); }

// A refused row is most useful when a single check can explain the refusal. That is why
// version_two_parts, version_suffix and version_prefix also rewrite the URL folder: for "1.2" the
// path becomes linux/1.2/, which leaves the version format at fault and not a mismatch with the
// folder.
std::vector<ReplyCase> reply_cases() {
  // Prefix for rows whose host, platform and version folder are right, so that only what follows
  // the last folder decides.
  const std::string u = "https://dl.kelvo.test/kelvo-releases/linux/1.4.2/";
  // Code 208 passes and 207 doesn't; the largest int64, 9223372036854775807, passes and one more
  // doesn't. Key names may differ in letter case, but the slug, host and path may not. The row
  // with junk after a NUL gives std::string an explicit length, because a plain literal would end
  // at the NUL and leave the answer valid.
  return {
      {"valid", VALID_ANSWER, true},
      {"code_at_threshold_plus_one", with_release("208", "209"), true},
      {"code_below_threshold", with_release("208", "207"), false},
      {"code_negative", with_release("208", "-208"), false},
      {"code_largest_int64", with_release("208", "9223372036854775807"), true},
      {"code_beyond_int64", with_release("208", "9223372036854775808"), false},
      {"code_as_float", with_release("208", "208.0"), false},
      {"code_as_exponent", with_release("208", "2.08e2"), false},
      {"code_as_string", with_release("208", "\"208\""), false},
      {"version_two_parts", replaced(with_release("\"1.4.2\"", "\"1.2\""), "1.4.2/", "1.2/"), false},
      {"version_suffix", replaced(with_release("\"1.4.2\"", "\"1.2.3-beta\""), "1.4.2/", "1.2.3-beta/"), false},
      {"version_prefix", replaced(with_release("\"1.4.2\"", "\"v1.2.3\""), "1.4.2/", "v1.2.3/"), false},
      {"version_trailing_newline", with_release("\"1.4.2\"", "\"1.4.2\\n\""), false},
      {"version_multi_digit",
       replaced(replaced(with_release("\"1.4.2\"", "\"10.0.12\""), "1.4.2/", "10.0.12/"), "Kelvo-1.4.2", "Kelvo"),
       true},
      {"version_as_number", with_release("\"1.4.2\"", "1.4"), false},
      {"url_other_platform_folder", with_url("https://dl.kelvo.test/kelvo-releases/windows/1.4.2/Kelvo.AppImage"), false},
      {"url_other_version_folder", with_url("https://dl.kelvo.test/kelvo-releases/linux/1.4.1/Kelvo.AppImage"), false},
      {"url_host_case", with_url("https://DL.kelvo.test/kelvo-releases/linux/1.4.2/Kelvo.AppImage"), false},
      {"url_path_case", with_url("https://dl.kelvo.test/Kelvo-Releases/linux/1.4.2/Kelvo.AppImage"), false},
      {"url_other_host", with_url("https://dl.kelvo.test.evil/kelvo-releases/linux/1.4.2/Kelvo.AppImage"), false},
      {"url_plain_http", with_url("http://dl.kelvo.test/kelvo-releases/linux/1.4.2/Kelvo.AppImage"), false},
      {"url_sub_folder", with_url(u + "extra/Kelvo.AppImage"), false},
      {"url_query", with_url(u + "Kelvo.AppImage?x=1"), false},
      {"url_fragment", with_url(u + "Kelvo.AppImage#x"), false},
      {"url_percent_escape", with_url(u + "Kelvo%2E.AppImage"), false},
      {"url_upper_case_extension", with_url(u + "Kelvo.APPIMAGE"), false},
      {"url_other_platform_extension", with_url(u + "Kelvo.exe"), false},
      {"url_folder_only", with_url(u), false},
      {"url_name_starting_with_dot", with_url(u + ".Kelvo.AppImage"), false},
      {"url_extension_only", with_url(u + ".AppImage"), false},
      {"url_name_with_dots_and_dashes", with_url(u + "-kelvo_game.x86-64.AppImage"), true},
      {"slug_letter_case", with_release("kelvo-game-linux", "Kelvo-Game-Linux"), false},
      {"slug_other_platform", with_release("kelvo-game-linux", "kelvo-game-windows"), false},
      {"slug_missing", with_release("\"slug\":\"kelvo-game-linux\",", ""), false},
      {"slug_as_number", with_release("\"kelvo-game-linux\"", "7"), false},
      {"top_keys_capitalised", replaced(with_release("\"data\"", "\"Data\""), "\"service\"", "\"Service\""), true},
      {"all_keys_upper_case",
       replaced(replaced(replaced(with_release("\"version_code\"", "\"VERSION_CODE\""), "\"slug\"", "\"SLUG\""),
                         "\"data\"", "\"DATA\""),
                "\"download_url\"", "\"Download_Url\""),
       true},
      {"unknown_keys_ignored", with_release("\"slug\"", "\"extra\":[1,{\"a\":null}],\"slug\""), true},
      {"release_null", with_release(VALID_RELEASE, "null"), false},
      {"release_missing", with_release(",\"last_version\":" + VALID_RELEASE, ""), false},
      {"release_as_string", with_release(VALID_RELEASE, "\"1.4.2\""), false},
      {"service_as_array", R"({"data":{"service":[]}})", false},
      {"top_level_array", "[" + VALID_ANSWER + "]", false},
      {"trailing_value", VALID_ANSWER + " {}", false},
      {"trailing_garbage", VALID_ANSWER + "x", false},
      {"trailing_whitespace", VALID_ANSWER + " \r\n\t", true},
      {"trailing_nul_and_garbage", VALID_ANSWER + std::string("\0junk", 5), false},
      {"trailing_nul", VALID_ANSWER + std::string(1, '\0'), false},
      {"truncated", VALID_ANSWER.substr(0, VALID_ANSWER.size() - 1), false},
      {"comment", "/* c */" + VALID_ANSWER, false},
      {"empty_body", "", false},
  };
}

// GoogleTest finds this through the argument's namespace and prints parameters with it, which
// keeps long bodies and NUL bytes out of the parameter text.
void PrintTo(const ReplyCase& reply_case, std::ostream* out) { *out << reply_case.name; }

class UpdaterReplyCases : public UpdaterEndToEnd, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(UpdaterReplyCases, offers_only_a_release_that_passes_every_check) {
  const RunResult result = run_with({ok_reply(GetParam().body)});
  // Accepted rows are checked by the number of runs alone: version_multi_digit offers 10.0.12,
  // which ZENITY_ARGS and URL wouldn't match.
  if (GetParam().offered) {
    EXPECT_EQ(result.exit_status, 0);
    ASSERT_EQ(sandbox_.invocations("zenity").size(), 1u) << GetParam().body;
    EXPECT_EQ(sandbox_.invocations("xdg-open").size(), 1u);
  } else {
    expect_silent_no_update(result);
  }
}

// Row names end the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Answers, UpdaterReplyCases, ::testing::ValuesIn(reply_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterEndToEnd, redirects_are_not_followed) {
  // The redirect points back at the same server, whose next reply would be a
  // valid answer if it were followed.
  for (const int status : {301, 302}) {
    SCOPED_TRACE(status);
    // The Location value needs the server's origin, so the server is built first without a handler
    // and gets its replies before the updater runs.
    HttpsTestServer server(identity_, {});
    const std::string location = server.origin() + "/api/v1/services/kelvo-game-linux";
    // The redirect carries a valid answer too, so using its body in spite of the status would also
    // fail the test.
    server.set_handler(scripted({json_reply(status, "Moved", VALID_ANSWER, {{"Location", location}}),
                                 ok_reply(VALID_ANSWER)}));
    const RunResult result = run_against(server);
    expect_silent_no_update(result);
    // A single connection shows that the target wasn't even asked, not merely that its answer was
    // ignored.
    EXPECT_EQ(connections_, 1);
  }
}

// Each body would be offered with status 200, so the status alone decides. 201 shows that another
// success code is refused too.
TEST_F(UpdaterEndToEnd, any_status_but_200_ends_the_check) {
  for (const auto& [status, reason] : std::vector<std::pair<int, std::string>>{{404, "Not Found"},
                                                                               {201, "Created"},
                                                                               {500, "Server Error"}}) {
    SCOPED_TRACE(status);
    expect_silent_no_update(run_with({json_reply(status, reason, VALID_ANSWER)}));
  }
}

// Whitespace after the value is valid JSON, so only the size decides.
std::string padded_answer(std::size_t size) { return VALID_ANSWER + std::string(size - VALID_ANSWER.size(), ' '); }

// 65536 bytes must still be accepted; the next test sends one space more. padded_answer()
// subtracts sizes unchecked, so it needs at least the length of VALID_ANSWER.
TEST_F(UpdaterEndToEnd, body_at_the_size_limit_is_read) {
  expect_offered_and_opened(run_with({ok_reply(padded_answer(65536))}));
}

TEST_F(UpdaterEndToEnd, body_one_byte_over_the_limit_is_refused) {
  expect_silent_no_update(run_with({ok_reply(padded_answer(65537))}));
}

TEST_F(UpdaterEndToEnd, body_over_the_limit_without_length_header_is_refused) {
  // Delimited by the end of the connection: the limit must hold while reading.
  TestResponse reply = ok_reply(padded_answer(65537));
  // The body is the same as in the test above, so the framing is the only difference.
  reply.framing = TestResponse::Framing::CloseDelimited;
  expect_silent_no_update(run_with({reply}));
}

// Covers a stall in either phase, since a limit on reading the reply alone wouldn't end a stuck
// handshake. The lower bound, 100 ms short of four seconds, shows that the updater really waited
// and didn't fail at once.
TEST_F(UpdaterEndToEnd, stalled_server_ends_the_check_within_the_time_out) {
  for (const bool before_handshake : {false, true}) {
    SCOPED_TRACE(before_handshake ? "stalls before the handshake" : "stalls after the request");
    HttpsTestServer server(identity_, scripted({TestResponse{.headers = {}, .body = {}, .stall = true}}));
    server.set_stall_before_handshake(before_handshake);
    const RunResult result = run_against(server);
    expect_silent_no_update(result);
    // Four seconds for the whole request, plus the program's own start.
    EXPECT_GE(result.elapsed.count(), 3900);
    EXPECT_LT(result.elapsed.count(), 7000);
  }
}

// A dialog status other than 0 counts as a refusal, tried here with 1 and 5. The dialog must
// appear in all three passes, and a new sandbox for each keeps their records apart.
TEST_F(UpdaterEndToEnd, opener_runs_only_when_the_dialog_ends_with_status_0) {
  for (const int dialog_status : {0, 1, 5}) {
    SCOPED_TRACE(dialog_status);
    UpdaterSandbox sandbox;
    sandbox.trust(authority_.certificate_pem());
    sandbox.install_tool("zenity");
    sandbox.install_tool("xdg-open");
    sandbox.set_dialog_exit_status(dialog_status);
    HttpsTestServer server(identity_, scripted({ok_reply(VALID_ANSWER)}));
    const RunResult result = sandbox.run(server.port());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "game-says-on-stderr\n");
    EXPECT_THAT(sandbox.invocations("zenity"), ElementsAre(ZENITY_ARGS));
    if (dialog_status == 0) {
      EXPECT_THAT(sandbox.invocations("xdg-open"), ElementsAre(ElementsAre(URL)));
    } else {
      EXPECT_THAT(sandbox.invocations("xdg-open"), IsEmpty());
    }
  }
}

// With no zenity in the sandbox, kdialog must take over with its own argument form. Its exit
// status decides in the same way: 0 gives one opener run, 1 gives none.
TEST_F(UpdaterEndToEnd, kdialog_is_used_without_zenity) {
  for (const int dialog_status : {0, 1}) {
    SCOPED_TRACE(dialog_status);
    UpdaterSandbox sandbox;
    sandbox.trust(authority_.certificate_pem());
    sandbox.install_tool("kdialog");
    sandbox.install_tool("xdg-open");
    sandbox.set_dialog_exit_status(dialog_status);
    HttpsTestServer server(identity_, scripted({ok_reply(VALID_ANSWER)}));
    const RunResult result = sandbox.run(server.port());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_THAT(sandbox.invocations("kdialog"), ElementsAre(KDIALOG_ARGS));
    EXPECT_EQ(sandbox.invocations("xdg-open").size(), dialog_status == 0 ? 1u : 0u);
  }
}

TEST_F(UpdaterEndToEnd, nothing_is_shown_or_opened_without_a_dialog_program) {
  UpdaterSandbox sandbox;
  sandbox.trust(authority_.certificate_pem());
  sandbox.install_tool("xdg-open");
  HttpsTestServer server(identity_, scripted({ok_reply(VALID_ANSWER)}));
  const RunResult result = sandbox.run(server.port());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "game-says-on-stderr\n");
  // The request still goes out, so it is the missing dialog program and not a failed check that
  // keeps the opener from running.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_THAT(sandbox.invocations("xdg-open"), IsEmpty());
}

// The impostor has the same authority name and the right address; only the authority's key
// differs, so a match by name must not be enough.
TEST_F(UpdaterEndToEnd, certificate_from_an_unknown_authority_is_refused) {
  const TestAuthority stranger("Kelvo Test Authority");
  const TlsIdentity impostor = stranger.issue_server_identity("127.0.0.1");
  expect_silent_no_update(run_with({ok_reply(VALID_ANSWER)}, &impostor));
  // The connection is made, but it must end before an HTTP request is sent.
  EXPECT_EQ(connections_, 1);
  EXPECT_THAT(requests_, IsEmpty());
}

TEST_F(UpdaterEndToEnd, certificate_for_another_address_is_refused) {
  const TlsIdentity other_host = authority_.issue_server_identity("127.0.0.2");
  expect_silent_no_update(run_with({ok_reply(VALID_ANSWER)}, &other_host));
  EXPECT_THAT(requests_, IsEmpty());
}

// Leaving out trust() is what turns an offered release into a refused one here. It shows that the
// other tests succeed through that call and not through certificates the machine already has.
TEST_F(UpdaterEndToEnd, system_store_alone_does_not_trust_the_test_authority) {
  UpdaterSandbox sandbox;
  sandbox.install_tool("zenity");
  sandbox.install_tool("xdg-open");
  HttpsTestServer server(identity_, scripted({ok_reply(VALID_ANSWER)}));
  const RunResult result = sandbox.run(server.port());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_THAT(server.requests(), IsEmpty());
  EXPECT_THAT(sandbox.invocations("zenity"), IsEmpty());
}

}  // namespace
}  // namespace kelvo::updater::testing
