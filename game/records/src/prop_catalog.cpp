#include "kelvo/game/records/prop_catalog.hpp"

#include "fw/core/fatal.hpp"
#include "kelvo/game/json/document.hpp"

namespace kelvo::game::network {

namespace {

// The array is 213 bytes; the text ends with a line feed like a stored
// file, 214 bytes in all.
constexpr std::string_view PROP_CATALOG_JSON =
    R"(["willow","mist","lantern","spark","reed","rain","gust","ripple","caspian","cedar","storm","north",)"
    R"("ember","cloud","thunder","ridge","heron","moon","echo","watchtower","blade","karambit","kukri",)"
    R"("machete","baton"])"
    "\n";

}  // namespace

std::string_view prop_catalog_text() { return PROP_CATALOG_JSON; }

std::vector<std::string> prop_catalog() {
  auto names = json::read_document<std::vector<std::string>>(PROP_CATALOG_JSON);
  if (!names.has_value()) fw::fatal_with_detail("Kelvo prop catalog", names.error().to_string());
  return std::move(names).value();
}

}  // namespace kelvo::game::network
