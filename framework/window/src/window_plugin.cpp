/*
 * Moves window state both ways once per frame: backend events become component changes and
 * messages at the start, and component edits and removals go back to the backend at the end. In
 * between, close requests turn into despawns and removals into an exit message. The loop updates
 * the app, checks for an exit or the frame limit, and then may wait in the backend. The test
 * driver at the end feeds the same path by posting events into the headless backend.
 */
#include "fw/window/window_plugin.hpp"

#include "fw/core/fatal.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/input/input_plugin.hpp"
#include "fw/window/virtual_windows.hpp"

namespace fw {

namespace {

// Drops the message when Messages<T> is not in the world. WindowPlugin::build does not register
// the keyboard, mouse or gamepad messages, so without the plugins that do, they are not sent.
template <class T>
void write_if_registered(World& w, T message) {
  if (w.contains_resource<Messages<T>>()) w.write_message(std::move(message));
}

}  // namespace

// The back end's windows belong to the main thread: MainThread keeps these
// bodies there under the multi-threaded executor.
void create_windows(Commands commands, Query<std::tuple<Entity, const Window&>, Without<RawHandleWrapper>> created,
                    Res<WindowBackendResource> backend, MessageWriter<WindowCreated> messages, MainThread) {
  // Inserting the RawHandleWrapper takes the entity out of the Without filter; otherwise the next
  // run would create a second native window for the same entity.
  created.for_each([&](Entity e, const Window& w) {
    const RawHandles handles = backend->backend->create_window(e, w);
    commands.entity(e).insert(RawHandleWrapper{std::make_shared<Mutex<RawHandles>>(handles)});
    messages.write(WindowCreated{e});
  });
}

// Applies the backend's events to the records and turns them into messages.
void pump_window_events(World& world) {
  auto* res = world.get_resource<WindowBackendResource>();
  if (!res) return;
  const std::shared_ptr<WindowBackend> backend = res->backend;
  for (BackendEvent& event : backend->pump_events()) {
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, backend_event::DeviceMotion>) {
            write_if_registered(world, MouseMotion{e.delta});
          } else if constexpr (std::is_same_v<E, backend_event::TouchEvent>) {
            write_if_registered(world, e.touch);
          } else if constexpr (std::is_same_v<E, backend_event::GamepadConnected>) {
            auto& devices = world.resource_mut<GamepadDevices>().write().entities;
            // A new id holds the placeholder until the next line spawns its entity. For a known id
            // try_emplace changes nothing, so device 7 connecting again reports the entity it had
            // before.
            auto [it, fresh] = devices.try_emplace(e.device, Entity::PLACEHOLDER);
            if (fresh) it->second = world.spawn_empty().id();
            write_if_registered(world, GamepadConnectionEvent{it->second, GamepadConnected{e.name, e.vendor_id, e.product_id}});
          } else if constexpr (std::is_same_v<E, backend_event::GamepadDisconnected>) {
            // The entity stays (a reconnect of the same device id reuses it);
            // the input systems take its Gamepad component away.
            const auto& devices = world.resource<GamepadDevices>().entities;
            if (auto it = devices.find(e.device); it != devices.end())
              write_if_registered(world, GamepadConnectionEvent{it->second, GamepadDisconnected{}});
          } else if constexpr (std::is_same_v<E, backend_event::GamepadButtonChanged>) {
            const auto& devices = world.resource<GamepadDevices>().entities;
            // Input from an id that never connected, such as 99 when the map holds just 7, has no
            // entity to name and is dropped.
            if (auto it = devices.find(e.device); it != devices.end())
              write_if_registered(world, RawGamepadButtonChangedEvent{it->second, e.button, e.value});
          } else if constexpr (std::is_same_v<E, backend_event::GamepadAxisChanged>) {
            const auto& devices = world.resource<GamepadDevices>().entities;
            if (auto it = devices.find(e.device); it != devices.end())
              write_if_registered(world, RawGamepadAxisChangedEvent{it->second, e.axis, e.value});
          } else {
            // Window events for an entity that is gone (closed this frame) are dropped.
            auto window = world.get_mut<Window>(e.window);
            // Leaves the visitor for this one event; the loop goes on with the next.
            if (!window) return;
            if constexpr (std::is_same_v<E, backend_event::Resized>) {
              Window& w = window->write();
              // The event carries physical pixels and the message logical ones, so the record is
              // updated first and then asked for its width and height.
              w.resolution.set_physical_resolution(e.physical_width, e.physical_height);
              write_if_registered(world, WindowResized{e.window, w.width(), w.height()});
            } else if constexpr (std::is_same_v<E, backend_event::ScaleFactorChanged>) {
              Window& w = window->write();
              // The physical size stays while the logical size changes: 1920x1080 at factor 2
              // becomes 960x540. Hence a WindowResized follows although the backend reported no
              // resize.
              w.resolution.set_scale_factor(e.scale_factor);
              write_if_registered(world, WindowScaleFactorChanged{e.window, static_cast<double>(e.scale_factor)});
              write_if_registered(world, WindowResized{e.window, w.width(), w.height()});
            } else if constexpr (std::is_same_v<E, backend_event::Focused>) {
              window->write().focused = e.focused;
              write_if_registered(world, WindowFocused{e.window, e.focused});
              // Key-ups will go to another window: release everything held.
              if (!e.focused) write_if_registered(world, KeyboardFocusLost{});
            } else if constexpr (std::is_same_v<E, backend_event::CloseRequested>) {
              write_if_registered(world, WindowCloseRequested{e.window});
            } else if constexpr (std::is_same_v<E, backend_event::Key>) {
              write_if_registered(world, KeyboardInput{.key_code = e.key, .state = e.state, .repeat = false,
                                                       .window = e.window});
            } else if constexpr (std::is_same_v<E, backend_event::MouseButtonEvent>) {
              write_if_registered(world, MouseButtonInput{e.button, e.state, e.window});
            } else if constexpr (std::is_same_v<E, backend_event::CursorMoved>) {
              window->write().cursor_position = e.position;
              write_if_registered(world, CursorMoved{e.window, e.position});
            } else if constexpr (std::is_same_v<E, backend_event::Wheel>) {
              write_if_registered(world, MouseWheel{e.unit, e.x, e.y, e.window});
            }
          }
        },
        event);
  }
}

