/*
 * Demangles type names, shortens them for display and hands out process-wide type numbers.
 */
#include "fw/ecs/type_name.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace fw::detail {

std::string_view short_type_name(std::string_view q) {
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    const char c = q[i];
    if (c == '<') ++depth;
    if (c == '>') --depth;
    // Only a `::` outside angle brackets moves the start: `a::B<c::D>` gives `B<c::D>`.
    if (depth == 0 && c == ':' && i + 1 < q.size() && q[i + 1] == ':') {
      start = i + 2;
      ++i;
    }
  }
  return q.substr(start);
}

std::size_t next_type_index() noexcept {
  static std::atomic<std::size_t> counter{0};
  // Relaxed order suffices for distinct numbers, even across threads.
  return counter.fetch_add(1, std::memory_order_relaxed);
}

std::string demangle(const char* mangled) {
  int status = 0;
  // The demangler's buffer comes from malloc, hence free.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                             std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(mangled);
}

}  // namespace fw::detail
