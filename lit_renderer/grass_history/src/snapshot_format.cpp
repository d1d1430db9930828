/*
 * Serialises the snapshot header and the config table into zero-filled byte vectors of fixed size,
 * writing each field through put() at a 32-bit word index.
 */
#include "kelvo/lit_renderer/grass_history/snapshot_format.hpp"

#include <cstring>

namespace kelvo::lit_renderer::grass_history {

namespace {

// put() does not grow out, which must already reach byte word * 4 + 3.
void put(std::vector<std::byte>& out, std::size_t word, std::uint32_t v) {
  // Little-endian whatever the host: the prepass reads words.
  for (int b = 0; b < 4; ++b) out[word * 4 + static_cast<std::size_t>(b)] = static_cast<std::byte>((v >> (8 * b)) & 0xFF);
}

}  // namespace

std::vector<std::byte> encode_header(const SnapshotHeader& h) {
  std::vector<std::byte> out(HEADER_BYTES, std::byte{0});
  put(out, 0, h.analytic ? ANALYTIC_MAGIC : LEGACY_MAGIC);
  put(out, 1, static_cast<std::uint32_t>(h.physical_frame));
  put(out, 2, h.extracted_frame);
  put(out, 3, static_cast<std::uint32_t>(h.generation));
  put(out, 4, static_cast<std::uint32_t>(h.generation >> 32));
  // The high half of physical_frame sits apart from its low half in word 1.
  put(out, 5, static_cast<std::uint32_t>(h.physical_frame >> 32));
  for (std::size_t s = 0; s < SLOTS; ++s) {
    const SlotDescriptor& d = h.slots[s];
    // Descriptors start at word 16 with 8 words each, so index 2 starts at word 32. Six are
    // written and the last two stay zero.
    const std::size_t w = 16 + 8 * s;
    put(out, w, d.valid);
    put(out, w + 1, d.vertices);
    put(out, w + 2, d.data_word);
    for (std::size_t p = 0; p < 3; ++p) put(out, w + 3 + p, d.params[p]);
  }
  return out;
}

std::vector<std::byte> encode_config_table(const ConfigTable& table) {
  std::vector<std::byte> out(CONFIG_TABLE_BYTES, std::byte{0});
  for (std::size_t s = 0; s < SLOTS; ++s) {
    put(out, 4 * s, table[s].vertices);
    put(out, 4 * s + 1, table[s].stride_words);
    put(out, 4 * s + 2, table[s].position_words);
    put(out, 4 * s + 3, table[s].base_word);
  }
  return out;
}

}  // namespace kelvo::lit_renderer::grass_history
