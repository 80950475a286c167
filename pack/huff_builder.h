// Code lengths for the packer's Huffman tables: optimal lengths under a maximum length
// (package-merge), and the canonical codes the reader derives from those lengths.
#pragma once
#include <cstdint>

namespace kiv {

// lengths[i] = 0 for symbols of frequency 0. A single used symbol gets length 1.
// n <= 320, max_length <= 15.
void build_code_lengths(const uint32_t* freq, int n, int max_length, uint8_t* lengths);

// Codes are assigned by length, shorter first, and by symbol number within a length; the
// code of length L is read most significant bit first.
void make_canonical_codes(const uint8_t* lengths, int n, uint16_t* codes);

// Sum of freq[i] * lengths[i].
uint64_t coded_bits(const uint32_t* freq, const uint8_t* lengths, int n);

}  // namespace kiv
