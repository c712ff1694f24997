/*
 * Wraps one libsrtp2 session for one SSRC. The constructor builds the policy and creates the
 * session; the other calls hand libsrtp a copy of the packet, which it changes in place, and cut
 * that copy to the length it reports. The session keeps its state between calls, so packets must
 * be passed in the order a stream would carry them.
 */
#include "tests/unit/voxpipe/srtp/libsrtp_peer.h"

#include <gtest/gtest.h>
#include <srtp2/srtp.h>

libsrtp_peer::libsrtp_peer(uint32_t ssrc, const bytes& key, int tag_length, const bytes& mki) : ssrc_(ssrc) {
    // The library is set up once per process; the local static does this for the first peer, and
    // later peers check the same result.
    static const bool initialised = srtp_init() == srtp_err_status_ok;
    EXPECT_TRUE(initialised);

    srtp_policy_t policy{};
    if (tag_length == 4)
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
    else
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
    policy.ssrc.type = ssrc_specific;
    policy.ssrc.value = ssrc;
    policy.window_size = 1024;

    // libsrtp wants pointers to writable key and MKI bytes, so it gets copies, which live until
    // after srtp_create.
    bytes key_copy = key, mki_copy = mki;
    srtp_master_key_t master{key_copy.data(), mki_copy.data(), static_cast<unsigned>(mki_copy.size())};
    srtp_master_key_t* masters[] = {&master};
    if (mki.empty()) {
        policy.key = key_copy.data();
    } else {
        policy.keys = masters;
        policy.num_master_keys = 1;
        mki_ = true;
    }
    srtp_t session = nullptr;
    EXPECT_EQ(srtp_create(&session, &policy), srtp_err_status_ok);
    session_ = session;
}

libsrtp_peer::~libsrtp_peer() {
    if (session_) srtp_dealloc(static_cast<srtp_t>(session_));
}

bytes libsrtp_peer::protect(const bytes& rtp) {
    bytes packet = rtp;
    // The MKI and tag are appended in place, so the room must be there before the call.
    packet.resize(rtp.size() + SRTP_MAX_TRAILER_LEN);
    int length = static_cast<int>(rtp.size());
    EXPECT_EQ(srtp_protect_mki(static_cast<srtp_t>(session_), packet.data(), &length, mki_, 0),
              srtp_err_status_ok);
    packet.resize(length);
    return packet;
}

bytes libsrtp_peer::protect_rtcp(const bytes& rtcp) {
    bytes packet = rtcp;
    // SRTCP also appends a four-byte word with the encryption flag and the packet index.
    packet.resize(rtcp.size() + SRTP_MAX_TRAILER_LEN + 4);
    int length = static_cast<int>(rtcp.size());
    EXPECT_EQ(srtp_protect_rtcp_mki(static_cast<srtp_t>(session_), packet.data(), &length, mki_, 0),
              srtp_err_status_ok);
    packet.resize(length);
    return packet;
}

std::optional<bytes> libsrtp_peer::unprotect(const bytes& srtp) {
    bytes packet = srtp;
    int length = static_cast<int>(packet.size());
    if (srtp_unprotect_mki(static_cast<srtp_t>(session_), packet.data(), &length, mki_) != srtp_err_status_ok)
        return std::nullopt;
    packet.resize(length);
    return packet;
}

void libsrtp_peer::set_roc(uint32_t roc) {
    EXPECT_EQ(srtp_set_stream_roc(static_cast<srtp_t>(session_), ssrc_, roc), srtp_err_status_ok);
}
