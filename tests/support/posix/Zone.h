// SPDX-License-Identifier: GPL-3.0-or-later
// The local time zone of the test process, set for a while, on POSIX.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace lintrel::test {

// Sets TZ (POSIX notation, "XYZ-5:30" is five and a half hours east) until it goes.
class ZoneForTest {
public:
    explicit ZoneForTest(const char* tz) {
        if (const char* before = std::getenv("TZ")) {
            before_ = before;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ZoneForTest() {
        if (before_) {
            ::setenv("TZ", before_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ZoneForTest(const ZoneForTest&) = delete;
    ZoneForTest& operator=(const ZoneForTest&) = delete;

private:
    std::optional<std::string> before_;
};

} // namespace lintrel::test
