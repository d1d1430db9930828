#pragma once
// Clocks as resources: Time<Real> (wall progress), Time<Virtual> (game time:
// real delta clamped to max_delta, scaled, pausable), Time<Fixed> (the fixed
// step) and the generic Time<> that systems read: the virtual clock, except
// while FixedMain runs, when it is the fixed clock.

#include <cstdint>
#include <optional>
#include <variant>

#include "fw/core/channel.hpp"
#include "fw/core/duration.hpp"
#include "fw/core/instant.hpp"

namespace fw {

struct Real {
  std::optional<Instant> startup;
  std::optional<Instant> first_update;
  std::optional<Instant> last_update;
};
struct Virtual {
  Duration max_delta = Duration::from_millis(250);
  double relative_speed = 1.0;
  bool paused = false;
};
struct Fixed {
  Duration timestep = Duration::from_nanos(15'625'000);  // 64 Hz
  Duration overstep = Duration::zero();
};
struct GenericClock {};

template <class Ctx = GenericClock>
class Time {
public:
  Time() = default;
  explicit Time(Ctx ctx) : context_(std::move(ctx)) {}

  Duration delta() const noexcept { return delta_; }
  float delta_secs() const noexcept { return delta_.as_secs_f32(); }
  double delta_secs_f64() const noexcept { return delta_.as_secs_f64(); }
  Duration elapsed() const noexcept { return elapsed_; }
  float elapsed_secs() const noexcept { return elapsed_.as_secs_f32(); }
  double elapsed_secs_f64() const noexcept { return elapsed_.as_secs_f64(); }
  Duration elapsed_wrapped() const noexcept { return wrapped_; }
  float elapsed_secs_wrapped() const noexcept { return wrapped_.as_secs_f32(); }
  double elapsed_secs_wrapped_f64() const noexcept { return wrapped_.as_secs_f64(); }
  Duration wrap_period() const noexcept { return wrap_period_; }
  void set_wrap_period(Duration d) { wrap_period_ = d; }

  Ctx& context() noexcept { return context_; }
  const Ctx& context() const noexcept { return context_; }

  // Moves the clock forward by `d`.
  void advance_by(Duration d) {
    delta_ = d;
    elapsed_ += d;
    wrapped_ = Duration::from_nanos(wrap_period_.as_nanos() > 0 ? elapsed_.as_nanos() % wrap_period_.as_nanos()
                                                                 : elapsed_.as_nanos());
  }
  // The same clock without its context.
  Time<GenericClock> as_generic() const {
    Time<GenericClock> t;
    t.delta_ = delta_;
    t.elapsed_ = elapsed_;
    t.wrapped_ = wrapped_;
    t.wrap_period_ = wrap_period_;
    return t;
  }

  // ---- Virtual ----
  void pause() requires std::is_same_v<Ctx, Virtual> { context_.paused = true; }
  void unpause() requires std::is_same_v<Ctx, Virtual> { context_.paused = false; }
  bool is_paused() const requires std::is_same_v<Ctx, Virtual> { return context_.paused; }
  void set_relative_speed(double s) requires std::is_same_v<Ctx, Virtual> { context_.relative_speed = s; }
  void set_max_delta(Duration d) requires std::is_same_v<Ctx, Virtual> { context_.max_delta = d; }

  // ---- Fixed ----
  static Time from_hz(double hz) requires std::is_same_v<Ctx, Fixed> {
    return Time(Fixed{Duration::from_secs_f64(1.0 / hz), Duration::zero()});
  }
  static Time from_duration(Duration step) requires std::is_same_v<Ctx, Fixed> {
    return Time(Fixed{step, Duration::zero()});
  }
  Duration timestep() const requires std::is_same_v<Ctx, Fixed> { return context_.timestep; }
  void set_timestep(Duration d) requires std::is_same_v<Ctx, Fixed> { context_.timestep = d; }
  Duration overstep() const requires std::is_same_v<Ctx, Fixed> { return context_.overstep; }
  double overstep_fraction() const requires std::is_same_v<Ctx, Fixed> {
    return context_.overstep.as_secs_f64() / context_.timestep.as_secs_f64();
  }
  void accumulate(Duration d) requires std::is_same_v<Ctx, Fixed> { context_.overstep += d; }
  // Takes one whole step out of the overstep; false when there is none.
  bool expend() requires std::is_same_v<Ctx, Fixed> {
    if (context_.overstep < context_.timestep) return false;
    context_.overstep -= context_.timestep;
    advance_by(context_.timestep);
    return true;
  }

private:
  template <class>
  friend class Time;
  Duration delta_ = Duration::zero();
  Duration elapsed_ = Duration::zero();
  Duration wrapped_ = Duration::zero();
  Duration wrap_period_ = Duration::from_secs(3600);
  Ctx context_{};
};

// How TimeSystems moves the clocks each frame.
struct TimeUpdateStrategy {
  struct Automatic {};
  struct ManualInstant {
    Instant instant;
  };
  struct ManualDuration {
    Duration duration;
  };
  std::variant<Automatic, ManualInstant, ManualDuration> mode = Automatic{};
};

// Instants sent by the render world each frame; the main world's clock reads
// the latest one.
struct TimeSender {
  Sender<Instant> sender;
};
struct TimeReceiver {
  Receiver<Instant> receiver;
};
struct TimeChannels {
  TimeSender sender;
  TimeReceiver receiver;
};
TimeChannels create_time_channels();

}  // namespace fw
