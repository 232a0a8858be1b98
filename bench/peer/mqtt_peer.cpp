// The MQTT peer the link is compared with: QoS-1 publishes of a fixed payload
// size to a broker on loopback through its C client, with at most `window`
// messages unacknowledged, run both ways the client offers (its network loop
// on the publishing thread, or on a thread of its own). Prints the rate of
// each way and the best per window.
//
//   mqtt_peer --port P [--payload BYTES] [--messages N] [--windows 1,64,512]
#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Written by the client's callbacks; read by the publisher (under the lock
// when the client runs its own thread).
struct Counts {
    std::mutex mutex;
    std::condition_variable changed;
    long acknowledged = 0;
    bool connected = false;
    bool failed = false;
};

void on_connect(mosquitto*, void* user, int rc) {
    auto* c = static_cast<Counts*>(user);
    std::lock_guard<std::mutex> lock(c->mutex);
    if (rc == 0) c->connected = true;
    else c->failed = true;
    c->changed.notify_all();
}

// Notifies after unlocking, as the link benchmark's window does. (The
// client's thread is joined before the counts go.)
void on_publish(mosquitto*, void* user, int) {
    auto* c = static_cast<Counts*>(user);
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        ++c->acknowledged;
    }
    c->changed.notify_all();
}

// The same with the client's network loop on a thread of its own.
double run_threaded(mosquitto* m, Counts& counts, int window, long total, const std::string& payload) {
    if (mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS) return -1;
    std::unique_lock<std::mutex> lock(counts.mutex);
    if (!counts.changed.wait_for(lock, std::chrono::seconds(10), [&] { return counts.connected || counts.failed; }) ||
        counts.failed) {
        lock.unlock();
        mosquitto_loop_stop(m, true);
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    long sent = 0;
    bool failed = false;
    while (sent < total && !failed) {
        if (!counts.changed.wait_for(lock, std::chrono::seconds(30), [&] { return sent - counts.acknowledged < window; }))
            failed = true;
        while (!failed && sent < total && sent - counts.acknowledged < window) {
            lock.unlock();
            failed = mosquitto_publish(m, nullptr, "bench/peer", static_cast<int>(payload.size()), payload.data(), 1,
                                       false) != MOSQ_ERR_SUCCESS;
            lock.lock();
            ++sent;
        }
    }
    if (!failed) failed = !counts.changed.wait_for(lock, std::chrono::seconds(30), [&] { return counts.acknowledged >= total; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    lock.unlock();
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, false);
    return failed || seconds <= 0 ? -1 : static_cast<double>(total) / seconds;
}

// Messages per second for `total` publishes with at most `window` in flight;
// negative on failure.
double run(int port, int window, long total, const std::string& payload, bool threaded) {
    Counts counts;
    mosquitto* m = mosquitto_new(nullptr, true, &counts);
    if (!m) return -1;
    mosquitto_connect_callback_set(m, on_connect);
    mosquitto_publish_callback_set(m, on_publish);
    mosquitto_max_inflight_messages_set(m, static_cast<unsigned>(window));
    // Its best settings: small packets sent at once, as the link does.
    mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
    double rate = -1;
    if (threaded) {
        if (mosquitto_connect(m, "127.0.0.1", port, 60) == MOSQ_ERR_SUCCESS)
            rate = run_threaded(m, counts, window, total, payload);
    } else if (mosquitto_connect(m, "127.0.0.1", port, 60) == MOSQ_ERR_SUCCESS) {
        // Single thread: the callbacks run inside mosquitto_loop on this thread.
        while (!counts.connected && !counts.failed) {
            if (mosquitto_loop(m, 1000, 1) != MOSQ_ERR_SUCCESS) counts.failed = true;
        }
        const auto start = std::chrono::steady_clock::now();
        long sent = 0;
        while (!counts.failed && counts.acknowledged < total) {
            while (sent < total && sent - counts.acknowledged < window) {
                if (mosquitto_publish(m, nullptr, "bench/peer", static_cast<int>(payload.size()), payload.data(), 1,
                                      false) != MOSQ_ERR_SUCCESS) {
                    counts.failed = true;
                    break;
                }
                ++sent;
            }
            if (mosquitto_loop(m, 1000, window) != MOSQ_ERR_SUCCESS) counts.failed = true;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!counts.failed && seconds > 0) rate = static_cast<double>(total) / seconds;
        mosquitto_disconnect(m);
    }
    mosquitto_destroy(m);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    size_t payload_bytes = 96;
    long messages = 20000;
    std::string windows = "1,64,512";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--port") port = std::atoi(argv[i + 1]);
        else if (key == "--payload") payload_bytes = static_cast<size_t>(std::atol(argv[i + 1]));
        else if (key == "--messages") messages = std::atol(argv[i + 1]);
        else if (key == "--windows") windows = argv[i + 1];
        else {
            std::fprintf(stderr, "mqtt_peer: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (port <= 0 || messages <= 0) {
        std::fprintf(stderr, "usage: mqtt_peer --port P [--payload BYTES] [--messages N] [--windows 1,64,512]\n");
        return 2;
    }
    mosquitto_lib_init();
    const std::string payload(payload_bytes, 'x');
    std::stringstream list(windows);
    std::string item;
    int status = 0;
    while (std::getline(list, item, ',')) {
        const int window = std::atoi(item.c_str());
        if (window <= 0) continue;
        // Fewer messages one at a time: each waits for its acknowledgement.
        const long total = window == 1 ? std::max(1L, messages / 10) : messages;
        const double single = run(port, window, total, payload, false);
        const double threaded = run(port, window, total, payload, true);
        if (single < 0 || threaded < 0) {
            std::fprintf(stderr, "mqtt_peer: window %d failed\n", window);
            status = 1;
            continue;
        }
        std::printf("mqtt window=%d single_thread=%.0f own_thread=%.0f msgs_per_s=%.0f\n", window, single, threaded,
                    std::max(single, threaded));
    }
    mosquitto_lib_cleanup();
    return status;
}
