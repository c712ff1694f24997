// The TFTP client (RFC 1350): reads one file in octet mode, without options, in blocks of 512 bytes, each
// acknowledged, until a shorter block ends it. It never writes files and never sends ERROR.
//
// The server answers from a port of its own, which the first DATA fixes for the rest of the transfer; only
// the next block is taken, and a repeat of one taken before is acknowledged again. Block numbers have 16
// bits, so a file of more than 65535 full blocks can't be read: it fails with 413, not cut short. So does a
// file beyond the limit that the caller names for it, as soon as it has grown past it.
//
// Final codes: 200 when the file is complete, 404 after an ERROR or when the host can't be resolved, 408 when
// the server stays silent, 413 for a file too large, 600 when the data callback stopped the transfer. As with
// the HTTP client, an accepted request calls back exactly once at its end, never from inside the request
// call, and the streaming form hands every non-empty block to its data callback with code 180 before that.
#pragma once

#include "callhub/shell/download/codes.h"
#include "runtime/containers/smap.h"
#include "runtime/loop/descriptor.h"
#include "runtime/loop/timeout.h"
#include "runtime/net/address.h"

class select_set;

class tftpclient {
public:
    using done_callback = void (*)(const str& id_text, const str& host, const str& file, int code,
                                   const str& data);
    using data_callback = bool (*)(const str& id_text, int code, const str& bytes);

    static constexpr int block_bytes = 512;
    static constexpr int default_port = 69;
    static constexpr int resend_ms = 500;
    static constexpr int max_resends = 10;
    static constexpr int max_dns_lookups = 10;

    // The host is a name or an address, optionally with ':' and a port; an IPv6 address goes in brackets.
    // False, and no callback, for a file name that TFTP can't carry (empty, or with a NUL byte).
    static bool request(const str& id_text, const str& host, const str& file, done_callback on_done,
                        int max_file_bytes);
    static bool request(const str& id_text, const str& host, const str& file, data_callback on_data,
                        int max_file_bytes);

    void on_packet(const ip_port& sender, const str& datagram);

    // For the main loop: the first frees what finished in the pass before.
    static void collect_sockets(select_set& sets);
    static void serve_sockets(const select_set& ready);

    static smap<int, tftpclient> requests;

    descriptor socket;
    int key = 0;
    str id_text;
    str data; // the completion form's file so far
    str host; // without the port
    str file;
    done_callback on_done = nullptr;
    data_callback on_data = nullptr;
    ip_port server;
    bool port_fixed = false; // by the first DATA
    int dns_lookups = 0;
    bool finished = false;
    int last_block = 0; // the number of the last block taken; 0 before the first
    int max_file_bytes = 0;
    int received_bytes = 0;
    str last_packet;
    timeout timer;
    int resends = 0;
    int deferred_code = 0; // a failure found inside the request call, reported on the next pass

private:
    static tftpclient* create(const str& id_text, const str& host, const str& file, int max_file_bytes);
    static void dns_available(int key);
    static void resend_packet(int key);
    static void end_later(int key);

    void start();
    void send_read_request();
    void send_packet(const str& datagram);
    void take_data(int block, const str& payload);
    bool is_taken_already(int block) const;
    void return_result(int code);
};

extern int tftp_next_key;
