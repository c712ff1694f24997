// Numbers and bytes in the forms that protocols want. Bad input gives an empty or partial result.
#pragma once

#include "runtime/string/str.h"

namespace utils {

// Big-endian integers. For more than one field, use byte_reader and byte_writer.
str int2str(unsigned value, int size); // a size beyond four bytes puts zeros in front
int str2int(const str& bytes);         // of more than four bytes, the last four
unsigned str2ulong(const str& bytes, int index);
str binbignum(uint64_t value, int hex_digits);

str get_pkcs_length(const str& content);                    // its ASN.1 length octets (X.690, 8.1.3)
str padding(const str& text, int size, unsigned char fill); // cut or filled to exactly that size

int hex2dec(const str& hex); // 0 when any character is no hex digit
str hex2bin(const str& hex); // empty when any is none; a NUL or a lone last digit just ends the text
str bin2hex(const str& bytes, bool upper = false);

str encode64(const str& bytes, int groups_per_line = 0);
str decode64(const str& text); // skips whatever is not Base64, and stops at the first '='

str utf8(uint32_t code_point);   // empty beyond 21 bits
str utf16(const str& utf8_text); // big-endian; characters beyond 16 bits are left out
str url_encode(const str& bytes);
bool is_e164(const str& number); // only digits after an optional '+'; so also the empty text

} // namespace utils
