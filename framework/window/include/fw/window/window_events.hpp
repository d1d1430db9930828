#pragma once
// Messages about windows. Sizes are logical pixels.

#include "fw/ecs/entity.hpp"
#include "fw/math/vec2.hpp"

namespace fw {

struct WindowCreated {
  Entity window;
};
struct WindowResized {
  Entity window;
  float width = 0.0f;
  float height = 0.0f;
};
struct WindowScaleFactorChanged {
  Entity window;
  double scale_factor = 1.0;
};
struct WindowFocused {
  Entity window;
  bool focused = false;
};
// The user asked to close (title-bar button). With close_when_requested the
// window entity is despawned; otherwise the app decides.
struct WindowCloseRequested {
  Entity window;
};
// The window entity is being despawned in this frame.
struct WindowClosing {
  Entity window;
};
// The native window is gone; the entity no longer exists.
struct WindowClosed {
  Entity window;
};

}  // namespace fw

namespace fw {

// The cursor moved inside a window; logical pixels from the top-left corner.
struct CursorMoved {
  Entity window;
  Vec2 position;
};

}  // namespace fw
