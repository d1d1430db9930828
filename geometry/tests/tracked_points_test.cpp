#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "kelvo/geometry/query/contact_manifold.hpp"

namespace kelvo::geometry {
namespace {

// A point's data block is kept in two places (words in the record, words in
// a side list whose entries are only owned while nonzero). Against a plain
// list of whole blocks, every block must read back bit for bit after any
// mix of the list's operations: nothing left behind when points move,
// nothing stale read from an entry a point no longer owns, past the 64
// points that have an owner bit too.
bool same_bits(const DataBlock& a, const DataBlock& b) { return std::memcmp(a.data(), b.data(), sizeof a) == 0; }

TEST(TrackedPoints, data_blocks_read_back_as_a_plain_list_of_blocks_after_any_operations) {
  std::mt19937 rng(29);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const float words[] = {0.f, -0.f, 1.5f, -2.f, std::numeric_limits<float>::quiet_NaN(), 3e-39f};
  auto random_block = [&] {
    DataBlock b{};
    const std::size_t kind = pick(4);  // zero, update words only, solver words only, any
    for (std::size_t w = 0; w < b.size(); ++w) {
      const bool update = is_update_word(w);
      if (kind == 0 || (kind == 1 && !update) || (kind == 2 && update)) continue;
      b[w] = words[pick(std::size(words))];
    }
    return b;
  };
  auto record = [&](std::size_t tag) {
    TrackedContact t;
    t.fid1 = static_cast<std::uint32_t>(tag);
    t.local_p1 = {static_cast<float>(tag), 0.f, 0.f};
    return t;
  };
  TrackedPoints points;
  std::vector<DataBlock> model;
  for (int step = 0; step < 4000; ++step) {
    const std::size_t n = model.size();
    switch (pick(10)) {
      case 0:
      case 1:
        if (n < 80) {
          const DataBlock b = random_block();
          points.push_back(record(n), b);
          model.push_back(b);
        }
        break;
      case 2:
        if (n > 0) {
          const std::size_t i = pick(n);
          const DataBlock b = random_block();
          points.set_block(i, b);
          model[i] = b;
        }
        break;
      case 3:
        if (n > 0) {
          const std::size_t i = pick(n);
          const std::size_t w = pick(16);
          const float v = words[pick(std::size(words))];
          points.word(i, w) = v;
          model[i][w] = v;
        }
        break;
      case 4: {
        const std::size_t m = pick(81);
        points.resize(m);
        model.resize(m, DataBlock{});
        break;
      }
      case 5: {
        // Carried as a changed contact carries them: up to 8 points, each
        // from any old point or none.
        const std::size_t m = pick(9);
        std::vector<int> from(m);
        std::vector<DataBlock> next(m, DataBlock{});
        for (std::size_t i = 0; i < m; ++i) {
          from[i] = n > 0 && pick(4) != 0 ? static_cast<int>(pick(n)) : -1;
          if (from[i] >= 0) next[i] = model[static_cast<std::size_t>(from[i])];
        }
        points.carry_blocks(from.data(), m);
        model = next;
        break;
      }
      case 8: {
        // Renewed as a contact whose features all changed: up to 8 points,
        // every block zero.
        const std::size_t m = pick(9);
        points.renew_blocks(m);
        model.assign(m, DataBlock{});
        break;
      }
      case 6: {
        const TrackedPoints copy = points;
        const std::vector<DataBlock> saved = model;
        points.clear();
        model.clear();
        if (pick(2) == 0) {
          points = copy;
          model = saved;
        }
        break;
      }
      case 7: {
        // Records alone: each block keeps only the update words they hold.
        std::vector<TrackedContact> records(points.begin(), points.end());
        points = records;
        for (DataBlock& b : model)
          for (std::size_t w = 0; w < b.size(); ++w)
            if (!is_update_word(w)) b[w] = 0.f;
        break;
      }
      default:
        if (n > 0) {
          const std::size_t i = pick(n);
          const DataBlock b = random_block();
          points.set(i, record(i), b);
          model[i] = b;
        }
        break;
    }
    ASSERT_EQ(points.size(), model.size()) << "step " << step;
    for (std::size_t i = 0; i < model.size(); ++i) {
      ASSERT_TRUE(same_bits(points.block(i), model[i])) << "step " << step << " point " << i;
      for (std::size_t w = 0; w < 16; ++w) {
        const float got = std::as_const(points).word(i, w);
        ASSERT_EQ(std::memcmp(&got, &model[i][w], sizeof got), 0) << "step " << step << " point " << i << " word " << w;
      }
    }
  }
}


// Carries with no owner bit set, where only the update words move unless
// a point past the first 64 (which owns its entry without a bit) is
// carried: each pattern of from[] over lists of several lengths, every
// block against the block of the point it names.
TEST(TrackedPoints, carries_without_owner_bits_move_every_word_they_must) {
  struct Carry {
    const char* what;
    std::size_t old_count;
    std::vector<int> from;
  };
  const Carry carries[] = {
      {"kept in place", 4, {0, 1, 2, 3}},
      {"reversed", 4, {3, 2, 1, 0}},
      {"one new among kept", 4, {0, -1, 2, 3}},
      {"the same old point twice", 3, {1, 1, -1, 0}},
      {"grown from fewer", 2, {1, -1, 0, -1, 1, -1, -1, 0}},
      {"shrunk to fewer", 8, {7, 2}},
      {"none left", 5, {-1, -1, -1}},
      {"from an empty list", 0, {-1, -1}},
      {"from points past the owner bits", 70, {69, 64, -1, 3, 66}},
  };
  for (const Carry& c : carries) {
    TrackedPoints points;
    std::vector<DataBlock> model;
    for (std::size_t j = 0; j < c.old_count; ++j) {
      // Points under 64 with update words only (no owner bit set); the
      // rest with solver words too.
      DataBlock b{};
      for (std::size_t w = 0; w < 16; ++w)
        if (j >= 64 || is_update_word(w)) b[w] = static_cast<float>(100 * (j + 1) + w);
      TrackedContact t;
      t.fid1 = static_cast<std::uint32_t>(j);
      points.push_back(t, b);
      model.push_back(b);
    }
    points.carry_blocks(c.from.data(), c.from.size());
    ASSERT_EQ(points.size(), c.from.size()) << c.what;
    for (std::size_t i = 0; i < c.from.size(); ++i) {
      const DataBlock want = c.from[i] < 0 ? DataBlock{} : model[static_cast<std::size_t>(c.from[i])];
      EXPECT_TRUE(same_bits(points.block(i), want)) << c.what << " point " << i;
    }
  }
}

}  // namespace
}  // namespace kelvo::geometry
