// libsrtp2 as the peer of our SRTP: one session for one direction of one stream. Kept apart from our header,
// whose names it shares.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

using bytes = std::vector<uint8_t>;

class libsrtp_peer {
public:
    // key is the 30 bytes of master key and salt; tag_length 10 or 4; an empty mki for none.
    libsrtp_peer(uint32_t ssrc, const bytes& key, int tag_length, const bytes& mki = {});
    ~libsrtp_peer();
    libsrtp_peer(const libsrtp_peer&) = delete;
    libsrtp_peer& operator=(const libsrtp_peer&) = delete;

    bytes protect(const bytes& rtp);                   // fails the test when libsrtp refuses
    bytes protect_rtcp(const bytes& rtcp);             // SRTCP (RFC 3711, 3.4), the same way
    std::optional<bytes> unprotect(const bytes& srtp); // the RTP packet, or nothing when refused
    void set_roc(uint32_t roc);

private:
    void* session_ = nullptr;
    uint32_t ssrc_;
    bool mki_ = false;
};
