// The weight layouts of the model files and the activation layout the integer kernels read.
#pragma once

#include <cstdint>

#include "Inference/Core/DType.h"

namespace parlix::inference {

// Unquantised weights: rows × cols values of f32, f16 or bf16, row after row.
struct DenseRows {
  const void* data = nullptr;
  DType type = DType::f32;
  int rows = 0, cols = 0;
};

// Affine group quantisation as stored in the weight files. Each uint32 holds 32/bits
// consecutive weights of a row, lowest bits first (8 × 4-bit or 4 × 8-bit); every run of
// groupSize weights along a row shares one scale and one bias, stored as scaleType
// (f32, f16 or bf16), and a weight is scale·q + bias. Rows are cols·bits/32 words apart.
struct QuantRows {
  const uint32_t* packed = nullptr;
  const void* scales = nullptr;
  const void* biases = nullptr;
  DType scaleType = DType::bf16;
  int rows = 0, cols = 0, bits = 4, groupSize = 64;
};

// Activations quantised to int8 for the integer dot products, in blocks of kQ8Block
// values: x ≈ scale·q with scale = max|x|/127, and each block's sum scale·Σq (the
// quantised weights' biases multiply it). Token t starts at q + t·cols and at
// scale/sum + t·cols/kQ8Block. With nibblePairs (the 4-bit weights' order), each chunk of
// 64 values (32 at the end of a row) stores its even-indexed values, then its odd ones.
constexpr int kQ8Block = 32;
struct Q8Activations {
  int8_t* q = nullptr;
  float* scale = nullptr;
  float* sum = nullptr;
  int cols = 0;
  bool nibblePairs = false;
};

}  // namespace parlix::inference
