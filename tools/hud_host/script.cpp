/*
 * Turns script text into a list of steps and tests status reports against their conditions.
 * Parsing goes line by line and stops at the first line that is no step, leaving the reason in the
 * script's error. The operator is checked while parsing, so the checks on a report can rely on a
 * known one. The rest works on single lines: a digest of a report, the sign picture put into a
 * command, and the test for a fatal line.
 */
#include "script.hpp"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace kelvo::tools::hud_host {

namespace {

std::string trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  const std::size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// A whole decimal count, nothing else on the word.
bool read_count(const std::string& word, std::uint64_t& out) {
  // The digit check comes first because strtoull alone would take a sign, leading blanks or
  // trailing letters. A count too large for 64 bits becomes the largest value rather than failing.
  if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::strtoull(word.c_str(), nullptr, 10);
  return true;
}

bool is_op(const std::string& op) {
  return op == "==" || op == "!=" || op == "<" || op == "<=" || op == ">" || op == ">=";
}

// "a.b.0" into the report; null when a step is missing.
const nlohmann::json* find_path(const nlohmann::json& report, const std::string& path) {
  const nlohmann::json* at = &report;
  std::size_t from = 0;
  // The bound is <= so that the last key, which has no dot after it, is still looked up. For
  // "position.0" the keys are "position" (from 0, dot 8) and "0" (from 9, dot 10); from is then
  // 11, past the size of 10, and the loop ends.
  while (from <= path.size()) {
    const std::size_t dot = std::min(path.find('.', from), path.size());
    const std::string key = path.substr(from, dot - from);
    if (at->is_object()) {
      const auto it = at->find(key);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array()) {
      std::uint64_t index = 0;
      if (!read_count(key, index) || index >= at->size()) return nullptr;
      at = &(*at)[static_cast<std::size_t>(index)];
    } else {
      return nullptr;
    }
    from = dot + 1;
  }
  return at;
}

// Any operator not matched above the last line is taken as >=, so op must have passed is_op first,
// as parse_condition ensures.
template <class T>
bool compare(const T& a, const std::string& op, const T& b) {
  if (op == "==") return a == b;
  if (op == "!=") return a != b;
  if (op == "<") return a < b;
  if (op == "<=") return a <= b;
  if (op == ">") return a > b;
  return a >= b;
}

std::optional<Condition> parse_condition(const std::string& text) {
  std::istringstream in(text);
  Condition c;
  std::string rest;
  // Exactly three blank-separated words: "speed>30" is one word and is refused, and a value cannot
  // contain a blank.
  if (!(in >> c.path >> c.op >> c.value) || (in >> rest) || !is_op(c.op)) return std::nullopt;
  return c;
}

}  // namespace

Script parse_script(const std::string& text) {
  Script script;
  std::istringstream in(text);
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before blank and # lines are skipped, so the number matches the script file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    Step step;
    step.text = t;
    step.line = number;
    // Returns a copy of the script with the error set. The steps read before the bad line are
    // still in it, so a caller has to look at error before using steps.
    const auto fail = [&](const char* why) {
      script.error = "script line " + std::to_string(number) + " (" + t + "): " + why;
      return script;
    };
    std::istringstream words(t);
    std::string verb;
    words >> verb;
    if (t[0] == '[') {
      step.kind = Step::Kind::Send;
      // Only the opening bracket was looked at: broken JSON is not noticed here, and an "@sign"
      // string is still unexpanded.
      step.command = t;
    } else if (verb == "await") {
      std::string budget;
      words >> budget;
      if (!read_count(budget, step.reports) || step.reports == 0) return fail("no report count after await");
      std::string rest;
      std::getline(words, rest);
      // With <=, an await without conditions or with a trailing && still yields an empty piece,
      // which parse_condition refuses. For " a > 1 && b == 2" the pieces start at 0 and 9.
      for (std::size_t from = 0; from <= rest.size();) {
        const std::size_t amp = std::min(rest.find("&&", from), rest.size());
        const auto c = parse_condition(rest.substr(from, amp - from));
        if (!c) return fail("a condition is not PATH OP VALUE");
        step.conditions.push_back(*c);
        from = amp + 2;
      }
      step.kind = Step::Kind::Await;
    } else if (verb == "await-state") {
      std::string ms;
      words >> ms;
      if (!read_count(ms, step.milliseconds)) return fail("no time-out after await-state");
      std::string rest;
      std::getline(words, rest);
      rest = trim(rest);
      // The blanks around a bar stay part of the texts, so "a | b" gives "a " and " b". A bar at
      // the very end adds no empty text.
      for (std::size_t at = 0; at < rest.size();) {
        const std::size_t bar = std::min(rest.find('|', at), rest.size());
        step.texts.push_back(rest.substr(at, bar - at));
        at = bar + 1;
      }
      if (step.texts.empty()) return fail("no text after await-state");
      step.kind = Step::Kind::AwaitText;
    } else if (verb == "await-reports") {
      std::string n, ms, rest;
      words >> n >> ms;
      // Unlike await and capture, a count of 0 is accepted here.
      if (!read_count(n, step.reports) || !read_count(ms, step.milliseconds) || (words >> rest))
        return fail("await-reports takes a count and a time-out");
      step.kind = Step::Kind::AwaitReports;
    } else if (verb == "capture") {
      std::string n, rest;
      words >> step.command >> n;
      // Without slashes, backslashes or dots the name can hold neither a folder nor an extension.
      if (step.command.empty() || step.command.find_first_of("/\\.") != std::string::npos ||
          !read_count(n, step.reports) || step.reports == 0 || (words >> rest))
        return fail("capture takes a plain name and a report count");
      step.kind = Step::Kind::Capture;
    } else {
      return fail("not a JSON command nor a step");
    }
    script.steps.push_back(std::move(step));
  }
  return script;
}

