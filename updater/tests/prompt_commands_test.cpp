// The dialog and opener commands of every platform, checked as data, and the
// decision to open only after "Download".

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kelvo/updater/process_runner.hpp"
#include "kelvo/updater/prompt.hpp"
#include "kelvo/updater/settings.hpp"

namespace kelvo::updater {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The version "1.4.2" doubles as a marker: finding it in a dialog script would mean that release
// data got into the fixed text. The address is passed on unchecked by the prompt code, so its "x"
// folder does not matter here.
const Release RELEASE{.code = 300, .version = "1.4.2", .url = "https://dl.kelvo.test/kelvo-releases/x/1.4.2/K.exe"};

// The programs are expected as full paths below the given system folder, with the separator added
// because the folder comes without one.
TEST(PromptCommands, windows_starts_system_tools_and_passes_the_message_in_the_environment) {
  const auto commands = prompt_commands("windows", RELEASE, {.windows_system_dir = "C:\\Windows\\System32"});
  ASSERT_TRUE(commands);
  EXPECT_EQ(commands->dialog.program, "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  ASSERT_EQ(commands->dialog.args.size(), 5u);
  // The first four arguments are compared exactly. The fifth is the long script, which is searched
  // for its important parts instead, so other wording in it can change without breaking the test.
  EXPECT_THAT(std::vector(commands->dialog.args.begin(), commands->dialog.args.begin() + 4),
              ElementsAre("-NoProfile", "-NonInteractive", "-STA", "-Command"));
  const std::string& script = commands->dialog.args[4];
  for (const char* part : {"System.Windows.Forms", "'Kelvo update'", "380", "150", "TopMost = $true", "CenterScreen",
                           "$env:KELVO_UPDATE_LABEL", "'Download'", "'Later'", "DialogResult]::OK",
                           "DialogResult]::Cancel", "196", "278", "Top = 60", "exit 1"}) {
    EXPECT_THAT(script, HasSubstr(part));
  }
  // The command line carries the fixed script only.
  EXPECT_THAT(script, Not(HasSubstr("1.4.2")));
  // Windows passes arguments as one command line, where double quotes inside the script would need
  // escaping. The script therefore has to manage with single quotes.
  EXPECT_THAT(script, Not(HasSubstr("\"")));
  EXPECT_THAT(commands->dialog.added_env, ElementsAre("KELVO_UPDATE_LABEL=Kelvo 1.4.2 is available."));
  EXPECT_EQ(commands->opener,
            (Command{.program = "C:\\Windows\\System32\\rundll32.exe",
                     .args = {"url.dll,FileProtocolHandler", RELEASE.url},
                     .added_env = {}}));
}

TEST(PromptCommands, windows_without_its_system_folder_shows_nothing) {
  // Empty facts leave the system folder empty, and no commands are built at all, rather than
  // commands with bare program names.
  EXPECT_FALSE(prompt_commands("windows", RELEASE, {}));
}

// The message travels as a separate argument after the script, which reads it as item 1 of argv.
// Quotes or other special characters in it are thus never parsed as script.
TEST(PromptCommands, macos_passes_the_message_as_the_script_argument) {
  const auto commands = prompt_commands("macos", RELEASE, {});
  ASSERT_TRUE(commands);
  EXPECT_EQ(commands->dialog.program, "osascript");
  ASSERT_EQ(commands->dialog.args.size(), 3u);
  EXPECT_EQ(commands->dialog.args[0], "-e");
  EXPECT_EQ(commands->dialog.args[2], "Kelvo 1.4.2 is available.");
  const std::string& script = commands->dialog.args[1];
  EXPECT_THAT(script, HasSubstr("item 1 of argv"));
  EXPECT_THAT(script, HasSubstr("buttons {\"Later\", \"Download\"}"));
  EXPECT_THAT(script, HasSubstr("default button \"Download\""));
  EXPECT_THAT(script, HasSubstr("cancel button \"Later\""));
  EXPECT_THAT(script, HasSubstr("with title \"Kelvo update\""));
  EXPECT_THAT(script, Not(HasSubstr("1.4.2")));
  EXPECT_THAT(commands->dialog.added_env, IsEmpty());
  EXPECT_EQ(commands->opener, (Command{.program = "open", .args = {RELEASE.url}, .added_env = {}}));
}

// Both dialogs must say the same and offer the same two labels, though zenity takes "--name=value"
// and kdialog takes the label texts as arguments of their own. Whole commands are compared, so an
// extra argument or environment entry would fail as well.
TEST(PromptCommands, linux_prefers_zenity_and_falls_back_to_kdialog) {
  const auto zenity = prompt_commands("linux", RELEASE, {.zenity_on_search_path = true, .windows_system_dir = {}});
  ASSERT_TRUE(zenity);
  EXPECT_EQ(zenity->dialog, (Command{.program = "zenity",
                                     .args = {"--question", "--title=Kelvo", "--text=Kelvo 1.4.2 is available.",
                                              "--ok-label=Download", "--cancel-label=Later"},
                                     .added_env = {}}));
  const auto kdialog = prompt_commands("linux", RELEASE, {.zenity_on_search_path = false, .windows_system_dir = {}});
  ASSERT_TRUE(kdialog);
  EXPECT_EQ(kdialog->dialog,
            (Command{.program = "kdialog",
                     .args = {"--yes-label", "Download", "--no-label", "Later", "--yesno", "Kelvo 1.4.2 is available."},
                     .added_env = {}}));
  // The choice of dialog must not affect how the address is opened.
  for (const auto& commands : {*zenity, *kdialog}) {
    EXPECT_EQ(commands.opener, (Command{.program = "xdg-open", .args = {RELEASE.url}, .added_env = {}}));
  }
}

TEST(PromptCommands, unknown_key_shows_nothing) {
  // The facts are filled in, so only the unknown key can be the reason for the empty result.
  EXPECT_FALSE(prompt_commands("freebsd", RELEASE, {.zenity_on_search_path = true, .windows_system_dir = "C:"}));
}

// Starts no process. It keeps the commands it is given, in order, and answers from fields that a
// test sets beforehand, so prompt() can be followed from the lookup to the opener.
class RecordingRunner final : public ProcessRunner {
public:
  bool on_search_path(std::string_view name) override {
    // The name is recorded before the answer is formed, so a lookup shows up even when zenity is
    // reported as absent.
    looked_up.emplace_back(name);
    return zenity_present && name == "zenity";
  }
  std::string system_directory() override { return "C:\\Windows\\System32"; }
  std::optional<int> run_and_wait(const Command& command) override {
    waited.push_back(command);
    return dialog_status;
  }
  void start_detached(const Command& command) override { detached.push_back(command); }

  bool zenity_present = true;
  // The default 0 stands for a press of "Download"; an empty value stands for a dialog that gave
  // no exit status.
  std::optional<int> dialog_status = 0;
  std::vector<std::string> looked_up;
  std::vector<Command> waited;
  std::vector<Command> detached;
};

// Status 1 is what the Windows script exits with unless "Download" was pressed, and the empty case
// covers a dialog that could not start or was killed. An empty optional compares unequal to 0, so
// prompt() returns before the opener.
TEST(Prompt, opens_only_after_the_dialog_ends_with_status_0) {
  struct Case {
    std::optional<int> dialog_status;
    bool opened;
  };
  for (const Case& c : {Case{0, true}, Case{1, false}, Case{255, false}, Case{std::nullopt, false}}) {
    // The -1 is only a label for the empty case in failure output.
    SCOPED_TRACE(c.dialog_status.value_or(-1));
    for (const char* key : {"windows", "macos", "linux"}) {
      // A fresh runner for each key keeps the counts below from adding up across platforms.
      RecordingRunner runner;
      runner.dialog_status = c.dialog_status;
      prompt(key, RELEASE, runner);
      ASSERT_EQ(runner.waited.size(), 1u) << key;
      EXPECT_EQ(runner.detached.size(), c.opened ? 1u : 0u) << key;
    }
  }
}

// The platform test comes first in prompt(), and its && skips the lookup on other systems. For a
// key without commands, no dialog is run either.
TEST(Prompt, looks_for_zenity_only_on_linux) {
  RecordingRunner mac;
  prompt("macos", RELEASE, mac);
  EXPECT_THAT(mac.looked_up, IsEmpty());
  RecordingRunner linux_without_zenity;
  linux_without_zenity.zenity_present = false;
  prompt("linux", RELEASE, linux_without_zenity);
  EXPECT_THAT(linux_without_zenity.looked_up, ElementsAre("zenity"));
  ASSERT_EQ(linux_without_zenity.waited.size(), 1u);
  EXPECT_EQ(linux_without_zenity.waited[0].program, "kdialog");
  RecordingRunner other;
  prompt("beos", RELEASE, other);
  EXPECT_THAT(other.waited, IsEmpty());
}

TEST(ProcessRunner, added_environment_entries_replace_inherited_ones) {
  // "KELVO_UPDATE_LABELS" shares its beginning with the replaced name and must survive, which a
  // prefix comparison would get wrong. Kept entries hold their order and the added one goes last.
  EXPECT_THAT(merged_environment({"A=1", "KELVO_UPDATE_LABEL=old", "KELVO_UPDATE_LABELS=x", "B=2"},
                                 {"KELVO_UPDATE_LABEL=Kelvo 1.4.2 is available."}),
              ElementsAre("A=1", "KELVO_UPDATE_LABELS=x", "B=2", "KELVO_UPDATE_LABEL=Kelvo 1.4.2 is available."));
}

TEST(ProcessRunner, search_path_skips_relative_and_empty_entries) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test runs at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("kelvo-path-" + std::to_string(::getpid()));
  fs::create_directories(dir / "sub");
  for (const char* name : {"tool", "plain"}) std::ofstream(dir / name) << "#!/bin/sh\n";
  // Only the two "tool" files are made executable; "plain" keeps the default mode and serves as
  // the refused case.
  fs::permissions(dir / "tool", fs::perms::owner_all);
  std::ofstream(dir / "sub" / "tool") << "#!/bin/sh\n";
  fs::permissions(dir / "sub" / "tool", fs::perms::owner_all);

  // The missing folder and the empty entry are passed over without ending the search.
  EXPECT_EQ(find_on_search_path("tool", "/nonexistent::" + dir.string()), (dir / "tool").string());
  // With a match in both folders, the one listed first wins.
  EXPECT_EQ(find_on_search_path("tool", (dir / "sub").string() + ":" + dir.string()), (dir / "sub" / "tool").string());
  // Not executable, a directory, a name with a slash, a relative entry.
  EXPECT_FALSE(find_on_search_path("plain", dir.string()));
  // "sub" exists and can be entered, so it is the test for a regular file that refuses it.
  EXPECT_FALSE(find_on_search_path("sub", dir.string()));
  EXPECT_FALSE(find_on_search_path("sub/tool", dir.string()));
  const fs::path previous = fs::current_path();
  // From here both "." and "sub" lead to an executable "tool", so only the rule against relative
  // entries can make the search fail. The current folder belongs to the whole process and is put
  // back before the tree is removed.
  fs::current_path(dir);
  EXPECT_FALSE(find_on_search_path("tool", ":.:sub"));
  fs::current_path(previous);
  fs::remove_all(dir);
}

TEST(Settings, environment_replaces_the_built_in_hosts) {
  ::unsetenv("KELVO_UPDATER_API_HOST");
  ::setenv("KELVO_UPDATER_DOWNLOAD_HOST", "", 1);
  ::unsetenv("KELVO_UPDATER_EXTRA_CA");
  // The download host is set but empty, and must fall back to the built-in value just like the
  // variables that are not set.
  const Settings defaults = settings_from_environment();
  EXPECT_EQ(defaults.api_host, KELVO_UPDATER_DEFAULT_API_HOST);
  EXPECT_EQ(defaults.download_host, KELVO_UPDATER_DEFAULT_DOWNLOAD_HOST);
  EXPECT_EQ(defaults.extra_ca_file, "");
  ::setenv("KELVO_UPDATER_API_HOST", "127.0.0.1:8443", 1);
  ::setenv("KELVO_UPDATER_DOWNLOAD_HOST", "files.test", 1);
  ::setenv("KELVO_UPDATER_EXTRA_CA", "/tmp/ca.pem", 1);
  // The environment is read anew on each call, so the changed values show up without any reset.
  const Settings replaced = settings_from_environment();
  // The text is taken as it stands, so a host may carry a port.
  EXPECT_EQ(replaced.api_host, "127.0.0.1:8443");
  EXPECT_EQ(replaced.download_host, "files.test");
  EXPECT_EQ(replaced.extra_ca_file, "/tmp/ca.pem");
}

}  // namespace
}  // namespace kelvo::updater
