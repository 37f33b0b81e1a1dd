#pragma once
// The simulator's end of the serial line: the master side of a
// pseudo-terminal, or a real serial device at 38400 8N2.

#include <string>

namespace sim {

class SimLine {
public:
    SimLine() = default;
    ~SimLine();
    SimLine(const SimLine &) = delete;
    SimLine &operator=(const SimLine &) = delete;

    // A new pseudo-terminal. Its slave side is held open here as well, so
    // that the line stays usable while no host has it open (a master
    // without any slave reports a hang-up on every poll).
    bool openPty(std::string &error);
    // An existing serial device, raw 38400 8N2, no flow control.
    bool openDevice(const std::string &path, std::string &error);
    void close();

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }  // non-blocking
    // The path a host opens: the pseudo-terminal's slave, or the device.
    const std::string &path() const { return m_path; }

    // Points `link` at path(), replacing an older symbolic link atomically.
    bool makeLink(const std::string &link, std::string &error);
    // Removes `link` if it still points at path().
    void removeLink(const std::string &link);

private:
    int m_fd = -1;
    int m_slave = -1;
    std::string m_path;
};

} // namespace sim
