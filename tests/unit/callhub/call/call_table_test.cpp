// The table of calls: numbers, lookups, channels, the call-waiting rule and the timers of a record.
#include "tests/unit/callhub/call/call_fixture.h"

namespace {

using call_table = call_test;

// The record found is never put to use, so its state stays free and each find_free_call gives
// record 0 a new number.
TEST_F(call_table, call_numbers_run_to_65535_and_start_again_at_1) {
    int first = calls[call::find_free_call()].call_number;
    ASSERT_GT(first, 0);
    int number = first;
    // Goes three steps past the top: counting on from first would end at 65538, and as 65535 is
    // followed by 1, that is number 3, whatever first was.
    for (int i = first; i < 65535 + 3; ++i) {
        const int index = call::find_free_call();
        ASSERT_EQ(index, 0);
        number = calls[index].call_number;
        ASSERT_GT(number, 0);
    }
    EXPECT_LE(number, 3);
    EXPECT_EQ(call::find_by_call_id(number), 0);
    EXPECT_EQ(call::find_by_call_id(0), no_call); // free records carry 0, which names no call
    EXPECT_EQ(call::find_by_call_id(-1), no_call);
}

TEST_F(call_table, a_full_table_refuses) {
    for (call& c : calls) c.pd.set_state(call::state_connected);
    EXPECT_EQ(call::find_free_call(), no_call);
    EXPECT_TRUE(call::has_active());
}

TEST_F(call_table, a_handset_keeps_its_channel_and_a_fifth_gets_none) {
    calls[0].handset = 3;
    calls[0].pd.set_channel(2);
    EXPECT_EQ(call::find_free_channel(3), 2);
    EXPECT_EQ(call::find_free_channel(4), 0);
    // An extra channel of another call is taken as well, so handset 4, offered channel 0 a moment
    // ago, now gets 1.
    calls[1].extra_channels.insert(0);
    EXPECT_EQ(call::find_free_channel(4), 1);
    for (int i = 0; i < channel_count; ++i) {
        calls[i].handset = i;
        calls[i].pd.set_channel(i);
    }
    EXPECT_EQ(call::find_free_channel(5), -1);
}

TEST_F(call_table, call_waiting_takes_a_second_call_only_beside_a_connected_one) {
    // Beside one connected call a handset takes another only with call waiting on; two connected
    // calls, or one that rings or dials, refuse it even then. With waiting on, a call that the
    // remote side has ended does not stand in the way.
    const struct {
        call::possible_states other;
        int others;
        bool waiting;
        bool allowed;
    } cases[] = {
        {call::state_free, 0, false, true},        {call::state_connected, 1, false, false},
        {call::state_connected, 1, true, true},    {call::state_connected, 2, true, false},
        {call::state_ringing, 1, true, false},     {call::state_dialing, 1, true, false},
        {call::state_remote_ended, 1, true, true},
    };
    for (const auto& entry : cases) {
        // Empties the records that the row before filled. The other calls start at record 1, so
        // record 0 stays free.
        call::init();
        user_allow_call_waiting[0] = entry.waiting;
        for (int i = 1; i <= entry.others; ++i) {
            calls[i].handset = 0;
            calls[i].pd.set_state(entry.other);
        }
        EXPECT_EQ(call::allow_handset(0, 0, 0), entry.allowed) << entry.other << " " << entry.others;
    }
}

TEST_F(call_table, dtmf_goes_only_where_media_runs) {
    // Indexed by the numeric value of the state, from state_free to state_bye_sent, so a state
    // added or moved in the enum needs the same change here.
    const bool allowed[] = {true, true, true, true, false, false, false, false, true, true, false, false};
    for (int state = call::state_free; state <= call::state_bye_sent; ++state) {
        calls[0].pd.set_state(static_cast<call::possible_states>(state));
        EXPECT_EQ(calls[0].is_dtmf_allowed(), allowed[state]) << state;
    }
}

TEST_F(call_table, an_off_hook_without_keys_is_cleared_after_20_s) {
    const int index = call::find_free_call();
    calls[index].handset = 0;
    calls[index].pd.set_state(call::state_dialing);
    // One millisecond short of the limit the call must still be there, and the next one clears it,
    // which pins the exact moment.
    clock.advance_ms(call::dial_timeout_ms - 1);
    EXPECT_EQ(calls[index].state(), call::state_dialing);
    clock.advance_ms(1);
    EXPECT_EQ(calls[index].state(), call::state_free);
    EXPECT_EQ(calls[index].handset, -1);
}

TEST_F(call_table, clearing_the_last_call_ends_every_media_channel) {
    static int ended_calls = 0;
    on_calls_ended = [] { ++ended_calls; };
    const int index = call::find_free_call();
    calls[index].pd.set_state(call::state_connected);
    calls[index].pd.set_channel(1);
    const int other = call::find_free_call();
    calls[other].pd.set_state(call::state_connected);
    calls[other].clear();
    EXPECT_EQ(ended_calls, 0); // one is still active
    // Drops the commands sent so far, so that the CMD_END ones collected below come from the
    // clearing of the last calls.
    media_commands();
    calls[index].clear();
    EXPECT_EQ(ended_calls, 1);
    calls[index].clear(); // a free record ends nothing
    EXPECT_EQ(ended_calls, 1);
    // A ringing call releases its handset on the way, and still ends the calls once.
    const int ringing = call::find_free_call();
    calls[ringing].pd.set_state(call::state_ringing);
    calls[ringing].clear();
    EXPECT_EQ(ended_calls, 2);
    on_calls_ended = nullptr;
    std::vector<int> ended;
    for (const cmd_command& command : media_commands(CMD_END)) ended.push_back(command.get_short(TLV_CALL));
    // Ending the last call sends CMD_END for 0 to 7, not just for the records that were in use.
    // Further entries are allowed, since two clearings follow the emptying of the socket and
    // numbers may repeat.
    EXPECT_THAT(ended, ::testing::IsSupersetOf({0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(calls[index].pd.channel(), no_channel);
    EXPECT_EQ(calls[index].call_number, 0);
}

TEST_F(call_table, messages_find_their_call_by_call_id_and_remote_tag) {
    // Both records share one Call-ID, so only the tags tell them apart. The kept request is seen
    // from our side: its To carries the remote tag, its From our own.
    for (int i : {2, 5}) {
        calls[i].pd.set_state(call::state_connected);
        calls[i].dialog_request().call_id = "shared@host";
        calls[i].dialog_request().to = str(i == 2 ? "<sip:a@h>;tag=first" : "<sip:b@h>;tag=second");
        calls[i].dialog_request().from = str(i == 2 ? "<sip:me@h>;tag=mine2" : "<sip:me@h>;tag=mine5");
    }
    sip_message request;
    request.is_request = true;
    request.call_id = "shared@host";
    request.from = str("<sip:b@h>;tag=second");
    EXPECT_EQ(call::find_for_message(request), 5);
    // No record has this remote tag and the request has no To tag yet, so the Call-ID alone
    // decides and the first record with it is taken.
    request.from = str("<sip:c@h>;tag=other");
    EXPECT_EQ(call::find_for_message(request), 2);
    sip_message response;
    response.call_id = "shared@host";
    // In a response From is our own side, so mine5 leads to record 5 although the To tag belongs
    // to record 2.
    response.from = str("<sip:me@h>;tag=mine5");
    response.to = str("<sip:b@h>;tag=first"); // the To tag says nothing of which record sent the request
    EXPECT_EQ(call::find_for_message(response), 5);

    // Within a dialog both tags must be the record's (RFC 3261, 12.2.2): a BYE of another fork, or with a
    // stranger's From tag, is for no call, until the record has a remote tag of its own to hold it to.
    request.to = str("<sip:me@h>;tag=mine5");
    const struct {
        const char* from;
        const char* remote; // the record's
        int found;
    } in_dialog[] = {
        {"<sip:b@h>;tag=second", "<sip:b@h>;tag=second", 5},
        {"<sip:b@h>;tag=fork2", "<sip:b@h>;tag=second", no_call},
        {"<sip:b@h>", "<sip:b@h>;tag=second", no_call},
        {"<sip:b@h>;tag=fork2", "<sip:b@h>", 5},
    };
    // Record 5's remote side is rewritten for each row. In the third row the request lacks the tag
    // that the record holds, and is refused; in the last the record has none yet, so fork2 is
    // accepted.
    for (const auto& [from, remote, found] : in_dialog) {
        request.from = str(from);
        calls[5].dialog_request().to = str(remote);
        EXPECT_EQ(call::find_for_message(request), found) << from << " to " << remote;
    }
    // The tags that matched in the last row are still in place, so here the Call-ID alone rules
    // the request out.
    request.call_id = "unknown";
    EXPECT_EQ(call::find_for_message(request), no_call);
}

} // namespace
