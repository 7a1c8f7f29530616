// Stands in for a desktop editor in the online-editing tests: opens the file
// and keeps it open, writes the given contents at the given moments (each
// as a whole new content, as an editor's save does) and exits.
//
//     editor-standin <file> <exitAfterMs> [<atMs> <content>]...

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 3 || argc % 2 != 1) {
        std::fprintf(stderr, "usage: %s <file> <exitAfterMs> [<atMs> <content>]...\n", argv[0]);
        return 2;
    }
    const char *path = argv[1];
    const int held = ::open(path, O_RDONLY);
    if (held < 0)
        return 1;
    const auto start = std::chrono::steady_clock::now();
    auto waitUntil = [&](long ms) { std::this_thread::sleep_until(start + std::chrono::milliseconds(ms)); };
    for (int i = 3; i + 1 < argc; i += 2) {
        waitUntil(std::atol(argv[i]));
        const std::string content = argv[i + 1];
        const int out = ::open(path, O_WRONLY | O_TRUNC);
        if (out < 0)
            return 1;
        if (::write(out, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
            return 1;
        ::close(out);
    }
    waitUntil(std::atol(argv[2]));
    ::close(held);
    return 0;
}
