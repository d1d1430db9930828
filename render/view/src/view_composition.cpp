/*
 * Decides for each camera in which space its pixels are blended. Cameras that share a main texture
 * are grouped, since pixels can only be blended correctly if they are encoded alike; each group is
 * then resolved as one stack or camera by camera. The outcome replaces the request in the camera's
 * ResolvedCompositingSpace, where no space means linear. Conflicts turn into collected warnings,
 * which the system at the end logs once per kind.
 */
#include "kelvo/render/view/view_composition.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <unordered_map>

#include <fmt/format.h>

#include "fw/core/log.hpp"
#include "fw/ecs/entity.hpp"
#include "kelvo/render/view/view_target.hpp"

namespace kelvo::render {

namespace {

constexpr const char* TARGET = "volmar_render::view::composition";

const char* space_name(fw::CompositingSpace s) {
  switch (s) {
    case fw::CompositingSpace::Srgb: return "Srgb";
    case fw::CompositingSpace::Linear: return "Linear";
    case fw::CompositingSpace::Oklab: return "Oklab";
  }
  return "Linear";
}

std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out + "]";
}

// Oklab's a and b channels can be negative, so an unsigned normalized format would clamp them.
bool is_signed_format(gpu_core::TextureFormat f) {
  using F = gpu_core::TextureFormat;
  return f == F::Rgba8Snorm || f == F::Rgba16Snorm || f == F::Rgba16Float || f == F::Rgba32Float;
}

// Names only the entries that are not Camera2d, though the whole stack falls back to linear.
void record_not_2d(const std::vector<StackEntry>& entries, std::vector<CompositingWarning>& warnings) {
  std::vector<std::string> ids;
  for (const StackEntry& e : entries)
    if (!e.camera2d) ids.push_back(fw::to_string(e.entity));
  warnings.push_back({CompositingWarning::Kind::NotCamera2d,
                      fmt::format("A CompositingSpace request resolves to linear because the views {} are not "
                                  "Camera2d views and their render paths do not encode into compositing spaces. "
                                  "Remove the CompositingSpace component or use a Camera2d.",
                                  list(ids))});
}

// The grouping key: MainTextureKey with an optional target.
struct GroupKey {
  // An empty target is a key value too, so cameras without one can share a group.
  std::optional<fw::NormalizedRenderTarget> target;
  gpu_core::TextureFormat format;
  std::uint32_t usages;
  std::uint8_t samples;
  friend bool operator==(const GroupKey&, const GroupKey&) = default;
};
struct GroupKeyHash {
  std::size_t operator()(const GroupKey& k) const noexcept {
    // Equal keys must hash alike, so an absent target gets a fixed seed.
    std::size_t h = k.target ? fw::NormalizedRenderTargetHash{}(*k.target) : 0x9e37u;
    h = h * 1000003u ^ static_cast<std::size_t>(k.format);
    // Shifting the usages by 8 keeps them clear of the 8-bit sample count.
    return h * 1000003u ^ ((std::size_t(k.usages) << 8) | k.samples);
  }
};

}  // namespace

