// A firmware record as the maker's tool writes it, written here apart from the reader it feeds: the name's
// length and the name, the data's length in 24 bits and the data, then the MD5 of the digest key and the MD5
// of all before it.
#pragma once

#include <string>

#include "runtime/crypto/digest.h"

inline std::string maker_record(const std::string& name, const std::string& data, const std::string& key) {
    std::string body(1, static_cast<char>(name.size()));
    body += name;
    body += static_cast<char>(data.size() >> 16);
    body += static_cast<char>(data.size() >> 8);
    body += static_cast<char>(data.size());
    body += data;
    return body + std::string(auth_md5(str(key) + auth_md5(str(body))).view());
}
