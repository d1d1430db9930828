/*
 * Inserts a gravity-free dynamic body that stands for one cluster of a soft body, and returns its
 * handle.
 */
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"

namespace kelvo::physics {

RigidBodyHandle RigidBodySet::insert_cluster_proxy(const ClusterProxyDescription& description, UserData user_data,
                                                   SoftBodyHandle soft_body, std::uint32_t cluster) {
  RigidBodyBuilder recipe = RigidBodyBuilder::dynamic();
  recipe.gravity_scale = 0.f;
  recipe.can_sleep = description.can_sleep;
  recipe.dominance_group = description.dominance_group;
  recipe.additional_solver_iterations = description.additional_solver_iterations;
  recipe.user_data = user_data;
  // The recipe holds only in-range constants.
  RigidBody body = recipe.build().value();
  body.additional_pgs_iterations = description.additional_pgs_iterations;
  const RigidBodyHandle h = insert(std::move(body));
  // The proxy kind and the soft body link are set on the stored body, after insert() has taken it
  // in as an ordinary dynamic one. Code that runs inside insert() therefore does not see them yet.
  RigidBody& inserted = bodies_.index_mut(h);
  inserted.kind = RigidBodyKind::ClusterProxy;
  inserted.soft_body = soft_body;
  inserted.cluster_index = cluster;
  inserted.gyroscopic_forces_enabled = false;
  return h;
}

}  // namespace kelvo::physics
