#pragma once
// The serial component as the window sets it up, on COM7, which a test points
// at a device: a pseudo-terminal of the test's own, or a simulator's link.
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "io/CommPortDriver.h"
#include "core/ports.h"
#include "link_support.h"
#include "support/modal.h"
#include "core/request.h"

inline const std::string& kRequest = kSentRequest;

using Clock = std::chrono::steady_clock;
inline int MsSince(Clock::time_point t) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

inline std::string LockPathOf(const std::string& device) {
    char* real = realpath(device.c_str(), nullptr);
    const std::string path = std::string("/var/lock/") + LockFileName(real != nullptr ? real : device);
    free(real);
    return path;
}

class Component : public ::testing::Test {
protected:
    // The port's variable goes with the test: a later test in this program
    // must not find a stale path in it.
    ~Component() override {
        drv.reset();
        unsetenv("OSTREL_COM7");
    }
    void Attach(const std::string& device) {
        setenv("OSTREL_COM7", device.c_str(), 1);
        drv = std::make_unique<TCommPortDriver>(nullptr);
        drv->SetPortName("\\\\.\\COM7");
        drv->SetBaudRateValue(19200);
        drv->SetParity(ptNONE);
        drv->SetHwFlowControl(hfNONE);
        drv->OnReceiveData = [this](TObject* sender, const void* data, std::uint32_t size) {
            EXPECT_EQ(sender, drv.get());
            chunks.emplace_back(static_cast<const char*>(data), size);
        };
    }
    std::string Received() const {
        std::string all;
        for (const auto& c : chunks) all += c;
        return all;
    }
    bool ReceiveUntil(std::size_t bytes, int ms = 10000) {
        return QTest::qWaitFor([&] { return Received().size() >= bytes; }, ms);
    }
    std::unique_ptr<TCommPortDriver> drv;
    std::vector<std::string> chunks;
};

class ComponentOnPty : public Component {
protected:
    void SetUp() override { Attach(peer.Path()); }
    PtyPeer peer;
};
