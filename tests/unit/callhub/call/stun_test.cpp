/*
 * Checks STUN messages byte by byte, then drives a TURN allocation through its whole exchange. The
 * packet tests cover layout, signing, address conversion and malformed input. The allocation test
 * is one ordered conversation: request, challenge, signed retry, success, then further requests
 * cloned from the allocation. Each step relies on the transaction id, key or sequence number left
 * by the one before, so its steps cannot be reordered.
 */
#include "callhub/call/ice/turn_allocation.h"
#include "runtime/string/bytes.h"
#include "tests/unit/support/support.h"

namespace {

const str transaction = "0123456789abcdef";

// Lists attribute types in wire order. Each step is the four-byte attribute header plus the stated
// length, without rounding up to four, because these messages pack attributes with no padding
// between them.
std::vector<int> attribute_order(const str& bytes) {
    std::vector<int> types;
    for (int at = stun::header_size; at + 4 <= bytes.length(); at += 4 + (bytes[at + 2] << 8 | bytes[at + 3]))
        types.push_back(bytes[at] << 8 | bytes[at + 1]);
    return types;
}

TEST(stun_packet, writes_a_binding_request_as_rfc_3489_lays_it_out) {
    stun_packet request(stun::binding_request, transaction);
    EXPECT_EQ(request.serialize(), from_hex("0001 0000") + transaction);

    // A packet built without an id makes its own 16 bytes, and two such packets must differ, or
    // their answers could not be told apart.
    stun_packet fresh;
    EXPECT_EQ(fresh.transaction_id.length(), 16);
    EXPECT_FALSE(fresh.transaction_id == stun_packet().transaction_id);
}

// MESSAGE-INTEGRITY covers the message padded with zeros to 64 bytes; the length counts the attribute.
TEST(stun_packet, signs_over_the_text_padded_to_whole_blocks) {
    stun_packet keyed(stun::binding_request, transaction);
    keyed.add_message_integrity("key");
    // The length 0x18 is 24: four bytes of attribute header and the 20 of an HMAC-SHA1.
    EXPECT_EQ(keyed.serialize(), from_hex("0001 0018") + transaction + from_hex("0008 0014") +
                                     from_hex("e5147a66b9b84280fe419f951487442a7ab36fbb"));

    stun_packet block(stun::binding_request, transaction);
    // The 20-byte header and an attribute of 4 + 40 bytes make exactly 64, the case where the text
    // already fills a block. The signature's 24 bytes bring the total to 88.
    block.init(str('u', 40), "key");
    const str sent = block.serialize();
    EXPECT_EQ(sent.length(), 88);
    EXPECT_EQ(sent.substr(64), from_hex("0008 0014 1acc228bd0c927ba7b7a1a3b2f3b840cfb75f51d"));

    stun_packet received(sent);
    EXPECT_TRUE(received.check_integrity("key"));
    EXPECT_FALSE(received.check_integrity("other"));

    // The signature attribute is well formed and followed by an empty one, but its 20 bytes are
    // just the letter x. A message with no signature at all has to fail as well.
    stun_packet forged(from_hex("0001 001c") + transaction + from_hex("0008 0014") + str('x', 20) +
                       from_hex("0006 0000"));
    EXPECT_FALSE(forged.check_integrity("key"));
    EXPECT_FALSE(stun_packet(from_hex("0001 0000") + transaction).check_integrity("key"));
}

// An RFC 5389 response: its magic cookie is the start of our transaction id (RFC 5769, 2.2).
TEST(stun_packet, reads_an_rfc_5389_xor_mapped_address) {
    stun_packet response;
    ASSERT_TRUE(response.parse(
        from_hex("0101 000c 2112a442 b7e7a701 bc34d686 fa87dfae 0020 0008 0001 a147 e112a643")));
    EXPECT_EQ(response.type, stun::binding_response);
    EXPECT_EQ(response.transaction_id, from_hex("2112a442 b7e7a701 bc34d686 fa87dfae"));
    str address;
    int port = 0;
    // The mask is the start of the transaction id: port 0xa147 ^ 0x2112 is 0x8055, or 32853, and
    // address 0xe112a643 ^ 0x2112a442 is 0xc0000201, or 192.0.2.1.
    stun_packet::conv_adr(response.xor_adr(response.get_xor_mapped_addr()), address, port);
    EXPECT_EQ(utils::readable_ip(address, false), "192.0.2.1");
    EXPECT_EQ(port, 32853);

    // XOR undoes itself, so xor_adr also encodes. With both attributes present, the Microsoft one
    // is preferred over the standard one.
    response.attributes.insert(stun::ms_xor_mapped_address, response.xor_adr(stun_packet::get_adr(
                                                                utils::compact_ip("10.0.0.2"), 5060, 1)));
    stun_packet::conv_adr(response.xor_adr(response.get_xor_mapped_addr()), address, port);
    EXPECT_EQ(utils::readable_ip(address, false), "10.0.0.2");
    EXPECT_EQ(port, 5060);
    // Input too short to hold an address gives an empty string.
    EXPECT_EQ(response.xor_adr(from_hex("0001")), "");
}

TEST(stun_packet, refuses_messages_shorter_than_they_say) {
    stun_packet message;
    // 19 bytes, one short of a header. The next message announces eight bytes of attributes and
    // carries four. Neither attempt may leave anything behind in the packet.
    EXPECT_FALSE(message.parse(from_hex("0101 0000") + transaction.substr(0, 15)));
    EXPECT_FALSE(message.parse(from_hex("0101 0008") + transaction + from_hex("0006 0004")));
    EXPECT_EQ(message.type, 0);
    EXPECT_TRUE(message.attributes.empty());

    // Bytes past the announced length are cut off, so raw holds 20 + 8 = 28 and the trailing ffff
    // is gone.
    ASSERT_TRUE(message.parse(from_hex("0101 0008") + transaction + from_hex("0006 0004 61626364 ffff")));
    EXPECT_EQ(message.transaction_id, transaction);
    EXPECT_EQ(message.attribute(stun::username), "abcd");
    EXPECT_EQ(message.raw.length(), 28);

    // Here the message length is right but the attribute claims four bytes with two left. The
    // value is shortened to what is there, and the message is still accepted.
    ASSERT_TRUE(message.parse(from_hex("0101 0006") + transaction + from_hex("0006 0004 6162")));
    EXPECT_EQ(message.attribute(stun::username), "ab");
}

TEST(stun_packet, keeps_known_and_classic_attributes_only) {
    stun_packet message;
    // The body is 5 + 5 + 5 + 5 + 8 + 2 = 30 bytes, or 0x1e. A repeated attribute keeps its last
    // value, and the two zero bytes at the end, too few for an attribute header, are still
    // recorded as type 0.
    ASSERT_TRUE(message.parse(
        from_hex("0101 001e") + transaction +
        from_hex("0024 0001 aa  8024 0001 bb  0006 0001 31  0006 0001 32  8050 0004 00000007 0000")));
    EXPECT_EQ(message.attribute(0x0024), from_hex("aa"));
    EXPECT_FALSE(message.attributes.contains(0x8024));
    EXPECT_EQ(message.attribute(stun::username), "2");
    EXPECT_EQ(message.attribute(stun::ms_sequence_number), from_hex("00000007"));
    EXPECT_TRUE(message.attributes.contains(0));
}

TEST(stun_packet, converts_numbers_and_addresses) {
    EXPECT_EQ(stun_packet::get_int(0x01020304), from_hex("01020304"));
    // Short input is filled with zeros on the right, so the bytes present stay the most
    // significant ones.
    EXPECT_EQ(stun_packet::conv_int(from_hex("0102")), 0x01020000);
    EXPECT_EQ(stun_packet::get_adr(utils::compact_ip("192.0.2.7"), 3478, 1), from_hex("0001 0d96 c0000207"));

    str address = "unchanged";
    int port = 9;
    // Family 2 leaves both outputs as they were, even with a four-byte address behind it. A caller
    // has to set them beforehand to tell that nothing was converted.
    stun_packet::conv_adr(stun_packet::get_adr(utils::compact_ip("2001:db8::1"), 1, 2), address, port);
    stun_packet::conv_adr(from_hex("0002 0001 01020304"), address, port);
    EXPECT_EQ(address, "unchanged");
    EXPECT_EQ(port, 9);

    const str allocate = from_hex("0003 0008") + transaction + from_hex("000f 0004 72c64bc6");
    // The length is the 20-byte header plus the 8 announced in it; with less than a full header it
    // is 0.
    EXPECT_EQ(stun_packet::message_length(allocate), 28);
    EXPECT_EQ(stun_packet::message_length(allocate.substr(0, 19)), 0);
    EXPECT_EQ(stun_packet::message_type(allocate), stun::allocate_request);
    EXPECT_TRUE(stun_packet::is_ms_turn(allocate));
    // With its last byte missing, the cookie value no longer matches.
    EXPECT_FALSE(stun_packet::is_ms_turn(allocate.substr(0, 27)));
    EXPECT_TRUE(is_turn_extention(stun::ms_version));
    EXPECT_FALSE(is_turn_extention(stun::realm));
}

// Holds one allocation whose state the test moves forward, and builds the relay's side of the
// exchange.
class turn_allocation : public ::testing::Test {
protected:
    // The relay answers our request with its own transaction id taken from ours.
    stun_packet answer(int type, const str& attributes) {
        stun_packet response;
        // Any type other than the error response is written as a success, 0103. The id is read
        // from the request at the time of the call, so an answer must be built after the request
        // it belongs to.
        const str bytes = from_hex(type == stun::allocate_error_response ? "0113" : "0103") +
                          byte_writer().u16(attributes.length()).result() +
                          allocation.request.transaction_id + attributes;
        EXPECT_TRUE(response.parse(bytes));
        return response;
    }

