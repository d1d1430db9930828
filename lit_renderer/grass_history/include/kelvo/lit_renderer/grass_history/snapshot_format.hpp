#pragma once
// The grass history's fixed sizes and the layout shared by a frame's own
// copy ("grass actual GPU current position snapshot") and the prior-frame
// binding ("grass exact prior-frame binding") that the prepass reads.
//
// Little-endian 32-bit words:
//   0        magic: 0x47524831 legacy positions, 0x47524832 analytic blades
//   1        physical frame, low half         5     physical frame, high half
//   2        extraction frame                 3-4   snapshot generation (u64)
//   6-15     zero
//   16+8s    slot s+1: validity, vertex count, data word offset, three
//            analytic parameter words, two zero words (s = 0..63)
//   528 on   data: legacy, slot s at word 528 + 40960 s, one (x, y, z, 1.0)
//            entry per vertex; analytic, each occupied slot's 16-word blade
//            records packed in source order from word 528.
// The source configuration table ("grass gather actual layouts") holds, per
// slot, vertex count, stride in words, position offset in words and the
// slot's base word in the interleaved input buffer.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kelvo::lit_renderer::grass_history {

inline constexpr std::uint32_t SLOTS = 64;
inline constexpr std::uint32_t LEGACY_VERTICES_PER_SLOT = 10240;
inline constexpr std::uint32_t ANALYTIC_VERTICES_PER_SLOT = 40960;
inline constexpr std::uint32_t VERTICES_PER_BLADE = 10;
inline constexpr std::uint32_t INDICES_PER_BLADE = 24;
inline constexpr std::uint64_t MAX_VERTEX_STRIDE = 48;
inline constexpr std::uint64_t INPUT_BYTES_PER_SLOT = 491520;  // 10240 vertices of 48 bytes
inline constexpr std::uint64_t INPUT_BUFFER_BYTES = 31457280;  // 64 slots
inline constexpr std::uint32_t INPUT_WORDS_PER_SLOT = 122880;
inline constexpr std::uint64_t HEADER_BYTES = 2112;
inline constexpr std::uint32_t HEADER_WORDS = 528;
inline constexpr std::uint32_t LEGACY_WORDS_PER_SLOT = 40960;  // 10240 four-word entries
inline constexpr std::uint64_t LEGACY_SNAPSHOT_BYTES = 10487872;
inline constexpr std::uint64_t CONFIG_TABLE_BYTES = 1024;
inline constexpr std::uint64_t LEGACY_FRAME_CHARGE = 52434048;  // two snapshots, the input buffer, the table
inline constexpr std::uint64_t RESERVE_FACTOR = 3;
inline constexpr std::uint64_t HISTORY_ALLOCATION_CAP = 134217728;
inline constexpr std::uint64_t SOURCE_BYTE_CAP = 536870912;
inline constexpr std::uint64_t SOURCE_DISTINCT_CAP = 128;
inline constexpr std::size_t RECEIPT_TRIM_AT = 256;
inline constexpr std::size_t RECEIPT_KEEP_NEWEST = 128;
inline constexpr std::size_t RECEIPT_CAP = 8192;
inline constexpr std::uint64_t ANALYTIC_BLADE_BYTES = 64;
inline constexpr std::uint32_t ANALYTIC_BLADE_WORDS = 16;
inline constexpr std::uint32_t LEGACY_MAGIC = 0x47524831;
inline constexpr std::uint32_t ANALYTIC_MAGIC = 0x47524832;
inline constexpr std::uint32_t ONE_BITS = 0x3F800000;  // 1.0f, the fourth word of a vertex entry

inline constexpr const char* OWN_COPY_LABEL = "grass actual GPU current position snapshot";
inline constexpr const char* BINDING_LABEL = "grass exact prior-frame binding";
inline constexpr const char* INPUT_LABEL = "grass immutable interleaved actual slab copies";
inline constexpr const char* CONFIG_LABEL = "grass gather actual layouts";

// One slot descriptor of the header.
struct SlotDescriptor {
  std::uint32_t valid = 0;
  std::uint32_t vertices = 0;
  std::uint32_t data_word = 0;
  std::array<std::uint32_t, 3> params{};
};

struct SnapshotHeader {
  bool analytic = false;
  std::uint64_t physical_frame = 0;
  std::uint32_t extracted_frame = 0;
  std::uint64_t generation = 0;
  std::array<SlotDescriptor, SLOTS> slots{};
};

// The 2112 header bytes.
std::vector<std::byte> encode_header(const SnapshotHeader& header);

// One configuration entry per slot (zero for empty slots).
struct SourceConfig {
  std::uint32_t vertices = 0, stride_words = 0, position_words = 0, base_word = 0;
  friend bool operator==(const SourceConfig&, const SourceConfig&) = default;
};
using ConfigTable = std::array<SourceConfig, SLOTS>;
std::vector<std::byte> encode_config_table(const ConfigTable& table);

// The first data word of legacy slot `slot_index` (0-based).
constexpr std::uint32_t legacy_slot_word(std::uint32_t slot_index) {
  return HEADER_WORDS + LEGACY_WORDS_PER_SLOT * slot_index;
}

}  // namespace kelvo::lit_renderer::grass_history
