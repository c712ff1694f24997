/*
 * Runs the tree maps, the sets and the list against their standard counterparts, then checks
 * single properties on small examples: order, replacement, destruction and the links left after
 * erasing. The random tests apply each change to a container and its model alike, compare sizes
 * after the step and contents at the end, so an operation added to one side needs its twin on the
 * other. keys_of and keys_of_model reduce the differing entry types to plain vectors for that
 * comparison. Deep trees are tried on a thread with a small stack.
 */
#include <list>
#include <map>
#include <random>
#include <set>

#include <pthread.h>

#include "runtime/containers/slist.h"
#include "runtime/containers/smap.h"
#include "tests/unit/support/support.h"

namespace {

// Bound once and read again later, so it has to follow the live count: a test below notes
// nodes_in_use and expects two more after its inserts.
const str::pool_statistics& pool = str::statistics();

template <class Container>
auto keys_of(const Container& container) {
    std::vector<int> keys;
    for (const auto& entry : container) {
        // A set yields plain ints and a map yields entries with a key. The branch not taken is
        // discarded at compile time, without which entry.key would not compile for an int.
        if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, int>)
            keys.push_back(entry);
        else
            keys.push_back(entry.key);
    }
    return keys;
}

template <class Model>
auto keys_of_model(const Model& model) {
    std::vector<int> keys;
    for (const auto& entry : model) {
        if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, int>)
            keys.push_back(entry);
        else
            keys.push_back(entry.first);
    }
    return keys;
}

// Keys from a small range, so that finds hit, inserts replace and erases meet every shape of node.
TEST(containers, behave_like_the_standard_ones) {
    // The fixed seed repeats the same sequence of operations on each run, so a failing step can be
    // reached again.
    std::mt19937 random(7);
    smap<int, str> map;
    std::map<int, std::string> map_model;
    sset<int> set;
    std::set<int> set_model;
    smultimap<int, int> multi;
    std::multimap<int, int> multi_model;

    for (int step = 0; step < 30000; ++step) {
        const int key = static_cast<int>(random() % 200);
        // The cast makes about half of the values negative, so str(value) has to agree with
        // std::to_string on the sign too.
        const int value = static_cast<int>(random());
        switch (random() % 6) {
        case 0:
        case 1:
            // For a key already present the three differ: the map replaces its value, the set
            // stays as it is, and the multimap gains another entry.
            map.insert(key, str(value)), map_model[key] = std::to_string(value);
            set.insert(key), set_model.insert(key);
            multi.insert(key, value), multi_model.emplace(key, value);
            break;
        // On both sides operator[] first creates an empty value for an absent key, so the entry
        // then holds "+".
        case 2: map[key] += "+", map_model[key] += "+"; break;
        case 3:
            // For an absent key find gives end(), and erasing that has to change nothing, as the
            // model's erase by key does.
            map.erase(map.find(key)), map_model.erase(key);
            set.erase(set.find(key)), set_model.erase(key);
            // find may return whichever of several equal keys it meets, so the model must lose the
            // entry with the same value. With 5:10 and 5:20 stored and 20 found, the loop steps
            // past 10 before erasing.
            if (auto found = multi.find(key); found != multi.end()) {
                auto [modelled, last] = multi_model.equal_range(key);
                while (modelled != last && modelled->second != found->value) ++modelled;
                ASSERT_NE(modelled, last);
                multi.erase(found), multi_model.erase(modelled);
            }
            break;
        case 4: {
            const auto found = map.find(key);
            ASSERT_EQ(found == map.end(), !map_model.contains(key));
            if (found != map.end()) {
                ASSERT_EQ(found->value, str(map_model[key]));
            }
            ASSERT_EQ(set.contains(key), set_model.contains(key));
            break;
        }
        default:
            // Reached in about one step of 600, some 50 times in the run, as it walks the whole
            // map. Clearing the source before looking at the copy shows that the copy has nodes of
            // its own; assigning it back brings the map in line with its model again.
            if (random() % 100 == 0) {
                const smap<int, str> copy = map;
                map.clear();
                ASSERT_EQ(keys_of(copy), keys_of_model(map_model));
                map = copy;
            }
        }
        ASSERT_EQ(map.size(), static_cast<int>(map_model.size()));
        ASSERT_EQ(set.size(), static_cast<int>(set_model.size()));
    }
    EXPECT_EQ(keys_of(map), keys_of_model(map_model));
    EXPECT_EQ(keys_of(set), keys_of_model(set_model));
    std::vector<std::pair<int, int>> multi_entries,
        multi_model_entries(multi_model.begin(), multi_model.end());
    // Whole pairs are compared in sequence, so entries with equal keys must also stand in the
    // order the standard multimap keeps.
    for (const auto& [key, value] : multi) multi_entries.emplace_back(key, value);
    EXPECT_EQ(multi_entries, multi_model_entries);
}

