#include <cstdio>

#include "fw/core/fatal.hpp"

namespace {

int game_main(int, char**) {
  std::puts("kelvo_game: headless run finished");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return fw::run_main(game_main, argc, argv); }
