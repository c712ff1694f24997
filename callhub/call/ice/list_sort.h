// A stable merge sort of a list by moving its values, for lists that a call may hold by the thousand (the
// candidates of a large SDP and their pairs). `better(a, b)` says that a goes before b; entries that are
// not better than each other keep their order, as a repeated pick of the first best entry would leave them.
#pragma once

#include <utility>

#include "runtime/containers/slist.h"

template <class Value, class Better>
void stable_sort_list(slist<Value>& list, const Better& better) {
    if (list.size() < 2) return;
    slist<Value> front_half;
    for (int count = list.size() / 2; count > 0; --count) front_half.push_back(list.pop_front());
    stable_sort_list(front_half, better);
    stable_sort_list(list, better);

    slist<Value> merged;
    while (!front_half.empty() && !list.empty())
        merged.push_back(better(list.front(), front_half.front()) ? list.pop_front() : front_half.pop_front());
    while (!front_half.empty()) merged.push_back(front_half.pop_front());
    while (!list.empty()) merged.push_back(list.pop_front());
    list = std::move(merged);
}
