// expect: error missing_features
// at: 7:36
// message: needs the device feature uniform_buffer_standard_layout
// Vulkan's extended uniform layout spaces matrix columns 16 bytes apart;
// the writer splits matCx2 members of structures, but not an array of
// them (nor a buffer that is one matrix).
@group(0) @binding(0) var<uniform> transforms: array<mat2x2f, 4>;
