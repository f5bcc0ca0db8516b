#pragma once
// What a built shared library exports: the defined symbols of its dynamic
// symbol table, as `nm -D --defined-only` lists them.
#include <cstdio>
#include <memory>
#include <set>
#include <string>

namespace testsupport {

// Empty when nm cannot be run.
inline std::set<std::string> dynamicExports(const std::string& library) {
    std::set<std::string> names;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("nm -D --defined-only '" + library + "'").c_str(), "r"),
                                               ::pclose);
    if (!pipe)
        return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe.get())) {
        char address[64] = {}, type[8] = {}, name[900] = {};
        if (std::sscanf(line, "%63s %7s %899s", address, type, name) == 3)
            names.insert(name);
    }
    return names;
}

} // namespace testsupport
