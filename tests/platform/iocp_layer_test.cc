// Loopback tests of the completion-port layer: accepts, receives, ordered sends, cancellation
// on close, port closing, stale handles.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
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

TEST(IocpLayerTest, SendsCompleteWholeAndInOrderWithManyInFlight) {
  Listener listener;
  Client client(listener.number);
  Handle socket = accept_one(listener, client);
  constexpr int kSends = 40;
  constexpr std::size_t kChunk = 100000;  // far more than the socket buffer takes at once
  std::vector<std::string> chunks;
  std::vector<Overlapped> overlapped(kSends);
  std::string expected;
  for (int i = 0; i < kSends; ++i) {
    chunks.push_back(std::string(kChunk, static_cast<char>('a' + i % 26)));
    expected += chunks.back();
  }
  for (int i = 0; i < kSends; ++i) {
    if (!send_from(socket, chunks[i].data(), kChunk, &overlapped[i])) {
      ASSERT_EQ(last_error(), kErrorIoPending);
    }
  }
  std::string received;
  std::thread reader([&] { received = client.read_exactly(expected.size()); });
  std::vector<Overlapped*> order;
  for (int i = 0; i < kSends; ++i) {
    Completion done = wait_completion(listener.port);
    EXPECT_EQ(done.bytes, kChunk);
    order.push_back(done.overlapped);
  }
  reader.join();
  EXPECT_TRUE(received == expected);
  for (int i = 0; i < kSends; ++i) EXPECT_EQ(order[i], &overlapped[i]);
  close_socket(socket);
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
