/*
 * Keeps a per-thread chain of live watches, each linked to the one that was current when it was
 * made, so that a stopped decode is noted in every enclosing watch. Watches must end on the thread
 * that made them and in reverse order, because the destructor puts the outer one back as current.
 */
#include "engine/pdf/inflation_guard.hpp"

#include <new>

#include "engine/pdf/bounded_filters.hpp"
#include "engine/pdf/document.hpp"

namespace orbel {

namespace {

thread_local InflationWatch* current_watch = nullptr;

}  // namespace

InflationWatch::InflationWatch() : outer_(current_watch) {
    install_bounded_filters();
    current_watch = this;
}

InflationWatch::~InflationWatch() {
    current_watch = outer_;
}

void InflationWatch::note_refusal(const std::string& why) {
    for (auto* watch = current_watch; watch != nullptr; watch = watch->outer_) {
        // The first reason noted stays, since later ones may only follow from it.
        if (!watch->refusal_)
            watch->refusal_ = why;
    }
}

void InflationWatch::note_out_of_memory() {
    for (auto* watch = current_watch; watch != nullptr; watch = watch->outer_)
        watch->out_of_memory_ = true;
}

void InflationWatch::throw_if_out_of_memory() const {
    if (out_of_memory_)
        throw std::bad_alloc();
}

std::string InflationWatch::cause_of(const std::exception& error) const {
    // Memory failures outrank a refusal, and a refusal outranks the library's own words.
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
        throw std::bad_alloc();
    throw_if_out_of_memory();
    if (refusal_)
        return *refusal_;
    return describe_exception(error);
}

}  // namespace orbel
