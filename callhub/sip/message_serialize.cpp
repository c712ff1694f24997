// A sip_message as the text of one transmission, and the text that an NTLM signature covers.
//
// Stored messages and SDP bodies never hold our own address, port or transport: they hold placeholders
// ("{x-pre-adr}" and the rest of the table below), filled here for each destination, so one stored request
// is right whichever interface, family or transport carries it.
#include "callhub/sip/known_headers.h"
#include "callhub/sip/message.h"
#include "runtime/net/socket.h"
#include "runtime/string/ascii.h"

int sip_port_number_use = 0;
int (*sip_stream_local_port)(int socket) = nullptr;

namespace {

constexpr std::string_view placeholder_start = "{x-pre-";
// "x-pre-", which the first word after the brace begins with.
constexpr int name_prefix_length = static_cast<int>(placeholder_start.size()) - 1;

// One transmission: what the placeholders become. Our own address costs a system call, so it is asked for
// once, and only when a placeholder needs it.
class destination_context {
public:
    destination_context(const str& destination, transport_type transport, int socket)
        : destination_(destination), transport_(transport), socket_(socket) {}

    // False for a name outside the table.
    bool value_of(const str& name, str& value) {
        if (name == "trans") {
            value = transport_.serialize();
        } else if (name == "vt") {
            value = transport_.serialize().toupper();
        } else if (name == "savp") {
            value = transport_ == transport_type::tls ? c_rtp_savp : c_rtp_avp;
        } else if (name == "adr") {
            value = utils::readable_ip(own_address(), true);
        } else if (name == "adrs") {
            value = utils::readable_ip(own_address(), false);
        } else if (name == "port") {
            value = str(own_port());
        } else if (name == "ipv") {
            value = utils::ipv6(destination_) ? "IP6" : "IP4";
        } else {
            return false;
        }
        return true;
    }

    transport_type transport() const { return transport_; }

private:
    const str& own_address() {
        if (!address_known_) address_ = utils::get_ip_adr(destination_, default_interface_index);
        address_known_ = true;
        return address_;
    }

    int own_port() const {
        const bool stream = transport_ == transport_type::tcp || transport_ == transport_type::tls;
        const int stream_port = stream && sip_stream_local_port ? sip_stream_local_port(socket_) : 0;
        return stream_port > 0 ? stream_port : sip_port_number_use;
    }

    const str& destination_;
    transport_type transport_;
    int socket_;
    str address_;
    bool address_known_ = false;
};

// Placeholders are filled in one pass from left to right, so nothing that a value brings is filled again. A
// name outside the table, or a placeholder that is never closed, ends the filling of this text.
str fill_placeholders(const str& text, destination_context& context) {
    if (!text.contains(placeholder_start)) return text;
    str result;
    int copied = 0;
    for (int open = text.find(placeholder_start); open >= 0; open = text.find(placeholder_start, copied)) {
        const int close = text.find('}', open);
        if (close < 0) break;
        const str name = text.substr(open + 1, close - open - 1).get_field(0, ' ').substr(name_prefix_length);
        str value;
        if (!context.value_of(name, value)) break;
        result += text.substr(copied, open - copied);
        result += value;
        copied = close + 1;
    }
    result += text.substr(copied);
    return result;
}

// No value may start a line of its own: a CR or LF that is not part of a fold (CR LF before a blank or tab)
// becomes a blank, so "%0d%0a" in a URI that we echo cannot add headers to our message.
str one_line(const str& text) {
    int at = 0;
    while (at < text.length() && !ascii::is_line_break(text[at])) ++at;
    if (at == text.length()) return text;
    str result = text.substr(0, at);
    for (; at < text.length(); ++at) {
        const uint8_t c = text[at];
        const bool fold = c == '\r' && text[at + 1] == '\n' && ascii::is_blank(text[at + 2]);
        if (fold) {
            result += "\r\n";
            ++at;
        } else {
            result += ascii::is_line_break(c) ? uint8_t(' ') : c;
        }
    }
    return result;
}

class message_writer {
public:
    explicit message_writer(destination_context& context) : context_(context) {}

