/*
 * Carries HUD messages between bounded queues and a loopback TCP connection, using one thread for
 * each direction. start_hud_link checks the environment, publishes the outbound sender in
 * g_outbox, takes the inbox and starts the link thread. That thread sends the token line, hands a
 * cloned socket handle to a reader thread and then writes queued text. The reader turns incoming
 * lines into JSON values for the inbox. Neither thread reports an error: each drops its queue
 * ends, and the other side sees a disconnected queue.
 */
#include "kelvo/game/hud/link.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "fw/core/env.hpp"
#include "fw/core/thread.hpp"
#include "kelvo/game/json/writer.hpp"
#include "kelvo/platform/net/tcp_stream.hpp"

namespace kelvo::game::hud {
namespace {

using platform::TcpStream;

// Set once, never cleared: the outbound queue is never closed from the
// sending side for the life of the process.
std::atomic<fw::Sender<std::string>*> g_outbox{nullptr};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads newline-framed lines through a fixed buffer. A line longer than
// MAX_LINE_BYTES is never completed: reading stops at byte MAX_LINE_BYTES + 1.
class LineReader {
public:
  explicit LineReader(TcpStream& s) : stream_(s) {}

  enum class Result { Line, End, TooLong };

  // Copies buffered bytes into line up to and including the line feed, refilling the buffer only
  // once it is used up. Bytes after the line feed stay between pos_ and len_ for the next call.
  Result next(std::string& line) {
    line.clear();
    for (;;) {
      if (pos_ == len_) {
        const long n = stream_.read_some(buffer_, sizeof buffer_);
        // A read error counts as end of stream. Text left without a line feed is still handed out
        // as a line.
        if (n <= 0) return line.empty() ? Result::End : Result::Line;
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
      }
      // The extra byte lets an overlong line be noticed: with a limit of 2,000,000 and 1,999,990
      // bytes held, at most 11 more are taken. The size never passes the limit plus one, so the
      // subtraction cannot wrap.
      const std::size_t allowed = MAX_LINE_BYTES + 1 - line.size();
      const std::size_t avail = std::min(len_ - pos_, allowed);
      const char* start = buffer_ + pos_;
      const void* nl = std::memchr(start, '\n', avail);
      const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : avail;
      line.append(start, take);
      pos_ += take;
      if (line.size() > MAX_LINE_BYTES) return Result::TooLong;
      if (nl) return Result::Line;
    }
  }

private:
  TcpStream& stream_;
  char buffer_[READ_BUFFER_BYTES];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

void run_hud_reader(TcpStream stream, fw::Sender<JsonValue> inbound) {
  auto reader = std::make_unique<LineReader>(stream);
  std::string line;
  for (;;) {
    // End and TooLong both finish the reader, because after a cut line the framing is lost.
    if (reader->next(line) != LineReader::Result::Line) break;
    std::optional<JsonValue> value = parse_json(line);
    // A line that does not parse is skipped and the connection goes on.
    if (!value) continue;
    if (!inbound.send(std::move(*value))) break;
  }
  // The duplicate handle and the inbound sender go with this frame: the
  // bridge then finds the queue drained and closed.
}

struct LinkThread {
  HudEnvironment env;
  fw::Receiver<std::string> outbound;
  std::optional<fw::Sender<JsonValue>> inbound;
};

void run_hud_client(LinkThread link) {
  TcpStream stream = TcpStream::connect_loopback(link.env.port);
  // Returning here destroys link, which closes both queues.
  if (!stream.is_open()) return;
  (void)stream.set_nodelay(true);
  {
    std::string line = std::move(link.env.token);
    line.push_back('\n');
    const bool failed = stream.write_all(line.data(), line.size()).has_value();
    // Wipe the secret from memory before anything else can fail.
    std::fill(line.begin(), line.end(), '\0');
    if (failed) return;
  }
  // Reading and writing block independently, so each thread gets its own handle.
  TcpStream reader_stream = stream.try_clone();
  if (!reader_stream.is_open()) return;
  fw::spawn_thread("hud reader",
                   [s = std::move(reader_stream), tx = std::move(*link.inbound)]() mutable {
                     run_hud_reader(std::move(s), std::move(tx));
                   })
      .detach();
  // Moving from the optional leaves it engaged, so it is emptied here. The reader's sender is then
  // the one whose end closes the inbound queue.
  link.inbound.reset();
  (void)stream.set_send_timeout_ms(SEND_TIMEOUT_MS);
  static constexpr char LF = '\n';
  for (;;) {
    auto text = link.outbound.recv();
    if (!text) break;
    // write_all returns a value on failure, so a true condition ends the writer.
    if (stream.write_all(text->data(), text->size())) break;
    if (stream.write_all(&LF, 1)) break;
  }
  // Leaving drops the socket and the outbound receiver: every later
  // send_to_hud finds the queue disconnected.
}

}  // namespace

std::optional<std::uint16_t> parse_hud_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the sum small: at most 65535 * 10 + 9 = 655359, far below
    // the 32-bit limit.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

bool is_valid_hud_token(std::string_view text) {
  if (text.size() != TOKEN_LENGTH) return false;
  for (char c : text) {
    if (!is_hex(c)) return false;
  }
  return true;
}

std::optional<HudEnvironment> read_hud_environment() {
  const fw::EnvValue port = fw::env_var("KELVO_HUD_PORT");
  const fw::EnvValue token = fw::env_var("KELVO_HUD_TOKEN");
  if (!port.is_value() || !token.is_value()) return std::nullopt;
  const std::optional<std::uint16_t> p = parse_hud_port(port.value());
  if (!p || !is_valid_hud_token(token.value())) return std::nullopt;
  return HudEnvironment{.port = *p, .token = token.value()};
}

HudLink::HudLink(HudEnvironment env) : env_(std::move(env)) {
  auto [out_tx, out_rx] = fw::bounded<std::string>(OUTBOX_CAPACITY);
  auto [in_tx, in_rx] = fw::bounded<JsonValue>(INBOX_CAPACITY);
  outbox_.emplace(std::move(out_tx));
  outbound_rx_.emplace(std::move(out_rx));
  inbound_tx_.emplace(std::move(in_tx));
  inbound_rx_.emplace(std::move(in_rx));
}

HudInbox HudLink::take_inbox() {
  if (!inbound_rx_) fw::fatal("HUD inbox already taken");
  HudInbox inbox{std::make_unique<fw::Mutex<fw::Receiver<JsonValue>>>(std::move(*inbound_rx_))};
  inbound_rx_.reset();
  return inbox;
}

void HudLink::start() && {
  if (!outbound_rx_ || !inbound_tx_) fw::fatal("HUD link already started");
  LinkThread link{.env = std::move(env_), .outbound = std::move(*outbound_rx_), .inbound = std::move(*inbound_tx_)};
  outbound_rx_.reset();
  inbound_tx_.reset();
  fw::spawn_thread("hud link", [l = std::move(link)]() mutable { run_hud_client(std::move(l)); }).detach();
}

// Builds one array such as ["state",5] and queues it without waiting. The result is false when the
// text was not queued; the link thread adds the line feed.
bool offer(fw::Sender<std::string>& outbox, std::string_view kind, const JsonValue& payload) {
  std::string text = "[";
  json::write_string(text, kind);
  text.push_back(',');
  payload.dump_to(text);
  text.push_back(']');
  return outbox.try_send(std::move(text)).has_value();
}

std::optional<HudInbox> start_hud_link() {
  std::optional<HudEnvironment> env = read_hud_environment();
  if (!env) return std::nullopt;
  HudLink link(std::move(*env));
  auto* published = new fw::Sender<std::string>(link.outbox());
  fw::Sender<std::string>* expected = nullptr;
  // Only the first link is published. The release half pairs with the acquire load in send_to_hud,
  // and publishing before start lets messages queue up ahead of the connection.
  if (!g_outbox.compare_exchange_strong(expected, published, std::memory_order_acq_rel)) delete published;
  HudInbox inbox = link.take_inbox();
  std::move(link).start();
  return inbox;
}

void send_to_hud(std::string_view kind, const JsonValue& payload) {
  fw::Sender<std::string>* outbox = g_outbox.load(std::memory_order_acquire);
  if (!outbox) return;
  (void)offer(*outbox, kind, payload);
}

}  // namespace kelvo::game::hud
