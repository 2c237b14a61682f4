// Two small libraries for the lazy-loading test: the probe, found at run
// time, and one that never is (built where nothing searches).

#ifdef POLLWICK_LAZY_MISSING
int pollwick_missing_probe(void) { return 1; }
#else
#include <stdarg.h>

// Eight integers (two of them on the stack) and nine doubles (one on it).
double pollwick_probe_mix(int a, long b, short c, char d, long long e, unsigned f, int g, long h, double x0, double x1,
                          double x2, double x3, double x4, double x5, double x6, double x7, double x8) {
  return a + 2.0 * b + 3.0 * c + 4.0 * d + 5.0 * e + 6.0 * f + 7.0 * g + 8.0 * h + 0.5 * x0 + 0.25 * x1 + x2 + x3 + x4 +
         x5 + x6 + x7 + 100.0 * x8;
}

// A variadic call: %al tells how many vector registers carry arguments.
double pollwick_probe_sum(int count, ...) {
  va_list values;
  va_start(values, count);
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += va_arg(values, double);
  va_end(values);
  return sum;
}

int pollwick_probe_square(int value) { return value * value; }
#endif
