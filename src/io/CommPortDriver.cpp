#include "io/CommPortDriver.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "io/serial_devices.h"

namespace {
speed_t SpeedOf(unsigned baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
    }
}

std::int64_t MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsGone(int err) { return err == EIO || err == ENXIO || err == ENODEV || err == EBADF; }

PortOpenError::Reason ReasonOf(int err) {
    switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case EIO: return PortOpenError::Reason::NoDevice;
    case EACCES:
    case EPERM: return PortOpenError::Reason::PermissionDenied;
    case EBUSY:
    case EWOULDBLOCK: return PortOpenError::Reason::Busy;
    case ENOTTY:
    case EINVAL: return PortOpenError::Reason::NotSerial;
    default: return PortOpenError::Reason::Other;
    }
}

// What the device allows and whether the user is, or will be, in its group.
void PermissionFacts(const std::string& path, PortOpenError& e) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;
    e.mode = st.st_mode & 0777;
    char buf[4096];
    group g{};
    group* found = nullptr;
    e.group = getgrgid_r(st.st_gid, &g, buf, sizeof buf, &found) == 0 && found != nullptr ? g.gr_name
                                                                                         : std::to_string(st.st_gid);
    passwd pw{};
    passwd* owner = nullptr;
    e.owner = getpwuid_r(st.st_uid, &pw, buf, sizeof buf, &owner) == 0 && owner != nullptr ? pw.pw_name
                                                                                          : std::to_string(st.st_uid);
    gid_t now[256];
    const int count = getgroups(256, now);
    e.sessionInGroup = getegid() == st.st_gid;
    for (int i = 0; i < count; ++i) e.sessionInGroup = e.sessionInGroup || now[i] == st.st_gid;
    // The group database as it stands now, which a new session would get.
    passwd* user = nullptr;
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &user) != 0 || user == nullptr) return;
    gid_t listed[256];
    int n = 256;
    if (getgrouplist(pw.pw_name, pw.pw_gid, listed, &n) < 0) return;
    for (int i = 0; i < n; ++i) e.userInGroup = e.userInGroup || listed[i] == st.st_gid;
}
}  // namespace

TCommPortDriver::TCommPortDriver(QObject* parent) : QObject(parent) {
    gatherTimer_.setSingleShot(true);
    gatherTimer_.setInterval(kPollingDelayMs);
    connect(&gatherTimer_, &QTimer::timeout, this, [this] { ReadChunk(); });
    reopenTimer_.setInterval(kReopenDelayMs);
    connect(&reopenTimer_, &QTimer::timeout, this, [this] { TryReopen(); });
}

TCommPortDriver::~TCommPortDriver() { Disconnect(); }

void TCommPortDriver::SetPortName(const std::string& name) {
    if (!Connected()) portName_ = name;
}

void TCommPortDriver::SetBaudRateValue(unsigned baud) {
    baud_ = baud;
    if (fd_ >= 0) ApplyLineSettings();
}

void TCommPortDriver::SetParity(TParity parity) {
    parity_ = parity;
    if (fd_ >= 0) ApplyLineSettings();
}

void TCommPortDriver::SetHwFlowControl(THwFlowControl flow) {
    hwFlow_ = flow;
    if (fd_ >= 0 && ApplyLineSettings()) SetModemLines();
}

bool TCommPortDriver::Connect() {
    if (Connected()) return true;
    port_ = PortOf(portName_, &numbering_);
    if (!OpenDevice()) return false;
    state_ = TState::Open;
    return true;
}

void TCommPortDriver::Disconnect() {
    reopenTimer_.stop();
    CloseDevice();
    state_ = TState::Closed;
}

bool TCommPortDriver::Fail(PortOpenError::Reason reason, int error) {
    lastError_.reason = reason;
    lastError_.error = error;
    if (reason == PortOpenError::Reason::PermissionDenied) PermissionFacts(port_.open, lastError_);
    CloseDevice();
    return false;
}

