// The tools' own in-place radix-2 FFT in double precision, for offline analysis
// and synthesis where a plan-based library would only add set-up: the size is a
// power of two; sign -1 is the forward transform, +1 the inverse (unscaled).
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

namespace kelm::tools {

inline void fft(std::vector<std::complex<double>>& a, int sign)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    std::vector<std::complex<double>> twiddle(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k)
        twiddle[k] = std::complex<double>(
            std::cos(2 * M_PI * double(k) / double(n)), sign * std::sin(2 * M_PI * double(k) / double(n)));
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t stride = n / len;
        for (std::size_t i = 0; i < n; i += len) {
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> w = twiddle[k * stride];
                const std::complex<double> x = a[i + k + len / 2];
                const std::complex<double> v(
                    x.real() * w.real() - x.imag() * w.imag(), x.real() * w.imag() + x.imag() * w.real());
                const std::complex<double> u = a[i + k];
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

} // namespace kelm::tools
