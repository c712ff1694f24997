// Our connectivity checks against an independent implementation of the same dialect: libnice in its
// OC2007 mode (tests/system/tools/ice_nice_peer.cpp) checks our MESSAGE-INTEGRITY, we check its, a host
// pair is chosen on both components and data flows over it both ways.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "callhub/call/ice/ice_candidate.h"
#include "runtime/net/socket.h"
#include "runtime/text/encoding.h"
#include "tests/unit/support/support.h"

namespace {

// The peer, with its standard input and output on pipes.
class nice_peer {
public:
    // Two pipes are needed, as each carries data one way. If the program can't be started, its
    // output simply ends, lines() returns nothing and meet_libnice() fails on the missing
    // candidates.
    nice_peer() {
        int to_child[2], from_child[2];
        EXPECT_EQ(pipe(to_child), 0);
        EXPECT_EQ(pipe(from_child), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            // The child must give up our ends of the pipes. If it held the write end of its own
            // input, it would never see end of file when we close ours.
            close(to_child[1]);
            close(from_child[0]);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // what glib keeps until exit is not ours
            execl(ICE_NICE_PEER, ICE_NICE_PEER, "127.0.0.1", static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and buffered output
            // copied from the test process, which would otherwise run twice.
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        input_ = to_child[1];
        output_ = from_child[0];
        // Lets the read loop in lines() stop when the pipe is empty; a blocking read would hang
        // there.
        fcntl(output_, F_SETFL, O_NONBLOCK);
    }
    ~nice_peer() {
        // The input is closed before the wait, so the peer gets end of file while we wait for it.
        // The pid check matters too: after a failed fork, waitpid(-1) would wait for any child.
        close(input_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        close(output_);
    }

    void say(const std::string& line) {
        EXPECT_EQ(write(input_, (line + "\n").data(), line.size() + 1), ssize_t(line.size() + 1));
    }

    // The lines printed since the last look; waits up to `ms` for the first.
    std::vector<std::string> lines(int ms) {
        pollfd ready{output_, POLLIN, 0};
        poll(&ready, 1, ms);
        char buffer[4096];
        // Reads may cut a line anywhere, so only text up to a newline is handed out and the rest
        // stays in pending_. "rea" now and "dy 1" with its newline later give one line, "ready 1".
        for (ssize_t n; (n = read(output_, buffer, sizeof buffer)) > 0;) pending_.append(buffer, size_t(n));
        std::vector<std::string> complete;
        for (size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1))
            complete.push_back(pending_.substr(0, end));
        return complete;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    std::string pending_;
};

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> found;
    for (size_t at = 0; at < line.size();) {
        // For the last word find() returns npos, which min() turns into the end of the line. Two
        // spaces in a row give an empty word.
        const size_t end = std::min(line.find(' ', at), line.size());
        found.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return found;
}

std::string base64(const str& bytes) {
    return to_string(utils::encode64(bytes));
}

// Our end of the session. Components count from 1, so component 1, RTP, uses sockets[0] and
// component 2, RTCP, uses sockets[1].
struct our_side {
    descriptor sockets[2];
    ice_ocs_data data;
    int dropped_requests = 0; // the peer's checks we let fall, as a lossy network would

    our_side() {
        // Port 0 lets the system pick free ports. The sockets must be open before the candidate is
        // made, since it takes its two addresses from them.
        for (descriptor& socket : sockets) socket = utils::open_loopback_socket(0);
        data.local_candidates.push_back(ice_candidate(true, utils::get_sockname(sockets[0]),
                                                      utils::get_sockname(sockets[1]), "1", 1,
                                                      ice_candidate::addr_host));
    }

    void send(int component, const str& bytes, const ip_port& to) {
        utils::send_udp_packet(sockets[component - 1], to, bytes);
    }

    // Every datagram waiting on our sockets; returns what is not STUN.
    std::vector<std::string> receive(int ms) {
        std::vector<std::string> other;
        pollfd ready[2] = {{sockets[0], POLLIN, 0}, {sockets[1], POLLIN, 0}};
        if (poll(ready, 2, ms) <= 0) return other;
        // Each ready socket is read once per call, so callers repeat receive() to empty a queue.
        for (int component : {1, 2}) {
            if (!(ready[component - 1].revents & POLLIN)) continue;
            ip_port source;
            const str datagram = utils::recv_udp_packet4(sockets[component - 1], source);
            stun_packet message;
            // The binding messages used here start with byte 0 or 1, while the echoed text starts
            // with a letter and so is returned as data.
            if (datagram[0] > 1 || !message.parse(datagram)) {
                other.push_back(to_string(datagram));
                continue;
            }
            ice_candidate_pairs::iterator pair;
            if (message.type == stun::binding_request) {
                // Dropped before it is handled, so no state changes and no answer goes out; the
                // peer has to send its check again. One count covers both components.
                if (dropped_requests > 0) {
                    --dropped_requests;
                    continue;
                }
                str answer;
                turn_packet& turn = component == 1 ? data.rtp_turn : data.rtcp_turn;
                handle_binding_request(data, message, component == 1 ? "RTP" : "RTCP", source, pair, turn,
                                       true, answer);
                if (!answer.empty()) send(component, answer, source);
            } else if (message.type == stun::binding_response) {
                handle_binding_response(data, message, component == 1 ? "RTP" : "RTCP", source, pair);
            }
        }
        return other;
    }

    // Our checks: the next waiting pair, and again every unanswered component, as the call's timers do.
    void check() {
        ice_candidate_pairs::iterator pair;
        // A new pair is checked on each valid component and the call ends there. Once no new pair
        // waits, later calls resend the stored bytes; being unchanged, they keep their transaction
        // id, so an answer to any copy still fits.
        if (data.candidate_pairs.get_next_element(pair)) {
            for (int component : {1, 2})
                if (pair->local_candidate.valid(component))
                    send(component,
                         check_connectivity(component == 1 ? data.rtp_turn : data.rtcp_turn, component, pair),
                         pair->remote_candidate.get_address(component));
            return;
        }
        for (ice_candidate_pair& each : data.candidate_pairs.pairs)
            for (int component : {1, 2}) {
                const ice_candidate_pair::ice_component& sent = *each.component(component);
                if (sent.awaits_answer())
                    send(component, sent.request_bytes, {sent.dest_address, sent.dest_port});
            }
    }
};

// The order is fixed: learn the peer's candidates, tell it ours, say go, pair up, exchange checks
// until both sides are content, then send data over the chosen pair.
void meet_libnice(int dropped_requests) {
    nice_peer peer;
    our_side ours;
    ours.dropped_requests = dropped_requests;

    slist<str> theirs;
    for (bool gathered = false; !gathered;) {
        const std::vector<std::string> printed = peer.lines(5000);
        ASSERT_FALSE(printed.empty()) << "the peer printed no candidates";
        for (const std::string& line : printed) {
            const std::vector<std::string> field = words(line);
            gathered = gathered || line == "gathered";
            if (field.size() == 6 && field[0] == "candidate")
                theirs.push_back(
                    str(field[2] + " " + field[1] + " " + field[3] + " UDP 1 " + field[4] + " " + field[5]));
        }
    }
    ASSERT_EQ(theirs.size(), 2);
    set_remote_candidates(theirs, ip_port(), ours.data.remote_candidates);
    ASSERT_EQ(ours.data.remote_candidates.size(), 1);

    const ice_candidate& own = ours.data.local_candidates.front();
    for (int component : {1, 2}) {
        const ip_port address = own.get_address(component);
        // Id and password go out in base64 because raw bytes could hold a space or newline and
        // break the line apart.
        peer.say("remote " + std::to_string(component) + " " + base64(own.id) + " " + base64(own.password) +
                 " " + to_string(utils::readable_ip(address.address, false)) + " " +
                 std::to_string(address.port));
    }
    peer.say("go");
    ours.data.candidate_pairs.pair_up_ice_candidates(ours.data.local_candidates, ours.data.remote_candidates,
                                                     ours.data);

    std::set<std::string> ready;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Both directions must succeed: the peer reports ready for components 1 and 2, and our own
    // pair is valid. After ten seconds the loop gives up and the checks below show which half
    // failed.
    while (std::chrono::steady_clock::now() < deadline &&
           !(ready.size() == 2 && ours.data.candidate_pairs.pairs.front().is_valid())) {
        ours.check();
        // Five waits of at most 20 ms put up to 100 ms between rounds of check(), which sets the
        // pace of our resends.
        for (int turn = 0; turn < 5; ++turn) (void)ours.receive(20);
        for (const std::string& line : peer.lines(0))
            if (line.starts_with("ready ")) ready.insert(line.substr(6));
    }
    EXPECT_EQ(ready, (std::set<std::string>{"1", "2"})) << "libnice accepted our answers and checks";
    ASSERT_TRUE(ours.data.candidate_pairs.pairs.front().is_valid()) << "we accepted libnice's";

    // Must come before get_active_candidate(), which reads the choice made here.
    activate_best_candiate(ours.data.local_candidates, ours.data.remote_candidates,
                           ours.data.candidate_pairs);
    std::vector<std::string> echoes;
    for (int component : {1, 2}) {
        const ip_port to = get_active_candidate(component, ours.data.candidate_pairs);
        ASSERT_EQ(to, ours.data.remote_candidates.front().get_address(component));
        ours.send(component, "speech " + str(component), to);
    }
    // Waits at most 50 times 100 ms, about five seconds. The echoes arrive on two sockets in no
    // fixed order, hence the sort before comparing.
    for (int turn = 0; turn < 50 && echoes.size() < 2; ++turn)
        for (const std::string& text : ours.receive(100)) echoes.push_back(text);
    std::sort(echoes.begin(), echoes.end());
    EXPECT_EQ(echoes, (std::vector<std::string>{"echo:speech 1", "echo:speech 2"}));
}

TEST(ice_libnice, a_host_pair_is_checked_both_ways_and_carries_data) {
    meet_libnice(0);
}

// The first check from libnice is dropped, so the test passes only if libnice repeats it and we
// answer the repeat.
TEST(ice_libnice, a_lost_check_is_made_good_by_the_retransmissions) {
    meet_libnice(1);
}

} // namespace
