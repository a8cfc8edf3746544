// Loopback tests of the completion-port layer: accepts, receives, ordered sends, cancellation
// on close, port closing, stale handles.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../support/loopback_client.h"
#include "gtest/gtest.h"
#include "platform/iocp/sockets.h"

namespace quill::platform {
namespace {

using Client = quill::testing::LoopbackClient;

// A listen socket on an ephemeral loopback port, associated with a fresh port.
struct Listener {
  Listener() {
    port = create_completion_port();
    socket = create_socket();
    EXPECT_TRUE(bind_socket(socket, htonl(INADDR_LOOPBACK), 0));
    EXPECT_TRUE(listen_on_socket(socket, SOMAXCONN));
    EXPECT_EQ(associate_with_port(socket, port, 0), port);
    number = socket_local_port(socket);
  }
  ~Listener() {
    close_socket(socket);
    close_port(port);
  }
  Handle port = 0;
  Handle socket = 0;
  int number = 0;
};

struct AcceptSlot {
  Overlapped overlapped;
  Handle socket = 0;
  char address[32] = {};
};

Completion wait_completion(Handle port, bool expect_ok = true) {
  Completion completion;
  bool ok = get_queued_completion(port, &completion, 10000);
  EXPECT_EQ(ok, expect_ok) << "error " << completion.error;
  EXPECT_NE(completion.overlapped, nullptr);
  return completion;
}

// Accepts one client through a pending accept and associates the accepted socket.
Handle accept_one(Listener& listener, Client& client) {
  AcceptSlot slot;
  slot.socket = create_socket();
  if (!accept_into(listener.socket, slot.socket, slot.address, sizeof slot.address,
                   &slot.overlapped)) {
    EXPECT_EQ(last_error(), kErrorIoPending);
  }
  EXPECT_TRUE(client.connected());
  Completion done = wait_completion(listener.port);
  EXPECT_EQ(done.overlapped, &slot.overlapped);
  EXPECT_EQ(associate_with_port(slot.socket, listener.port, 7), listener.port);
  return slot.socket;
}

TEST(IocpLayerTest, HandlesAreNeverZeroNorReusedAndStaleOnesFail) {
  std::vector<Handle> seen;
  for (int i = 0; i < 50; ++i) {
    Handle socket = create_socket();
    ASSERT_NE(socket, 0u);
    for (Handle old : seen) ASSERT_NE(socket, old);
    seen.push_back(socket);
    ASSERT_TRUE(close_socket(socket));
  }
  EXPECT_FALSE(close_socket(seen.front()));
  EXPECT_EQ(last_error(), kWsaNotSocket);
  EXPECT_FALSE(close_socket(0));
  EXPECT_FALSE(bind_socket(seen.back(), 0, 0));
  EXPECT_EQ(last_error(), kWsaNotSocket);
  Completion completion;
  EXPECT_FALSE(get_queued_completion(seen.back(), &completion, 0));
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
  EXPECT_EQ(completion.overlapped, nullptr);
}

TEST(IocpLayerTest, ManyPendingAcceptsFillTheirOwnSocketsWithPeerAddresses) {
  Listener listener;
  std::vector<AcceptSlot> slots(5);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    slots[i].socket = create_socket();
    slots[i].overlapped.stamp = 100 + i;
    EXPECT_FALSE(accept_into(listener.socket, slots[i].socket, slots[i].address,
                             sizeof slots[i].address, &slots[i].overlapped));
    EXPECT_EQ(last_error(), kErrorIoPending);
  }
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 5; ++i) clients.push_back(std::make_unique<Client>(listener.number));
  std::vector<int> client_ports;
  for (auto& client : clients) client_ports.push_back(client->local_port());
  for (int i = 0; i < 5; ++i) {
    Completion done = wait_completion(listener.port);
    auto* slot = reinterpret_cast<AcceptSlot*>(done.overlapped);
    EXPECT_EQ(done.stamp, 100 + static_cast<std::uint64_t>(slot - slots.data()));
    sockaddr_in peer{};
    ASSERT_TRUE(read_accept_peer(slot->address, sizeof slot->address, &peer));
    EXPECT_EQ(format_ipv4(peer.sin_addr.s_addr), "127.0.0.1");
    EXPECT_NE(std::find(client_ports.begin(), client_ports.end(), ntohs(peer.sin_port)),
              client_ports.end());
  }
  for (auto& slot : slots) EXPECT_TRUE(close_socket(slot.socket));
}

