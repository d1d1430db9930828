// The HUD host's script and its runs against a stand-in game: an await
// that runs out, a fatal line and a failing exit all fail the run, and the
// host names the cause.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "script.hpp"

namespace kelvo::tools::hud_host {
namespace {

// A leading comment and a Send line stand before the first await, so the expected line number 3
// shows that numbering counts comment lines although they yield no step.
TEST(HudHostScript, reads_each_kind_of_step_and_refuses_wall_clock_pauses_and_malformed_lines) {
  const Script ok = parse_script(
      "# comment\n[\"init\"]\nawait 40 speed > 30 && mode == drive\nawait-state 500 \"a\":1|\"b\":2\n"
      "await-reports 2 900\ncapture street 12\n");
  ASSERT_EQ(ok.error, "");
  // An assertion that stops the test here, because the checks below index steps 0 to 4.
  ASSERT_EQ(ok.steps.size(), 5u);
  EXPECT_EQ(ok.steps[0].kind, Step::Kind::Send);
  EXPECT_EQ(ok.steps[1].kind, Step::Kind::Await);
  EXPECT_EQ(ok.steps[1].reports, 40u);
  ASSERT_EQ(ok.steps[1].conditions.size(), 2u);
  EXPECT_EQ(ok.steps[1].conditions[1].path, "mode");
  EXPECT_EQ(ok.steps[1].line, 3u);
  // The bar separates alternative texts, and the double quotes stay part of each.
  EXPECT_EQ(ok.steps[2].texts, (std::vector<std::string>{"\"a\":1", "\"b\":2"}));
  EXPECT_EQ(ok.steps[3].reports, 2u);
  EXPECT_EQ(ok.steps[4].command, "street");

  struct Case {
    const char* line;
  };
  for (const Case c : {Case{"sleep 300"}, Case{"await speed > 3"}, Case{"await 0 speed > 3"}, Case{"await 5 speed >> 3"},
                       Case{"await 5 speed > 3 &&"}, Case{"capture ../x 3"}, Case{"capture x"},
                       Case{"await-reports 2"}, Case{"await-state 500"}}) {
    const Script s = parse_script(std::string("[\"init\"]\n") + c.line + "\n");
    EXPECT_NE(s.error.find("script line 2"), std::string::npos) << c.line << ": " << s.error;
  }
}

TEST(HudHostScript, conditions_compare_numbers_flags_and_words_at_a_key_path) {
  const nlohmann::json r = nlohmann::json::parse(
      R"({"speed":37,"mode":"drive","venueRoom":{"inside":true},"position":[1.5,0,-3],"name":"7"})");
  struct Case {
    const char* path;
    const char* op;
    const char* value;
    bool held;
  };
  // A path that leads nowhere fails whatever the operator, even != (missing, and index 3 of a
  // three-element array). Types must agree too: the string "7" does not equal the number 7, and
  // flags have no order.
  for (const Case c : {Case{"speed", ">", "30", true}, Case{"speed", ">", "37", false}, Case{"speed", ">=", "37", true},
                       Case{"speed", "==", "drive", false}, Case{"mode", "==", "drive", true},
                       Case{"mode", "!=", "walk", true}, Case{"venueRoom.inside", "==", "true", true},
                       Case{"venueRoom.inside", "==", "false", false}, Case{"venueRoom.inside", ">", "true", false},
                       Case{"position.0", "<", "2", true}, Case{"position.3", "<", "2", false},
                       Case{"missing", "!=", "0", false}, Case{"name", "==", "7", false}}) {
    EXPECT_EQ(holds(r, Condition{c.path, c.op, c.value}), c.held) << c.path << c.op << c.value;
  }
}

// The code stays -1 when the command could not be started, so a check for 0 fails then as well.
struct HostRun {
  int code = -1;
  std::string log;
};

// Runs the host through the shell and blocks until it ends. The script travels in a file and may
// hold double quotes and &&, but fake_mode and shots sit inside single quotes and must contain
// none. The options are left unquoted so that the shell splits them into words.
HostRun run_host(const std::string& script, const std::string& fake_mode, const std::string& shots = "",
                 const std::string& options = "") {
  namespace fs = std::filesystem;
  // The process id keeps test processes running side by side apart; runs within one process
  // overwrite the same script in turn.
  const fs::path dir = fs::temp_directory_path() / ("hud_host_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "script.hud";
  // The temporary stream closes at the end of this statement, so the script is on disk before the
  // host starts.
  std::ofstream(file) << script;
  // With no shots directory the variable is removed, not just left alone, so a value from the
  // caller's environment cannot leak in. The two program macros must be string literals, as they
  // are joined to their neighbours. popen reads standard output only, hence the redirect of
  // standard error.
  const std::string cmd = "env " +
                          (shots.empty() ? std::string("-u KELVO_SCREENSHOT_DIR") : "KELVO_SCREENSHOT_DIR='" + shots + "'") +
                          " FAKE_GAME='" + fake_mode + "' '" HUD_HOST_PROGRAM "' --game '" FAKE_GAME_PROGRAM "' --script '" + file.string() +
                          "' --timeout 30 " + options + " 2>&1";
  HostRun out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  // Reads to end of file before pclose, so a long log cannot fill the pipe and stall the host.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.log.append(buf, n);
  const int status = pclose(p);
  out.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return out;
}

TEST(HudHostRun, passes_when_every_await_holds_and_the_game_exits_zero) {
  // Report N has speed N-1, and inside turns true from report 6, so both conditions first hold at
  // report 12 (speed 11), within the budget of 30 and before the game ends at 20.
  const HostRun r = run_host("[\"init\"]\nawait 30 speed > 10 && venueRoom.inside == true\n", "reports:20");
  EXPECT_EQ(r.code, 0) << r.log;
  EXPECT_NE(r.log.find("awaited await 30 speed > 10"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("state #12"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("fake game: connected"), std::string::npos) << "the game's output is relayed:\n" << r.log;
  EXPECT_NE(r.log.find("hud_host: run passed"), std::string::npos) << r.log;
}

TEST(HudHostRun, fails_naming_the_cause_for_each_way_the_game_or_the_script_goes_wrong) {
  struct Case {
    const char* what;
    const char* script;
    const char* mode;
    const char* named;
  };
  // The limits leave one possible cause each: five reports reach only speed 4, speed 1000 needs
  // over ten seconds of reports, and four reports end long before 20000 ms. The fatal case exits
  // with 0, so only its printed line can fail the run.
  for (const Case c : {
           Case{"an await that runs out stops a game that would run for ever", "await 5 speed > 100\n", "forever",
                "await 'await 5 speed > 100' (script line 1) timed out: 5 status reports without it"},
           Case{"a timed await-state runs out", "await-state 300 \"speed\":1000\n", "forever",
                "await 'await-state 300 \"speed\":1000' (script line 1) timed out after 300 ms"},
           Case{"too few reports before the game ends", "await-reports 50 20000\n", "reports:4",
                "the game closed the link during 'await-reports 50 20000'"},
           Case{"a fatal line with exit status 0", "[\"init\"]\n", "fatal", "the game printed 'fatal: stand-in stop'"},
           Case{"a failing exit status", "[\"init\"]\n", "status:3", "the game exited with status 3"},
       }) {
    const HostRun r = run_host(c.script, c.mode);
    EXPECT_NE(r.code, 0) << c.what << "\n" << r.log;
    EXPECT_NE(r.log.find(std::string("hud_host: run failed: ") + c.named), std::string::npos) << c.what << "\n" << r.log;
  }
}

TEST(HudHostRun, with_end_after_script_the_host_ends_the_game_once_the_script_played_out) {
  struct Case {
    const char* mode;
    bool passes;
    const char* says;
  };
  for (const Case c : {Case{"until-term", true, "fake game: ended at SIGTERM"},
                       // A game that does not end its run at SIGTERM dies of it: a failed run.
                       Case{"forever", false, "hud_host: run failed: the game exited with status 143"}}) {
    // The await holds at report 4 (speed 3). Neither mode ends by itself, so the run finishes only
    // through the host's signal; 143 is 128 plus SIGTERM's 15.
    const HostRun r = run_host("await 5 speed >= 3\n", c.mode, "", "--end-after-script");
    EXPECT_EQ(r.code == 0, c.passes) << c.mode << "\n" << r.log;
    EXPECT_NE(r.log.find("hud_host: ending the game"), std::string::npos) << c.mode << "\n" << r.log;
    EXPECT_NE(r.log.find(c.says), std::string::npos) << c.mode << "\n" << r.log;
  }
}

TEST(HudHostRun, a_capture_waits_for_the_named_picture_and_fails_when_none_comes) {
  namespace fs = std::filesystem;
  const fs::path shots = fs::temp_directory_path() / ("hud_host_shots_" + std::to_string(::getpid()));
  // A picture left from an earlier run would satisfy the existence check below.
  fs::remove_all(shots);
  const HostRun ok = run_host("await 5 speed >= 1\ncapture street 5\n", "reports:20", shots.string());
  EXPECT_EQ(ok.code, 0) << ok.log;
  EXPECT_TRUE(fs::exists(shots / "street.png"));
  EXPECT_FALSE(fs::exists(shots / "street.wanted"));
  // The first run's street.png is still there, so this also shows that an old picture does not
  // satisfy a new capture. Fifty reports outlast the budget of 5, which makes the cause a timeout
  // and not a closed link.
  const HostRun blind = run_host("capture street 5\n", "blind:50", shots.string());
  EXPECT_NE(blind.code, 0) << blind.log;
  EXPECT_NE(blind.log.find("capture 'capture street 5' (script line 1) timed out"), std::string::npos) << blind.log;
  const HostRun nowhere = run_host("capture street 5\n", "reports:20");
  EXPECT_NE(nowhere.log.find("needs KELVO_SCREENSHOT_DIR"), std::string::npos) << nowhere.log;
  fs::remove_all(shots);
}

}  // namespace
}  // namespace kelvo::tools::hud_host
