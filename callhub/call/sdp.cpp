#include "callhub/call/sdp.h"

#include "runtime/crypto/random.h"

const str sdp::c_audio = "audio";
const str sdp::sendrecv = "sendrecv";
const str sdp::sendonly = "sendonly";
const str sdp::recvonly = "recvonly";
const str sdp::inactive = "inactive";

int sdp::reset_version() {
    session_id = version = utils::rand() + 1;
    return version;
}

void sdp::clear() {
    reset_version();
    lines.clear();
}

// The second byte is taken to be '='; a line of two bytes or fewer says nothing.
sdp& sdp::operator=(const str& text) {
    lines.clear();
    for (str rest = text; !rest.empty();) {
        const str entry = rest.get_first_line();
        if (entry.length() > 2)
            lines.push_back({static_cast<char>(entry[0]), entry.substr(2).strip(str::lws)});
    }
    return *this;
}

void sdp::set_header() {
    lines.clear();
    lines.push_back({'v', "0"});
    lines.push_back({'o', str::sprintf("root %d %d IN {x-pre-ipv} {x-pre-adrs}", session_id, version)});
    lines.push_back({'s', "-"});
    lines.push_back({'c', "IN {x-pre-ipv} {x-pre-adrs}"});
    lines.push_back({'t', "0 0"});
}

str sdp::serialize() const {
    str text;
    for (const line& entry : lines) {
        text += static_cast<unsigned char>(entry.type);
        text += '=';
        text += entry.value;
        text += str::crlf;
    }
    return text;
}
