/*
 * Runs the ICE code of a call without a network: the bytes one end would send are handed straight
 * to the other end's handler. Candidates are written as SDP lines, read back into a remote list,
 * paired with the local ones and sorted, and then each pair is checked with STUN requests and
 * answers. An endpoint owns the state of one side, and its meet() has to run before a check can
 * find a pair there. The tests compare the resulting order, the check states and the chosen media
 * addresses.
 */
#include <random>

#include "callhub/call/ice/ice_candidate.h"
#include "callhub/call/ice/list_sort.h"
#include "runtime/text/encoding.h"
#include "tests/unit/support/support.h"

namespace {

using pair_t = ice_candidate_pair;

ip_port at(const char* address, int port) {
    return {utils::compact_ip(address), port};
}

// A candidate line as the peer writes it.
str line(const str& id, int component, const str& password, const char* q, const char* address, int port,
         const char* transport = "UDP") {
    // Candidate lines carry base64 without its padding, so the trailing "=" signs are cut. The
    // number of them depends on the length of the text: 32 characters encode to 44 with one "=",
    // which leaves 43, and 16 characters encode to 24 with two, which leaves 22.
    auto b64 = [](const str& text) {
        str coded = utils::encode64(text);
        while (coded.ends_with("=")) coded = coded.leftstr(coded.length() - 1);
        return coded;
    };
    // The order of the fields is the format the parser reads: id, component, password, transport,
    // q, address, port.
    return str::sprintf("%s %d %s %s %s %s %d", b64(id), component, b64(password), transport, q, address,
                        port);
}

str lines_of(const ice_candidate& candidate, int component) {
    return candidate.serialize(candidate.id, component, candidate.get_address(component), false)
        .substr(10); // after "candidate:"
}

// The far end's view of our own candidate, and ours of its: each side's remote list holds the other's.
slist<ice_candidate> as_remote(const slist<ice_candidate>& own) {
    // One line goes out for each component that has an address, so a candidate without RTCP gives
    // a single line and the reader sees a candidate with an empty RTCP address. The two lines of a
    // full candidate share the id, by which the reader joins them again.
    slist<str> texts;
    for (const ice_candidate& candidate : own)
        for (const int component : {1, 2})
            if (candidate.valid(component)) texts.push_back(lines_of(candidate, component));
    slist<ice_candidate> list;
    // The RTP address of the first own candidate plays the part of the default address in the SDP,
    // so the list passed in must not be empty.
    set_remote_candidates(texts, own.front().rtp_address, list);
    return list;
}

// One side of a call with a single host candidate, RTP on port 4000 and RTCP on 4001. Without
// with_rtcp the RTCP address stays empty and no line is written for component 2.
struct endpoint {
    explicit endpoint(const char* address, bool with_rtcp = true) {
        data.local_candidates.push_back(ice_candidate(true, at(address, 4000),
                                                      with_rtcp ? at(address, 4001) : ip_port(), "1", 1,
                                                      ice_candidate::addr_host));
    }
    // Works in one direction: it fills the remote list and the pairs of this endpoint and leaves
    // the other untouched. For checks both ways each end has to meet the other. A test that leaves
    // one call out gets an end that knows its own candidates but has no pairs yet.
    void meet(const endpoint& other) {
        data.remote_candidates = as_remote(other.data.local_candidates);
        data.candidate_pairs.pair_up_ice_candidates(data.local_candidates, data.remote_candidates, data);
    }
    ip_port host(int component) const { return data.local_candidates.front().get_address(component); }

