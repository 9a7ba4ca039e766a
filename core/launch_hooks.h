#pragma once

// The process-wide services the application installs at launch through free
// or static setters. Each setter registers itself here beside its storage, so
// the launch check finds one that nothing installed without anyone listing it.

#include <string>
#include <vector>

namespace tessaron::core {

class LaunchHook {
  public:
    // `name` is the setter ("Class::setThing"); `installed` says
    // whether a value is in place now. Made at namespace scope beside the
    // storage, so it registers when the program starts.
    LaunchHook(const char *name, bool (*installed)());
    LaunchHook(const LaunchHook &) = delete;
    LaunchHook &operator=(const LaunchHook &) = delete;

    struct State {
        std::string name;
        bool installed = false;
    };
    // Every registered setter, sorted by name.
    static std::vector<State> all();
};

} // namespace tessaron::core
