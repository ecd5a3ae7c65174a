#pragma once
// The PDF object library's expanding stream filters (FlateDecode, LZWDecode, RunLengthDecode),
// replaced by the library's own decoders with a counting stage after each: what every stage of a
// stream's chain makes is held to what the file stores for that stream (see InflateLimit), so
// a stream is read as the library reads it, within bounds whatever its filters. This covers the
// streams the library decodes by itself while it opens a file (object and cross-reference
// streams) as well as those read through it.
//
// A stream refused for its size is noted in the InflationWatch of the thread, and its decoding
// stops with std::length_error, which the library reports as a damaged stream.

namespace orbel {

// Installs the bounded filters in the library, once per process.
void install_bounded_filters();

}  // namespace orbel
