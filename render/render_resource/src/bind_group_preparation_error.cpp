/*
 * Builds the text of a bind group preparation error and spells out texture sample types, with None
 * for an absent one.
 */
#include "kelvo/render/render_resource/bind_group_preparation_error.hpp"

namespace kelvo::render {

std::string BindGroupPreparationError::to_string() const {
  // A retry is reported without the binding number and the sample types.
  if (kind == Kind::RetryNextUpdate) return "Bind group preparation will retry on a later update";
  return "Binding " + std::to_string(binding) + " expects a texture sampled as " + expected +
         ", the texture is sampled as " + found;
}

std::string sample_type_name(std::optional<fw::TextureSampleType> type) {
  if (!type) return "None";
  switch (type->kind) {
    case fw::TextureSampleKind::Float:
      return type->filterable ? "Float { filterable: true }" : "Float { filterable: false }";
    case fw::TextureSampleKind::Depth: return "Depth";
    case fw::TextureSampleKind::Sint: return "Sint";
    case fw::TextureSampleKind::Uint: return "Uint";
  }
  // Reached when kind matches none of the cases.
  return "None";
}

}  // namespace kelvo::render
