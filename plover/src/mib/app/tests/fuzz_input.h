/* The fuzz targets' view of their input: bytes taken one at a time, zero
 * once the input is used up (so every input is a complete program). */
#ifndef PLOVER_FUZZ_INPUT_H
#define PLOVER_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>

struct FuzzInput {
    const uint8_t *p;
    size_t n;
    uint8_t byte()
    {
        if (!n)
            return 0;
        n--;
        return *p++;
    }
    /* bytes (0 to 4) taken most significant first */
    uint32_t word(int bytes)
    {
        uint32_t v = 0;
        while (bytes-- > 0)
            v = (v << 8) | byte();
        return v;
    }
};

#endif
