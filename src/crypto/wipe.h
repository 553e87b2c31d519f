// Wiping of secrets: memory that held key material is cleared in a way the
// compiler may not optimise away.
#pragma once

#include <cstddef>

namespace crypto {

// Overwrites `length` bytes at `data` with zeros.
void secureWipe(void* data, size_t length);

}  // namespace crypto
