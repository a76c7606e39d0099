// What the in-process tests of torvane-range's files share: a temporary
// folder removed with everything in it, a file's bytes read and written
// whole, and a stop flag that is never set.
#pragma once

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace torvane::range::testing {

struct Folder {
    std::string path;
    Folder()
    {
        char name[] = "/tmp/torvane-output-XXXXXX";
        path = mkdtemp(name);
    }
    ~Folder()
    {
        if (std::system(("rm -rf '" + path + "'").c_str()) != 0) {
            // A folder left in /tmp is no failure of the code under test.
        }
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string File(const std::string& name) const { return path + "/" + name; }
};

inline std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline const volatile std::sig_atomic_t NoInterrupt = 0;

} // namespace torvane::range::testing
