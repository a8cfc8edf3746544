// The memory a first-version server holds for many connected, idle clients.
#pragma once

namespace quill::bench {

// Starts a server with `clients` slots, connects that many clients from a child process and
// prints the server's resident memory before, at start and with all of them connected.
void measure_idle_memory(int clients);

}  // namespace quill::bench
