// The URLs of provisioning: the placeholders that a server's URL may hold, and the split into scheme, host
// and path that decides which client fetches it.
#pragma once

#include "callhub/shell/settings/product.h"
#include "runtime/string/str.h"

// The first stop of a box that has not been through the factory: a name that only the factory's network
// resolves.
constexpr str factory_url = "http://velk-factory/init.xml";
// Where a box asks when nobody told it of a server.
constexpr str redirect_url = "http://provisioning.velk.invalid/velkz7/velkz7.xml";
// Asked of a TFTP server whose URL names no file.
constexpr str default_tftp_file = "{vendor}-{model}-{mac}.xml";

// Replaces {mac}, {version}, {vendor} and {model}, so that one URL can serve many boxes; names match in any
// case, and any other name gives the empty text. A backslash keeps the brace after it from opening a
// placeholder, and stays in the text; a brace without its closing one ends the expansion there. A value once
// inserted is not looked at again.
str expand_url_template(const str& url);

enum class url_scheme { none, http, https, tftp };

struct url_parts {
    url_scheme scheme = url_scheme::none;
    str host; // with its port, if any
    str path; // from its '/', or empty
};

// Only "http", "https" and "tftp" count as schemes, in any case: anything else before a ':' (10.0.0.1:69)
// is part of the host. The path begins with its '/'.
url_parts split_url(const str& url);
str scheme_name(url_scheme scheme); // empty for none
