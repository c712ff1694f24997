// The log of voxpipe has one threshold and no buffer: each line that passes goes to callhub as CMD_LOG,
// which shows it in its RTP category. Lines come through log_line (runtime/log/log.h).
#pragma once

extern int log_level; // a line passes when its level is at most this; -1 lets none through

void log_set_level(int level);
