/*
 * Keeps soft bodies by handle, together with a map from each attached-to body to the particle
 * attachments on it. Removing a body that has attachments just marks that map dirty;
 * rebuild_attachment_index fills it again from the stored bodies and clears the mark.
 */
#include "kelvo/physics/soft/soft_body_set.hpp"

namespace kelvo::physics {

SoftBodyHandle SoftBodySet::insert(SoftBody body) {
  const SoftBodyHandle h = bodies.insert(std::move(body));
  modified.push_back(h);
  return h;
}

std::optional<SoftBody> SoftBodySet::remove(SoftBodyHandle h) {
  std::optional<SoftBody> body = bodies.remove(h);
  if (body && !body->attachments.empty()) attachment_index_dirty = 1;
  return body;
}

void SoftBodySet::rebuild_attachment_index() {
  // Lists of bodies that keep attachments keep their storage.
  for (auto& [body, entries] : attachment_index) entries.clear();
  bodies.for_each([&](SoftBodyHandle h, const SoftBody& b) {
    for (std::uint32_t i = 0; i < b.attachments.size(); ++i)
      attachment_index[b.attachments[i].body].push_back({h.index, h.generation, i});
  });
  std::erase_if(attachment_index, [](const auto& kv) { return kv.second.empty(); });
  attachment_index_dirty = 0;
}

}  // namespace kelvo::physics