    ice_ocs_data data;
};

// One check from `from` to `to` on a component, with its answer: what a network would carry both ways.
bool check_once(endpoint& from, endpoint& to, int component) {
    // The check is made on the first pair in the list, which is the sole one when both ends have
    // one host candidate.
    auto it = from.data.candidate_pairs.pairs.begin();
    // The request is parsed from the returned bytes, as a receiver would do it, so its integrity
    // is verified over the serialized form.
    stun_packet request(check_connectivity(from.data.rtp_turn, component, it));
    ice_candidate_pairs::iterator found;
    str answer;
    // The source address given here is the very address the other end has listed, so the check
    // teaches neither side a new candidate. A refusal ends the exchange even if the handler has
    // filled in an error answer.
    if (!handle_binding_request(to.data, request, "RTP", from.host(component), found, to.data.rtp_turn, false,
                                answer))
        return false;
    stun_packet response(answer);
    return handle_binding_response(from.data, response, "RTP", to.host(component), found);
}

TEST(ice_candidate, writes_the_lines_of_own_and_remote_candidates) {
    const ice_candidate own(true, at("192.0.2.1", 5000), at("192.0.2.1", 5001), "1", 1,
                            ice_candidate::addr_host);
    const str lines = own.serialize();
    EXPECT_EQ(own.id.length(), 32);
    ASSERT_TRUE(lines.starts_with("a=candidate:"));
    // The 12 characters cut off are "a=candidate:", which leaves the id as field 0 and the
    // password as field 2.
    const str first = lines.get_line(0).substr(12);
    EXPECT_EQ(first.get_field(0, ' ').length(), 43);
    EXPECT_EQ(first.get_field(2, ' ').length(), 22);
    EXPECT_FALSE(first.contains("="));
    EXPECT_TRUE(lines.contains(" 1 ") && lines.contains("UDP 1 192.0.2.1 5000\r\n"));
    // The RTCP line repeats the id of the RTP line with component 2. A peer needs that to put both
    // addresses into one candidate.
    EXPECT_TRUE(lines.contains("a=candidate:" + first.get_field(0, ' ') + " 2 "));

    const ice_candidate rtp_only(true, at("192.0.2.1", 5000), {}, "0.5", 2, ice_candidate::addr_reflexive);
    // The first line break found is also the last two characters of the text, which proves that a
    // candidate without RTCP writes exactly one line.
    EXPECT_EQ(rtp_only.serialize().find("\r\n"), rtp_only.serialize().length() - 2);
    const ice_candidate absent(true, ip_port(utils::compact_ip("192.0.2.1"), 0), {}, "1", 1,
                               ice_candidate::addr_host);
    EXPECT_TRUE(absent.serialize().contains(" 0.0.0.0 0\r\n"));

    const ice_candidate remote(line(str('r', 32), 1, "p", "1", "192.0.2.9", 7000));
    // A remote candidate is written back by its id alone. Just field 0 of the expected line is
    // used, so the empty address and the port 0 passed to line() have no effect.
    EXPECT_EQ(remote.serialize(),
              "a=remote-candidate:" + line(str('r', 32), 1, "p", "1", "", 0).get_field(0, ' ') + "\r\n");
}

TEST(ice_candidate, merges_the_second_component_and_refuses_other_transports) {
    const str id(str('a', 32)), password("0123456789abcdef");
    slist<ice_candidate> list;
    slist<ice_candidate>::iterator it;
    EXPECT_TRUE(insert_candidate(list, line(id, 1, password, "1", "198.51.100.7", 6000), it));
    EXPECT_TRUE(insert_candidate(list, line(id, 2, password, "1", "198.51.100.7", 6001), it));
    // A second line for a component that is already filled is accepted, yet it changes nothing:
    // the RTP port below is still 6000, not 6666.
    EXPECT_TRUE(insert_candidate(list, line(id, 1, password, "1", "198.51.100.7", 6666), it));
    EXPECT_FALSE(
        insert_candidate(list, line(str('b', 32), 1, password, "1", "198.51.100.7", 7000, "TCP"), it));
    // Three accepted lines with one id make one candidate, and the refused TCP line has left no
    // entry behind.
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.front().rtp_address, at("198.51.100.7", 6000));
    EXPECT_EQ(list.front().rtcp_address, at("198.51.100.7", 6001));
    EXPECT_EQ(list.front().password, password);
}

