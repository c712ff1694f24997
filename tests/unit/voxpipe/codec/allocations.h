// Counts the calls that reach the system allocator while a counter lives: through the sanitizer's hooks
// under AddressSanitizer, and by standing in front of the C library's malloc otherwise.
#pragma once

class allocation_counter {
public:
    allocation_counter();
    ~allocation_counter();
    allocation_counter(const allocation_counter&) = delete;
    allocation_counter& operator=(const allocation_counter&) = delete;

    int calls() const;
};
