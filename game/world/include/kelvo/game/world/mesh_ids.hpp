#pragma once
// Gathering the mesh asset ids of the entities a caller's query yields
// (streamed roots and their parts), for the upload bookkeeping.

#include <set>

#include "fw/asset/asset_id.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/scene/mesh3d.hpp"

namespace kelvo::game::world {

// `items` yields Mesh3d references (a query's rows, a list); each handle's
// id joins `ids`.
template <class Range>
void collect_mesh_ids(Range&& items, std::set<fw::AssetId<fw::Mesh>>& ids) {
  for (const fw::Mesh3d& m : items) ids.insert(m.handle.id());
}

}  // namespace kelvo::game::world
