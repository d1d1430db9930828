/*
 * Flattens a view's clusters into an element stream and packs that stream into the index list and
 * the per-cluster offsets and counts that shaders bind. extract_clusterable_objects writes one
 * header per cluster followed by its objects, and pack_cluster_bindings walks that stream through
 * a Packer that lives for one call. Storage mode appends whole 32-bit indices and copies the
 * header's counts; uniform mode packs four 8-bit indices to a word and writes a cluster's word
 * once its pushes are counted. The byte getters at the end read the pair of vectors that belongs
 * to the packed mode.
 */
#include "kelvo/lit_renderer/lights/cluster_bindings.hpp"

#include <cstring>

#include "fw/core/log.hpp"
#include "kelvo/lit_renderer/lights/light_limits.hpp"

namespace kelvo::lit_renderer {

namespace {

constexpr const char* LOG_TARGET = "volmar_pbr::cluster";
constexpr std::size_t POINT = 0, SPOT = 1;

// Walks one view's element list. Uniform mode writes a cluster's word when
// the cluster ends, with the point and spot counts that were pushed.
class Packer {
public:
  Packer(const std::unordered_map<fw::Entity, std::uint32_t>& entity_to_index, const ClusterProbeIndices& probes,
         ViewClusterBindings& out)
      : entity_to_index_(entity_to_index), probes_(probes), out_(out) {}

  void run(std::span<const ClusterableElement> elements) {
    for (const ClusterableElement& e : elements) {
      // A false step means the uniform index list is full. The cluster open at that moment is
      // still finished below, with the counts that fitted.
      if (!step(e)) break;
    }
    finish_uniform_cluster();
  }

private:
  bool uniform() const noexcept { return out_.mode == ClusterBufferMode::Uniform; }

  // False stops the walk.
  bool step(const ClusterableElement& e) {
    switch (e.kind) {
      case ClusterableElementKind::Header:
        header(e);
        return true;
      case ClusterableElementKind::Light:
      case ClusterableElementKind::Decal: {
        // The slot is taken before the lookup, because next_slot also advances the position in the
        // cluster and a missing entity must use up its place too.
        const std::size_t slot = next_slot();
        const auto it = entity_to_index_.find(e.entity);
        if (it == entity_to_index_.end()) {
          FW_ERROR(LOG_TARGET, "Clustered light or decal {} had no assigned index!", fw::to_string(e.entity));
          // Storage mode publishes the header's counts unchanged, so a missing index still needs
          // an entry; without it the later objects of the cluster would shift into the wrong
          // kind's range.
          return push(CLUSTER_INDEX_PLACEHOLDER, slot);
        }
        return push(it->second, slot);
      }
      case ClusterableElementKind::ReflectionProbe:
        return probe(e, probes_.reflection_probes, "Clustered reflection probe {} had no assigned index");
      case ClusterableElementKind::IrradianceVolume:
        return probe(e, probes_.irradiance_volumes, "Clustered irradiance volume {} had no assigned index");
    }
    return true;
  }

  bool probe(const ClusterableElement& e, const std::unordered_map<fw::Entity, std::uint32_t>* map,
             fmt::format_string<std::string> message) {
    const std::size_t slot = next_slot();
    // A null map is treated like a map without the entity: the placeholder is pushed and only a
    // trace message is logged.
    if (map != nullptr) {
      const auto it = map->find(e.entity);
      if (it != map->end()) return push(it->second, slot);
    }
    FW_TRACE(LOG_TARGET, message, fw::to_string(e.entity));
    return push(CLUSTER_INDEX_PLACEHOLDER, slot);
  }

  void header(const ClusterableElement& e) {
    // Closes the previous cluster first, since its word is built from pushed_ and open_offset_,
    // which are overwritten below.
    finish_uniform_cluster();
    counts_ = e.counts;
    consumed_ = 0;
    pushed_ = {};
    const auto offset = static_cast<std::uint32_t>(out_.n_indices);
    if (!uniform()) {
      out_.storage_offsets.push_back({.offset = offset, .counts = e.counts, .padding = 0});
      ++out_.n_offsets;
      return;
    }
    // The word array has MAX_UNIFORM_CLUSTERS entries. A header past the end opens no word, so
    // finish_uniform_cluster does not overwrite the last valid one.
    if (out_.n_offsets > MAX_UNIFORM_CLUSTERS - 1) {
      FW_WARN(LOG_TARGET, "cluster offset and count out of bounds!");
      open_word_ = false;
      return;
    }
    open_word_ = true;
    open_offset_ = offset;
    ++out_.n_offsets;
  }

  // Which kind the next element of the cluster is, by the header's counts.
  std::size_t next_slot() {
    // Finds the kind whose running total first exceeds the position. With counts 3, 2, 0, ...
    // positions 0 to 2 give slot 0 and positions 3 and 4 give slot 1. This relies on the objects
    // of a cluster being ordered by kind; a position past the total yields CLUSTERABLE_KIND_COUNT,
    // which is neither POINT nor SPOT.
    std::uint32_t end = 0;
    std::size_t slot = fw::CLUSTERABLE_KIND_COUNT;
    for (std::size_t k = 0; k < fw::CLUSTERABLE_KIND_COUNT; ++k) {
      end += counts_[k];
      if (consumed_ < end) {
        slot = k;
        break;
      }
    }
    ++consumed_;
    return slot;
  }

