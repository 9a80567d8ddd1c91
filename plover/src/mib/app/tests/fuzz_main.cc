/*
 * Stand-alone driver for fuzz targets, for toolchains without libFuzzer:
 * with file arguments it replays them; without, it runs a fixed number of
 * pseudo-random inputs from a fixed seed (so a failure repeats).
 *   fuzz_rows_driver [-n COUNT] [-s SEED] [FILE...]
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    long count = 2000;
    unsigned long seed = 1;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (strcmp(argv[i], "-n") == 0)
            count = strtol(argv[i + 1], nullptr, 10);
        else if (strcmp(argv[i], "-s") == 0)
            seed = strtoul(argv[i + 1], nullptr, 10);
    }
    if (i < argc) {
        for (; i < argc; i++) {
            std::ifstream f(argv[i], std::ios::binary);
            std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)),
                                      std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(data.data(), data.size());
        }
        return 0;
    }
    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
    for (long n = 0; n < count; n++) {
        std::vector<uint8_t> data(rng() % 1024);
        for (auto &b : data)
            b = static_cast<uint8_t>(rng());
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    printf("%ld inputs ran\n", count);
    return 0;
}
