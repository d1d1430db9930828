#include "fw/ecs/label.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace fw {
namespace detail {
namespace {

struct Interner {
  std::mutex mutex;
  // Keyed by (kind, value, name): dynamic labels share one kind and differ by
  // name; the data never moves, so the pointers stay valid for the process.
  std::map<std::tuple<std::size_t, std::uint64_t, std::string>, std::unique_ptr<LabelData>, std::less<>> map;
  std::uint64_t anonymous = 0;
};

Interner& interner() {
  static Interner* i = new Interner();  // never destroyed: labels outlive every world
  return *i;
}

constexpr std::size_t DYNAMIC_KIND = ~std::size_t{0};
constexpr std::size_t ANONYMOUS_KIND = ~std::size_t{0} - 1;

}  // namespace

const LabelData* intern_label(std::size_t kind, std::uint64_t value, std::string_view name) {
  auto& in = interner();
  std::lock_guard lock(in.mutex);
  auto key = std::make_tuple(kind, value, std::string(kind == DYNAMIC_KIND ? name : std::string_view{}));
  auto it = in.map.find(key);
  if (it != in.map.end()) return it->second.get();
  auto data = std::make_unique<LabelData>(LabelData{std::string(name)});
  const LabelData* p = data.get();
  in.map.emplace(std::move(key), std::move(data));
  return p;
}

}  // namespace detail

Label Label::intern(std::string_view name) {
  return from_data(detail::intern_label(detail::DYNAMIC_KIND, 0, name));
}

Label Label::anonymous() {
  auto& in = detail::interner();
  std::uint64_t n;
  {
    std::lock_guard lock(in.mutex);
    n = ++in.anonymous;
  }
  return from_data(detail::intern_label(detail::ANONYMOUS_KIND, n, "AnonymousSet" + std::to_string(n)));
}

}  // namespace fw
