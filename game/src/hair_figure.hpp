#pragma once
// The hair-card figure: a male ultra scanned character beside the avatar,
// described as a digital human once its rig exists and given the built-in
// hair cards (HairAttachment, no wardrobe haircut), and the cameras that
// drive the cards' level of detail. Also the two exit-summary lines of the
// hair cards and the hair guides.

#include "fw/app/app.hpp"

namespace kelvo::game_main {

// The first update spawns the figure; each update describes a rigged figure that
// has no DigitalHuman yet and marks the game camera with EyeLodCamera.
void add_hair_figure(fw::App& app);

// "hair cards: <status>, M meshes, E entities, level L" of the figure (L the
// card mesh level shown, "hidden" when none is) and "hair guides: C
// characters, statuses ..., GPU jobs started S / applied A / timed out T".
void print_hair_summary(fw::App& app);

// "digital humans in the main pass: B body and E eye parts, G garments, H
// haircut and S scalp coverage meshes, C hair cards at level L; alpha to
// coverage on|off (N samples)": the scanned characters' parts among the
// game camera's visible entities, which is what its main pass queues.
void print_digital_human_summary(fw::App& app);

}  // namespace kelvo::game_main