// The script's value picks the type of the comparison, and a report value of another type fails
// the condition whatever the operator. Even "x != 5" is false when x is missing or a string.
bool holds(const nlohmann::json& report, const Condition& c) {
  const nlohmann::json* v = find_path(report, c.path);
  if (!v) return false;
  if (c.value == "true" || c.value == "false") {
    if (!v->is_boolean() || (c.op != "==" && c.op != "!=")) return false;
    return compare(v->get<bool>(), c.op, c.value == "true");
  }
  char* end = nullptr;
  const double number = std::strtod(c.value.c_str(), &end);
  // Only a word that strtod reads to its end is a number: "30" is, while "30km" falls through to
  // the text comparison.
  if (end != c.value.c_str() && *end == '\0') {
    if (!v->is_number()) return false;
    return compare(v->get<double>(), c.op, number);
  }
  if (!v->is_string()) return false;
  return compare(v->get<std::string>(), c.op, c.value);
}

// An empty list holds for any report.
bool holds_all(const nlohmann::json& report, const std::vector<Condition>& conditions) {
  for (const Condition& c : conditions)
    if (!holds(report, c)) return false;
  return true;
}

std::string state_digest(const std::string& line, std::uint64_t number) {
  // With exceptions off, a line that is not JSON gives a discarded value, which is no array and so
  // ends in the empty digest.
  const nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
  if (!message.is_array() || message.size() != 2 || message[0] != "state" || !message[1].is_object()) return {};
  const nlohmann::json& s = message[1];
  const auto text = [&](const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
  // The key is checked first because reading a missing key from a const JSON object is undefined.
  const auto field = [&](const char* key) { return s.contains(key) ? text(s[key]) : std::string("?"); };
  const auto member = [&](const char* object, const char* key) {
    return s.contains(object) && s[object].is_object() && s[object].contains(key) ? text(s[object][key])
                                                                                  : std::string("?");
  };
  std::string vehicle = "?";
  if (s.contains("vehicle") && s["vehicle"].is_object() && s["vehicle"].contains("id")) vehicle = text(s["vehicle"]["id"]);
  std::string at = "?";
  if (s.contains("position") && s["position"].is_array() && s["position"].size() == 3 && s["position"][0].is_number() &&
      s["position"][2].is_number()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "(%.1f, %.1f)", s["position"][0].get<double>(), s["position"][2].get<double>());
    at = buf;
  }
  // The demo session test searches the host's log for "speed N km/h", the wording used here, so a
  // change to it must be made in both places.
  return "state #" + std::to_string(number) + ": phase " + field("phase") + ", stage " + field("startupStage") +
         ", cells " + field("cells") + "/" + field("loading") + "/" + field("totalCells") + ", districts " +
         field("districts") + ", weather " + field("weather") + ", vehicle " + vehicle + ", frameMs " +
         field("frameMs") + ", map " + field("mapOverviewReady") + " " + field("mapOverview") + ", key light " +
         member("celestial", "keyLightLux") + " lux at EV " + member("celestial", "exposureEv") + ", rain " +
         member("rain", "strength") + ", render frame " + field("renderFrame") + ", mode " + field("mode") +
         ", speed " + field("speed") + " km/h at " + at + ", gait " + field("characterGait");
}

std::string expand_signs(const std::string& command) {
  const std::string tag = "\"@sign ";
  const auto at = command.find(tag);
  if (at == std::string::npos) return command;
  // Starts one past the opening quote, so that it finds the closing one. Only the first tag in a
  // command is expanded.
  const auto end = command.find('"', at + 1);
  unsigned w = 0, h = 0;
  if (end == std::string::npos || std::sscanf(command.c_str() + at + tag.size(), "%ux%u", &w, &h) != 2) return command;
  std::string bytes = "[";
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      // Written as x + 2 >= w because w - 2 would wrap round for a width below 2.
      const bool frame = x < 2 || y < 2 || x + 2 >= w || y + 2 >= h;
      // Multiplying before dividing keeps the integer ramp from collapsing to 0. In an 8x8 sign,
      // pixel (4, 4) gets 60 + 640 / 8 = 140 and 40 + 480 / 8 = 100, so 140,100,52,255.
      const unsigned r = frame ? 246 : 60 + 160 * x / w, g = frame ? 232 : 40 + 120 * y / h, b = frame ? 200 : 52;
      if (x || y) bytes += ',';
      bytes += std::to_string(r) + ',' + std::to_string(g) + ',' + std::to_string(b) + ",255";
    }
  bytes += "]";
  // Both quotes go with the tag, so the command gets a JSON list where the string stood.
  return command.substr(0, at) + bytes + command.substr(end + 1);
}

// Searching backwards from position 0 tests the start of the line only; "fatal: " further along
// does not count.
bool is_fatal_line(const std::string& line) { return line.rfind("fatal: ", 0) == 0; }

}  // namespace kelvo::tools::hud_host
