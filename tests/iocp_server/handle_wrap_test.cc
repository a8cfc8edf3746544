// Both versions once the handle counter wraps: socket values stay positive ints, connections
// keep echoing across the wrap, and a value handed out again never lets a caller that kept it
// from an earlier client reach the slot's new connection. The second version's recycled
// accepts never take the slot's value or its last client's.
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/iocp/handle_table.h"
#include "server_fixture.h"

namespace quill::iocp::testing {
namespace {

template <class Server>
class HandleWrapTest : public ::testing::Test {
 protected:
  // Few slots (the second version keeps at least 100), so that slots are re-armed often.
  static constexpr int kSlots = std::is_same_v<Server, IocpServer> ? 2 : 100;

  // Later tests of this process get values never handed out before.
  static void TearDownTestSuite() {
    platform::set_next_handle_value_for_testing(platform::kLargestHandle / 2);
  }

  RecordingServer<Server> s;
};

using Versions = ::testing::Types<IocpServer, IocpServer2>;
TYPED_TEST_SUITE(HandleWrapTest, Versions);

// The n-th client of the server: connects, echoes a line and leaves.
template <class S>
::testing::AssertionResult echo_and_leave(S& s, int n) {
  Client client(s.port);
  const std::string text = "line " + std::to_string(n);
  if (!client.connected() || s.accepted_slot(n) < 1) {
    return ::testing::AssertionFailure() << "client " << n << " not accepted";
  }
  if (!client.write_all(text) || client.read_exactly(text.size()) != text) {
    return ::testing::AssertionFailure() << "client " << n << " not echoed";
  }
  client.close_now();
  if (!eventually([&] { return s.log.count('c') >= n; })) {
    return ::testing::AssertionFailure() << "client " << n << " not closed";
  }
  return ::testing::AssertionSuccess();
}

// Connects clients (kept in `clients`) until one is accepted on `slot`, then checks that a
// caller who kept the slot's earlier value `old_socket` reaches nobody. Gives the new client's
// socket value (0: no client reached the slot).
template <class S>
int check_next_client_of_slot(S& s, int slot, int old_socket, int slots,
                              std::vector<std::unique_ptr<Client>>& clients) {
  int next_socket = 0;
  for (int n = 2; n <= slots + 1 && next_socket == 0; ++n) {
    clients.push_back(std::make_unique<Client>(s.port));
    if (s.accepted_slot(n) == slot) next_socket = s.accepted_socket(n);
  }
  EXPECT_NE(next_socket, 0);
  EXPECT_NE(next_socket, old_socket);
  EXPECT_FALSE(s.server.send_to_connection(slot, old_socket, "stale"));
  EXPECT_EQ(s.server.read_received_data(slot, 1, old_socket), "");
  return next_socket;
}

TYPED_TEST(HandleWrapTest, ConnectionsKeepEchoingAcrossTheWrap) {
  auto& s = this->s;
  constexpr int kSlots = TestFixture::kSlots;
  // A start makes about two handles a slot, and each client's leaving one more: the counter
  // wraps after some dozens of clients.
  platform::set_next_handle_value_for_testing(platform::kLargestHandle - 2 * kSlots - 20);
  ASSERT_GT(s.start(kSlots), 0);
  int previous = 0;
  int since_wrap = -1;  // clients echoed after the first one with a smaller value
  for (int n = 1; n <= kSlots + 60 && since_wrap < 3; ++n) {
    ASSERT_TRUE(echo_and_leave(s, n));
    const int socket = s.log.of('a')[n - 1].socket;
    ASSERT_GT(socket, 0) << "client " << n;
    if (since_wrap >= 0) {
      ++since_wrap;
    } else if (socket < previous) {
      since_wrap = 0;
    }
    previous = socket;
  }
  EXPECT_EQ(since_wrap, 3) << "the counter did not wrap";
  EXPECT_EQ(s.failed_sends.load(), 0);
  EXPECT_EQ(s.bad_reads.load(), 0);
}

TYPED_TEST(HandleWrapTest, AValueHandedOutAgainNeverReachesTheSlotsNextClient) {
  auto& s = this->s;
  constexpr int kSlots = TestFixture::kSlots;
  ASSERT_GT(s.start(kSlots), 0);
  Client first(s.port);
  const int slot = s.accepted_slot(1);
  const int old_socket = s.accepted_socket(1);
  ASSERT_TRUE(first.write_all("a"));
  ASSERT_EQ(first.read_exactly(1), "a");
  // The counter comes round to the first client's value just as its slot is re-armed.
  platform::set_next_handle_value_for_testing(static_cast<platform::Handle>(old_socket));
  first.close_now();
  ASSERT_TRUE(eventually([&] { return s.log.count('c') == 1; }));

  // A caller that kept the first client's value reaches nobody; the slot's new client echoes.
  std::vector<std::unique_ptr<Client>> clients;
  ASSERT_NE(check_next_client_of_slot(s, slot, old_socket, kSlots, clients), 0);
  Client& next = *clients.back();
  ASSERT_TRUE(next.write_all("b"));
  EXPECT_EQ(next.read_exactly(1), "b");
}

// As above, with the monitor recycling the slot's accept between the two clients, and a first
// client that is never sent anything: the value kept from the slot's next client is the last
// client's, whatever the slot held since. The counter comes round to that value just as the
// recycle makes the slot's new accept socket (the test holds the slot's lock until the
// monitor waits for it there).
TYPED_TEST(HandleWrapTest, AValueHandedOutAgainNeverReachesTheNextClientAfterARecycle) {
  auto& s = this->s;
  constexpr int kSlots = TestFixture::kSlots;
  s.echo = false;
  // A default time-out of -9 makes a waiting accept overdue one second after it was armed; the
  // time-out event gives connected clients a real time-out.
  s.timeout_hook = [&](int slot) { s.server.set_connection_timeout(slot, 60); };
  ASSERT_GT(s.start(kSlots, -9, 1000, true), 0);
  auto accept_socket = [&](int slot) {
    int socket = 0;
    s.server.get_peer_address(slot, nullptr, nullptr, &socket);
    return socket;
  };
  auto first = std::make_unique<Client>(s.port);
  const int slot = s.accepted_slot(1);
  const int old_socket = s.accepted_socket(1);
  first->close_now();
  ASSERT_TRUE(eventually([&] { return s.log.count('c') == 1; }));
  ASSERT_TRUE(eventually([&] { return accept_socket(slot) != old_socket; }));
  // Accepts armed from now on wait 70 s before they are recycled: the slot's next one stays.
  ASSERT_TRUE(s.server.set_default_timeout(60));
  auto& lock = s.instance().load_connections()->at(slot)->lock;
  lock.enter_section();
  // The re-armed accept becomes overdue and the monitor reaches the slot.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  platform::set_next_handle_value_for_testing(static_cast<platform::Handle>(old_socket));
  lock.leave_section();
  // Recycled: the slot's new accept has the new default time-out.
  ASSERT_TRUE(eventually([&] { return s.server.get_remaining_seconds(slot) > 0; }));

  std::vector<std::unique_ptr<Client>> clients;
  EXPECT_NE(check_next_client_of_slot(s, slot, old_socket, kSlots, clients), 0);
}

// The second version keeps a waiting accept's socket as the slot's value (the first keeps none).
// When the monitor recycles that accept, the new accept socket gets neither the slot's value
// nor its last client's, also when the counter comes round to one of them and the value taken
// in its place is the other. Each case makes its own server, which makes no other handle
// meanwhile: no accept of it is overdue but the one the test makes so.
TEST(RecycledAcceptTest, GetsNeitherTheSlotsValueNorItsLastClientsWhicheverComesFirst) {
  struct Case {
    const char* name;
    bool counter_at_slots_value;  // else at the last client's, the slot's being the next free one
  };
  for (Case c : {Case{"the counter comes round to the slot's value", true},
                 Case{"the counter comes round to the last client's value", false}}) {
    SCOPED_TRACE(c.name);
    RecordingServer<IocpServer2> s;
    ASSERT_GT(s.start(), 0);
    auto slot_value = [&](int slot) {
      int socket = 0;
      s.server.get_peer_address(slot, nullptr, nullptr, &socket);
      return static_cast<platform::Handle>(socket);
    };
    auto client = std::make_unique<Client>(s.port);
    const int slot = s.accepted_slot();
    const auto last_client = static_cast<platform::Handle>(s.accepted_socket());
    // The slot's next accept socket takes the first free value after the client's.
    platform::set_next_handle_value_for_testing(last_client + 1);
    client->close_now();
    ASSERT_TRUE(eventually([&] { return slot_value(slot) != last_client; }));
    const platform::Handle waiting = slot_value(slot);
    platform::set_next_handle_value_for_testing(c.counter_at_slots_value ? waiting : last_client);
    // The accept is overdue once it has waited 11 seconds; the recycled one has the default
    // time-out again.
    ASSERT_TRUE(s.server.set_connection_timeout(slot, 1));
    ASSERT_TRUE(eventually([&] { return s.server.get_remaining_seconds(slot) > 1; },
                           std::chrono::seconds(60)));
    const platform::Handle recycled = slot_value(slot);
    EXPECT_NE(recycled, waiting);
    EXPECT_NE(recycled, last_client);
  }
}

}  // namespace
}  // namespace quill::iocp::testing
