// A stable merge sort of a list, for lists that a call may hold by the thousand (the candidates of a large
// SDP and their pairs). `better(a, b)` says that a goes before b; entries that are not better than each
// other keep their order, as a repeated pick of the first best entry would leave them. The merge works on
// iterators, so that each value moves once, into its place at the end.
#pragma once

#include <utility>

#include "runtime/containers/slist.h"

namespace list_sort_detail {

template <class Entry, class Better>
void merge_sort(slist<Entry>& list, const Better& better) {
    if (list.size() < 2) return;
    slist<Entry> front_half;
    for (int count = list.size() / 2; count > 0; --count) front_half.push_back(list.pop_front());
    merge_sort(front_half, better);
    merge_sort(list, better);

    slist<Entry> merged;
    while (!front_half.empty() && !list.empty())
        merged.push_back(better(list.front(), front_half.front()) ? list.pop_front()
                                                                  : front_half.pop_front());
    while (!front_half.empty()) merged.push_back(front_half.pop_front());
    while (!list.empty()) merged.push_back(list.pop_front());
    list = std::move(merged);
}

} // namespace list_sort_detail

template <class Value, class Better>
void stable_sort_list(slist<Value>& list, const Better& better) {
    using iterator = typename slist<Value>::iterator;
    slist<iterator> order;
    for (iterator at = list.begin(); at != list.end(); ++at) order.push_back(at);
    list_sort_detail::merge_sort(order, [&better](iterator a, iterator b) { return better(*a, *b); });
    slist<Value> sorted;
    for (const iterator at : order) sorted.push_back(std::move(*at));
    list = std::move(sorted);
}
