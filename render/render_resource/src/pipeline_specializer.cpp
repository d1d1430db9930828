/*
 * Formats the missing attribute error; without a pipeline type the text ends in "pipeline type:
 * None)", otherwise in the quoted name within Some("...").
 */
#include "kelvo/render/render_resource/pipeline_specializer.hpp"

namespace kelvo::render {

std::string MissingVertexAttributeError::display() const {
  return "Mesh is missing requested attribute: " + name + " (MeshVertexAttributeId(" + std::to_string(id.value) +
         "), pipeline type: " + (pipeline_type ? "Some(\"" + *pipeline_type + "\")" : std::string("None")) + ")";
}

}  // namespace kelvo::render
