// The one reader of configuration files: what provisioning downloads, what an administrator uploads. The
// first bytes tell the kind: an encrypted file (RC4 over a plain one), an XML document whose root says what
// it holds, or a phrase list. Whatever a file says is applied before the call returns.
#pragma once

#include "callhub/shell/settings/settings_document.h"
#include "runtime/string/str.h"

// The two prefixes of an encrypted file. The key is the MAC text, a middle part and the MAC text again: the
// middle is `tftp_secret` for the second form when it is set, else the 32 bytes of `config_file_key`.
constexpr str encrypted_prefix = "\x77\x11\x89\x0F";
constexpr str encrypted_secret_prefix = "\x77\x11\x89\x10";

// Counts as processed for the provisioning pass whatever the content, even when nothing could be read. An XML
// file that is not well-formed is refused whole. An upload takes a settings file alone. What a settings file
// did comes back for the page that sent it, and is logged for provisioning.
settings_report process_config_file(const str& content, setting_source source = setting_source::provisioning);

// The plain file inside an encrypted one; other content comes back as it is.
str decrypt_config_file(const str& content);

// Where a provisioned phone-book entry goes: the directories set it, for identities 0 to 8. Until they do,
// entries are read and dropped.
extern void (*add_provisioned_contact)(int identity, const str& name, const str& number);