// Gives every entry the same result. Srgb needs all entries to be Camera2d and none to ask for
// Oklab; Oklab needs Camera2d throughout and a signed format. An entry without a request does not
// block the others: Srgb plus none yields Srgb for both. A Linear request is not counted here, as
// the caller has already turned it into none.
void resolve_stack(const std::vector<StackEntry>& entries,
                   std::vector<std::pair<fw::Entity, std::optional<fw::CompositingSpace>>>& results,
                   std::vector<CompositingWarning>& warnings) {
  bool any_srgb = false, any_oklab = false, any_not_2d = false;
  for (const StackEntry& e : entries) {
    any_srgb |= e.request == fw::CompositingSpace::Srgb;
    any_oklab |= e.request == fw::CompositingSpace::Oklab;
    any_not_2d |= !e.camera2d;
  }
  std::optional<fw::CompositingSpace> result;
  if (any_srgb) {
    result = fw::CompositingSpace::Srgb;
    if (any_oklab) {
      std::vector<std::string> pairs;
      for (const StackEntry& e : entries)
        if (e.request) pairs.push_back(fmt::format("({}, {})", fw::to_string(e.entity), space_name(*e.request)));
      warnings.push_back({CompositingWarning::Kind::ConflictingStack,
                          fmt::format("Cameras stacked on one shared main texture request conflicting compositing "
                                      "spaces: {}. The stack composites in linear instead. Give every camera in the "
                                      "stack the same CompositingSpace.",
                                      list(pairs))});
      // The Camera2d check below still runs, so one stack can produce two warnings.
      result.reset();
    }
    if (any_not_2d) {
      record_not_2d(entries, warnings);
      result.reset();
    }
  } else if (any_oklab) {
    if (any_not_2d) {
      record_not_2d(entries, warnings);
    } else if (entries.front().signed_format) {
      // The first entry's format speaks for all, because the format is part of the grouping key.
      result = fw::CompositingSpace::Oklab;
    } else {
      std::vector<std::string> ids;
      for (const StackEntry& e : entries) ids.push_back(fw::to_string(e.entity));
      warnings.push_back({CompositingWarning::Kind::OklabFormat,
                          fmt::format("CompositingSpace::Oklab on views {} resolves to linear because the main "
                                      "texture format cannot store the signed Oklab channels. Add the Hdr component "
                                      "to the camera to get a main texture format that can.",
                                      list(ids))});
    }
  }
  for (const StackEntry& e : entries) {
    // An entity already in the results is overwritten, not listed twice.
    auto it = std::find_if(results.begin(), results.end(), [&](const auto& r) { return r.first == e.entity; });
    if (it != results.end()) {
      it->second = result;
    } else {
      results.emplace_back(e.entity, result);
    }
  }
}

