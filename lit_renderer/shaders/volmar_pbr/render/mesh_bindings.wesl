// Bind group 2, bindings 0 and 9: the per-instance mesh records and the
// mesh metadata. Uniform form (PER_OBJECT_BUFFER_BATCH_SIZE set) binds one
// batch of records at a dynamic offset; storage form binds them all. The
// meshlet material pass reads neither.

import package::render::mesh_types::Mesh;
import volmar_render::mesh::metadata_types::MeshMetadata;

@if(!MESHLET_MESH_MATERIAL_PASS && PER_OBJECT_BUFFER_BATCH_SIZE) @group(2) @binding(0) var<uniform> mesh: array<Mesh, constants::PER_OBJECT_BUFFER_BATCH_SIZE>;
@elif(!MESHLET_MESH_MATERIAL_PASS) @group(2) @binding(0) var<storage> mesh: array<Mesh>;

@if(!MESHLET_MESH_MATERIAL_PASS && METADATA_USE_UNIFORM_BUFFERS) @group(2) @binding(9) var<uniform> metadata: MeshMetadata;
@elif(!MESHLET_MESH_MATERIAL_PASS) @group(2) @binding(9) var<storage> metadata: array<MeshMetadata>;
