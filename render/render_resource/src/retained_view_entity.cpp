/*
 * Hashes a retained view by its main entity, optional auxiliary entity and subview index.
 */
#include "kelvo/render/render_resource/retained_view_entity.hpp"

#include <functional>

namespace kelvo::render {

std::size_t RetainedViewEntityHash::operator()(const RetainedViewEntity& v) const noexcept {
  std::size_t h = std::hash<fw::Entity>{}(v.main_entity);
  // Adding 1 keeps an auxiliary entity that hashes to 0 apart from none.
  h = h * 1000003u ^ (v.auxiliary_entity ? std::hash<fw::Entity>{}(*v.auxiliary_entity) + 1u : 0u);
  return h * 1000003u ^ v.subview_index;
}

}  // namespace kelvo::render