TEST(IocpLayerTest, ReceivesDeliverBytesThenZeroAtThePeersEnd) {
  Listener listener;
  Client client(listener.number);
  Handle socket = accept_one(listener, client);
  char buffer[64];
  Overlapped receive;
  receive.stamp = 42;
  if (!receive_into(socket, buffer, sizeof buffer, &receive)) {
    EXPECT_EQ(last_error(), kErrorIoPending);
  }
  ASSERT_TRUE(client.write_all("hello"));
  Completion done = wait_completion(listener.port);
  EXPECT_EQ(done.overlapped, &receive);
  EXPECT_EQ(done.stamp, 42u);
  EXPECT_EQ(done.key, 0u) << "the key is the socket's own";
  EXPECT_EQ(std::string(buffer, done.bytes), "hello");
  client.close_now();
  receive_into(socket, buffer, sizeof buffer, &receive);
  done = wait_completion(listener.port);
  EXPECT_EQ(done.bytes, 0u);
  EXPECT_EQ(done.error, 0);
  close_socket(socket);
}

TEST(IocpLayerTest, DataAndTheEndThatArrivedBeforeTheReceiveAreBothDelivered) {
  Listener listener;
  Client client(listener.number);
  Handle socket = accept_one(listener, client);
  ASSERT_TRUE(client.write_all("abc"));
  client.close_now();
  // Let the port see the input edges while no receive waits.
  Completion none;
  EXPECT_FALSE(get_queued_completion(listener.port, &none, 100));
  char buffer[64];
  Overlapped receive;
  receive_into(socket, buffer, sizeof buffer, &receive);
  Completion done = wait_completion(listener.port);
  EXPECT_EQ(std::string(buffer, done.bytes), "abc");
  receive_into(socket, buffer, sizeof buffer, &receive);  // the end raises no new edge
  done = wait_completion(listener.port);
  EXPECT_EQ(done.bytes, 0u);
  close_socket(socket);
}

TEST(IocpLayerTest, PeerResetFailsTheReceiveWithTheLostConnectionCode) {
  Listener listener;
  Client client(listener.number);
  Handle socket = accept_one(listener, client);
  char buffer[64];
  Overlapped receive;
  receive_into(socket, buffer, sizeof buffer, &receive);
  client.reset();
  Completion done = wait_completion(listener.port, false);
  EXPECT_EQ(done.error, kErrorNetnameDeleted);
  close_socket(socket);
}

