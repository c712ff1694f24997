#include "callhub/shell/settings/setting_table.h"

#include "callhub/shell/settings/registry.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log_buffer.h"

namespace {

// One line of the table: a plain setting, a setting with an index (per identity, or the log levels), or a
// family whose base is a format of a number n. The variable of index i and number n lies `index_stride`
// bytes times i - 1 and `variant_stride` bytes times n - 1 beyond the first one.
struct setting_row {
    const char* name;
    setting_type type;
    void* variable;
    bool password = false;
    int number = 0;                       // the default of an int or a bool
    const char* text = "";                // the default of a str
    str (*generated)() = nullptr;         // makes the default of a str anew at each start
    const int* variant_numbers = nullptr; // the defaults of an int family, by n
    int indices = 0;                      // 0 for a plain setting
    int index_stride = 0;
    int variants = 1;
    int variant_stride = 0;
    const setting_limits* limits = nullptr; // what a value must be; none: any of its type
};

// Limits that several settings share. A wait that a person sits through, such as a call's ringing, lasts a
// second at least and a day at most. A port of 0 lets the system choose one: for SIP that is the default,
// for a listener that browsers must find it would be a port that nobody knows.
constexpr setting_limits port_number{.min = 0, .max = 65535};
constexpr setting_limits server_port{.min = 1, .max = 65535};
constexpr setting_limits byte_value{.min = 0, .max = 255};
constexpr setting_limits positive_seconds{.min = 1, .max = 86400};
constexpr setting_limits not_negative{.min = 0};
constexpr setting_limits at_least_one{.min = 1};
constexpr setting_limits vlan_number{.min = 0, .max = 4094}; // IEEE 802.1Q: 4095 is reserved
constexpr setting_limits vlan_priority{.min = 0, .max = 7};
constexpr setting_limits tone_table{.min = 1, .max = 3};
constexpr setting_limits log_threshold{.min = 0, .max = 9};
constexpr setting_limits codec_number{.min = 0, .max = 7};
constexpr setting_limits forward_mode{.min = 0, .max = 3};
constexpr setting_limits dynamic_payload_type{.min = 96, .max = 127}; // RFC 3551, 3
constexpr setting_limits offset_from_utc{.min = -14 * 3600, .max = 14 * 3600};
// A zone without summer time leaves its moments at 0, as the presets do. A weekday counts from 1, Sunday,
// to 7, Saturday; a week of month of 1 to 4 is that occurrence, and 0 or one the month lacks is the last
// one, which the presets write as 8.
constexpr setting_limits month_number{.min = 0, .max = 12};
constexpr setting_limits day_of_week{.min = 0, .max = 7};
constexpr setting_limits week_of_month{.min = 0, .max = 8};
constexpr setting_limits second_of_day{.min = 0, .max = 86400};
// A handset's keypad types digits alone, and the radio module takes exactly four of them.
constexpr setting_limits base_pin_digits{.form = text_form::digits, .min_length = 4, .max_length = 4};
// The two texts that stand in for constants of the build: 32 bytes in hex, and the 8 characters that each
// firmware record's digest begins with.
constexpr setting_limits key_in_hex{.form = text_form::hex_digits, .min_length = 64, .max_length = 64};
constexpr setting_limits digest_text{.min_length = 8, .max_length = 8};

// "urn:uuid:" and a random version-4 UUID (RFC 4122, 4.4), made anew at each start.
str new_instance_id() {
    // %x writes the low 16 bits as four lower-case digits.
    auto digits = [](int count) {
        str hex;
        while (hex.length() < count) hex += str::sprintf("%x", utils::rand());
        return hex.leftstr(count);
    };
    constexpr const char* variant_digits = "89ab";
    return str::sprintf("urn:uuid:%s-%s-4%s-%c%s-%s", digits(8), digits(4), digits(3),
                        variant_digits[utils::rand() & 3], digits(3), digits(12));
}

constexpr setting_row plain(const char* key, str& variable, const char* initial = "") {
    return {.name = key, .type = setting_str, .variable = &variable, .text = initial};
}
constexpr setting_row secret(const char* key, str& variable, const char* initial = "",
                             const setting_limits* limits = nullptr) {
    return {.name = key,
            .type = setting_str,
            .variable = &variable,
            .password = true,
            .text = initial,
            .limits = limits};
}
constexpr setting_row plain(const char* key, int& variable, int initial,
                            const setting_limits* limits = nullptr) {
    return {.name = key, .type = setting_int, .variable = &variable, .number = initial, .limits = limits};
}
constexpr setting_row plain(const char* key, bool& variable, bool initial) {
    return {.name = key, .type = setting_bool, .variable = &variable, .number = initial};
}

template <int count>
constexpr setting_row indexed(const char* base, int (&variable)[count], int initial,
                              const setting_limits* limits = nullptr) {
    return {.name = base,
            .type = setting_int,
            .variable = variable,
            .number = initial,
            .indices = count,
            .index_stride = int{sizeof(int)},
            .limits = limits};
}
constexpr setting_row identity(const char* base, str (&variable)[identity_count], const char* initial = "") {
    return {.name = base,
            .type = setting_str,
            .variable = variable,
            .text = initial,
            .indices = identity_count,
            .index_stride = int{sizeof(str)}};
}
constexpr setting_row identity_secret(const char* base, str (&variable)[identity_count]) {
    setting_row row = identity(base, variable);
    row.password = true;
    return row;
}
constexpr setting_row identity_generated(const char* base, str (&variable)[identity_count],
                                         str (*generate)()) {
    setting_row row = identity(base, variable);
    row.generated = generate;
    return row;
}
constexpr setting_row identity(const char* base, int (&variable)[identity_count], int initial,
                               const setting_limits* limits = nullptr) {
    return indexed(base, variable, initial, limits);
}
constexpr setting_row identity(const char* base, bool (&variable)[identity_count], bool initial) {
    return {.name = base,
            .type = setting_bool,
            .variable = variable,
            .number = initial,
            .indices = identity_count,
            .index_stride = int{sizeof(bool)}};
}

template <class Value, int variants>
constexpr setting_row family(const char* format, Value (&variable)[identity_count][variants],
                             setting_type type) {
    return {.name = format,
            .type = type,
            .variable = variable,
            .indices = identity_count,
            .index_stride = int{sizeof(Value)} * variants,
            .variants = variants,
            .variant_stride = int{sizeof(Value)}};
}
constexpr setting_row rss_family(const char* format, str& first) {
    return {.name = format,
            .type = setting_str,
            .variable = &first,
            .indices = identity_count,
            .index_stride = int{sizeof(rss_slot)} * rss_feed_count,
            .variants = rss_feed_count,
            .variant_stride = int{sizeof(rss_slot)}};
}
constexpr int codec_preference_defaults[codec_preference_count] = {1, 2, 3, 4, 5, 6, 0};

constexpr setting_row codec_family() {
    setting_row row = family("codec%d_name", codec_preference, setting_int);
    row.variant_numbers = codec_preference_defaults;
    row.limits = &codec_number;
    return row;
}

constexpr const char* built_in_config_file_key =
    "5e0d9b27c41af36802e95d7cb14f6a38d2079ec53ba16f48c0e27d9a35b184f6";

constexpr setting_row setting_table[] = {
    plain("base_name", base_name, "velk-z7"),
    plain("asset_id", asset_id),
    plain("802_1x_username", ieee_802_1x_username),
    secret("802_1x_password", ieee_802_1x_password),
    secret("tftp_secret", tftp_secret),
    plain("dhcp", use_dhcp),
    plain("ip_adr", ip_adr),
    plain("netmask", netmask),
    plain("gateway", gateway),
    plain("dns_server1", static_dns_server1),
    plain("dns_server2", static_dns_server2),
    plain("dns_server3", static_dns_server3),
    plain("dns_server4", static_dns_server4),
    plain("dns_domain", static_dns_domain),
    plain("vlan_id", vlan_id, 0, &vlan_number),
    plain("vlan_prio", vlan_prio, 0, &vlan_priority),
    plain("pcap_on_bootup", pcap_on_bootup, false),
    plain("language", language),
    plain("tones", tone_country, 1, &tone_table),
    plain("sip_port", sip_port_number_set, 0, &port_number),
    plain("http_port", http_port, 80, &server_port),
    plain("https_port", https_port, 443, &server_port),
    plain("session_timeout", session_timeout, 360, &positive_seconds),
    plain("http_username", http_username1, "admin"),
    secret("http_password", http_password1, "quillmot"),
    plain("http_username2", http_username2),
    secret("http_password2", http_password2),
    plain("ntp_server", ntp_server, "pool.ntp.org"),
    plain("short_form", short_header, false),
    plain("rtp_port_start", rtp_port_start, 49152, &server_port),
    plain("rtp_port_end", rtp_port_end, 65534, &server_port),
    plain("tos_rtp", tos_rtp, 160, &byte_value),
    plain("tos_sip", tos_sip, 160, &byte_value),
    plain("allow_check_sync", allow_check_sync, false),
    plain("settings_refresh_timer", settings_refresh_timer, 0),
    plain("setting_server", provisioning_server),
    plain("tr69_server", tr69_server),
    plain("tr69_username", tr69_username),
    secret("tr69_password", tr69_password),
    secret("base_pin", base_pin, default_base_pin, &base_pin_digits),
    plain("pnp_delay", pnp_delay, 5, &not_negative),
    plain("pnp_retry", pnp_retry, 600),
    plain("telnet_enabled", telnet_enabled, false),
    plain("read_status", read_status, true),
    plain("pin_change_prompt", pin_change_prompt, true),
    plain("qos_publish_uri", qos_publish_uri),
    plain("ring_duration", ring_duration, 60, &positive_seconds),
    plain("rtcp_loss_rle", rtcp_loss_rle, true),
    plain("rtcp_dup_rle", rtcp_dup_rle, true),
    plain("rtcp_rcpt_times", rtcp_rcpt_times, true),
    plain("rtcp_rcvr_rtt", rtcp_rcvr_rtt, true),
    plain("rtcp_stat_summary", rtcp_stat_summary, true),
    plain("rtcp_voip_metrics", rtcp_voip_metrics, true),
    plain("gmt_offset", zone.gmt_offset, 0, &offset_from_utc),
    plain("dst_offset", zone.dst_offset, 0, &offset_from_utc),
    plain("dst_start_month", zone.dst_start.month, 0, &month_number),
    plain("dst_start_day", zone.dst_start.day, 0),
    plain("dst_start_day_of_week", zone.dst_start.day_of_week, 0, &day_of_week),
    plain("dst_start_week_of_month", zone.dst_start.week_of_month, 0, &week_of_month),
    plain("dst_start_time", zone.dst_start.time, 0, &second_of_day),
    plain("dst_stop_month", zone.dst_stop.month, 0, &month_number),
    plain("dst_stop_day", zone.dst_stop.day, 0),
    plain("dst_stop_day_of_week", zone.dst_stop.day_of_week, 0, &day_of_week),
    plain("dst_stop_week_of_month", zone.dst_stop.week_of_month, 0, &week_of_month),
    plain("dst_stop_time", zone.dst_stop.time, 0, &second_of_day),
    plain("advertisement_url", advertisement_url),
    plain("http_client_user", http_client_user),
    secret("http_client_password", http_client_password),
    plain("http_proxy_user", http_proxy_user),
    secret("http_proxy_password", http_proxy_password),
    plain("emergency_proxy", emergency_proxy),
    plain("emergency_numbers", emergency_numbers),
    secret("config_file_key", config_file_key, built_in_config_file_key, &key_in_hex),
    secret("firmware_digest_key", firmware_digest_key, "velkz7fw", &digest_text),
    plain("zone_id", zone.zone_id, 0),
    plain("zone_desc", zone.zone_desc),

    identity("user_active", user_active, false),
    identity("user_realname", user_realname),
    identity("user_name", user_name),
    identity("user_host", user_host),
    identity("user_outbound", user_outbound),
    identity("user_authname", user_authname),
    identity_secret("user_pass", user_pass),
    identity("user_expiry", user_expiry, 3600, &at_least_one),
    identity("user_mailbox", user_mailbox),
    identity_generated("user_uid", user_uid, new_instance_id),
    identity("user_ipui", user_ipui),
    identity("user_phone", user_phone, true),
    identity("user_rfc4733", user_rfc4733, true),
    identity("user_pbxtype", user_pbxtype, "default"),
    identity("user_dnd", user_dnd, false),
    identity("user_forward_mode", user_forward_mode, 0, &forward_mode),
    identity("user_forward_number", user_forward_number),
    identity("user_forward_timeout", user_forward_timeout, 10, &not_negative),
    identity("user_sip_info", user_sip_info, 0),
    identity("user_country_code", user_country_code),
    identity("user_area_code", user_area_code),
    identity("packet_length", packet_length, 20, &at_least_one),
    identity("propose_length", propose_length, false),
    identity("user_payload_type", user_payload_type, 96, &dynamic_payload_type),
    identity("user_ear_protection", user_ear_protection, false),
    identity("user_allow_call_waiting", user_allow_call_waiting, true),
    identity("user_transfer_on_hangup", user_transfer_on_hangup, false),
    identity("user_starcode_prefix", user_starcode_prefix, "*90"),
    identity("user_auto_accept_calls", user_auto_accept_calls, false),
    identity("user_ldap_server", user_ldap_server),
    identity("user_ldap_port", user_ldap_port, 389, &server_port),
    identity("user_ldap_base", user_ldap_base),
    identity("user_ldap_username", user_ldap_username),
    identity_secret("user_ldap_password", user_ldap_password),
    identity("user_ldap_max_hits", user_ldap_max_hits, 50, &at_least_one),
    identity("user_ldap_name_filter", user_ldap_name_filter),
    identity("user_ldap_number_filter", user_ldap_number_filter),
    identity("user_ldap_name_attributes", user_ldap_name_attributes),
    identity("user_ldap_number_attributes", user_ldap_number_attributes),
    identity("user_ldap_display_name", user_ldap_display_name),
    identity("user_ldap_lookup_incoming", user_ldap_lookup_incoming, false),
    identity("user_enable_e164_substitution", user_enable_e164_substitution, false),
    identity("user_ldap_outgoing_phonebook", user_ldap_outgoing_phonebook, false),
    identity("user_action_dnd_on", user_action_dnd_on),
    identity("user_action_dnd_off", user_action_dnd_off),
    identity("user_action_forwarding_on", user_action_forwarding_on),
    identity("user_action_forwarding_off", user_action_forwarding_off),
    identity("user_action_incoming", user_action_incoming),
    identity("user_action_outgoing", user_action_outgoing),
    identity("user_action_offhook", user_action_offhook),
    identity("user_action_onhook", user_action_onhook),
    identity("user_action_missed_call", user_action_missed_call),
    identity("user_action_connected", user_action_connected),
    identity("user_action_disconnected", user_action_disconnected),
    identity("user_action_logon", user_action_logon),
    identity("user_action_logoff", user_action_logoff),
    identity("user_action_hold", user_action_hold),
    identity("user_action_unhold", user_action_unhold),
    identity("user_action_blind_transfer", user_action_blind_transfer),
    identity("user_action_attended_transfer", user_action_attended_transfer),
    identity("user_park_code", user_park_code),
    identity("user_pickup_code", user_pickup_code),
    identity("user_tx_gain", user_tx_gain, 11, &byte_value),
    identity("user_tx_handsfree_gain", user_tx_handsfree_gain, 11, &byte_value),
    identity("user_rx_gain", user_rx_gain, 192, &byte_value),
    identity("user_rx_handsfree_gain", user_rx_handsfree_gain, 192, &byte_value),
    identity("user_srtp", user_srtp, false),
    identity("user_conference_uri", user_conference_uri),

    rss_family("user_rss%d_name", rss_list[0][0].name),
    rss_family("user_rss%d_url", rss_list[0][0].url),
    indexed("log", log_level, default_log_level, &log_threshold),
    codec_family(),
    family("speed%d_dial", speed_dial, setting_str),
    family("user_add_incoming%d_ipuis", user_add_incoming_ipuis, setting_str),
};

template <class Value>
Value& element(const setting_row& row, int index, int variant) {
    char* first = static_cast<char*>(row.variable);
    return *reinterpret_cast<Value*>(first + (index - 1) * row.index_stride +
                                     (variant - 1) * row.variant_stride);
}

void give_default(const setting_row& row, int index, int variant) {
    switch (row.type) {
    case setting_int:
        element<int>(row, index, variant) =
            row.variant_numbers ? row.variant_numbers[variant - 1] : row.number;
        break;
    case setting_str:
        element<str>(row, index, variant) = row.generated ? row.generated() : str(row.text);
        break;
    case setting_bool: element<bool>(row, index, variant) = row.number != 0; break;
    }
}

void enter(setting_container& settings, const setting_row& row, const str& base, int index, int variant) {
    void* variable = &element<char>(row, index, variant);
    switch (row.type) {
    case setting_int:
        if (row.indices == 0)
            settings.register_int(base, *static_cast<int*>(variable), row.password, row.limits);
        else
            settings.register_int(base, index, *static_cast<int*>(variable), row.password, row.limits);
        break;
    case setting_str:
        if (row.indices == 0)
            settings.register_str(base, *static_cast<str*>(variable), row.password, row.limits);
        else
            settings.register_str(base, index, *static_cast<str*>(variable), row.password, row.limits);
        break;
    case setting_bool:
        if (row.indices == 0)
            settings.register_bool(base, *static_cast<bool*>(variable), row.password);
        else
            settings.register_bool(base, index, *static_cast<bool*>(variable), row.password);
        break;
    }
}

// Every variable of the table, with the base of its key.
template <class Visit>
void for_each_setting(Visit visit) {
    for (const setting_row& row : setting_table)
        for (int variant = 1; variant <= row.variants; ++variant) {
            const str base = row.variants > 1 ? str::sprintf(row.name, variant) : str(row.name);
            if (row.indices == 0) visit(row, base, 1, variant);
            for (int index = 1; index <= row.indices; ++index) visit(row, base, index, variant);
        }
}

} // namespace

void apply_setting_defaults() {
    for_each_setting([](const setting_row& row, const str&, int index, int variant) {
        give_default(row, index, variant);
    });
}

void register_settings(setting_container& registry) {
    for_each_setting([&](const setting_row& row, const str& base, int index, int variant) {
        enter(registry, row, base, index, variant);
    });
}

void setting_container::init() {
    register_settings(*this);
    const str stored = str::read_file(settings_file_path(), true);
    if (!stored.empty()) read_file(stored);
}