  bool push(std::uint32_t index, std::size_t slot) {
    if (!uniform()) {
      out_.storage_indices.push_back(index);
      ++out_.n_indices;
      return true;
    }
    // The shaders read only the point and spot ranges of a uniform cluster,
    // and an 8-bit slot cannot name a light outside the 204-record list.
    if (slot != POINT && slot != SPOT) return true;
    if (index >= MAX_UNIFORM_CLUSTERED_LIGHTS) return true;
    // Tested only after the filters above, so elements that take no room in the uniform list
    // cannot end the walk.
    if (out_.n_indices >= MAX_UNIFORM_CLUSTER_INDICES) {
      FW_WARN(LOG_TARGET,
              "Clusterable object index lists are full! The clusterable objects in the view are present in too many "
              "clusters.");
      return false;
    }
    const std::size_t i = out_.n_indices;
    // Byte i % 4 of word i / 4: entry 5 lands in word 1, shifted left by 8. The OR needs words
    // that start at zero.
    out_.uniform_index_words[i / 4] |= index << (8 * (i % 4));
    ++out_.n_indices;
    ++pushed_[slot];
    return true;
  }

  void finish_uniform_cluster() {
    if (!uniform() || !open_word_) return;
    // header has already counted this cluster, hence the - 1. The counts are those of the pushed
    // entries, which may be lower than the header's.
    out_.uniform_cluster_words[out_.n_offsets - 1] =
        pack_uniform_cluster_word(open_offset_, pushed_[POINT], pushed_[SPOT]);
    open_word_ = false;
  }

  const std::unordered_map<fw::Entity, std::uint32_t>& entity_to_index_;
  const ClusterProbeIndices& probes_;
  ViewClusterBindings& out_;
  std::array<std::uint32_t, fw::CLUSTERABLE_KIND_COUNT> counts_{};
  std::uint32_t consumed_ = 0;
  std::array<std::uint32_t, 2> pushed_{};
  bool open_word_ = false;
  std::uint32_t open_offset_ = 0;
};

// An empty vector becomes one zeroed T, so the result always has at least sizeof(T) bytes to bind.
template <class T>
std::vector<std::byte> as_bytes_at_least_one(const std::vector<T>& v) {
  std::vector<std::byte> bytes(std::max<std::size_t>(v.size(), 1) * sizeof(T));
  if (!v.empty()) std::memcpy(bytes.data(), v.data(), v.size() * sizeof(T));
  return bytes;
}

}  // namespace

void extract_clusterable_objects(const fw::Clusters& clusters, const ClusteredObjectLookup& lookup,
                                 ExtractedClusterableObjects& out) {
  out.clear();
  for (std::size_t c = 0; c < clusters.cluster_count(); ++c) {
    // Written for empty clusters as well, because the packed offsets are found by cluster
    // position.
    out.push_back(ClusterableElement::header(clusters.counts[c]));
    for (const fw::Entity entity : clusters.objects_of(c)) {
      const auto info = lookup(entity);
      if (!info || !(info->is_light || info->is_decal || info->is_reflection_probe || info->is_irradiance_volume)) {
        FW_ERROR(LOG_TARGET, "Couldn't find clustered object {} in the main world", fw::to_string(entity));
        continue;
      }
      if (info->render_entity) {
        // Lights and decals are named by their render entity, the probes below by their main-world
        // entity, so the index maps must use the matching keys. A decal takes precedence over a
        // light.
        if (info->is_decal) {
          out.push_back(ClusterableElement::of(ClusterableElementKind::Decal, *info->render_entity));
        } else if (info->is_light) {
          out.push_back(ClusterableElement::of(ClusterableElementKind::Light, *info->render_entity));
        }
      }
      if (info->is_reflection_probe) out.push_back(ClusterableElement::of(ClusterableElementKind::ReflectionProbe, entity));
      if (info->is_irradiance_volume) {
        out.push_back(ClusterableElement::of(ClusterableElementKind::IrradianceVolume, entity));
      }
    }
  }
}

void pack_cluster_bindings(std::span<const ClusterableElement> elements,
                           const std::unordered_map<fw::Entity, std::uint32_t>& entity_to_index,
                           const ClusterProbeIndices& probes, ClusterBufferMode mode, ViewClusterBindings& out) {
  out.mode = mode;
  out.n_indices = 0;
  out.n_offsets = 0;
  out.storage_indices.clear();
  out.storage_offsets.clear();
  if (mode == ClusterBufferMode::Uniform) {
    // Refilled with zeros on each call, since push only ORs bits in and reused words would keep
    // the previous indices.
    out.uniform_index_words.assign(MAX_UNIFORM_CLUSTER_INDICES / 4, 0u);
    out.uniform_cluster_words.assign(MAX_UNIFORM_CLUSTERS, 0u);
  } else {
    out.uniform_index_words.clear();
    out.uniform_cluster_words.clear();
  }
  Packer(entity_to_index, probes, out).run(elements);
}

std::vector<std::byte> ViewClusterBindings::index_list_bytes() const {
  return mode == ClusterBufferMode::Uniform ? as_bytes_at_least_one(uniform_index_words)
                                            : as_bytes_at_least_one(storage_indices);
}

std::vector<std::byte> ViewClusterBindings::offsets_and_counts_bytes() const {
  return mode == ClusterBufferMode::Uniform ? as_bytes_at_least_one(uniform_cluster_words)
                                            : as_bytes_at_least_one(storage_offsets);
}

}  // namespace kelvo::lit_renderer
