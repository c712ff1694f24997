/*
 * Compares a line's level with one threshold, whatever its category, and sends what passes to
 * qord_adr; at threshold 7, levels 0 to 7 get through.
 */
#include "voxpipe/shell/log.h"

#include "runtime/command/command.h"
#include "runtime/log/log.h"
#include "voxpipe/shell/link.h"

int log_level = -1;

void log_set_level(int level) {
    log_level = level;
}

bool log_check_condition(log_category, int level) {
    return log_level >= level;
}

void log_add_message(log_category, int level, const str& text, const str& extra) {
    str parameters = cmd_get_tlv_short(TLV_LEVEL, level) + cmd_get_tlv_str(TLV_DATA, text);
    if (!extra.empty()) parameters += cmd_get_tlv_str(TLV_EXTRA, extra);
    send_command(cmd_get_tlv_str(CMD_LOG, parameters));
}
