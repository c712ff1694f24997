// HTTP in both roles. The first byte chooses: 0 requests to the web server from a browser that has no
// session (each piece is one read from its connection; the password is one the input can't know), 1 a
// response to the download client (each piece one read), 2 a multipart form body (the first line is the
// boundary), 3 a URL-encoded form.
#include "callhub/shell/download/http_response.h"
#include "callhub/shell/settings/language.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/web/form_commands.h"
#include "callhub/web/http_request.h"
#include "callhub/web/login_throttle.h"
#include "callhub/web/sessions.h"
#include "fuzz/support.h"

namespace {

void requests_to_server(const std::vector<str>& reads) {
    http_request& connection = http_requests[1];
    connection.id = 1;
    for (const str& bytes : reads) {
        connection.recv(bytes);
        connection.output.clear();
        if (connection.finished) break;
    }
    http_requests.clear();
    http_sessions.clear();
    forget_login_failures();
}

void response_to_client(const std::vector<str>& reads, bool head_request) {
    http_response_reader reader(64 * 1024, head_request);
    for (const str& bytes : reads) (void)reader.feed(bytes);
    reader.end_of_stream();
    (void)reader.field("Content-Type");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_enter_own_folder();
    apply_setting_defaults();
    path_to_http_files = str(VELK_SOURCE "/html/");
    http_username1 = "admin";
    http_password1 = "a password that no input holds: 7f3c9e";
    read_status = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::vector<str> pieces = fuzz_pieces(data + 1, size - 1);
    const str rest = fuzz_bytes(data + 1, size - 1);
    form_fields fields;
    switch (data[0] % 4) {
    case 0: requests_to_server(pieces); break;
    case 1: response_to_client(pieces, data[0] & 4); break;
    case 2: {
        const int line_end = rest.find('\n');
        if (line_end > 0) (void)decode_form_data(rest.substr(line_end + 1), rest.substr(0, line_end), fields);
        break;
    }
    case 3: parse_urlencoded(rest, fields); break;
    }
    fuzz_run_timers();
    return 0;
}
