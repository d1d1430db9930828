#pragma once
// The two built-in documents, compiled in from the build-time generator's
// output. Both end in a carriage return and a line feed.

#include <string_view>

namespace kelvo::digitaltwin::hair::builtin {

std::string_view scalp_chart_text() noexcept;
std::string_view hair_package_text() noexcept;

}  // namespace kelvo::digitaltwin::hair::builtin
