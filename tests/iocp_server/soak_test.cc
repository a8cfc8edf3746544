// Soak: client threads churn connections at random through echo, half-close, reset, idle
// close and server-side disconnect, with a stop and a start in between. Every accept must be
// paired with one close (or the stop), every echo must come back byte-exact, and sockets and
// descriptors must return to their baseline. QUILL_SOAK_CONNECTIONS sets the connections per
// round (default 150: short enough for CI; raise it for a long run).
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "platform/iocp/sockets.h"
#include "server_fixture.h"

namespace quill::iocp::testing {
namespace {

int connections_per_round() {
  const char* value = std::getenv("QUILL_SOAK_CONNECTIONS");
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : 150;
}

template <class Server>
class SoakTest : public ::testing::Test {};

using Versions = ::testing::Types<IocpServer, IocpServer2>;
TYPED_TEST_SUITE(SoakTest, Versions);

// Pairs accepts with closes by socket value (never reused).
struct Pairing {
  std::mutex mu;
  std::set<int> open;
  int accepts = 0;
  int closes = 0;
  int errors = 0;

  void accept(int socket) {
    std::scoped_lock lock(mu);
    ++accepts;
    if (!open.insert(socket).second) ++errors;
  }
  void close(int socket) {
    std::scoped_lock lock(mu);
    ++closes;
    if (open.erase(socket) != 1) ++errors;  // a close without its accept, or a second one
  }
  std::size_t open_count() {
    std::scoped_lock lock(mu);
    return open.size();
  }
};

template <class Server>
struct SoakServer {
  using V = typename VersionOf<Server>::type;
  Server server;
  Pairing pairing;
  int port = 0;

  ~SoakServer() {
    if (server.instance_number > 0) {
      detail::stop_instance<V>(server.instance_number, server.instance_token, false);
    }
  }

  int start() {
    port = probe_free_port();
    Event4 on_accept = [this](int, int socket, int, int) {
      pairing.accept(socket);
      return 0;
    };
    Event4 on_close = [this](int, int socket, int, int) {
      pairing.close(socket);
      return 0;
    };
    Event5 on_receive = [this](int slot, int bytes, int socket, int, int) {
      std::string data = server.read_received_data(slot, bytes, socket);
      if (data == "bye") {
        server.disconnect_connection(slot);
      } else if (data == "idle") {
        server.set_connection_timeout(slot, 1);
      } else {
        server.send_to_connection(slot, socket, data);
      }
      return 0;
    };
    if constexpr (V::kNumber == 1) {
      return server.start_server(on_accept, on_close, on_receive, own_address(), port, 3, 100);
    } else {
      return server.start_server(on_accept, on_close, on_receive, own_address(), port, 3, 100, 0, 0,
                                 0, "");
    }
  }
};

// One client's life; gives false when something came back wrong.
bool run_client(int port, std::mt19937& random) {
  Client client(port);
  if (!client.connected()) return false;
  std::string payload(1 + random() % 30000, '\0');
  for (char& c : payload) c = static_cast<char>(random());
  if (payload == "bye" || payload == "idle") payload += "!";
  switch (random() % 10) {
    case 0:  // reset by the peer
      client.write_all(payload.substr(0, 100));
      client.reset();
      return true;
    case 1:  // half-close: the echo still comes back, then the end
      if (!client.write_all(payload)) return false;
      client.shut_write();
      return client.read_exactly(payload.size()) == payload;
    case 2:  // disconnected by the server
      client.write_all("bye");
      return client.sees_end();
    case 3:                                // idle: the monitor closes it
      if (random() % 4 != 0) return true;  // keep idle waits rare
      client.write_all("idle");
      return client.sees_end();
    default:  // echo, sometimes twice
      for (int round = 0; round < 1 + static_cast<int>(random() % 2); ++round) {
        if (!client.write_all(payload)) return false;
        if (client.read_exactly(payload.size()) != payload) return false;
      }
      return true;
  }
}

TYPED_TEST(SoakTest, ChurnPairsEveryAcceptAndReturnsToBaseline) {
  const int per_round = connections_per_round();
  const int baseline_descriptors = open_descriptor_count();
  const std::size_t baseline_sockets = platform::open_socket_count();
  for (int round = 0; round < 2; ++round) {
    SoakServer<TypeParam> s;
    ASSERT_GT(s.start(), 0);
    std::atomic<int> bad{0};
    std::atomic<int> next{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 6; ++t) {
      clients.emplace_back([&, t] {
        std::mt19937 random(1000 * round + t);
        while (next.fetch_add(1) < per_round) {
          if (!run_client(s.port, random)) ++bad;
        }
      });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(bad.load(), 0);
    ASSERT_TRUE(eventually([&] { return s.pairing.open_count() == 0; }));
    // A few connections stay open through the stop: they get no close event.
    std::vector<std::unique_ptr<Client>> kept;
    for (int i = 0; i < 3; ++i) kept.push_back(std::make_unique<Client>(s.port));
    ASSERT_TRUE(eventually([&] { return s.pairing.open_count() == 3; }));
    EXPECT_TRUE(s.server.stop_server());
    for (auto& client : kept) EXPECT_TRUE(client->sees_end());
    kept.clear();
    EXPECT_EQ(s.pairing.errors, 0);
    EXPECT_EQ(s.pairing.accepts, s.pairing.closes + 3);
    EXPECT_GE(s.pairing.accepts, per_round + 3);
    EXPECT_EQ(open_descriptor_count(), baseline_descriptors);
    EXPECT_EQ(platform::open_socket_count(), baseline_sockets);
  }
}

}  // namespace
}  // namespace quill::iocp::testing
