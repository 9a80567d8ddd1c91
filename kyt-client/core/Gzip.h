// gzip of request bodies and of their debug trace.
#pragma once

#include <istream>
#include <ostream>

namespace kyt {

// One gzip member of all of in, best compression, no name, time stamp 0:
// the same input always gives the same bytes.
void gzipCompress(std::istream& in, std::ostream& out);

// Decompresses a gzip stream; a corrupt or truncated stream throws the
// filter's exception.
void gzipDecompress(std::istream& in, std::ostream& out);

} // namespace kyt
