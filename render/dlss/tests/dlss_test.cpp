// The start-up plugin: it refuses to build without the project identifier,
// and without a runtime it leaves both support markers out.

#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"
#include "kelvo/render/dlss/dlss.hpp"

namespace kelvo::render::dlss {
namespace {

TEST(DlssInitPlugin, stops_with_its_message_when_the_project_id_is_missing) {
  fw::App app;
  EXPECT_FATAL(app.add_plugins(DlssInitPlugin{}), std::string(DLSS_PROJECT_ID_MISSING));
}

TEST(DlssInitPlugin, without_a_runtime_inserts_neither_support_marker) {
  fw::App app;
  app.insert_resource(DlssProjectId{fw::Uuid::from_u64_pair(1, 2)});
  app.add_plugins(DlssInitPlugin{});
  EXPECT_FALSE(dlss_runtime_available());
  EXPECT_FALSE(app.world().contains_resource<DlssSuperResolutionSupported>());
  EXPECT_FALSE(app.world().contains_resource<DlssRayReconstructionSupported>());
  EXPECT_EQ(app.world().resource<DlssProjectId>().id, fw::Uuid::from_u64_pair(1, 2));
}

}  // namespace
}  // namespace kelvo::render::dlss
