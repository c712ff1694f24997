/*
 * Builds command datagrams from typed parameters, parses them back and compares the results with
 * literal bytes and numbers. A unit is a two-byte code, a two-byte value length and the value, all
 * big-endian; a command is itself a unit whose value is its parameter units in a row. The helper
 * command joins and wraps the units and parsed undoes that through cmd_parse. Some tests feed hex
 * directly instead, to get lengths that do not match the bytes behind them.
 */
#include <vector>

#include "runtime/command/command.h"
#include "tests/unit/support/support.h"

namespace {

str command(int code, std::initializer_list<str> units) {
    str parameters;
    for (const str& unit : units) parameters += unit;
    return cmd_get_tlv_str(code, parameters);
}

// A datagram that does not parse is recorded as a failure and replaced by an empty command, so the
// caller's expectations still run instead of reading an empty optional.
cmd_command parsed(const str& datagram) {
    const auto result = cmd_parse(datagram);
    EXPECT_TRUE(result.has_value());
    return result.value_or(cmd_command{});
}

TEST(command, is_written_as_big_endian_units) {
    // A short takes six bytes, two each for tag, length and value, so two of them make the outer
    // length 000C.
    EXPECT_EQ(command(CMD_SETUP_DEVICE, {cmd_get_tlv_short(TLV_CALL, 2), cmd_get_tlv_short(TLV_TDM_SLOT, 1)}),
              from_hex("0012 000C 0004 0002 0002 0012 0002 0001"));
    EXPECT_EQ(command(CMD_START_SESSION, {}), from_hex("0013 0000"));
    EXPECT_EQ(command(CMD_LOG_LEVEL, {cmd_get_tlv_short(TLV_LEVEL, 5)}),
              from_hex("0007 0006 0001 0002 0005"));
}

TEST(command, cuts_each_number_to_its_kind_and_reads_it_back) {
    const ip_port v4{utils::compact_ip("127.0.0.1"), 5004};
    const ip_port v6{utils::compact_ip("2001:db8::7"), 65535};
    // The writers keep the low-order bits: 0x165 as a char travels as 65, and -1 as a short
    // travels as FFFF, which get_short reads unsigned as 65535. Four bytes keep the sign, so -3600
    // comes back as it was.
    const cmd_command read = parsed(command(
        CMD_SETUP_RTP, {cmd_get_tlv_char(TLV_DTMF, 0x165), cmd_get_tlv_short(TLV_CALL, -1),
                        cmd_get_tlv_long(TLV_TIMEDIFF, -3600), cmd_get_tlv_ip_port(TLV_RTP_ADDRESS, v4),
                        cmd_get_tlv_ip_port(TLV_RTCP_ADDRESS, v6), cmd_get_tlv_str(TLV_CALL_ID, "a@b")}));

    EXPECT_EQ(read.code, CMD_SETUP_RTP);
    EXPECT_EQ(read.find(TLV_DTMF), from_hex("65"));
    EXPECT_EQ(read.get_char(TLV_DTMF), 0x65);
    EXPECT_EQ(read.get_short(TLV_CALL), 65535);
    EXPECT_EQ(read.get_long(TLV_TIMEDIFF), -3600);
    EXPECT_EQ(read.get_ip_port(TLV_RTP_ADDRESS), v4);
    EXPECT_EQ(read.get_ip_port(TLV_RTCP_ADDRESS), v6);
    EXPECT_EQ(read.find(TLV_CALL_ID), "a@b");
}

TEST(command, gives_defaults_for_absent_parameters_and_zeros_for_missing_bytes) {
    const cmd_command read =
        parsed(command(CMD_SETUP_PORT, {cmd_get_tlv_str(TLV_PORT_START, from_hex("C0")),
                                        cmd_get_tlv_str(TLV_TOS, str()), cmd_get_tlv_str(TLV_RESET, "xyz")}));
    EXPECT_EQ(read.get_short(TLV_CALL, 8), 8);
    EXPECT_FALSE(read.has(TLV_CALL));
    // A value shorter than its type is filled with zeros behind the bytes that came, so the lone
    // C0 becomes the high byte.
    EXPECT_EQ(read.get_short(TLV_PORT_START), 0xC000);
    EXPECT_TRUE(read.has(TLV_TOS));
    // The default stands in for an absent tag; a tag that came with no bytes reads as 0, not 160.
    EXPECT_EQ(read.get_short(TLV_TOS, 160), 0);
    EXPECT_EQ(read.get_ip_port(TLV_RTP_ADDRESS), ip_port());
    EXPECT_EQ(read.get_ip_port(TLV_RESET), ip_port());
}

TEST(command, counts_the_last_of_a_repeated_tag_unless_each_is_asked_for) {
    const cmd_command read =
        parsed(command(CMD_SETUP_RTP, {cmd_get_tlv_str(TLV_SEND_CODEC, from_hex("0001")),
                                       cmd_get_tlv_str(TLV_CODEC_MAP, from_hex("0100")),
                                       cmd_get_tlv_str(TLV_SEND_CODEC, from_hex("0802")),
                                       cmd_get_tlv_str(TLV_CODEC_MAP, from_hex("0208"))}));
    EXPECT_EQ(read.find(TLV_SEND_CODEC), from_hex("0802"));

    std::vector<str> maps;
    read.each(TLV_CODEC_MAP, [&](const str& value) { maps.push_back(value); });
    EXPECT_THAT(maps, testing::ElementsAre(from_hex("0100"), from_hex("0208")));
}

TEST(command, ends_the_parameters_at_a_unit_that_runs_past_them) {
    // The second unit promises five bytes and brings two, so it is dropped while the call before
    // it stays. The outer length covers both units, which is why the datagram itself still parses.
    const str parameters = cmd_get_tlv_short(TLV_CALL, 3) + from_hex("0012 0005 0001");
    const cmd_command read = parsed(cmd_get_tlv_str(CMD_SETUP_DEVICE, parameters));
    EXPECT_EQ(read.get_short(TLV_CALL), 3);
    EXPECT_FALSE(read.has(TLV_TDM_SLOT));
}

TEST(command, takes_each_datagram_alone) {
    struct datagram_case {
        const char* hex;
        bool taken;
    };
    for (const auto [hex, taken] : {datagram_case{"", false},
                                    {"0013 00", false},
                                    {"0013 0000", true},
                                    {"0007 0006 0001 0002", false}, // the length promises more than came
                                    {"0013 0000 0007 0006 0001 0002 0005", true}})
        EXPECT_EQ(cmd_parse(from_hex(hex)).has_value(), taken) << hex;

    // Whatever a bad datagram held, the next one stands on its own.
    ASSERT_FALSE(cmd_parse(from_hex("0007 0006 0001")));
    const cmd_command next = parsed(from_hex("0007 0006 0001 0002 0005"));
    EXPECT_EQ(next.code, CMD_LOG_LEVEL);
    EXPECT_EQ(next.get_short(TLV_LEVEL), 5);

    // The bytes 0004 0000 lie behind a first command of length zero, so they are neither its
    // parameters nor a command of their own.
    const cmd_command first = parsed(from_hex("0013 0000 0004 0000"));
    EXPECT_EQ(first.code, CMD_START_SESSION);
    EXPECT_TRUE(first.parameters.empty());
}

TEST(command, reads_a_driver_result_as_a_whole_number) {
    const cmd_command answer = parsed(
        command(CMD_RESET_BASE, {cmd_get_tlv_short(TLV_RESET, 3), cmd_get_tlv_short(TLV_DEVICE_DATA, -1)}));
    EXPECT_EQ(answer.get_number(TLV_RESET), 3);
    EXPECT_EQ(answer.get_number(TLV_DEVICE_DATA), 65535);
    EXPECT_EQ(answer.get_number(TLV_RECEIVED, 7), 7);
}

} // namespace
