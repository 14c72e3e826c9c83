// Integer arithmetic that tells when its result does not fit its type,
// instead of wrapping or overflowing.
#pragma once

// Whether a + b fits T; when it does, *sum holds it.
template <typename T>
[[nodiscard]] inline bool checkedAdd(T a, T b, T* sum) {
    return !__builtin_add_overflow(a, b, sum);
}

// Whether a * b fits T; when it does, *product holds it.
template <typename T>
[[nodiscard]] inline bool checkedMultiply(T a, T b, T* product) {
    return !__builtin_mul_overflow(a, b, product);
}