TEST(ice_candidate, sorts_remote_candidates_by_q_and_keeps_their_sdp_ranks) {
    // The q values come unsorted on purpose. Their places in the SDP give the ranks 1, 2 and 3,
    // and the sort by q moves the second line to the front while it keeps rank 2, hence "1/2*".
    slist<str> texts{line(str('a', 32), 1, "p", "0.5", "192.0.2.1", 1000),
                     line(str('b', 32), 1, "p", "1", "192.0.2.2", 1000),
                     line(str('c', 32), 1, "p", "0.3", "192.0.2.3", 1000)};
    slist<ice_candidate> list;
    // The address passed here equals that of the second line, which makes that candidate the
    // active one, shown as "*" in the summary.
    set_remote_candidates(texts, at("192.0.2.2", 1000), list);
    std::vector<std::string> order;
    for (const ice_candidate& candidate : list)
        order.push_back(to_string(candidate.q) + "/" + std::to_string(candidate.rank) +
                        (candidate.active ? "*" : ""));
    EXPECT_EQ(order, (std::vector<std::string>{"1/2*", "0.5/1", "0.3/3"}));
}

TEST(ice_candidate_pairs, orders_pairs_by_the_positions_of_their_candidates) {
    ice_ocs_data data;
    // The id made by the constructor is replaced by one letter repeated 32 times, so that the
    // expected order can be spelled in letters. Each rank equals the candidate's place in its
    // list.
    const auto make = [](const char* id, int rank) {
        ice_candidate candidate(true, at("192.0.2.1", 1000), {}, "1", rank, ice_candidate::addr_host);
        candidate.id = str(id[0], 32);
        return candidate;
    };
    slist<ice_candidate> local{make("a", 1), make("b", 2), make("c", 3)};
    slist<ice_candidate> remote{make("x", 1), make("d", 2)};
    data.candidate_pairs.pair_up_ice_candidates(local, remote, data);
    std::vector<std::string> order;
    for (const pair_t& pair : data.candidate_pairs.pairs)
        order.push_back(to_string(pair.local_candidate.id.leftstr(1) + pair.remote_candidate.id.leftstr(1)));
    // (1,2) against (2,1): ad and bx, the greater max_id (x) first.
    EXPECT_EQ(order, (std::vector<std::string>{"ax", "bx", "ad", "cx", "bd", "cd"}));
}

