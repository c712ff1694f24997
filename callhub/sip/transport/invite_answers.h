// The final answers of 300 and above that we give to INVITEs, kept as RFC 3261, 17.2.1 keeps them in the
// server transaction: each is repeated until its ACK or for 64 x T1 (Timers G and H), and an INVITE that
// comes again in that time gets it again. They outlive the call record that made them, which is often freed
// with the answer: so a lost 486 never makes a repeated INVITE ring the handset a second time. The 200 to a
// BYE is kept the same way for 64 x T1 (Timer J, 17.2.2), unrepeated: a BYE that comes again because that 200
// was lost gets it again, not a 481 for the dialog that it ended.
#pragma once

#include "callhub/sip/message.h"

// Keeps a copy of the answer and sends that with the sender. When all places are taken the oldest answer is
// given up.
void send_kept_invite_answer(const sip_message& answer, void (*sender)(sip_message& message));

// A repeated INVITE or BYE gets its kept answer again; the ACK of a kept answer ends its repetition. True
// when the request was one of those and needs nothing more.
bool kept_invite_answer_takes(const sip_message& request);

// The kept final answer to the INVITE that this CANCEL names, or null.
const sip_message* kept_invite_answer_for(const sip_message& cancel);

// Gives up every kept answer, as at start.
void clear_kept_invite_answers();
