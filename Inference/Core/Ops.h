// Element-wise and per-vector operations of transformer layers. Each works on one
// vector and writes into caller buffers; none allocates.
#pragma once

namespace parlix::inference {

// out = x / sqrt(mean(x²) + eps) · weight. out may alias x.
void rmsNorm(const float* x, const float* weight, int n, float eps, float* out);
// out = (x − mean) / sqrt(var + eps) · weight + bias; bias may be null. out may alias x.
void layerNorm(const float* x, const float* weight, const float* bias, int n, float eps, float* out);
// Rotates the halves of one head vector: (a, b) → (a·cos − b·sin, b·cos + a·sin) for
// pairs (i, i + headDim/2); cos and sin hold headDim/2 values for this position.
void applyRope(float* head, const float* cos, const float* sin, int headDim);
// In place, numerically stable.
void softmax(float* x, int n);
void silu(float* x, int n);
// The exact (erf) form, and the tanh approximation.
void gelu(float* x, int n);
void geluTanh(float* x, int n);
// x += y.
void addInPlace(float* x, const float* y, int n);
// The index of the largest of n > 0 values, the first of equal ones; NaNs are passed
// over (index 0 when nothing is above −inf). Picking a token from a whole vocabulary's
// logits is on every decoding step, so it keeps many comparisons in flight.
int argmax(const float* values, int n);

}  // namespace parlix::inference
