#include "runtime/command/command.h"

#include "runtime/string/bytes.h"
#include "runtime/text/encoding.h"

namespace {

str unit(int tag, const str& value) {
    return byte_writer().u16(tag).u16(value.length()).bytes(value).result();
}

// Only the first `size` bytes count, and a missing one is 0.
uint32_t leading_number(const str& value, int size) {
    uint32_t number = 0;
    for (int i = 0; i < size; ++i) number = number << 8 | value[i];
    return number;
}

} // namespace

str cmd_get_tlv_char(int tag, int value) {
    return unit(tag, byte_writer().u8(value).result());
}

str cmd_get_tlv_short(int tag, int value) {
    return unit(tag, byte_writer().u16(value).result());
}

str cmd_get_tlv_long(int tag, int value) {
    return unit(tag, byte_writer().u32(static_cast<uint32_t>(value)).result());
}

str cmd_get_tlv_ip_port(int tag, const ip_port& address) {
    return unit(tag, byte_writer().u16(address.port).bytes(address.address).result());
}

str cmd_get_tlv_str(int tag, const str& value) {
    return unit(tag, value);
}

bool cmd_parameter_reader::next() {
    byte_reader in(parameters_.substr(position_));
    const int tag = in.u16();
    const int length = in.u16();
    str value = in.take(length);
    if (!in.ok()) return false;

    tag_ = tag;
    value_ = std::move(value);
    position_ += cmd_unit_header_size + length;
    return true;
}

std::optional<str> cmd_command::last(int tag) const {
    std::optional<str> found;
    each(tag, [&](const str& value) { found = value; });
    return found;
}

bool cmd_command::has(int tag) const {
    return last(tag).has_value();
}

str cmd_command::find(int tag) const {
    return last(tag).value_or(str());
}

int cmd_command::get_char(int tag, int otherwise) const {
    const auto value = last(tag);
    return value ? static_cast<int>(leading_number(*value, 1)) : otherwise;
}

int cmd_command::get_short(int tag, int otherwise) const {
    const auto value = last(tag);
    return value ? static_cast<int>(leading_number(*value, 2)) : otherwise;
}

int32_t cmd_command::get_long(int tag, int otherwise) const {
    const auto value = last(tag);
    return value ? static_cast<int32_t>(leading_number(*value, 4)) : otherwise;
}

int cmd_command::get_number(int tag, int otherwise) const {
    const auto value = last(tag);
    return value ? utils::str2int(*value) : otherwise;
}

ip_port cmd_command::get_ip_port(int tag) const {
    byte_reader in(find(tag));
    const int port = in.u16();
    str address = in.rest();
    if (!in.ok() || !(utils::ipv4(address) || utils::ipv6(address))) return {};
    return {std::move(address), port};
}

std::optional<cmd_command> cmd_parse(const str& datagram) {
    byte_reader in(datagram);
    const int code = in.u16();
    const int length = in.u16();
    str parameters = in.take(length);
    if (!in.ok()) return std::nullopt;
    return cmd_command{code, std::move(parameters)};
}
