#include "callhub/identity/registration.h"
#include "callhub/sip/transport/transport.h"

void (*identity_sender)(sip_message& message) = send_packet;

void identity_send(sip_message& message) {
    if (identity_sender) identity_sender(message);
}