    turn_packet allocation{rtp_command};
};

TEST_F(turn_allocation, allocates_answers_the_challenge_and_numbers_its_requests) {
    EXPECT_EQ(allocation.generate_alloc_req("alice"), turn_packet::requested);
    // Asking again while a request is outstanding reports the same state.
    EXPECT_EQ(allocation.generate_alloc_req("bob"), turn_packet::requested);
    const str first = allocation.request.serialize();
    EXPECT_EQ(attribute_order(first), (std::vector<int>{0x000F, 0x0006, 0x8008}));
    EXPECT_EQ(first.substr(20, 8), from_hex("000f 0004 72c64bc6"));

    // A success without any attributes returns challenged, yet the stored state stays at
    // requested, so the return value and the state have to be checked separately.
    stun_packet early = answer(stun::allocate_response, str());
    EXPECT_EQ(allocation.process_alloc_resp(early), turn_packet::challenged);
    EXPECT_EQ(allocation.state, turn_packet::requested);

    // An error with a foreign transaction id must not move the state.
    stun_packet stranger(from_hex("0113 0000") + transaction);
    allocation.process_alloc_resp_error(stranger, "secret");
    EXPECT_EQ(allocation.state, turn_packet::requested);

    // Error 401 is written as class 4 and number 1. The realm is 11 bytes including its quotes,
    // and the nonce follows it directly, unpadded.
    stun_packet challenge =
        answer(stun::allocate_error_response,
               from_hex("0009 0004 00000401  0015 000b") + str("\"OCS realm\"") + from_hex("0014 0002 6e6e"));
    allocation.process_alloc_resp_error(challenge, "secret");
    EXPECT_EQ(allocation.state, turn_packet::challenged);
    EXPECT_EQ(allocation.request.key, from_hex("afb3c68f386e47679b2003b4ad6a08e5"));
    const str second = allocation.request.serialize();
    // The signed retry keeps the transaction id of the first request.
    EXPECT_EQ(second.substr(4, 16), first.substr(4, 16));
    // The cookie comes first and the signature last, although 0x0008 is a low number: it covers
    // everything written before it.
    EXPECT_EQ(attribute_order(second), (std::vector<int>{0x000F, 0x0006, 0x0014, 0x0015, 0x8008, 0x0008}));
    EXPECT_TRUE(stun_packet(second).check_integrity(allocation.request.key));

    const str relayed = stun_packet::get_adr(utils::compact_ip("198.51.100.4"), 50000, 1);
    // The relayed address is sent plain but the reflexive one is masked with the request's id,
    // which answer() copies into the response.
    const str reflexive =
        allocation.request.xor_adr(stun_packet::get_adr(utils::compact_ip("203.0.113.9"), 4000, 1));
    // The last attribute is 0x18 = 24 bytes: a 20-byte connection id and the sequence number 7,
    // from which later requests count on.
    stun_packet allocated =
        answer(stun::allocate_response, from_hex("0001 0008") + relayed + from_hex("8020 0008") + reflexive +
                                            from_hex("8050 0018") + str('c', 20) + from_hex("00000007"));
    EXPECT_FALSE(allocation.is_ready());
    EXPECT_EQ(allocation.process_alloc_resp(allocated), turn_packet::allocated);
    EXPECT_TRUE(allocation.is_ready());
    EXPECT_EQ(allocation.connection_id, str('c', 20));
    str address;
    int port = 0;
    stun_packet::conv_adr(allocation.request.xor_adr(allocation.request.attribute(stun::xor_mapped_address)),
                          address, port);
    EXPECT_EQ(utils::readable_ip(address, false), "203.0.113.9");
    EXPECT_EQ(port, 4000);

    // A clone gets a fresh transaction id and the next number, 8, and keeps the key, but not the
    // realm. The counter stays in the allocation, so a second clone gets 9.
    turn_packet send = allocation.clone_params(stun::send_request);
    EXPECT_EQ(send.kind, rtp_command);
    EXPECT_EQ(send.request.type, stun::send_request);
    EXPECT_FALSE(send.request.transaction_id == allocation.request.transaction_id);
    EXPECT_EQ(send.request.attribute(stun::ms_sequence_number), str('c', 20) + from_hex("00000008"));
    EXPECT_FALSE(send.request.attributes.contains(stun::realm));
    EXPECT_EQ(send.request.key, allocation.request.key);
    EXPECT_EQ(
        allocation.clone_params(stun::send_request).request.attribute(stun::ms_sequence_number).substr(20),
        from_hex("00000009"));

    // Releasing is an allocate request with a lifetime of zero. Unlike a clone it reuses the
    // allocation's transaction id and carries the realm and nonce again, and it still takes the
    // next number, 10.
    turn_packet release = allocation.release_turn_resources();
    EXPECT_EQ(release.request.transaction_id, allocation.request.transaction_id);
    EXPECT_EQ(release.request.type, stun::allocate_request);
    EXPECT_EQ(release.request.attribute(stun::lifetime), from_hex("00000000"));
    EXPECT_EQ(release.request.attribute(stun::realm), "\"OCS realm\"");
    EXPECT_EQ(release.request.attribute(stun::ms_sequence_number).substr(20), from_hex("0000000a"));
    EXPECT_EQ(attribute_order(release.request.serialize()),
              (std::vector<int>{0x000F, 0x0006, 0x000D, 0x0014, 0x0015, 0x8008, 0x8050, 0x0008}));
}

} // namespace
