#pragma once
// The markers of the player car's two entities: `Car`, the physics body,
// and `CarVisual`, the visual root every mounted part, wheel, lamp and jet
// hangs under. Both exist whichever model is mounted.

namespace kelvo::game {

struct Car {};
struct CarVisual {};

}  // namespace kelvo::game
