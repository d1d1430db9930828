#pragma once
// What a view's main pass holds of the digital humans, read from the render
// world's retained main phases (opaque, alpha mask, transmissive,
// transparent) rather than from what the camera sees: an entity counts when
// it is filed in one of them (an entity the phase knows without a bin, as a
// deferred one, does not), and a hair item's alpha to coverage is the
// descriptor of the pipeline its item was filed with.
//
// The render world runs on a thread of its own, so the count is made there
// each frame (after the meshes are queued) from the parts and the camera
// the main world last recorded, and read back through a record both worlds
// share (MainPassHumansRecord).
//
// Cost: one hash look-up per entity the view's phases know, a frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "fw/app/app.hpp"
#include "fw/app/sub_app.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/render/render_phase/render_bin.hpp"
#include "kelvo/render/render_resource/retained_view_entity.hpp"

namespace kelvo::game::main_pass_humans {

enum class HumanPart : std::uint8_t { Body, Eyes, Garment, Haircut, Scalp, Cards };
inline constexpr std::size_t HUMAN_PART_COUNT = 6;

// A main-world entity that is part of a digital human; cards carry their
// mesh level.
struct HumanPartOf {
  HumanPart part = HumanPart::Body;
  std::uint64_t card_level = 0;
};
using HumanParts = render::EntityHashMap<HumanPartOf>;

struct MainPassHumans {
  bool view_found = false;  // the render world has the view's main phases
  std::array<std::size_t, HUMAN_PART_COUNT> items{};
  std::set<std::uint64_t> card_levels;  // of the cards filed
  // Hair items (haircut, scalp, cards) by their pipeline's state; unknown:
  // an id the pipeline cache does not hold (or no cache).
  std::size_t hair_coverage_on = 0, hair_coverage_off = 0, hair_pipeline_unknown = 0;
  std::size_t count(HumanPart p) const { return items[static_cast<std::size_t>(p)]; }
};

MainPassHumans count_main_pass_humans(const fw::World& render, const render::RetainedViewEntity& view,
                                      const HumanParts& parts);

// The exit summary's words after "digital humans in the main pass: ".
std::string describe_main_pass_humans(const MainPassHumans& m);

// Resource of both worlds (one shared record): the main world's parts and
// camera, and the render world's last count for them.
struct MainPassHumansRecord {
  struct State {
    std::optional<fw::Entity> camera;
    HumanParts parts;
    std::optional<MainPassHumans> counted;  // none before the first count
  };
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<State> state = std::make_shared<State>();

  void record_parts(std::optional<fw::Entity> camera, HumanParts parts) const;
  // The last count; none before the render world has counted (or without
  // a camera recorded).
  std::optional<MainPassHumans> counted() const;
  // The render world's side: counts the recorded parts in the recorded
  // camera's view.
  void count(const fw::World& render) const;
};

// Inserts the record into both worlds and adds the render world's count
// after the main phases are queued and swept.
void add_main_pass_humans(fw::App& app, fw::SubApp& render_app);

}  // namespace kelvo::game::main_pass_humans