TEST(slist, behaves_like_a_standard_list) {
    std::mt19937 random(3);
    slist<str> list;
    std::list<std::string> model;
    for (int step = 0; step < 20000; ++step) {
        const str text(static_cast<int>(random() % 1000));
        switch (random() % 5) {
        case 0: list.push_back(text), model.push_back(to_string(text)); break;
        case 1: list.push_front(text), model.push_front(to_string(text)); break;
        case 2:
            // The model decides for both, since popping an empty std::list is undefined.
            if (!model.empty()) list.pop_front(), model.pop_front();
            break;
        case 3:
            if (!model.empty()) list.pop_back(), model.pop_back();
            break;
        default: {
            // Erases every entry equal to some value, as a loop that erases while it walks does.
            for (auto at = list.begin(); at != list.end();) at = *at == text ? list.erase(at) : ++at;
            model.remove(to_string(text));
        }
        }
        ASSERT_EQ(list.size(), static_cast<int>(model.size()));
    }
    EXPECT_EQ(to_strings(list), std::vector<std::string>(model.begin(), model.end()));
    const slist<str> copy = list;
    EXPECT_EQ(to_strings(copy), to_strings(list));
}

TEST(smap, iterates_in_key_order_and_replaces_equal_keys) {
    smap<int, str> map;
    for (const int key : {3, 1, 2}) map.insert(key, str(key));
    EXPECT_EQ(keys_of(map), (std::vector{1, 2, 3}));

    const str old_value = map.find(2)->value;
    // Inserting an equal key keeps the size and returns the position of the entry that now holds
    // the new value.
    const auto replaced = map.insert(2, "two");
    EXPECT_EQ(map.size(), 3);
    EXPECT_EQ(map.find(2), replaced);
    EXPECT_EQ(replaced->value, "two");
    EXPECT_EQ(keys_of(map), (std::vector{1, 2, 3}));

    // Reading through operator[] adds the missing key with an empty value, hence the size of 4.
    EXPECT_EQ(map[7], "");
    EXPECT_EQ(map.size(), 4);
    map.erase(map.end());
    EXPECT_EQ(map.size(), 4);
    EXPECT_EQ(map.get(9), "");
    EXPECT_EQ(map.lookup(9), nullptr);
}

// Counts its living instances. Declaring the copy constructor leaves the type without a move
// constructor, so moves are counted as copies and alive stays exact.
struct counted {
    static inline int alive = 0;
    counted() { ++alive; }
    counted(const counted&) { ++alive; }
    ~counted() { --alive; }
};

TEST(smap, destroys_what_it_replaces_erases_and_clears) {
    const int nodes = pool.nodes_in_use;
    {
        smap<str, counted> map;
        map.insert("a", {});
        map.insert("b", {});
        map.insert("a", {});
        // The temporaries passed to insert are gone by now, so this counts stored values: the
        // second "a" replaced the first. The pool likewise holds two nodes, one for each distinct
        // key.
        EXPECT_EQ(counted::alive, 2);
        EXPECT_EQ(pool.nodes_in_use, nodes + 2);
        map.erase(map.find("b"));
        EXPECT_EQ(counted::alive, 1);
        map["c"];
        map.clear();
        EXPECT_EQ(counted::alive, 0);
        // Leaves an entry behind for the map's destructor, so the zero after the scope covers that
        // path as well.
        map["d"];
    }
    EXPECT_EQ(counted::alive, 0);
    EXPECT_EQ(pool.nodes_in_use, nodes);
}