// Does not call the backend: sync_windows_to_backend later finds the removed Window, closes the
// native one and writes WindowClosed.
void close_when_requested(Commands commands, MessageReader<WindowCloseRequested> requests,
                          MessageWriter<WindowClosing> closing, Query<Entity, With<Window>> windows) {
  for (const WindowCloseRequested& r : requests.read()) {
    if (!windows.contains(r.window)) continue;  // asked twice in one frame
    closing.write(WindowClosing{r.window});
    commands.entity(r.window).despawn();
  }
}

// Looks for a removal first, so an app that starts without a primary window does not exit on its
// first frame. If another entity holds PrimaryWindow by then, the app goes on.
void exit_on_primary_closed(RemovedComponents<PrimaryWindow> removed, Query<Entity, With<PrimaryWindow>> primary,
                            MessageWriter<AppExit> exit) {
  if (removed.read().empty()) return;
  if (primary.is_empty()) exit.write(AppExit::Success);
}

// The same two steps over every Window: of two open windows, closing the first leaves one in the
// query; closing the second empties it and writes Success.
void exit_on_all_closed(RemovedComponents<Window> removed, Query<Entity, With<Window>> windows,
                        MessageWriter<AppExit> exit) {
  if (removed.read().empty()) return;
  if (windows.is_empty()) exit.write(AppExit::Success);
}

// The RawHandleWrapper filter limits updates to windows that already have handles. Removals have
// no such filter, so a backend must accept close_window for an entity it never opened;
// HeadlessBackend then erases nothing.
void sync_windows_to_backend(Query<std::tuple<Entity, Ref<Window>>, With<RawHandleWrapper>> windows,
                             RemovedComponents<Window> removed, Res<WindowBackendResource> backend,
                             MessageWriter<WindowClosed> closed, MainThread) {
  windows.for_each([&](Entity e, Ref<Window> w) {
    if (w.is_changed() && !w.is_added()) backend->backend->update_window(e, *w);
  });
  for (Entity e : removed.read()) {
    backend->backend->close_window(e);
    closed.write(WindowClosed{e});
  }
}

void WindowPlugin::build(App& app) {
  app.add_message<WindowCreated>()
      .add_message<WindowResized>()
      .add_message<WindowScaleFactorChanged>()
      .add_message<WindowFocused>()
      .add_message<WindowCloseRequested>()
      .add_message<WindowClosing>()
      .add_message<WindowClosed>()
      .add_message<CursorMoved>()
      .init_resource<WindowLoopSettings>()
      .init_resource<GamepadDevices>();
  if (!app.world().contains_resource<WindowBackendResource>()) {
    std::shared_ptr<WindowBackend> backend = backend_factory ? backend_factory() : nullptr;
    if (!backend) backend = std::make_shared<HeadlessBackend>();
    app.insert_resource(WindowBackendResource{std::move(backend)});
  }
  // The entity exists before the first update, but its native window and handles come when
  // create_windows first runs.
  if (primary_window) app.world().spawn(*primary_window, PrimaryWindow{});

  // Input messages have to be written before the input systems read them; a key posted before an
  // update then counts as pressed in that same update.
  app.configure_sets(PreUpdate{}, set(label<WindowSystems>()).before(label<InputSystems>()));
  app.add_systems(PreUpdate{}, chain(system("fw::create_windows", &create_windows),
                                     system("fw::pump_window_events", &pump_window_events))
                                   .in_set(label<WindowSystems>()));
  // The fw:: is needed: inside this member function the plain name means the bool member, not the
  // system.
  if (close_when_requested) app.add_systems(Update{}, system("fw::close_when_requested", &fw::close_when_requested));
  // PostUpdate follows the despawns of Update, so a close request pumped in this frame can end the
  // app in this frame.
  switch (exit_condition) {
    case ExitCondition::OnPrimaryClosed:
      app.add_systems(PostUpdate{}, system("fw::exit_on_primary_closed", &exit_on_primary_closed));
      break;
    case ExitCondition::OnAllClosed:
      app.add_systems(PostUpdate{}, system("fw::exit_on_all_closed", &exit_on_all_closed));
      break;
    case ExitCondition::DontExit:
      break;
  }
  app.add_systems(Last{}, system("fw::sync_windows_to_backend", &sync_windows_to_backend));
}

