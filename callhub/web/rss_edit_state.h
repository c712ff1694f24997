// Which feed the feed form is editing. The form commands set it; the feed list of the page reads it, so the
// page opens the slot being edited and offers no new one meanwhile.
#pragma once

extern bool rss_edit_pending;
extern int rss_edit_slot;     // 1-10
extern int rss_edit_identity; // 1-9
