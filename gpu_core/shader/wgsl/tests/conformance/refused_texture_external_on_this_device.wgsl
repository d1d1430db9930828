// expect: error missing_features
// at: 6:34
// message: texture_external is not supported by this device
// The GPU API binds no external (video) textures, so the type is refused
// where it is named, not as a parse error.
@group(0) @binding(0) var video: texture_external;
