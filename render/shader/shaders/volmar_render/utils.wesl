// Compressed vertex attributes and octahedral unit vectors.

fn decompress_vertex_position(compressed_position: vec4<f32>, aabb_center: vec3<f32>, aabb_half_extents: vec3<f32>) -> vec3<f32> {
    return aabb_center + aabb_half_extents * compressed_position.xyz;
}

fn decompress_vertex_normal(compressed_normal: vec2<f32>) -> vec3<f32> {
    return octahedral_decode_signed(compressed_normal);
}

fn decompress_vertex_tangent(compressed_tangent: vec2<f32>) -> vec4<f32> {
    return octahedral_decode_tangent(compressed_tangent);
}

fn decompress_vertex_uv(compressed_uv: vec2<f32>, uv_min_and_extents: vec4<f32>) -> vec2<f32> {
    return uv_min_and_extents.xy + uv_min_and_extents.zw * compressed_uv;
}

// v in [-1, 1]^2 to a unit vector.
fn octahedral_decode_signed(v: vec2<f32>) -> vec3<f32> {
    var n = vec3<f32>(v.xy, 1.0 - abs(v.x) - abs(v.y));
    let t = clamp(-n.z, 0.0, 1.0);
    let w = select(vec2<f32>(t), vec2<f32>(-t), n.xy >= vec2<f32>(0.0));
    n = vec3<f32>(n.xy + w, n.z);
    return normalize(n);
}

// The tangent's handedness travels in the sign of the encoded y.
fn octahedral_decode_tangent(v: vec2<f32>) -> vec4<f32> {
    let sign = select(-1.0, 1.0, v.y >= 0.0);
    let y = abs(v.y) * 2.0 - 1.0;
    return vec4<f32>(octahedral_decode_signed(vec2<f32>(v.x, y)), sign);
}

// A unit vector to [0, 1]^2.
fn octahedral_encode(v: vec3<f32>) -> vec2<f32> {
    var n = v / (abs(v.x) + abs(v.y) + abs(v.z));
    var octahedral_wrap = (1.0 - abs(n.yx)) * select(vec2<f32>(-1.0), vec2<f32>(1.0), n.xy >= vec2<f32>(0.0));
    let n_xy = select(octahedral_wrap, n.xy, n.z >= 0.0);
    return n_xy * 0.5 + 0.5;
}

fn octahedral_decode(v: vec2<f32>) -> vec3<f32> {
    let f = v * 2.0 - 1.0;
    return octahedral_decode_signed(f);
}
