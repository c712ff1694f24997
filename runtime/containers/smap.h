// The ordered containers: smap and sset with unique keys, smultimap with equal keys in the order of
// insertion. Unlike std::map, smap::insert replaces the entry of an equal key. An entry stays where it is
// until it is erased or replaced, so a loop may erase other entries, and its own by `it = map.erase(it)`. Map
// entries unpack: `for (auto& [key, value] : map)`.
//
// The trees are not balanced: find, insert and erase cost the depth of the tree, and keys that arrive in
// ascending order make it as deep as the map is large. That costs time, never stack: nothing recurses.
#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

#include "runtime/containers/node.h"
#include "runtime/containers/smap_element.h"

template <class Key, class Value>
struct smap_entry {
    explicit smap_entry(const Key& key) : key(key), value() {}
    smap_entry(const Key& key, Value&& value) : key(key), value(std::move(value)) {}

    const Key key;
    Value value;
};

template <class Key, class Entry>
class search_tree {
    struct node : smap_element {
        template <class... Arguments>
        explicit node(Arguments&&... arguments) : entry(std::forward<Arguments>(arguments)...) {}

        Entry entry;
    };

    template <class Visible>
    struct basic_iterator {
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::remove_const_t<Visible>;
        using difference_type = std::ptrdiff_t;
        using pointer = Visible*;
        using reference = Visible&;

        Visible& operator*() const { return static_cast<node*>(at)->entry; }
        Visible* operator->() const { return &**this; }
        bool operator==(const basic_iterator&) const = default;
        basic_iterator& operator++() {
            at = at->move_next();
            return *this;
        }
        basic_iterator operator++(int) {
            const basic_iterator old = *this;
            ++*this;
            return old;
        }

        smap_element* at = nullptr;
    };

public:
    using iterator = basic_iterator<Entry>;
    using const_iterator = basic_iterator<const Entry>;

    constexpr search_tree() = default;
    search_tree(search_tree&& other) noexcept { swap(other); }
    search_tree(const search_tree& other) {
        // Parents before their children: the copy gets the same shape.
        for (smap_element* at = other.root_; at; at = at->next_in_preorder())
            link(place_after_equals(key_of(at)), std::as_const(static_cast<node*>(at)->entry));
    }
    ~search_tree() { clear(); }

    search_tree& operator=(search_tree other) noexcept {
        swap(other);
        return *this;
    }

    int size() const { return count_; }
    bool empty() const { return count_ == 0; }
    iterator begin() { return {root_ ? root_->leftmost() : nullptr}; }
    iterator end() { return {}; }
    const_iterator begin() const { return {root_ ? root_->leftmost() : nullptr}; }
    const_iterator end() const { return {}; }

    iterator find(const Key& key) { return {*place_of(key).slot}; }
    const_iterator find(const Key& key) const {
        return {*const_cast<search_tree*>(this)->place_of(key).slot};
    }
    bool contains(const Key& key) const { return find(key) != end(); }

    // Returns the entry that follows. Erasing end() or an absent key does nothing.
    iterator erase(iterator position) {
        if (!position.at) return position;
        const iterator following{position.at->move_next()};
        remove(position.at);
        return following;
    }
    void erase(const Key& key) { erase(find(key)); }

    void clear() {
        for (smap_element* at = root_; at;) {
            smap_element* const leaf = at->first_in_postorder();
            at = leaf->parent;
            remove(leaf);
        }
    }

protected:
    struct place {
        smap_element* parent;
        smap_element** slot;
    };

    // Where the key is, or where it belongs.
    place place_of(const Key& key) {
        place found{nullptr, &root_};
        while (*found.slot && !(key == key_of(*found.slot))) found = below(*found.slot, key);
        return found;
    }

    place place_after_equals(const Key& key) {
        place found{nullptr, &root_};
        while (*found.slot) found = below(*found.slot, key);
        return found;
    }

    // Puts a new entry there, instead of the one that may be there already.
    template <class... Arguments>
    iterator link(place where, Arguments&&... arguments) {
        node* const added = create_node<node>(std::forward<Arguments>(arguments)...);
        if (smap_element* const old = *where.slot) {
            old->replace_with(added, &root_);
            destroy_node(static_cast<node*>(old));
        } else {
            added->parent = where.parent;
            *where.slot = added;
            ++count_;
        }
        return {added};
    }

private:
    static const Key& key_of(const smap_element* at) {
        const Entry& entry = static_cast<const node*>(at)->entry;
        if constexpr (std::is_same_v<Entry, const Key>)
            return entry;
        else
            return entry.key;
    }

    static place below(smap_element* at, const Key& key) {
        return {at, key < key_of(at) ? &at->left : &at->right};
    }

    void remove(smap_element* at) {
        at->erase_node(&root_);
        --count_;
        destroy_node(static_cast<node*>(at));
    }

    void swap(search_tree& other) {
        std::swap(root_, other.root_);
        std::swap(count_, other.count_);
    }

    smap_element* root_ = nullptr;
    int count_ = 0;
};

template <class Key, class Value>
class smap : public search_tree<Key, smap_entry<Key, Value>> {
public:
    // Unlike std::map, this replaces the entry of an equal key.
    auto insert(const Key& key, Value value) {
        return this->link(this->place_of(key), key, std::move(value));
    }

    // Makes the value in place when it is absent, so it need not be copyable.
    Value& operator[](const Key& key) {
        const auto where = this->place_of(key);
        return (*where.slot ? typename smap::iterator{*where.slot} : this->link(where, key))->value;
    }

    // Null when the key is absent.
    Value* lookup(const Key& key) { return const_cast<Value*>(std::as_const(*this).lookup(key)); }
    const Value* lookup(const Key& key) const {
        const auto found = this->find(key);
        return found == this->end() ? nullptr : &found->value;
    }

    // A copy of the value, or an empty one when the key is absent.
    Value get(const Key& key) const {
        const Value* value = lookup(key);
        return value ? *value : Value();
    }
};

template <class Key>
class sset : public search_tree<Key, const Key> {
public:
    auto insert(const Key& key) { return this->link(this->place_of(key), key); }
};

// Equal keys keep the order in which they were inserted.
template <class Key, class Value>
class smultimap : public search_tree<Key, smap_entry<Key, Value>> {
public:
    auto insert(const Key& key, Value value) {
        return this->link(this->place_after_equals(key), key, std::move(value));
    }
};
