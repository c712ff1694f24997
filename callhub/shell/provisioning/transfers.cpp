#include "callhub/shell/provisioning/transfers.h"

#include "runtime/log/log.h"

namespace {

// Until the clients are linked in, every request fails at once, so that a pass still ends.
void fetch_without_client(const str& id, const url_parts&, file_callback done) {
    log_line(LOG_GENERAL, 2, "No client for %s", id);
    done(id, code_not_found, str());
}

void stream_without_client(const str& id, const url_parts&, piece_callback data) {
    data(id, code_not_found, str());
}

} // namespace

download_clients downloads = {fetch_without_client, stream_without_client};
