// What a directory search leaves for a handset to page: numbers under the display texts of their entries.
#pragma once

#include "runtime/containers/slist.h"
#include "runtime/string/str.h"

struct ldap_number {
    static constexpr int kind_mobile = 0;
    static constexpr int kind_telephone = 1; // also for a number attribute of another type

    str number;
    int kind = kind_telephone;
};

using ldap_results = slist<ldap_number>;
