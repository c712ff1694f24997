/*
 * Drives the TFTP client against a UDP server that the tests play by hand on loopback. A request
 * is started, its first packet is read from the listener, and blocks are then sent from the
 * transfer port while main loop passes let the client answer; two tests hand packets straight to
 * on_packet() instead. The callbacks record pieces, codes and the number of final calls in the
 * shared last. Apart from the limit test nothing clears last or the request table, so the counts,
 * and taking the first entry as the test's own request, rely on both being empty at the start.
 */
#include <sys/select.h>

#include "callhub/shell/download/tftpclient.h"
#include "callhub/shell/main_loop.h"
#include "runtime/net/socket.h"
#include "runtime/string/bytes.h"
#include "tests/unit/support/support.h"

namespace {

const str loopback = utils::compact_ip("127.0.0.1");
// 64 MiB is more than 65535 blocks of 512 bytes, 33553920 bytes, so the test of the huge file
// meets the end of the block numbers before this limit.
constexpr int file_limit = 64 << 20;

// A server's two ports: the one that gets read requests, and the one of the transfer.
struct tftp_server {
    descriptor listener = utils::open_udp_socket(0, false);
    descriptor transfer = utils::open_udp_socket(0, false);
    // Filled in by receive() with the sender's address. data() sends to it, so a test has to
    // receive the read request before it sends a block.
    ip_port client;

    std::string host() const { return "127.0.0.1:" + std::to_string(utils::get_sockname(listener).port); }

    // A timeout gives 0 and an error -1, so both count as not ready. With ms of 0 this only polls.
    static bool wait(int fd, int ms = 2000) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(fd, &ready);
        // Splits milliseconds into seconds and microseconds: 1500 gives 1 and 500000.
        timeval limit{ms / 1000, ms % 1000 * 1000};
        return select(fd + 1, &ready, nullptr, nullptr, &limit) == 1;
    }

    // Returns an empty string after two seconds without a packet, so a silent client fails a
    // comparison instead of hanging the test.
    str receive(int fd) {
        if (!wait(fd)) return {};
        return utils::recv_udp_packet4(fd, client);
    }

    // Builds a data packet: 3, the block number, the payload. Passing another socket as from makes
    // the block come from a port that the client must not accept.
    void data(int block, const str& payload, int from = -1) {
        utils::send_udp_packet(from < 0 ? int(transfer) : from, client,
                               byte_writer().u16(3).u16(block).bytes(payload).result());
    }

    // Lets the client take what was sent, and returns its answer on the transfer port.
    str acknowledged() {
        // Polls without waiting and runs the loop only while no answer is there. Just one answer
        // is taken, so further ones stay queued for the next call.
        for (int passes = 0; passes < 5 && !wait(transfer, 0); ++passes) main_loop_pass();
        return receive(transfer);
    }
};

struct outcome {
    int calls = 0;
    int code = 0;
    std::string data;
    std::vector<std::string> pieces;
} last;

void on_done(const str&, const str&, const str&, int code, const str& data) {
    ++last.calls;
    last.code = code;
    last.data = to_string(data);
}

// Pieces and the end of the transfer arrive through the same callback, told apart by code_piece;
// only the end counts as a call.
bool on_data(const str&, int code, const str& bytes) {
    if (code == code_piece)
        last.pieces.push_back(to_string(bytes));
    else
        ++last.calls, last.code = code;
    return true;
}

const str ack1 = from_hex("0004 0001"), ack2 = from_hex("0004 0002"), ack3 = from_hex("0004 0003");

TEST(tftpclient, takes_only_the_next_block_from_the_first_port) {
    tftp_server server;
    const str half(std::string(512, 'a')), other(std::string(512, 'b'));
    ASSERT_TRUE(tftpclient::request("id", str(server.host()), "dir/f.cfg", on_done, file_limit));
    EXPECT_EQ(tftpclient::requests.begin()->key, 1);
    // A read request is 1, the file name, a zero, the mode and another zero.
    EXPECT_EQ(server.receive(server.listener),
              from_hex("0001") + str("dir/f.cfg") + from_hex("00") + "octet" + from_hex("00"));

    server.data(1, half);
    EXPECT_EQ(server.acknowledged(), ack1);
    // Three packets are queued before the client runs. An answer to either of the first two would
    // arrive ahead of the one to the repeat, so reading ack1 next shows that both were ignored.
    server.data(3, other);                  // not the next one
    server.data(2, other, server.listener); // not from the transfer's port
    server.data(1, half);                   // a repeat: acknowledged again, not taken
    EXPECT_EQ(server.acknowledged(), ack1);
    // The same block that was ignored from the wrong port is now taken from the right one.
    server.data(2, other);
    EXPECT_EQ(server.acknowledged(), ack2);
    server.data(1, half); // a late repeat of an older block: acknowledged, not taken
    EXPECT_EQ(server.acknowledged(), ack1);
    EXPECT_EQ(last.calls, 0);
    // Both blocks were a full 512 bytes, so the file is not over yet. An empty third block ends it
    // at 1024 bytes.
    server.data(3, str());
    EXPECT_EQ(server.acknowledged(), ack3);
    EXPECT_EQ(last.calls, 1);
    EXPECT_EQ(last.code, 200);
    EXPECT_EQ(last.data, to_string(half + other));
}

