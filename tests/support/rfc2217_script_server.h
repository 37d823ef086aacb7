// An RFC 2217 server that misbehaves as its script says, in a thread of the
// test: it takes one connection, answers the telnet negotiation and the
// COM-PORT-OPTION commands (or leaves some unanswered, or answers another
// rate), passes the data between flx and a target port (the simulated
// modem's), and at the script's cues sends bytes of its own, as they are,
// or closes. It records what flx sent, in order, with its own cued sends in
// their place among it.
#ifndef FLX_TEST_RFC2217_SCRIPT_SERVER_H
#define FLX_TEST_RFC2217_SCRIPT_SERVER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace flxtest {

using byte_string = std::vector<std::uint8_t>;

struct rfc2217_script {
    bool answer_sga = true;             // agrees to SUPPRESS-GO-AHEAD both ways; false: never answers it
    byte_string after_negotiation;      // sent right after its answers to flx's negotiation
    std::set<std::uint8_t> unanswered;  // COM-PORT-OPTION commands it never answers
    std::uint32_t fixed_rate = 0;       // every SET-BAUDRATE answered with this rate (0: the rate asked)
    // When flx has sent `after_data` data bytes, or when `data` appears in
    // its data, the server waits `delay_ms` and sends `send`, then closes
    // both connections if `close`; answers no command from then on if
    // `mute`. Each cue once, in its order.
    struct cue {
        long after_data = -1;
        byte_string data;
        int delay_ms = 0;
        byte_string send;
        bool close = false;
        bool mute = false;
    };
    std::vector<cue> cues;
};

// One thing on the connection.
struct heard {
    enum class kind { data, option, subnegotiation, command, cued } what;
    std::uint8_t verb = 0;    // WILL, DONT...; a command's byte
    std::uint8_t option = 0;  // of an option verb or a subnegotiation
    byte_string bytes;        // the data byte, the payload, or what the server sent at a cue
};

class rfc2217_script_server {
public:
    // `target_port` 0: flx's data goes nowhere and nothing comes back.
    rfc2217_script_server(rfc2217_script script, int target_port);
    ~rfc2217_script_server();
    rfc2217_script_server(const rfc2217_script_server&) = delete;
    rfc2217_script_server& operator=(const rfc2217_script_server&) = delete;

    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    // What flx sent (and the cued sends), in order, so far.
    std::vector<heard> timeline() const;

private:
    void run();
    void serve(int client);
    void record(heard h);

    rfc2217_script script_;
    int target_port_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<heard> timeline_;
    std::thread thread_;
};

// The position of the first entry at or after `from` for which `match` is
// true, or the timeline's size.
template <typename F>
std::size_t find_heard(const std::vector<heard>& t, F match, std::size_t from = 0) {
    for (std::size_t i = from; i < t.size(); ++i)
        if (match(t[i])) return i;
    return t.size();
}

}  // namespace flxtest

#endif
