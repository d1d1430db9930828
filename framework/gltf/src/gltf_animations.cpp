// Animations: one clip per glTF animation, its channels keyed by the
// target node's AnimationTargetId.

#include <cmath>

#include <fmt/format.h>

#include "accessors.hpp"
#include "gltf_parts.hpp"

namespace fw::gltf_detail {

namespace {

// An unnamed node gets a name from its index, so node 3 without a name becomes "Node3" and still
// adds a part to the path. `i` must be a valid node index; it is not checked here.
std::string node_name(const Gltf& g, std::size_t i) {
  return g.nodes[i].name.empty() ? fmt::format("Node{}", i) : g.nodes[i].name;
}

// An absent interpolation counts as linear, which is the glTF default; any other unknown text
// fails the load, with `what` naming the channel.
Expected<Interpolation, GltfError> interpolation_of(const std::string& text, std::string_view what) {
  if (text.empty() || text == "LINEAR") return Interpolation::Linear;
  if (text == "STEP") return Interpolation::Step;
  if (text == "CUBICSPLINE") return Interpolation::CubicSpline;
  return unexpected(err(fmt::format("{}: unknown interpolation '{}'", what, text)));
}

}  // namespace

// Gives one id per node, at the node's own index, made from the names on the path from its root.
// The parents must be filled in and checked for loops before this is called.
std::vector<AnimationTargetId> node_target_ids(const Gltf& g) {
  std::vector<AnimationTargetId> out(g.nodes.size());
  for (std::size_t i = 0; i < g.nodes.size(); ++i) {
    std::vector<std::string> path;
    // Parents were checked to form a forest, so this walk ends.
    for (std::optional<std::size_t> n = i; n; n = g.nodes[*n].parent) path.push_back(node_name(g, *n));
    // The walk collects names from the node upwards: a "hand" under an "arm" gives {hand, arm},
    // turned here into {arm, hand}.
    std::reverse(path.begin(), path.end());
    out[i] = AnimationTargetId::from_names(path);
  }
  return out;
}

// `targets` is indexed by node, as node_target_ids returns it. An error returns at once and can
// leave earlier clips in `out`, so the caller must drop `out` on failure.
Expected<void, GltfError> load_animations(const tinygltf::Model& m, const std::vector<AnimationTargetId>& targets,
                                          Gltf& out, LoadContext& ctx) {
  for (std::size_t a = 0; a < m.animations.size(); ++a) {
    const tinygltf::Animation& anim = m.animations[a];
    AnimationClip clip;
    clip.name = anim.name;
    for (std::size_t c = 0; c < anim.channels.size(); ++c) {
      const std::string what = fmt::format("Animation{} channel {}", a, c);
      const tinygltf::AnimationChannel& ch = anim.channels[c];
      // The sign is tested before the cast, since a negative index would turn into a huge unsigned
      // one.
      if (ch.target_node < 0 || static_cast<std::size_t>(ch.target_node) >= targets.size())
        return unexpected(err(fmt::format("{}: target node {} does not exist", what, ch.target_node)));
      if (ch.sampler < 0 || static_cast<std::size_t>(ch.sampler) >= anim.samplers.size())
        return unexpected(err(fmt::format("{}: sampler {} does not exist", what, ch.sampler)));
      const tinygltf::AnimationSampler& sm = anim.samplers[static_cast<std::size_t>(ch.sampler)];
      AnimationChannel out_ch;
      out_ch.target = targets[static_cast<std::size_t>(ch.target_node)];
      auto interp = interpolation_of(sm.interpolation, what);
      if (!interp) return unexpected(std::move(interp).error());
      out_ch.interpolation = *interp;
      auto times = read_scalars(m, sm.input, what + " times");
      if (!times) return unexpected(std::move(times).error());
      if (times->empty()) return unexpected(err(fmt::format("{}: no keys", what)));
      for (std::size_t k = 0; k < times->size(); ++k) {
        if (!std::isfinite((*times)[k]) || (k > 0 && (*times)[k] < (*times)[k - 1]))
          return unexpected(err(fmt::format("{}: key times must be finite and increasing", what)));
      }
      // A cubic spline key holds an in-tangent, a value and an out-tangent, so 4 keys need 12
      // values; the other modes need 4.
      const std::size_t per_key = out_ch.interpolation == Interpolation::CubicSpline ? 3 : 1;
      const std::size_t expected = times->size() * per_key;
      const std::string values_what = what + " values";
      if (ch.target_path == "translation" || ch.target_path == "scale") {
        out_ch.property = ch.target_path == "scale" ? AnimationChannel::Property::Scale
                                                    : AnimationChannel::Property::Translation;
        auto v = read_vec3(m, sm.output, values_what);
        if (!v) return unexpected(std::move(v).error());
        if (v->size() != expected) return unexpected(err(fmt::format("{}: {} values for {} keys", what, v->size(), times->size())));
        out_ch.values = std::move(*v);
      } else if (ch.target_path == "rotation") {
        out_ch.property = AnimationChannel::Property::Rotation;
        auto v = read_vec4(m, sm.output, values_what, false, 1.0f);
        if (!v) return unexpected(std::move(v).error());
        if (v->size() != expected) return unexpected(err(fmt::format("{}: {} values for {} keys", what, v->size(), times->size())));
        std::vector<Quat> q;
        q.reserve(v->size());
        // glTF stores a rotation as x, y, z, w, with the scalar part last.
        for (const Vec4& x : *v) q.push_back(Quat::from_xyzw(x.x, x.y, x.z, x.w));
        out_ch.values = std::move(q);
      } else if (ch.target_path == "weights") {
        out_ch.property = AnimationChannel::Property::MorphWeights;
        auto v = read_scalars(m, sm.output, values_what);
        if (!v) return unexpected(std::move(v).error());
        // Each key holds one weight per morph target, and the target count is not known here, so
        // only divisibility is tested: 2 linear keys with 6 weights mean 3 targets.
        if (v->empty() || v->size() % expected != 0)
          return unexpected(err(fmt::format("{}: {} weights do not divide into {} keys", what, v->size(), times->size())));
        out_ch.values = std::move(*v);
      } else {
        // The whole channel is left out and adds nothing to the clip's duration, but its target,
        // sampler and key times have already had to pass the checks above.
        continue;  // "pointer" and extension paths: not animated here
      }
      // The times are non-empty and in order, so the last one is the largest. It must be read
      // before the next line moves the vector away.
      clip.duration = std::max(clip.duration, times->back());
      out_ch.times = std::move(*times);
      clip.channels.push_back(std::move(out_ch));
    }
    if (!clip.name.empty()) out.named_animations.emplace(clip.name, a);
    // A clip is added even when all its channels were skipped, so the label and the index stored
    // under its name keep to the file's numbering. The name is used above, before the clip is
    // moved.
    out.animations.push_back(ctx.add_labeled_asset(fmt::format("Animation{}", a), std::move(clip)));
  }
  return {};
}

}  // namespace fw::gltf_detail
