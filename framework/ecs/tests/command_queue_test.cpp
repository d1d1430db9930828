// The command queue's storage against a plain model of it. A queue fills
// fixed blocks through a free pointer it keeps and writes each block's fill
// back only when it moves on or is read, so each script here pushes records
// of several sizes (some larger than a block) across many block ends, with
// applies, moves and drops on the way and records that push into the queue
// while it is applied, and checks that every record runs once, in push order,
// at the apply it belongs to, and that every payload is destroyed once.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fw/ecs.hpp"

namespace {

struct Log {
  std::vector<int> ran;
  int live = 0;  // payloads constructed and not yet destroyed
};

// A record that notes its id when it runs; Pad bytes make it as long as asked.
template <std::size_t Pad>
struct Noted {
  Log* log;
  int id;
  std::array<unsigned char, Pad> pad{};

  Noted(Log* l, int i) : log(l), id(i) {
    ++log->live;
    pad.fill(static_cast<unsigned char>(i));
  }
  Noted(Noted&& o) noexcept : log(o.log), id(o.id), pad(o.pad) { ++log->live; }
  Noted(const Noted&) = delete;
  ~Noted() { --log->live; }
  void operator()(fw::World&) {
    // A record's bytes that another record overwrote would show here.
    for (unsigned char b : pad) ASSERT_EQ(b, static_cast<unsigned char>(id));
    log->ran.push_back(id);
  }
};

// A record aligned wider than the queue's record step: its payload must sit
// on its own boundary wherever the record starts.
struct alignas(16) WideNoted {
  Log* log;
  int id;
  WideNoted(Log* l, int i) : log(l), id(i) {
    ++log->live;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(this) % 16, 0u);
  }
  WideNoted(WideNoted&& o) noexcept : log(o.log), id(o.id) { ++log->live; }
  WideNoted(const WideNoted&) = delete;
  ~WideNoted() { --log->live; }
  void operator()(fw::World&) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(this) % 16, 0u);
    log->ran.push_back(id);
  }
};

// A small deterministic generator, so a failing script can be replayed.
struct Lcg {
  std::uint64_t s;
  std::uint32_t next(std::uint32_t n) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(s >> 33) % n;
  }
};

// The queue under test (it is moved now and then) and what it must run next.
struct Script {
  Log log;
  fw::World w;
  std::unique_ptr<fw::CommandQueue> q = std::make_unique<fw::CommandQueue>();
  std::vector<int> pending;  // the model: ids queued and not yet run, in order
  int next_id = 0;

  void push(std::uint32_t kind) {
    const int id = next_id++;
    switch (kind) {
      case 0: q->push(Noted<4>(&log, id)); break;
      case 1: q->push(Noted<40>(&log, id)); break;
      case 2: q->push(Noted<200>(&log, id)); break;
      case 3: q->push(Noted<3000>(&log, id)); break;
      case 4: q->push(Noted<20000>(&log, id)); break;  // longer than a block
      default: q->push(WideNoted(&log, id)); break;
    }
    pending.push_back(id);
  }
  void apply_and_check() {
    log.ran.clear();
    const std::size_t size = q->size();
    EXPECT_EQ(size, pending.size());
    w.apply_commands(*q);
    EXPECT_EQ(log.ran, pending);
    EXPECT_TRUE(q->empty());
    pending.clear();
  }
};

