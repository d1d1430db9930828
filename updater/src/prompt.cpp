#include "kelvo/updater/prompt.hpp"

namespace kelvo::updater {
namespace {

// The Windows dialog, one command text for PowerShell. The message is read
// from the environment so the command line carries this fixed text only and
// nothing the server sent.
constexpr std::string_view WINDOWS_DIALOG_SCRIPT =
    "Add-Type -AssemblyName System.Windows.Forms; "
    "$form = New-Object System.Windows.Forms.Form; "
    "$form.Text = 'Kelvo update'; "
    "$form.Width = 380; "
    "$form.Height = 150; "
    "$form.TopMost = $true; "
    "$form.StartPosition = [System.Windows.Forms.FormStartPosition]::CenterScreen; "
    "$label = New-Object System.Windows.Forms.Label; "
    "$label.AutoSize = $true; "
    "$label.Left = 16; "
    "$label.Top = 18; "
    "$label.Text = $env:KELVO_UPDATE_LABEL; "
    "$form.Controls.Add($label); "
    "$download = New-Object System.Windows.Forms.Button; "
    "$download.Text = 'Download'; "
    "$download.DialogResult = [System.Windows.Forms.DialogResult]::OK; "
    "$download.Left = 196; "
    "$download.Top = 60; "
    "$form.Controls.Add($download); "
    "$later = New-Object System.Windows.Forms.Button; "
    "$later.Text = 'Later'; "
    "$later.DialogResult = [System.Windows.Forms.DialogResult]::Cancel; "
    "$later.Left = 278; "
    "$later.Top = 60; "
    "$form.Controls.Add($later); "
    "if ($form.ShowDialog() -ne [System.Windows.Forms.DialogResult]::OK) { exit 1 }";

// The macOS dialog; the message arrives as the script's first argument.
// "Later" is the cancel button, which makes osascript end with a non-zero
// status.
constexpr std::string_view MAC_DIALOG_SCRIPT =
    "on run argv\n"
    "display dialog (item 1 of argv) buttons {\"Later\", \"Download\"} default button \"Download\" "
    "cancel button \"Later\" with title \"Kelvo update\"\n"
    "end run";

std::string windows_tool(const std::string& system_dir, std::string_view relative) {
  std::string path = system_dir;
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += relative;
  return path;
}

}  // namespace

std::string update_message(const Release& release) { return "Kelvo " + release.version + " is available."; }

std::optional<PromptCommands> prompt_commands(std::string_view platform_key, const Release& release,
                                              const DesktopFacts& facts) {
  const std::string message = update_message(release);
  if (platform_key == "windows") {
    // Without the system folder the tools would be looked up by name, where
    // a planted program could answer in their place.
    if (facts.windows_system_dir.empty()) return std::nullopt;
    return PromptCommands{
        .dialog = {.program = windows_tool(facts.windows_system_dir, "WindowsPowerShell\\v1.0\\powershell.exe"),
                   .args = {"-NoProfile", "-NonInteractive", "-STA", "-Command", std::string(WINDOWS_DIALOG_SCRIPT)},
                   .added_env = {"KELVO_UPDATE_LABEL=" + message}},
        .opener = {.program = windows_tool(facts.windows_system_dir, "rundll32.exe"),
                   .args = {"url.dll,FileProtocolHandler", release.url},
                   .added_env = {}},
    };
  }
  if (platform_key == "macos") {
    return PromptCommands{
        .dialog = {.program = "osascript", .args = {"-e", std::string(MAC_DIALOG_SCRIPT), message}, .added_env = {}},
        .opener = {.program = "open", .args = {release.url}, .added_env = {}},
    };
  }
  if (platform_key == "linux") {
    Command dialog = facts.zenity_on_search_path
                         ? Command{.program = "zenity",
                                   .args = {"--question", "--title=Kelvo", "--text=" + message,
                                            "--ok-label=Download", "--cancel-label=Later"},
                                   .added_env = {}}
                         : Command{.program = "kdialog",
                                   .args = {"--yes-label", "Download", "--no-label", "Later", "--yesno", message},
                                   .added_env = {}};
    return PromptCommands{
        .dialog = std::move(dialog),
        .opener = {.program = "xdg-open", .args = {release.url}, .added_env = {}},
    };
  }
  return std::nullopt;
}

void prompt(std::string_view platform_key, const Release& release, ProcessRunner& runner) {
  const DesktopFacts facts{
      .zenity_on_search_path = platform_key == "linux" && runner.on_search_path("zenity"),
      .windows_system_dir = platform_key == "windows" ? runner.system_directory() : std::string(),
  };
  const std::optional<PromptCommands> commands = prompt_commands(platform_key, release, facts);
  if (!commands) return;
  // Only an explicit "Download" opens anything; a dialog that could not be
  // started, was closed or was killed counts as "Later".
  if (runner.run_and_wait(commands->dialog) != 0) return;
  runner.start_detached(commands->opener);
}

}  // namespace kelvo::updater
