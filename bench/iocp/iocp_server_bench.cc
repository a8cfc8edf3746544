// Completion-port server benchmark (a plain program, not a test).
//
// 1. 1 KiB ping-pong over 100 and over 1,000 connections: the server (first version, echoing
//    from on_receive with read_received_data and send_to_connection) at 1, 3 (the default) and
//    6 workers, against a one-thread plain epoll echo loop. One client drives both: it runs in
//    a process of its own, on threads of its own, so that it shares nothing with the server
//    measured. The same client also drives four plain loops at once: when it reaches well
//    above the one loop (1.25 times or more), the client is not what limits the one loop.
//    Each round measures the plain loop and then each server setting; medians are printed,
//    the ratio as the median of the rounds' ratios, with the CPU the serving process used per
//    round trip. The goal line at the end: 70% at the default workers, and no setting of more
//    workers more than 5% (the rounds' spread) below one worker.
// 2. The same ping-pong over 100 connections at the default workers, with and without five
//    peers that never read and keep sending 16 KiB messages (the echo to them backs up past
//    the back-log limit): the rate with them over the rate without, goal 80%.
// 3. Bulk echo MB/s of a few streaming connections, plain loop and server at 3 workers.
// 4. The memory of many connected idle clients (skipped with --idle 0).
//
// Usage: iocp_server_bench [--seconds S] [--rounds R] [--client-threads T]
//                          [--workers 1,3,6] [--connections 100,1000]
//                          [--bulk-connections N] [--idle N] [--servers-only 1]
//                          [--silent-peers N] (0 skips step 2)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/support/loopback_client.h"
#include "cpu_sampler.h"
#include "echo_client.h"
#include "idle_memory.h"
#include "iocp_server/iocp_server.h"
#include "iocp_server/server_internal.h"
#include "iocp_server/server_module.h"
#include "plain_echo_server.h"

namespace quill::bench {
namespace {

constexpr int kDefaultWorkers = 3;
constexpr int kCeilingLoops = 4;

struct Options {
  double seconds = 2.0;
  int rounds = 3;
  int client_threads = 4;
  std::vector<int> workers{1, 3, 6};
  std::vector<int> connections{100, 1000};
  int bulk_connections = 4;
  int idle_clients = 10000;
  bool servers_only = false;  // for profiling: no plain loops, no bulk, no idle clients
  int silent_peers = 5;
};

std::vector<int> parse_list(const char* text) {
  std::vector<int> values;
  for (const char* p = text; *p != '\0';) {
    values.push_back(std::atoi(p));
    const char* comma = std::strchr(p, ',');
    if (comma == nullptr) break;
    p = comma + 1;
  }
  return values;
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--seconds") options.seconds = std::atof(value);
    if (key == "--rounds") options.rounds = std::max(1, std::atoi(value));
    if (key == "--client-threads") options.client_threads = std::max(1, std::atoi(value));
    if (key == "--workers") options.workers = parse_list(value);
    if (key == "--connections") options.connections = parse_list(value);
    if (key == "--bulk-connections") options.bulk_connections = std::max(1, std::atoi(value));
    if (key == "--idle") options.idle_clients = std::atoi(value);
    if (key == "--servers-only") options.servers_only = std::atoi(value) != 0;
    if (key == "--silent-peers") options.silent_peers = std::max(0, std::atoi(value));
  }
  if (options.servers_only) options.idle_clients = 0;
  return options;
}

// One run of the client against one server.
struct Run {
  ClientResult client;
  double server_cpu_seconds = 0;  // used by the serving process in the measured window
  long long refused_sends = 0;    // echoes the server refused (back-logs over the limit)

  double rate(Load load) const {
    return load == Load::kPingPong ? client.round_trips_per_second
                                   : client.echoed_bytes_per_second / 1e6;
  }
};

class Bench {
 public:
  Bench(ClientProcess& client, CpuSampler& sampler) : client_(client), sampler_(sampler) {}

  Run plain(ClientCommand command, int loops) {
    PlainEchoServer server(loops);
    command.port = server.port();
    return drive(command);
  }

  Run server(ClientCommand command, int workers) {
    iocp::IocpServer server;
    const int port = quill::testing::probe_free_port();
    auto ignore = [](int, int, int, int) { return 0; };
    std::atomic<long long> refused{0};
    auto echo = [&server, &refused](int slot, int bytes, int socket, int, int) {
      if (!server.send_to_connection(slot, socket,
                                     server.read_received_data(slot, bytes, socket))) {
        refused.fetch_add(1, std::memory_order_relaxed);
      }
      return 0;
    };
    if (server.start_server(ignore, ignore, echo, "127.0.0.1", port, workers,
                            std::max(command.connections + command.silent_peers, 100)) == 0) {
      std::fprintf(stderr, "server did not start\n");
      return Run{};
    }
    command.port = port;
    Run run = drive(command);
    // The stop without its pauses: the benchmark measures the echo, not the stop.
    iocp::detail::stop_instance<iocp::FirstVersion>(server.instance_number, server.instance_token,
                                                    false);
    run.refused_sends = refused.load();
    return run;
  }

