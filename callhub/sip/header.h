// One header field or parameter as written: a name and a value. The value of a bare parameter such as lr is
// empty. Lists of them keep a message's other headers and the parameters of URIs and name-addr values.
#pragma once

#include "runtime/string/str.h"

struct header {
    str name;
    str value;
};
