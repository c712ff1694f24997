#include "callhub/identity/registration.h"

void (*identity_sender)(sip_message& message) = nullptr;

void identity_send(sip_message& message) {
    if (identity_sender) identity_sender(message);
}
