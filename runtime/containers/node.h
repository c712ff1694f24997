// Container nodes live in the memory pool, marked as such in its counters.
#pragma once

#include <new>
#include <utility>

#include "runtime/string/str.h"

template <class Node, class... Arguments>
Node* create_node(Arguments&&... arguments) {
    return new (str::malloc(sizeof(Node), true)) Node(std::forward<Arguments>(arguments)...);
}

template <class Node>
void destroy_node(Node* node) {
    node->~Node();
    str::free(node);
}
