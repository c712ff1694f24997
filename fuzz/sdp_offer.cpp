// SDP bodies: the model's reader and writer, and the codec choice and answer of a call that receives them.
#include "callhub/call/call.h"
#include "callhub/call/sdp.h"
#include "callhub/sip/message.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const str body = fuzz_bytes(data, size);
    (void)sdp(body).serialize();

    call& c = calls[0];
    c.identity = 0;
    c.local_rtp_port = 40000;
    c.local_rtcp_port = 40001;
    sip_message message;
    message.content_type = c_application_sdp;
    message.body = body;
    c.process_sdp(message);
    c.generate_sdp_answer();
    (void)c.local_sdp.serialize();
    fuzz_reset_calls();
    return 0;
}