// Sends posted back to back reach the peer whole and in order, and each completes with its full
// length once all its bytes are written: the socket is closed right after the last completion,
// so a send reported before its tail was written would lose bytes. The peer reads slowly at
// first, so sends larger than the socket buffers are written in parts as room frees up.
TEST(IocpLayerTest, SendsCompleteWholeAndInOrderWithManyInFlight) {
  struct Case {
    const char* name;
    int sends;
    std::size_t bytes;
    bool written_in_parts;  // no send fits the socket buffers whole
  };
  const Case cases[] = {
      {"many in flight", 40, 100000, false},
      {"each larger than the socket buffers", 3, std::size_t{16} << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listener listener;
    Client client(listener.number);
    Handle socket = accept_one(listener, client);
    // Every 4-byte word holds its own index, so a lost or repeated stretch shows anywhere.
    std::vector<std::uint32_t> words(c.sends * c.bytes / 4);
    std::uint32_t* word = words.data();
    for (std::uint32_t i = 0; i < words.size(); ++i) word[i] = i;
    const std::string_view data(reinterpret_cast<const char*>(words.data()), c.sends * c.bytes);
    std::vector<Overlapped> overlapped(c.sends);
    for (int i = 0; i < c.sends; ++i) {
      const bool at_once = send_from(socket, data.data() + i * c.bytes, c.bytes, &overlapped[i]);
      if (!at_once) {
        ASSERT_EQ(last_error(), kErrorIoPending);
      }
      ASSERT_FALSE(c.written_in_parts && at_once) << "send " << i << " fitted the buffers whole";
    }
    std::string received;
    std::thread reader([&] {
      constexpr std::size_t kSlowPiece = 64 << 10;
      for (int i = 0; i < 8; ++i) {
        received += client.read_exactly(kSlowPiece);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      received += client.read_exactly(data.size() + 1);  // the rest, up to the end
    });
    std::vector<Overlapped*> order;
    for (int i = 0; i < c.sends; ++i) {
      Completion done = wait_completion(listener.port);
      EXPECT_EQ(done.bytes, c.bytes);
      order.push_back(done.overlapped);
    }
    EXPECT_TRUE(close_socket(socket));  // also ends the reader
    reader.join();
    for (int i = 0; i < c.sends; ++i) EXPECT_EQ(order[i], &overlapped[i]);
    EXPECT_EQ(received.size(), data.size());
    if (received != data) {
      const auto differ =
          std::mismatch(received.begin(), received.end(), data.begin(), data.end()).first;
      ADD_FAILURE() << "the bytes differ from offset " << differ - received.begin();
    }
  }
}

TEST(IocpLayerTest, SendToAClosedPeerFailsWithoutSigpipe) {
  Listener listener;
  Client client(listener.number);
  Handle socket = accept_one(listener, client);
  client.reset();
  std::string data(65536, 'x');
  Overlapped send;
  bool failed = false;
  for (int i = 0; i < 100 && !failed; ++i) {
    if (send_from(socket, data.data(), data.size(), &send)) {
      Completion done;
      get_queued_completion(listener.port, &done, 10000);
      failed = done.error != 0;
    } else if (last_error() != kErrorIoPending) {
      failed = true;
    } else {
      Completion done;
      get_queued_completion(listener.port, &done, 10000);
      failed = done.error != 0;
    }
  }
  EXPECT_TRUE(failed);
  close_socket(socket);
}

// Sends still queued when the peer resets fail once each: closing the socket afterwards
// reports none of them again (a caller frees a send's buffer at its completion).
TEST(IocpLayerTest, SendsThatFailAtAPeersResetAreReportedOnce) {
  Listener listener;
  Client client(listener.number);
  Handle socket = accept_one(listener, client);
  constexpr int kSends = 2;
  const std::string data(16 << 20, 'x');  // more than the socket buffers take: it stays queued
  Overlapped sends[kSends];
  for (Overlapped& send : sends) {
    ASSERT_FALSE(send_from(socket, data.data(), data.size(), &send));
    ASSERT_EQ(last_error(), kErrorIoPending);
  }
  client.reset();
  for (int i = 0; i < kSends; ++i) {
    Completion failed = wait_completion(listener.port, false);
    EXPECT_EQ(failed.overlapped, &sends[i]);
    EXPECT_NE(failed.error, 0);
  }
  ASSERT_TRUE(close_socket(socket));
  Completion again;
  EXPECT_FALSE(get_queued_completion(listener.port, &again, 0));
  EXPECT_EQ(again.overlapped, nullptr) << "a failed send was reported a second time";
}

// A wait of 0 ms still polls the port once: a receive whose data has arrived is handed out.
TEST(IocpLayerTest, AZeroWaitHandsOutAReceiveWhoseDataHasArrived) {
  Listener listener;
  Client client(listener.number);
  Handle socket = accept_one(listener, client);
  char buffer[16];
  Overlapped receive;
  ASSERT_FALSE(receive_into(socket, buffer, sizeof buffer, &receive));
  ASSERT_EQ(last_error(), kErrorIoPending);
  ASSERT_TRUE(client.write_all("now"));
  // Only 0 ms waits, until the data is there (the bound guards against a hang).
  Completion done;
  bool taken = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!taken && std::chrono::steady_clock::now() < end) {
    taken = get_queued_completion(listener.port, &done, 0);
    if (!taken) {
      EXPECT_EQ(done.overlapped, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_TRUE(taken) << "no 0 ms wait handed out the receive";
  EXPECT_EQ(done.overlapped, &receive);
  EXPECT_EQ(std::string(buffer, done.bytes), "now");
  close_socket(socket);
}

TEST(IocpLayerTest, ClosingCancelsPendingOperationsWithTheirErrorGroups) {
  Listener listener;
  Client client(listener.number);
  Handle socket = accept_one(listener, client);
  char buffer[64];
  Overlapped receive;
  receive_into(socket, buffer, sizeof buffer, &receive);
  ASSERT_TRUE(close_socket(socket));
  Completion done = wait_completion(listener.port, false);
  EXPECT_EQ(done.overlapped, &receive);
  EXPECT_EQ(done.error, kErrorNetnameDeleted);

  AcceptSlot first, second;
  first.socket = create_socket();
  second.socket = create_socket();
  accept_into(listener.socket, first.socket, first.address, 32, &first.overlapped);
  accept_into(listener.socket, second.socket, second.address, 32, &second.overlapped);
  ASSERT_TRUE(close_socket(first.socket));  // the accept socket itself
  done = wait_completion(listener.port, false);
  EXPECT_EQ(done.overlapped, &first.overlapped);
  EXPECT_EQ(done.error, kErrorOperationAborted);
  Handle listen = listener.socket;
  ASSERT_TRUE(close_socket(listen));  // the listen socket cancels what waits on it
  done = wait_completion(listener.port, false);
  EXPECT_EQ(done.overlapped, &second.overlapped);
  EXPECT_EQ(done.error, kErrorOperationAborted);
  EXPECT_TRUE(close_socket(second.socket));
}

TEST(IocpLayerTest, ClosingThePortWakesEveryWaiterAndDropsLaterCompletions) {
  Handle port = create_completion_port();
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      Completion completion;
      bool ok = get_queued_completion(port, &completion, kInfiniteWait);
      if (!ok && completion.overlapped == nullptr) ++woken;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Overlapped queued;
  ASSERT_TRUE(close_port(port));
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken.load(), 4);
  EXPECT_FALSE(post_completion(port, 1, 0, &queued));
  Completion completion;
  EXPECT_FALSE(get_queued_completion(port, &completion, 0));
  EXPECT_EQ(completion.overlapped, nullptr);
}

// Holds the threads of a test at their poll of a port until the test lets each go; threads
// without a role pass.
struct PollGate {
  std::mutex mu;
  std::condition_variable changed;
  bool at_poll[3] = {};
  bool released[3] = {};
};
PollGate g_poll_gate;
thread_local int t_poll_role = 0;

void hold_at_poll() {
  if (t_poll_role == 0) return;
  std::unique_lock lock(g_poll_gate.mu);
  g_poll_gate.at_poll[t_poll_role] = true;
  g_poll_gate.changed.notify_all();
  g_poll_gate.changed.wait(lock, [] { return g_poll_gate.released[t_poll_role]; });
}

bool wait_at_poll(int role) {
  std::unique_lock lock(g_poll_gate.mu);
  return g_poll_gate.changed.wait_for(lock, std::chrono::seconds(20),
                                      [&] { return g_poll_gate.at_poll[role]; });
}

void release_poll(int role) {
  std::scoped_lock lock(g_poll_gate.mu);
  g_poll_gate.released[role] = true;
  g_poll_gate.changed.notify_all();
}

// Two threads wait on a port. The first waits alone at first, so its poll may take several
// events; the second starts waiting after it. A receive's data and the port's closing are both
// ready when the first polls: it hands the receive out and never looks at the port again, and
// the second, polling after it, must still be woken by the closing.
TEST(IocpLayerTest, AWaiterHandingOutACompletionWithTheClosingsWakePassesTheWakeOn) {
  Listener listener;
  Client client(listener.number);
  AcceptSlot slot;
  slot.socket = create_socket();
  if (!accept_into(listener.socket, slot.socket, slot.address, sizeof slot.address,
                   &slot.overlapped)) {
    ASSERT_EQ(last_error(), kErrorIoPending);
  }
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(wait_completion(listener.port).overlapped, &slot.overlapped);
  const Handle port = create_completion_port();
  ASSERT_EQ(associate_with_port(slot.socket, port, 7), port);
  char buffer[16];
  Overlapped receive;
  ASSERT_FALSE(receive_into(slot.socket, buffer, sizeof buffer, &receive));
  ASSERT_EQ(last_error(), kErrorIoPending);

  set_poll_hook_for_testing(hold_at_poll);
  struct Wait {
    bool ok = true;
    Completion done;
    std::promise<void> returned;
  };
  auto wait_as = [port](int role, std::shared_ptr<Wait> wait) {
    t_poll_role = role;
    wait->ok = get_queued_completion(port, &wait->done, kInfiniteWait);
    wait->returned.set_value();
  };
  auto first = std::make_shared<Wait>();
  auto second = std::make_shared<Wait>();
  std::thread first_thread(wait_as, 1, first);
  ASSERT_TRUE(wait_at_poll(1));
  std::thread second_thread(wait_as, 2, second);
  ASSERT_TRUE(wait_at_poll(2));
  // Both waiters are past their last look at the port: the data arrives, then the closing.
  ASSERT_TRUE(client.write_all("x"));
  for (int i = 0; i < 20000 && client.unacknowledged_bytes() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(client.unacknowledged_bytes(), 0);
  ASSERT_TRUE(close_port(port));

  release_poll(1);
  first_thread.join();
  EXPECT_TRUE(first->ok) << "error " << first->done.error;
  EXPECT_EQ(first->done.overlapped, &receive);
  release_poll(2);
  const bool second_returned =
      second->returned.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  set_poll_hook_for_testing(nullptr);
  if (second_returned) {
    second_thread.join();
    EXPECT_FALSE(second->ok);
    EXPECT_EQ(second->done.overlapped, nullptr);
    EXPECT_EQ(second->done.error, kErrorAbandonedWait);
  } else {
    ADD_FAILURE() << "the second waiter was never woken by the port's closing";
    second_thread.detach();  // it sleeps on the closed port for good
  }
  close_socket(slot.socket);
}

TEST(IocpLayerTest, ThreeReceivesArrivingTogetherRunOnThreeWaitersAtOnce) {
  Listener listener;
  Client client(listener.number);
  Handle socket = accept_one(listener, client);
  constexpr std::uint32_t kBytes = 10;
  char buffers[3][kBytes];
  Overlapped receives[3];
  for (int i = 0; i < 3; ++i) {
    if (!receive_into(socket, buffers[i], kBytes, &receives[i])) {
      ASSERT_EQ(last_error(), kErrorIoPending);
    }
  }
  std::mutex mu;
  std::condition_variable changed;
  int running = 0;
  bool released = false;
  // Each waiter takes one completion and holds on to it until the test lets go.
  auto waiter = [&] {
    Completion done;
    if (!get_queued_completion(listener.port, &done, kInfiniteWait)) return;  // port closed
    std::unique_lock lock(mu);
    ++running;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  };
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) waiters.emplace_back(waiter);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all three wait on the port
  // One write, one input edge: the thread that polls it completes all three receives.
  ASSERT_TRUE(client.write_all(std::string(3 * kBytes, 'r')));
  bool all_at_once;
  {
    std::unique_lock lock(mu);
    all_at_once = changed.wait_for(lock, std::chrono::seconds(10), [&] { return running == 3; });
    released = true;
    changed.notify_all();
  }
  close_port(listener.port);  // lets go of a waiter still waiting
  for (auto& thread : waiters) thread.join();
  EXPECT_TRUE(all_at_once) << running << " of 3 receives handled at once";
  close_socket(socket);
}

TEST(IocpLayerTest, SeveralWorkersShareOnePortAndKeysComeBack) {
  Handle port = create_completion_port();
  std::atomic<int> taken{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&] {
      for (;;) {
        Completion completion;
        if (!get_queued_completion(port, &completion, kInfiniteWait)) return;
        if (completion.key == 5) return;
        ++taken;
      }
    });
  }
  std::vector<Overlapped> items(300);
  for (auto& item : items) post_completion(port, 1, 0, &item);
  for (int i = 0; i < 3; ++i) post_completion(port, 0, 5, nullptr);
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(taken.load(), 300);
  Completion completion;
  EXPECT_FALSE(get_queued_completion(port, &completion, 10));
  EXPECT_EQ(last_error(), kErrorWaitTimeout);
  close_port(port);
}

TEST(IocpLayerTest, AStoppedListenersPortCanBeBoundAgainAtOnce) {
  int number;
  {
    Listener listener;
    number = listener.number;
    Client client(number);
    Handle socket = accept_one(listener, client);
    close_socket(socket);  // the server side closes first and keeps the TIME_WAIT
  }
  Handle again = create_socket();
  EXPECT_TRUE(
      bind_socket(again, htonl(INADDR_LOOPBACK), htons(static_cast<std::uint16_t>(number))));
  EXPECT_TRUE(listen_on_socket(again, 5));
  EXPECT_TRUE(set_linger_option(again, 1, 5));
  close_socket(again);
}

TEST(IocpLayerTest, AddressTextsRoundTrip) {
  EXPECT_EQ(format_ipv4(parse_ipv4("10.1.2.3")), "10.1.2.3");
  EXPECT_EQ(parse_ipv4("not an address"), INADDR_NONE);
  EXPECT_EQ(start_sockets(0x0002), 0);
}

}  // namespace
}  // namespace quill::platform
