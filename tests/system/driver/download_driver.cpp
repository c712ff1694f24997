// Drives callhub's resolver and download clients through its real main loop against real servers, for the
// system tests. Each command runs to its end and prints one line of what came back. Like callhub, it takes
// its certificate and key from certificate.txt and privatekey.txt in the working folder, when they are there.
//
//   download_driver [--dns ADDRESS] [--domain NAME] [--user U --password P] [--proxy-user U --proxy-password
//   P]
//                   [--no-challenges] [--ipv4-only] [--log LEVEL] COMMAND...
//   get URL | stream URL                 code 200 length 5 md5 ... type text/plain pieces 0
//   tftp HOST FILE | tftp-stream HOST FILE
//   resolve TYPE NAME                    A pbx.example.com = 192.0.2.7
//   alias NAME                           alias.example.com -> pbx.example.com
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "callhub/net/address_families.h"
#include "callhub/net/dns/dns_resolver.h"
#include "callhub/security/certificate.h"
#include "callhub/shell/download/tftpclient.h"
#include "callhub/shell/download/webclient.h"
#include "callhub/shell/main_loop.h"
#include "callhub/shell/provisioning/transfers.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/crypto/digest.h"
#include "runtime/log/log_buffer.h"
#include "runtime/text/encoding.h"

namespace {

// As much as the largest download of the product, a firmware file, may bring.
constexpr int body_limit = max_firmware_file_bytes;

// The one set of results that transfers and lookups share. The callbacks below get no context
// argument, so they write here, run_until_done watches done, and print_transfer reads the rest.
struct outcome {
    bool done = false;
    int code = 0;
    long long length = 0;
    int pieces = 0;
    md5 digest;
    std::string type;
} result;

// Adds to the length and digest instead of setting them, so a body that comes whole and one that
// comes in pieces print alike: 3 bytes and then 2 give length 5 and the md5 of all five.
void take(const str& bytes) {
    result.length += bytes.length();
    result.digest.update(bytes.bytes());
}

void on_http_done(const str&, const str&, const str&, int code, const str& body, const str& content_type) {
    result.code = code;
    result.type = std::string(content_type.view());
    take(body);
    result.done = true;
}

void on_tftp_done(const str&, const str&, const str&, int code, const str& data) {
    result.code = code;
    take(data);
    result.done = true;
}

// Serves both stream commands. code_piece marks a call that brings part of the body; any other
// code ends the transfer and becomes its result, and bytes passed with it are not counted.
bool on_data(const str&, int code, const str& bytes) {
    if (code == code_piece) {
        ++result.pieces;
        take(bytes);
        return true;
    }
    result.code = code;
    result.done = true;
    return true;
}

// The callback brings no answer, only the end of the wait; resolve reads the answer from the cache
// afterwards.
void on_resolved() {
    result.done = true;
}

// Nothing but a callback that sets done ends this loop, and it has no time limit of its own, so
// enter it only after a request that was accepted.
void run_until_done() {
    while (!result.done) main_loop_pass();
}

void print_transfer() {
    // ru_maxrss is the peak of the whole process, so after a large transfer a smaller one in the
    // same run prints no lower figure.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const str digest = result.digest.final();
    std::printf("code %d length %lld md5 %s type %s pieces %d maxrss_kb %ld\n", result.code, result.length,
                std::string(digest.view()).c_str(), result.type.empty() ? "-" : result.type.c_str(),
                result.pieces, usage.ru_maxrss);
}

dns_type type_of(const std::string& name) {
    for (dns_type type : {dns_a, dns_srv, dns_cname, dns_naptr, dns_aaaa})
        if (dns_type_name(type) == name.c_str()) return type;
    std::fprintf(stderr, "unknown type %s\n", name.c_str());
    std::exit(2);
}

void resolve(const std::string& type_name, const str& name) {
    const dns_type type = type_of(type_name);
    str value;
    // A name already in the cache is printed without a request. After a miss the lookup is
    // repeated once the callback has come, and may still find nothing.
    if (!dns_services.cache_lookup(name, type, value)) {
        dns_services.request_dns(name, type, callback_argument(on_resolved));
        run_until_done();
        if (!dns_services.cache_lookup(name, type, value)) value = "(nothing cached)";
    }
    // A CRLF within the value is replaced, so that the output stays on one line.
    std::printf("%s %s = %s\n", type_name.c_str(), std::string(name.view()).c_str(),
                std::string(value.replace("\r\n", " | ").view()).c_str());
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    use_dhcp = "false";
    certificate::init();
    webclient::challenges policy = webclient::answer_challenges;
    size_t at = 0;
    // Takes the next word whatever it looks like, so in "--dns get" the word get becomes the
    // address. With none left it ends the program with status 2.
    auto next = [&]() -> str {
        if (at >= words.size()) {
            std::fprintf(stderr, "missing argument\n");
            std::exit(2);
        }
        return str(words[at++]);
    };
    // Words take effect from left to right: an option holds for the commands after it, and one run
    // may hold several commands.
    while (at < words.size()) {
        const std::string word = words[at++];
        // Without this, a second transfer would find done already true and stop waiting at once,
        // with the first one's length and digest still in place.
        result = {};
        if (word == "--dns")
            static_dns_server1 = next();
        else if (word == "--domain")
            static_dns_domain = next();
        else if (word == "--user")
            http_client_user = next();
        else if (word == "--password")
            http_client_password = next();
        else if (word == "--proxy-user")
            http_proxy_user = next();
        else if (word == "--proxy-password")
            http_proxy_password = next();
        else if (word == "--no-challenges")
            policy = webclient::never_answer;
        else if (word == "--ipv4-only")
            system_ipv6 = false;
        else if (word == "--log") {
            run_daemon = false;
            const int level = next().value();
            for (int& category : log_level) category = level;
        } else if (word == "get" || word == "stream") {
            const str url = next();
            str scheme, host, path;
            webclient::split_http_url(url, scheme, host, path);
            const bool accepted =
                word == "get" ? webclient::request("driver", url, on_http_done, policy, body_limit)
                              : webclient::request("driver", host, path, scheme, on_data, policy, body_limit);
            if (!accepted) {
                std::printf("refused\n");
                continue;
            }
            run_until_done();
            print_transfer();
        } else if (word == "tftp" || word == "tftp-stream") {
            // Declarators are initialised from left to right, so host gets the first word and file
            // the second; two next() calls as arguments of one call would have no fixed order.
            const str host = next(), file = next();
            const bool accepted = word == "tftp"
                                      ? tftpclient::request("driver", host, file, on_tftp_done, body_limit)
                                      : tftpclient::request("driver", host, file, on_data, body_limit);
            if (!accepted) {
                std::printf("refused\n");
                continue;
            }
            run_until_done();
            print_transfer();
        } else if (word == "resolve") {
            const std::string type = std::string(next().view());
            resolve(type, next());
        } else if (word == "alias") {
            const str name = next();
            std::printf("%s -> %s\n", std::string(name.view()).c_str(),
                        std::string(dns_services.resolve_alias(name).view()).c_str());
        } else {
            std::fprintf(stderr, "unknown word %s\n", word.c_str());
            return 2;
        }
        // Into a pipe stdout is fully buffered, so a reader would otherwise get the line only much
        // later.
        std::fflush(stdout);
    }
    return 0;
}
