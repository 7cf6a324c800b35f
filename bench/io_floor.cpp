// The I/O floor of the library benchmark: walk the folders as the other two programs do,
// open every .mp3 file and read its first 4 KB.
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "walk.h"

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) bench::CollectMp3Files(argv[i], files);
    unsigned long long sum = 0;
    unsigned char buffer[4096];
    for (const auto& path : files) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; i += 512) sum += buffer[i];
        ::close(fd);
    }
    std::printf("floor: %zu files, checksum %llu\n", files.size(), sum);
    return 0;
}
