#pragma once
// The regions of the trouser builder, in build order. Each appends one or
// more parts and reads only the frame (and the leg context of its pass).

#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"
#include "kelvo/digitaltwin/garments/trouser_frame.hpp"

namespace kelvo::garments::apparel::detail {

// Seat (with its pattern pass), waistband and waist edge; returns the seat.
GarmentPart build_seat_and_waist(GarmentMeshBuilder& builder, const TrouserFrame& frame);
// The leg with its pattern pass, its seams to the seat and the hem facing.
void build_leg(GarmentMeshBuilder& builder, const TrouserFrame& frame, const patterns::TrouserLegContext& leg,
               const GarmentPart& seat);
void build_liner(GarmentMeshBuilder& builder, const TrouserFrame& frame, const patterns::TrouserLegContext& leg);
void build_side_patch(GarmentMeshBuilder& builder, const patterns::TrouserLegContext& leg);
// Front pocket piping, its topstitching and rivets, the back pocket.
void build_pocket_section(GarmentMeshBuilder& builder, const TrouserFrame& frame, float side);
void build_zip_ring(GarmentMeshBuilder& builder, const TrouserFrame& frame, const patterns::TrouserLegContext& leg);
void build_leg_topstitching(GarmentMeshBuilder& builder, const TrouserFrame& frame,
                            const patterns::TrouserLegContext& leg);
// Fly, belt loops, fly topstitching and button, or the drawstring cords.
void build_trouser_front(GarmentMeshBuilder& builder, const TrouserFrame& frame);

// The seat-and-hip point with its pleat offset at turn a and height
// fraction f (0 at the crotch, 1 at the waist).
fw::Vec3 hip_point_at(const TrouserFrame& frame, float turn, float f);

}  // namespace kelvo::garments::apparel::detail
