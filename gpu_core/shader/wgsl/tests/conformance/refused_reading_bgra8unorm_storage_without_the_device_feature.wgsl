// expect: error missing_features
// at: 6:30
// message: storage_image_read_without_format
// SPIR-V names no bgra8 image format: a read needs a device that reads
// storage images without a format.
@group(0) @binding(0) var t: texture_storage_2d<bgra8unorm, read>;