class CommandQueueScript : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(CommandQueueScript, runs_every_record_once_in_push_order) {
  Script s;
  Lcg rng{GetParam()};
  for (int step = 0; step < 6000; ++step) {
    const std::uint32_t r = rng.next(1000);
    if (r < 8) {
      s.apply_and_check();
    } else if (r < 11) {
      // A queue moved mid-fill keeps filling where the old one stopped.
      auto moved = std::make_unique<fw::CommandQueue>(std::move(*s.q));
      EXPECT_TRUE(s.q->empty());
      s.q = std::move(moved);
    } else if (r < 13) {
      fw::CommandQueue other;
      other.push(Noted<4>(&s.log, -1));
      other = std::move(*s.q);  // drops the record it held, unrun
      *s.q = std::move(other);
    } else {
      // Mostly small records, with the odd long one to end a block early.
      const std::uint32_t k = rng.next(100);
      s.push(k < 50 ? 0 : k < 60 ? 5 : k < 85 ? 1 : k < 95 ? 2 : k < 99 ? 3 : 4);
    }
  }
  s.apply_and_check();
  // The warm queue again, from its first block.
  for (int i = 0; i < 1500; ++i) s.push(i % 7 == 0 ? 2 : i % 5 == 0 ? 5 : 0);
  s.apply_and_check();
  s.q.reset();
  EXPECT_EQ(s.log.live, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CommandQueueScript, ::testing::Values(1u, 2u, 3u, 77u, 1234567u));

TEST(CommandQueue, a_record_pushed_while_the_queue_applies_runs_at_the_next_apply) {
  Script s;
  fw::CommandQueue* q = s.q.get();
  Log* log = &s.log;
  // Enough records before and after the one that pushes to fill some blocks.
  for (int i = 0; i < 900; ++i) s.push(1);
  s.q->push([q, log](fw::World&) {
    for (int i = 0; i < 700; ++i) q->push(Noted<40>(log, 10000 + i));
  });
  for (int i = 0; i < 900; ++i) s.push(0);
  s.w.apply_commands(*s.q);
  EXPECT_EQ(s.log.ran, s.pending);
  EXPECT_EQ(s.q->size(), 700u);
  s.pending.clear();
  for (int i = 0; i < 700; ++i) s.pending.push_back(10000 + i);
  for (int i = 0; i < 300; ++i) s.push(2);
  s.apply_and_check();
  s.q.reset();
  EXPECT_EQ(s.log.live, 0);
}

TEST(CommandQueue, a_queue_dropped_unapplied_destroys_each_record_once_and_runs_none) {
  Log log;
  {
    fw::CommandQueue q;
    for (int i = 0; i < 2000; ++i) {
      if (i % 97 == 0) {
        q.push(Noted<20000>(&log, i));
      } else {
        q.push(Noted<40>(&log, i));
      }
    }
    EXPECT_EQ(q.size(), 2000u);
  }
  EXPECT_TRUE(log.ran.empty());
  EXPECT_EQ(log.live, 0);
}

// Components aligned wider than a record step, through the paths that read
// many records at once: a spawn run, an insert run over many entities, one
// entity's run of inserts and removes, a despawn run.
struct alignas(16) Wide {
  float v[4] = {};
};
struct Narrow {
  int v = 0;
};

TEST(CommandQueue, wide_components_reach_the_world_whole_through_every_run) {
  fw::World w;
  fw::CommandQueue q;
  std::vector<fw::Entity> es;
  {
    fw::Commands c(q, w.entities());
    for (int i = 0; i < 1000; ++i) {
      // A narrow spawn now and then moves where the wide records start.
      if (i % 3 == 0) c.spawn(Narrow{-i});
      es.push_back(c.spawn(Wide{{float(i), 1, 2, 3}}, Narrow{i}).id());
    }
  }
  w.apply_commands(q);
  {
    fw::Commands c(q, w.entities());
    for (std::size_t i = 0; i < es.size(); ++i) {
      if (i % 2 == 0) c.entity(es[i]).insert(Wide{{float(i) + 0.5f, 4, 5, 6}});
    }
    for (std::size_t i = 0; i < es.size(); ++i) {
      if (i % 2 == 1) c.entity(es[i]).insert(Narrow{7}).insert(Wide{{float(i) + 0.25f, 7, 8, 9}}).remove<Narrow>();
    }
  }
  w.apply_commands(q);
  for (std::size_t i = 0; i < es.size(); ++i) {
    const Wide* wide = w.get<Wide>(es[i]);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % 16, 0u);
    if (i % 2 == 0) {
      EXPECT_EQ(wide->v[0], float(i) + 0.5f);
      EXPECT_EQ(wide->v[3], 6.0f);
      ASSERT_NE(w.get<Narrow>(es[i]), nullptr);
      EXPECT_EQ(w.get<Narrow>(es[i])->v, static_cast<int>(i));
    } else {
      EXPECT_EQ(wide->v[0], float(i) + 0.25f);
      EXPECT_EQ(wide->v[3], 9.0f);
      EXPECT_EQ(w.get<Narrow>(es[i]), nullptr);
    }
  }
  {
    fw::Commands c(q, w.entities());
    for (fw::Entity e : es) c.entity(e).despawn();
  }
  w.apply_commands(q);
  for (fw::Entity e : es) EXPECT_FALSE(w.is_alive(e));
  EXPECT_EQ(w.entities().len(), 334u);  // the narrow spawns
}

}  // namespace
