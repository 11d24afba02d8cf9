#pragma once

#include <array>

namespace kadu_synth {

// The kernels synthetic captures run: names a real capture of a neural
// network's training or inference would show.
inline constexpr std::array<const char*, 36> k_kernel_names = {
    "gemm_f16",  "gemm_f32", "gemm_i8",   "conv2d_3x3",   "conv2d_1x1",  "conv1d",
    "depthwise", "softmax",  "layernorm", "rmsnorm",      "gelu",        "relu",
    "silu",      "add",      "mul",       "reduce_sum",   "reduce_max",  "transpose",
    "gather",    "scatter",  "embedding", "attention_qk", "attention_v", "rotary",
    "dropout",   "cast_f16", "cast_f32",  "copy",         "fill",        "topk",
    "argmax",    "pool_max", "pool_avg",  "batchnorm",    "matmul_bias", "fused_mlp"};

}  // namespace kadu_synth
