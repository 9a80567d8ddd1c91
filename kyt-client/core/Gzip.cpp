/*
 * Packs and unpacks gzip data by pulling the caller's input stream through a Boost filter chain
 * into the output stream.
 */
#include "Gzip.h"

#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>

namespace kyt {

namespace io = boost::iostreams;

void gzipCompress(std::istream& in, std::ostream& out)
{
    io::gzip_params params(io::gzip::best_compression, io::gzip::deflated, 15, 8,
                           io::gzip::default_strategy);
    params.file_name.clear();
    params.comment.clear();
    params.mtime = 0;
    io::filtering_istream filter;
    // The filter is pushed before the source, because pushing a source completes the chain.
    filter.push(io::gzip_compressor(params));
    filter.push(in);
    io::copy(filter, out);
}

void gzipDecompress(std::istream& in, std::ostream& out)
{
    io::filtering_istream filter;
    filter.push(io::gzip_decompressor());
    filter.push(in);
    io::copy(filter, out);
}

} // namespace kyt
