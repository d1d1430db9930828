#pragma once
// The game's end of the HUD link. The HUD host starts the game with a
// loopback port and a 32-hex-digit token in the environment; the game
// connects back, sends the token line, and then both sides exchange one
// JSON value per line.
//
// Threads: the link thread connects, sends the token and then writes the
// outbound queue to the socket; the reader thread (its own duplicate of the
// socket) parses inbound lines into the inbound queue, which the bridge
// drains once a frame. One connection attempt per process, no reconnection;
// the game runs on without its HUD when either thread ends.
//
// The token is a secret: nothing here logs it or puts it into an error or
// status text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fw/core/channel.hpp"
#include "fw/core/mutex.hpp"
#include "kelvo/game/hud/json_value.hpp"

namespace kelvo::game::hud {

inline constexpr std::size_t OUTBOX_CAPACITY = 32;
inline constexpr std::size_t INBOX_CAPACITY = 256;
inline constexpr std::size_t READ_BUFFER_BYTES = 8192;
// The longest inbound line, its line feed included; a longer one ends reading.
inline constexpr std::size_t MAX_LINE_BYTES = 2'000'000;
inline constexpr std::uint32_t SEND_TIMEOUT_MS = 3000;
inline constexpr std::size_t TOKEN_LENGTH = 32;

// "+8080" and "8080" give 8080; an empty text, a lone sign, a minus sign,
// spaces, other characters and values above 65535 give none.
std::optional<std::uint16_t> parse_hud_port(std::string_view text);
// Exactly 32 ASCII hexadecimal digits of either case.
bool is_valid_hud_token(std::string_view text);

// Port and token from KELVO_HUD_PORT and KELVO_HUD_TOKEN, both present,
// valid UTF-8 and well formed; otherwise none (nothing is logged).
struct HudEnvironment {
  std::uint16_t port = 0;
  std::string token;  // secret
};
std::optional<HudEnvironment> read_hud_environment();

// The receiving end of the inbound queue, locked by the bridge for its
// whole per-frame drain (a main-world resource).
struct HudInbox {
  std::unique_ptr<fw::Mutex<fw::Receiver<JsonValue>>> queue;
};

// One link before its thread runs: the queues are made, the thread is not
// started yet. `outbox` is the sending end of the outbound queue.
class HudLink {
public:
  explicit HudLink(HudEnvironment env);
  HudLink(HudLink&&) noexcept = default;
  HudLink& operator=(HudLink&&) noexcept = default;

  fw::Sender<std::string>& outbox() { return *outbox_; }
  // Hands the receiving end of the inbound queue out (once).
  HudInbox take_inbox();
  // Starts the detached link thread; the link object is used up.
  void start() &&;

private:
  HudEnvironment env_;
  std::optional<fw::Sender<std::string>> outbox_;
  std::optional<fw::Receiver<std::string>> outbound_rx_;
  std::optional<fw::Sender<JsonValue>> inbound_tx_;
  std::optional<fw::Receiver<JsonValue>> inbound_rx_;
};

// Renders [kind, payload] compactly and offers it to `outbox` without
// waiting; dropped when 32 texts wait or the link thread has ended.
// True when the queue took it.
bool offer(fw::Sender<std::string>& outbox, std::string_view kind, const JsonValue& payload);

// Reads the environment and, when port and token are valid, publishes the
// outbound queue in the process-wide outbox (only the first call in a
// process does) and starts the link thread. Returns the inbox the bridge
// drains, or none when the link stays off.
std::optional<HudInbox> start_hud_link();

// Posts one message to the HUD from any thread; never blocks, never fails
// visibly: without a link, with 32 messages waiting or after the link
// thread ended, the message is dropped.
void send_to_hud(std::string_view kind, const JsonValue& payload);

}  // namespace kelvo::game::hud