// The merge sort must leave exactly the order that picking the first best entry again and again gives.
TEST(ice_candidate_pairs, the_stable_sort_gives_the_order_of_repeated_picks) {
    // A fixed seed gives the same sequence of numbers in each run, so a failure can be repeated.
    std::mt19937 random(7);
    ice_candidate_pairs pairs;
    // Four local ranks, six remote ranks and three letters for each id allow 4 * 6 * 3 * 3 = 216
    // different pairs. With 300 of them some must be equal in all four values, and just the key,
    // which is unique, shows whether the sort kept their order.
    for (int key = 0; key < 300; ++key) {
        ice_candidate local, remote;
        local.rank = 1 + static_cast<int>(random() % 4);
        remote.rank = 1 + static_cast<int>(random() % 6);
        local.id = str('a' + static_cast<char>(random() % 3), 1);
        remote.id = str('a' + static_cast<char>(random() % 3), 1);
        pairs.pairs.emplace_back(local, remote, key);
    }
    // Picking empties the list it works on, so it gets a copy made before the sort.
    ice_candidate_pairs picked = pairs;
    slist<pair_t> expected;
    while (!picked.pairs.empty()) expected.push_back(picked.find_next());
    pairs.sort_candidate_pairs();
    std::vector<int> sorted_keys, expected_keys;
    for (const pair_t& pair : pairs.pairs) sorted_keys.push_back(pair.pair_key);
    for (const pair_t& pair : expected) expected_keys.push_back(pair.pair_key);
    EXPECT_EQ(sorted_keys, expected_keys);

    slist<ice_candidate> candidates;
    for (int n = 0; n < 200; ++n) {
        ice_candidate candidate;
        candidate.q = n % 3 == 0 ? "1" : n % 3 == 1 ? "0.5" : "0.3";
        candidate.id = str('a' + static_cast<char>(random() % 4), 1);
        // The rank is used as a label here: it is unique, so the final comparison can tell
        // candidates with equal q and id apart.
        candidate.rank = n;
        candidates.push_back(candidate);
    }
    // Reading an SDP's lines at once gives what inserting them one by one gives, sorted.
    slist<str> texts;
    // The lines mix the awkward cases: 20 letters for 120 lines, so ids repeat; components from 1
    // to 3; and TCP for each n divisible by 17, from 0 to 119, eight lines in all. A compiler may
    // make the two random draws in either order, which does not matter because both readers get
    // the same texts. The port 1000 + n tells which line filled an address.
    for (int n = 0; n < 120; ++n)
        texts.push_back(line(str('a' + static_cast<char>(random() % 20), 32),
                             1 + static_cast<int>(random() % 3), "p", n % 2 ? "1" : "0.5", "192.0.2.1",
                             1000 + n, n % 17 ? "UDP" : "TCP"));
    slist<ice_candidate> read, inserted;
    set_remote_candidates(texts, ip_port(), read);
    // From here on this iterator hides the helper function of the same name.
    slist<ice_candidate>::iterator at;
    for (const str& text : texts) (void)insert_candidate(inserted, text, at);
    sort_candidates(inserted);
    // Both ports are part of the summary, so a different choice among repeated lines shows up even
    // if ids and ranks agree. Passwords are left out.
    auto summary = [](const slist<ice_candidate>& list) {
        std::vector<std::string> out;
        for (const ice_candidate& c : list)
            out.push_back(to_string(c.id + str(c.rank) + ":" + str(c.rtp_address.port) + ":" +
                                    str(c.rtcp_address.port)));
        return out;
    };
    EXPECT_EQ(summary(read), summary(inserted));

    slist<ice_candidate> by_pick = candidates;
    std::vector<int> expected_ranks, sorted_ranks;
    while (!by_pick.empty()) expected_ranks.push_back(find_greatest(by_pick).rank);
    sort_candidates(candidates);
    for (const ice_candidate& candidate : candidates) sorted_ranks.push_back(candidate.rank);
    EXPECT_EQ(sorted_ranks, expected_ranks);
}

TEST(ice_candidate_pair, moves_each_component_through_the_check_states) {
    // The states are compared as plain numbers. A check of ours that is answered and a check of
    // the peer that has arrived lead to 6 in whichever order they come. Sending again keeps 3, as
    // a retransmission does, and after a failure a further send stays at -1.
    struct {
        std::vector<pair_t::ice_candidate_event> events;
        std::vector<int> states;
    } const cases[] = {
        {{pair_t::ice_ev_check_sent, pair_t::ice_ev_request_received, pair_t::ice_ev_response_received},
         {3, 5, 6}},
        {{pair_t::ice_ev_check_sent, pair_t::ice_ev_response_received, pair_t::ice_ev_request_received},
         {3, 4, 6}},
        {{pair_t::ice_ev_request_received, pair_t::ice_ev_check_sent, pair_t::ice_ev_response_received},
         {2, 5, 6}},
        {{pair_t::ice_ev_check_sent, pair_t::ice_ev_check_sent, pair_t::ice_ev_failed,
          pair_t::ice_ev_check_sent},
         {3, 3, -1, -1}},
    };
    for (const auto& test : cases) {
        pair_t::ice_component component;
        component.check_state = pair_t::ice_waiting;
        std::vector<int> seen;
        for (const auto event : test.events) seen.push_back(component.update_state(event));
        EXPECT_EQ(seen, test.states);
    }

    // The local candidate has no RTCP address while the remote one has, and the pair then has no
    // RTCP component to check: it needs an address on both sides.
    const ice_candidate local(true, at("192.0.2.1", 1000), {}, "1", 1, ice_candidate::addr_host);
    const ice_candidate remote(true, at("192.0.2.2", 1000), at("192.0.2.2", 1001), "1", 1,
                               ice_candidate::addr_host);
    pair_t pair(local, remote, 0);
    EXPECT_EQ(pair.rtcp_component.check_state, pair_t::ice_none);
    pair.update_state(pair_t::ice_ev_check_sent, 1);
    pair.update_state(pair_t::ice_ev_response_received, 1);
    // An answer to our check proves one direction. The pair is valid once the peer's own request
    // has arrived too, and the missing RTCP component does not hold that back.
    EXPECT_TRUE(pair.is_received_valid() && !pair.is_valid());
    pair.update_state(pair_t::ice_ev_request_received, 1);
    EXPECT_TRUE(pair.is_valid());
    const str name = pair.get_local_name(1);
    // Two ids of 32 characters, ":1:" between them and ":1" at the end make 69 characters. Three
    // zero bytes fill that up to 72, a multiple of four.
    EXPECT_EQ(name.length(), 72);
    EXPECT_EQ(name.rightstr(3), str('\0', 3));
    EXPECT_EQ(pair.get_remote_name(1), remote.id + ":1:" + local.id + ":1" + str('\0', 3));
    // A component without a check has no name.
    EXPECT_TRUE(pair.get_local_name(2).empty());
}

