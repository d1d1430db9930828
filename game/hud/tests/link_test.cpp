/*
 * Checks the environment parsing and the link's behaviour against a fake host on a real loopback
 * socket. The link tests take a sender and the inbox from a HudLink, start it, and then compare
 * what the host reads with what was offered, or what the inbox yields with what the host wrote.
 * Connected does this setup for the tests that begin after the token line. Thread endings are
 * observed through the queues, with bounded waits because the link's threads are detached.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "fake_host.hpp"
#include "kelvo/game/hud/link.hpp"

namespace kelvo::game::hud {
namespace {

using testing::FakeHost;

// 32 hex digits in both cases, so upper and lower case are both covered.
constexpr const char* TOKEN = "0123456789abcdefABCDEF0123456789";

TEST(HudEnvironment, port_table) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> want;
  };
  // One leading plus is allowed and port 0 is accepted. The parser gives up on 99999999999 at its
  // fifth digit, when the value 99999 passes 65535, so the long input never overflows.
  const Case cases[] = {
      {"+8080", 8080}, {"8080", 8080}, {"0", 0},           {"65535", 65535},     {"-1", std::nullopt},
      {"65536", std::nullopt}, {"", std::nullopt}, {" 8080", std::nullopt}, {"8080 ", std::nullopt},
      {"+", std::nullopt},     {"++80", std::nullopt}, {"80a", std::nullopt}, {"99999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_hud_port(c.text), c.want) << '"' << c.text << '"';
}

TEST(HudEnvironment, token_table) {
  const std::string t32 = TOKEN;
  struct Case {
    std::string text;
    bool valid;
  };
  // Each bad row breaks one rule: 31 characters, 33 characters, a letter past f, a space, and an
  // empty text.
  const Case cases[] = {
      {t32, true},
      {t32.substr(0, 31), false},
      {t32 + "a", false},
      {std::string(31, 'a') + "g", false},
      {std::string(31, 'a') + " ", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_hud_token(c.text), c.valid) << c.text.size();
}

TEST(HudEnvironment, both_variables_must_be_present_and_valid) {
  ::unsetenv("KELVO_HUD_PORT");
  ::unsetenv("KELVO_HUD_TOKEN");
  EXPECT_FALSE(read_hud_environment().has_value());
  ::setenv("KELVO_HUD_PORT", "+8080", 1);
  EXPECT_FALSE(read_hud_environment().has_value());
  // The port alone is not enough. start_hud_link returns before it publishes an outbox, which is
  // why the next call finds none.
  EXPECT_FALSE(start_hud_link().has_value());
  send_to_hud("state", JsonValue(1));  // no link: dropped, nothing built
  ::setenv("KELVO_HUD_TOKEN", TOKEN, 1);
  const std::optional<HudEnvironment> env = read_hud_environment();
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->port, 8080);
  EXPECT_EQ(env->token, TOKEN);
  ::setenv("KELVO_HUD_TOKEN", "\xff", 1);
  // The port is still set here, so the bad token alone causes the refusal.
  EXPECT_FALSE(read_hud_environment().has_value());
  ::unsetenv("KELVO_HUD_PORT");
  ::unsetenv("KELVO_HUD_TOKEN");
}

TEST(HudLink, token_line_then_the_first_32_messages_posted_before_connecting) {
  FakeHost host;
  HudLink link(HudEnvironment{.port = host.port(), .token = TOKEN});
  // The sender is taken before start, which consumes the link.
  fw::Sender<std::string> outbox = link.outbox();
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(offer(outbox, "state", JsonValue(i)));
  // No thread is draining the queue yet, so the 33rd message must be refused.
  EXPECT_FALSE(offer(outbox, "state", JsonValue(32)));
  HudInbox inbox = link.take_inbox();
  std::move(link).start();

  ASSERT_TRUE(host.accept());
  EXPECT_EQ(host.read_line(), TOKEN);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(host.read_line(), "[\"state\"," + std::to_string(i) + "]");
  // A short timeout is enough to show that the refused message 32 is not sent later.
  host.set_read_timeout_ms(200);
  EXPECT_EQ(host.read_line(), "<timeout>");
  EXPECT_TRUE(host.pending().empty());

  // Later messages are written as they come, with compact payloads.
  EXPECT_TRUE(offer(outbox, "audio", JsonValue(JsonValue::Object{{"b", JsonValue(1.5)}, {"a", JsonValue("x\n")}})));
  host.set_read_timeout_ms(10000);
  // Keys come out sorted, although b was given first. The line feed inside the string is escaped,
  // so it cannot break the message into two lines.
  EXPECT_EQ(host.read_line(), R"(["audio",{"a":"x\n","b":1.5}])");

  // The HUD closes: the reader ends and the inbound queue closes.
  host.close();
  auto r = inbox.queue->lock().unwrap()->recv_timeout(fw::Duration::from_millis(10000));
  EXPECT_FALSE(r.has_value());
  // Disconnected, not a timeout, shows that the reader thread has dropped its sender.
  EXPECT_EQ(r.error(), fw::RecvTimeoutError::Disconnected);
}

TEST(HudLink, a_failed_connection_closes_both_queues) {
  std::uint16_t port;
  {
    FakeHost gone;
    // The listener is destroyed at the end of this block, which leaves a port number that nothing
    // listens on.
    port = gone.port();
  }
  HudLink link(HudEnvironment{.port = port, .token = TOKEN});
  fw::Sender<std::string> outbox = link.outbox();
  HudInbox inbox = link.take_inbox();
  std::move(link).start();
  auto r = inbox.queue->lock().unwrap()->recv_timeout(fw::Duration::from_millis(10000));
  ASSERT_FALSE(r.has_value());
  // The inbound sender is declared last in LinkThread and so is destroyed first. The outbound
  // queue may still be open at this point, hence the polling below.
  EXPECT_EQ(r.error(), fw::RecvTimeoutError::Disconnected);
  // The link thread has ended: sends find the queue disconnected.
  for (int i = 0; i < 200 && !outbox.is_closed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(outbox.is_closed());
  EXPECT_FALSE(offer(outbox, "state", JsonValue()));
}

// Starts a link to a fresh fake host and returns after the token line.
struct Connected {
  FakeHost host;
  std::optional<fw::Sender<std::string>> outbox;
  HudInbox inbox;

  // The local link is gone when the constructor returns. The connection lives on in the detached
  // threads, and the queue ends are kept in outbox and inbox.
  Connected() {
    HudLink link(HudEnvironment{.port = host.port(), .token = TOKEN});
    outbox.emplace(link.outbox());
    inbox = link.take_inbox();
    std::move(link).start();
    EXPECT_TRUE(host.accept());
    EXPECT_EQ(host.read_line(), TOKEN);
  }

  // Waits up to 10 seconds for a value. An empty result is either a timeout or a closed queue, and
  // error() tells which.
  fw::Expected<JsonValue, fw::RecvTimeoutError> next() {
    return inbox.queue->lock().unwrap()->recv_timeout(fw::Duration::from_millis(10000));
  }
};

TEST(HudLink, a_host_that_stops_reading_ends_the_writer_after_the_send_timeout_but_commands_still_arrive) {
  Connected c;
  // Large messages fill the socket buffers; the host reads none of them.
  const JsonValue big(std::string(1 << 20, 'x'));
  for (int i = 0; i < 16; ++i) (void)offer(*c.outbox, "state", big);
  bool closed = false;
  // Messages are offered on every round because the send timeout only counts during a write; an
  // idle link thread waits on its queue instead. The loop gives up after about 20 seconds.
  for (int i = 0; i < 400 && !closed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)offer(*c.outbox, "state", big);
    closed = c.outbox->is_closed();
  }
  EXPECT_TRUE(closed);
  // Half-closed: the reader still delivers commands.
  ASSERT_TRUE(c.host.write("[\"init\"]\n"));
  auto v = c.next();
  // The reader thread has its own socket handle and inbound sender, so the end of the writer does
  // not stop it.
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->dump(), "[\"init\"]");
}

// nested(2) gives "[[]]".
std::string nested(int levels) { return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']'); }

TEST(HudLink, inbound_lines_are_framed_and_parsed_one_value_each) {
  Connected c;
  // The carriage return stays in the line and is accepted as JSON whitespace.
  ASSERT_TRUE(c.host.write("[\"init\"]\r\n"));
  ASSERT_TRUE(c.host.write("\n"));                    // blank: skipped
  ASSERT_TRUE(c.host.write("[1] [2]\n"));             // two values: skipped
  ASSERT_TRUE(c.host.write("[\"bad\xff\"]\n"));       // invalid UTF-8: skipped
  ASSERT_TRUE(c.host.write(nested(128) + "\n"));      // too deep: skipped
  ASSERT_TRUE(c.host.write(nested(127) + "\n"));      // deepest allowed
  ASSERT_TRUE(c.host.write("  {\"k\":true}  \n"));
  ASSERT_TRUE(c.host.write("\"last\""));              // ends at end of stream
  c.host.close();

  auto a = c.next();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->dump(), "[\"init\"]");
  auto b = c.next();
  ASSERT_TRUE(b.has_value());
  // The four bad lines in between left nothing in the queue, so the second value is already the
  // deepest allowed one.
  EXPECT_EQ(b->dump(), nested(127));
  auto d = c.next();
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->dump(), "{\"k\":true}");
  auto e = c.next();
  ASSERT_TRUE(e.has_value());
  // LineReader hands out the unfinished text at end of stream, so the missing line feed loses
  // nothing.
  EXPECT_EQ(e->dump(), "\"last\"");
  EXPECT_FALSE(c.next().has_value());
}

TEST(HudLink, a_line_of_exactly_the_limit_parses_and_one_byte_more_ends_reading) {
  Connected c;
  // ["init"] padded with spaces: 2,000,000 bytes with its line feed.
  std::string at_limit = "[\"init\"]";
  // The line feed counts toward the limit, so the text is padded to one byte less.
  at_limit.resize(MAX_LINE_BYTES - 1, ' ');
  at_limit.push_back('\n');
  ASSERT_EQ(at_limit.size(), 2'000'000u);
  std::string over = "[\"hostFocus\"]";
  over.resize(MAX_LINE_BYTES, ' ');
  over.push_back('\n');
  ASSERT_EQ(over.size(), 2'000'001u);

  // The two long lines come to about 4 MB, so they are written from another thread while this one
  // receives.
  std::thread writer([&] {
    c.host.write(at_limit);
    c.host.write(over);
    c.host.write("[\"after\"]\n");
  });
  auto first = c.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->dump(), "[\"init\"]");
  // Reading stops inside the long line, so neither it nor the "after" line arrives.
  auto end = c.next();
  EXPECT_FALSE(end.has_value());
  EXPECT_EQ(end.error(), fw::RecvTimeoutError::Disconnected);
  // The thread uses c and both strings by reference, so it must end before they do.
  writer.join();
}

}  // namespace
}  // namespace kelvo::game::hud
