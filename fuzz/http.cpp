// HTTP in both roles. The first byte chooses: 0 requests to the web server from a browser that has no
// session (each piece is one read from its connection; the password is one the input can't know), 1 a
// response to the download client (each piece one read), 2 a multipart form body (the first line is the
// boundary), 3 a URL-encoded form. A response goes through the client's own receive path, with the limit of
// a real download, so that what a length or a chunk size makes it take is what the product would take: bit
// 2 makes it a HEAD, bit 3 a streamed firmware file, bit 4 a caller's photo instead of a provisioning file.
#include "callhub/dect/photo.h"
#include "callhub/shell/download/webclient.h"
#include "callhub/shell/provisioning/transfers.h"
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

void on_done(const str&, const str&, const str&, int, const str& body, const str&) {
    (void)body.length();
}

bool on_data(const str&, int, const str&) {
    return true;
}

// A request to a port where nothing listens: the socket is never served, and the reads come from the input.
bool start_download(uint8_t choice) {
    const str host = "127.0.0.1:9", path = "/f";
    if (choice & 8)
        return webclient::request("fuzz", host, path, "http", on_data, webclient::never_answer,
                                  max_firmware_file_bytes);
    const int limit = choice & 16 ? max_photo_file_bytes : max_provisioning_file_bytes;
    return webclient::request("fuzz", host, path, choice & 4 ? "HEAD" : "GET", str::null, str::null, on_done,
                              "http", webclient::never_answer, limit);
}

void response_to_client(const std::vector<str>& reads, uint8_t choice) {
    const int key = webclient::request_id;
    if (!start_download(choice)) return;
    webclient& request = *webclient::requests.lookup(key);
    for (const str& bytes : reads) {
        if (request.finished) break;
        request.refresh_timeout();
        request.on_tcp_packet(bytes);
    }
    request.on_tcp_close();
    webclient::requests.clear();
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
    case 1: response_to_client(pieces, data[0]); break;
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