TEST(ice_candidate_pairs, checks_the_pair_of_the_default_address_first) {
    endpoint a("192.0.2.1");
    a.data.remote_candidates.clear();
    // Both lines have the same q, so the list keeps them in SDP order with z in front, while the
    // default address passed below belongs to y.
    slist<str> texts{line(str('z', 32), 1, "p", "1", "192.0.2.5", 1000),
                     line(str('y', 32), 1, "p", "1", "192.0.2.6", 1000)};
    set_remote_candidates(texts, at("192.0.2.6", 1000), a.data.remote_candidates);
    a.data.candidate_pairs.pair_up_ice_candidates(a.data.local_candidates, a.data.remote_candidates, a.data);
    ASSERT_EQ(a.data.candidate_pairs.pairs.front().remote_candidate.id, str('z', 32));
    ice_candidate_pairs::iterator it;
    // The list order and the order of checking differ on purpose: the pair of the default address
    // is handed out first although it stands second, and the pair skipped for it follows on the
    // next call.
    ASSERT_TRUE(a.data.candidate_pairs.get_next_element(it));
    EXPECT_EQ(it->remote_candidate.id, str('y', 32));
    ASSERT_TRUE(a.data.candidate_pairs.get_next_element(it));
    EXPECT_EQ(it->remote_candidate.id, str('z', 32));
}

TEST(ice_checks, two_ends_authenticate_each_others_checks_and_answers) {
    endpoint a("192.0.2.1"), b("192.0.2.2");
    a.meet(b);
    b.meet(a);
    // A pair with both components is valid when each of them has been checked both ways, so four
    // exchanges are needed before the expectations below can hold.
    for (const int component : {1, 2}) {
        EXPECT_TRUE(check_once(a, b, component));
        EXPECT_TRUE(check_once(b, a, component));
    }
    EXPECT_TRUE(a.data.candidate_pairs.pairs.front().is_valid());
    EXPECT_TRUE(b.data.candidate_pairs.pairs.front().is_valid());
    EXPECT_TRUE(a.data.best_pair_valid && b.data.best_pair_valid);

    // The active addresses are asked for after the best pair has been activated. What comes back
    // is the remote side, the place where media of that component goes.
    activate_best_candiate(a.data.local_candidates, a.data.remote_candidates, a.data.candidate_pairs);
    EXPECT_EQ(get_active_candidate(1, a.data.candidate_pairs), b.host(1));
    EXPECT_EQ(get_active_candidate(2, a.data.candidate_pairs), b.host(2));
    EXPECT_TRUE(a.data.add_active_candidates().contains("a=remote-candidate:"));
}

