// Facts about the running process that the system branches on. The platform reports the
// desktop (Mac Catalyst) build of the product unless a test says otherwise, so code that
// branches on it can be tested both ways.
#pragma once

namespace plat {

class ProcessInfo {
public:
    static bool isMacCatalystApp() noexcept;
    static void setMacCatalystApp(bool catalyst) noexcept;
};

}  // namespace plat
