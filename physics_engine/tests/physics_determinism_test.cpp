#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kelvo/physics/world/scenes.hpp"
#include "world_state.hpp"

namespace kelvo::physics {
namespace {

using test::world_state_bits;

std::vector<float> run_pile(int steps) {
  PhysicsWorld w;
  scenes::pile(w, 4, 1.1f, 6.f);
  for (int i = 0; i < steps; ++i) EXPECT_TRUE(w.step().has_value());
  return world_state_bits(w);
}

constexpr int PILE_STEPS = 600;
constexpr const char* CHILD_OUTPUT = "KELVO_PHYSICS_DETERMINISM_OUT";

TEST(PhysicsDeterminism, a_pile_stepped_twice_gives_bit_identical_states) {
  const std::vector<float> a = run_pile(120);
  const std::vector<float> b = run_pile(120);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

// Run by the test below in a fresh process (its own heap and address
// layout): writes the pile's state to the named file.
TEST(PhysicsDeterminism, child_writes_the_pile_state) {
  const char* path = std::getenv(CHILD_OUTPUT);
  if (path == nullptr) GTEST_SKIP() << "runs only as the child of the cross-process test";
  const std::vector<float> s = run_pile(PILE_STEPS);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * sizeof(float)));
  ASSERT_TRUE(out.good());
}

// Nothing may depend on addresses, allocation order or hash-map order:
// the same pile in another process ends bit for bit the same.
TEST(PhysicsDeterminism, a_pile_in_a_child_process_ends_bit_identical) {
  const std::vector<float> here = run_pile(PILE_STEPS);
  const std::vector<float> again = run_pile(PILE_STEPS);
  ASSERT_EQ(here, again);

  char path[] = "/tmp/kelvo-physics-determinism-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv(CHILD_OUTPUT, path, 1);
    execl("/proc/self/exe", "physics_tests", "--gtest_filter=PhysicsDeterminism.child_writes_the_pile_state",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::remove(path);
  ASSERT_EQ(bytes.size(), here.size() * sizeof(float));
  EXPECT_EQ(std::memcmp(bytes.data(), here.data(), bytes.size()), 0);
}

}  // namespace
}  // namespace kelvo::physics