TEST(ice_checks, refuses_requests_without_or_with_a_wrong_integrity) {
    endpoint a("192.0.2.1"), b("192.0.2.2");
    a.meet(b);
    b.meet(a);
    auto it = a.data.candidate_pairs.pairs.begin();
    // The genuine check is kept for two uses: its username goes into the forged requests and its
    // transaction id into the forged answer.
    const str checked = check_connectivity(a.data.rtp_turn, 1, it);

    struct {
        const char* what;
        str key;
        bool keyed;
        int error;
    } const cases[] = {{"no integrity", "", false, 401}, {"wrong key", "wrong", true, 431}};
    for (const auto& test : cases) {
        stun_packet forged(stun::binding_request, str());
        // The username is the real one, so the request does name one of the pairs and its
        // integrity is the one thing wrong with it.
        forged.attributes.insert(stun::username, stun_packet(checked).attribute(stun::username));
        if (test.keyed) forged.add_message_integrity(test.key);
        stun_packet request(forged.serialize());
        ice_candidate_pairs::iterator found;
        str answer;
        EXPECT_FALSE(
            handle_binding_request(b.data, request, "RTP", a.host(1), found, b.data.rtp_turn, false, answer))
            << test.what;
        const stun_packet error(answer);
        EXPECT_EQ(error.type, stun::binding_error_response) << test.what;
        const str code = error.attribute(stun::error_code);
        // STUN splits an error code into a hundreds digit in byte 2 and the rest in byte 3: 431 is
        // stored as 4 and 31.
        EXPECT_EQ(code[2] * 100 + code[3], test.error) << test.what;
        EXPECT_TRUE(error.attribute(stun::message_integrity).empty());
        // A refused request must not move the pair, otherwise anyone who knows the username could
        // drive its state.
        EXPECT_EQ(b.data.candidate_pairs.pairs.front().rtp_component.check_state, pair_t::ice_waiting);
    }

    // An answer signed with another key changes nothing.
    stun_packet reply(stun::binding_response, stun_packet(checked).transaction_id);
    reply.add_message_integrity("not the password");
    stun_packet received(reply.serialize());
    ice_candidate_pairs::iterator found;
    EXPECT_FALSE(handle_binding_response(a.data, received, "RTP", b.host(1), found));
    EXPECT_EQ(a.data.candidate_pairs.pairs.front().rtp_component.check_state, pair_t::ice_check_sent);
}

TEST(ice_checks, a_check_through_the_relay_is_wrapped_anew_with_each_sequence_number) {
    endpoint b("192.0.2.2");
    // This side is built without an endpoint, because its single candidate has to be a relayed
    // one.
    ice_ocs_data a;
    a.rtp_turn.connection_id = str('c', 20);
    a.rtp_turn.sequence_number = 7;
    a.local_candidates.push_back(
        ice_candidate(true, at("203.0.113.1", 9000), {}, "0.3", 3, ice_candidate::addr_relayed));
    a.remote_candidates = as_remote(b.data.local_candidates);
    a.candidate_pairs.pair_up_ice_candidates(a.local_candidates, a.remote_candidates, a);
    auto it = a.candidate_pairs.pairs.begin();
    // For a relayed local candidate the returned bytes are a send request to the relay, with the
    // peer's address and the actual check inside.
    const stun_packet sent(check_connectivity(a.rtp_turn, 1, it));
    EXPECT_EQ(sent.type, stun::send_request);
    str address;
    int port = 0;
    stun_packet::conv_adr(sent.attribute(stun::destination_address), address, port);
    EXPECT_EQ(ip_port(address, port), b.host(1));
    // The pair keeps the bare check, not the wrapped one, so that a repetition can be wrapped
    // again.
    EXPECT_EQ(sent.attribute(stun::data), it->rtp_component.request_bytes);
    // The attribute starts with the 20 bytes of the connection id and the number follows. The
    // counter is raised before use, so the stored 7 is sent as 8.
    EXPECT_EQ(stun_packet::conv_int(sent.attribute(stun::ms_sequence_number).substr(20)), 8);
    // The same inner bytes wrapped a second time carry 9, since a repeated number would look like
    // a duplicate to the relay.
    const stun_packet again(add_turn_wrapper(a.rtp_turn, it->rtp_component.request_bytes, b.host(1)));
    EXPECT_EQ(stun_packet::conv_int(again.attribute(stun::ms_sequence_number).substr(20)), 9);
}