std::vector<CompositingWarning> resolve_compositing_spaces_of(
    fw::Query<std::tuple<fw::Entity, const ExtractedCamera&, const ExtractedView&,
                         fw::Option<const fw::CameraMainTextureUsages&>, fw::Option<const Msaa&>,
                         fw::Has<fw::Camera2d>, fw::Mut<ResolvedCompositingSpace>>>& views) {
  std::vector<CompositingWarning> warnings;
  bool any_request = false;
  for (auto [entity, camera, view, usages, msaa, is_2d, space] : views) {
    (void)entity, (void)camera, (void)view, (void)usages, (void)msaa, (void)is_2d;
    const auto s = space->space();
    any_request |= s == fw::CompositingSpace::Srgb || s == fw::CompositingSpace::Oklab;
  }
  // With no Srgb or Oklab request there is nothing to group, so every view gets the value that
  // of() returns for no space.
  if (!any_request) {
    for (auto [entity, camera, view, usages, msaa, is_2d, space] : views) {
      (void)entity, (void)camera, (void)view, (void)usages, (void)msaa, (void)is_2d;
      space.write() = ResolvedCompositingSpace{};
    }
    return warnings;
  }
  std::unordered_map<GroupKey, std::vector<StackEntry>, GroupKeyHash> groups;
  std::vector<GroupKey> order;  // first-seen order, so the warnings come in a stable order
  for (auto [entity, camera, view, usages, msaa, is_2d, space] : views) {
    GroupKey key{camera.target, view.main_texture_format,
                 (usages ? *usages : fw::CameraMainTextureUsages{}).usages.bits,
                 static_cast<std::uint8_t>(samples(msaa ? *msaa : Msaa::Off))};
    StackEntry e;
    e.index_on_target = static_cast<std::int64_t>(camera.index_on_target);
    e.entity = entity;
    e.request = space->space();
    // Linear and no request mean the same, so a Linear camera beside one without a request raises
    // no mixed-target warning.
    if (e.request == fw::CompositingSpace::Linear) e.request.reset();
    // A stacked camera covers the whole target and does not clear, so it blends over what came
    // before it.
    e.stacked = camera.clear_color.kind == fw::ClearColorConfig::Kind::None && !camera.viewport;
    e.camera2d = is_2d;
    e.signed_format = is_signed_format(view.main_texture_format);
    auto [it, fresh] = groups.try_emplace(key);
    if (fresh) order.push_back(key);
    it->second.push_back(e);
  }
  std::vector<std::pair<fw::Entity, std::optional<fw::CompositingSpace>>> results;
  for (const GroupKey& key : order) {
    std::vector<StackEntry>& list_of = groups[key];
    // Ascending index puts the base camera first; the stable sort keeps query order for equal
    // indices.
    if (list_of.size() >= 2)
      std::stable_sort(list_of.begin(), list_of.end(),
                       [](const StackEntry& a, const StackEntry& b) { return a.index_on_target < b.index_on_target; });
    if (list_of.size() == 1) {
      resolve_stack(list_of, results, warnings);
      continue;
    }
    // The first camera is exempt, because the base of a stack may clear. With clear modes Default,
    // None, None and no viewports the three form one stack; a viewport on the last breaks it.
    const bool one_stack = std::all_of(list_of.begin() + 1, list_of.end(), [](const StackEntry& e) { return e.stacked; });
    if (one_stack) {
      resolve_stack(list_of, results, warnings);
      continue;
    }
    const bool some_request = std::any_of(list_of.begin(), list_of.end(), [](const StackEntry& e) { return e.request.has_value(); });
    const bool all_equal = std::all_of(list_of.begin(), list_of.end(),
                                       [&](const StackEntry& e) { return e.request == list_of.front().request; });
    // Requests of Srgb, Srgb, none are unequal and warn; the cameras are then still resolved one
    // by one, each keeping its own space if its checks pass.
    if (some_request && !all_equal) {
      std::vector<std::string> items;
      for (const StackEntry& e : list_of)
        items.push_back(fmt::format("({}, {})", fw::to_string(e.entity),
                                    e.request ? fmt::format("Some({})", space_name(*e.request)) : std::string("None")));
      warnings.push_back({CompositingWarning::Kind::MixedTarget,
                          fmt::format("Cameras sharing a render target request different compositing spaces: {}. "
                                      "Blending between their pixels will be wrong where their regions meet. Use one "
                                      "CompositingSpace for every camera on a shared target.",
                                      list(items))});
    }
    for (const StackEntry& e : list_of) resolve_stack({e}, results, warnings);
  }
  // Written only now, since the component held the request that the loops above read.
  for (auto [entity, camera, view, usages, msaa, is_2d, space] : views) {
    (void)camera, (void)view, (void)usages, (void)msaa, (void)is_2d;
    auto it = std::find_if(results.begin(), results.end(), [&](const auto& r) { return r.first == entity; });
    space.write() = ResolvedCompositingSpace::of(it != results.end() ? it->second : std::nullopt);
  }
  return warnings;
}

void resolve_compositing_spaces(
    fw::Query<std::tuple<fw::Entity, const ExtractedCamera&, const ExtractedView&,
                         fw::Option<const fw::CameraMainTextureUsages&>, fw::Option<const Msaa&>,
                         fw::Has<fw::Camera2d>, fw::Mut<ResolvedCompositingSpace>>>
        views) {
  // One flag per warning kind, indexed by its value, so a new kind needs a larger array. The flags
  // are static and shared by all calls in the process.
  static std::array<std::atomic<bool>, 4> unused{true, true, true, true};
  for (const CompositingWarning& w : resolve_compositing_spaces_of(views)) {
    // exchange returns the old flag: true the first time, which logs, and false from then on.
    if (!unused[static_cast<std::size_t>(w.kind)].exchange(false)) continue;
    FW_WARN(TARGET, "{}", w.message);
  }
}

}  // namespace kelvo::render
