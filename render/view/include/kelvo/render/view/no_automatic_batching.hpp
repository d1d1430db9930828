#pragma once
// Marker: keep this mesh entity out of automatic batching (it draws on its
// own). Skinned and morphed meshes get it on devices that bind their joints
// and weights as uniform windows, one skin or morph per draw.

namespace kelvo::render {

struct NoAutomaticBatching {};

}  // namespace kelvo::render
