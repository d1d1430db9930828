#pragma once
// The one place garment construction writes log lines (target
// "kelvo::garments").

#include <string_view>

namespace kelvo::garments::detail {

// A warning, once per distinct key for the process (keys 0..15).
void log_warn_once(int key, std::string_view message);

}  // namespace kelvo::garments::detail