bool TCommPortDriver::OpenDevice() {
    lastError_ = PortOpenError{};
    lastError_.device = port_.device;
    if (port_.open.empty()) return Fail(PortOpenError::Reason::NoDevice, ENODEV);
    // Resolve links (a by-id name, an OSTREL_COMn link) so that everybody
    // locks the same name.
    const std::string device = ResolvedPath(port_.open);
    if (device.empty()) return Fail(ReasonOf(errno), errno);

    const PortLock::Result lock = lock_.Acquire(device);
    if (lock.outcome == PortLock::Outcome::Held) {
        lastError_.ownerPid = lock.owner;
        lastError_.ownerName = lock.ownerName;
        return Fail(PortOpenError::Reason::Busy, EBUSY);
    }
    fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // EBUSY here is the kernel's exclusive flag, which no lock file explains.
    if (fd_ < 0 && errno == EBUSY) lastError_.exclusiveFlagOnly = true;
    if (fd_ < 0) return Fail(ReasonOf(errno), errno);
    // flock stops picocom, tio and pyserial; the exclusive flag stops plain
    // opens by anyone but root; the lock file stops minicom and Qt.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) return Fail(PortOpenError::Reason::Busy, errno);
    int exclusive = 0;
    // Kernels before 3.8 and user-mode emulators (qemu-user) cannot say:
    // taken as not set, the flock and the lock file still guard the port.
    if (ioctl(fd_, TIOCGEXCL, &exclusive) != 0 && errno != ENOSYS && errno != ENOTTY && errno != EINVAL)
        return Fail(ReasonOf(errno), errno);
    // Set by another program (which root passes through): theirs to keep.
    if (exclusive != 0) {
        // We hold the flock and no live lock file names anyone.
        lastError_.exclusiveFlagOnly = true;
        return Fail(PortOpenError::Reason::Busy, EBUSY);
    }
    if (tcgetattr(fd_, &saved_) != 0) return Fail(ReasonOf(errno), errno);
    settingsSaved_ = true;
    if (ioctl(fd_, TIOCEXCL) != 0) return Fail(ReasonOf(errno), errno);
    exclusiveSet_ = true;
    if (!ApplyLineSettings()) return Fail(ReasonOf(errno), errno);
    SetModemLines();
    // What the transmitter sent before the open is not ours to deliver.
    if (tcflush(fd_, TCIOFLUSH) != 0) return Fail(ReasonOf(errno), errno);

    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { DataWaiting(); });
    return true;
}

void TCommPortDriver::CloseDevice() {
    gatherTimer_.stop();
    rxLen_ = 0;
    lastChunkMs_ = kLongAgo;
    delete notifier_;
    notifier_ = nullptr;
    if (fd_ >= 0) {
        // On a device that has gone these fail, and there is nothing to restore.
        if (settingsSaved_) tcsetattr(fd_, TCSANOW, &saved_);
        if (exclusiveSet_) ioctl(fd_, TIOCNXCL);
        close(fd_);  // releases the flock
        fd_ = -1;
    }
    settingsSaved_ = false;
    exclusiveSet_ = false;
    lock_.Release();
}

bool TCommPortDriver::ApplyLineSettings() {
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return false;
    const speed_t speed = SpeedOf(baud_);
    if (speed == B0) {
        errno = EINVAL;
        return false;
    }
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | HUPCL);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    switch (parity_) {
    case ptNONE: break;
    case ptODD: t.c_cflag |= PARENB | PARODD; break;
    case ptEVEN: t.c_cflag |= PARENB; break;
    case ptMARK: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case ptSPACE: t.c_cflag |= PARENB | CMSPAR; break;
    }
    if (hwFlow_ == hfRTSCTS) t.c_cflag |= CRTSCTS;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return cfsetispeed(&t, speed) == 0 && cfsetospeed(&t, speed) == 0 && tcsetattr(fd_, TCSANOW, &t) == 0;
}

void TCommPortDriver::SetModemLines() {
    // DTR active; RTS active only for hfNONERTSON, and left to the driver with
    // RTS/CTS handshake. A pseudo-terminal has no modem lines: ENOTTY/EINVAL
    // there is no failure.
    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    ioctl(fd_, TIOCMBIS, &dtr);
    if (hwFlow_ == hfNONE) ioctl(fd_, TIOCMBIC, &rts);
    if (hwFlow_ == hfNONERTSON) ioctl(fd_, TIOCMBIS, &rts);
}

