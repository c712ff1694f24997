// The settings of the control process: each is a global that its readers use by name, bound to a key by the
// table in setting_table.cpp. Per-identity settings are arrays of nine, indexed by identity 0 to 8.
#pragma once

#include "runtime/string/str.h"
#include "runtime/time/time_zone.h"

constexpr int identity_count = 9;
constexpr int rss_feed_count = 10;
constexpr int codec_preference_count = 7;
constexpr int speed_dial_count = 10;
constexpr int incoming_handset_count = 8;

inline bool is_identity(int identity) {
    return identity >= 0 && identity < identity_count;
}

// Device-wide

extern str base_name, asset_id, ieee_802_1x_username, ieee_802_1x_password, tftp_secret, use_dhcp;
extern str ip_adr, netmask, gateway;
extern str static_dns_server1, static_dns_server2, static_dns_server3, static_dns_server4, static_dns_domain;
extern int vlan_id, vlan_prio;
extern bool pcap_on_bootup;
extern str language;
extern int tone_country, sip_port_number_set, http_port, https_port, session_timeout;
extern str http_username1, http_password1, http_username2, http_password2, ntp_server;
extern bool short_header;
extern int rtp_port_start, rtp_port_end, tos_rtp, tos_sip;
extern bool allow_check_sync;
extern int settings_refresh_timer;
extern str provisioning_server, tr69_server, tr69_username, tr69_password, base_pin;
// The PIN that a base starts with; one that still has it asks for a new one.
constexpr const char* default_base_pin = "7294";
extern int pnp_delay, pnp_retry;
extern bool telnet_enabled, read_status, pin_change_prompt;
extern str qos_publish_uri;
extern int ring_duration;
extern bool rtcp_loss_rle, rtcp_dup_rle, rtcp_rcpt_times, rtcp_rcvr_rtt, rtcp_stat_summary, rtcp_voip_metrics;
extern str advertisement_url, http_client_user, http_client_password, http_proxy_user, http_proxy_password;
extern str emergency_proxy, emergency_numbers;
extern str config_file_key;     // 64 hex digits: the middle of the key of encrypted provisioning files
extern str firmware_digest_key; // the text that each record digest of a firmware update begins with

// Per identity

extern bool user_active[identity_count];
extern str user_realname[identity_count], user_name[identity_count], user_host[identity_count];
extern str user_outbound[identity_count], user_authname[identity_count], user_pass[identity_count];
extern int user_expiry[identity_count];
extern str user_mailbox[identity_count], user_uid[identity_count], user_ipui[identity_count];
extern bool user_phone[identity_count], user_rfc4733[identity_count];
extern str user_pbxtype[identity_count];
extern bool user_dnd[identity_count];
extern int user_forward_mode[identity_count]; // 0 off, 1 always, 2 busy, 3 no answer
extern str user_forward_number[identity_count];
extern int user_forward_timeout[identity_count], user_sip_info[identity_count];
extern str user_country_code[identity_count], user_area_code[identity_count];
extern int packet_length[identity_count];
extern bool propose_length[identity_count];
extern int user_payload_type[identity_count];
extern bool user_ear_protection[identity_count], user_allow_call_waiting[identity_count];
extern bool user_transfer_on_hangup[identity_count];
extern str user_starcode_prefix[identity_count];
extern bool user_auto_accept_calls[identity_count];
extern str user_ldap_server[identity_count];
extern int user_ldap_port[identity_count];
extern str user_ldap_base[identity_count], user_ldap_username[identity_count],
    user_ldap_password[identity_count];
extern int user_ldap_max_hits[identity_count];
extern str user_ldap_name_filter[identity_count], user_ldap_number_filter[identity_count];
extern str user_ldap_name_attributes[identity_count], user_ldap_number_attributes[identity_count];
extern str user_ldap_display_name[identity_count];
extern bool user_ldap_lookup_incoming[identity_count], user_enable_e164_substitution[identity_count];
extern bool user_ldap_outgoing_phonebook[identity_count];
extern str user_action_dnd_on[identity_count], user_action_dnd_off[identity_count];
extern str user_action_forwarding_on[identity_count], user_action_forwarding_off[identity_count];
extern str user_action_incoming[identity_count], user_action_outgoing[identity_count];
extern str user_action_offhook[identity_count], user_action_onhook[identity_count];
extern str user_action_missed_call[identity_count], user_action_connected[identity_count];
extern str user_action_disconnected[identity_count], user_action_logon[identity_count];
extern str user_action_logoff[identity_count], user_action_hold[identity_count];
extern str user_action_unhold[identity_count], user_action_blind_transfer[identity_count];
extern str user_action_attended_transfer[identity_count];
extern str user_park_code[identity_count], user_pickup_code[identity_count];
extern int user_tx_gain[identity_count], user_tx_handsfree_gain[identity_count];
extern int user_rx_gain[identity_count], user_rx_handsfree_gain[identity_count];
extern bool user_srtp[identity_count];
extern str user_conference_uri[identity_count];

struct rss_slot {
    str name;
    str url;
};
extern rss_slot rss_list[identity_count][rss_feed_count];
extern int codec_preference[identity_count][codec_preference_count]; // codec numbers, the preferred first
extern str speed_dial[identity_count][speed_dial_count];
extern str user_add_incoming_ipuis[identity_count][incoming_handset_count]; // more handsets that ring

// Learnt at run time, never stored

extern str assigned_ip_adr, assigned_option_66, assigned_option_67;
extern str dynamic_dns4_server1, dynamic_dns4_server2, dynamic_dns4_server3, dynamic_dns4_server4;
extern str dynamic_dns4_domain;
extern str dynamic_dns6_server1, dynamic_dns6_server2, dynamic_dns6_server3, dynamic_dns6_domain;
extern str dynamic_dns6_server4;
extern str provisioned_firmware, base_firmware, rfpi;

// Gives every setting its default, a new instance identifier for each identity included. Called before the
// command line is read, since options come before the settings file.
void apply_setting_defaults();

// Enters every setting of the table into a registry.
class setting_container;
void register_settings(setting_container& registry);
