// Copies the source cube map's base level into the 16-bit float working
// cube map with alpha 1 (six layers; the dispatch's z is the face).

@group(0) @binding(0) var src_cubemap: texture_2d_array<f32>;
@group(0) @binding(1) var dst_cubemap: texture_storage_2d_array<rgba16float, write>;

@compute @workgroup_size(8, 8, 1)
fn copy(@builtin(global_invocation_id) gid: vec3<u32>) {
    let size = textureDimensions(src_cubemap).xy;
    if gid.x >= size.x || gid.y >= size.y {
        return;
    }
    let color = textureLoad(src_cubemap, vec2<u32>(gid.xy), gid.z, 0);
    textureStore(dst_cubemap, vec2<u32>(gid.xy), gid.z, vec4<f32>(color.rgb, 1.0));
}
