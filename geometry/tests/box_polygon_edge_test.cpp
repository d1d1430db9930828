// The clipper names the edge between two consecutive points of the
// incident polygon from their ids alone. Against the rule written out
// (two corners: their edge; else the first id that is an edge), every
// pair of a box's vertex and edge ids must give the same id: corner to
// corner, corner to edge, edge to corner and edge to edge, in both orders.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../src/contact/convex_core.hpp"

namespace kelvo::geometry {
namespace {

std::uint32_t by_the_rule(std::uint32_t fp, std::uint32_t fq) {
  const FeatureId p = unpack_feature(fp), q = unpack_feature(fq);
  if (p.kind == FeatureKind::Vertex && q.kind == FeatureKind::Vertex)
    return detail::box_edge_id_of(static_cast<int>(p.index), static_cast<int>(q.index));
  return p.kind == FeatureKind::Edge ? fp : fq;
}

TEST(BoxPolygonEdge, every_pair_of_vertex_and_edge_ids_names_the_edge_of_the_rule) {
  std::vector<std::uint32_t> ids;
  for (int c = 0; c < 8; ++c) ids.push_back(detail::box_vertex_id(c));
  for (std::uint32_t e = 0; e < 12; ++e) ids.push_back(pack_feature(FeatureId::edge(e)));
  for (const std::uint32_t fp : ids)
    for (const std::uint32_t fq : ids) {
      // Two corners make an edge only when they differ in one bit.
      const FeatureId p = unpack_feature(fp), q = unpack_feature(fq);
      if (p.kind == FeatureKind::Vertex && q.kind == FeatureKind::Vertex && __builtin_popcount(p.index ^ q.index) != 1)
        continue;
      EXPECT_EQ(detail::box_polygon_edge_id(fp, fq), by_the_rule(fp, fq)) << std::hex << fp << " " << fq;
    }
}

}  // namespace
}  // namespace kelvo::geometry