 private:
  Run drive(const ClientCommand& command) {
    Run run;
    run.client = client_.run(command);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // a sample after the window
    run.server_cpu_seconds =
        sampler_.cpu_between(run.client.window_start_ns, run.client.window_end_ns);
    if (run.client.connected < command.connections || run.client.mismatches != 0) {
      std::printf("  !! %d of %d connected, %lld echoed bytes out of place\n", run.client.connected,
                  command.connections, run.client.mismatches);
    }
    return run;
  }

  ClientProcess& client_;
  CpuSampler& sampler_;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Series {
  std::vector<double> rates;
  std::vector<double> ratios;           // to the plain loop of the same round
  std::vector<double> cpu_per_trip_us;  // serving process CPU per round trip
  std::vector<double> busy;             // serving process CPU seconds per second
  std::vector<double> client_busy;      // share of the client threads' time spent running
};

void add(Series& series, const Run& run, double seconds, double plain_rate) {
  const double rate = run.client.round_trips_per_second;
  series.rates.push_back(rate);
  series.ratios.push_back(plain_rate > 0 ? rate / plain_rate : 0);
  series.cpu_per_trip_us.push_back(rate > 0 ? 1e6 * run.server_cpu_seconds / (rate * seconds) : 0);
  series.busy.push_back(run.server_cpu_seconds / seconds);
  series.client_busy.push_back(run.client.client_cpu_share);
}

void print_series(const char* label, const Series& series, bool with_ratio) {
  std::printf("  %-32s %9.0f round trips/s", label, median(series.rates));
  if (with_ratio) {
    std::printf("  %5.1f%% of the plain loop", 100 * median(series.ratios));
  } else {
    std::printf("                         ");
  }
  std::printf("  (%.1f us CPU per round trip, %.2f cores busy; client threads %.0f%% busy)\n",
              median(series.cpu_per_trip_us), median(series.busy),
              100 * median(series.client_busy));
}

struct EchoOutcome {
  double default_ratio = 0;
  bool more_never_slower = true;
  bool client_not_limit = false;
};

EchoOutcome measure_ping_pong(Bench& bench, const Options& options, int connections) {
  ClientCommand command;
  command.load = Load::kPingPong;
  command.connections = connections;
  command.threads = options.client_threads;
  command.message_bytes = 1024;
  command.seconds = options.seconds;
  std::printf(
      "\n1 KiB ping-pong, %d connections; client: %d threads in a process of its own; "
      "%d rounds of %.1f s, medians\n",
      connections, options.client_threads, options.rounds, options.seconds);

  Series ceiling;
  Series plain;
  std::vector<Series> servers(options.workers.size());
  for (int round = 0; round < options.rounds; ++round) {
    double plain_rate = 0;
    if (!options.servers_only) {
      const Run plain_run = bench.plain(command, 1);
      plain_rate = plain_run.client.round_trips_per_second;
      add(plain, plain_run, options.seconds, plain_rate);
      if (round == 0) {
        add(ceiling, bench.plain(command, kCeilingLoops), options.seconds, plain_rate);
      }
    }
    for (std::size_t w = 0; w < options.workers.size(); ++w) {
      add(servers[w], bench.server(command, options.workers[w]), options.seconds, plain_rate);
    }
  }
  EchoOutcome outcome;
  char label[64];
  std::snprintf(label, sizeof label, "client alone, %d plain loops:", kCeilingLoops);
  print_series(label, ceiling, true);
  print_series("plain epoll loop, one thread:", plain, false);
  double one_worker = 0;
  for (std::size_t w = 0; w < options.workers.size(); ++w) {
    const int workers = options.workers[w];
    std::snprintf(label, sizeof label, "server, %d worker%s%s:", workers, workers == 1 ? "" : "s",
                  workers == kDefaultWorkers ? " (default)" : "");
    print_series(label, servers[w], true);
    const double rate = median(servers[w].rates);
    if (workers == 1) one_worker = rate;
    if (workers == kDefaultWorkers) outcome.default_ratio = median(servers[w].ratios);
  }
  for (std::size_t w = 0; w < options.workers.size(); ++w) {
    // Within the rounds' spread (5%), more workers count as not slower.
    if (options.workers[w] > 1 && median(servers[w].rates) < 0.95 * one_worker) {
      outcome.more_never_slower = false;
    }
  }
  const double headroom = median(ceiling.ratios);
  outcome.client_not_limit = headroom >= 1.25;
  std::printf("  the client alone reaches %.2fx the one-thread loop: %s\n", headroom,
              outcome.client_not_limit ? "the client is not what limits the loop"
                                       : "THE CLIENT MAY BE THE LIMIT");
  return outcome;
}

// Gives the median ratio of the ping-pong rate with the peers that never read to the rate
// without them.
double measure_silent_peers(Bench& bench, const Options& options) {
  constexpr int kConnections = 100;
  ClientCommand command;
  command.load = Load::kPingPong;
  command.connections = kConnections;
  command.threads = options.client_threads;
  command.message_bytes = 1024;
  command.seconds = options.seconds;
  ClientCommand with_silent = command;
  with_silent.silent_peers = options.silent_peers;
  std::printf(
      "\n1 KiB ping-pong, %d connections, server at %d workers (default), with and without %d "
      "peers that never read (each sends %d bytes every %d us); %d rounds of %.1f s, medians\n",
      kConnections, kDefaultWorkers, options.silent_peers, with_silent.silent_message_bytes,
      with_silent.silent_interval_us, options.rounds, options.seconds);
  Series alone;
  Series beside;
  std::vector<double> refused;
  std::vector<double> silent_mb;
  bool all_connected = true;
  for (int round = 0; round < options.rounds; ++round) {
    const Run base = bench.server(command, kDefaultWorkers);
    const double base_rate = base.client.round_trips_per_second;
    add(alone, base, options.seconds, base_rate);
    const Run run = bench.server(with_silent, kDefaultWorkers);
    add(beside, run, options.seconds, base_rate);
    refused.push_back(static_cast<double>(run.refused_sends));
    silent_mb.push_back(static_cast<double>(run.client.silent_bytes_sent) / 1e6 / options.seconds);
    all_connected = all_connected && run.client.silent_connected == options.silent_peers;
  }
  print_series("without peers that never read:", alone, false);
  char label[64];
  std::snprintf(label, sizeof label, "with %d that never read:", options.silent_peers);
  print_series(label, beside, false);
  const double ratio = median(beside.ratios);
  std::printf(
      "  with them: %.1f%% of the rate without; they sent %.1f MB/s, %.0f echoes refused "
      "(back-log over the limit)%s\n",
      100 * ratio, median(silent_mb), median(refused),
      all_connected ? "" : "; !! NOT ALL OF THEM CONNECTED");
  return ratio;
}

void measure_bulk(Bench& bench, const Options& options) {
  ClientCommand command;
  command.load = Load::kBulk;
  command.connections = options.bulk_connections;
  command.threads = std::min(options.client_threads, options.bulk_connections);
  command.message_bytes = 65536;
  command.seconds = options.seconds;
  std::printf("\nbulk echo, %d connections streaming 64 KiB writes (1 MiB window each), medians\n",
              options.bulk_connections);
  std::vector<double> plain;
  std::vector<double> server;
  for (int round = 0; round < options.rounds; ++round) {
    plain.push_back(bench.plain(command, 1).rate(Load::kBulk));
    server.push_back(bench.server(command, kDefaultWorkers).rate(Load::kBulk));
  }
  std::printf("  plain epoll loop, one thread:    %8.0f MB/s\n", median(plain));
  std::printf("  server, %d workers (default):     %8.0f MB/s  (%.0f%%)\n", kDefaultWorkers,
              median(server), median(plain) > 0 ? 100 * median(server) / median(plain) : 0);
}

}  // namespace
}  // namespace quill::bench