TEST(ice_checks, a_check_before_the_pairs_is_answered_and_starts_its_pair_later) {
    endpoint a("192.0.2.1"), b("192.0.2.2");
    // Only this end has met the other, so b can recognise its own candidate in the request but has
    // no pair for it. The handler therefore returns false and still fills in the answer.
    a.meet(b);
    auto it = a.data.candidate_pairs.pairs.begin();
    stun_packet request(check_connectivity(a.data.rtp_turn, 1, it));
    ice_candidate_pairs::iterator found;
    str answer;
    EXPECT_FALSE(
        handle_binding_request(b.data, request, "RTP", a.host(1), found, b.data.rtp_turn, false, answer));
    const stun_packet reply(answer);
    EXPECT_EQ(reply.type, stun::binding_response);
    // The answer is signed with b's own local password, which a has already learned from the
    // candidate lines.
    EXPECT_TRUE(reply.check_integrity(b.data.local_candidates.front().password));
    b.meet(a);
    // The early check was remembered. When the pairs are made, the RTP component starts as if the
    // request had just arrived, while RTCP, which had no early check, waits as usual.
    EXPECT_EQ(b.data.candidate_pairs.pairs.front().rtp_component.check_state, pair_t::ice_request_received);
    EXPECT_EQ(b.data.candidate_pairs.pairs.front().rtcp_component.check_state, pair_t::ice_waiting);

    // A stranger's request that names no candidate of ours gets no answer at all.
    stun_packet stranger(stun::binding_request, str());
    stranger.init("nobody:1:nobody:1", "key");
    stun_packet parsed(stranger.serialize());
    EXPECT_FALSE(
        handle_binding_request(a.data, parsed, "RTP", b.host(1), found, a.data.rtp_turn, false, answer));
    // The string still held the reply from above, so its being empty also shows that the handler
    // clears it.
    EXPECT_TRUE(answer.empty());
}

// The peer saw us at another address (a NAT): the answers teach a peer-derived local candidate, whose pair
// forms once both components have reported, and the caller's pair stays reachable though the list moved.
TEST(ice_checks, answers_from_behind_a_nat_add_a_peer_derived_pair) {
    endpoint a("192.0.2.1"), b("192.0.2.2");
    a.meet(b);
    b.meet(a);
    // Pairs are found again by their key, since an added pair can change the list and its order.
    const int first_key = a.data.candidate_pairs.pairs.front().pair_key;
    for (const int component : {1, 2}) {
        auto it = a.data.candidate_pairs.find_key(first_key);
        stun_packet request(check_connectivity(a.data.rtp_turn, component, it));
        ice_candidate_pairs::iterator found;
        str answer;
        // The ports are 30001 for RTP and 30002 for RTCP, an address that is in no candidate line
        // of a.
        const ip_port outside = at("198.51.100.1", 30000 + component);
        ASSERT_TRUE(
            handle_binding_request(b.data, request, "RTP", outside, found, b.data.rtp_turn, false, answer));
        stun_packet response(answer);
        ASSERT_TRUE(handle_binding_response(a.data, response, "RTP", b.host(component), found));
        EXPECT_EQ(found->pair_key, first_key);
        // After the first answer just the RTP address of the derived candidate is known, so there
        // is still one pair. The second answer completes the candidate and its pair appears.
        EXPECT_EQ(a.data.candidate_pairs.pairs.size(), component == 1 ? 1 : 2);
    }
    ASSERT_EQ(a.data.local_candidates.size(), 2);
    const ice_candidate& derived = a.data.local_candidates.back();
    EXPECT_TRUE(derived.is_peer_derived());
    EXPECT_EQ(derived.rtcp_address, at("198.51.100.1", 30002));
    EXPECT_EQ(derived.get_generating_candidate_id(), a.data.local_candidates.front().id);
    // The flag starts as false, so the test also fails if the list holds no peer-derived pair.
    bool derived_pair_answered = false;
    for (const pair_t& pair : a.data.candidate_pairs.pairs)
        if (pair.local_candidate.is_peer_derived()) derived_pair_answered = pair.is_partially_valid();
    EXPECT_TRUE(derived_pair_answered);
}