void TCommPortDriver::DataWaiting() {
    if (chunkEnd_) {
        // Read as it comes; a chunk at its end byte or the buffer's size goes
        // out now, anything else when the delay from its first byte is up.
        if (!ReadMore()) return;
        if (rxLen_ == 0) return;
        if (rxBuf_[rxLen_ - 1] == *chunkEnd_ || rxLen_ == rxBuf_.size()) {
            gatherTimer_.stop();
            Deliver();
        } else if (!gatherTimer_.isActive()) {
            gatherTimer_.start();
        }
        return;
    }
    // Bytes arrive a few at a time: what comes within one polling delay goes
    // out as one event, and an idle line costs no wake-ups at all.
    notifier_->setEnabled(false);
    gatherTimer_.start();
}

bool TCommPortDriver::ReadMore() {
    // Line errors need no clearing here: without PARMRK and INPCK the driver
    // latches none, and a damaged byte arrives as a byte like any other.
    const ssize_t n = read(fd_, rxBuf_.data() + rxLen_, rxBuf_.size() - rxLen_);
    if (n > 0) {
        rxLen_ += static_cast<std::size_t>(n);
        return true;
    }
    // With O_NONBLOCK "nothing queued" is EAGAIN; end of file means hung up.
    if (n == 0 || (n < 0 && IsGone(errno))) {
        // What came before the device went is still delivered.
        if (rxLen_ > 0) Deliver();
        DeviceLost();
        return false;
    }
    return true;  // nothing more queued (EAGAIN), or a signal (EINTR)
}

void TCommPortDriver::Deliver() {
    const std::size_t n = rxLen_;
    rxLen_ = 0;
    if (OnReceiveData) Dispatch([this, n] { OnReceiveData(this, rxBuf_.data(), static_cast<std::uint32_t>(n)); });
}

void TCommPortDriver::ReadChunk() {
    // The delay from the chunk's first byte is up.
    if (fd_ < 0) return;
    if (chunkEnd_) {
        if (rxLen_ < rxBuf_.size() && !ReadMore()) return;
        if (rxLen_ > 0) Deliver();
        return;
    }
    if (!ReadMore()) return;
    if (rxLen_ == 0) {
        // Read on after a stream and found nothing: the line is idle again.
        notifier_->setEnabled(true);
        return;
    }
    // A chunk that follows the last one at once is part of a stream: the
    // next read is one delay on, with no wake-up for its first byte in
    // between. After a pause the device is waited on again, so an idle line
    // still costs nothing. Armed before the event: a modal box that the
    // handler opens (the exception display) runs its own loop, in which
    // reading goes on.
    const std::int64_t now = MonotonicMs();
    const bool stream = now - lastChunkMs_ <= 2 * kPollingDelayMs;
    lastChunkMs_ = now;
    if (stream) gatherTimer_.start();
    else notifier_->setEnabled(true);
    Deliver();
}

void TCommPortDriver::DeviceLost() {
    CloseDevice();
    if (state_ == TState::Closed) return;
    reopenFailures_ = 0;
    reopenTimer_.start();
    SetState(TState::Lost);
}

void TCommPortDriver::SetState(TState state) {
    if (state == state_) return;
    state_ = state;
    if (OnStateChange) Dispatch([this] { OnStateChange(this); });
}

void TCommPortDriver::TryReopen() {
    // Cheap while the device is absent: the path does not resolve.
    if (access(port_.open.c_str(), F_OK) != 0) return;
    if (OpenDevice()) {
        reopenTimer_.stop();
        SetState(TState::Open);
        return;
    }
    // Back, but held by another program: waiting would be forever. Other
    // failures may pass (a new device node gets its permissions a moment
    // after it appears), up to a limit.
    if (lastError_.reason != PortOpenError::Reason::Busy && ++reopenFailures_ < kReopenAttempts) return;
    reopenTimer_.stop();
    state_ = TState::Closed;
    if (OnReopenFailed) Dispatch([this] { OnReopenFailed(this); });
}

unsigned TCommPortDriver::SendData(const void* data, unsigned count) {
    using Clock = std::chrono::steady_clock;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    unsigned written = 0;
    auto lastProgress = Clock::now();
    while (fd_ >= 0 && written < count) {
        const ssize_t n = write(fd_, bytes + written, count - written);
        if (n > 0) {
            written += static_cast<unsigned>(n);
            lastProgress = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            if (IsGone(errno)) DeviceLost();
            break;
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastProgress);
        const int left = kOutputTimeoutMs - static_cast<int>(waited.count());
        if (left <= 0) break;
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, left) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            DeviceLost();
            break;
        }
    }
    return written;
}

// The meta-object code of CommPortDriver.h, compiled with this file.
#include "moc_CommPortDriver.cpp"
