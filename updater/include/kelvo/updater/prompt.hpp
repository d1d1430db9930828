#pragma once
// Offering a found release: the desktop's own yes/no dialog, then the
// browser on "Download".

#include <optional>
#include <string>
#include <string_view>

#include "kelvo/updater/process_runner.hpp"
#include "kelvo/updater/release.hpp"

namespace kelvo::updater {

struct PromptCommands {
  Command dialog;  // ends with status 0 only when the user chose "Download"
  Command opener;  // opens the release's address in the user's browser
};

// What the dialog and the opener run on.
struct DesktopFacts {
  bool zenity_on_search_path = false;  // Linux: "zenity", else "kdialog"
  std::string windows_system_dir;      // Windows: tools are started by full path
};

// "Kelvo " + version + " is available."
std::string update_message(const Release& release);

// The commands for the platform key, or nothing for a key outside the three.
std::optional<PromptCommands> prompt_commands(std::string_view platform_key, const Release& release,
                                              const DesktopFacts& facts);

// Shows the dialog, waits for it, and starts the opener only when the dialog
// could be started and ended with status 0. Every failure is silent.
void prompt(std::string_view platform_key, const Release& release, ProcessRunner& runner);

}  // namespace kelvo::updater
