#pragma once
// The HUD host's script: one step a line, read once before the game
// starts, and the checks its awaits make on the game's status reports.
//
//   ["command", ...]            sent to the game as it stands ("@sign WxH"
//                               expanded, see expand_signs)
//   await N COND [&& COND]...   until a status report holds every COND, at
//                               most N reports (counted from the await)
//   await-state MS TEXT|TEXT    until a report holds one of the texts, at
//                               most MS milliseconds
//   await-reports N MS          until N more reports came, at most MS ms
//   capture NAME N              a screenshot named NAME through the game's
//                               screenshot folder, at most N reports
//
// COND is PATH OP VALUE: PATH a dotted key path into the report's object
// ("speed", "venueRoom.inside", "position.0"), OP one of == != < <= > >=,
// VALUE a number, true, false or a bare word compared as text. Every await
// that runs out is a failed run: the host names it, stops the game and
// exits non-zero. Nothing in a script waits for the wall clock, so it plays
// out the same at 4 frames a second and at 120.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvo::tools::hud_host {

struct Condition {
  std::string path;  // dotted
  std::string op;    // == != < <= > >=
  std::string value;
};

struct Step {
  enum class Kind { Send, Await, AwaitText, AwaitReports, Capture };
  Kind kind = Kind::Send;
  std::string text;       // the line as written (for messages)
  std::size_t line = 0;   // 1-based line in the script file
  std::string command;    // Send: the JSON line; Capture: the name
  std::vector<Condition> conditions;  // Await
  std::vector<std::string> texts;     // AwaitText
  std::uint64_t reports = 0;          // Await, AwaitReports, Capture: the report budget or count
  std::uint64_t milliseconds = 0;     // AwaitText, AwaitReports
};

struct Script {
  std::vector<Step> steps;
  std::string error;  // the first line that is no step, with its number; empty when it read
};

Script parse_script(const std::string& text);

// Whether the report object (the second element of ["state", {...}])
// holds the condition; a missing key holds nothing.
bool holds(const nlohmann::json& report, const Condition& c);
bool holds_all(const nlohmann::json& report, const std::vector<Condition>& conditions);

// One line for a status report: "state #N: phase ..., stage ...", ending
// with the key light, exposure, rain, render frame, mode, speed, position
// and the avatar's gait; empty when
// the line is no status report the digest can read.
std::string state_digest(const std::string& line, std::uint64_t number);

// A script's "@sign WxH" string stands for a generated sign picture: W x H
// RGBA pixels, rows in order, as a JSON list of byte values (a warm
// gradient inside a light two-pixel frame). Lines without it pass as they
// are.
std::string expand_signs(const std::string& command);

// A line the game printed that means the run failed whatever its exit
// status says: fw's fatal stop ("fatal: ...").
bool is_fatal_line(const std::string& line);

}  // namespace kelvo::tools::hud_host
