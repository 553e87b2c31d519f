#include "crypto/wipe.h"

#include <cstring>

namespace crypto {

void secureWipe(void* data, size_t length) {
    if (!data || !length) return;
    std::memset(data, 0, length);
    // The empty assembly statement claims to read the memory, so the stores
    // above cannot be dropped even when the memory is freed right afterwards.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace crypto
