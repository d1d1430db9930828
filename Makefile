# The two commands: `make run` and `make test`. Both install what is missing,
# configure, build and then run.
#
# `make test` builds with g++ (ASan + UBSan, warnings as errors) and runs
# every test, then the checks CI needs on the modules with outside input or
# threads: the outside-input modules' tests built with clang, a short pass of
# every fuzzer and the threaded modules' tests under ThreadSanitizer
# (test-doors, fuzz-short, test-tsan). The threaded modules' tests are not
# run a second time under clang's ASan: the g++ tree runs them under ASan
# and the TSan tree under clang, and the duplicate build was about half of
# the clang tree's steps in a cold `make test`.
# The full runs are separate targets:
#   make test-clang              whole tree with clang 16, every test
#   make test-tsan               the threaded modules' tests under TSan
#   make fuzz FUZZ_SECONDS=600   every fuzzer for N seconds (default 60)
JOBS ?= $(shell nproc)
# Compiler-cache keys use paths relative to the checkout, so a fresh clone in
# another folder reuses what an earlier build on this machine compiled.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
CMAKE_GEN := -G Ninja
CLANG := -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
# Checked trees carry line tables only (-g1): sanitizer reports still name file
# and line, objects are half the size full debug info makes them and compile
# faster (the 11 GB test tree with -g filled a CI disk). Debug a test with full
# info by configuring a tree of your own with -g.
CHECKED := -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DKELVO_WERROR=ON
# The g++ and clang trees link the modules as shared libraries: statically
# linked, each of their 160-odd test programs carried its own copy of the
# render stack and its sanitizer records, 17 GB in all, and the g++ tree alone
# filled a CI disk. The TSan tree's 95 programs carry no UBSan records and
# stay static (2 GB).
SHARED := -DKELVO_SHARED_LIBS=ON
FUZZ_SECONDS ?= 60
FUZZ_SHORT_SECONDS ?= 20

# Test executables of the modules that read outside input or run threads.
# THREAD_TESTS holds every test program that starts a thread of our own (a
# task pool, the render thread, a worker); the others start none, or only
# the threads of Mesa's CPU device, the validation layer and the shader
# checker's node processes, which TSan cannot see into. The whole-game demo
# test runs the host and the game as programs; their threaded code runs
# under TSan through hud_host_tests and game_app_tests (less its
# whole-city drawn tests, TSAN_SLOW below).
DOOR_TESTS := platform_json_tests game_json_tests game_records_tests game_hud_tests dt_hair_tests dt_scan_character_tests \
  fw_gltf_tests game_asset_cache_tests platform_http_tests updater_core_tests gpu_shader_tests \
  game_world_tests game_map_overview_tests
THREAD_TESTS := fw_core_tests fw_ecs_tests fw_app_tests fw_transform_tests game_hud_tests game_asset_cache_tests updater_core_tests \
  render_core_tests fw_asset_tests fw_time_tests gpu_api_tests lit_mesh_tests gpu_core_tests game_state_tests \
  fw_framework_plugins_tests render_shader_tests render_raylit_tests render_resource_tests render_batching_tests \
  render_passes_blit_tests render_passes_fullscreen_tests render_passes_schedule_tests render_passes_core_2d_tests \
  render_passes_core_3d_tests render_passes_deferred_tests render_passes_core_pipeline_tests \
  render_passes_oit_tests render_passes_oit_resolve_tests render_passes_skybox_tests lit_grass_diagnostics_tests physics_tests \
  render_passes_prepass_tests render_passes_tonemapping_tests \
  dt_apparel_catalog_tests dt_apparel_tests dt_hair_physics_tests dt_hair_tests dt_human_hair_tests \
  dt_scan_character_tests engine_residency_tests game_impact_surfaces_tests game_texture_mips_tests \
  game_uploads_tests kelvo_game_frame_report_tests game_scenery_tests game_world_tests lit_decal_tests \
  lit_deferred_tests lit_fog_tests lit_material_tests lit_medium_tests lit_mesh_render_tests lit_shadows_tests \
  lit_ssao_tests lit_ssr_tests lit_transmission_tests \
  lit_atmosphere_tests lit_light_probe_tests lit_prepass_tests lit_gpu_preprocess_tests engine_core_gpu_tests \
  fw_animation_tests fw_gltf_tests fw_image_io_tests fw_input_tests fw_scene_tests fw_window_sdl_tests \
  fw_window_tests lit_cluster_tests lit_gltf_tests lit_shadow_tests lit_volumetric_fog_tests platform_http_tests \
  render_passes_mip_generation_tests render_passes_upscaling_tests render_screenshot_tests \
  hud_host_tests \
  dt_human_drawing_tests dt_wardrobe_hair_tests game_native_raylit_tests game_vehicle_reflections_tests \
  game_city_look_tests game_districts_tests game_main_pass_humans_tests game_map_overview_tests \
  game_motion_blur_tests game_rain_tests game_scene_look_tests game_shaders_gpu_tests game_status_tests \
  game_vegetation_gpu_tests game_venues_gpu_tests game_weapons_gpu_tests \
  lit_shaders_tests lit_plugin_tests \
  game_app_tests