TEST(tftpclient, streams_the_blocks_and_not_the_empty_last) {
    tftp_server server;
    ASSERT_TRUE(tftpclient::request("id", str(server.host()), "fw.bin", on_data, file_limit));
    // The request itself is not checked, but reading it tells the server where to send.
    server.receive(server.listener);
    server.data(1, str(std::string(512, 'x')));
    server.acknowledged();
    server.data(2, str());
    server.acknowledged();
    EXPECT_EQ(last.pieces, (std::vector<std::string>{std::string(512, 'x')}));
    EXPECT_EQ(last.code, 200);
}

TEST(tftpclient, an_error_ends_the_request_without_data) {
    tftp_server server;
    ASSERT_TRUE(tftpclient::request("id", str(server.host()), "missing", on_done, file_limit));
    server.receive(server.listener);
    utils::send_udp_packet(server.transfer, server.client,
                           from_hex("0005 0001") + str("not found") + from_hex("00"));
    // An error packet gets no acknowledgement to wait for, so the loop runs until the callback has
    // come.
    for (int passes = 0; passes < 5 && last.calls == 0; ++passes) main_loop_pass();
    EXPECT_EQ(last.code, 404);
    EXPECT_EQ(last.data, "");
    // A zero byte would end the file name early inside the packet, so such a name is refused. The
    // explicit length of 3 keeps the zero from cutting the literal short.
    EXPECT_FALSE(
        tftpclient::request("id", str(server.host()), str(std::string_view("a\0b", 3)), on_done, file_limit));
}

TEST(tftpclient, a_bracketed_ipv6_host_is_asked_on_the_default_port) {
    ASSERT_TRUE(tftpclient::request("id", "[::1]", "f", on_done, file_limit));
    // No server runs here: the host without its brackets and the address with the default port can
    // be read from the request before any answer.
    const tftpclient& request = tftpclient::requests.begin()->value;
    EXPECT_EQ(request.host, "::1");
    EXPECT_EQ(request.server, (ip_port{utils::compact_ip("::1"), tftpclient::default_port}));
}

TEST(tftpclient, resends_ten_times_then_gives_up) {
    test_clock clock;
    tftp_server server;
    ASSERT_TRUE(tftpclient::request("id", str(server.host()), "f", on_done, file_limit));
    int sends = 0;
    // Eleven rounds take the first send and the ten repeats, one for each half second. The advance
    // at the end of the eleventh round is the one that gives up with 408.
    for (int i = 0; i <= 10; ++i) {
        if (!server.receive(server.listener).empty()) ++sends;
        clock.advance_ms(500);
    }
    EXPECT_EQ(sends, 11);
    EXPECT_EQ(last.calls, 1);
    EXPECT_EQ(last.code, 408);
}

TEST(tftpclient, fails_a_file_beyond_65535_blocks) {
    tftp_server server;
    ASSERT_TRUE(tftpclient::request("id", str(server.host()), "huge", on_data, file_limit));
    server.receive(server.listener);
    tftpclient& request = tftpclient::requests.begin()->value;
    const ip_port from{loopback, utils::get_sockname(server.transfer).port};
    const str full(std::string(512, 'z'));
    // The counter is an int because a 16-bit one would wrap after 0xFFFF and never end the loop.
    for (int block = 1; block <= 0xFFFF; ++block)
        request.on_packet(from, byte_writer().u16(3).u16(block).bytes(full).result());
    EXPECT_EQ(last.calls, 0);
    // After 65535 the 16-bit number could only go on at 0. The request must end there with 413 and
    // not take the block as the next one; the piece count below confirms that it was not
    // delivered.
    request.on_packet(from, byte_writer().u16(3).u16(0).bytes(full).result());
    EXPECT_EQ(last.calls, 1);
    EXPECT_EQ(last.code, 413);
    EXPECT_EQ(last.pieces.size(), 0xFFFFu);
}

TEST(tftpclient, fails_a_file_beyond_the_callers_limit) {
    // Two full blocks make 1024 bytes and exceed 1000. A full block and one of 488 make exactly
    // 1000, and since the second is short it also ends the file, with 200.
    constexpr int limit = 1000;
    const str full(std::string(512, 'z')), oversized(std::string(4000, 'z'));
    struct case_ {
        const char* what;
        std::vector<str> blocks;
        int code;
    } cases[] = {
        {"full blocks past it", {full, full}, 413},
        {"one datagram larger than a block", {oversized}, 413},
        {"the limit itself", {full, str(std::string(limit - 512, 'y'))}, 200},
    };
    for (const bool streamed : {false, true})
        for (const case_& c : cases) {
            last = {};
            tftp_server server;
            ASSERT_TRUE(streamed ? tftpclient::request("id", str(server.host()), "f", on_data, limit)
                                 : tftpclient::request("id", str(server.host()), "f", on_done, limit));
            server.receive(server.listener);
            tftpclient& request = tftpclient::requests.begin()->value;
            const ip_port from{loopback, utils::get_sockname(server.transfer).port};
            // The oversized datagram ends its request at once, and finished keeps a request that
            // is over from getting more packets.
            for (int block = 1; block <= int(c.blocks.size()) && !request.finished; ++block)
                request.on_packet(from, byte_writer().u16(3).u16(block).bytes(c.blocks[block - 1]).result());
            EXPECT_EQ(last.calls, 1) << c.what;
            EXPECT_EQ(last.code, c.code) << c.what;
            // Clearing the table makes the first entry of the next round the new request; until
            // here the reference into it is still in use.
            tftpclient::requests.clear();
        }
}

} // namespace
