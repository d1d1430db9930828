// The command encoder's shared frame: how an encoder command is looked up,
// refused, deferred or recorded. The encoder's copy commands, its passes and
// its acceleration-structure commands are in three files; all take the
// global lock through `encoder_command` or take it themselves.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "global_state.hpp"

namespace kelvo::gpu_core {

// Outcome of looking up an encoder for a command: either a refusal to return
// at once (state error), or the encoder, which may already hold a deferred
// error (then the command is accepted and ignored).
struct EncoderAccess {
  std::shared_ptr<CommandEncoderObj> encoder;
  std::optional<CoreError> refusal;
};

inline EncoderAccess access_encoder(Global& g, CommandEncoderId id) {
  EncoderAccess a;
  auto it = g.encoders.entries.find(id.raw);
  if (it == g.encoders.entries.end() || !it->second.object) {
    a.refusal = encoder_state_error(EncoderStateError::Invalid);
    return a;
  }
  auto e = it->second.object;
  switch (e->state) {
    case EncoderState::Recording: a.encoder = e; break;
    case EncoderState::Locked: a.refusal = encoder_state_error(EncoderStateError::Locked); break;
    case EncoderState::Ended: a.refusal = encoder_state_error(EncoderStateError::Ended); break;
    case EncoderState::Invalid: a.refusal = encoder_state_error(EncoderStateError::Invalid); break;
  }
  return a;
}

inline void defer(CommandEncoderObj& e, CoreError err) {
  if (!e.deferred_error) e.deferred_error = std::move(err);
}

// Common frame of an encoder command: state check, fault, then `record`
// (which returns a deferred validation error or nothing). `detail(LogText&)`
// writes the call-log text in place and runs only while the log keeps
// lines: encoders record hundreds of commands a frame, and building the
// line cost more than the command itself.
template <class D, class F>
inline std::optional<CoreError> encoder_command(Global& g, CommandEncoderId id, const char* op, D detail, F record) {
  auto line = [&](std::string_view tail) {
    g.write_log_with([&](LogText& t) {
      t << op << ' ' << id << ' ';
      detail(t);
      t << tail;
    });
  };
  std::lock_guard<std::mutex> lock(g.mutex);
  EncoderAccess a = access_encoder(g, id);
  if (!a.refusal) {
    if (auto f = g.take_fault(op)) a.refusal = *f;
  }
  if (a.refusal) {
    if (g.logging()) line(" -> refused: " + a.refusal->message);
    return a.refusal;
  }
  if (a.encoder->deferred_error) {
    line(" (encoder already invalid)");
    return std::nullopt;
  }
  if (auto e = record(*a.encoder)) {
    if (g.logging()) line(" -> deferred error: " + e->message);
    defer(*a.encoder, std::move(*e));
  } else {
    line("");
  }
  return std::nullopt;
}

// Looks a copy operand up and checks it is alive and has the usage the
// command needs.
inline std::optional<CoreError> copy_check_buffer(Global& g, BufferId id, std::uint32_t usage, const char* usage_name,
                                                  std::shared_ptr<BufferObj>& out) {
  std::optional<CoreError> err;
  out = g.lookup(g.buffers, id, err);
  if (err) return err;
  if (out->destroyed) return validation_error(to_string(id) + " has been destroyed");
  if ((out->desc.usage & usage) == 0) return validation_error(to_string(id) + " usage lacks " + usage_name);
  return std::nullopt;
}

}  // namespace kelvo::gpu_core
