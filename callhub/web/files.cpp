// Pages, static files and generated downloads. Pages and downloads are never cached; static files carry a
// validator made from their path and the software version, so a browser revalidates them with one hash.
#include <iterator>

#include "callhub/dect/screenshot.h"
#include "callhub/directory/identity_data.h"
#include "callhub/shell/settings/language.h"
#include "callhub/shell/settings/product.h"
#include "callhub/shell/settings/registry.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/web/http_request.h"
#include "callhub/web/packet_capture.h"
#include "callhub/web/status_image.h"
#include "callhub/web/template_commands.h"
#include "runtime/crypto/digest.h"

namespace {

constexpr std::string_view book_folder = "line"; // an address book's download is lineN/contacts.vcf

struct mime_type {
    std::string_view extension;
    std::string_view content_type;
};

constexpr mime_type mime_types[] = {
    {"htm", "text/html"},    {"js", "application/x-javascript"},
    {"gif", "image/gif"},    {"jpg", "image/jpg"},
    {"tif", "image/tiff"},   {"bmp", "image/bmp"},
    {"ico", "image/x-icon"}, {"css", "text/css"},
    {"vcf", "text/vcf"},     {"wav", "audio/wav"},
};
constexpr char other_type[] = "application/octet-stream";

constexpr int etag_length = 20;

constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

const char static_reply[] = "%s 200 Ok\r\nDate: %s\r\n%s%sETag: \"%s\"\r\nLast-Modified: %s\r\n"
                            "Cache-Control: public\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n";
constexpr char keep_alive[] = "Connection: Keep-Alive\r\nKeep-Alive: timeout=15\r\n";
constexpr char closing[] = "Connection: close\r\n";

// The extension is the field after the first dot, not the last: "a.min.js" is of type "min".
str extension_of(const str& path) {
    return path.get_field(1, '.');
}

int month_number(const str& name) {
    for (int month = 0; month < std::ssize(month_names); ++month)
        if (name == month_names[month]) return month;
    return 0;
}

// Sakamoto's rule, for the weekday of the build date.
int weekday_of(int year, int month, int day) {
    constexpr int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 2) --year;
    return (year + year / 4 - year / 100 + year / 400 + offsets[month] + day) % 7;
}

// The build time as an HTTP date, from the compiler's "Jul 22 2010" and "14:30:45".
const str& last_modified() {
    static const str text = [] {
        const str date(__DATE__);
        const str month = date.get_field(0, ' '), day = date.get_field(1, ' '), year = date.get_field(2, ' ');
        const int weekday = weekday_of(year.value(), month_number(month), day.value());
        return str::sprintf("%s, %02d %s %s %s GMT", day_names[weekday], day.value(), month, year, __TIME__);
    }();
    return text;
}

// Paths from a request are relative to the web folder and may climb nowhere.
bool is_servable_path(const str& path) {
    return str::is_safe_path(path) && !path.starts_with("/") && !path.starts_with("\\");
}

} // namespace

bool path_matches(const str& path, std::string_view name) {
    const int name_length = static_cast<int>(name.size());
    if (path == name) return true;
    return path.length() > name_length && path.ends_with(name) &&
           path.substr(path.length() - name_length - 1, 1) == "/";
}

str get_mime_type(const str& extension) {
    for (const mime_type& entry : mime_types)
        if (extension == entry.extension) return str(entry.content_type);
    return str(other_type);
}

// Downloads that are made, not read.
bool http_request::serve_download(const str& path) {
    if (path_matches(path, "settings.xml")) {
        body = settings.serialize(false);
        send_http_file(get_mime_type("xml"));
        return true;
    }
    if (path_matches(path, "trace.pcap")) {
        body = pcap_buffer.getbuffer();
        send_http_file(get_mime_type("pcap"));
        return true;
    }
    if (path_matches(path, "contacts.vcf")) {
        // The address book of the identity that the link names ("line3/contacts.vcf"), so that a book page
        // exports its own book whatever page the session opened since; else that of the session's identity.
        const int identity =
            (path.starts_with(book_folder) ? path.substr(static_cast<int>(book_folder.size())).value()
                                           : session_variable(*this, "line").value()) -
            1;
        body = is_identity(identity) ? identities[identity].book.serialize() : str();
        send_http_file(get_mime_type("vcf"));
        return true;
    }
    if (path_matches(path, "screen.bmp")) {
        invert_screen_bmp();
        body = screen_bmp_invert;
        send_http_file(get_mime_type("bmp"));
        return true;
    }
    if (path_matches(path, "memory.bmp")) {
        body = get_memory_image();
        send_http_file(get_mime_type("bmp"));
        return true;
    }
    return false;
}

void http_request::get_file(const str& path, const str& if_none_match, bool as_template) {
    if (serve_download(path)) return;
    const str content = is_servable_path(path) ? str::read_file(path_to_http_files + path) : str();
    if (content.empty()) {
        error("404 Not Found", str::sprintf("File %s not found", path));
        return;
    }
    const str extension = extension_of(path);
    if (as_template || extension == "htm" || extension == "js") {
        suppress_count = 0;
        filter_file(content);
        send_http_file(get_mime_type(extension));
        return;
    }
    serve_static(path, content, if_none_match);
}

void http_request::serve_static(const str& path, const str& content, const str& if_none_match) {
    const str tag = auth_md5(path + software_version).leftstr(etag_length);
    const char* connection = close_after_output ? closing : keep_alive;
    if (!if_none_match.empty() && if_none_match == tag) {
        send(str::sprintf("%s 304 Not Modified\r\nDate: %s\r\n%s%sETag: \"%s\"\r\n\r\n", version, http_date(),
                          server_header(), connection, if_none_match));
        return;
    }
    send(str::sprintf(static_reply, version, http_date(), server_header(), connection, tag, last_modified(),
                      get_mime_type(extension_of(path)), content.length()) +
         content);
}
