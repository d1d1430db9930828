// libFuzzer over what the HUD host sends: the input is a run of lines as the
// reader thread would frame them; each line goes through the JSON parser and
// every parsed message through the bridge's dispatch. A parsed value must
// survive its own compact rendering (parse, dump, parse gives the same value).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/game/hud/bridge.hpp"
#include "kelvo/game/hud/json_value.hpp"

namespace {

using namespace kelvo::game::hud;

struct Frame {
  BridgeWindow window;
  std::vector<BridgeWindow*> windows{&window};
  BridgeLoopSettings loop;
  std::vector<WindowResized> resized;
  BridgeFrame frame;

  Frame() {
    frame.primary_windows = windows;
    frame.loop = &loop;
    frame.resized = &resized;
    frame.wardrobe_text = [] { return std::string("[1,2,3,4,5,6]"); };
    frame.look_catalog_text = [] { return std::string(R"({"brows":[],"hair":[],"looks":[]})"); };
    frame.send = [](std::string_view, const JsonValue& payload) { (void)payload.dump(); };
  }
};

void run_line(std::string_view line, Frame& f) {
  std::optional<JsonValue> value = parse_json(line);
  if (!value) return;
  const std::string dumped = value->dump();
  std::optional<JsonValue> again = parse_json(dumped);
  // Non-finite reals render as null, so only the text must be stable.
  if (!again || again->dump() != dumped) {
    std::fprintf(stderr, "HUD value does not survive its rendering: %s\n", dumped.c_str());
    std::abort();
  }
  dispatch_hud_command(*value, f.frame);
  f.resized.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Frame* frame = new Frame();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    run_line(rest.substr(0, nl), *frame);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return 0;
}
