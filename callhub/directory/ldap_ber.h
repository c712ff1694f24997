// The few BER elements that an LDAP lookup writes and reads (RFC 4511): the bind, search and unbind requests
// going out, and the LDAPMessages coming back, each framed from the bytes of one TCP connection.
//
// Every element is one tag octet, its length octets and its content:
//
//   tag | 0LLLLLLL                        content of 0 to 127 octets
//   tag | 1000nnnn | n octets, big-endian  longer content, n from 1 to 4
//
// A received element is read within its parent alone: a length that reaches past the parent, a length form
// we do not know (0x80, the indefinite form, or more than four octets) or a missing part makes the whole
// message malformed, and a malformed message fails the lookup.
#pragma once

#include <cstdint>

#include "runtime/containers/slist.h"
#include "runtime/string/bytes.h"
#include "runtime/string/str.h"

namespace ber {

constexpr uint8_t tag_boolean = 0x01;
constexpr uint8_t tag_integer = 0x02;
constexpr uint8_t tag_octet_string = 0x04;
constexpr uint8_t tag_enumerated = 0x0A;
constexpr uint8_t tag_sequence = 0x30;
constexpr uint8_t tag_set = 0x31;

// An LDAPMessage larger than this is refused; the search's size limit keeps real answers far below it.
constexpr int max_message_bytes = 1024 * 1024;

str length_octets(int length); // the shortest form
str element(uint8_t tag, const str& content);
str integer(int value); // minimal two's complement

// The next element of `in`: its tag and a reader of its content alone. On a bad length `in` fails.
byte_reader read_element(byte_reader& in, uint8_t& tag);
// The same, but the tag must be `expected`.
byte_reader read_element(byte_reader& in, uint8_t expected, bool& matched);
// An INTEGER or ENUMERATED of one to four content octets; `in` fails otherwise.
int read_small_integer(byte_reader& in, uint8_t expected);

} // namespace ber

// One LDAPMessage (RFC 4511, 4.1.1):
//
//   30 L | 02 L messageID | op L content | [controls, ignored]
struct ldap_message {
    int id = 0;
    uint8_t op = 0; // the protocolOp's tag octet
    str content;    // of the protocolOp
};

enum class ldap_frame { complete, incomplete, malformed };

// Takes one whole message from the front of `buffer`, or says why not; an incomplete one stays buffered.
ldap_frame take_ldap_message(str& buffer, ldap_message& message);

// The resultCode of an LDAPResult (the content of a BindResponse or SearchResultDone); -1 when malformed.
//
//   0A L resultCode | 04 L matchedDN | 04 L diagnosticMessage | ...
int ldap_result_code(const str& content);

// The attributes of a SearchResultEntry's content, each type with its values:
//
//   04 L objectName | 30 L ( 30 L ( 04 L type | 31 L ( 04 L value )* ) )*
struct ldap_attribute {
    str type;
    slist<str> values;
};
bool read_search_entry(const str& content, slist<ldap_attribute>& attributes); // false when malformed
