#pragma once
// The exit summary's lines, one function a subsystem: each reads what the
// run left in the main world (and the counters of run_counters.hpp) and
// prints its "kelvo_game: …" lines to stdout. Main thread, after the run.

#include "fw/app.hpp"

namespace kelvo::game_main {

void print_hud_summary(fw::App& app);
void print_scene_look_summary(fw::App& app);
void print_light_summary(fw::App& app);
void print_clustering_summary(fw::App& app);
void print_street_light_summary(fw::App& app);
void print_town_hall_summary(fw::App& app);
void print_view_summary(fw::App& app);
void print_core_pass_summary(fw::App& app);
void print_render_phase_summary(fw::App& app);
void print_renderer_summary(fw::App& app);
void print_mesh_render_summary(fw::App& app);
void print_clustered_decal_summary(fw::App& app);
void print_light_probe_summary(fw::App& app);
void print_forward_decal_summary(fw::App& app);
void print_lit_view_summary(fw::App& app);
void print_volumetric_fog_summary(fw::App& app);
void print_screen_space_summary(fw::App& app);
void print_view_inputs_summary(fw::App& app);
void print_mip_generation_summary(fw::App& app);
void print_prepass_summary(fw::App& app);
void print_pbr_report(fw::App& app);
void print_custom_material_summary(fw::App& app);
void print_material_summary(fw::App& app);
void print_material_queue_summary(fw::App& app);
void print_tonemapping_summary(fw::App& app);
void print_scan_character_summary(fw::App& app);
void print_character_summary(fw::App& app);
void print_haircut_summary(fw::App& app);
void print_outfit_summary(fw::App& app);
void print_garment_summary(fw::App& app);
void print_peer_summary(fw::App& app);

}  // namespace kelvo::game_main
