// sample_web: runs the sample web on 127.0.0.1 until interrupted, and prints the quillmere
// command line that searches it.
//
//   sample_web [--hostile] [--articles N]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sample_web.h"

int main(int argc, char** argv) {
  quill::sample_web::SampleWebOptions options;
  options.result_offsets = {0, 100};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hostile") == 0) {
      options.hostile = true;
    } else if (std::strcmp(argv[i], "--articles") == 0 && i + 1 < argc) {
      options.good_articles_per_site = std::atoi(argv[++i]);
      if (options.good_articles_per_site < 1 || options.good_articles_per_site > 10'000) {
        std::fprintf(stderr, "sample_web: --articles takes 1 to 10000\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: sample_web [--hostile] [--articles N]\n");
      return 2;
    }
  }
  // Wait for Ctrl-C or a termination request with the signals blocked in every thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  quill::sample_web::SampleWeb web(options);
  std::printf("Sample web running on 127.0.0.1: search service https://%s, %zu sites.\n",
              web.search_host().c_str(), web.site_names().size());
  std::printf("Run the collector against it with:\n\n  quillmere --search-host %s --ca-file %s\n\n",
              web.search_host().c_str(), web.ca_file().c_str());
  std::printf("Any keyword finds the sites; Ctrl-C stops the sample web.\n");
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
