#pragma once
// Forced first into every unit of the fuzz build. clang rejects qpdf's JSON.hh in C++20 mode
// (its nested classes destroy a vector of the still incomplete JSON), and no code fuzzed here
// uses qpdf's JSON: its include guard is taken in advance and the name stays declared.
#define JSON_HH
class JSON;
