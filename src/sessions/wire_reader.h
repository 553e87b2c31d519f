// The bounded reader and writer of wire data, as the sessions layer names
// them. They are defined in crypto/wire_reader.h, beneath both this layer and
// the RSA key parser, so that every received byte goes through one reader.
#pragma once

#include "crypto/wire_reader.h"

namespace sessions {

using crypto::ByteSpan;
using crypto::WireReader;
using crypto::WireWriter;

}  // namespace sessions