TEST(smultimap, keeps_equal_keys_in_the_order_of_insertion) {
    smultimap<int, char> map;
    for (const auto& [key, value] : {std::pair{5, 'a'}, {5, 'b'}, {3, 'c'}, {5, 'd'}}) map.insert(key, value);
    std::string order;
    for (const auto& entry : map) order += entry.value;
    EXPECT_EQ(order, "cabd");
}

// Erasing a node with two children puts the greatest key of its left subtree in its place.
TEST(smap, stays_sorted_whichever_node_is_erased) {
    // Inserted in this order without rebalancing, 50 gets the children 30 and 70, and the greatest
    // key below 30 is 45, which has 44 as its own left child. Erasing 50 therefore has to move 45
    // up and hang 44 where 45 was.
    const std::vector<int> shape = {50, 30, 70, 20, 40, 35, 45, 44, 60, 80, 65};
    for (const int erased : shape) {
        smap<int, int> map;
        for (const int key : shape) map[key] = key;
        map.erase(map.find(erased));
        std::vector<int> expected = shape;
        std::erase(expected, erased);
        std::ranges::sort(expected);
        EXPECT_EQ(keys_of(map), expected) << erased;
        for (const int key : expected) EXPECT_EQ(map.find(key)->value, key);
    }

    // Ascending keys form a chain to the right, so the first node has no left subtree to take a
    // replacement from, and begin() has to move on to 2.
    smap<int, int> right_only;
    for (const int key : {1, 2, 3}) right_only[key] = key;
    right_only.erase(right_only.begin());
    EXPECT_EQ(right_only.begin()->key, 2);
    EXPECT_EQ(keys_of(right_only), (std::vector{2, 3}));
}

// Runs a test body on a stack too small for a recursion as deep as a container is large.
void on_a_small_stack(void (*body)()) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 5000 nested calls at a mere 16 bytes each would need 80000 bytes, more than the 65536 given
    // here.
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* run) -> void* {
                      reinterpret_cast<void (*)()>(run)();
                      return nullptr;
                  },
                  reinterpret_cast<void*>(body)),
              0);
    // Waits for the body, whose expectations would otherwise still be running when the test ends.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// Timers and counters arrive in ascending order, so the tree degenerates into a list of that depth.
TEST(containers, survive_keys_in_ascending_order) {
    on_a_small_stack([] {
        constexpr int count = 5000;
        smap<int, int> map;
        sset<int> set;
        // The map receives 0 up to 4999 and the set 5000 down to 1, so the two chains lean in
        // opposite directions.
        for (int key = 0; key < count; ++key) map[key] = key, set.insert(count - key);
        // Copying, clearing and, when the body returns, destroying the containers all happen on
        // the small stack, so each of them has to manage without deep recursion.
        const smap<int, int> copy = map;
        EXPECT_EQ(copy.size(), count);
        EXPECT_EQ(copy.find(count - 1)->value, count - 1);
        int expected = 0;
        for (const auto& [key, value] : copy) ASSERT_EQ(key, expected++);
        map.clear();
        EXPECT_TRUE(map.empty());
    });
}

template <class Value>
std::vector<Value> values_of(const slist<Value>& list) {
    return {list.begin(), list.end()};
}

TEST(slist, links_its_ends_when_nodes_go) {
    slist<int> list{1};
    // Erasing the sole node has to reset both ends, or begin() and end() would differ.
    list.erase(list.begin());
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.begin(), list.end());

    list = {1, 2, 3};
    // Erases the last node, so the tail has to step back to 2. The next push_back links behind it:
    // 1 2 4, then 0 1 2 4, and without the second entry 0 2 4.
    list.erase(++ ++list.begin());
    EXPECT_EQ(list.back(), 2);
    list.push_back(4);
    list.push_front(0);
    list.erase(++list.begin());
    EXPECT_EQ(values_of(list), (std::vector{0, 2, 4}));
    list.clear();
    EXPECT_EQ(list.size(), 0);
    // A tail left over from before clear would show here, where the list has to start afresh.
    list.push_back(5);
    EXPECT_EQ(list.front(), 5);
}

} // namespace
