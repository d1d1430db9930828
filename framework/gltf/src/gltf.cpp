/*
 * Lists the nodes of one scene depth first, each parent before its children; the `seen` flags keep
 * every node to its first visit, and an out-of-range scene or node index adds nothing.
 */
#include "fw/gltf/gltf.hpp"

namespace fw {

namespace {
void walk(const Gltf& g, std::size_t n, std::vector<std::size_t>& out, std::vector<bool>& seen) {
  if (n >= g.nodes.size() || seen[n]) return;  // a malformed file may share or loop nodes
  seen[n] = true;
  out.push_back(n);
  for (std::size_t c : g.nodes[n].children) walk(g, c, out, seen);
}
}  // namespace

std::vector<std::size_t> Gltf::scene_walk(std::size_t s) const {
  std::vector<std::size_t> out;
  if (s >= scenes.size()) return out;
  std::vector<bool> seen(nodes.size(), false);
  for (std::size_t root : scenes[s].nodes) walk(*this, root, out, seen);
  return out;
}

}  // namespace fw
