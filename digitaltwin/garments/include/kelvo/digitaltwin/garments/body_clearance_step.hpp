#pragma once
// The body-clearance step: the rules that keep a finished top, coat, pair
// of trousers, pair of shoes or backpack clear of the generated body, run
// by both the authored decoder
// (vertex by vertex, between its own shape moves) and the procedural
// builder (over the whole mesh, `clear_of_body`). The rules read the body
// tables of the generated body, so cloth lies on one measured surface
// whichever builder made it:
//   - the neckline beside the neck lifted onto the shoulder field, and in
//     front and behind pushed out of the torso's top rings;
//   - the armhole and the sleeve roots routed out of the upper arm (towards
//     the torso on its inner half), then out of the torso;
//   - a side panel that runs through the hanging arm pressed in under it;
//   - a hem round the calves pushed out of the leg rings;
//   - each trouser leg kept to its own side of the middle.
// Heights `h` are male-scale (a female point's y over FEMALE_HEIGHT_SCALE).
// Every rule returns the point unchanged where it does not apply; none
// allocates.

#include "fw/math/vec3.hpp"
#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"

namespace kelvo::garments::fit {

// The male-scale height of a point, where the body tables are read.
float height_of(const FitBody& body, fw::Vec3 p);

// The neckline rule: from 1.31 m up (blended in over 3 cm) a point within
// 8.5 cm of the middle hugs the neck's base; farther out a point over the
// shoulder field is lifted onto it plus 8 mm by at most 2.5 cm and one
// beside it is pushed out of the rings to 7 mm outside them, at most 2.6 cm.
fw::Vec3 clear_neck_base(const FitBody& body, fw::Vec3 p, float h);

// A point round the calves pushed out of the leg rings of its side to 7 mm
// outside them, at most 2.6 cm.
fw::Vec3 clear_calf(const FitBody& body, fw::Vec3 p, float h);

// Whether p lies inside the generated upper arm (shoulder to elbow) or
// within `margin` of it, short of the shoulder dome and not in the armpit
// gap by the torso.
bool in_upper_arm(const FitBody& body, fw::Vec3 p, float margin);

// Pushes a point inside the upper arm out along its offset from the arm's
// centre line until it is `margin` clear, at most `limit`.
fw::Vec3 clear_upper_arm(const FitBody& body, fw::Vec3 p, float margin, float limit);

// Pushes a point inside the torso rings at its height out from their centre
// to `margin` beyond them, at most `limit`.
fw::Vec3 clear_torso_surface(const FitBody& body, fw::Vec3 p, float margin, float limit);

// The armhole rule: out of the upper arm (6 mm, at most 2.6 cm), then a
// sleeve point (`arm`), or one the arm moved, out of the torso (6 mm; at
// most 8 cm for a sleeve's inner seam, 2.6 cm for the body).
fw::Vec3 clear_armhole(const FitBody& body, fw::Vec3 p, bool arm);

// The side-panel rule: between the waist and the armpit (0.95 to 1.32 m) a
// body point inside the hanging arm (within 6 mm) is moved towards the
// middle until 6 mm clear of the arm, then kept 6 mm outside the torso.
fw::Vec3 route_side_under_arm(const FitBody& body, fw::Vec3 p, float h);

// The sleeve rule of a coat: out of the upper arm (8 mm, at most 5 cm),
// then out of the torso (7 mm, at most 2.6 cm).
fw::Vec3 clear_coat_sleeve(const FitBody& body, fw::Vec3 p);

// The leg-side rule: a point of the leg on `side` (+1 or -1) that started
// at x = `seam_side` * side keeps to its own side, 2 mm from the middle at
// the least (or where it started, if nearer).
fw::Vec3 keep_leg_side(fw::Vec3 p, float side, float seam_side);

// The rules above fit cloth where a garment's own shape brings it near the
// body; the generated body is then read as the body generator lofts it,
// and any point still inside is moved out by the shortest of its ways out,
// to `margin` beyond, by at most `limit` (else it keeps its place):
//   - the torso over its whole height (the hips' coarse loops to the
//     neck's base): out from the loops' centre, or, from 1.35 m up where
//     the shoulder field lies over the point, up onto the field;
//   - a leg, from the ankle to the hip line: out from its centre;
//   - an arm, from the shoulder to the wrist: out from its centre line;
//   - a foot (`clear_generated_foot`): up over its top, out past its inner
//     or outer side, or (a point within 12 mm of the heel) back past the
//     heel on the foot's line.
fw::Vec3 clear_generated_torso(const FitBody& body, fw::Vec3 p, float margin, float limit);
fw::Vec3 clear_generated_leg(const FitBody& body, fw::Vec3 p, float margin, float limit);
fw::Vec3 clear_generated_arm(const FitBody& body, fw::Vec3 p, float margin, float limit);
fw::Vec3 clear_generated_foot(const FitBody& body, fw::Vec3 p, float margin);
// A top's or coat's point through the torso (6 mm, at most 8 cm) and leg
// (6 mm, at most 3 cm) rules, then a sleeve point (`arm`), or any point off
// the middle (|x| > 0.1 m) above the hips, through the arm's (6 mm, at most
// 6.5 cm) and the torso's again; a point still inside the torso, a leg or
// an arm (within 4 mm) moves forward, back or up by the least of 2 mm steps
// that clears it, at most 4 cm (where arm and torso meet at the armpit
// their ways out lead into each other).
fw::Vec3 clear_generated_body(const FitBody& body, fw::Vec3 p, bool arm);

// The step over a procedurally built top or coat (by the row's slot): every
// vertex through the rules of its slot, sleeve vertices (sway_aux > 0)
// through the armhole and sleeve rules, then every vertex through
// `clear_generated_body`. A top under a double-breasted tailored coat is
// the coat's to cover and is left as built. A pair of shoes: every vertex
// out of the foot (4 mm) and the leg (5 mm, at most 5 cm), twice, as at the
// ankle the way out of one can lead into the other; a backpack: out of the
// torso (5 mm, at most 3 cm). Trousers and hats are left as built (the
// trouser builder already keeps each leg on its side and clear of the
// legs).
void clear_of_body(GarmentMeshBuilder& mesh, const GarmentSpec& spec, const FitBody& body,
                   const OutfitContext& outfit);

}  // namespace kelvo::garments::fit
