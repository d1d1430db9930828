#pragma once
// Bundles: a spawn or insert takes components and tuples of components,
// nested at will. These compile-time helpers flatten them into one list of
// leaves and refuse a list that names a type twice.

#include <tuple>
#include <type_traits>
#include <utility>

namespace fw::detail {

template <class T>
struct is_tuple : std::false_type {};
template <class... T>
struct is_tuple<std::tuple<T...>> : std::true_type {};

// Flattens nested tuples of components into a tuple of references.
template <class T>
auto flatten_refs(T& v) {
  if constexpr (is_tuple<T>::value) {
    return std::apply([](auto&... xs) { return std::tuple_cat(flatten_refs(xs)...); }, v);
  } else {
    return std::tuple<T&>(v);
  }
}

// The flattened leaves of a bundle type, as one std::tuple type.
template <class T>
struct flat_bundle {
  using type = std::tuple<T>;
};
template <class... T>
struct flat_bundle<std::tuple<T...>> {
  using type = decltype(std::tuple_cat(std::declval<typename flat_bundle<T>::type>()...));
};
template <class T>
using flat_bundle_t = typename flat_bundle<std::remove_cvref_t<T>>::type;

template <class... T>
constexpr bool all_unique() {
  if constexpr (sizeof...(T) <= 1) {
    return true;
  } else {
    return []<class H, class... R>(std::type_identity<H>, std::type_identity<R>...) {
      return (!std::is_same_v<H, R> && ...) && all_unique<R...>();
    }(std::type_identity<T>{}...);
  }
}

}  // namespace fw::detail
