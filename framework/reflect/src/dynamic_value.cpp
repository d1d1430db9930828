/*
 * Implements the operations that look inside a DynamicValue, and the string helpers that cut type
 * paths apart. Kind, path, equality and debug text each visit the stored variant through an
 * Overload of lambdas: containers, enums and opaque values have their own lambda, and the
 * remaining leaf types share a generic one. Debug output takes its struct names from
 * short_type_path, which, like module_type_path, relies on last_top_level_separator to find where
 * the module part ends.
 */
#include "fw/reflect/dynamic_value.hpp"

namespace fw {

const DynamicValue* DynamicStruct::field(std::string_view name) const {
  for (const auto& f : fields)
    if (f.name == name) return &f.value;
  return nullptr;
}

// An existing name is overwritten in place, so it keeps its position and no second entry appears.
// Inserting a, b, then a again leaves a first, with the newer value. Returning *this lets calls be
// chained.
DynamicStruct& DynamicStruct::insert(std::string name, DynamicValue value) {
  for (auto& f : fields)
    if (f.name == name) {
      f.value = std::move(value);
      return *this;
    }
  fields.push_back(DynamicField{std::move(name), std::move(value)});
  return *this;
}

namespace {
// Merges the call operators of several lambdas into one visitor. Overload resolution prefers a
// lambda naming the exact type over the const auto& one, so the generic lambda only catches what
// the others leave.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

// An alternative without its own lambda here is reported as Primitive, so a new container type
// needs a line of its own.
TypeKind DynamicValue::kind() const {
  return std::visit(Overload{[](const DynamicStruct&) { return TypeKind::Struct; },
                             [](const DynamicTupleStruct&) { return TypeKind::TupleStruct; },
                             [](const DynamicTuple&) { return TypeKind::Tuple; },
                             [](const DynamicList&) { return TypeKind::List; },
                             [](const DynamicMap&) { return TypeKind::Map; },
                             [](const DynamicEnum&) { return TypeKind::Enum; },
                             [](const DynamicOpaque&) { return TypeKind::Opaque; },
                             [](const auto&) { return TypeKind::Primitive; }},
                    v_);
}

// Tuples, lists and maps carry no path and give an empty string. std::visit needs one return type
// from all lambdas, hence std::string by value everywhere.
std::string DynamicValue::type_path() const {
  return std::visit(Overload{[](const DynamicStruct& s) { return s.type_path; },
                             [](const DynamicTupleStruct& s) { return s.type_path; },
                             [](const DynamicTuple&) { return std::string(); },
                             [](const DynamicList&) { return std::string(); },
                             [](const DynamicMap&) { return std::string(); },
                             [](const DynamicEnum& e) { return e.type_path; },
                             [](const DynamicOpaque& o) { return o.type_path; },
                             [](const auto& leaf) {
                               // Qualified with fw:: because the member function type_path hides
                               // the free template inside this class.
                               return std::string(fw::type_path<std::remove_cvref_t<decltype(leaf)>>());
                             }},
                    v_);
}

bool operator==(const DynamicValue& a, const DynamicValue& b) {
  // Must come first: the std::get calls below take from b the type held by a, and would throw if b
  // held another. It also makes leaves of different types unequal, whatever their numbers.
  if (a.v_.index() != b.v_.index()) return false;
  return std::visit(
      Overload{[&](const DynamicStruct& x) {
                 const auto& y = std::get<DynamicStruct>(b.v_);
                 return x.type_path == y.type_path && x.fields == y.fields;
               },
               [&](const DynamicTupleStruct& x) {
                 const auto& y = std::get<DynamicTupleStruct>(b.v_);
                 return x.type_path == y.type_path && x.fields == y.fields;
               },
               [&](const DynamicTuple& x) { return x.fields == std::get<DynamicTuple>(b.v_).fields; },
               [&](const DynamicList& x) { return x.items == std::get<DynamicList>(b.v_).items; },
               [&](const DynamicMap& x) { return x.entries == std::get<DynamicMap>(b.v_).entries; },
               [&](const DynamicEnum& x) {
                 const auto& y = std::get<DynamicEnum>(b.v_);
                 return x.type_path == y.type_path && x.variant == y.variant && x.fields == y.fields;
               },
               [&](const DynamicOpaque& x) {
                 const auto& y = std::get<DynamicOpaque>(b.v_);
                 if (x.type_id != y.type_id) return false;
                 // Covers a shared box and also two null ones. Distinct boxes need an equality
                 // function and two non-null pointers; without the function they count as
                 // different.
                 if (x.boxed == y.boxed) return true;
                 return x.equal != nullptr && x.boxed && y.boxed && x.equal(x.boxed.get(), y.boxed.get());
               },
               [&](const auto& leaf) { return leaf == std::get<std::remove_cvref_t<decltype(leaf)>>(b.v_); }},
      a.v_);
}

void fw_debug(std::string& out, const DynamicValue& v) {
  std::visit(Overload{[&](const DynamicStruct& s) {
                        DebugStruct d(out, short_type_path(s.type_path));
                        for (const auto& f : s.fields) d.field(f.name, f.value);
                        d.finish();
                      },
                      [&](const DynamicTupleStruct& s) {
                        DebugTuple d(out, short_type_path(s.type_path));
                        for (const auto& f : s.fields) d.field(f);
                        d.finish();
                      },
                      [&](const DynamicTuple& t) {
                        out += '(';
                        for (std::size_t i = 0; i < t.fields.size(); ++i) {
                          if (i) out += ", ";
                          fw_debug(out, t.fields[i]);
                        }
                        // A single element is written as (x,) to tell it from a parenthesised
                        // value.
                        if (t.fields.size() == 1) out += ',';
                        out += ')';
                      },
                      [&](const DynamicList& l) { write_debug(out, l.items); },
                      [&](const DynamicMap& m) {
                        out += '{';
                        for (std::size_t i = 0; i < m.entries.size(); ++i) {
                          if (i) out += ", ";
                          fw_debug(out, m.entries[i].key);
                          out += ": ";
                          fw_debug(out, m.entries[i].value);
                        }
                        out += '}';
                      },
                      [&](const DynamicEnum& e) {
                        // Uses the bare variant name, without the enum's path.
                        DebugTuple d(out, e.variant);
                        for (const auto& f : e.fields) d.field(f);
                        d.finish();
                      },
                      [&](const DynamicOpaque& o) { out += short_type_path(o.type_path) + "(..)"; },
                      [&](const auto& leaf) { write_debug(out, leaf); }},
             v.storage());
}

namespace {
// Position of the last top-level "::" (not inside <...>), or npos.
std::size_t last_top_level_separator(std::string_view path) {
  int depth = 0;
  std::size_t last = std::string_view::npos;
  // Writing the bound as i + 1 < size keeps path[i + 1] in range and avoids the unsigned wrap that
  // size() - 1 would give on an empty path.
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    char c = path[i];
    if (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (depth == 0 && c == ':' && path[i + 1] == ':') {
      last = i;
      ++i;
    }
  }
  return last;
}
}  // namespace

std::string short_type_path(std::string_view path) {
  // Shorten the outer name and every generic argument.
  std::string out;
  std::size_t start = 0;
  // Appends the part of the pending segment after its last separator. Segments are cut at every
  // bracket, so none contains a '<' and an empty one adds nothing.
  auto flush_segment = [&](std::size_t end) {
    std::string_view seg = path.substr(start, end - start);
    auto sep = last_top_level_separator(seg);
    out += sep == std::string_view::npos ? seg : seg.substr(sep + 2);
  };
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    // For a::B<c::D> the '<' flushes a::B as B, the '>' flushes c::D as D, and both brackets are
    // copied, giving B<D>.
    if (c == '<' || c == '>' || c == ',' || c == ' ' || c == '(' || c == ')' || c == '[' || c == ']' || c == ';' ||
        c == '&' || c == '*') {
      flush_segment(i);
      out += c;
      start = i + 1;
    }
  }
  flush_segment(path.size());
  return out;
}

// The result is a view into path, so it lives only as long as the caller's string.
std::string_view module_type_path(std::string_view path) {
  auto sep = last_top_level_separator(path);
  return sep == std::string_view::npos ? std::string_view{} : path.substr(0, sep);
}

std::string_view leading_type_segment(std::string_view path) {
  auto end = path.find("::");
  auto lt = path.find('<');
  // A '<' before the first separator means that separator belongs to a generic argument:
  // Option<a::B> gives Option. With neither present, lt is npos and the whole path is returned.
  if (end == std::string_view::npos || (lt != std::string_view::npos && lt < end)) return path.substr(0, lt);
  return path.substr(0, end);
}

}  // namespace fw
