// The caller's photo: an INVITE that names one rings the handset once it has come or 3 s have passed, and an
// answer applies only to the call that asked for it while it rings.
#include "callhub/dect/call_messages.h"
#include "callhub/dect/frame.h"
#include "callhub/dect/photo.h"
#include "callhub/shell/download/webclient.h"
#include "tests/unit/callhub/call/call_fixture.h"
#include "tests/unit/callhub/dect/jpeg_samples.h"

namespace {

// Walks an incoming call through its wait for the caller's photo, with the web answer and the
// clock both moved by hand. offer() brings the call to the point where it waits, photo_request()
// takes the id of the request the call made, answer() hands a reply with that id to the call code,
// and alerts() shows whether and how the handset rang. Calls, web requests and the stored picture
// are shared globals, so SetUp and TearDown reset what the fixture does not.
std::string invite_with(const std::string& call_info, const std::string& call_id = "c1@192.0.2.20") {
    return with_body("INVITE sip:alice@192.0.2.1 SIP/2.0\r\n"
                     "Via: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK-" +
                         call_id +
                         "\r\n"
                         "From: \"Bob\" <sip:bob@192.0.2.20>;tag=bt1\r\n"
                         "To: <sip:alice@192.0.2.10>\r\n"
                         "Call-ID: " +
                         call_id +
                         "\r\n"
                         "CSeq: 1 INVITE\r\n"
                         "Contact: <sip:bob@192.0.2.20:5062>\r\n"
                         "Call-Info: " +
                         call_info + "\r\n",
                     sdp_body("m=audio 5004 RTP/AVP 0\r\n"));
}

class caller_photo : public call_test {
protected:
    void SetUp() override {
        call_test::SetUp();
        // A picture kept from an earlier test would upset the check that a late photo stores
        // nothing.
        photo_picture = photo_picture_request();
    }
    void TearDown() override {
        webclient::requests.clear();
        call_test::TearDown();
    }

    // Offered and given its ports.
    static int offer(const std::string& text) {
        // The qualified name reaches the fixture's offer, which this one hides; unqualified, it
        // would call itself without end.
        const int index = call_test::offer(text);
        port_ready(index);
        return index;
    }

    // The flags byte of each alert that went to the module since the last look.
    std::vector<int> alerts() {
        std::vector<int> flags;
        for (const cmd_command& command : media_commands(CMD_TUNNEL)) {
            const str frame = command.find(TLV_DEVICE_DATA);
            if (frame[4] == DECT_MSG_INCOMING_CALL) flags.push_back(frame[6]);
        }
        return flags;
    }

    // The photo request of the last call, which must not answer a challenge.
    static str photo_request(const char* path) {
        EXPECT_FALSE(webclient::requests.empty());
        // EXPECT does not leave the function, so this return keeps the null pointer below from
        // being dereferenced.
        if (webclient::requests.empty()) return str();
        const webclient* newest = nullptr;
        // The last entry counts as the newest, which holds only while the container yields
        // requests in the order they were made.
        for (const auto& entry : webclient::requests) newest = &entry.value;
        const webclient& request = *newest;
        EXPECT_EQ(request.policy, webclient::never_answer);
        EXPECT_EQ(request.path, path);
        return request.id_text;
    }

    static void answer(const str& id, const std::string& body, const char* type = "image/jpeg") {
        call::on_photo(id, "127.0.0.1:9", "/", 200, as_str(body), type);
    }

    const std::string jpeg =
        encode_jpeg(40, 50, [](int x, int) { return x < 20 ? solid(255, 0, 0) : solid(0, 0, 255); });
};

TEST_F(caller_photo, the_handset_rings_with_the_photo_once_it_has_come) {
    // Two Call-Info values: only the one with purpose=icon names a photo, and the path checked
    // below shows that it was chosen.
    const int index =
        offer(invite_with("<http://127.0.0.1:9/bob.jpg>;purpose=icon, <http://x/>;purpose=info"));
    EXPECT_THAT(statuses(), ::testing::ElementsAre(100)); // before the wait
    EXPECT_TRUE(alerts().empty());
    const str id = photo_request("/bob.jpg");

    answer(id, jpeg);
    EXPECT_THAT(alerts(), ::testing::ElementsAre(static_cast<int>(alert_picture)));
    // The expected picture comes from the decoder and invert_color themselves, so this shows which
    // conversion is applied, not that its pixels are right.
    EXPECT_EQ(photo_picture.picture, invert_color(decompress_jpeg(as_str(jpeg)), photo_pixel_offset));

    answer(id, jpeg); // once rung, a repeat changes nothing
    EXPECT_TRUE(alerts().empty());
    // The end of the 3 s wait must not ring a second time.
    clock.advance_ms(3000);
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(calls[index].state(), call::state_ringing);
}

TEST_F(caller_photo, without_a_photo_in_3_s_it_rings_without_and_the_late_photo_is_ignored) {
    offer(invite_with("icon=http://127.0.0.1:9/late.jpg"));
    const str id = photo_request("/late.jpg");
    // 2999 ms and then 1 ms pin the limit to exactly 3000 ms.
    clock.advance_ms(2999);
    EXPECT_TRUE(alerts().empty());
    clock.advance_ms(1);
    EXPECT_THAT(alerts(), ::testing::ElementsAre(0));
    answer(id, jpeg);
    EXPECT_TRUE(alerts().empty());
    EXPECT_TRUE(photo_picture.picture.empty());
}

TEST_F(caller_photo, what_is_not_a_decodable_jpeg_rings_without_picture) {
    // A good JPEG under a wrong type, then wrong bytes under the right type: type and content must
    // each be enough to refuse.
    for (const auto& [body, type] :
         {std::pair{jpeg, "text/html"}, std::pair{std::string("GIF89a"), "image/jpeg"}}) {
        const int index = offer(invite_with("icon=http://127.0.0.1:9/p.jpg"));
        answer(photo_request("/p.jpg"), body, type);
        // The clock has not moved, so a useless answer ends the wait at once.
        EXPECT_THAT(alerts(), ::testing::ElementsAre(0)) << type;
        calls[index].clear();
    }
}

TEST_F(caller_photo, an_answer_for_a_call_that_has_ended_is_not_given_to_the_next_on_its_record) {
    const int first = offer(invite_with("icon=http://127.0.0.1:9/first.jpg", "c1@192.0.2.20"));
    const str first_id = photo_request("/first.jpg");
    calls[first].clear();
    const int second = offer(invite_with("icon=http://127.0.0.1:9/second.jpg", "c2@192.0.2.20"));
    // Both calls use the same record, so the index can not tell them apart; only the request id
    // can.
    ASSERT_EQ(second, first);
    const str second_id = photo_request("/second.jpg");

    // The same good picture is sent both times, which leaves the id as the only reason to refuse
    // it.
    answer(first_id, jpeg);
    EXPECT_TRUE(alerts().empty());
    answer(second_id, jpeg);
    EXPECT_THAT(alerts(), ::testing::ElementsAre(static_cast<int>(alert_picture)));
}

} // namespace
