// How a search text becomes an LDAP search: the rewriting of a caller's number, and the compiling of an
// identity's filter template, such as (|(cn=%)(sn=%)), into a BER Filter (RFC 4511, 4.5.1.7).
//
// The search text never passes through the filter's text form: it goes into the BER Filter as the content
// of an OCTET STRING, so no character of it (not `*`, `(`, `)`, `\` nor NUL, which RFC 4515 would have to
// escape) can add or change an item. Only a phone-book listing, whose search text is the "*" we choose
// ourselves, turns every item into a presence test.
#pragma once

#include "runtime/string/str.h"

// A template's group operators and the Filter tags they give.
//
//   (&...) A0 and   (|...) A1 or   (!...) A2 not   (=...) A3
//   (type=value)    87 L type                       presence: value "*..." or a listing
//                   A3 L ( 04 L type | 04 L value )  equalityMatch: a value without placeholders
//                   A4 L ( 04 L type | 30 L ( 80 L initial ) )
//                                                   substrings: % the text, ^ its first character,
//                                                   $ the text without its first character
//
// `listing` is true for the phone-book search text "*" alone. An empty result: no search.
str convert_filter(const str& filter_template, const str& text, bool wrap, bool listing);

// A caller's number as the directory stores it: 00 becomes +, a leading 0 becomes the country code, a
// number without either gets the country and area codes. Anything that is not a number stays as it is.
str rewrite_number(const str& text, bool e164_substitution, const str& country_code, const str& area_code);

// "sip:..." stays whole; anything else keeps only its digits and '+'.
str strip_telephoneNumber(const str& text);
