// expect: error missing_features
// at: 6:36
// message: needs the device feature uniform_buffer_standard_layout
// Vulkan's extended uniform layout spaces matrix columns 16 bytes apart.
struct Transform { m: mat3x2f, offset: vec2f }
@group(0) @binding(0) var<uniform> transform: Transform;
