/*
 * Turns a QueryEntityError into one sentence per kind, with the ID text coming from the entity's
 * own to_string; a kind that no case handles yields an empty string.
 */
#include "fw/ecs/query_entity_error.hpp"

namespace fw {

std::string to_string(const QueryEntityError& e) {
  switch (e.kind) {
    case QueryEntityErrorKind::NoSuchEntity:
      return "The entity with ID " + to_string(e.entity) + " does not exist";
    case QueryEntityErrorKind::QueryDoesNotMatch:
      return "The query does not match entity " + to_string(e.entity);
    case QueryEntityErrorKind::AliasedMutability:
      return "The entity with ID " + to_string(e.entity) + " was requested mutably more than once";
  }
  return {};
}

}  // namespace fw
