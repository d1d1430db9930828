/*
 * Builds the errors that a failed apply reports and renders them in two forms, a readable sentence
 * and a structured debug dump. Both renderers test the alternatives of kind in turn and append to
 * the caller's string.
 */
#include "fw/reflect/reflect.hpp"

namespace fw {

namespace detail {
// Both parameters have the same type, so swapped arguments would compile and only show up as a
// reversed message.
ApplyError kind_mismatch(TypeKind expected, TypeKind received) {
  return ApplyError{ApplyError::KindMismatch{expected, received}};
}
ApplyError mismatched_types(std::string from, std::string to) {
  return ApplyError{ApplyError::MismatchedTypes{std::move(from), std::move(to)}};
}
}  // namespace detail

void fw_display(std::string& out, const ApplyError& e) {
  if (const auto* k = std::get_if<ApplyError::KindMismatch>(&e.kind)) {
    // The received kind is printed first, the reverse of the member order: expected Struct and
    // received List reads "attempted to apply `List` to `Struct`".
    out += fmt::format("attempted to apply `{}` to `{}`", enum_name(k->received), enum_name(k->expected));
  } else if (const auto* t = std::get_if<ApplyError::MismatchedTypes>(&e.kind)) {
    out += fmt::format("attempted to apply type `{}` to a type `{}`", t->from, t->to);
  } else if (const auto* v = std::get_if<ApplyError::UnknownVariant>(&e.kind)) {
    out += fmt::format("variant with name `{}` does not exist on enum `{}`", v->name, v->type_path);
  }
}

void fw_debug(std::string& out, const ApplyError& e) {
  if (const auto* k = std::get_if<ApplyError::KindMismatch>(&e.kind)) {
    DebugStruct(out, "KindMismatch").field("expected", k->expected).field("received", k->received).finish();
  } else if (const auto* t = std::get_if<ApplyError::MismatchedTypes>(&e.kind)) {
    DebugStruct(out, "MismatchedTypes").field("from", t->from).field("to", t->to).finish();
  } else if (const auto* v = std::get_if<ApplyError::UnknownVariant>(&e.kind)) {
    DebugStruct(out, "UnknownVariant").field("type_path", v->type_path).field("name", v->name).finish();
  }
}

}  // namespace fw
