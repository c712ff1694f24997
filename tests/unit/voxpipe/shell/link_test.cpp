/*
 * Tests the control link by handing datagrams to on_command together with a sender address, then
 * the log lines that go out, and last the command line parser. The link's state is global:
 * qord_adr names the accepted sender, log_level the filter and session_address the extra host that
 * may start a session. Each link test makes a command_capture first, which points qord_adr at its
 * own socket and sets the level to 9.
 */
#include "runtime/log/log.h"
#include "tests/unit/support/support.h"
#include "tests/unit/voxpipe/shell/command_capture.h"
#include "voxpipe/shell/dispatch.h"
#include "voxpipe/shell/options.h"

namespace {

// A datagram is itself one TLV: the command code is the tag and the parameters are the value.
str command(int code, const str& parameters = str()) {
    return cmd_get_tlv_str(code, parameters);
}

TEST(link, answers_a_session_start_and_then_takes_commands_only_from_its_sender) {
    command_capture callhub;
    const ip_port first = qord_adr;
    const ip_port other{utils::compact_ip("127.0.0.1"), 4000};

    on_command(command(CMD_START_SESSION), other);
    EXPECT_EQ(qord_adr, other);
    EXPECT_TRUE(callhub.logged("Start session 127.0.0.1:4000"));

    // The former sender is now a stranger, so the level stays at the 9 that command_capture set.
    on_command(command(CMD_LOG_LEVEL, cmd_get_tlv_short(TLV_LEVEL, 3)), first);
    EXPECT_EQ(log_level, 9);
    // When a parameter is repeated, the last one wins: 2, then 4.
    on_command(command(CMD_LOG_LEVEL, cmd_get_tlv_short(TLV_LEVEL, 2) + cmd_get_tlv_short(TLV_LEVEL, 4)),
               other);
    EXPECT_EQ(log_level, 4);
}

TEST(link, logs_what_it_discards) {
    command_capture callhub;
    const ip_port stranger{utils::compact_ip("127.0.0.1"), 4001};
    on_command(command(CMD_LOG_LEVEL, cmd_get_tlv_short(TLV_LEVEL, 1)), stranger);
    EXPECT_EQ(log_level, 9);
    EXPECT_TRUE(callhub.logged(std::string(
        str::sprintf("Discard command for %s from source 127.0.0.1:4001", utils::readable_ip(qord_adr))
            .view())));

    // Three bytes are too few even for a command header, so this is logged and goes no further.
    on_command(from_hex("0007 00"), qord_adr);
    EXPECT_TRUE(callhub.logged("Short command of 3 bytes"));
    on_command(command(3), qord_adr); // no such command: nothing happens
    EXPECT_EQ(log_level, 9);
}

TEST(link, lets_only_loopback_and_the_named_host_start_a_session) {
    command_capture callhub;
    const ip_port control = qord_adr;
    session_address = utils::compact_ip("192.0.2.2");

    // This address is neither loopback nor the named host, so the session stays with the present
    // sender.
    on_command(command(CMD_START_SESSION), {utils::compact_ip("192.0.2.1"), 1299});
    EXPECT_EQ(qord_adr, control);
    EXPECT_TRUE(callhub.logged("Refuse session from 192.0.2.1:1299"));

    const ip_port named{utils::compact_ip("192.0.2.2"), 1299};
    on_command(command(CMD_START_SESSION), named);
    EXPECT_EQ(qord_adr, named);
    // The address is global and would go on admitting that host in later tests. The checks above
    // are EXPECTs, so this line is reached even when one fails.
    session_address.clear();
}

TEST(link, sends_each_log_line_that_passes_as_a_command) {
    command_capture callhub;
    log_set_level(5);
    // At level 5 log_line drops a level 6 message, but log_add_message sends one regardless. So
    // the first command to arrive is "text", not this line.
    log_line(LOG_RTP, 6, "not wanted");
    log_add_message(LOG_RTP, 6, "text", "extra");
    log_line(LOG_GENERAL, 5, "line %d", 5);

    // raw() is needed here because next() would swallow log lines. The declarators are initialised
    // left to right, so first is the earlier datagram.
    const auto first = callhub.raw(2000), second = callhub.raw(2000);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->parameters, cmd_get_tlv_short(TLV_LEVEL, 6) + cmd_get_tlv_str(TLV_DATA, "text") +
                                     cmd_get_tlv_str(TLV_EXTRA, "extra"));
    EXPECT_EQ(second->parameters, cmd_get_tlv_short(TLV_LEVEL, 5) + cmd_get_tlv_str(TLV_DATA, "line 5"));
    EXPECT_FALSE(callhub.raw(0));
}

TEST(link, takes_the_time_difference) {
    command_capture callhub;
    // The value is negative to show that the sign survives the transfer.
    on_command(command(CMD_TIME_DIFF, cmd_get_tlv_long(TLV_TIMEDIFF, -3600)), qord_adr);
    EXPECT_EQ(ntp_timediff, -3600);
}

// One command line without the program name, followed by the outcome and the option values
// expected after it.
struct options_case {
    std::vector<const char*> words;
    options_outcome outcome;
    int log;
    bool ipv4, ipv6, debug;
};

TEST(options, are_read_left_to_right_and_a_later_one_wins) {
    // Each of --ipv4 and --ipv6 switches the other off, so the later one decides. An unknown word
    // does not end the reading: --debug after --bogus still takes effect, and --version even
    // replaces the outcome. --log without a value counts as unknown and leaves the level at 0.
    const options_case cases[] = {
        {{}, options_outcome::run, 0, true, true, false},
        {{"--log", "7"}, options_outcome::run, 7, true, true, false},
        {{"--log"}, options_outcome::unknown_word, 0, true, true, false},
        {{"--ipv4", "--ipv6"}, options_outcome::run, 0, false, true, false},
        {{"--ipv6", "--ipv4"}, options_outcome::run, 0, true, false, false},
        {{"--bogus", "--debug"}, options_outcome::unknown_word, 0, true, true, true},
        {{"--bogus", "--version"}, options_outcome::show_version, 0, true, true, false},
        {{"--log", " -3"}, options_outcome::run, -3, true, true, false},
    };
    for (const options_case& test : cases) {
        // The program's name takes the first place, as in main. No null pointer ends the list, so
        // the parser has to go by the count.
        std::vector<const char*> argv{"voxpipe"};
        argv.insert(argv.end(), test.words.begin(), test.words.end());
        voxpipe_options options;
        EXPECT_EQ(parse_options(static_cast<int>(argv.size()), argv.data(), options), test.outcome);
        EXPECT_EQ(options.log, test.log);
        EXPECT_EQ(options.ipv4, test.ipv4);
        EXPECT_EQ(options.ipv6, test.ipv6);
        EXPECT_EQ(options.debug, test.debug);
    }

    std::vector<const char*> argv{"voxpipe", "--port", "1400",    "--dest-ip", "::1",   "--dest-port",
                                  "7",       "--tdm",  "/x/slot", "--tunnel",  "/x/tty"};
    voxpipe_options options;
    ASSERT_EQ(parse_options(static_cast<int>(argv.size()), argv.data(), options), options_outcome::run);
    EXPECT_EQ(options.port, 1400);
    // Two separate options, --dest-ip and --dest-port, fill the one address.
    EXPECT_EQ(options.dest, (ip_port{utils::compact_ip("::1"), 7}));
    EXPECT_EQ(options.tdm, "/x/slot");
    EXPECT_EQ(options.tunnel, "/x/tty");
}

} // namespace
