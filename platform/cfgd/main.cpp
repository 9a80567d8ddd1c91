// cfgd: stand-in for the platform's configuration daemon.
//
//   cfgd [--socket PATH] [--tcp PORT] [--seed FILE] [--control PATH]
//        [--trap-relay PATH] [--state FILE]
//
// Serves configuration and monitoring trees on a Unix stream socket (and,
// with --tcp, on 127.0.0.1; --tcp 0 picks a free port and prints
// "tcp <port>").  With --state, every commit rewrites FILE (seed lines of the
// committed configuration) and a start reads it back after the seed: what
// was committed outlives a restart, as on the device.  Logs one line per
// request to standard error.
#include "control.h"
#include "server.h"
#include "stderr_lines.h"
#include "store.h"

#include <pthread.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

cfgd::Server* running = nullptr;

void onSignal(int)
{
    if (running)
        running->requestStop();
}

// The archive library recurses once per tree level, both when it reads a
// client's tree (up to the nesting limit) and when it writes the deep trees
// that tests ask for; the loop runs on a thread with room for that.
constexpr std::size_t kLoopStack = 256u * 1024 * 1024;

struct LoopResult {
    cfgd::Server* server;
    std::string error;
};

void* runLoop(void* arg)
{
    auto* result = static_cast<LoopResult*>(arg);
    try {
        result->server->run();
    } catch (const std::exception& e) {
        result->error = e.what();
    }
    return nullptr;
}

int usage()
{
    std::cerr << "usage: cfgd [--socket PATH] [--tcp PORT] [--seed FILE] [--control PATH]"
                 " [--trap-relay PATH] [--state FILE]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    cfgd::StderrLines logLines;
    cfgd::ServerOptions options;
    std::string seed;
    std::string state;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (arg == "--socket") {
            options.socketPath = value;
        } else if (arg == "--control") {
            options.controlPath = value;
        } else if (arg == "--seed") {
            seed = value;
        } else if (arg == "--state") {
            state = value;
        } else if (arg == "--trap-relay") {
            options.trapRelay = value;
        } else if (arg == "--tcp") {
            if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos
                || std::stoul(value) > 65535)
                return usage();
            options.tcpPort = static_cast<int>(std::stoul(value));
        } else {
            return usage();
        }
    }

    cfgd::Store store;
    try {
        if (!seed.empty())
            cfgd::loadSeed(seed, store);
        if (!state.empty()) {
            if (std::ifstream(state))
                cfgd::loadSeed(state, store);
            store.keepCommittedIn(state);
        }
        cfgd::Server server(store, options);
        server.open();
        if (options.tcpPort >= 0)
            std::cout << "tcp " << server.tcpPort() << std::endl;
        running = &server;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = onSignal;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        signal(SIGPIPE, SIG_IGN);
        std::cerr << "cfgd: serving " << options.socketPath << ", control " << options.controlPath << "\n";
        LoopResult result{&server, {}};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kLoopStack);
        pthread_t loop;
        const int rc = pthread_create(&loop, &attr, runLoop, &result);
        pthread_attr_destroy(&attr);
        if (rc != 0)
            runLoop(&result);
        else
            pthread_join(loop, nullptr);
        running = nullptr;
        if (!result.error.empty())
            throw std::runtime_error(result.error);
    } catch (const std::exception& e) {
        running = nullptr;
        std::cerr << "cfgd: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "cfgd: stopped\n";
    return 0;
}