labels = $(shell echo $(1) | tr ' ' '|')
# The game's tests that draw many frames of the whole city (the lighting
# effects, the screenshot and the sixty raylit frames) had not finished
# after thirteen minutes each under the checker; they run in the g++ and
# clang trees, the rest of their program here.
TSAN_SLOW := ^(GameLightingEffects\.|GameScreenshot\.|Entry\.raylit_runs_sixty_headless_frames)

.PHONY: deps run test bench build-release build-test clean \
	build-clang test-clang test-doors build-tsan test-tsan fuzz fuzz-short configure-clang

deps:
	./scripts/install-deps.sh

build-release: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCH=ON
	cmake --build build/release -j $(JOBS)

build-test: deps
	cmake -S . -B build/test $(CMAKE_GEN) $(CHECKED) $(SHARED) -DKELVO_SANITIZE=ON
	cmake --build build/test -j $(JOBS)

run: build-release
	./scripts/run-main.sh build/release

test: build-test
	cd build/test && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-doors fuzz-short test-tsan

bench: build-release
	./scripts/run-benchmarks.sh build/release

# ---- clang 16 (ASan + UBSan, with the fuzzers' coverage instrumentation)
configure-clang: deps
	cmake -S . -B build/clang $(CMAKE_GEN) $(CLANG) $(CHECKED) $(SHARED) -DKELVO_SANITIZE=ON -DKELVO_FUZZ=ON

build-clang: configure-clang
	cmake --build build/clang -j $(JOBS)

test-clang: build-clang
	cd build/clang && ctest --output-on-failure -j $(JOBS)

test-doors: configure-clang
	cmake --build build/clang -j $(JOBS) --target $(DOOR_TESTS) kelvo_fuzzers
	cd build/clang && ctest --output-on-failure -j $(JOBS) -L '^($(call labels,$(DOOR_TESTS)))$$'

# ---- fuzzing (clang tree)
fuzz: configure-clang
	cmake --build build/clang -j $(JOBS) --target kelvo_fuzzers
	./scripts/run-fuzzers.sh build/clang $(FUZZ_SECONDS) $(JOBS)

fuzz-short: configure-clang
	cmake --build build/clang -j $(JOBS) --target kelvo_fuzzers
	./scripts/run-fuzzers.sh build/clang $(FUZZ_SHORT_SECONDS) $(JOBS)

# ---- ThreadSanitizer (clang; the threaded modules' tests only). Address
# layout randomisation is off for the run: clang 16's TSan cannot map its
# shadow under the kernel's wider mmap randomisation.
build-tsan: deps
	cmake -S . -B build/tsan $(CMAKE_GEN) $(CLANG) $(CHECKED) -DKELVO_TSAN=ON
	cmake --build build/tsan -j $(JOBS) --target $(THREAD_TESTS)

test-tsan: build-tsan
	cd build/tsan && TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan-suppressions.txt external_symbolizer_path=$$(command -v llvm-symbolizer)" \
	  setarch $$(uname -m) -R ctest --output-on-failure -j $(JOBS) -L '^($(call labels,$(THREAD_TESTS)))$$' -E '$(TSAN_SLOW)'

clean:
	rm -rf build
