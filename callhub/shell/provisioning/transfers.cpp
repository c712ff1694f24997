#include "callhub/shell/provisioning/transfers.h"

#include "callhub/shell/download/tftpclient.h"
#include "callhub/shell/download/webclient.h"

namespace {

// Provisioning is the one caller of fetch, so its callback is the one to call.
file_callback file_done = nullptr;

void on_http_download(const str& id, const str&, const str&, int code, const str& body, const str&) {
    file_done(id, code, body);
}

void on_tftp_download(const str& id, const str&, const str&, int code, const str& data) {
    file_done(id, code, data);
}

// A request that a client refuses never calls back, so the refusal is the final call.
void fetch(const str& id, const url_parts& url, file_callback done) {
    file_done = done;
    const bool accepted =
        url.scheme == url_scheme::tftp
            ? tftpclient::request(id, url.host, url.path, on_tftp_download, max_provisioning_file_bytes)
            : webclient::request(id, url.host, url.path.empty() ? str("/") : url.path, on_http_download,
                                 scheme_name(url.scheme), webclient::answer_challenges,
                                 max_provisioning_file_bytes);
    if (!accepted) done(id, code_not_found, str());
}

void stream(const str& id, const url_parts& url, piece_callback data) {
    const bool accepted = url.scheme == url_scheme::tftp
                              ? tftpclient::request(id, url.host, url.path, data, max_firmware_file_bytes)
                              : webclient::request(id, url.host, url.path, scheme_name(url.scheme), data,
                                                   webclient::answer_challenges, max_firmware_file_bytes);
    if (!accepted) data(id, code_not_found, str());
}

} // namespace

download_clients downloads = {fetch, stream};
