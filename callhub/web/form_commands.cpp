// The form commands: one runs for a submitted form, then the page is sent again. None is built yet, so a
// form only brings its page back.
#include "callhub/web/http_request.h"

void http_request::post_file(const str& path, form_fields&) {
    get_file(path, str::null, false);
}
