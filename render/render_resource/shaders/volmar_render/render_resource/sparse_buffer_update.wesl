// Scatters the staged words of changed elements into their places in a
// sparse buffer's GPU copy: one invocation per 32-bit word.

struct SparseBufferUpdateMetadata {
    // Words per element.
    element_size: u32,
    updated_element_count: u32,
}

@group(0) @binding(0) var<storage, read_write> dest_buffer: array<u32>;
@group(0) @binding(1) var<storage> src_buffer: array<u32>;
@group(0) @binding(2) var<storage> indices: array<u32>;
@group(0) @binding(3) var<uniform> metadata: SparseBufferUpdateMetadata;

@compute @workgroup_size(256, 1, 1)
fn main(@builtin(global_invocation_id) global_id: vec3<u32>) {
    let n = global_id.x;
    let total = metadata.updated_element_count * metadata.element_size;
    if (n >= total) {
        return;
    }
    let j = n / metadata.element_size;
    let k = n % metadata.element_size;
    let destination = indices[j] * metadata.element_size + k;
    // A stale index beyond a buffer that was not grown yet writes nothing.
    if (destination >= arrayLength(&dest_buffer)) {
        return;
    }
    dest_buffer[destination] = src_buffer[j * metadata.element_size + k];
}
