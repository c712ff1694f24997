#include "callhub/web/rss_edit_state.h"

bool rss_edit_pending = false;
int rss_edit_slot = 1;
int rss_edit_identity = 1;
