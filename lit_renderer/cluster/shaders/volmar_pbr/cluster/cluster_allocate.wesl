// GPU clustering, passes 3 and 4: the per-cluster totals of the count pass
// become offsets into the packed index list, an exclusive prefix sum in
// cluster-index order. The local pass scans blocks of 256 clusters (one
// workgroup each) and clears the scratchpad the populate pass counts in;
// the global pass, a single workgroup, walks the blocks in order, adds each
// block's start, and records the index-list size the frame needs.
//
// Offsets and the size are exact even past the list's capacity: populate
// drops what does not fit and the read-back grows the list.

import package::cluster::ClusterMetadata;
import package::render::mesh_view_types::{ClusterOffsetsAndCounts, Lights};

@group(0) @binding(0) var<storage, read_write> offsets_and_counts: ClusterOffsetsAndCounts;
@group(0) @binding(1) var<uniform> lights: Lights;
@group(0) @binding(2) var<storage, read_write> clustering_metadata: ClusterMetadata;
@group(0) @binding(3) var<storage, read_write> scratchpad_offsets_and_counts: ClusterOffsetsAndCounts;

const BLOCK_SIZE: u32 = 256u;

var<workgroup> block_offsets: array<u32, 256>;

fn cluster_count() -> u32 {
    return lights.cluster_dimensions.x * lights.cluster_dimensions.y * lights.cluster_dimensions.z;
}

fn cluster_object_count(cluster_index: u32) -> u32 {
    let e = offsets_and_counts.data[cluster_index];
    return e[0].y + e[0].z + e[0].w + e[1].x + e[1].y + e[1].z;
}

@compute @workgroup_size(256, 1, 1)
fn allocate_local_main(@builtin(local_invocation_id) local_id: vec3<u32>,
                       @builtin(workgroup_id) workgroup_id: vec3<u32>,
                       @builtin(global_invocation_id) global_id: vec3<u32>) {
    let lane = local_id.x;
    let n = global_id.x;
    let block_start = workgroup_id.x * BLOCK_SIZE;
    let block_end = min(block_start + BLOCK_SIZE, cluster_count());

    block_offsets[lane] = 0u;
    workgroupBarrier();
    // Exclusive: element 0 stays 0, the block's last total is not stored.
    if n < block_end && lane < BLOCK_SIZE - 1u {
        block_offsets[lane + 1u] = cluster_object_count(n);
    }
    workgroupBarrier();
    for (var offset = 1u; offset < BLOCK_SIZE; offset = offset << 1u) {
        var term = 0u;
        if lane >= offset {
            term = block_offsets[lane - offset];
        }
        workgroupBarrier();
        block_offsets[lane] += term;
        workgroupBarrier();
    }
    if n < block_end {
        offsets_and_counts.data[n][0].x = block_offsets[lane];
        scratchpad_offsets_and_counts.data[n][0] = vec4<u32>(0u);
        scratchpad_offsets_and_counts.data[n][1] = vec4<u32>(0u);
    }
}

@compute @workgroup_size(256, 1, 1)
fn allocate_global_main(@builtin(local_invocation_id) local_id: vec3<u32>) {
    let lane = local_id.x;
    let clusters = cluster_count();
    var current = 0u;
    for (var i = 0u; i < clusters; i += BLOCK_SIZE) {
        if i + lane < clusters {
            offsets_and_counts.data[i + lane][0].x += current;
        }
        storageBarrier();
        if i + BLOCK_SIZE - 1u < clusters {
            let last = i + BLOCK_SIZE - 1u;
            current = offsets_and_counts.data[last][0].x + cluster_object_count(last);
        }
    }
    storageBarrier();
    if lane == 0u && clusters > 0u {
        clustering_metadata.index_list_size = offsets_and_counts.data[clusters - 1u][0].x +
                                              cluster_object_count(clusters - 1u);
    }
}
