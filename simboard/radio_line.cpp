#include "simboard/radio_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace simboard {

radio_line::radio_line(const std::string& link, printer print) : link_(link), print_(std::move(print)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
    const std::string far_end = ptsname(master_);
    slave_ = open(far_end.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    if (slave_ >= 0 && tcgetattr(slave_, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(slave_, TCSANOW, &settings);
    }
    unlink(link_.c_str());
    if (symlink(far_end.c_str(), link_.c_str()) != 0)
        throw std::runtime_error(link_ + ": " + std::strerror(errno));
}

radio_line::~radio_line() {
    unlink(link_.c_str());
    if (slave_ >= 0) close(slave_);
    close(master_);
}

void radio_line::add_descriptors(std::vector<pollfd>& set) const {
    set.push_back({master_, static_cast<short>(held_ ? 0 : POLLIN), 0});
}

void radio_line::serve(const pollfd& ready) {
    if (ready.fd != master_ || !(ready.revents & POLLIN)) return;
    char buffer[4096];
    const ssize_t count = read(master_, buffer, sizeof buffer);
    if (count <= 0) return;
    received_.append(buffer, static_cast<size_t>(count));
    report_expected();
    if (listener_) listener_(std::string(buffer, static_cast<size_t>(count)));
}

bool radio_line::send(const std::string& bytes) {
    return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void radio_line::expect(size_t total) {
    expected_ = total;
    report_expected();
}

void radio_line::report_expected() {
    if (expected_ == 0 || received_.size() < expected_) return;
    print_("radio: " + std::to_string(received_.size()) + " bytes received");
    expected_ = 0;
}

bool radio_line::save(const std::string& path) const {
    std::ofstream file(path, std::ios::binary);
    file << received_;
    return file.good();
}

} // namespace simboard
