#pragma once
// Bounds on what the PDF object library inflates by itself: object streams, cross-reference
// streams and every other stream it decodes (see bounded_filters.hpp). Without them a file of a
// few kilobytes can make the library hold gigabytes while it opens the file, before our own
// readers see a byte.
//
// The library swallows errors while it decodes (it warns and reads the stream as damaged, or
// reports a missing catalog), so the refusal is noted on the side, in the watch of the thread
// that asked, and the operation words its failure from there.

#include <exception>
#include <optional>
#include <string>

namespace orbel {

// While alive, notes on this thread why the library's decoding was stopped. Every operation
// that hands a document to the library holds one; the first one made installs the bounded
// filters in the library.
class InflationWatch {
  public:
    InflationWatch();
    ~InflationWatch();
    InflationWatch(const InflationWatch&) = delete;
    InflationWatch& operator=(const InflationWatch&) = delete;

    // "a compressed stream inflates past 256 MB", or nothing while no stream was refused.
    const std::optional<std::string>& refusal() const { return refusal_; }

    // The cause to tell the user for `error` caught from the library: the refusal when a stream
    // was stopped, else the library's own words. Throws std::bad_alloc when the failure was one
    // of memory, so that the step is reported as out of memory, whatever the library made of it.
    std::string cause_of(const std::exception& error) const;

    // Throws std::bad_alloc when the library ran out of memory while this watch was held.
    void throw_if_out_of_memory() const;

    // Called by the bounded filters.
    static void note_refusal(const std::string& why);
    static void note_out_of_memory();

  private:
    InflationWatch* outer_;
    std::optional<std::string> refusal_;
    bool out_of_memory_ = false;
};

}  // namespace orbel
