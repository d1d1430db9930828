import package::mesh::vertex::Vertex;

@group(2) @binding(0) var<storage, read> joint_matrices: array<mat4x4f>;

fn skin_model(v: Vertex) -> mat4x4f {
  @if(SKINNED) {
    return v.joint_weights.x * joint_matrices[v.joint_indices.x]
         + v.joint_weights.y * joint_matrices[v.joint_indices.y]
         + v.joint_weights.z * joint_matrices[v.joint_indices.z]
         + v.joint_weights.w * joint_matrices[v.joint_indices.w];
  }
  @else {
    return mat4x4f(vec4f(1.0, 0.0, 0.0, 0.0), vec4f(0.0, 1.0, 0.0, 0.0), vec4f(0.0, 0.0, 1.0, 0.0), vec4f(0.0, 0.0, 0.0, 1.0));
  }
}