int main(int argc, char** argv) {
  using namespace quill::bench;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Options options = parse_options(argc, argv);
  ClientProcess client;  // forked before this process has any other thread
  CpuSampler sampler;
  quill::iocp::init_server_module();
  Bench bench(client, sampler);
  std::vector<EchoOutcome> outcomes;
  for (int connections : options.connections) {
    outcomes.push_back(measure_ping_pong(bench, options, connections));
  }
  double silent_ratio = -1;
  if (options.silent_peers > 0) silent_ratio = measure_silent_peers(bench, options);
  if (!options.servers_only) measure_bulk(bench, options);
  std::printf(
      "\ngoal: at least 70%% of the plain loop at the default %d workers, more workers "
      "never slower than one\n",
      kDefaultWorkers);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    std::printf("  %5d connections: %.1f%% at %d workers (%s), more workers %s, client %s\n",
                options.connections[i], 100 * outcomes[i].default_ratio, kDefaultWorkers,
                outcomes[i].default_ratio >= 0.70 ? "met" : "MISSED",
                outcomes[i].more_never_slower ? "never slower than one" : "SLOWER THAN ONE",
                outcomes[i].client_not_limit ? "not the limit" : "MAY BE THE LIMIT");
  }
  if (silent_ratio >= 0) {
    std::printf("goal: peers that never read cost the others at most 20%%\n");
    std::printf("  %d of them beside 100 ping-pong connections: %.1f%% of the rate without (%s)\n",
                options.silent_peers, 100 * silent_ratio, silent_ratio >= 0.80 ? "met" : "MISSED");
  }
  if (options.idle_clients > 0) measure_idle_memory(options.idle_clients);
  quill::iocp::free_server_module();
  return 0;
}
