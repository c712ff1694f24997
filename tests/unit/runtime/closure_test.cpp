/*
 * Tests callback_argument, which binds a function to its arguments for a later call. The small
 * note functions record what they receive in the global calls, or in message_seen for a message,
 * and each test compares that record with what the closure was made with.
 */
#include <string>
#include <vector>

#include "runtime/loop/callback_argument.h"
#include "tests/unit/support/support.h"

namespace {

std::vector<std::string> calls;

void note_void() {
    calls.push_back("void");
}

void note_text(const str& text) {
    calls.push_back(to_string(text));
}

void note_number(int number) {
    calls.push_back(std::to_string(number));
}

void note_both(const str& text, int number) {
    calls.push_back(to_string(text) + "/" + std::to_string(number));
}

const sip_message* message_seen = nullptr;

void note_message(sip_message& message) {
    message_seen = &message;
}

class closure : public testing::Test {
protected:
    // The record is shared by all tests, so each must start with it empty.
    void SetUp() override { calls.clear(); }
};

TEST_F(closure, calls_its_function_with_what_it_was_made_with) {
    const callback_argument closures[] = {
        callback_argument(note_void),
        callback_argument(note_text, "key"),
        callback_argument(note_number, -3),
        callback_argument(note_both, "host", 7),
        callback_argument([] { calls.push_back("lambda"); }),
    };
    for (const callback_argument& each : closures) each.call();
    EXPECT_EQ(calls, (std::vector<std::string>{"void", "key", "-3", "host/7", "lambda"}));
}

TEST_F(closure, that_is_empty_calls_nothing) {
    const callback_argument empty;
    EXPECT_TRUE(empty.empty());
    empty.call();
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(callback_argument(note_void).empty());

    // A null function pointer makes the closure empty even though an argument comes with it.
    void (*no_function)(int) = nullptr;
    const callback_argument null(no_function, 1);
    EXPECT_TRUE(null.empty());
    null.call();
    EXPECT_TRUE(calls.empty());
}

TEST_F(closure, keeps_its_string_as_it_was_when_made) {
    str name = "eth0";
    const callback_argument closure(note_text, name);
    // The name is now "eth1" and then "eth1.5", changed in place and by appending; neither may
    // reach the closure.
    name.set_character(3, '1');
    name += ".5";
    closure.call();
    EXPECT_EQ(calls, std::vector<std::string>{"eth0"});
}

TEST_F(closure, copies_call_alike_and_allocate_nothing) {
    const str key('k', 100);
    const callback_argument original(note_both, key, 5);
    // Taken after the key and the original exist, so only the copy and the assignment below could
    // raise the count.
    const int64_t before = str::statistics().blocks_taken;
    callback_argument copy = original;
    callback_argument assigned;
    assigned = copy;
    EXPECT_EQ(str::statistics().blocks_taken, before);
    original.call();
    copy.call();
    assigned.call();
    EXPECT_EQ(calls, std::vector<std::string>(3, std::string(100, 'k') + "/5"));
}

// The SIP stack owns its messages; a closure carries only the address of one.
TEST_F(closure, passes_the_message_it_points_to) {
    // No message is built here. The bytes only supply an aligned address, which is enough because
    // note_message stores the address and reads nothing through it.
    alignas(std::max_align_t) unsigned char storage[64];
    sip_message& message = *reinterpret_cast<sip_message*>(storage);
    const callback_argument closure(note_message, message);
    const callback_argument copy = closure;
    copy.call();
    EXPECT_EQ(message_seen, &message);
}

} // namespace
