#pragma once
// The one place garment construction writes log lines. It writes to stderr
// until the framework's logging lands; swapping the body of this function is
// the whole migration.

#include <string_view>

namespace kelvo::garments::detail {

// "garments: {message}" on stderr, once per distinct key for the process.
void log_warn_once(int key, std::string_view message);

}  // namespace kelvo::garments::detail