TEST(ice_checks, an_answer_on_one_component_keeps_the_retransmissions_of_the_other) {
    test_clock clock;
    endpoint a("192.0.2.1"), b("192.0.2.2");
    a.meet(b);
    b.meet(a);
    auto it = a.data.candidate_pairs.pairs.begin();
    stun_packet rtp(check_connectivity(a.data.rtp_turn, 1, it));
    (void)check_connectivity(a.data.rtcp_turn, 2, it);
    // The timer is armed by hand with an empty callback and stands for the retransmissions of both
    // open checks, as the pair has one timer for its two components.
    it->retry_timer.callback(1000, callback_argument());
    ice_candidate_pairs::iterator found;
    str answer;
    ASSERT_TRUE(handle_binding_request(b.data, rtp, "RTP", a.host(1), found, b.data.rtp_turn, false, answer));
    stun_packet response(answer);
    ASSERT_TRUE(handle_binding_response(a.data, response, "RTP", b.host(1), found));
    // RTCP still waits for its answer, so the answer on RTP must leave the shared timer running.
    // Stopping it would lose the repetitions of the RTCP check.
    EXPECT_TRUE(found->retry_timer.active());
    EXPECT_TRUE(found->rtcp_component.awaits_answer() && !found->rtp_component.awaits_answer());
}

TEST(ice_checks, with_no_valid_pair_the_first_partly_answered_one_carries_the_media) {
    endpoint a("192.0.2.1", false);
    slist<str> texts{line(str('p', 32), 1, "x", "1", "192.0.2.7", 1000),
                     line(str('q', 32), 1, "x", "1", "192.0.2.8", 1000)};
    set_remote_candidates(texts, ip_port(), a.data.remote_candidates);
    a.data.candidate_pairs.pair_up_ice_candidates(a.data.local_candidates, a.data.remote_candidates, a.data);
    pair_t& second = a.data.candidate_pairs.pairs.back();
    // The second pair gets an answer but no request from the peer, so it is valid in part. The
    // first pair has nothing at all and has to be passed over despite its place.
    second.update_state(pair_t::ice_ev_check_sent, 1);
    second.update_state(pair_t::ice_ev_response_received, 1);
    activate_best_candiate(a.data.local_candidates, a.data.remote_candidates, a.data.candidate_pairs);
    EXPECT_EQ(get_active_candidate(1, a.data.candidate_pairs), second.remote_candidate.rtp_address);

    ice_candidate_pairs none;
    // Without pairs the result is an empty address.
    EXPECT_EQ(get_active_candidate(1, none), ip_port());
}

TEST(ice_checks, permissions_open_the_relay_to_every_remote_component) {
    slist<str> texts{line(str('p', 32), 1, "x", "1", "192.0.2.7", 1000),
                     line(str('p', 32), 2, "x", "1", "192.0.2.7", 1001),
                     line(str('q', 32), 1, "x", "0.5", "192.0.2.8", 1000)};
    slist<ice_candidate> remote;
    set_remote_candidates(texts, ip_port(), remote);
    turn_packet rtp(rtp_command), rtcp(rtcp_command);
    const slist<turn_packet> requests = gather_turn_permissions(remote, rtp, rtcp);
    std::vector<int> kinds;
    for (const turn_packet& request : requests) {
        kinds.push_back(request.kind);
        EXPECT_EQ(request.request.type, stun::send_request);
        EXPECT_EQ(stun_packet(request.request.attribute(stun::data)).attribute(stun::change_request),
                  str(0, 0, 0, 0));
    }
    // Kind 13 is a request made from the RTP packet and 14 one made from the RTCP packet. The
    // first candidate has both components and gives 13 and 14, the second has no RTCP line and
    // gives a single 13.
    EXPECT_EQ(kinds, (std::vector<int>{13, 14, 13}));
}

} // namespace