    str fill(const str& text) { return fill_placeholders(text, context_); }

    void line(const str& text) {
        text_ += one_line(text);
        text_ += str::crlf;
    }
    void field(known_header name, const str& value) { line(header_prefix(name, short_header) + value); }
    void field(const str& name, const str& value) { line(name + ": " + value); }

    str finish(const str& body) {
        field(known_header::content_length, str(body.length()));
        text_ += str::crlf;
        text_ += body;
        return text_;
    }

private:
    destination_context& context_;
    str text_;
};

bool is_sdp(const str& content_type) {
    return content_type.get_field(0, ';').strip(str::lws).icmp(c_application_sdp);
}

str angle_bracketed(str item) {
    return "<" + item + ">";
}

// The asserted identities that MS-SIPAE signs from version 3 on: the last SIP or SIPS URI and the last TEL
// URI among the first two values.
void asserted_identities(const sip_message& message, str& sip_identity, str& tel_identity) {
    const slist<str> values =
        message.get_other_headers("P-Asserted-Identity", "P-Preferred-Identity", true, ',');
    int taken = 0;
    for (const str& value : values) {
        if (taken++ == 2) break;
        const from_to_spec identity(value);
        identity.parse();
        identity.uri.parse();
        const str scheme = identity.uri.scheme.tolower();
        if (scheme == "tel") tel_identity = identity.uri.serialize();
        if (scheme == "sip" || scheme == "sips") sip_identity = identity.uri.serialize();
    }
}

} // namespace

str sip_message::serialize(const str& destination, const transport_type& transport) const {
    destination_context context(destination, transport, socket);
    message_writer out(context);

    if (is_request)
        out.line(method + " " + out.fill(request_uri.serialize()) + " " + c_version);
    else
        out.line(c_version + " " + str(status) + " " + reason);

    for (const str& entry : via) out.field(known_header::via, out.fill(entry));
    for (const from_to_spec& entry : route) out.field(known_header::route, out.fill(entry.angle_content()));
    for (const from_to_spec& entry : record_route)
        out.field(known_header::record_route, out.fill(entry.angle_content()));
    out.field(known_header::from, from_to_spec(out.fill(from.angle_content())).angle_content());
    out.field(known_header::to, to.angle_content());
    out.field(known_header::call_id, call_id);
    out.field(known_header::cseq, str(cseq) + " " + cseq_method);
    if (is_request) out.field(known_header::max_forwards, str(max_forwards));
    for (const from_to_spec& entry : contact)
        out.field(known_header::contact, out.fill(entry.angle_content()));
    for (const header& entry : other_headers) out.field(entry.name, out.fill(entry.value));
    if (!expires.empty()) out.field(known_header::expires, expires);

    const str body_text = is_sdp(content_type) ? out.fill(body) : body;
    if (!content_type.empty()) out.field(known_header::content_type, content_type);
    return out.finish(body_text);
}

str sip_message::ntlm_buffer(const str& crand, unsigned cnum, const str& realm, const str& targetname,
                             int version) const {
    const bool version_3 = version >= 3;
    from.parse();
    to.parse();
    str result = "<NTLM>";
    for (const str& item : {crand, str(cnum), realm, targetname, call_id, str(cseq), cseq_method,
                            from.uri.serialize(), from.tag})
        result += angle_bracketed(item);
    if (version_3) result += angle_bracketed(to.uri.serialize());
    result += angle_bracketed(to.tag);
    if (version_3) {
        str sip_identity, tel_identity;
        asserted_identities(*this, sip_identity, tel_identity);
        result += angle_bracketed(sip_identity) + angle_bracketed(tel_identity);
    }
    result += angle_bracketed(expires);
    if (!is_request) result += angle_bracketed(str(status));
    return result;
}
