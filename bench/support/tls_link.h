// "--tls" for the link benchmarks: the development server gets a TLS
// listener with a certificate for "localhost" from a throwaway CA, and the
// client connects to "tls://localhost:<port>" trusting that CA, so one run
// with the flag and one without measure what TLS costs the link. Taken out of
// the command line before the benchmark library reads the rest.
#pragma once

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/support/bench_main.h"
#include "devserver/link/link_server.h"
#include "imlib/core/connect_options.h"
#include "tests/support/test_ca.h"

namespace ZeltBench {

class TlsLink {
public:
    // Removes "--tls" from argv; with it, makes the CA and the server's
    // certificate. False when they cannot be made.
    static bool take_flag(int* argc, char** argv) {
        int out = 1;
        bool wanted = false;
        for (int i = 1; i < *argc; ++i) {
            if (std::strcmp(argv[i], "--tls") == 0)
                wanted = true;
            else
                argv[out++] = argv[i];
        }
        *argc = out;
        argv[out] = nullptr;
        if (!wanted) return true;
        state() = std::make_unique<State>();
        return state()->ok;
    }
    static bool on() { return state() != nullptr; }
    static const char* name() { return on() ? "TLS" : "plain TCP"; }

    // Adds the TLS listener to the server's options when on.
    static void configure(ZeltDev::LinkServerOptions* options) {
        if (!on()) return;
        options->tls_cert = state()->cert.cert;
        options->tls_key = state()->cert.key;
    }
    // The address the client connects to.
    static ZeltCloud::ServerEntry entry(const ZeltDev::LinkServer& server) {
        if (!on()) return ZeltCloud::ServerEntry{"127.0.0.1", server.port()};
        ZeltCloud::ServerEntry e{"localhost", server.tls_port()};
        e.tls = true;
        return e;
    }
    static ZeltCloud::ConnectOptions connect_options() {
        ZeltCloud::ConnectOptions options;
        if (on()) options.tls_ca_file = state()->ca->ca_file();
        return options;
    }

private:
    struct State {
        State() {
            folder = make_temp_folder("zelt-bench-ca");
            if (folder.empty()) return;
            ca = std::make_unique<ZeltTest::TestCa>(folder);
            if (!ca->ok()) return;
            cert = ca->issue("server", "localhost");
            ok = !cert.cert.empty();
        }
        ~State() {
            std::error_code ignored;
            if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
        }
        std::string folder;
        std::unique_ptr<ZeltTest::TestCa> ca;
        ZeltTest::CertFiles cert;
        bool ok = false;
    };
    static std::unique_ptr<State>& state() {
        static std::unique_ptr<State> s;
        return s;
    }
};

}  // namespace ZeltBench
