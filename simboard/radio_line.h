// The serial line of the radio module: a pseudo-terminal whose far end is linked at a path that voxpipe
// opens as its tunnel. What is read goes to the radio module; the console can also hold the line (stop
// reading, so that the writer meets back-pressure), send raw bytes on it and save what came.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>

namespace simboard {

class radio_line {
public:
    using printer = std::function<void(const std::string&)>;

    radio_line(const std::string& link, printer print);
    ~radio_line();
    radio_line(const radio_line&) = delete;
    radio_line& operator=(const radio_line&) = delete;

    void add_descriptors(std::vector<pollfd>& set) const;
    void serve(const pollfd& ready);

    void hold(bool on) { held_ = on; }
    void listen(printer listener) { listener_ = std::move(listener); } // gets every chunk that is read
    bool send(const std::string& bytes);
    void expect(size_t total); // prints once that many bytes have come
    bool save(const std::string& path) const;
    size_t received() const { return received_.size(); }

private:
    void report_expected();

    std::string link_;
    printer print_;
    printer listener_;
    int master_ = -1;
    int slave_ = -1; // kept open, so that the line does not hang up between users
    bool held_ = false;
    std::string received_;
    size_t expected_ = 0;
};

} // namespace simboard
