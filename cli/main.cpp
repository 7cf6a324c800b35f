#include <iostream>
#include <malloc.h>

#include "Cli.h"

int main(int argc, char** argv) {
    // Listing a library allocates and frees buffers of a few hundred kilobytes per file (tags
    // with pictures). Keep them in the heap and keep freed memory: returning it to the system
    // after every file and touching fresh pages again costs more than reading the file.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return klingmark::cli::Run(argc, argv, std::cout, std::cerr);
}
