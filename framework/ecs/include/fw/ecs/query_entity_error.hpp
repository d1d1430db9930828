#pragma once
// Why a query could not hand out an entity's items (Query::get and friends).
// A plain value; to_string gives the text callers log or show.

#include <string>

#include "fw/ecs/entity.hpp"

namespace fw {

enum class QueryEntityErrorKind { NoSuchEntity, QueryDoesNotMatch, AliasedMutability };

struct QueryEntityError {
  QueryEntityErrorKind kind;
  Entity entity;
  friend bool operator==(const QueryEntityError&, const QueryEntityError&) = default;
};
std::string to_string(const QueryEntityError& e);

}  // namespace fw
