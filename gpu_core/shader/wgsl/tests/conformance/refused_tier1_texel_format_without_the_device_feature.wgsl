// expect: error missing_features
// at: 4:30
// message: storage texel format 'rg16uint' needs the device feature texture_formats_tier1
@group(0) @binding(0) var t: texture_storage_2d<rg16uint, write>;
