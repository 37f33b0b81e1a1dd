/*
 * Opens and holds the simulator's end of the serial line: either a new pseudo-terminal whose
 * master it reads and writes, or an existing serial device. Both open paths close what was open
 * before and apply the same raw 38400 8N2 settings through rawLine. close releases both
 * descriptors and is also run by the destructor. makeLink and removeLink keep a symbolic link
 * pointing at path() for hosts that open a fixed name.
 */
#include "SimLine.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

void rawLine(termios &t)
{
    // cfmakeraw turns off line editing and translation. The flags that follow set 8 data bits, 2
    // stop bits, no parity, no RTS/CTS, and ignore modem lines. Turning off XON/XOFF lets bytes
    // 0x11 and 0x13 pass as data. VMIN and VTIME of 0 make a read return at once with whatever is
    // there.
    cfmakeraw(&t);
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    t.c_cflag &= ~(CSIZE | PARENB | CRTSCTS);
    t.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

std::string sysError(const std::string &what)
{
    // Reads errno for the message, so it is called right after the failing call.
    return what + ": " + std::strerror(errno);
}

} // namespace

SimLine::~SimLine()
{
    close();
}

bool SimLine::openPty(std::string &error)
{
    close();
    termios t{};
    rawLine(t);
    int master = -1, slave = -1;
    char name[256] = {};
    // openpty applies t to the slave side and writes the slave's path into name.
    if (openpty(&master, &slave, name, &t, nullptr) != 0) {
        error = sysError("cannot open a pseudo-terminal");
        return false;
    }
    // The master is non-blocking for the poll loop. Both ends are close-on-exec, so a child
    // process does not inherit them.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    m_fd = master;
    m_slave = slave;
    m_path = name;
    return true;
}

bool SimLine::openDevice(const std::string &path, std::string &error)
{
    close();
    // O_NOCTTY keeps the device from becoming the process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = sysError("cannot open " + path);
        return false;
    }
    termios t{};
    // tcgetattr fails on anything that is not a terminal, which is the message given.
    if (tcgetattr(fd, &t) != 0) {
        error = sysError(path + " is not a serial device");
        ::close(fd);
        return false;
    }
    rawLine(t);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        error = sysError("cannot set 38400 8N2 on " + path);
        ::close(fd);
        return false;
    }
    // Drops bytes left in the device's queues from before, in both directions.
    tcflush(fd, TCIOFLUSH);
    m_fd = fd;
    m_path = path;
    return true;
}

void SimLine::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_slave >= 0)
        ::close(m_slave);
    // Both descriptors go back to -1, so a second close, or the destructor after close, closes
    // nothing twice.
    m_fd = m_slave = -1;
}

bool SimLine::makeLink(const std::string &link, std::string &error)
{
    struct stat st {};
    // A missing path or an existing symbolic link may be replaced; a file or directory there is
    // refused.
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = link + " exists and is not a symbolic link";
        return false;
    }
    // The link is made under a temporary name with the process id and then renamed over the
    // target. rename replaces it in one step, so a host never finds the name missing.
    const std::string tmp = link + ".zlt-sim-" + std::to_string(getpid());
    ::unlink(tmp.c_str());
    if (symlink(m_path.c_str(), tmp.c_str()) != 0) {
        error = sysError("cannot create the link " + link);
        return false;
    }
    if (rename(tmp.c_str(), link.c_str()) != 0) {
        error = sysError("cannot create the link " + link);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

void SimLine::removeLink(const std::string &link)
{
    char target[4096];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // readlink does not add a terminator, so only n bytes are compared. A link that now points
    // elsewhere, such as another line's path, is left alone.
    if (n > 0 && std::string(target, std::size_t(n)) == m_path)
        ::unlink(link.c_str());
}

} // namespace sim
