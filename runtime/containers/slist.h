// A doubly linked list; values go in at either end or before any entry, and are copied in and owned by the
// list. A value stays where it is until it is erased, so erasing one entry leaves iterators to the others
// valid.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <utility>

#include "runtime/containers/node.h"

template <class Value>
class slist {
    struct node {
        template <class... Arguments>
        explicit node(Arguments&&... arguments) : value(std::forward<Arguments>(arguments)...) {}

        node* previous = nullptr;
        node* next = nullptr;
        Value value;
    };

    template <class Visible>
    struct basic_iterator {
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::remove_const_t<Visible>;
        using difference_type = std::ptrdiff_t;
        using pointer = Visible*;
        using reference = Visible&;

        Visible& operator*() const { return at->value; }
        Visible* operator->() const { return &at->value; }
        bool operator==(const basic_iterator&) const = default;
        basic_iterator& operator++() {
            at = at->next;
            return *this;
        }
        basic_iterator operator++(int) {
            const basic_iterator old = *this;
            ++*this;
            return old;
        }

        node* at = nullptr;
    };

public:
    using iterator = basic_iterator<Value>;
    using const_iterator = basic_iterator<const Value>;

    constexpr slist() = default;
    slist(slist&& other) noexcept { swap(other); }
    slist(const slist& other) { append(other); }
    slist(std::initializer_list<Value> values) { append(values); }
    ~slist() { clear(); }

    slist& operator=(slist other) noexcept {
        swap(other);
        return *this;
    }

    int size() const { return count_; }
    bool empty() const { return count_ == 0; }
    iterator begin() { return {first_}; }
    iterator end() { return {}; }
    const_iterator begin() const { return {first_}; }
    const_iterator end() const { return {}; }

    // These five need a list that is not empty.
    Value& front() { return first_->value; }
    Value& back() { return last_->value; }
    const Value& front() const { return first_->value; }
    const Value& back() const { return last_->value; }
    Value pop_front() {
        Value value = std::move(front());
        erase(begin());
        return value;
    }

    Value& push_front(Value value) { return *insert(begin(), std::move(value)); }
    Value& push_back(Value value) { return *insert(end(), std::move(value)); }
    iterator insert(iterator before, Value value) {
        return link(before, create_node<node>(std::move(value)));
    }

    template <class... Arguments>
    Value& emplace_back(Arguments&&... arguments) {
        return *link(end(), create_node<node>(std::forward<Arguments>(arguments)...));
    }

    template <class Values>
    void append(const Values& values) {
        for (const Value& value : values) emplace_back(value);
    }

    // Returns the value that follows. Erasing end() does nothing.
    iterator erase(iterator position) {
        node* const gone = position.at;
        if (!gone) return position;
        const iterator following{gone->next};
        (gone->previous ? gone->previous->next : first_) = gone->next;
        (gone->next ? gone->next->previous : last_) = gone->previous;
        --count_;
        destroy_node(gone);
        return following;
    }

    void pop_back() { erase({last_}); }
    void clear() {
        while (first_) erase(begin());
    }

private:
    iterator link(iterator before, node* added) {
        added->next = before.at;
        added->previous = before.at ? before.at->previous : last_;
        (added->previous ? added->previous->next : first_) = added;
        (added->next ? added->next->previous : last_) = added;
        ++count_;
        return {added};
    }

    void swap(slist& other) {
        std::swap(first_, other.first_);
        std::swap(last_, other.last_);
        std::swap(count_, other.count_);
    }

    node* first_ = nullptr;
    node* last_ = nullptr;
    int count_ = 0;
};