AppExit run_window_loop(App& app) { return run_window_loop_limited(app, std::nullopt); }

// The exit check precedes the limit, so an AppExit written in the last allowed frame is what gets
// returned. Both precede the wait: a limit of 3 gives three updates and at most two waits. A limit
// of 0 still runs one update, as the count is compared after it.
AppExit run_window_loop_limited(App& app, std::optional<std::uint32_t> frame_limit) {
  std::uint32_t frames = 0;
  for (;;) {
    app.update();
    ++frames;
    if (auto exit = app.should_exit()) return *exit;
    if (frame_limit && frames >= *frame_limit) return AppExit::Success;
    World& w = app.world();
    // Fetched anew each round, since an update may replace either resource. Without one of them
    // the loop runs on with no wait.
    const auto* backend = w.get_resource<WindowBackendResource>();
    const auto* settings = w.get_resource<WindowLoopSettings>();
    if (!backend || !settings) continue;
    bool focused = false;
    bool have_primary = false;
    auto primary = w.query<const Window&, With<PrimaryWindow>>();
    Query<const Window&, With<PrimaryWindow>> pq(w, primary, w.last_change_tick(), w.change_tick());
    pq.for_each([&](const Window& win) {
      have_primary = true;
      focused = focused || win.focused;
    });
    // With no window at all, focused stays false and unfocused_mode applies.
    if (!have_primary) {
      auto all = w.query<const Window&>();
      Query<const Window&> aq(w, all, w.last_change_tick(), w.change_tick());
      aq.for_each([&](const Window& win) { focused = focused || win.focused; });
    }
    const UpdateMode& mode = settings->update_mode(focused);
    if (const auto* r = std::get_if<UpdateModeReactive>(&mode.mode)) {
      // The result is not used: after an event or a time-out, the next round updates either way.
      backend->backend->wait_for_events(r->wait, r->react_to_device_events);
    }
  }
}

void WindowLoopPlugin::build(App& app) {
  // Copied so that the runner holds the value itself and does not depend on the plugin object
  // still existing when the app runs.
  const std::optional<std::uint32_t> limit = frame_limit;
  app.set_runner([limit](App& a) { return run_window_loop_limited(a, limit); });
}

// ---- test driver ----

namespace testing {

// A missing resource and a backend of another type both leave backend_ null and end in fatal(), so
// add WindowPlugin, or insert a headless backend, before constructing this.
VirtualWindows::VirtualWindows(App& app) {
  const auto* res = app.world().get_resource<WindowBackendResource>();
  if (res) backend_ = std::dynamic_pointer_cast<HeadlessBackend>(res->backend);
  if (!backend_) fatal("VirtualWindows needs the headless window backend");
}

// Takes physical pixels. Like the calls below, it queues an event; the Window changes when
// pump_window_events runs in the next update.
void VirtualWindows::resize(Entity window, std::uint32_t w, std::uint32_t h) {
  backend_->post(backend_event::Resized{window, w, h});
}
void VirtualWindows::set_scale_factor(Entity window, float factor) {
  backend_->post(backend_event::ScaleFactorChanged{window, factor});
}
void VirtualWindows::focus(Entity window, bool focused) { backend_->post(backend_event::Focused{window, focused}); }
void VirtualWindows::request_close(Entity window) { backend_->post(backend_event::CloseRequested{window}); }
void VirtualWindows::key(Entity window, KeyCode k, ButtonState state) {
  backend_->post(backend_event::Key{window, k, state});
}
void VirtualWindows::mouse_button(Entity window, MouseButton button, ButtonState state) {
  backend_->post(backend_event::MouseButtonEvent{window, button, state});
}
void VirtualWindows::cursor_moved(Entity window, Vec2 position) {
  backend_->post(backend_event::CursorMoved{window, position});
}
void VirtualWindows::mouse_motion(Vec2 delta) { backend_->post(backend_event::DeviceMotion{delta}); }
void VirtualWindows::wheel(Entity window, MouseScrollUnit unit, float x, float y) {
  backend_->post(backend_event::Wheel{window, unit, x, y});
}
void VirtualWindows::touch(TouchInput t) { backend_->post(backend_event::TouchEvent{t}); }

}  // namespace testing

}  // namespace fw
