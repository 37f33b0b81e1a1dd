#pragma once
// A pseudo-terminal pair for tests of the serial line. The code under test
// opens the slave by its path; a peer thread plays the device on the master
// side: it runs a schedule of pauses and sends, and records every byte it
// reads. The slave keeps the pty's default (cooked) settings until the port
// under test configures it, so a port left cooked shows up in the bytes.
//
// Header only, so that any test can use it without build changes.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

class PtyPeer {
public:
    using Clock = std::chrono::steady_clock;

    struct Step {
        enum Kind { Pause, Send, CloseMaster };
        Kind kind = Pause;
        std::chrono::microseconds time{0};   // length of a pause; gap between the bytes of a send
        QByteArray bytes;

        static Step pause(std::chrono::microseconds length) { return {Pause, length, {}}; }
        static Step send(QByteArray bytes, std::chrono::microseconds gap = {})
        {
            return {Send, gap, std::move(bytes)};
        }
        // The device goes away: the slave side is hung up.
        static Step closeMaster() { return {CloseMaster, {}, {}}; }
    };

    PtyPeer()
    {
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
            m_master = m_slave = -1;
            return;
        }
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            ::close(m_master);
            ::close(m_slave);
            m_master = m_slave = -1;
            return;
        }
        m_path = QString::fromLocal8Bit(name);
        m_thread = std::thread([this] { run(); });
    }

    ~PtyPeer()
    {
        if (m_thread.joinable()) {
            {
                std::lock_guard lock(m_mutex);
                m_stop = true;
            }
            wake();
            m_thread.join();
        }
        for (int fd : {m_master, m_slave, m_wake[0], m_wake[1]})
            if (fd >= 0)
                ::close(fd);
    }

    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    bool isValid() const { return m_slave >= 0; }
    QString slavePath() const { return m_path; }
    // The test's own descriptor of the slave: for tcgetattr and the queue count.
    int slaveFd() const { return m_slave; }

    // Bytes waiting in the slave's input queue (not yet read by the port under test).
    int slaveQueued() const
    {
        int count = 0;
        return ::ioctl(m_slave, FIONREAD, &count) == 0 ? count : -1;
    }
    // Waits (without running an event loop, which would let the port read)
    // until at least count bytes wait in the slave's input queue.
    bool waitSlaveQueued(int count, std::chrono::milliseconds timeout) const
    {
        const auto end = Clock::now() + timeout;
        while (slaveQueued() < count) {
            if (Clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    // Appends steps to the schedule; the first new one starts now if the
    // peer is idle, else right after the steps before it.
    void play(std::vector<Step> steps)
    {
        {
            std::lock_guard lock(m_mutex);
            const bool idle = m_steps.empty();
            for (Step &step : steps)
                m_steps.push_back(std::move(step));
            if (idle && !m_steps.empty())
                m_headDue = dueOf(m_steps.front(), Clock::now());
        }
        wake();
    }

    // Until every scheduled step has run.
    bool waitPlayed(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [this] { return m_steps.empty(); });
    }
    // When the last step finished (for a close: the moment of the close).
    Clock::time_point lastStepDone() const
    {
        std::lock_guard lock(m_mutex);
        return m_lastDone;
    }
    // When each step played so far finished, in order (for a send: its last byte).
    std::vector<Clock::time_point> stepsDone() const
    {
        std::lock_guard lock(m_mutex);
        return m_stepsDone;
    }

    QByteArray received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    bool waitReceived(qsizetype count, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_received.size() >= count; });
    }
    void clearReceived()
    {
        std::lock_guard lock(m_mutex);
        m_received.clear();
    }

private:
    static Clock::time_point dueOf(const Step &step, Clock::time_point from)
    {
        return step.kind == Step::Pause ? from + step.time : from;
    }

    void wake()
    {
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write(m_wake[1], &byte, 1);
    }

    static void sleepFor(std::chrono::microseconds length)
    {
        timespec ts{};
        ts.tv_sec = time_t(length.count() / 1000000);
        ts.tv_nsec = long(length.count() % 1000000) * 1000;
        while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
        }
    }

    // Writes everything, waiting for room if the slave side is slow to read.
    void writeAll(const char *data, qsizetype size)
    {
        while (size > 0 && m_master >= 0) {
            const ssize_t n = ::write(m_master, data, size_t(size));
            if (n > 0) {
                data += n;
                size -= n;
            } else if (n < 0 && errno == EAGAIN) {
                pollfd out{m_master, POLLOUT, 0};
                ::poll(&out, 1, 10);
                std::lock_guard lock(m_mutex);
                if (m_stop)
                    return;
            } else if (!(n < 0 && errno == EINTR)) {
                return;
            }
        }
    }

    void runStep(const Step &step)
    {
        switch (step.kind) {
        case Step::Pause:
            break;
        case Step::Send:
            if (step.time.count() == 0) {
                writeAll(step.bytes.constData(), step.bytes.size());
            } else {
                for (qsizetype i = 0; i < step.bytes.size(); ++i) {
                    if (i > 0) {
                        sleepFor(step.time);
                        std::lock_guard lock(m_mutex);
                        if (m_stop)
                            return;
                    }
                    writeAll(step.bytes.constData() + i, 1);
                }
            }
            break;
        case Step::CloseMaster:
            if (m_master >= 0) {
                ::close(m_master);
                m_master = -1;
            }
            break;
        }
    }

    void readMaster()
    {
        char chunk[512];
        for (;;) {
            const ssize_t n = ::read(m_master, chunk, sizeof chunk);
            if (n > 0) {
                std::lock_guard lock(m_mutex);
                m_received.append(chunk, n);
                m_cv.notify_all();
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            m_masterDead = true;   // nothing more will come; stop watching it
            return;
        }
    }

    void run()
    {
        for (;;) {
            timespec timeout{};
            timespec *timeoutPtr = nullptr;
            {
                std::lock_guard lock(m_mutex);
                if (m_stop)
                    return;
                if (!m_steps.empty()) {
                    const auto left = std::max(Clock::duration::zero(), m_headDue - Clock::now());
                    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                    timeout.tv_sec = time_t(ns / 1000000000);
                    timeout.tv_nsec = long(ns % 1000000000);
                    timeoutPtr = &timeout;
                }
            }
            pollfd fds[2] = {{m_wake[0], POLLIN, 0},
                             {(m_master >= 0 && !m_masterDead) ? m_master : -1, POLLIN, 0}};
            ::ppoll(fds, 2, timeoutPtr, nullptr);
            if (fds[0].revents & POLLIN) {
                char drain[64];
                while (::read(m_wake[0], drain, sizeof drain) > 0) {
                }
            }
            if (fds[1].revents)
                readMaster();

            for (;;) {
                Step step;
                {
                    std::lock_guard lock(m_mutex);
                    if (m_stop || m_steps.empty() || Clock::now() < m_headDue)
                        break;
                    step = m_steps.front();
                }
                runStep(step);
                std::lock_guard lock(m_mutex);
                m_steps.pop_front();
                m_lastDone = Clock::now();
                m_stepsDone.push_back(m_lastDone);
                if (!m_steps.empty())
                    m_headDue = dueOf(m_steps.front(), m_lastDone);
                m_cv.notify_all();
            }
        }
    }

    int m_master = -1;
    int m_slave = -1;
    int m_wake[2] = {-1, -1};
    bool m_masterDead = false;   // peer thread only
    QString m_path;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Step> m_steps;
    Clock::time_point m_headDue{};
    Clock::time_point m_lastDone{};
    std::vector<Clock::time_point> m_stepsDone;
    QByteArray m_received;
    bool m_stop = false;
};
