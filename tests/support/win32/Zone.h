// SPDX-License-Identifier: GPL-3.0-or-later
// The local time zone of the test process, set for a while, on Windows.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace lintrel::test {

// Sets TZ ("XYZ-5:30" is five and a half hours east) until it goes.
class ZoneForTest {
public:
    explicit ZoneForTest(const char* tz) {
        if (const char* before = std::getenv("TZ")) {
            before_ = before;
        }
        ::_putenv_s("TZ", tz);
        ::_tzset();
    }
    ~ZoneForTest() {
        // An empty value removes it: the system's own zone again.
        ::_putenv_s("TZ", before_ ? before_->c_str() : "");
        ::_tzset();
    }
    ZoneForTest(const ZoneForTest&) = delete;
    ZoneForTest& operator=(const ZoneForTest&) = delete;

private:
    std::optional<std::string> before_;
};

} // namespace lintrel::test
