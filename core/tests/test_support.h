// Shared fixtures of the core's tests: captured log lines, a clean connection state and a
// private network namespace.
#pragma once

#include "core_state.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// True when this test process runs in a network namespace of its own (loopback only), so
// that fixed ports are free and nothing leaves the machine.
bool core_test_private_network();

// True when the process also sees its own /etc/hosts, in which "orvane-two-address-host"
// names ::1 and 127.0.0.1.
bool core_test_private_hosts();

class CoreLog {
public:
    static void line(const char* format, ...) {
        char text[2048];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text, sizeof(text), format, arguments);
        va_end(arguments);
        std::lock_guard<std::mutex> lock(mutex());
        lines().push_back(text);
    }
    static std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<std::string> out;
        out.swap(lines());
        return out;
    }
    static bool contains(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex());
        for (const auto& l : lines()) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
};

// Each test starts from an empty connection whose log lines are captured.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        core_reset_connection_state();
        core_connection.listener.onLogLine = &CoreLog::line;
        CoreLog::take();
    }
    void TearDown() override {
        core_reset_connection_state();
    }
};
