#include "callhub/security/certificate.h"

#include "runtime/log/log.h"
#include "runtime/text/encoding.h"

smap<str, certificate> certificate::certs;

namespace {

constexpr str common_name_oid = "\x55\x04\x03";
constexpr int max_length_octets = 4; // a longer length exceeds any text we hold

} // namespace

void certificate::init() {
    const str chain_text = str::read_file(str::persistent_path("certificate.txt"), true);
    const str key_text = str::read_file(str::persistent_path("privatekey.txt"), true);
    if (chain_text.empty() || key_text.empty()) {
        log_line(LOG_TLS, 1, "Could not read default certificate");
        return;
    }
    certificate loaded;
    loaded.load_text(chain_text, key_text);
    certs[""] = loaded;
}

certificate certificate::get_certificate(const str& name) {
    auto found = certs.find(name);
    if (found == certs.end()) found = certs.find("");
    return found == certs.end() ? certificate() : found->value;
}

bool certificate::has_certificate(const str& name) {
    return certs.contains(name);
}

certificate::certificate(const slist<str>& chain_der, const str& key) : chain(chain_der) {
    parse_cert();
    if (key.empty()) return;
    private_key = key;
    parse_key();
}

void certificate::load_text(const str& chain_text, const str& key_text) {
    chain = pem_get_blocks(chain_text, "BEGIN CERTIFICATE", "END CERTIFICATE");
    parse_cert();
    if (key_text.empty()) return;
    slist<str> keys = pem_get_blocks(key_text, "BEGIN RSA PRIVATE KEY", "END RSA PRIVATE KEY");
    if (!keys.empty()) private_key = keys.front();
    parse_key();
}

//  Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { [0] version OPTIONAL, serialNumber INTEGER,
//      signature SEQUENCE, issuer SEQUENCE, validity SEQUENCE, subject SEQUENCE,
//      subjectPublicKeyInfo SEQUENCE { algorithm SEQUENCE, BIT STRING { SEQUENCE { modulus, exponent } } },
//      ... }, ... }
void certificate::parse_cert() {
    if (chain.empty()) return;
    str whole = chain.front();
    str outer = der_get_tlv(der::sequence, whole);
    str tbs = der_get_tlv(der::sequence, outer);
    der_get_tlv(der::explicit_version, tbs);
    der_get_tlv(der::integer, tbs);
    der_get_tlv(der::sequence, tbs);
    der_get_tlv(der::sequence, tbs);
    der_get_tlv(der::sequence, tbs);
    str subject = der_get_tlv(der::sequence, tbs);
    str key_info = der_get_tlv(der::sequence, tbs);

    der_get_tlv(der::sequence, key_info);
    str bits = der_get_tlv(der::bit_string, key_info);
    str public_key = der_get_tlv(der::sequence, bits);
    modulus = der_get_tlv(der::integer, public_key).lstrip('\0');
    exponent = der_get_tlv(der::integer, public_key).lstrip('\0');

    // The last commonName wins.
    while (!subject.empty()) {
        str name = der_get_tlv(der::set, subject);
        if (name.empty()) break;
        str attribute = der_get_tlv(der::sequence, name);
        if (der_get_tlv(der::object_identifier, attribute) != common_name_oid) continue;
        str value;
        for (const int type : {der::t61_string, der::printable_string, der::utf8_string, der::ia5_string}) {
            value = der_get_tlv(type, attribute);
            if (!value.empty()) break;
        }
        common_name = value;
    }
}

//  RSAPrivateKey ::= SEQUENCE { version INTEGER (0), modulus, publicExponent, privateExponent, prime1,
//      prime2, exponent1, exponent2, coefficient }
void certificate::parse_key() {
    str key = private_key;
    str fields = der_get_tlv(der::sequence, key);
    if (der_get_tlv(der::integer, fields) != str::x_00) {
        log_line(LOG_TLS, 5, "Cannot read private RSA key");
        return;
    }
    key_modulus = der_get_tlv(der::integer, fields);
    key_public_exponent = der_get_tlv(der::integer, fields);
    key_private_exponent = der_get_tlv(der::integer, fields);
    key_prime1 = der_get_tlv(der::integer, fields);
    key_prime2 = der_get_tlv(der::integer, fields);
    key_pair.set(key_private_exponent, key_public_exponent, key_modulus, key_prime1, key_prime2);
}

str der_get_tlv(int tag, str& text) {
    int start = 0;
    while (start < text.length() && text[start] == 0) ++start;
    if (text.length() - start < 2 || text[start] != tag) return str();
    int position = start + 1;
    int64_t length = text[position++];
    if (length & 0x80) {
        const int octets = length & 0x7f;
        if (octets > max_length_octets || position + octets > text.length()) return str();
        length = 0;
        for (int i = 0; i < octets; ++i) length = length << 8 | text[position++];
    }
    const int64_t available = text.length() - position;
    const int taken = static_cast<int>(length < available ? length : available);
    const str content = text.substr(position, taken);
    text = text.substr(position + taken);
    return content;
}

slist<str> pem_get_blocks(const str& text, const str& begin_marker, const str& end_marker) {
    slist<str> blocks;
    str body;
    bool gathering = false;
    for (int start = 0; start < text.length();) {
        int end = start;
        while (end < text.length() && text[end] != '\n' && text[end] != '\r') ++end;
        const str content = text.substr(start, end - start).strip(" \t");
        start = end + 1;
        if (content.empty()) continue;
        if (content[0] == '-') {
            const str marker = content.strip('-').toupper();
            if (marker == begin_marker) {
                body = str();
                gathering = true;
            } else if (marker == end_marker && gathering) {
                blocks.push_back(utils::decode64(body));
                gathering = false;
            }
            continue;
        }
        if (gathering) body += content;
    }
    return blocks;
}
