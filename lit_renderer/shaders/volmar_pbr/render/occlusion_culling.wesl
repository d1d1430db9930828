// Occlusion tests against the depth pyramid: how large a box is on screen,
// and the farthest occluder depth under its top-left corner at the level
// where the box covers about one texel.

// `aabb` in normalised screen coordinates (min x, min y, max x, max y).
fn get_aabb_size_in_pixels(aabb: vec4<f32>, depth_pyramid: texture_2d<f32>) -> vec2<f32> {
    let depth_pyramid_size_mip_0 = vec2<f32>(textureDimensions(depth_pyramid, 0));
    let aabb_width_pixels = (aabb.z - aabb.x) * depth_pyramid_size_mip_0.x;
    let aabb_height_pixels = (aabb.w - aabb.y) * depth_pyramid_size_mip_0.y;
    return vec2<f32>(aabb_width_pixels, aabb_height_pixels);
}

// The level the box is tested at (x) and the top-left texel of its 2 x 2
// read there (y, z). A box wider than the pyramid is tested at its last
// level (the chain runs down to one texel, which covers any box), and the
// corner stays on the level: reads past a level's right or bottom edge are
// undefined without robust image access (other texels on some devices,
// zero on others).
fn get_occluder_texel(aabb: vec4<f32>, aabb_pixel_size: vec2<f32>, depth_pyramid: texture_2d<f32>) -> vec3<u32> {
    let wanted_level = max(0, i32(ceil(log2(max(aabb_pixel_size.x, aabb_pixel_size.y)))));
    let depth_level = min(u32(wanted_level), textureNumLevels(depth_pyramid) - 1u);
    // The level's size from level 0's, not from a size query at the level:
    // the level differs between invocations, and a device may answer a size
    // query with such a level for one invocation of the group only (the
    // software rasteriser does), which moves the other invocations' reads.
    let size_mip_0 = textureDimensions(depth_pyramid, 0);
    let level_size = max(size_mip_0 >> vec2<u32>(depth_level), vec2<u32>(1u));
    let top_left = min(vec2<u32>(aabb.xy * vec2<f32>(level_size)), level_size - 1u);
    return vec3<u32>(depth_level, top_left);
}

fn get_occluder_depth(aabb: vec4<f32>, aabb_pixel_size: vec2<f32>, depth_pyramid: texture_2d<f32>) -> f32 {
    let texel = get_occluder_texel(aabb, aabb_pixel_size, depth_pyramid);
    let depth_level = texel.x;
    let size_mip_0 = textureDimensions(depth_pyramid, 0);
    let last = max(size_mip_0 >> vec2<u32>(depth_level), vec2<u32>(1u)) - 1u;
    // The 2 x 2 read clamped to the level: at the right or bottom edge the
    // box's other column or row lies off the screen and is not tested.
    let top_left = texel.yz;
    let bottom_right = min(top_left + 1u, last);
    // One level per iteration: the invocations that read in an iteration all
    // read the same level. A device may fetch by one invocation's level for
    // the whole group when the level differs between them (the software
    // rasteriser takes row pitches and offsets of another invocation's level
    // then); the loop costs at most one iteration per level.
    var depth = 0.0;
    for (var level = 0u; level <= depth_level; level += 1u) {
        if (level == depth_level) {
            let depth_quad_a = textureLoad(depth_pyramid, top_left, level).x;
            let depth_quad_b = textureLoad(depth_pyramid, vec2<u32>(bottom_right.x, top_left.y), level).x;
            let depth_quad_c = textureLoad(depth_pyramid, vec2<u32>(top_left.x, bottom_right.y), level).x;
            let depth_quad_d = textureLoad(depth_pyramid, bottom_right, level).x;
            depth = min(min(depth_quad_a, depth_quad_b), min(depth_quad_c, depth_quad_d));
        }
    }
    return depth;
}
