/*
 * Tests the edge TCP session registry and ClientIPFromAddr. The registry binds a client IP to a
 * pending session holding a share key, token and upstream address. ClientIPFromAddr turns a remote
 * address into the IP string used as that binding's key. A new registration from the same IP
 * replaces the binding and its session key, while lookups leave it in place. Registration waits
 * for the registry lock only up to a timeout, and SwitchUpstream is a coroutine driven on a
 * private io_context.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <regex>
#include <thread>

#include "edge/tcp_sessions.h"

namespace zav::edge {
namespace {

using namespace std::chrono_literals;

// io.run returns once the coroutine finishes, so the future is ready. The target address is fixed,
// because only the error outcome is checked.
base::Error switchUpstream(TCPSessionRegistry& reg, const std::string& key) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, reg.SwitchUpstream(key, "127.0.0.1:9"), boost::asio::use_future);
  io.run();
  return done.get();
}

TEST(ClientIPFromAddr, NormalisesSoThatOneClientMeetsItsBindingOverEitherFamily) {
  struct Case {
    std::string addr, want;
  } cases[] = {
      {"", ""},
      {"192.0.2.7:5000", "192.0.2.7"},
      {"[::ffff:192.0.2.7]:5000", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"192.0.2.7", "192.0.2.7"},
      {"[2001:DB8:0:0:0:0:0:1]:80", "2001:db8::1"},
      {"[2001:0db8:0:1:0:0:0:1]:80", "2001:db8:0:1::1"},
      {"[2001:db8:0:0:1:0:0:1]:80", "2001:db8::1:0:0:1"},
      {"[2001:db8:0:1:1:1:1:1]:80", "2001:db8:0:1:1:1:1:1"},
      {"[::1]:80", "::1"},
      {"[::]:80", "::"},
      {"[::1.2.3.4]:80", "::102:304"},
      {"[fe80::1%eth0]:22", "fe80::1%eth0"},
      {"example.com:80", "example.com"},
      {"010.0.0.1:80", "010.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClientIPFromAddr(c.addr), c.want) << c.addr;
}

TEST(TCPSessionRegistry, ALaterRegistrationFromTheSameIPReplacesTheBindingAndItsKey) {
  TCPSessionRegistry reg;
  // An empty IP is refused before anything is stored.
  auto empty = reg.CreatePending("", "share", "tok", "10.0.0.5:22");
  EXPECT_EQ(empty.err.message(), "client ip 为空");

  auto first = reg.CreatePending("192.0.2.7", "share-a", "tok-a", "10.0.0.5:22");
  ASSERT_FALSE(first.err);
  EXPECT_TRUE(std::regex_match(first.value, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")))
      << first.value;
  // Registering another IP in between must not disturb the first IP's binding.
  auto other = reg.CreatePending("192.0.2.8", "share-c", "tok-c", "10.0.0.7:22");
  auto second = reg.CreatePending("192.0.2.7", "share-b", "tok-b", "10.0.0.6:22");
  ASSERT_FALSE(second.err);
  EXPECT_NE(second.value, first.value);

  // A lookup does not consume the binding.
  for (int i = 0; i < 2; ++i) {
    auto found = reg.LookupByIP("192.0.2.7");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (ipBindingEntry{second.value, "share-b", "tok-b", "10.0.0.6:22", "192.0.2.7"}));
  }
  EXPECT_EQ(reg.LookupByIP("192.0.2.8")->sessionKey, other.value);
  EXPECT_FALSE(reg.LookupByIP("192.0.2.9"));

  // Nobody is connected: the replaced key is unknown, the current one merely idle.
  EXPECT_TRUE(switchUpstream(reg, first.value).is(ErrTCPSessionNotFound));
  EXPECT_TRUE(switchUpstream(reg, second.value).is(ErrTCPSessionNotConnected));
  EXPECT_TRUE(switchUpstream(reg, "no-such-key").is(ErrTCPSessionNotFound));
}

// The registry is built with a 50 ms lock timeout. The attempt runs on another thread while this
// thread holds the lock, so get() returns only after the attempt times out.
TEST(TCPSessionRegistry, RegistrationGivesUpWhenTheLockStaysTakenAndChangesNothing) {
  TCPSessionRegistry reg(50ms);
  auto kept = reg.CreatePending("192.0.2.7", "share-a", "tok-a", "10.0.0.5:22");
  ASSERT_FALSE(kept.err);
  {
    auto held = reg.lockForTesting();
    auto attempt = std::async(std::launch::async, [&] { return reg.CreatePending("192.0.2.7", "share-b", "tok-b", "10.0.0.6:22"); });
    auto r = attempt.get();
    EXPECT_TRUE(r.err.is(ErrTCPSessionLockTimeout));
    EXPECT_EQ(r.err.message(), "tcp session lock timeout");
  }
  // The failed attempt left the earlier binding in place, and once the lock is released the same
  // registration succeeds.
  EXPECT_EQ(reg.LookupByIP("192.0.2.7")->sessionKey, kept.value);
  auto later = reg.CreatePending("192.0.2.7", "share-b", "tok-b", "10.0.0.6:22");
  ASSERT_FALSE(later.err);
  EXPECT_EQ(reg.LookupByIP("192.0.2.7")->shareKey, "share-b");
}

}  // namespace
}  // namespace zav::edge
